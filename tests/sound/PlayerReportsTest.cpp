// The player's reports from an audio thread of its own: through the report
// ring to the receivers on the GUI thread, in order, and counted and logged
// when the ring is full.

#include "tests/sound/PlayerHarness.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <z_libpd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace testsupport;
using Type = ArborEvent::Type;

namespace {

// Receives the player's reports the way the program's receivers do (queued,
// on the GUI thread) and writes each as one line.
class ReportLog : public QObject
{
public:
    explicit ReportLog(PdPlayer* player)
    {
        const auto queued = Qt::QueuedConnection;
        connect(player, &PdPlayer::macroValueChanged, this,
                [this](int macro, float value) { lines << QString("macro %1 %2").arg(macro).arg(value); }, queued);
        connect(player, &PdPlayer::volumeChanged, this, [this](float v) { lines << QString("volume %1").arg(v); },
                queued);
        connect(player, &PdPlayer::transposed, this,
                [this](ArborRatio r, int step) { lines << QString("transposed %1 %2").arg(r.toString()).arg(step); },
                queued);
        connect(player, &PdPlayer::noteToggled, this,
                [this](ArborRatio r, bool on) { lines << QString("note %1 %2").arg(r.toString()).arg(on); }, queued);
        connect(player, &PdPlayer::nodeSelected, this,
                [this](ArborRatio r, bool on) { lines << QString("selected %1 %2").arg(r.toString()).arg(on); },
                queued);
        connect(player, &PdPlayer::nodeAltered, this,
                [this](ArborRatio r, bool on) { lines << QString("altered %1 %2").arg(r.toString()).arg(on); },
                queued);
        connect(player, &PdPlayer::macroNamesReceived, this,
                [this](QStringList names) { lines << "names " + names.join(','); }, queued);
        connect(player, &PdPlayer::macroDefaultsReceived, this, [this](QList<float> values) {
            QStringList texts;
            for (float v : values)
                texts << QString::number(v);
            lines << "defaults " + texts.join(',');
        }, queued);
    }
    QStringList lines;
};

class PlayerReports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ensureCoreApp();
        mSettings = std::make_unique<Settings>();
        mSettings->mainPatchNumberOfVoices = 128;
        mPlayer = std::make_unique<PdPlayer>();
        ASSERT_TRUE(mPlayer->init());
        libpd_init_audio(0, 2, 44100);
        mRecorder = std::make_unique<PatchRecorder>();
        mLog = std::make_unique<ReportLog>(mPlayer.get());
    }
    void TearDown() override
    {
        mLog.reset();
        mRecorder.reset();
        mPlayer.reset();
        mSettings.reset();
    }

    // Runs the work on a thread of its own, as the audio thread, and returns
    // once it is done; the GUI thread processes no event meanwhile.
    static void onAudioThread(const std::function<void()>& work)
    {
        std::thread audio(work);
        audio.join();
    }
    void queueGui(const ArborEvent& event) { mPlayer->queueEventGui(&event); }
    void queueSerial(const ArborEvent& event) { mPlayer->queueEventSerial(&event); }
    // The patch's answer to a macro query, as libpd hands it to the player.
    static void answer(const char* text)
    {
        t_atom atoms[2];
        SETFLOAT(&atoms[0], 1.0f);
        SETSYMBOL(&atoms[1], gensym(text));
        PdPlayer::pdListHook("output-voice-info", 2, atoms);
    }

    std::unique_ptr<Settings> mSettings;
    std::unique_ptr<PdPlayer> mPlayer;
    std::unique_ptr<PatchRecorder> mRecorder;
    std::unique_ptr<ReportLog> mLog;
};

