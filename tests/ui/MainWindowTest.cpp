#include "app/MeloriaApplication.h"
#include "sound/ArborReports.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScopedUpdateFeed.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/MainWindow.h"
#include "updater/UpdateDialog.h"
#include "views/ArborLayer.h"
#include "views/ArborView.h"
#include "views/ArborWidget.h"
#include "views/CardStackTwoWidget.h"
#include "views/CardStackWidget.h"
#include "views/LayoutConstants.h"
#include "views/NodeStackWidget.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace testsupport;

namespace {

using mainwindowtest::MainWindowTest;

// The loudest sample that the output renders over a few buffers, once what
// was asked of the player has reached the audio side.
float renderedPeak(TestAudioOutput& output)
{
    output.waitBuffers(40);
    output.startCapture();
    output.waitBuffers(20);
    return peak(output.takeCapture());
}

// Every file in the folder (not below it) with its bytes.
QMap<QString, QByteArray> filesIn(const QString& folder)
{
    QMap<QString, QByteArray> files;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names)
        files.insert(name, readFile(folder + "/" + name));
    return files;
}

// Puts a folder with one file in it at the runtime copy's name, as a user
// may leave it there; false when it cannot.
bool putFolderWithAFileAt(const QString& voice)
{
    QFile::remove(voice);
    return QDir().mkdir(voice) && writeFile(voice + "/notes.txt", "mine");
}

// Whether that folder is as it was left: a folder with only its file, unchanged.
bool folderWithAFileIsWhole(const QString& voice)
{
    return entryKind(voice) == "folder"
           && QDir(voice).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  == QStringList{"notes.txt"}
           && readFile(voice + "/notes.txt") == "mine";
}

// The box's reason when such a folder keeps the copy out.
QString folderInTheWayReason(const QString& voice)
{
    return QString("A folder with files in it stands at %1, where the patch's runtime copy belongs; it is left as "
                   "it is.")
        .arg(voice);
}

// A folder that cannot take writes, for the test process only: a read-only
// bind mount over it, or a small file system of its own filled up to its
// last byte. Either goes again by release() or when the object goes, and the
// folder's own files are there again as they were. Only where
// ownMountsUnavailable() says nothing, so that nothing else sees the mount.
class FolderMount
{
public:
    explicit FolderMount(const QString& folder)
        : mFolder(folder)
        , mPath(QFile::encodeName(folder))
    {
    }
    ~FolderMount() { release(); }
    FolderMount(const FolderMount&) = delete;
    FolderMount& operator=(const FolderMount&) = delete;

    // The folder turns read-only; true when it is. errno says why not.
    bool makeReadOnly()
    {
        if (mMounted)
            return true;
        if (mount(mPath.constData(), mPath.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        mMounted = true;
        // A bind mount is made read-only by mounting it again, with the
        // flags that the file system below has kept.
        unsigned long keep = 0;
        struct statvfs below = {};
        if (statvfs(mPath.constData(), &below) == 0) {
            if (below.f_flag & ST_NOSUID)
                keep |= MS_NOSUID;
            if (below.f_flag & ST_NODEV)
                keep |= MS_NODEV;
            if (below.f_flag & ST_NOEXEC)
                keep |= MS_NOEXEC;
        }
        return mount(nullptr, mPath.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, nullptr) == 0;
    }

    // The folder's files on a disk with no byte left; true when they are.
    bool fillUp()
    {
        const QMap<QString, QByteArray> files = filesIn(mFolder);
        if (mount("tmpfs", mPath.constData(), "tmpfs", 0, "size=1m") != 0)
            return false;
        mMounted = true;
        for (auto file = files.begin(); file != files.end(); ++file) {
            if (!writeFile(mFolder + "/" + file.key(), file.value()))
                return false;
        }
        QFile filler(mFolder + "/filler");
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) > 0) {
        }
        while (filler.write("x", 1) == 1) {
        }
        return true;
    }

    void release()
    {
        if (mMounted)
            umount2(mPath.constData(), MNT_DETACH);
        mMounted = false;
    }

private:
    QString mFolder;
    QByteArray mPath;
    bool mMounted = false;
};

// While alive, the thread that made it acts as an ordinary user where the
// test runs as root, so that write bits count for what that thread does
// (root writes any file whatever its bits say): its real and effective user
// and group become ID. Of root's powers it keeps only reading any file and
// searching any folder, so that it reads the shipped patches wherever the
// build lies. Raw system calls change this thread alone (the C library's
// calls would change every thread of the process), and root stays the saved
// user, so everything is given back when the object goes. Where the test
// runs as an ordinary user already, nothing changes. Only the thread that
// made it may let it go; a thread started meanwhile by that thread would
// keep the ordinary user.
class OrdinaryUserThread
{
public:
    static constexpr unsigned ID = 65534;

