#pragma once

#include "model/ArborRatio.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class QSocketNotifier;

// One report of the player to its receivers: which of its signals, and the
// arguments. A plain record, copied in and out of the report ring. The lists
// that three of the signals carry travel beside the ring (see PdPlayer).
struct PlayerReport
{
    // One kind per signal of the player that the audio thread emits, and one
    // for each warning that the GUI thread logs in the audio thread's place.
    enum Kind : std::uint8_t {
        NoteToggled,           // ratio, flag
        NodeSelected,          // ratio, flag
        NodeHold,              // ratio, flag
        NodeAltered,           // ratio, flag
        RemoveNodeInStack,     // ratio
        NodesRecalled,         // nothing
        Transposed,            // ratio, number (the step)
        VolumeChanged,         // value
        VoiceVolumeChanged,    // value
        BaseFrequencyChanged,  // value
        MonophonicChanged,     // flag
        PrimeEnabledToggled,   // number (the prime), flag
        MacroNamesReceived,    // a list of names beside the ring
        MacroDefaultsReceived, // a list of floats beside the ring
        SetMacroSliders,       // a list of floats beside the ring
        MacroValueChanged,     // number (the macro), value
        PatchDecRequested,     // nothing
        PatchIncRequested,     // nothing
        ResetGlissSliders,     // number (which)
        TogglesDropped,        // number (note toggles that found the GUI ring full)
        SelectionRefused,      // ratio (a node the node lists had no room for)
        TranspositionRefused,  // value (the 1/1 frequency it would give), flag (from the instrument)
        BaseFrequencyRefused,  // value (the refused 1/1 frequency), ratio (the transposition in force)
    };

    Kind kind = NodesRecalled;
    bool flag = false;
    std::int32_t number = 0;
    float value = 0.0f;
    // The fraction of the ratio, 0/1 when the report carries none.
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;

    // The report of each signal, named after it.
    static PlayerReport noteToggled(const ArborRatio& r, bool on) { return withRatio(NoteToggled, r, on); }
    static PlayerReport nodeSelected(const ArborRatio& r, bool on) { return withRatio(NodeSelected, r, on); }
    static PlayerReport nodeHold(const ArborRatio& r, bool on) { return withRatio(NodeHold, r, on); }
    static PlayerReport nodeAltered(const ArborRatio& r, bool on) { return withRatio(NodeAltered, r, on); }
    static PlayerReport removeNodeInStack(const ArborRatio& r) { return withRatio(RemoveNodeInStack, r, false); }
    static PlayerReport nodesRecalled() { return of(NodesRecalled); }
    static PlayerReport transposed(const ArborRatio& r, int step)
    {
        PlayerReport report = withRatio(Transposed, r, false);
        report.number = step;
        return report;
    }
    static PlayerReport volumeChanged(float volume) { return withValue(VolumeChanged, volume); }
    static PlayerReport voiceVolumeChanged(float volume) { return withValue(VoiceVolumeChanged, volume); }
    static PlayerReport baseFrequencyChanged(float freq) { return withValue(BaseFrequencyChanged, freq); }
    static PlayerReport monophonicChanged(bool mono)
    {
        PlayerReport report = of(MonophonicChanged);
        report.flag = mono;
        return report;
    }
    static PlayerReport primeEnabledToggled(int prime, bool enabled)
    {
        PlayerReport report = of(PrimeEnabledToggled);
        report.number = prime;
        report.flag = enabled;
        return report;
    }
    static PlayerReport macroValueChanged(int macro, float value)
    {
        PlayerReport report = withValue(MacroValueChanged, value);
        report.number = macro;
        return report;
    }
    static PlayerReport patchDecRequested() { return of(PatchDecRequested); }
    static PlayerReport patchIncRequested() { return of(PatchIncRequested); }
    static PlayerReport togglesDropped(int count)
    {
        PlayerReport report = of(TogglesDropped);
        report.number = count;
        return report;
    }
    static PlayerReport selectionRefused(const ArborRatio& r) { return withRatio(SelectionRefused, r, false); }
    static PlayerReport transpositionRefused(float oneOne, bool fromInstrument)
    {
        PlayerReport report = withValue(TranspositionRefused, oneOne);
        report.flag = fromInstrument;
        return report;
    }
    // Only the instrument's refused 1/1 frequencies are reported as such.
    static PlayerReport baseFrequencyRefused(float oneOne, const ArborRatio& transposition)
    {
        PlayerReport report = withRatio(BaseFrequencyRefused, transposition, true);
        report.value = oneOne;
        return report;
    }
    static PlayerReport resetGlissSliders(short which)
    {
        PlayerReport report = of(ResetGlissSliders);
        report.number = which;
        return report;
    }