TEST_F(PlayerReports, ReachTheirReceiversInTheOrderTheAudioThreadMadeThem)
{
    // Both rings full in every buffer, more buffers than the ring holds the
    // reports of, so they can only arrive whole over several drains. The
    // audio thread keeps at most eight buffers' reports (its own included)
    // ahead of the GUI thread, which takes them while it goes on.
    constexpr int perBuffer = 2 * PdMessageBuffer::MAX_RECORDS;
    constexpr int buffers = int(PlayerReportRing::CAPACITY) / perBuffer + 4;
    static_assert(buffers * perBuffer > int(PlayerReportRing::CAPACITY));
    static_assert(8 * perBuffer <= int(PlayerReportRing::CAPACITY));
    QStringList expected;
    std::vector<std::function<void()>> queues;
    for (int b = 0; b < buffers; ++b) {
        for (int i = 0; i < PdMessageBuffer::MAX_RECORDS; ++i) {
            // The serial ring runs first: transpositions and volumes.
            const int k = b * PdMessageBuffer::MAX_RECORDS + i;
            if (k % 2 == 0) {
                const bool up = k % 4 == 0;
                queues.push_back([this, up] { queueSerial(ArborEvent(Type::TransposePrime, up ? 3.0f : -3.0f)); });
                expected << QString("transposed %1 %2").arg(up ? "3/2" : "1/1").arg(up ? 3 : -3);
            } else {
                const float volume = float(k % 1024) / 1024.0f;
                queues.push_back([this, volume] { queueSerial(ArborEvent(Type::MasterVolumeSet, volume)); });
                expected << QString("volume %1").arg(volume);
            }
        }
        for (int i = 0; i < PdMessageBuffer::MAX_RECORDS; ++i) {
            // Then the GUI ring: macros, and now and then a note that starts
            // or stops.
            const int k = b * PdMessageBuffer::MAX_RECORDS + i;
            if (k % 5 == 0) {
                const ArborRatio r(std::uint64_t(128 + (k / 5) % 64), 128);
                const bool on = (k / 5 / 64) % 2 == 0;
                queues.push_back([this, r] { queueGui(ArborNoteEvent(r)); });
                expected << QString("note %1 %2").arg(r.toString()).arg(on);
            } else {
                const int macro = 1 + k % 8;
                const float value = float(k % 1024) / 1024.0f;
                queues.push_back([this, macro, value] {
                    queueGui(ArborEvent(PlayerConstants::eventTypeOfMacro(macro), value));
                });
                expected << QString("macro %1 %2").arg(macro).arg(value);
            }
        }
    }

    // Counted as the GUI thread emits them.
    std::atomic<int> emitted{0};
    QObject::connect(mPlayer.get(), &PdPlayer::volumeChanged, mLog.get(), [&] { ++emitted; }, Qt::DirectConnection);
    QObject::connect(mPlayer.get(), &PdPlayer::macroValueChanged, mLog.get(), [&] { ++emitted; },
                     Qt::DirectConnection);
    QObject::connect(mPlayer.get(), &PdPlayer::transposed, mLog.get(), [&] { ++emitted; }, Qt::DirectConnection);
    QObject::connect(mPlayer.get(), &PdPlayer::noteToggled, mLog.get(), [&] { ++emitted; }, Qt::DirectConnection);

    std::atomic<bool> timedOut{false};
    std::thread audio([&] {
        for (int b = 0; b < buffers; ++b) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (emitted.load() < (b - 7) * perBuffer) {
                if (std::chrono::steady_clock::now() > deadline) {
                    timedOut = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (int i = 0; i < perBuffer; ++i)
                queues[std::size_t(b * perBuffer + i)]();
            mPlayer->processEvents();
        }
    });
    const bool arrived = waitUntil([&] { return mLog->lines.size() >= expected.size(); });
    audio.join();
    ASSERT_FALSE(timedOut);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(mLog->lines, expected);
    EXPECT_EQ(mPlayer->lostReports(), 0u);
}

TEST_F(PlayerReports, ListsStayWithTheirReports)
{
    onAudioThread([&] {
        queueGui(ArborEvent(Type::SetMacro1, 0.25f));
        mPlayer->processEvents();
        mPlayer->sendPdQueryMacrosMessage();
        answer("a(0.5):b");
        queueGui(ArborEvent(Type::SetMacro2, 0.75f));
        mPlayer->processEvents();
        mPlayer->sendPdQueryMacrosMessage();
        answer("x:y(1):z");
    });
    const QStringList expected = {"macro 1 0.25", "names a,b",   "defaults 0.5,-1", "macro 2 0.75",
                                  "names x,y,z",  "defaults -1,1,-1"};
    ASSERT_TRUE(waitUntil([&] { return mLog->lines.size() >= expected.size(); }));
    EXPECT_EQ(mLog->lines, expected);
}

TEST_F(PlayerReports, AFullRingIsCountedAndLoggedNotLostSilently)
{
    // Macro reports while the GUI thread looks away, more than the ring
    // holds: the records run while the ring has room for their report and
    // the patch's answer, the rest wait. Each value names its report.
    constexpr int capacity = int(PlayerReportRing::CAPACITY);
    constexpr int fitting = capacity - int(PdPlayer::REPORTS_OUTSIDE_RECORDS);
    constexpr int waiting = 10;
    auto value = [](int k) { return float(k) / 32768.0f; };
    MessageCapture capture;
    onAudioThread([&] {
        for (int k = 0; k < fitting + waiting; ++k) {
            queueGui(ArborEvent(Type::SetMacro1, value(k)));
            if ((k + 1) % PdMessageBuffer::MAX_RECORDS == 0)
                mPlayer->processEvents();
        }
        mPlayer->processEvents();
        // The patch answers a macro query twice: the first answer takes the
        // room left, the second finds the ring full.
        mPlayer->sendPdQueryMacrosMessage();
        answer("a(0.5):b");
        mPlayer->sendPdQueryMacrosMessage();
        answer("x:y(1):z");
    });

    ASSERT_TRUE(waitUntil([&] { return mLog->lines.size() >= capacity; }));
    // What fitted arrives whole and in order; what came after is counted.
    QStringList expected;
    for (int k = 0; k < fitting; ++k)
        expected << QString("macro 1 %1").arg(value(k));
    expected << "names a,b" << "defaults 0.5,-1";
    EXPECT_EQ(mLog->lines, expected);
    EXPECT_EQ(mPlayer->lostReports(), 2u);
    EXPECT_EQ(capture.count("Player report ring full: 2 reports lost"), 1)
        << capture.messages().join("\n").toStdString();

    // The ring takes reports again once it has been emptied: the records
    // that waited run first, in order.
    mLog->lines.clear();
    onAudioThread([&] {
        queueGui(ArborEvent(Type::SetMacro3, 0.5f));
        mPlayer->processEvents();
    });
    ASSERT_TRUE(waitUntil([&] { return mLog->lines.size() >= waiting + 1; }));
    expected.clear();
    for (int k = fitting; k < fitting + waiting; ++k)
        expected << QString("macro 1 %1").arg(value(k));
    expected << "macro 3 0.5";
    EXPECT_EQ(mLog->lines, expected);
    EXPECT_EQ(mPlayer->lostReports(), 2u);
}

// Every voice sounding and selected, and resets of the selection arriving from
// the instrument while the GUI thread looks away: each reset reports four
// changes per node, and together they make twice as many reports as the ring
// holds. The audio thread never waits for the GUI thread: a reset that the
// ring has no room for waits in its ring, with those after it, until the GUI
// thread has taken reports. Every report arrives, in order.
TEST_F(PlayerReports, ABurstOfResetsFromTheInstrumentLosesNoReport)
{
    constexpr int NOTES = PdPlayer::MAX_VOICES;
    constexpr int REPORTS_PER_RESET = 4 * NOTES;
    constexpr int RESETS = 2 * int(PlayerReportRing::CAPACITY) / REPORTS_PER_RESET;
    static_assert(RESETS <= PdMessageBuffer::MAX_RECORDS);
    mSettings->softNodeReset = false;

    onAudioThread([&] {
        for (int i = 0; i < NOTES; ++i)
            queueGui(ArborNoteEvent(ArborRatio(std::uint64_t(256 + i), 256)));
        mPlayer->processEvents();
        queueGui(ArborEvent(Type::SelectAllSounding, 1.0f));
        mPlayer->processEvents();
    });
    ASSERT_TRUE(waitUntil([&] { return mLog->lines.size() >= 3 * NOTES; }));
    // The selection's order, which each reset follows.
    QStringList selection;
    for (const QString& line : std::as_const(mLog->lines)) {
        if (line.startsWith("selected "))
            selection << line.section(' ', 1, 1);
    }
    ASSERT_EQ(selection.size(), NOTES);
    mLog->lines.clear();

    QStringList expected;
    for (int k = 0; k < RESETS; ++k) {
        queueSerial(ArborEvent(Type::ResetSelectedNodes, 1.0f));
        for (const QString& r : std::as_const(selection))
            expected << "selected " + r + " 0" << "altered " + r + " 0" << "altered " + r + " 1"
                     << "selected " + r + " 1";
    }
    MessageCapture capture;
    // Buffers of the audio thread's share of records while the GUI thread
    // looks away: more than enough to run every reset.
    onAudioThread([&] {
        for (int b = 0; b < 2 * RESETS; ++b)
            mPlayer->processEvents(PdPlayer::MAX_RECORDS_PER_BUFFER);
    });

    // Then the buffers go on while the GUI thread takes the reports.
    std::atomic<bool> arrived{false};
    std::thread audio([&] {
        while (!arrived.load()) {
            mPlayer->processEvents(PdPlayer::MAX_RECORDS_PER_BUFFER);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    arrived = waitUntil([&] { return mLog->lines.size() >= expected.size(); });
    const bool complete = arrived.load();
    arrived = true;
    audio.join();
    ASSERT_TRUE(complete) << mLog->lines.size() << " of " << expected.size() << " reports arrived";
    EXPECT_EQ(mLog->lines, expected);
    EXPECT_EQ(mPlayer->lostReports(), 0u);
    EXPECT_FALSE(capture.contains("Player report ring full")) << capture.messages().join("\n").toStdString();
}

} // namespace

namespace {

// What fills the player's sets before a record runs.
struct FilledState
{
    const char* name;
    int voices;
    bool softReset;
    bool holdAndMonophonic;
};

// One record to run, made afresh for each state.
struct Record
{
    const char* name;
    std::function<std::unique_ptr<ArborEvent>()> make;
};

} // namespace

// The player runs a record only when the report ring has room for the most
// reports that its type can make (playerreports::mostReportsOf); a record
// that made more could lose reports. So every type of record, run as the
// audio thread runs it over a player whose sets are filled (notes sounding,
// held, selected and altered; a soft reset and monophonic mode; every voice
// in use), makes no more reports than its bound. Opening and closing the
// patch need a patch; the player core's tests run them.
TEST_F(PlayerReports, NoRecordMakesMoreReportsThanItsBound)
{
    constexpr int NOTES = 12;
    const ArborRatio sounding(259, 256); // one of the notes below, selected
    const ArborRatio silentSelected(3, 2);
    const ArborRatio fresh(7, 4);
    const FilledState states[] = {
        {"notes sounding and selected", PdPlayer::MAX_VOICES, false, false},
        {"soft reset, hold and monophonic", PdPlayer::MAX_VOICES, true, true},
        {"every voice in use", 4, false, false},
    };

    auto plain = [](Type type, float value) {
        return [type, value] { return std::make_unique<ArborEvent>(type, value); };
    };
    std::vector<Record> records = {
        {"TogglePathNote (a new note)", [] { return std::make_unique<ArborNoteEvent>(ArborPath()); }},
        {"ToggleRatioNote (a new note)", [&] { return std::make_unique<ArborNoteEvent>(fresh); }},
        {"ToggleRatioNote (a sounding note)", [&] { return std::make_unique<ArborNoteEvent>(sounding); }},
        {"RemoveNode", [&] { return std::make_unique<ArborNodeRemoveEvent>(sounding); }},
        {"TransposeRatio", [] { return std::make_unique<ArborTransposeEvent>(ArborRatio(3, 2)); }},
        {"ToggleNodeSelect (a new node)", [&] { return std::make_unique<ArborNodeSelectToggleEvent>(fresh); }},
        {"ToggleNodeSelect (a selected node)",
         [&] { return std::make_unique<ArborNodeSelectToggleEvent>(sounding); }},
        {"ResetNode",
         [&] { return std::make_unique<ArborNodeResetEvent>(sounding, PlayerConstants::RESET_NODE_RESELECTS); }},
        {"HoldActive on", plain(Type::HoldActive, PlayerConstants::HOLD_ON)},
        {"HoldActive off", plain(Type::HoldActive, 0.0f)},
        {"TransposePrime", plain(Type::TransposePrime, 3.0f)},
        {"TogglePrimeEnabled", plain(Type::TogglePrimeEnabled, 3.0f)},
        {"SetMonophonic", plain(Type::SetMonophonic, 1.0f)},
        {"SetBaseFrequency", plain(Type::SetBaseFrequency, 330.0f)},
    };
    // Every other type with a plain value.
    for (int type = Type::AllNotesOff; type <= Type::GlissTwo; ++type) {
        if (type == Type::TransposePrime || type == Type::TogglePrimeEnabled || type == Type::SetMonophonic
            || type == Type::SetBaseFrequency)
            continue;
        records.push_back({nullptr, plain(Type(type), 0.5f)});
    }
    records.push_back({"NodesRecalled", plain(Type::NodesRecalled, 0.0f)});

    for (const FilledState& state : states) {
        for (const Record& record : records) {
            const std::unique_ptr<ArborEvent> event = record.make();
            const std::string name = record.name ? record.name : "type " + std::to_string(int(event->type()));
            SCOPED_TRACE(std::string(state.name) + ": " + name);

            // A fresh player, its sets filled as the audio thread fills them.
            mLog.reset();
            mPlayer = std::make_unique<PdPlayer>();
            ASSERT_TRUE(mPlayer->init());
            mPlayer->setMaxVoices(state.voices);
            mSettings->softNodeReset = state.softReset;
            onAudioThread([&] {
                for (int i = 0; i < NOTES; ++i)
                    queueGui(ArborNoteEvent(ArborRatio(std::uint64_t(257 + i), 256)));
                for (int i = 0; i < NOTES; i += 2)
                    queueGui(ArborNodeSelectToggleEvent(ArborRatio(std::uint64_t(257 + i), 256)));
                queueGui(ArborNodeSelectToggleEvent(silentSelected));
                if (state.holdAndMonophonic) {
                    queueGui(ArborEvent(Type::HoldActive, PlayerConstants::HOLD_ON));
                    queueGui(ArborEvent(Type::SetMonophonic, 1.0f));
                }
                mPlayer->processEvents();
            });
            ASSERT_TRUE(waitUntil([&] { return mPlayer->waitingReports() == 0; }));

            // The record alone, while the GUI thread takes no report: what
            // waits in the ring afterwards is what it made.
            const playerreports::SetSizes sizes = mPlayer->setSizes();
            onAudioThread([&] {
                mPlayer->queueEventGui(event.get());
                mPlayer->processEvents(1);
            });
            EXPECT_LE(mPlayer->waitingReports(), playerreports::mostReportsOf(int(event->type()), sizes));
            EXPECT_EQ(mPlayer->lostReports(), 0u);
        }
    }
}