    OrdinaryUserThread()
    {
        if (geteuid() != 0) {
            mActing = true;
            return;
        }
        if (syscall(SYS_capget, &mHeader, mRootPowers) != 0)
            return;
        if (syscall(SYS_setresgid, ID, ID, 0) != 0)
            return;
        mChanged = true;
        if (syscall(SYS_setresuid, ID, ID, 0) != 0)
            return;
        // The change of user has emptied the effective set; the permitted
        // set stays, since root is still the saved user.
        __user_cap_data_struct powers[_LINUX_CAPABILITY_U32S_3] = {};
        for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
            powers[i] = {0, mRootPowers[i].permitted, mRootPowers[i].inheritable};
        powers[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective = CAP_TO_MASK(CAP_DAC_READ_SEARCH);
        mActing = syscall(SYS_capset, &mHeader, powers) == 0;
    }
    ~OrdinaryUserThread()
    {
        if (!mChanged)
            return;
        // Root again first: only root may set the group and the powers.
        syscall(SYS_setresuid, 0, 0, 0);
        syscall(SYS_setresgid, 0, 0, 0);
        syscall(SYS_capset, &mHeader, mRootPowers);
    }
    OrdinaryUserThread(const OrdinaryUserThread&) = delete;
    OrdinaryUserThread& operator=(const OrdinaryUserThread&) = delete;

    // Whether the thread acts as an ordinary user; errno says why not.
    bool acting() const { return mActing; }

    // Where the test runs as root: the folder becomes the ordinary user's,
    // and every folder from root down to it may be searched by anyone, so
    // that the ordinary user can replace the folder's files. True when that
    // is done (errno says why not). Elsewhere the test's user owns all.
    static bool handOver(const QString& root, const QString& folder)
    {
        for (QString dir = folder; dir.startsWith(root); dir = QFileInfo(dir).path()) {
            struct stat status = {};
            const QByteArray path = QFile::encodeName(dir);
            if (::stat(path.constData(), &status) != 0
                || ::chmod(path.constData(), (status.st_mode & 07777) | S_IXOTH) != 0)
                return false;
        }
        return geteuid() != 0 || ::chown(QFile::encodeName(folder).constData(), ID, ID) == 0;
    }
    // The folder is root's again, where the test runs as root.
    static bool takeBack(const QString& folder)
    {
        return geteuid() != 0 || ::chown(QFile::encodeName(folder).constData(), 0, 0) == 0;
    }

private:
    __user_cap_header_struct mHeader = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct mRootPowers[_LINUX_CAPABILITY_U32S_3] = {};
    bool mChanged = false;
    bool mActing = false;
};

TEST_F(MainWindowTest, ConstructionState)
{
    MainWindow* window = buildWithSine();

    EXPECT_EQ(window->windowTitle(), "Corvane Meloria 2");
    EXPECT_EQ(window->size(), QSize(1316, 409));
    EXPECT_EQ(window->focusPolicy(), Qt::StrongFocus);
    // Grapes unless the settings say Flowers.
    EXPECT_EQ(child<QStackedWidget>("centralStack")->currentIndex(), 1);

    const QStringList checked = {"polyButton", "normalizeRatiosButton", "absoluteModeButton", "grapesViewButton",
                                 "chordRowButton_01"};
    const QStringList unchecked = {"monoButton", "relativeModeButton", "circlesViewButton", "soundgrapeColourButton",
                                   "soundgrapeBWButton", "glissButton", "glissFineButton", "chordRowButton_02",
                                   "chordButton_01", "chordButton_20", "chordHoldButton"};
    for (const QString& name : checked)
        EXPECT_TRUE(button(name)->isChecked()) << name.toStdString();
    for (const QString& name : unchecked)
        EXPECT_FALSE(button(name)->isChecked()) << name.toStdString();

    const QStringList hidden = {"presetDecButton", "presetIncButton", "presetMenu", "savePresetButton", "glissLabel",
                                "glissSliderSmall", "chordIncludeMacrosButton", "chordStorageUpButton",
                                "chordStorageDownButton", "chordWindowButton", "chordSequencerWindowButton",
                                "glissCLineLeft", "glissCLineCenter", "glissCLineRight", "glissSliderBig",
                                "glissFineSliderBig", "toggleModeButton", "shiftModeButton", "removeModeButton",
                                "selectApplyModeButton", "testingOptions", "viewSwitcher", "absRelSwitcher"};
    for (const QString& name : hidden)
        EXPECT_TRUE(child(name)->isHidden()) << name.toStdString();
    const QStringList shown = {"logoLabel", "patchMenu", "loadPatchButton", "volumeSlider", "chordButton_11",
                               "optionsButton", "expandArborButton", "stopAllButton", "infoLabel1",
                               "absoluteModeButton", "transposeWidget", "topFrame", "lowerFrame"};
    for (const QString& name : shown)
        EXPECT_FALSE(child(name)->isHidden()) << name.toStdString();

    EXPECT_FALSE(button("saveChordSetLoadButton")->isEnabled());
    EXPECT_FALSE(button("saveChordSetSaveButton")->isEnabled());

    // Texts and ranges of a few controls, and the compiled-in icons.
    EXPECT_EQ(button("stopAllButton")->text(), "Stop\nall");
    EXPECT_EQ(button("soundgrapeBWButton")->text(), "B&&W Soundgrape");
    EXPECT_EQ(button("expandArborButton")->text(), "< >");
    EXPECT_EQ(slider("volumeSlider")->maximum(), 140);
    EXPECT_EQ(slider("volumeSlider")->value(), 120);
    EXPECT_EQ(slider("macroSlider5")->maximum(), 120);
    EXPECT_EQ(slider("macroSlider5")->pageStep(), 12);
    EXPECT_EQ(slider("glissSliderBig")->maximum(), 400);
    EXPECT_EQ(slider("glissSliderBig")->value(), 200);
    EXPECT_FALSE(label("logoLabel")->pixmap().isNull());
    for (const char* name : {"patchDecButton", "patchIncButton", "optionsButton", "chordStorageUpButton"})
        EXPECT_FALSE(button(name)->icon().isNull()) << name;

    // The default patch is loaded and names its macros.
    EXPECT_EQ(menuTexts(), QStringList({"Bell", "Pad", "Pluck", "Sine"}));
    EXPECT_EQ(patchMenu()->currentText(), "Sine");
    EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
    EXPECT_EQ(mApp->mSettings.defaultPatch, "Sine.pd");
    EXPECT_TRUE(QFile::exists(MainWindow::runtimeVoicePatch()));
    for (int n = 1; n <= 8; ++n)
        EXPECT_TRUE(slider(QString("macroSlider%1").arg(n))->isEnabled()) << n;
}

TEST_F(MainWindowTest, NoControlTakesTheKeyboardFocus)
{
    MainWindow* window = build();
    // A widget whose focus proxy takes no focus (a view's viewport) takes
    // none either.
    auto takesFocus = [](const QWidget* widget) {
        for (const QWidget* w = widget; w; w = w->focusProxy()) {
            if (w->focusPolicy() == Qt::NoFocus)
                return false;
        }
        return true;
    };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() == window) {
            EXPECT_FALSE(takesFocus(widget)) << widget->metaObject()->className() << " "
                                             << widget->objectName().toStdString();
        }
    }

    // Not even the big glissando sliders after a click on them.
    showWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    button("glissButton")->click();
    QSlider* gliss = slider("glissSliderBig");
    ASSERT_TRUE(gliss->isVisible());
    QTest::mouseClick(gliss, Qt::LeftButton, {}, gliss->rect().center());
    QTest::mouseClick(button("grapesViewButton"), Qt::LeftButton);
    QTest::mouseClick(button("expandArborButton"), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), window);
    // Nor the drawing of the arbor and its node stack, which would keep the
    // arrow keys for scrolling.
    auto* layer = child<ArborLayer>("grapeLayer");
    QTest::mouseClick(layer->mView->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(QApplication::focusWidget(), window);
    QTest::mouseClick(layer->mNodeStack->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(QApplication::focusWidget(), window);
}

TEST_F(MainWindowTest, FrequencyDecimals)
{
    const struct
    {
        double frequency;
        int decimals;
    } cases[] = {{0.5, 5}, {9.999, 5}, {10.0, 4}, {99.9, 4}, {100.0, 3}, {999.0, 3},
                 {1000.0, 2}, {9999.9, 2}, {10000.0, 1}, {19999.0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::frequencyDecimals(c.frequency), c.decimals) << c.frequency;
}

TEST_F(MainWindowTest, ReadoutsFollowTranspositionAndBaseFrequency)
{
    build();
    showWindow();
    Arbor& arbor = mApp->mArbor;
    QLabel* steps = label("infoLabel1");
    QLabel* frequencies = label("infoLabel2");

    // The step text is there from the start, although the label had no real
    // width while the window was built.
    EXPECT_EQ(steps->text(), "Shifted prime steps: /");
    EXPECT_EQ(frequencies->text(), "Frequency of central node [= 1/1 Frequency]: 440.000 Hz");

    arbor.onTransposed(ArborRatio(3, 2), 3);
    EXPECT_EQ(steps->text(), "Shifted prime steps: /3");
    EXPECT_EQ(frequencies->text(), "Frequency of central node: 660.000 Hz        1/1 Frequency: 440.000 Hz");

    arbor.onTransposed(ArborRatio(6, 5), -5);
    EXPECT_EQ(steps->text(), "Shifted prime steps: /3/-5");

    const struct
    {
        ArborRatio transpose;
        float base;
        const char* text;
    } cases[] = {
        {ArborRatio(1, 1), 12345.6f, "Frequency of central node [= 1/1 Frequency]: 12345.6 Hz"},
        {ArborRatio(1, 1), 7.5f, "Frequency of central node [= 1/1 Frequency]: 7.50000 Hz"},
        {ArborRatio(3, 2), 7.5f, "Frequency of central node: 11.2500 Hz        1/1 Frequency: 7.50000 Hz"},
        {ArborRatio(2, 1), 600.0f, "Frequency of central node: 1200.00 Hz        1/1 Frequency: 600.000 Hz"},
    };
    for (const auto& c : cases) {
        arbor.mTranspose = c.transpose;
        arbor.mBaseFrequency = c.base;
        emit arbor.transposeOrBaseFrequencyChanged();
        EXPECT_EQ(frequencies->text(), c.text);
    }

    // A step list too long for the label loses its middle, never the prefix.
    arbor.mTransposeSteps.clear();
    for (int i = 0; i < 60; ++i)
        arbor.mTransposeSteps << (i % 2 ? -7 : 11);
    emit arbor.transposeOrBaseFrequencyChanged();
    EXPECT_TRUE(steps->text().startsWith("Shifted prime steps: /11/-7"));
    EXPECT_TRUE(steps->text().contains(QChar(0x2026)));
    EXPECT_TRUE(steps->text().endsWith("/-7"));
    EXPECT_LE(QFontMetrics(mApp->mMainWindow->font()).horizontalAdvance(steps->text()), steps->width());
}

TEST_F(MainWindowTest, MacroNamesFromThePatch)
{
    buildWithSine();
    const struct
    {
        QStringList names;
        QStringList labels;
    } cases[] = {
        {{"cutoff", "LFO RATE"}, {"Cutoff", "Lfo rate"}},
        {{}, {}},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {"A", "B", "C", "D", "E", "F", "G", "H"}},
        // An empty name stays empty.
        {{"", "x"}, {"", "X"}},
    };
    for (const auto& c : cases) {
        emit mApp->mPlayer.macroNamesReceived(c.names);
        QCoreApplication::processEvents();
        for (int k = 1; k <= 8; ++k) {
            const bool used = k <= c.labels.size();
            QLabel* l = label(QString("macroLabel%1").arg(k));
            EXPECT_EQ(l->text(), used ? c.labels[k - 1] : "Unused") << k;
            EXPECT_EQ(l->isEnabled(), used) << k;
            EXPECT_EQ(slider(QString("macroSlider%1").arg(k))->isEnabled(), used) << k;
        }
    }
}

TEST_F(MainWindowTest, MacroDefaultsGoToThePlayerAndItsValuesComeBackToTheSliders)
{
    buildWithSine();
    takeOverAudioThread();
    const int second = slider("macroSlider2")->value();
    QSignalSpy values(&mApp->mPlayer, &PdPlayer::macroValueChanged);

    emit mApp->mPlayer.macroDefaultsReceived({0.25f, -1.0f, 0.8f});
    QCoreApplication::processEvents();
    runPlayer();
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0][0].toInt(), 1);
    EXPECT_FLOAT_EQ(values[0][1].toFloat(), 0.25f);
    EXPECT_EQ(values[1][0].toInt(), 3);
    EXPECT_FLOAT_EQ(values[1][1].toFloat(), 0.8f);

    // The reports move the sliders without sending anything back.
    QCoreApplication::processEvents();
    EXPECT_EQ(slider("macroSlider1")->value(), 30);
    EXPECT_EQ(slider("macroSlider2")->value(), second);
    EXPECT_EQ(slider("macroSlider3")->value(), 96);
    values.clear();
    runPlayer();
    EXPECT_EQ(values.size(), 0);

    // A slider moved by the user sends its macro; back to the defaults sends
    // the two again.
    slider("macroSlider2")->setValue(90);
    runPlayer();
    ASSERT_EQ(values.size(), 1);
    EXPECT_EQ(values[0][0].toInt(), 2);
    EXPECT_FLOAT_EQ(values[0][1].toFloat(), 0.75f);
    values.clear();
    mApp->mMainWindow->setMacroSlidersToDefault();
    runPlayer();
    EXPECT_EQ(values.size(), 2);

    // Macro numbers without a slider, and values that are no number, move
    // no slider.
    QCoreApplication::processEvents();
    QList<int> positions;
    for (int n = 1; n <= 8; ++n)
        positions << slider(QString("macroSlider%1").arg(n))->value();
    mApp->mMainWindow->onMacroValueChanged(9, 0.5f);
    mApp->mMainWindow->onMacroValueChanged(0, 0.5f);
    mApp->mMainWindow->onMacroValueChanged(1, std::numeric_limits<float>::quiet_NaN());
    mApp->mMainWindow->onMacroValueChanged(2, std::numeric_limits<float>::infinity());
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(slider(QString("macroSlider%1").arg(n))->value(), positions[n - 1]) << n;
}

