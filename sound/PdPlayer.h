#pragma once

#include "core/WarningLimiter.h"
#include "model/ArborPath.h"
#include "model/ArborRatio.h"
#include "model/PlayerConstants.h"
#include "sound/PdMessageBuffer.h"
#include "sound/PlayerReportBounds.h"
#include "sound/PlayerReportRing.h"
#include "sound/RatioTable.h"
#include "sound/SoundingSnapshot.h"
#include "sound/StaticArray.h"

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include <semaphore.h>

class ArborEvent;
class AudioOutput;
struct _atom;

// The sound engine: runs the Pure Data main patch, which hosts the voices of
// the chosen voice patch, inside the process through libpd. Every piece of
// work arrives as an ArborEvent through one of two message rings and is
// executed on the audio thread at the start of every audio buffer.
//
// Threads:
// - GUI thread: the constructor, init, term, initAudio (only while no stream
//   runs), setMaxVoices, loadPatch, unloadPatch, queueEventGui,
//   tryQueueEventGui, setAudioOutput, setPortOpenQuery, setWaitAbandonQuery,
//   logCountedWarnings, and the warnings of refused input that the reports
//   bring.
// - Any thread but the audio thread: getAllSoundingRatios.
// - UDP listener's thread: queueEventSerial (the instrument's events).
// - Audio thread: processBuffer (or processEvents, for a caller that renders
//   nothing) and everything it executes (processChunk, the note, voice and
//   node operations, the senders, the libpd hooks).
// - Patch thread: the player's own thread that opens and closes patches
//   (openPatch, closePatch), which takes too long for an audio buffer. When
//   the audio thread reaches an OpenPatch or ClosePatch record it stops
//   executing records, fades its output out over that buffer and then hands
//   libpd, with everything the audio thread owns, to the patch thread
//   (mLibpdHolder, stored with release order, loaded with acquire order by
//   the other side). Until the patch thread hands it back the same way, the
//   audio thread's buffers are silence made without calling libpd or
//   executing records; the records wait in their rings. So libpd is used by
//   one thread at a time: the audio thread, or the patch thread while it
//   holds it, apart from libpd_init and libpd_init_audio, made on the GUI
//   thread while no stream runs (initAudio first waits for the patch thread).
// - The rings are the one way into the audio thread. The audio thread takes
//   no lock that another thread can hold: it publishes the sounding ratios
//   after each buffer's events into a triple buffer that the GUI thread
//   reads (getAllSoundingRatios), and its MIDI instructions leave through the
//   interface's ring (instructionsToInterface is connected to
//   Interface::queueInstructions). mMutex and mWaitCondition carry the patch
//   handshake between the GUI thread and the patch thread.
// - The report ring is the one way out: the audio thread (or the patch thread
//   while it holds libpd) writes its reports there without allocating, and
//   the GUI thread (the player's own thread) emits them as the signals below,
//   in the order they were made, to receivers that stay connected queued as
//   before. A record runs only when the ring has room for every report it
//   can make (playerreports::mostReportsOf); otherwise it waits in its ring,
//   with the records after it, for the next buffers, as records beyond a
//   buffer's share do, and the GUI thread makes room by taking the reports
//   (also while it waits for a patch change). A report made on the player's
//   own thread (a test or tool that runs the buffers itself) is emitted at
//   once, after those still waiting in the ring. Reports that find the ring
//   full all the same (the patch's answers, made outside any record, when the
//   GUI thread takes none) are counted and logged (lostReports).
// instructionsToInterface alone is emitted on the audio (or patch) thread
// itself, to its direct receiver, which only queues the instruction for its
// own thread (Interface::queueInstructions); patchLoaded on the GUI thread by
// loadPatch.
class PdPlayer : public QObject
{
    Q_OBJECT

public:
    enum PdVoiceMessageType {
        Gate = 1,
        Frequency = 2,
        VoiceVolume = 3,
        Macro1 = 4,
        Macro2,
        Macro3,
        Macro4,
        Macro5,
        Macro6,
        Macro7,
        Macro8,
    };

