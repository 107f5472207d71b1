#pragma once

#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <z_libpd.h>

#include <memory>

// A player driven by the test itself as its audio thread: events are queued
// and executed with processEvents on the test's thread, and what the player
// sends to the patch is recorded in place of a patch.
class PlayerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureCoreApp();
        mSettings = std::make_unique<Settings>();
        mPlayer = std::make_unique<PdPlayer>();
        ASSERT_TRUE(mPlayer->init());
        libpd_init_audio(0, 2, 44100);
        mRecorder = std::make_unique<PatchRecorder>();
        mRecorder->take();
    }

    void TearDown() override
    {
        mRecorder.reset();
        mPlayer.reset();
        mSettings.reset();
    }

    // Queues through the GUI ring and runs one buffer's events.
    void play(const ArborEvent& event)
    {
        mPlayer->queueEventGui(&event);
        mPlayer->processEvents();
    }
    void play(ArborEvent::Type type, float value) { play(ArborEvent(type, value)); }
    void toggle(const ArborRatio& ratio, float value = 1.0f) { play(ArborNoteEvent(ratio, value)); }

    QList<SentList> sent() { return mRecorder->take(); }
    static QList<QList<float>> ofType(const QList<SentList>& lists, int type)
    {
        return PatchRecorder::ofType(lists, type);
    }

    std::unique_ptr<Settings> mSettings;
    std::unique_ptr<PdPlayer> mPlayer;
    std::unique_ptr<PatchRecorder> mRecorder;
};

inline ArborRatio ratioOf(const QVariant& value)
{
    return value.value<ArborRatio>();
}