TEST_F(MainWindowTest, VolumeSliderToThePlayerAndBackWithoutAnEcho)
{
    buildWithSine();
    takeOverAudioThread();
    QSignalSpy volume(&mApp->mPlayer, &PdPlayer::volumeChanged);
    QSlider* slider = this->slider("volumeSlider");

    slider->setValue(70);
    runPlayer();
    ASSERT_EQ(volume.size(), 1);
    EXPECT_FLOAT_EQ(volume[0][0].toFloat(), 0.5f);
    QCoreApplication::processEvents();
    EXPECT_EQ(slider->value(), 70);

    // A report of the player moves the slider and queues nothing.
    emit mApp->mPlayer.volumeChanged(0.75f);
    QCoreApplication::processEvents();
    EXPECT_EQ(slider->value(), 105);
    volume.clear();
    runPlayer();
    EXPECT_EQ(volume.size(), 0);
    EXPECT_FALSE(slider->signalsBlocked());

    // A report that is no number leaves the slider where it is.
    emit mApp->mPlayer.volumeChanged(std::numeric_limits<float>::quiet_NaN());
    QCoreApplication::processEvents();
    EXPECT_EQ(slider->value(), 105);
}

TEST_F(MainWindowTest, MonoAndPolyButtons)
{
    buildWithSine();
    takeOverAudioThread();
    QSignalSpy mono(&mApp->mPlayer, &PdPlayer::monophonicChanged);

    button("monoButton")->click();
    runPlayer();
    ASSERT_EQ(mono.size(), 1);
    EXPECT_TRUE(mono[0][0].toBool());
    QCoreApplication::processEvents();
    EXPECT_TRUE(button("monoButton")->isChecked());
    EXPECT_FALSE(button("polyButton")->isChecked());

    // Clicking the checked button again changes nothing and sends nothing.
    button("monoButton")->click();
    runPlayer();
    EXPECT_EQ(mono.size(), 1);
    EXPECT_TRUE(button("monoButton")->isChecked());
    EXPECT_FALSE(button("polyButton")->isChecked());

    button("polyButton")->click();
    runPlayer();
    ASSERT_EQ(mono.size(), 2);
    EXPECT_FALSE(mono[1][0].toBool());
}

