#pragma once

#include "core/SerializableRoot.h"
#include "model/ArborBall.h"
#include "model/ArborConstants.h"
#include "model/ArborRatio.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

class PdPlayer;

// The model of the arbor, bound to "arbor_v2.json" in the application data
// folder: the tree of balls and the prime colours, the current transposition
// (as a ratio and as prime steps), the frequency of the ratio 1/1, the map
// from every ball's transposed ratio to the ball, and the ratios that the
// player reports as playing, selected, held and altered. Ratios without a
// ball (chords, free balls) are announced to the node stack and the second
// card stack through the signals.
//
// The file is read at start-up and written only when the default tree is
// made; never at shutdown.
//
// One instance, the application object's; instance() reaches it without the
// application object, so model code and tests need none.
//
// Threads: GUI thread only. The player's reports arrive through queued
// connections; the views read the public members and connect the signals
// directly. No other thread reads the arbor.
class Arbor : public SerializableRoot
{
    Q_OBJECT

public:
    // Opaque white: the colour of every prime without an entry.
    static const QColor WHITE;

    explicit Arbor(QObject* parent = nullptr);
    ~Arbor() override;

    // The arbor of the running program (or the last one built), null when
    // none exists.
    static Arbor* instance() { return sInstance; }

    using SerializableRoot::init;
    // Loads "arbor_v2.json" (or makes the default tree and saves it). False
    // when the file cannot be read or written. The player the arbor follows
    // is connected to the slots by connectPlayerReports (sound/ArborReports.h).
    virtual bool init(PdPlayer* player);

    static bool isValidPrime(int p) { return ArborConstants::isValidPrime(p); }
    static float primeRatio(int p) { return ArborConstants::primeRatio(p); }

    // The colour of |prime|, white when there is none.
    QColor lookupColor(int prime) const;
    // Whether a transposition by r keeps the transposed 1/1 sounding (strictly
    // inside the audible window) and every ball's ratio within 64 bits. The
    // player judges the 1/1 again when the transposition arrives, so presses
    // quicker than its reports cannot take it out of the window either.
    bool canTransposeTo(const ArborRatio& r) const;
    // The second half of that alone: whether every ball's ratio stays within
    // 64 bits, which the player cannot judge.
    bool ballsFitTransposedBy(const ArborRatio& r) const;
    ArborBall* ballFromRatio(const ArborRatio& r) const { return mBallMap.value(r, nullptr); }
    // Rebuilds the ball map under the current transposition and re-applies
    // the playing, selected, hold and altered sets to the balls and the node
    // stack.
    void buildBallMap();
    void simplifyTransposeSteps();
    // False once the prime (1 for the whole tree) has been switched off.
    bool isPrimeEnabled(int prime) const { return !mDisabledPrimes.contains(prime); }

    void read(const QJsonObject& json) override;
    void write(QJsonObject& json) const override;
    // The default colours and tree (used when there is no file yet).
    void initWithDefaults() override;

    // Two leaves -p and +p for each prime 5 to 31, in ascending order.
    void addLeaves(ArborBall* ball);
    void addLeaf(ArborBall* ball, int p);

    ArborBall* mRoot = nullptr;
    ArborRatio mTranspose{1, 1};
    float mBaseFrequency = 440.0f;
    QList<int> mTransposeSteps;
    QMap<int, QColor> mPrimeColors;
    QHash<ArborRatio, ArborBall*> mBallMap;
    QSet<ArborRatio> mPlayingSet;
    QSet<ArborRatio> mSelectedSet;
    QSet<ArborRatio> mHoldSet;
    QSet<ArborRatio> mAlteredSet;

public slots:
    void onNoteToggled(ArborRatio ratio, bool on);
    void onNodeSelected(ArborRatio ratio, bool selected);
    void onNodeHold(ArborRatio ratio, bool hold);
    void onNodeAltered(ArborRatio ratio, bool altered);
    void onTransposed(ArborRatio ratio, int prime);
    void onBaseFrequencyChanged(float freq);
    void onPrimeEnabledToggled(int prime, bool enabled);
    void onRemoveNodeInStack(ArborRatio ratio);
    void afterMemoryRecall();

signals:
    void transposeOrBaseFrequencyChanged();
    void showCard(ArborRatio ratio);
    void hideCard(ArborRatio ratio);
    void addNodeToStack(ArborRatio ratio);
    void toggleNodeInStack(ArborRatio ratio, bool on);
    void selectNodeInStack(ArborRatio ratio, bool selected);
    void setHoldNodeInStack(ArborRatio ratio, bool hold);
    void setAlteredNodeInStack(ArborRatio ratio, bool altered);
    void removeNodeInStack(ArborRatio ratio);
    void showNodesInStack();
    void resetNodeStack();

private:
    using BallSetter = void (ArborBall::*)(bool);
    using StackSignal = void (Arbor::*)(ArborRatio, bool);

    // The selected, hold and altered states share one course: the ratio's
    // set, then its ball or, for a ratio without one, the node stack.
    void setState(QSet<ArborRatio>& set, const ArborRatio& ratio, bool on, BallSetter setBall,
                  StackSignal setInStack);
    // After a rebuild of the ball map: every ratio of the set on again.
    void reapplyState(const QSet<ArborRatio>& set, BallSetter setBall, StackSignal setInStack);
    void togglePrimeFrom(ArborBall* ball, int prime, bool enabled);
    // Brings the enabled flags of a freshly read tree in line with the primes
    // switched off.
    void applyPrimeStates();

    // The primes switched off (1 for the whole tree); the balls' enabled
    // flags follow from them.
    QSet<int> mDisabledPrimes;

    static Arbor* sInstance;
};