    static constexpr int MAX_VOICES = 128;
    // The most records one audio buffer executes: a burst (a full ring of
    // note toggles) is spread over the next buffers, in order, instead of
    // overrunning one.
    static constexpr std::size_t MAX_RECORDS_PER_BUFFER = 16;
    static constexpr std::size_t ALL_RECORDS = std::size_t(-1);
    static constexpr int MACROS = PlayerConstants::MACROS;
    // The node parameter table's room, made once when the player is built:
    // every ball of the tree (a few hundred in the default tree; paths are
    // at most six steps) and free ratios (transposed nodes, chords)
    // besides. Beyond it a node's own values are not kept (it plays the
    // current ones); nothing allocates on the audio thread. The lists of the
    // selected and the altered nodes have the same room: a new node beyond it
    // is not selected, and the GUI thread warns.
    static constexpr std::size_t NODE_TABLE_CAPACITY = 2048;
    // Reports made outside any record: the patch's answer to a macro query
    // (its names and their defaults), which may come while a buffer renders.
    // Every record leaves room for them.
    static constexpr std::size_t REPORTS_OUTSIDE_RECORDS = 2;

    struct Voice
    {
        ArborRatio ratio;
        std::int32_t index = -1;
        std::uint32_t seqId = 0;
        bool inRelease = false;
    };

    struct NodeParams
    {
        float macros[MACROS] = {0, 0, 0, 0, 0, 0, 0, 0};
        float glissOne = PlayerConstants::GLISSANDO_NEUTRAL;
        float glissTwo = PlayerConstants::GLISSANDO_NEUTRAL;
    };

    PdPlayer();
    ~PdPlayer() override;

    static PdPlayer* instance() { return sThis; }

    // GUI thread, once, before any audio stream exists.
    bool init();
    // GUI thread, at shutdown while the stream still runs: closes the patch.
    void term();
    // GUI thread: takes the reports still waiting and logs at once the counts
    // of refused input that were only counted so far (at the end of the
    // program, before the log closes). Between times each count is logged
    // by itself when it is due, within a second of the refusals it counts.
    void logCountedWarnings();
    void setMaxVoices(int n);
    // GUI thread, while no stream runs: libpd's audio for the coming stream.
    // Waits until the patch thread, if it still opens or closes a patch, has
    // given libpd back, for at most patchThreadWaitMs() and never once the
    // wait-abandon query says the program ends. False when libpd was not
    // handed back: its audio is not set up then, and no stream may start.
    [[nodiscard]] bool initAudio(int outputChannels, int sampleRate);
    // The longest initAudio waits for the patch thread by default (a large
    // patch on a busy machine opens in a few seconds at worst).
    static constexpr int PATCH_THREAD_WAIT_MS = 5000;
    // GUI thread: the longest initAudio waits for the patch thread (tests
    // that wait for a patch made to open slowly, on any machine, give it
    // longer).
    void setPatchThreadWaitMs(int ms) { mPatchThreadWaitMs = ms; }
    int patchThreadWaitMs() const { return mPatchThreadWaitMs; }

    // The audio output that drives this player: muted while a patch changes,
    // and asked whether its stream runs during the patch handshake.
    void setAudioOutput(AudioOutput* output) { mAudioOutput = output; }
    // Tells the audio thread whether the MIDI output has a port open; the
    // query runs on the audio thread for every note, so it must neither
    // lock nor wait (MidiOutput::isPortOpen reads an atomic flag).
    void setPortOpenQuery(std::function<bool()> query) { mPortOpenQuery = std::move(query); }
    // GUI thread, before any patch request: asked while the GUI thread waits
    // for the audio side; true ends the wait at once (the program is asked
    // to end).
    void setWaitAbandonQuery(std::function<bool()> query) { mWaitAbandonQuery = std::move(query); }

    // How long a running stream may go without a buffer while the GUI thread
    // waits for it: after that the stream counts as not answering, the wait
    // ends and audioStreamNotAnswering is emitted.
    static constexpr int STREAM_ANSWER_MS = 2000;

    // GUI thread: closes the open patch and opens the file. False when it did
    // not open, or when no stream runs to do the work.
    bool loadPatch(const QFileInfo& file);
    void unloadPatch();

