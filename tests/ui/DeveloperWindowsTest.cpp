/*
 * Tests of the tweak dialog and the diagnostics dialog, each run on an application object started
 * like the real program, with its log file and logging message handler in place. The fixture's
 * start builds argv from the options. buildMainWindow adds the player, audio output, patches,
 * arbor and main window in start-up order, and TearDown takes them apart so that nothing outlives
 * what it was built on. The tweak tests check that a spin box writes its integer at once and that
 * "Update" redraws; the diagnostics tests check which messages reach the dialog with and without
 * -all, and how its text is trimmed.
 */
#include "app/MeloriaApplication.h"
#include "sound/ArborReports.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"
#include "ui/DiagnosticsDialog.h"
#include "ui/MainWindow.h"
#include "ui/TweakDialog.h"
#include "views/ArborBallWidget.h"
#include "views/ArborView.h"
#include "views/ArborWidget.h"
#include "views/LayoutConstants.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// The application object, started with the given command-line options, with
// its log file open and its message handler installed as start-up leaves
// them.
class AppWithLog : public ::testing::Test
{
protected:
    // Call at most once per application, or reset first. mArgv is only appended to, and its
    // pointers point into the QByteArrays of mArgs, so neither may change while the application
    // lives and keeps argc and argv.
    void start(const QList<QByteArray>& options)
    {
        mArgs = {"meloria"};
        mArgs.append(options);
        for (QByteArray& arg : mArgs)
            mArgv.push_back(arg.data());
        mArgv.push_back(nullptr);
        mArgc = int(mArgs.size());
        mApp = std::make_unique<MeloriaApplication>(mArgc, mArgv.data());
        // The log goes into the app data folder of the temporary data home. The application's
        // names decide that folder, so it is made after the application exists.
        ASSERT_TRUE(QDir().mkpath(mHome.appDataFolder()));
        mApp->mLogFile.setFileName(mHome.appDataFolder() + "/log.txt");
        ASSERT_TRUE(mApp->mLogFile.open(QIODevice::WriteOnly | QIODevice::Append));
        // Installed by hand, since only part of start-up runs here. TearDown removes it first.
        qInstallMessageHandler(MeloriaApplication::loggingMessageHandler);
    }

    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        if (mApp) {
            // The main window is built on the application's arbor, so it is deleted while the
            // application still exists.
            delete mApp->mMainWindow;
            mApp->mMainWindow = nullptr;
        }
        // The player is ended only if the audio stream ran. The output is stopped in either case,
        // before the application goes.
        if (mOutput.isStreamRunning())
            mApp->mPlayer.term();
        mOutput.stop();
        mApp.reset();
    }

    // The main window as start-up builds it: player, runtime patches and
    // arbor first.
    MainWindow* buildMainWindow()
    {
        mApp->mSettings.mainPatchNumberOfVoices = 4;
        EXPECT_TRUE(mApp->mPlayer.init());
        mOutput.init(256, -1, &mApp->mPlayer);
        EXPECT_TRUE(mApp->initPatchFolder());
        EXPECT_TRUE(mApp->mArbor.init(&mApp->mPlayer));
        EXPECT_TRUE(connectPlayerReports(&mApp->mPlayer, &mApp->mArbor));
        mApp->mMainWindow = new MainWindow(&mApp->mArbor);
        return mApp->mMainWindow;
    }

    // SkipEmptyParts drops the empty piece after the final newline, so the list holds one entry
    // per line.
    static QStringList lines(const DiagnosticsDialog& dialog)
    {
        return dialog.text().split('\n', Qt::SkipEmptyParts);
    }

    // Declared first, so the data home is in place before the application is made and is put back
    // after every other member is gone.
    ScopedDataHome mHome;
    QList<QByteArray> mArgs;
    std::vector<char*> mArgv;
    int mArgc = 0;
    std::unique_ptr<MeloriaApplication> mApp;
    TestAudioOutput mOutput;
};

using TweakDialogTest = AppWithLog;
using DiagnosticsTest = AppWithLog;

