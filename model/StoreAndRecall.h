#pragma once

#include "model/ArborRatio.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <functional>

class ArborEvent;

// The chord memory behind the twenty chord buttons: chords in slots 1 to 20
// (slot 0 is the main window's scratch slot), each the list of ratios that
// the player was sounding when it was stored. A recall compares the chord
// with one snapshot of what sounds now and queues one ToggleRatioNote event
// for every note that has to change.
//
// Threads: GUI thread only. The player is reached through two operations:
// the sounding ratios (a consistent copy, taken without racing the audio
// thread) and queueing one event into the GUI ring. A recall that needs more
// records than the ring has free waits, in short sleeps and for a bounded
// time, for the audio thread to drain it, instead of dropping toggles.
class StoreAndRecall : public QObject
{
public:
    // The highest slot; slots 1 to 20 belong to the chord buttons.
    static constexpr int MAX_SLOT = 20;
    // A chord holds at most as many ratios as the player has voices. Longer
    // chords (from a file) are cut to this length with a warning.
    static constexpr int MAX_CHORD_RATIOS = 128;
    // How long a recall waits, in all, for room in the player's ring.
    static constexpr int DEFAULT_RING_WAIT_MS = 2000;

    enum RecallMode { Standard = 0, Additive = 1, Alternating = 2 };

    // What the chord memory needs of the player.
    struct PlayerAccess
    {
        // The ratios that sound and are not releasing, in the player's order.
        std::function<QList<ArborRatio>()> soundingRatios;
        // Queues a copy of the event; false when the ring has no room for it.
        std::function<bool(const ArborEvent*)> tryQueueEvent;
    };

    // Built with the player: anything with getAllSoundingRatios() and
    // tryQueueEventGui(const ArborEvent*), as PdPlayer has. The player is not
    // owned and must outlive the memory.
    template <class Player>
    explicit StoreAndRecall(Player* player)
        : StoreAndRecall(PlayerAccess{[player] { return player->getAllSoundingRatios(); },
                                      [player](const ArborEvent* event) { return player->tryQueueEventGui(event); }})
    {
    }
    explicit StoreAndRecall(PlayerAccess player);

    // Stores what sounds under the slot, replacing what was there. False, with
    // the slot unchanged, when the slot is not 0 to 20 or nothing sounds.
    bool storeRatios(int slot);
    // Recalls the slot in the mode (Standard, Additive or Alternating). False
    // when the slot is not 0 to 20 or holds no chord, and when the player did
    // not take every toggle within the wait limit (the rest are not queued).
    bool recallRatios(int slot, int mode);
    // Removes the slot's entry; true when there was one.
    bool clearRatios(int slot);
    // Removes every entry; true.
    bool clearAll();
    bool isChordEmpty(int slot) const;
    int getNumberOfRatios(int slot) const;
    // True when none of the slots 0 to 20 has an entry.
    bool isStorageEmpty() const;
    bool isAnythingPlaying() const;

    // Cuts a chord to MAX_CHORD_RATIOS with a warning naming where it came
    // from; true when it was cut.
    static bool capChord(QList<ArborRatio>& chord, const QString& origin);

    // For tests: the total time a recall waits for room in the ring.
    void setRingWaitLimit(int ms) { mRingWaitMs = ms; }

    // The stored chords by slot; a slot without a chord has no entry. The
    // chord file operations read and fill it directly.
    QHash<int, QList<ArborRatio>> mStorage;

private:
    static bool isSlotValid(int slot) { return slot >= 0 && slot <= MAX_SLOT; }

    PlayerAccess mPlayer;
    int mRingWaitMs = DEFAULT_RING_WAIT_MS;
};