    // Audio thread: fills one device buffer (frames interleaved frames of the
    // channels given to initAudio): the queued events, then the open
    // patch rendered in whole blocks of 64 frames (the rest of the buffer is
    // silence). At most MAX_RECORDS_PER_BUFFER records run per buffer. Muted, or before a patch opens or closes, the output fades
    // to silence over the buffer; after the silence it fades in over the
    // first buffer that sounds. While the patch thread holds libpd the buffer
    // is silence and nothing else happens. Never waits, never allocates.
    void processBuffer(float* out, unsigned long frames, bool muted);
    // Audio thread, for a caller that renders nothing itself (tests, tools):
    // the queued events of one buffer, at most maxRecords of them (all by
    // default; the rest waits for the next call, in order); an OpenPatch or
    // ClosePatch record is handed to the patch thread at once, and while the
    // patch thread holds libpd nothing is executed.
    void processEvents(std::size_t maxRecords = ALL_RECORDS);
    void processChunk(const PdMessageBuffer::Chunk* chunk);
    // Any thread: whether a patch is open (a moment's view).
    bool isPatchOpen() const { return mPatch.load(std::memory_order_acquire) != nullptr; }
    // Any thread: whether the patch thread holds libpd now (a moment's view).
    bool isPatchThreadBusy() const { return mLibpdHolder.load(std::memory_order_acquire) != AUDIO_THREAD_HOLDS; }

    // Any thread: the sounding ratios (not releasing) as the audio thread
    // published them at the end of its last buffer's events (or of the last
    // patch change), a consistent copy that never waits for the audio thread.
    QList<ArborRatio> getAllSoundingRatios();

    // GUI thread: queues the event into the GUI ring when a record fits and
    // returns whether it did, without the "Command buffer full" warning, so
    // that a caller with more events than the ring holds can wait for the
    // audio thread to make room and try again.
    bool tryQueueEventGui(const ArborEvent* event) { return mGuiBuffer.queueEvent(event, false); }
    // For tests that play the audio thread's part: the GUI ring, to read what
    // was queued without executing it.
    PdMessageBuffer& guiRingForTests() { return mGuiBuffer; }

    // Senders to the patch (audio thread).
    bool sendPdVoiceMessage(PdVoiceMessageType type, float value, float voice);
    bool sendPdVolumeMessage(float volume);
    bool setDsp(bool on) const;
    bool sendPdQueryMacrosMessage();

    // libpd's hooks (audio thread).
    static void pdPrintHook(const char* text);
    static void pdListHook(const char* source, int argc, _atom* argv);

    // Notes and voices (audio thread).
    void noteOn(const ArborRatio& r);
    void noteOff(const ArborRatio& r);
    void onVoiceStopped(int voice);
    void allNotesOff(bool includingHeld);
    void applyAllCurrentMacroValues(float voice);
    // Sends macro n (1 to 8) to a voice slot, unless the slot last received
    // that very value since the patch opened.
    void sendMacro(int n, float value, int slot);
    float glissandoOneMapping(float x);
    float glissandoTwoMapping(float x);
    // The frequency of a ratio at the player's base frequency.
    float frequencyOf(const ArborRatio& r) const;

    // Node parameters (audio thread).
    void nodeSelectToggleByRatio(ArborRatio& r);
    void setMacroValue(int n, float x);
    void applyGlissandoOne(float x);
    void applyGlissandoTwo(float x);
    void glissandoToNodes();
    void nodeResetParameters(ArborRatio& r);
    void nodeResetGlissando(ArborRatio& r, short which);
    void nodeResetOne(ArborRatio& r, bool stayDeselected);
    void resetSelectedNodes(bool stayDeselected);
    void resetAllNodes(bool macrosToDefaults, bool stayDeselected);
    void resetGlissandoAllNodes(short which);
    void selectAllSounding();
    void toggleAllSelected();
    void nodesHoldActive(bool on);
    void setMacroDefaultValues();

    // Patch state cache and macro names (audio thread).
    void writeToCache();
    void readFromCache();
    void onMacroNamesReceived(const char* text);
    // Splits a macro names text into names and defaults (-1 where none).
    static void parseMacroNames(const QString& text, QStringList& names, QList<float>& defaults);

    // Patch thread (or a caller that plays it while no buffer runs), for the
    // OpenPatch and ClosePatch records. A record that carries the number of
    // the GUI thread's pending request acknowledges it.
    void openPatch(std::uint64_t request = 0);
    void closePatch(std::uint64_t request = 0);