    ArborRatio ratio() const;

    static PlayerReport of(Kind kind)
    {
        PlayerReport report;
        report.kind = kind;
        return report;
    }
    static PlayerReport withRatio(Kind kind, const ArborRatio& r, bool flag)
    {
        PlayerReport report = of(kind);
        report.numerator = r.numerator();
        report.denominator = r.denominator();
        report.flag = flag;
        return report;
    }
    static PlayerReport withValue(Kind kind, float value)
    {
        PlayerReport report = of(kind);
        report.value = value;
        return report;
    }
};

// The preallocated single-reader ring that carries the player's reports from
// the audio thread to the GUI thread without allocating on the audio thread.
// The writer wakes the reader through an eventfd that a QSocketNotifier on the
// GUI thread watches (or, where no eventfd can be made, a GUI-thread timer
// that looks every few milliseconds); the reader takes the reports in the
// order they were written. A report that finds the ring full is counted, and
// the reader logs the count, at most about once a second.
//
// Threads: one writer at a time (the thread that runs the player's buffers):
// hasRoom, room, push, countLost, wakeReader. One reader, the GUI thread that
// built the ring: startWaking, pop, logLosses, lostReports. The writer never
// locks, waits or allocates; its one system call is the wake-up, made only
// when reports wait that the reader has not been woken for.
class PlayerReportRing : public QObject
{
    Q_OBJECT

public:
    // The player runs a record only when the ring has room for every report
    // that record can make (see PdPlayer); the rest waits for the next
    // buffers. The ring holds the most that one record can make at the
    // player's largest sets (a reset of every node with values of its own,
    // its 2048 nodes and 128 voices: some 8700 reports), which PdPlayer
    // checks, rounded up to a power of two.
    static constexpr std::size_t CAPACITY = 16384;
    static_assert((CAPACITY & (CAPACITY - 1)) == 0);

    // The reader's timer, where no eventfd can be made.
    static constexpr int POLL_INTERVAL_MS = 4;
    // Losses are logged at most once per this interval.
    static constexpr qint64 LOSS_LOG_INTERVAL_MS = 1000;

    explicit PlayerReportRing(QObject* parent = nullptr);
    ~PlayerReportRing() override;
    PlayerReportRing(const PlayerReportRing&) = delete;
    PlayerReportRing& operator=(const PlayerReportRing&) = delete;

    // Reader, once: from now on reportsWaiting follows the writer's reports.
    void startWaking();

    // Writer: whether a report fits now (only the reader makes room).
    bool hasRoom() const;
    // Writer: how many reports fit now; only the reader makes more room.
    std::size_t room() const;
    // Writer: copies the report in; false (and counted) when the ring is
    // full. The reader hears of it at the next wakeReader.
    bool push(const PlayerReport& report);
    // Writer: counts a report that could not be written.
    void countLost();
    // Writer: wakes the reader when reports (or losses) wait and it has not
    // been woken for them since it last looked.
    void wakeReader();

    // Reader: takes the oldest report; false when none waits.
    bool pop(PlayerReport& report);
    // Reader: logs the reports lost since the last log, unless a log line was
    // written less than LOSS_LOG_INTERVAL_MS ago; then a timer logs them
    // when the interval is over.
    void logLosses();
    // Reader: all reports lost so far.
    quint64 lostReports() const { return mLostTotal + mLost.load(std::memory_order_relaxed); }
    // Reports waiting (a moment's view, from any thread).
    std::size_t waiting() const;

signals:
    // Reader's thread: reports (or losses) are waiting.
    void reportsWaiting();

private:
    void wake();
    void onWakeUp();

    std::unique_ptr<PlayerReport[]> mRecords;
    // The writer's position (reports written) and the reader's (reports
    // taken), each on its own cache line; they only grow.
    alignas(64) std::atomic<std::size_t> mHead{0};
    alignas(64) std::atomic<std::size_t> mTail{0};
    alignas(64) std::atomic<bool> mWakePending{false};
    std::atomic<quint64> mLost{0};

    // The reader's side.
    int mEventFd = -1;
    QSocketNotifier* mNotifier = nullptr;
    QTimer mPollTimer;
    QTimer mLossTimer;
    QElapsedTimer mSinceLossLog;
    quint64 mLostUnlogged = 0;
    quint64 mLostTotal = 0;
};
