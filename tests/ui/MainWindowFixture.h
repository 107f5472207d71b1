#pragma once

#include "app/MeloriaApplication.h"
#include "model/ArborEvent.h"
#include "sound/PdMessageBuffer.h"
#include "sound/ArborReports.h"
#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QThread>

#include <memory>
#include <ostream>

namespace mainwindowtest {

using namespace testsupport;

// One event that the window queued for the player, as the ring carries it.
struct Queued
{
    int type = -1;
    float value = 0.0f;
    ArborRatio ratio;

    bool operator==(const Queued& other) const
    {
        return type == other.type && value == other.value && ratio == other.ratio;
    }
};

inline void PrintTo(const Queued& event, std::ostream* out)
{
    *out << "{type " << event.type << ", value " << event.value;
    if (!event.ratio.isZero())
        *out << ", " << event.ratio.numerator() << "/" << event.ratio.denominator();
    *out << "}";
}

// The application object as start-up leaves it for the main window (player,
// runtime patch folder, arbor), with a test thread in place of the audio
// device. The window itself is built by each test, after it has set what
// the window reads at construction.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mApp = std::make_unique<MeloriaApplication>(mArgs.argc, mArgs.argv);
        clearAnsweredBoxes();
        ASSERT_TRUE(QDir().mkpath(mHome.appDataFolder()));
        mApp->mSettings.mainPatchNumberOfVoices = 4;
        ASSERT_TRUE(mApp->mPlayer.init());
        mOutput.init(256, -1, &mApp->mPlayer);
        ASSERT_TRUE(mApp->initPatchFolder());
        ASSERT_TRUE(mApp->mArbor.init(&mApp->mPlayer));
        ASSERT_TRUE(connectPlayerReports(&mApp->mPlayer, &mApp->mArbor));
    }

    void TearDown() override
    {
        delete mApp->mMainWindow;
        mApp->mMainWindow = nullptr;
        if (mOutput.isStreamRunning()) {
            mOutput.resume();
            mApp->mPlayer.term();
        }
        mOutput.stop();
        mApp.reset();
        MainWindow::setShippedPatchFolder(QString());
    }

    MainWindow* build()
    {
        mApp->mMainWindow = new MainWindow(&mApp->mArbor);
        return mApp->mMainWindow;
    }

    // Builds the window and waits until the shipped Sine patch has named its
    // macros, so that no report of the start-up load arrives later.
    MainWindow* buildWithSine()
    {
        MainWindow* window = build();
        EXPECT_TRUE(waitUntil([&] { return label("macroLabel1")->text() == "Attack"; }));
        return window;
    }

    void showWindow()
    {
        mApp->mMainWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mApp->mMainWindow));
        QCoreApplication::processEvents();
    }

    // From here on the test thread plays the audio thread's part, so the
    // events that the window queued can be executed and observed one by one.
    // What the start-up left in the ring and in the event queue (reports
    // that queue more events) has run by the end.
    void takeOverAudioThread()
    {
        mOutput.pause();
        mApp->mPlayer.processEvents();
        QCoreApplication::processEvents();
        mApp->mPlayer.processEvents();
        QCoreApplication::processEvents();
    }
    void runPlayer() { mApp->mPlayer.processEvents(); }

    // While the test plays the audio thread's part: takes what waits in the
    // player's GUI ring without executing it.
    QList<Queued> takeQueued()
    {
        alignas(64) static char scratch[PdMessageBuffer::RING_BYTES];
        PdMessageBuffer::ChunkList chunks;
        mApp->mPlayer.guiRingForTests().processEvents(chunks, scratch);
        QList<Queued> events;
        for (const PdMessageBuffer::Chunk* chunk : chunks)
            events.append({chunk->type, chunk->value, chunk->ratio()});
        return events;
    }

    QAbstractButton* chordButton(int n) const
    {
        return button(QString("chordButton_%1").arg(n, 2, 10, QChar('0')));
    }

    // Everything off, and the released voices free again (no patch renders
    // to report them).
    void silence()
    {
        const ArborEvent off(ArborEvent::AllNotesOffIncludingHeld, 1.0f);
        mApp->mPlayer.queueEventGui(&off);
        runPlayer();
        for (int voice = 0; voice < PdPlayer::MAX_VOICES; ++voice)
            mApp->mPlayer.onVoiceStopped(voice);
    }

    // Plays the ratios (the test plays the audio thread's part).
    void sound(const QList<ArborRatio>& ratios)
    {
        for (const ArborRatio& r : ratios) {
            const ArborNoteEvent note(r);
            mApp->mPlayer.queueEventGui(&note);
        }
        runPlayer();
    }

    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        T* widget = mApp->mMainWindow->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QLabel* label(const QString& name) const { return child<QLabel>(name); }
    QSlider* slider(const QString& name) const { return child<QSlider>(name); }
    QAbstractButton* button(const QString& name) const { return child<QAbstractButton>(name); }
    QComboBox* patchMenu() const { return child<QComboBox>("patchMenu"); }

    QStringList menuTexts() const
    {
        QStringList texts;
        for (int i = 0; i < patchMenu()->count(); ++i)
            texts << patchMenu()->itemText(i);
        return texts;
    }
    QStringList menuPaths() const
    {
        QStringList paths;
        for (int i = 0; i < patchMenu()->count(); ++i)
            paths << patchMenu()->itemData(i).toString();
        return paths;
    }

    // A folder of voice patches in place of the shipped one.
    QString makePatchFolder(const QStringList& names)
    {
        const QString folder = mHome.root() + "/fixture-patches";
        QDir().mkpath(folder);
        for (const QString& name : names)
            QFile::copy(shippedPatchFolder() + "/Bell.pd", folder + "/" + name);
        return folder;
    }
    static QString shippedPatchFolder() { return QCoreApplication::applicationDirPath() + "/patches"; }

    ScopedDataHome mHome;
    ProgramArguments mArgs;
    std::unique_ptr<MeloriaApplication> mApp;
    TestAudioOutput mOutput;
};

} // namespace mainwindowtest