    // Read-only views for the windows and tests.
    const ArborRatio& transpose() const { return mTranspose; }
    // GUI thread: the reports lost so far to a full report ring.
    quint64 lostReports() const { return mReports.lostReports(); }
    // Any thread: the reports waiting for the GUI thread (a moment's view).
    std::size_t waitingReports() const { return mReports.waiting(); }
    // The thread that runs the buffers: the sizes of the sets that bound what
    // a record can report (see reportsFit).
    playerreports::SetSizes setSizes() const;

public slots:
    void queueEventGui(const ArborEvent* event);
    // The instrument's events. Those the instrument may not send are refused
    // here, with a rate-limited warning: OpenPatch and ClosePatch (the
    // window's patch switch opens and closes the patch) and a SetBaseFrequency
    // at or beyond the bounds of the audible window (the 1/1 would be silent);
    // the state stays as it was. A TransposePrime or TransposeRatio that
    // would take the 1/1 out of the window, and a SetBaseFrequency that would
    // take the central node (the transposed 1/1) out of it, are refused when
    // the audio thread reaches them, against the transposition then in
    // force, and the GUI thread warns of them in the same way.
    void queueEventSerial(const ArborEvent* event);
    void queueEventFromInterface(QString source, const ArborEvent* event);

signals:
    void noteToggled(ArborRatio ratio, bool on);
    void nodeSelected(ArborRatio ratio, bool selected);
    void nodeHold(ArborRatio ratio, bool hold);
    void nodeAltered(ArborRatio ratio, bool altered);
    void removeNodeInStack(ArborRatio ratio);
    void nodesRecalled();
    void transposed(ArborRatio ratio, int prime);
    void volumeChanged(float volume);
    void voiceVolumeChanged(float volume);
    void baseFrequencyChanged(float freq);
    void monophonicChanged(bool mono);
    void primeEnabledToggled(int prime, bool enabled);
    void macroNamesReceived(QStringList names);
    void macroDefaultsReceived(QList<float> defaults);
    void setMacroSliders(QList<float> macros);
    void macroValueChanged(int macro, float value);
    void instructionsToInterface(int parameter, QList<int> voices, QList<float> value1, QList<float> value2);
    void patchLoaded(QString patchPath);
    void patchDecRequested();
    void patchIncRequested();
    void resetGlissSliders(short which);
    // GUI thread: a running stream ran no buffer for STREAM_ANSWER_MS while
    // a request waited; emitted once per stall.
    void audioStreamNotAnswering();

private:
    // The kinds of events, each executed by its own handler.
    enum class EventKind { Note, Transposition, Node, Macro, Glissando, Patch, Volume, Other, Unknown };
    static EventKind eventKindOf(int type);
    // processChunk's dispatch of a record with a finite value.
    void executeChunk(const PdMessageBuffer::Chunk& chunk);

    // The handlers of processChunk, one per kind of event (audio thread).
    // Each ignores a record that the validity rules refuse.
    void executeNoteEvent(const PdMessageBuffer::Chunk& chunk);
    void executeTranspositionEvent(const PdMessageBuffer::Chunk& chunk);
    void executeNodeEvent(const PdMessageBuffer::Chunk& chunk);
    void executeGlissandoEvent(const PdMessageBuffer::Chunk& chunk);
    void executePatchEvent(const PdMessageBuffer::Chunk& chunk);
    void executeVolumeEvent(const PdMessageBuffer::Chunk& chunk);
    void executeOtherEvent(const PdMessageBuffer::Chunk& chunk);
    // The single events behind them.
    void togglePathNote(const ArborPath& path);
    void toggleRatioNote(const ArborRatio& r, float value);
    void removeNode(const ArborRatio& r);
    void transposeByPrime(float value);
    void transposeByRatio(const ArborRatio& r);
    void setBaseFrequency(float frequency);
    // Whether the transposition keeps the 1/1 sounding; reports a refusal
    // when it does not.
    bool keepsOneOneSounding(const ArborRatio& transposition);
    void deselectAll();
    void togglePrimeEnabled(float value);

