#pragma once

#include "sound/PdPlayer.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>

#include <z_libpd.h>

#include <memory>

namespace viewstest {

// A player without audio whose GUI ring the test drains itself: drain()
// executes what the views queued and returns what it did, as the player
// reports it ("note 3/2 1", "transposed 3/2", "selected 3/2 1",
// "altered 3/2 0", "removed 3/2").
class PlayerProbe
{
public:
    bool start()
    {
        mPlayer = std::make_unique<PdPlayer>();
        if (!mPlayer->init())
            return false;
        libpd_init_audio(0, 2, 44100);
        const auto text = [](const ArborRatio& r) { return r.toString(false); };
        PdPlayer* p = mPlayer.get();
        QObject::connect(p, &PdPlayer::noteToggled, &mContext,
                         [=, this](ArborRatio r, bool on) { mEffects << QString("note %1 %2").arg(text(r)).arg(on); });
        QObject::connect(p, &PdPlayer::transposed, &mContext,
                         [=, this](ArborRatio r, int) { mEffects << "transposed " + text(r); });
        QObject::connect(p, &PdPlayer::nodeSelected, &mContext, [=, this](ArborRatio r, bool on) {
            mEffects << QString("selected %1 %2").arg(text(r)).arg(on);
        });
        QObject::connect(p, &PdPlayer::nodeAltered, &mContext, [=, this](ArborRatio r, bool on) {
            mEffects << QString("altered %1 %2").arg(text(r)).arg(on);
        });
        QObject::connect(p, &PdPlayer::removeNodeInStack, &mContext,
                         [=, this](ArborRatio r) { mEffects << "removed " + text(r); });
        return true;
    }
    // One audio buffer's worth of events; returns what they did.
    QStringList drain()
    {
        mEffects.clear();
        mPlayer->processEvents();
        return mEffects;
    }
    PdPlayer* player() const { return mPlayer.get(); }

private:
    std::unique_ptr<PdPlayer> mPlayer;
    QObject mContext;
    QStringList mEffects;
};

} // namespace viewstest