TEST_F(TweakDialogTest, ListsTheLayoutConstantsInOrderWithTheirValues)
{
    start({});
    MainWindow* window = buildMainWindow();
    auto* dialog = window->findChild<TweakDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parent(), window);
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_EQ(dialog->windowTitle(), "Tweak Dialog");

    // Indices into this list match the spin boxes below. Index 12 is BALL_DIAMETER, which the next
    // test edits.
    const QStringList names = {
        "ANGLE_2_PLUS",         "ANGLE_3_PLUS",         "ANGLE_FRONT_OFFSET",      "ANGLE_FRONT_ROTATE_OFFSET",
        "STRUT_2_LENGTH",       "STRUT_3_LENGTH",       "STRUT_WIDTH",             "LINK_WIDTH",
        "LEAVES_PLUS_OFFSET_X", "LEAVES_PLUS_OFFSET_Y", "GRAPE_LEAVES_WIDTH",      "GRAPE_LEAVES_HEIGHT",
        "BALL_DIAMETER",        "LEAF_DIAMETER",        "LEAVES_RADIUS",           "LEAVES_START_ANGLE",
        "BALL_DIM_FACTOR",      "BALL_BRIGHTEN_FACTOR", "OUTLINE_BRIGHTEN_FACTOR", "BALL_GLOW_SIZE_FACTOR",
        "GLOW_ALPHA_START",     "PRIME_DISABLED_DIM_FACTOR"};
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    const QList<QSpinBox*> spins = dialog->findChildren<QSpinBox*>();
    QStringList texts;
    for (const QLabel* label : labels)
        texts << label->text();
    EXPECT_EQ(texts, names);
    ASSERT_EQ(spins.size(), names.size());
    // Rows top to bottom in that order, the "Update" button below them.
    auto* update = dialog->findChild<QPushButton*>();
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->text(), "Update");
    // Lays the hidden dialog out so the geometries compared below are real.
    dialog->adjustSize();
    for (int i = 1; i < spins.size(); ++i)
        EXPECT_LT(spins[i - 1]->geometry().top(), spins[i]->geometry().top()) << i;
    EXPECT_LT(spins.last()->geometry().bottom(), update->geometry().top());

    // Defaults of the constants at indices 0, 9, 12 and 21: ANGLE_2_PLUS 135, LEAVES_PLUS_OFFSET_Y
    // -35, BALL_DIAMETER 28, PRIME_DISABLED_DIM_FACTOR 300.
    EXPECT_EQ(spins[0]->value(), 135);
    EXPECT_EQ(spins[9]->value(), -35);
    EXPECT_EQ(spins[12]->value(), 28);
    EXPECT_EQ(spins[21]->value(), 300);
    for (const QSpinBox* spin : spins) {
        EXPECT_EQ(spin->minimum(), -1000);
        EXPECT_EQ(spin->maximum(), 1000);
    }
}

TEST_F(TweakDialogTest, AnEditWritesTheConstantAtOnceAndUpdateRedraws)
{
    start({});
    MainWindow* window = buildMainWindow();
    auto* dialog = window->findChild<TweakDialog*>();
    ASSERT_NE(dialog, nullptr);
    QSpinBox* diameter = dialog->findChildren<QSpinBox*>().at(12);
    // The diameter of the ball widget drawn for the arbor's root, or -1 when no widget shows it.
    const auto drawnDiameter = [&] {
        for (const ArborBallWidget* ball : std::as_const(window->arborView()->mArborWidget->mBallWidgets)) {
            if (ball->mBall == mApp->mArbor.mRoot)
                return ball->mDiameter;
        }
        return -1;
    };
    ASSERT_EQ(drawnDiameter(), 28);

    // The edit changes BALL_DIAMETER at once, but the drawn ball keeps 28 until "Update" is
    // clicked.
    diameter->setValue(40);
    EXPECT_EQ(BALL_DIAMETER, 40);
    EXPECT_EQ(drawnDiameter(), 28);
    dialog->findChild<QPushButton*>()->click();
    EXPECT_EQ(drawnDiameter(), 40);

    // The spin box keeps the constant within its range.
    diameter->setValue(5000);
    // The value 5000 is clamped to the spin box's maximum of 1000, and the constant follows the
    // clamped value.
    EXPECT_EQ(BALL_DIAMETER, 1000);
}

TEST_F(TweakDialogTest, EachSpinBoxWritesItsOwnVariable)
{
    start({});
    int a = 1, b = 2, c = 3;
    TweakDialog dialog(nullptr);
    dialog.addInt("a", &a);
    // A null target adds no spin box, so four calls give three boxes, mapped to a, b and c in that
    // order.
    dialog.addInt("none", nullptr);
    dialog.addInt("b", &b);
    dialog.addInt("c", &c);
    const QList<QSpinBox*> spins = dialog.findChildren<QSpinBox*>();
    ASSERT_EQ(spins.size(), 3);
    spins[1]->setValue(-20);
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, -20, 3}));
    spins[2]->setValue(7);
    spins[0]->setValue(9);
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({9, -20, 7}));
    // Without a main window "Update" has nothing to redraw.
    dialog.findChild<QPushButton*>()->click();
}