    // The reports of the audio thread (PdPlayerReports.cpp): into the report
    // ring, or emitted at once on the player's own thread. The lists of the
    // names and values reports wait beside the ring.
    bool onOwnThread() const;
    void report(const PlayerReport& report);
    void reportNames(const QStringList& names);
    void reportValues(PlayerReport::Kind kind, const QList<float>& values);
    // The ring's record of the kind, with its list into the waiting lists.
    template <typename List>
    void reportWithList(PlayerReport::Kind kind, QList<List>& waiting, const List& list);
    void wakeReportReader();
    // GUI thread: emits the reports waiting in the ring.
    void deliverReports();
    void emitReport(const PlayerReport& report);
    // Audio thread: whether the report ring has room for every report that
    // the record can make, besides those made outside records.
    bool reportsFit(const PdMessageBuffer::Chunk& chunk) const;
    // The warnings of refused input, one kind each, a few in full and then
    // counted (see WarningLimiter); the count of a kind is logged when it is
    // due, by mCountedWarningsTimer, whether or not anything follows.
    enum CountedWarning {
        SelectionWarning,      // nodes the node lists had no room for
        TranspositionWarning,  // the instrument's transpositions that would silence the 1/1
        PatchEventWarning,     // the instrument's OpenPatch and ClosePatch
        BaseFrequencyWarning,  // the instrument's 1/1 frequencies that would not sound
        COUNTED_WARNINGS
    };
    // Any thread but the audio thread: whether the warning of that kind is to
    // be logged in full; the first one only counted has the GUI thread
    // schedule its count.
    bool admitWarning(CountedWarning kind);
    // GUI thread: logs the counts that are due (all of them when flushing)
    // and sets the timer for the next one that will be.
    void logCounts(bool flush);
    // GUI thread: the warnings that the reports bring, of nodes refused for
    // want of room and of the instrument's transpositions and 1/1
    // frequencies that the audio thread refused.
    void warnSelectionRefused(const ArborRatio& r);
    void warnTranspositionRefused(const PlayerReport& report);
    void warnBaseFrequencyRefused(const PlayerReport& report);
    // UDP listener's thread: whether the instrument's event is refused (see
    // queueEventSerial), logging the warning.
    bool refusedFromInstrument(const ArborEvent& event);

    bool macroHasDefault(int i) const;
    bool portOpen() const { return mPortOpenQuery && mPortOpenQuery(); }
    bool isSounding(const ArborRatio& r) const;
    int slotOf(const ArborRatio& r) const;
    // The slot that noteOn takes: a free one, or else the oldest, stolen.
    int takeSlot(bool& stolen);
    // Sends a note's macros and returns its frequency after the glissandi of
    // its node parameters; m1 becomes the macro 1 that reaches MIDI.
    float applyNodeParams(const ArborRatio& r, int slot, float f, float& m1);
    // Audio thread: the sounding ratios from the note map itself.
    void copySoundingRatios(QList<ArborRatio>& into);
    // Audio thread: hands the sounding ratios to the readers when the note
    // map or a release flag changed since the last time.
    void publishSounding();
    static void copyRatios(const QList<ArborRatio>& from, QList<ArborRatio>& to);
    // Emits instructionsToInterface for one voice from the kept lists.
    void sendInstruction(int parameter, int voice, float value1, float value2);
    void setStartParams(const ArborRatio& r);
    // The node's parameters, added with default values when it had none.
    NodeParams& nodeParams(const ArborRatio& r);
    // A fresh patch knows no macro value: the next of each slot goes out.
    void forgetSlotMacros();
    // With mMutex held: queues a handshake request (OpenPatch or ClosePatch)
    // and waits for its acknowledgement, until no stream runs, or until the
    // stream has taken nothing up for a while (the deadline in PdPlayer.cpp).
    void requestAndWait(int type);
    // GUI thread, around a patch change: waits until reached() holds, woken
    // by mSettleWake, for at most a deadline and only while a stream runs;
    // returns whether it got there. what names the state in the warning.
    bool waitForAudioSide(const std::function<bool()>& reached, const char* what);
    // The two states waited for: a buffer that began after the call ended
    // silent (faded out), and libpd back with the audio thread after the
    // patch thread's work.
    bool outputFallenSilent();
    bool libpdBackWithAudioThread();
    // Audio thread, at the end of a buffer: answers the silence request the
    // buffer began with when its output ended silent.
    void reportSilence(std::uint32_t request);
    // With mMutex held (patch thread): marks the request done when the record
    // carried the pending request's number, and wakes the waiters.
    void acknowledgeLocked(std::uint64_t request);
    bool streamRunning() const;
    // closePatch's work, with mMutex held by the caller.
    void closePatchLocked();