TEST_F(MainWindowTest, GlissandoButtonsAndReset)
{
    MainWindow* window = build();
    showWindow();
    QSlider* coarse = slider("glissSliderBig");
    QSlider* fine = slider("glissFineSliderBig");
    QWidget* centre = child("glissCLineCenter");

    button("glissButton")->click();
    EXPECT_TRUE(coarse->isVisible());
    EXPECT_FALSE(fine->isVisible());
    EXPECT_TRUE(centre->isVisible());
    button("glissFineButton")->click();
    EXPECT_TRUE(fine->isVisible());

    // Ctrl+G's toggle hides both and brings back what was shown.
    window->toggleGlissSliders();
    EXPECT_FALSE(coarse->isVisible());
    EXPECT_FALSE(fine->isVisible());
    EXPECT_FALSE(centre->isVisible());
    EXPECT_FALSE(button("glissButton")->isChecked());
    window->toggleGlissSliders();
    EXPECT_TRUE(coarse->isVisible());
    EXPECT_TRUE(fine->isVisible());
    EXPECT_TRUE(button("glissButton")->isChecked());
    EXPECT_TRUE(button("glissFineButton")->isChecked());

    button("glissButton")->click();
    EXPECT_FALSE(coarse->isVisible());
    EXPECT_TRUE(centre->isVisible());
    button("glissFineButton")->click();
    EXPECT_FALSE(centre->isVisible());

    coarse->setValue(10);
    fine->setValue(390);
    button("glissResetButton")->click();
    EXPECT_EQ(coarse->value(), 200);
    EXPECT_EQ(fine->value(), 200);

    // The player's reset moves only the sliders it names.
    coarse->setValue(10);
    fine->setValue(390);
    emit mApp->mPlayer.resetGlissSliders(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(coarse->value(), 200);
    EXPECT_EQ(fine->value(), 390);
    emit mApp->mPlayer.resetGlissSliders(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(fine->value(), 200);
    EXPECT_FALSE(coarse->signalsBlocked());
    EXPECT_FALSE(fine->signalsBlocked());
}

TEST_F(MainWindowTest, ExpandHidesAndShowsTheTopFrameAndTheStacks)
{
    build();
    showWindow();
    QWidget* top = child("topFrame");
    const QList<ArborLayer*> layers = {child<ArborLayer>("circleLayer"), child<ArborLayer>("grapeLayer")};
    auto stacksShown = [&](ArborLayer* layer) {
        return !layer->mCardStack->isHidden() && !layer->mCardStackTwo->isHidden() && !layer->mNodeStack->isHidden();
    };
    auto stacksHidden = [&](ArborLayer* layer) {
        return layer->mCardStack->isHidden() && layer->mCardStackTwo->isHidden() && layer->mNodeStack->isHidden();
    };
    button("expandArborButton")->click();
    EXPECT_FALSE(top->isVisible());
    EXPECT_EQ(button("expandArborButton")->text(), "> <");
    for (ArborLayer* layer : layers)
        EXPECT_TRUE(stacksHidden(layer)) << layer->objectName().toStdString();
    button("expandArborButton")->click();
    EXPECT_TRUE(top->isVisible());
    EXPECT_EQ(button("expandArborButton")->text(), "< >");
    for (ArborLayer* layer : layers)
        EXPECT_TRUE(stacksShown(layer)) << layer->objectName().toStdString();
}

TEST_F(MainWindowTest, BothLayersInTheCentralStack)
{
    MainWindow* window = build();
    auto* stack = child<QStackedWidget>("centralStack");
    auto* flowers = child<ArborLayer>("circleLayer");
    auto* grapes = child<ArborLayer>("grapeLayer");
    ASSERT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->widget(0), flowers);
    EXPECT_EQ(stack->widget(1), grapes);
    ASSERT_NE(flowers->mView->mArborWidget, nullptr);
    ASSERT_NE(grapes->mView->mArborWidget, nullptr);
    EXPECT_EQ(flowers->mView->mArborWidget->mView, ArborLeavesWidget::Circles);
    EXPECT_EQ(grapes->mView->mArborWidget->mView, ArborLeavesWidget::Grapes);
    EXPECT_EQ(flowers->mView->mArbor, &mApp->mArbor);

    // The shown layer's view is the window's view; the settings learn its
    // layout when they are brought up to date.
    EXPECT_EQ(window->arborView(), grapes->mView);
    window->onSwitcherClicked("circles");
    EXPECT_EQ(window->arborView(), flowers->mView);
    mApp->mSettings.circlesView = false;
    mApp->syncToSettings();
    EXPECT_TRUE(mApp->mSettings.circlesView);

    // The zoom option reaches only the shown view.
    grapes->mView->setTestingVariables(2);
    mApp->mSettings.arborZoomMode = 4;
    window->updateZoomMode();
    EXPECT_EQ(flowers->mView->mStackUpdateMode, 4);
    EXPECT_EQ(grapes->mView->mStackUpdateMode, 2);
}

TEST_F(MainWindowTest, EditedLayoutConstantsRebuildTheShownDrawingAndSilenceTheNotes)
{
    MainWindow* window = buildWithSine();
    showWindow();
    takeOverAudioThread();
    const ArborNoteEvent note(ArborRatio(1, 1));
    mApp->mPlayer.queueEventGui(&note);
    runPlayer();
    ASSERT_EQ(mApp->mPlayer.getAllSoundingRatios().size(), 1);

    ArborView* shown = window->arborView();
    ArborView* other = child<ArborLayer>("circleLayer")->mView;
    const QRectF before = shown->sceneRect();
    const ArborWidget* otherDrawing = other->mArborWidget;
    const int strut = STRUT_2_LENGTH;
    STRUT_2_LENGTH = strut * 2;
    window->updateTweaks();
    STRUT_2_LENGTH = strut;

    EXPECT_GT(shown->sceneRect().width(), before.width() * 1.3);
    EXPECT_EQ(shown->mArborWidget->mView, ArborLeavesWidget::Grapes);
    EXPECT_EQ(other->mArborWidget, otherDrawing);
    runPlayer();
    EXPECT_TRUE(mApp->mPlayer.getAllSoundingRatios().isEmpty());
}

TEST_F(MainWindowTest, ViewAndColourModeButtonsActAsRadioPairs)
{
    mApp->mSettings.absRelView = 2;
    mApp->mSettings.soundGrapeNotation = 7;
    mApp->mSettings.circlesView = true;
    build();
    EXPECT_TRUE(button("absoluteModeButton")->isChecked());
    EXPECT_FALSE(button("relativeModeButton")->isChecked());
    EXPECT_FALSE(button("soundgrapeColourButton")->isChecked());
    EXPECT_FALSE(button("soundgrapeBWButton")->isChecked());
    EXPECT_EQ(child<QStackedWidget>("centralStack")->currentIndex(), 0);

    button("grapesViewButton")->click();
    EXPECT_EQ(child<QStackedWidget>("centralStack")->currentIndex(), 1);
    EXPECT_FALSE(mApp->mSettings.circlesView);
    EXPECT_TRUE(button("grapesViewButton")->isChecked());
    EXPECT_FALSE(button("circlesViewButton")->isChecked());
    // A click on the checked one leaves it checked.
    button("grapesViewButton")->click();
    EXPECT_TRUE(button("grapesViewButton")->isChecked());
    EXPECT_EQ(child<QStackedWidget>("centralStack")->currentIndex(), 1);

    button("relativeModeButton")->click();
    EXPECT_EQ(mApp->mSettings.absRelView, 0);
    EXPECT_FALSE(button("absoluteModeButton")->isChecked());
    button("relativeModeButton")->click();
    EXPECT_TRUE(button("relativeModeButton")->isChecked());
    mApp->mMainWindow->onAbsRelSwitcherClicked("absolute2");
    EXPECT_EQ(mApp->mSettings.absRelView, 2);
    EXPECT_TRUE(button("absoluteModeButton")->isChecked());
    mApp->mMainWindow->onAbsRelSwitcherClicked("elsewhere");
    EXPECT_EQ(mApp->mSettings.absRelView, 2);

    button("soundgrapeColourButton")->click();
    EXPECT_EQ(mApp->mSettings.soundGrapeNotation, 1);
    button("soundgrapeBWButton")->click();
    EXPECT_EQ(mApp->mSettings.soundGrapeNotation, 2);
    EXPECT_FALSE(button("soundgrapeColourButton")->isChecked());
    button("soundgrapeBWButton")->click();
    EXPECT_EQ(mApp->mSettings.soundGrapeNotation, 0);

    button("normalizeRatiosButton")->click();
    EXPECT_FALSE(mApp->mSettings.ratiosWithinOctave.load());
}

TEST_F(MainWindowTest, HiddenModeButtonsSetTheInteractionMode)
{
    build();
    button("shiftModeButton")->click();
    EXPECT_EQ(mApp->mSettings.interactionMode, 2);
    button("selectApplyModeButton")->click();
    EXPECT_EQ(mApp->mSettings.interactionMode, 4);
    EXPECT_FALSE(button("shiftModeButton")->isChecked());
    button("selectApplyModeButton")->click();
    EXPECT_EQ(mApp->mSettings.interactionMode, 0);
}

TEST_F(MainWindowTest, ChordButtonsFollowTheChordMemory)
{
    build();
    StoreAndRecall& memory = mApp->mStoreAndRecall;
    memory.mStorage.insert(3, {ArborRatio(3, 2)});
    memory.mStorage.insert(20, {ArborRatio(5, 4), ArborRatio(7, 4)});
    mApp->mMainWindow->refreshChordButtons();
    for (int n = 1; n <= 20; ++n)
        EXPECT_EQ(button(QString("chordButton_%1").arg(n, 2, 10, QChar('0')))->isChecked(), n == 3 || n == 20) << n;

    memory.clearAll();
    mApp->mMainWindow->refreshChordButtons();
    EXPECT_FALSE(button("chordButton_03")->isChecked());
    EXPECT_FALSE(button("chordButton_20")->isChecked());
}

TEST_F(MainWindowTest, ReloadingTheSoundingRatiosKeepsThemSoundingAndLeavesTheScratchSlotEmpty)
{
    buildWithSine();
    takeOverAudioThread();
    for (const ArborRatio& r : {ArborRatio(1, 1), ArborRatio(3, 2)}) {
        const ArborNoteEvent note(r);
        mApp->mPlayer.queueEventGui(&note);
    }
    runPlayer();
    ASSERT_EQ(mApp->mPlayer.getAllSoundingRatios().size(), 2);
    QSignalSpy recalled(&mApp->mPlayer, &PdPlayer::nodesRecalled);

    mApp->mMainWindow->reloadAllSoundingRatios();
    runPlayer();
    EXPECT_EQ(recalled.size(), 1);
    EXPECT_EQ(mApp->mPlayer.getAllSoundingRatios().size(), 2);
    EXPECT_TRUE(mApp->mStoreAndRecall.isChordEmpty(0));
}

// ---------------------------------------------------------------------------
// Voice patches

TEST_F(MainWindowTest, PatchMenuFromAFolder)
{
    const QString folder = makePatchFolder({"Bells.pd", "Bells.PD", "notes.txt", ".hidden.pd"});
    QDir().mkpath(folder + "/shell");
    MainWindow::setShippedPatchFolder(folder);
    MessageCapture messages;
    build();

    // No Sine.pd here: nothing loads, and "None loaded" is the last entry.
    EXPECT_TRUE(messages.contains("No default patch name found, use Sine."));
    EXPECT_TRUE(messages.contains("Sine patch not found, set None loaded."));
    EXPECT_EQ(menuTexts(), QStringList({"Bells.PD", "Bells", "notes.txt", "None loaded"}));
    const QString absolute = QDir(folder).absolutePath();
    EXPECT_EQ(menuPaths(), QStringList({absolute + "/Bells.PD", absolute + "/Bells.pd", absolute + "/notes.txt", ""}));
    EXPECT_EQ(patchMenu()->currentText(), "None loaded");
    EXPECT_TRUE(answeredBoxes().isEmpty());

    // The first load removes "None loaded" for good.
    mApp->mMainWindow->patch_by_Index(1);
    EXPECT_EQ(menuTexts(), QStringList({"Bells.PD", "Bells", "notes.txt"}));
    EXPECT_EQ(patchMenu()->currentText(), "Bells");
    EXPECT_EQ(mApp->mSettings.defaultPatch, "Bells.pd");
    EXPECT_TRUE(mApp->mPlayer.isPatchOpen());

    // Stepping wraps both ways, also on the player's request.
    button("patchIncButton")->click();
    EXPECT_EQ(patchMenu()->currentText(), "notes.txt");
    EXPECT_EQ(mApp->mSettings.defaultPatch, "notes.txt.pd");
    button("patchIncButton")->click();
    EXPECT_EQ(patchMenu()->currentText(), "Bells.PD");
    EXPECT_EQ(mApp->mSettings.defaultPatch, "Bells.PD.pd");
    emit mApp->mPlayer.patchDecRequested();
    EXPECT_TRUE(waitUntil([&] { return patchMenu()->currentText() == "notes.txt"; }));
    button("patchDecButton")->click();
    EXPECT_EQ(patchMenu()->currentText(), "Bells");

    // The player's steps that arrive together add up to one switch: three
    // forward and one back from Bells is two forward, to Bells.PD.
    {
        MessageCapture capture;
        const int before = capture.count("Loading voice patch");
        emit mApp->mPlayer.patchIncRequested();
        emit mApp->mPlayer.patchIncRequested();
        emit mApp->mPlayer.patchDecRequested();
        emit mApp->mPlayer.patchIncRequested();
        EXPECT_TRUE(waitUntil([&] { return patchMenu()->currentText() == "Bells.PD"; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(capture.count("Loading voice patch"), before + 1);
        // Steps that cancel out switch nothing.
        emit mApp->mPlayer.patchIncRequested();
        emit mApp->mPlayer.patchDecRequested();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(capture.count("Loading voice patch"), before + 1);
    }
    button("patchDecButton")->click();
    button("patchDecButton")->click();
    EXPECT_EQ(patchMenu()->currentText(), "Bells");

    // A patch from elsewhere is appended once; the same file twice stays one
    // entry, under its clean absolute path.
    QDir().mkpath(mHome.root() + "/other");
    QFile::copy(shippedPatchFolder() + "/Pad.pd", mHome.root() + "/other/Pad.pd");
    mApp->mMainWindow->loadPatch(mHome.root() + "/other/../other//Pad.pd");
    mApp->mMainWindow->loadPatch(mHome.root() + "/other/Pad.pd");
    EXPECT_EQ(menuTexts(), QStringList({"Bells.PD", "Bells", "notes.txt", "Pad"}));
    EXPECT_EQ(menuPaths().last(), QDir(mHome.root()).absolutePath() + "/other/Pad.pd");
    EXPECT_EQ(patchMenu()->currentText(), "Pad");
    EXPECT_EQ(mApp->mSettings.defaultPatch, "Pad.pd");

    // An index without an entry does nothing.
    mApp->mMainWindow->patch_by_Index(9);
    EXPECT_EQ(patchMenu()->currentText(), "Pad");
    EXPECT_TRUE(answeredBoxes().isEmpty());
}

TEST_F(MainWindowTest, EmptyPatchFolderLeavesOnlyNoneLoaded)
{
    const QString folder = makePatchFolder({});
    MainWindow::setShippedPatchFolder(folder);
    MessageCapture messages;
    build();
    EXPECT_TRUE(messages.contains("Found no presets in patch dir"));
    EXPECT_EQ(menuTexts(), QStringList({"None loaded"}));
    EXPECT_EQ(patchMenu()->currentIndex(), 0);

    // Stepping onto "None loaded" loads nothing.
    button("patchIncButton")->click();
    EXPECT_EQ(patchMenu()->currentText(), "None loaded");
    EXPECT_FALSE(messages.contains("Loading voice patch"));
    EXPECT_TRUE(answeredBoxes().isEmpty());
}

// A switch that cannot copy the chosen file into the patch folder leaves the
// patch that plays sounding. A file that cannot be read, a patch folder
// that cannot be written and a folder with files in it at the runtime
// copy's name are refused before anything closes, from the file dialog, the
// menu and the instrument's patch step alike; a folder that turns read-only
// while the patch closes leaves the runtime copy as it was, and that opens
// again as it is. Each time the box says why, the menu names the patch that
// plays, the note held goes on sounding and the patch folder is as it was,
// a folder at the copy's name with all that is in it. Only when the last
// patch cannot open either does the menu say "None loaded", and then
// choosing a patch loads it.
TEST_F(MainWindowTest, FailedSwitchShowsTheBoxAndOpensTheLastPatchAgain)
{
    buildWithSine();
    const QString voice = MainWindow::runtimeVoicePatch();
    const QString patchFolder = QFileInfo(voice).absolutePath();
    const QByteArray sine = readFile(shippedPatchFolder() + "/Sine.pd");
    ASSERT_EQ(readFile(voice), sine);
    const QString bell = menuPaths().value(0);
    ASSERT_TRUE(bell.endsWith("/Bell.pd")) << bell.toStdString();
    ASSERT_EQ(patchMenu()->currentText(), "Sine");
    const ArborNoteEvent note(ArborRatio(1, 1));
    mApp->mPlayer.queueEventGui(&note);
    ASSERT_GT(renderedPeak(mOutput), 0.01f) << "the note sounds before any switch";

    enum class Fault {
        MissingFile,
        ReadOnlyFolder,
        FullFolder,
        FolderTurnsReadOnlyWhileClosing,
        FolderWithAFileAtTheCopy
    };
    enum class Ask { FileDialog, Menu, InstrumentStep };
    struct Case
    {
        const char* name;
        Fault fault;
        Ask ask;
        bool closes; // the patch that plays is closed, and opened again
    };
    const Case cases[] = {
        {"a file that is not there", Fault::MissingFile, Ask::FileDialog, false},
        {"a read-only patch folder, from the menu", Fault::ReadOnlyFolder, Ask::Menu, false},
        {"a read-only patch folder, by the instrument's patch step", Fault::ReadOnlyFolder, Ask::InstrumentStep, false},
        {"a full patch folder, from the menu", Fault::FullFolder, Ask::Menu, false},
        {"a patch folder that turns read-only while the patch closes", Fault::FolderTurnsReadOnlyWhileClosing,
         Ask::Menu, true},
        {"a folder with a file in it at the runtime copy's name, from the menu", Fault::FolderWithAFileAtTheCopy,
         Ask::Menu, false},
    };
    const QString missing = mHome.root() + "/nowhere/Ghost.pd";
    const QString noMount = ownMountsUnavailable();
    QStringList skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mounts = c.fault == Fault::ReadOnlyFolder || c.fault == Fault::FullFolder
                            || c.fault == Fault::FolderTurnsReadOnlyWhileClosing;
        const QString unavailable = mounts ? noMount : QString();
        if (!unavailable.isEmpty()) {
            skipped << QString("%1 (%2)").arg(c.name, unavailable);
            continue;
        }
        // A folder with a file in it where the runtime copy was.
        if (c.fault == Fault::FolderWithAFileAtTheCopy) {
            ASSERT_TRUE(putFolderWithAFileAt(voice));
        }
        clearAnsweredBoxes();
        MessageCapture messages;
        QSignalSpy loaded(&mApp->mPlayer, &PdPlayer::patchLoaded);
        const QMap<QString, QByteArray> before = filesIn(patchFolder);
        FolderMount cover(patchFolder);
        if (c.fault == Fault::ReadOnlyFolder) {
            ASSERT_TRUE(cover.makeReadOnly()) << qt_error_string(errno).toStdString();
        } else if (c.fault == Fault::FullFolder) {
            ASSERT_TRUE(cover.fillUp()) << qt_error_string(errno).toStdString();
        }
        // The window waits for the patch to close, and the wait asks the
        // player's query again and again: the first time, the folder turns
        // read-only.
        bool turnedReadOnly = false;
        if (c.fault == Fault::FolderTurnsReadOnlyWhileClosing) {
            mApp->mPlayer.setWaitAbandonQuery([&] {
                if (!turnedReadOnly)
                    turnedReadOnly = cover.makeReadOnly();
                return false;
            });
        }

        const QString chosen = c.fault == Fault::MissingFile ? missing : bell;
        switch (c.ask) {
        case Ask::FileDialog:
            mApp->mMainWindow->loadPatch(chosen);
            break;
        case Ask::Menu:
            patchMenu()->setCurrentIndex(0);
            emit patchMenu()->activated(0);
            break;
        case Ask::InstrumentStep:
            emit mApp->mPlayer.patchIncRequested();
            EXPECT_TRUE(waitUntil([&] { return !answeredBoxes().isEmpty(); }));
            break;
        }
        mApp->mPlayer.setWaitAbandonQuery({});
        if (c.fault == Fault::FolderTurnsReadOnlyWhileClosing) {
            EXPECT_TRUE(turnedReadOnly);
        }

        const QString why =
            c.fault == Fault::MissingFile ? QString("The file cannot be read.")
            : c.fault == Fault::FolderWithAFileAtTheCopy ? folderInTheWayReason(voice)
                                                         : QString("The patch folder %1 cannot be written.").arg(patchFolder);
        EXPECT_EQ(answeredBoxes(), QStringList({QString("Failed to load patch %1. %2").arg(chosen, why)}));
        EXPECT_TRUE(messages.contains("Failed to copy"));
        EXPECT_FALSE(messages.contains("after copying in voice")) << "nothing was copied in";
        // The patch that played sounds, and the menu names it.
        EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
        EXPECT_GT(renderedPeak(mOutput), 0.01f);
        EXPECT_EQ(patchMenu()->currentText(), "Sine");
        EXPECT_FALSE(menuTexts().contains("Ghost"));
        EXPECT_FALSE(menuTexts().contains("None loaded"));
        EXPECT_EQ(mApp->mSettings.defaultPatch, "Sine.pd");
        EXPECT_TRUE(waitUntil([&] { return label("macroLabel1")->text() == "Attack"; }));
        EXPECT_EQ(messages.contains("Closing PD patch"), c.closes);
        EXPECT_EQ(loaded.size(), c.closes ? 1 : 0);
        // The runtime copy is Sine's, and no copy is left beside it.
        cover.release();
        EXPECT_EQ(filesIn(patchFolder), before);
        if (c.fault == Fault::FolderWithAFileAtTheCopy) {
            // The folder and its file are as they were; then Sine's copy
            // takes the name again for the next case.
            EXPECT_TRUE(folderWithAFileIsWhole(voice));
            ASSERT_TRUE(QDir(voice).removeRecursively());
            ASSERT_TRUE(writeFile(voice, sine));
        }
    }

    // Without the runtime main patch neither Bell nor Sine opens: one box,
    // and the menu says that nothing plays.
    MessageCapture messages;
    ASSERT_TRUE(QFile::remove(MainWindow::runtimeMainPatch()));
    clearAnsweredBoxes();
    const int failures = messages.count("Failed to load");
    mApp->mMainWindow->patch_by_Index(0);
    EXPECT_EQ(messages.count("Failed to load"), failures + 2);
    EXPECT_EQ(answeredBoxes(), QStringList({QString("Failed to load patch %1.").arg(bell)}));
    EXPECT_FALSE(mApp->mPlayer.isPatchOpen());
    EXPECT_EQ(renderedPeak(mOutput), 0.0f);
    EXPECT_EQ(patchMenu()->currentText(), "None loaded");
    EXPECT_EQ(menuTexts(), QStringList({"Bell", "Pad", "Pluck", "Sine", "None loaded"}));

    // Choosing Sine again loads it.
    ASSERT_TRUE(mApp->initPatchFolder());
    clearAnsweredBoxes();
    patchMenu()->setCurrentIndex(3);
    emit patchMenu()->activated(3);
    EXPECT_TRUE(answeredBoxes().isEmpty());
    EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
    EXPECT_EQ(patchMenu()->currentText(), "Sine");
    EXPECT_FALSE(menuTexts().contains("None loaded"));

    if (!skipped.isEmpty())
        GTEST_SKIP() << "not run: " << skipped.join("; ").toStdString();
}

// A file that is there but is no Pure Data patch is refused as a patch that
// fails to load, before anything changes: the box says why, the log says
// what happened (and claims no copy), nothing is copied into the data
// folder, and the patch that played plays on, never closed, with the menu
// naming it.
TEST_F(MainWindowTest, AFileThatIsNoPdPatchIsRefusedBeforeAnythingChanges)
{
    buildWithSine();
    const QString voice = MainWindow::runtimeVoicePatch();
    const QByteArray sine = readFile(voice);
    ASSERT_FALSE(sine.isEmpty());
    struct Case
    {
        const char* name;
        QByteArray text;
    };
    const Case cases[] = {
        {"bad.pd", "This is not a patch.\n"},
        {"empty.pd", ""},
        {"fragment.pd", "#X obj 10 10 osc~ 440;\n"},
        {"binary.pd", QByteArray("\x7f" "ELF\x02\x01\x01\x00", 8)},
        {"canvas-later.pd", "hello\n#N canvas 0 50 450 300 12;\n"},
    };
    QStringList files;
    for (const Case& c : cases) {
        files << mHome.root() + "/" + c.name;
        ASSERT_TRUE(writeFile(files.last(), c.text));
    }
    // A FIFO would keep a copy waiting for good.
    files << mHome.root() + "/fifo.pd";
    ASSERT_TRUE(makeNastyEntry(NastyEntry::Fifo, files.last()));
    const QString patchFolder = QFileInfo(voice).absolutePath();
    const QMap<QString, QByteArray> before = filesIn(patchFolder);
    const ArborNoteEvent note(ArborRatio(1, 1));
    mApp->mPlayer.queueEventGui(&note);
    ASSERT_GT(renderedPeak(mOutput), 0.01f);

    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        clearAnsweredBoxes();
        MessageCapture messages;
        mApp->mMainWindow->loadPatch(file);
        EXPECT_EQ(answeredBoxes(),
                  QStringList({QString("Failed to load patch %1. It is not a Pure Data patch.").arg(file)}));
        EXPECT_FALSE(messages.contains("after copying in voice")) << "nothing was copied";
        EXPECT_FALSE(messages.contains("Failed to copy"));
        EXPECT_TRUE(messages.contains(QString("Voice patch \"%1\" does not begin as a Pure Data patch").arg(file)));
        EXPECT_EQ(filesIn(patchFolder), before) << "nothing was copied";
        EXPECT_GT(renderedPeak(mOutput), 0.01f);
        EXPECT_EQ(patchMenu()->currentText(), "Sine");
        EXPECT_FALSE(menuPaths().contains(file));
        EXPECT_EQ(mApp->mSettings.defaultPatch, "Sine.pd");
        EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
        EXPECT_FALSE(messages.contains("Closing PD patch"));
        EXPECT_EQ(label("macroLabel1")->text(), "Attack");
    }

    // A patch, even one with blank lines before its canvas, still loads.
    const QString patch = mHome.root() + "/Spaced.pd";
    ASSERT_TRUE(writeFile(patch, "\n  " + readFile(shippedPatchFolder() + "/Bell.pd")));
    clearAnsweredBoxes();
    mApp->mMainWindow->loadPatch(patch);
    EXPECT_TRUE(answeredBoxes().isEmpty());
    EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
    EXPECT_EQ(patchMenu()->currentText(), "Spaced");
}

// A start whose patch cannot open leaves nothing playing: the box says why,
// and the menu says "None loaded". Without the runtime main patch nothing
// can open; a folder with a file in it at the runtime copy's name keeps the
// copy out, and it stays as it is, also through the start-up's preparation
// of the patch folder.
TEST_F(MainWindowTest, FailedLoadAtStartLeavesNoneLoaded)
{
    const QString voice = MainWindow::runtimeVoicePatch();
    const QString sine = shippedPatchFolder() + "/Sine.pd";
    enum class Fault { NoMainPatch, FolderWithAFileAtTheCopy };
    struct Case
    {
        const char* name;
        Fault fault;
        const char* logged;
        QString box;
    };
    const Case cases[] = {
        {"without the runtime main patch", Fault::NoMainPatch, "Failed to load",
         QString("Failed to load patch %1.").arg(sine)},
        {"a folder with a file in it at the runtime copy's name", Fault::FolderWithAFileAtTheCopy, "Failed to copy",
         QString("Failed to load patch %1. %2").arg(sine, folderInTheWayReason(voice))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.fault) {
        case Fault::NoMainPatch:
            ASSERT_TRUE(QFile::remove(MainWindow::runtimeMainPatch()));
            break;
        case Fault::FolderWithAFileAtTheCopy:
            ASSERT_TRUE(putFolderWithAFileAt(voice));
            // The start prepares the patch folder before the window opens.
            ASSERT_TRUE(mApp->initPatchFolder());
            break;
        }
        clearAnsweredBoxes();
        MessageCapture messages;
        build();
        EXPECT_TRUE(messages.contains(c.logged));
        EXPECT_EQ(answeredBoxes(), QStringList{c.box});
        EXPECT_EQ(patchMenu()->currentText(), "None loaded");
        EXPECT_EQ(menuTexts().last(), "None loaded");
        EXPECT_FALSE(mApp->mPlayer.isPatchOpen());
        if (c.fault == Fault::FolderWithAFileAtTheCopy) {
            EXPECT_TRUE(folderWithAFileIsWhole(voice));
            EXPECT_EQ(QDir(QFileInfo(voice).path())
                          .entryList({"arbor_voice.pd*"}, QDir::AllEntries | QDir::Hidden | QDir::System),
                      QStringList{"arbor_voice.pd"});
        }
        // The next start begins anew.
        delete mApp->mMainWindow;
        mApp->mMainWindow = nullptr;
        ASSERT_TRUE(mApp->initPatchFolder());
    }
}

TEST_F(MainWindowTest, ChoosingTheRuntimeVoicePatchItselfKeepsIt)
{
    buildWithSine();
    const QString voice = MainWindow::runtimeVoicePatch();
    const QByteArray sine = readFile(shippedPatchFolder() + "/Sine.pd");
    ASSERT_EQ(readFile(voice), sine);

    mApp->mMainWindow->loadPatch(voice);
    EXPECT_TRUE(answeredBoxes().isEmpty());
    EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
    EXPECT_EQ(readFile(voice), sine);
    EXPECT_EQ(patchMenu()->currentText(), "arbor_voice");
}

// The runtime copy is the program's own file, and a switch replaces it
// whatever it has become, at start-up as from the menu, wherever the patch
// folder can be written: one of the user's own that has lost its write bit
// (a copy of a read-only file keeps that file's permissions; or the user
// took the bit away); a
// symbolic link to a read-only file of the user, which is replaced and never
// written through (the file it points to stays as it was); one that
// belongs to root, left by a run as root with the user's data folder; and an
// empty folder that the user may not write into. No box shows, the chosen
// patch sounds, and the new copy is the user's, with the bits of a file of
// its own: those of the copy it replaced, with the owner's write bit, where
// that was the user's own, and otherwise those of any new file under the
// umask in force. Write bits and owners count only for an ordinary user, so
// an ordinary user asks for the switch.
TEST_F(MainWindowTest, ARuntimeCopyOfAnyKindIsReplaced)
{
    buildWithSine();
    const QString voice = MainWindow::runtimeVoicePatch();
    const QString patchFolder = QFileInfo(voice).absolutePath();
    ASSERT_TRUE(OrdinaryUserThread::handOver(mHome.root(), patchFolder)) << qt_error_string(errno).toStdString();
    // A read-only file of the user's elsewhere, for the link to point to.
    const QString kept = mHome.root() + "/kept/Mine.pd";
    const QByteArray keptText = readFile(shippedPatchFolder() + "/Pluck.pd");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(kept).path()));
    ASSERT_TRUE(writeFile(kept, keptText));
    ASSERT_TRUE(QFile::setPermissions(kept, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QFile::Permissions keptBits = QFile::permissions(kept);
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(kept).constData(), OrdinaryUserThread::ID, OrdinaryUserThread::ID), 0);
    }

    enum class Copy { OwnWithoutWriteBit, LinkToAReadOnlyFile, Roots, EmptyFolder };
    enum class Ask { StartUp, Menu };
    struct Case
    {
        const char* name;
        Copy copy;
        Ask ask;
        const char* patch;
    };
    const Case cases[] = {
        {"the user's own copy without its write bit, by the start-up's load", Copy::OwnWithoutWriteBit, Ask::StartUp,
         "Pad"},
        {"the user's own copy without its write bit, by the menu", Copy::OwnWithoutWriteBit, Ask::Menu, "Bell"},
        {"a link to a read-only file of the user, by the start-up's load", Copy::LinkToAReadOnlyFile, Ask::StartUp,
         "Pad"},
        {"a link to a read-only file of the user, by the menu", Copy::LinkToAReadOnlyFile, Ask::Menu, "Bell"},
        {"root's copy, by the start-up's load", Copy::Roots, Ask::StartUp, "Pad"},
        {"root's copy, by the menu", Copy::Roots, Ask::Menu, "Bell"},
        {"an empty folder, by the start-up's load", Copy::EmptyFolder, Ask::StartUp, "Pad"},
        {"an empty folder, by the menu", Copy::EmptyFolder, Ask::Menu, "Bell"},
    };
    const mode_t fresh = newFileMode();
    QStringList skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.copy == Copy::Roots && geteuid() != 0) {
            skipped << QString("%1 (only root can leave a file of root's)").arg(c.name);
            continue;
        }
        // The switch before is to Sine, so that every row changes the copy.
        mApp->mMainWindow->loadPatch(shippedPatchFolder() + "/Sine.pd");
        ASSERT_EQ(patchMenu()->currentText(), "Sine");
        const QString chosen = shippedPatchFolder() + "/" + c.patch + ".pd";
        ASSERT_NE(readFile(voice), readFile(chosen));
        const QByteArray native = QFile::encodeName(voice);
        switch (c.copy) {
        case Copy::OwnWithoutWriteBit:
            // The user's, readable by all and written by none.
            if (geteuid() == 0) {
                ASSERT_EQ(::chown(native.constData(), OrdinaryUserThread::ID, OrdinaryUserThread::ID), 0);
            }
            ASSERT_TRUE(QFile::setPermissions(voice, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            break;
        case Copy::LinkToAReadOnlyFile:
            ASSERT_TRUE(QFile::remove(voice));
            ASSERT_TRUE(QFile::link(kept, voice));
            if (geteuid() == 0) {
                ASSERT_EQ(::lchown(native.constData(), OrdinaryUserThread::ID, OrdinaryUserThread::ID), 0);
            }
            break;
        case Copy::Roots:
            ASSERT_EQ(::chown(native.constData(), 0, 0), 0);
            ASSERT_TRUE(QFile::setPermissions(voice, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                         | QFile::ReadOther));
            break;
        case Copy::EmptyFolder:
            ASSERT_TRUE(QFile::remove(voice));
            ASSERT_TRUE(QDir().mkdir(voice));
            ASSERT_TRUE(QFile::setPermissions(voice, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                         | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
            break;
        }
        // The start prepares the patch folder before the window loads its
        // patch.
        if (c.ask == Ask::StartUp) {
            ASSERT_TRUE(mApp->initPatchFolder());
        }
        clearAnsweredBoxes();
        MessageCapture messages;
        QSignalSpy loaded(&mApp->mPlayer, &PdPlayer::patchLoaded);
        {
            OrdinaryUserThread user;
            ASSERT_TRUE(user.acting()) << qt_error_string(errno).toStdString();
            ASSERT_NE(::access(native.constData(), W_OK), 0) << "the copy cannot be written by the user";
            ASSERT_EQ(::access(QFile::encodeName(patchFolder).constData(), W_OK), 0) << "the folder can be written";
            switch (c.ask) {
            case Ask::StartUp:
                mApp->mSettings.defaultPatch = QString(c.patch) + ".pd";
                mApp->mMainWindow->loadDefaultPatch();
                break;
            case Ask::Menu: {
                const int index = patchMenu()->findText(c.patch);
                patchMenu()->setCurrentIndex(index);
                emit patchMenu()->activated(index);
                break;
            }
            }
        }

        EXPECT_TRUE(answeredBoxes().isEmpty()) << answeredBoxes().join("\n").toStdString();
        EXPECT_FALSE(messages.contains("Failed to copy"));
        EXPECT_EQ(loaded.size(), 1);
        EXPECT_TRUE(mApp->mPlayer.isPatchOpen());
        EXPECT_EQ(patchMenu()->currentText(), c.patch);
        EXPECT_EQ(mApp->mSettings.defaultPatch, QString(c.patch) + ".pd");
        // The chosen patch took the copy's place, as a file of the user's
        // own that its owner may write.
        EXPECT_EQ(entryKind(voice), "file");
        EXPECT_EQ(readFile(voice), readFile(chosen));
        struct stat status = {};
        ASSERT_EQ(::lstat(native.constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.copy == Copy::OwnWithoutWriteBit ? mode_t(0644) : fresh);
        if (geteuid() == 0) {
            EXPECT_EQ(status.st_uid, OrdinaryUserThread::ID);
        }
        // The file the link pointed to is as it was, and nothing was left
        // beside the copy.
        EXPECT_EQ(readFile(kept), keptText);
        EXPECT_EQ(QFile::permissions(kept), keptBits);
        EXPECT_EQ(QDir(patchFolder).entryList({"arbor_voice.pd*"}, QDir::AllEntries | QDir::Hidden | QDir::System),
                  QStringList{"arbor_voice.pd"});
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << "not run: " << skipped.join("; ").toStdString();
}

// The start-up check reaches the feed when its interval has passed, and the
// time of the check is stored.
TEST_F(MainWindowTest, ChecksForUpdatesAtStartUpWhenTheIntervalHasPassed)
{
    LocalHttpServer server;
    const QString feed = server.url("/downloads/updates.json");
    server.serve("/downloads/updates.json", LocalHttpServer::feed(meloria::VERSION, server.url("/f.dmg")));
    ScopedUpdateFeed override(feed);
    const QString eightDaysAgo = QDateTime::currentDateTime().addDays(-8).toString(Qt::TextDate);
    mApp->mSettings.updateCheckInterval = 1;
    mApp->mSettings.tSysLastUpdateCheck = eightDaysAgo;

    build();

    EXPECT_TRUE(waitUntil([&] { return server.count("/downloads/updates.json") == 1; }));
    EXPECT_NE(mApp->mSettings.tSysLastUpdateCheck, eightDaysAgo);
    EXPECT_TRUE(answeredBoxes().isEmpty()) << "up to date: the start-up check says nothing";
}

// A build without an update feed checks nothing at start-up, even when a
// check is due at every start, and says nothing of it but a debug line.
TEST_F(MainWindowTest, WithoutAFeedNoUpdateCheckRunsAtStartUp)
{
    ScopedUpdateFeed none("");
    mApp->mSettings.updateCheckInterval = 0;
    MessageCapture log;
    build();
    QCoreApplication::processEvents();
    EXPECT_TRUE(mApp->mMainWindow->findChildren<UpdateDialog*>().isEmpty());
    EXPECT_TRUE(mApp->mSettings.tSysLastUpdateCheck.isEmpty());
    EXPECT_TRUE(answeredBoxes().isEmpty());
    for (const char* complaint : {"Update check of", "not an https URL", "network"})
        EXPECT_FALSE(log.contains(complaint)) << complaint;
}

} // namespace