// With -all every message goes to the dialog. The dialog exists from the start, hidden, as a child
// of the main window.
TEST_F(DiagnosticsTest, TheMainWindowsDiagnosticsCollectEveryMessageWithAll)
{
    start({"-all"});
    MainWindow* window = buildMainWindow();
    auto* dialog = window->findChild<DiagnosticsDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isHidden());
    EXPECT_EQ(dialog->windowTitle(), "Diagnostics");
    EXPECT_EQ(dialog->size(), QSize(600, 500));
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    auto* text = dialog->findChild<QPlainTextEdit*>("textArea");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());

    qWarning() << "a warning" << 7;
    qDebug() << "a debug line";
    // A message of its own that begins with blanks, as the MIDI output's
    // list of ports does (which lists whatever other programs have open).
    qDebug().noquote() << "  an indented line";
    // A message from another thread reaches the dialog later, hence the wait below.
    std::thread worker([] { qWarning() << "from the audio side"; });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return dialog->text().contains("from the audio side"); }));

    // One line per message: the stamp, two blanks, the message as it was
    // written.
    const QRegularExpression stamp(R"(^\[\d\d:\d\d:\d\d\.\d{3}\]  )");
    const QStringList all = lines(*dialog);
    for (const QString& line : all)
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    const auto lineOf = [&](const QString& message) {
        for (int i = 0; i < all.size(); ++i) {
            const QRegularExpressionMatch match = stamp.match(all[i]);
            if (match.hasMatch() && all[i].mid(match.capturedLength()) == message)
                return i;
        }
        return -1;
    };
    // qWarning puts a space between its items and leaves a C string unquoted, so "a warning" and 7
    // give "a warning 7".
    const int warning = lineOf("a warning 7");
    const int debug = lineOf("a debug line");
    const int indented = lineOf("  an indented line");
    const int fromThread = lineOf("from the audio side");
    EXPECT_GE(warning, 0) << dialog->text().toStdString();
    // The three messages from this thread arrive in order and on adjacent lines. The worker
    // thread's message comes after them.
    EXPECT_EQ(debug, warning + 1);
    EXPECT_EQ(indented, debug + 1) << dialog->text().toStdString();
    EXPECT_GT(fromThread, indented);
}

TEST_F(DiagnosticsTest, WithoutAllNothingArrives)
{
    // Runs twice: with no options and with -mainwindow alone. Neither may send anything to the
    // dialog.
    for (const QList<QByteArray>& options : {QList<QByteArray>{}, QList<QByteArray>{"-mainwindow"}}) {
        start(options);
        DiagnosticsDialog dialog;
        qWarning() << "a warning";
        qCritical() << "a critical message";
        std::thread([] { qWarning() << "from another thread"; }).join();
        // What the thread's message posted to this thread is delivered here.
        QCoreApplication::processEvents();
        // options.size() shows which pass failed.
        EXPECT_EQ(dialog.text(), QString()) << options.size();
        // The log file has them all the same.
        EXPECT_TRUE(readFile(mApp->mLogFile.fileName()).contains("a critical message"));
        // Each pass ends its application before the next start. The handler goes first, and mArgv
        // is cleared because start only appends to it.
        qInstallMessageHandler(nullptr);
        mApp.reset();
        mArgv.clear();
    }
}

TEST_F(DiagnosticsTest, TheTextKeepsTheNewestLinesAndCutsLongMessages)
{
    start({"-all"});
    DiagnosticsDialog dialog;
    const int total = DiagnosticsDialog::MAX_LINES + 25;
    for (int i = 0; i < total; ++i)
        emit mApp->diagnosticMessage(QString("[00:00:00.000]  line %1\n").arg(i));
    QStringList kept = lines(dialog);
    ASSERT_EQ(kept.size(), DiagnosticsDialog::MAX_LINES);
    EXPECT_EQ(kept.first(), "[00:00:00.000]  line 25");
    EXPECT_EQ(kept.last(), QString("[00:00:00.000]  line %1").arg(total - 1));

    // A message three times the limit is cut to MAX_MESSAGE_LENGTH characters plus " [...]".
    // Adding it drops the oldest line, so the count stays at MAX_LINES.
    emit mApp->diagnosticMessage(QString(DiagnosticsDialog::MAX_MESSAGE_LENGTH * 3, 'x') + "\n");
    kept = lines(dialog);
    EXPECT_EQ(kept.last(), QString(DiagnosticsDialog::MAX_MESSAGE_LENGTH, 'x') + " [...]");
    EXPECT_EQ(kept.size(), DiagnosticsDialog::MAX_LINES);
}

} // namespace