    // The audio thread's part of a buffer: the volume request, then the
    // records of an interrupted drain, then both rings (the GUI ring first
    // after the rest of a serial drain), at most maxRecords records. Stops
    // at an OpenPatch or ClosePatch record (mPatchJobPending).
    void runEvents(std::size_t maxRecords);
    // Executes the drained records from mNextChunk on; false when a patch
    // record or the end of the buffer's share stopped it, with the rest
    // left for later.
    bool executeDrained();
    // Audio thread: gives libpd and the player's audio-side state to the
    // patch thread for the pending patch record.
    void handOverToPatchThread();
    // The patch thread: waits for a hand-over, runs the record, hands back.
    void runPatchThread();
    void runPatchJob();
    // GUI thread: waits until the patch thread has handed libpd back, at
    // most patchThreadWaitMs() and not once the program ends; false when it
    // still holds libpd.
    bool waitForPatchThread();
    // Fades the rendered frames from one gain to another with a half cosine.
    static void applyFade(float* out, unsigned long frames, int channels, float from, float to);

    static PdPlayer* sThis;

    // The two ways into the audio thread. Any thread writes a ring (under its
    // own write lock); only the audio thread reads them.
    PdMessageBuffer mGuiBuffer;
    PdMessageBuffer mSerialBuffer;

    // The voice slots and the note map: the audio thread's alone. What other
    // threads see of them is the snapshot of the sounding ratios, published
    // after each buffer's events when mSoundingChanged says they changed.
    StaticArray<Voice, MAX_VOICES> mVoices;
    RatioTable<Voice*, MAX_VOICES> mNoteMap;
    SoundingSnapshot<MAX_VOICES> mSounding;
    bool mSoundingChanged = false;

    // Set on the GUI thread by init, before any stream runs; read by the
    // audio thread afterwards.
    int mMaxVoices = MAX_VOICES;
    AudioOutput* mAudioOutput = nullptr;
    std::function<bool()> mPortOpenQuery;
    std::function<bool()> mWaitAbandonQuery;
    int mPatchThreadWaitMs = PATCH_THREAD_WAIT_MS;
    // Buffers begun by the audio thread, counted for the GUI thread's waits.
    std::atomic<std::uint64_t> mBuffersBegun{0};
    // GUI thread: a wait found the stream not answering, at this buffer
    // count; later requests do not wait again until a buffer runs.
    bool mStreamStalled = false;
    std::uint64_t mStalledAtBuffer = 0;

    // The patch handshake, all under mMutex: the GUI thread hands over the
    // file and numbers each request; the patch thread, given the record by
    // the audio thread, opens or closes the patch and acknowledges the record
    // carrying that number.
    QWaitCondition mWaitCondition;
    QMutex mMutex;
    QByteArray mPatchFileName;
    QByteArray mPatchFolder;
    bool mFirstLoad = true;
    std::uint64_t mRequestCounter = 0;
    std::uint64_t mPendingRequest = 0;
    std::uint64_t mAcknowledgedRequest = 0;
    // Set by the GUI thread's unloadPatch; the audio thread sends "master-vol"
    // 0 at the start of its next buffer.
    std::atomic<bool> mVolumeZeroRequest{false};
    // The settling of a patch change: the GUI thread numbers its waits for
    // silence (mSilenceRequest); the audio thread stores the number a silent
    // buffer began with (mSilenceReached) and posts mSettleWake, as the patch
    // thread does when it hands libpd back. Posting never waits.
    std::atomic<std::uint32_t> mSilenceRequest{0};
    std::atomic<std::uint32_t> mSilenceReached{0};
    sem_t mSettleWake;
    // Opened and closed by the patch thread, under mMutex; atomic so that any
    // thread may ask whether a patch is open.
    std::atomic<void*> mPatch{nullptr};

    // Who holds libpd and the audio thread's state (see Threads): the audio
    // thread hands them over with the patch record to run, the patch thread
    // hands them back when it is done.
    static constexpr int AUDIO_THREAD_HOLDS = 0;
    static constexpr int PATCH_THREAD_HOLDS = 1;
    std::atomic<int> mLibpdHolder{AUDIO_THREAD_HOLDS};
    // The patch record the audio thread reached: its type and the request
    // number it carries. Written by the audio thread before the hand-over,
    // read by the patch thread after it.
    int mPatchJobType = -1;
    std::uint64_t mPatchJobRequest = 0;
    bool mPatchJobPending = false;
    // The patch thread, started by init, and what wakes it: a semaphore,
    // which the audio thread posts without waiting.
    std::thread mPatchThread;
    sem_t mPatchWake;
    std::atomic<bool> mPatchThreadStop{false};
    // The audio thread's output gain at the end of the last buffer: 1 while
    // the patch sounds, 0 while the output is silent.
    float mOutputGain = 0.0f;
    int mOutputChannels = 2;

    // The reports on their way to the GUI thread: the ring, and beside it the
    // lists of the names and values reports in their order (under
    // mReportListsLock). mOwnerThread is the thread that built the player.
    PlayerReportRing mReports;
    // The limiters of the counted warnings (under mWarningsLock: the UDP
    // listener's thread and the GUI thread both use them), and the GUI
    // thread's timer for the next count that is due.
    QMutex mWarningsLock;
    std::array<WarningLimiter, COUNTED_WARNINGS> mWarnings;
    QTimer mCountedWarningsTimer;
    QMutex mReportListsLock;
    QList<QStringList> mReportedNames;
    QList<QList<float>> mReportedValues;
    const Qt::HANDLE mOwnerThread;
    // Set by the audio thread while processEvents executes a buffer's events.
    bool mInBuffer = false;

    // Used only by the audio thread (and by a caller that runs the player's
    // buffers itself, as the tests do): the drained records, the player's
    // state of play, the node parameters, the patch state cache and the
    // lists kept for instructionsToInterface. No lock guards them.
    PdMessageBuffer::ChunkList mChunks;
    // The first record of mChunks not yet executed: a patch record stops a
    // drain, and the rest runs once the patch thread has handed back.
    std::size_t mNextChunk = 0;
    // Whether mChunks came from the serial ring.
    bool mChunksFromSerial = false;
    // The records the current buffer may still execute.
    std::size_t mRecordBudget = 0;
    // The record scratch buffer the rings are drained into.
    alignas(64) char mScratch[PdMessageBuffer::RING_BYTES];
    ArborRatio mTranspose{1, 1};
    float mMasterVolume = 0.8f;
    float mVoiceVolume = 1.0f;
    float mBaseFrequency = 440.0f;
    bool mMonophonic = false;
    StaticArray<bool, 32> mPrimeEnabled{true};
    int mMonoVoice = -1;
    bool mHoldActive = false;
    QList<ArborRatio> mHeldRatios;
    QList<ArborRatio> mSelectedRatios;
    QList<ArborRatio> mAlteredRatios;
    QList<ArborRatio> mWorkRatiosA;
    QList<ArborRatio> mWorkRatiosB;
    RatioTable<NodeParams, NODE_TABLE_CAPACITY> mNodeParams;
    // The macros each sounding note started with.
    RatioTable<NodeParams, 2 * MAX_VOICES> mStartParams;
    // Stands in for a node that finds the table full.
    NodeParams mSpareParams;
    NodeParams mDefaultParams;
    NodeParams mCurrentParams;
    NodeParams mCachedParams;
    std::uint32_t mSeqCounter = 0;
    QStringList mMacroNames;
    QList<float> mMacroDefaults;
    void* mVoiceInfoBinding = nullptr;
    bool mAwaitingMacroNames = false;
    void* mVoiceStopBinding = nullptr;
    // The macro values each voice slot last received (NaN: none since the
    // patch opened).
    std::array<std::array<float, MACROS>, MAX_VOICES> mSlotMacros{};
    float mGlissOneRange = 1200.0f;
    float mGlissTwoRange = 100.0f;
    QList<int> mInstructionVoices;
    QList<float> mInstructionValues1;
    QList<float> mInstructionValues2;
};

// The report ring holds all that the largest record can report at the
// player's largest sets, and the reports made outside records besides: no
// record waits for room that the ring does not have.
static_assert(playerreports::mostReportsOfAnyRecord({PdPlayer::MAX_VOICES, PdPlayer::NODE_TABLE_CAPACITY,
                                                     PdPlayer::NODE_TABLE_CAPACITY, PdPlayer::MAX_VOICES,
                                                     PdPlayer::MAX_VOICES, PdPlayer::NODE_TABLE_CAPACITY})
                  + PdPlayer::REPORTS_OUTSIDE_RECORDS
              <= PlayerReportRing::CAPACITY);
