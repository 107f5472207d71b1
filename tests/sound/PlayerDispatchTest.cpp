#include "tests/sound/PlayerFixture.h"

#include "core/AudibleWindow.h"
#include "core/WarningLimiter.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

using namespace testsupport;

namespace {

using Type = ArborEvent::Type;

// Signals that show that an event did something.
struct Effects
{
    explicit Effects(PdPlayer* player)
        : noteToggled(player, &PdPlayer::noteToggled)
        , transposed(player, &PdPlayer::transposed)
        , primeToggled(player, &PdPlayer::primeEnabledToggled)
        , removed(player, &PdPlayer::removeNodeInStack)
        , selected(player, &PdPlayer::nodeSelected)
        , altered(player, &PdPlayer::nodeAltered)
    {
    }
    int count() const
    {
        return int(noteToggled.size() + transposed.size() + primeToggled.size() + removed.size() + selected.size()
                   + altered.size());
    }
    QSignalSpy noteToggled, transposed, primeToggled, removed, selected, altered;
};

class PlayerDispatch : public PlayerFixture
{
protected:
    // The frequencies sent to the patch when the central ball (the root
    // path, the transposed 1/1) is played and released: one when it sounds.
    QList<float> centreFrequencies()
    {
        sent();
        const ArborNoteEvent centre(ArborPath(QString("/")));
        play(centre);
        play(centre);
        QList<float> frequencies;
        for (const QList<float>& values : ofType(sent(), PdPlayer::Frequency))
            frequencies << values[0];
        return frequencies;
    }
};

// Counts the warnings made on any thread but the GUI thread, then passes every
// message on to the handler installed before.
std::atomic<int> sOffGuiWarnings{0};
Qt::HANDLE sGuiThread = nullptr;
QtMessageHandler sNextHandler = nullptr;
void countOffGuiWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && QThread::currentThreadId() != sGuiThread)
        ++sOffGuiWarnings;
    if (sNextHandler)
        sNextHandler(type, context, text);
}

TEST_F(PlayerDispatch, MalformedEventsChangeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        int type;
        float value;
    } cases[] = {
        {"ratio note without ratio", Type::ToggleRatioNote, 1.0f},
        {"remove without ratio", Type::RemoveNode, 1.0f},
        {"transpose without ratio", Type::TransposeRatio, 1.0f},
        {"select without ratio", Type::ToggleNodeSelect, 1.0f},
        {"reset without ratio", Type::ResetNode, 0.0f},
        {"transpose by 4", Type::TransposePrime, 4.0f},
        {"transpose by 1", Type::TransposePrime, 1.0f},
        {"transpose by -33", Type::TransposePrime, -33.0f},
        {"transpose by 1e30", Type::TransposePrime, 1e30f},
        {"transpose by nan", Type::TransposePrime, nan},
        {"transpose by inf", Type::TransposePrime, -inf},
        {"prime 0", Type::TogglePrimeEnabled, 0.0f},
        {"prime 4", Type::TogglePrimeEnabled, 4.0f},
        {"prime -2", Type::TogglePrimeEnabled, -2.0f},
        {"prime 1e10", Type::TogglePrimeEnabled, 1e10f},
        {"prime nan", Type::TogglePrimeEnabled, nan},
        {"type 43", 43, 1.0f},
        {"type -1", -1, 1.0f},
        {"type 100000", 100000, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Effects effects(mPlayer.get());
        sent();
        PdMessageBuffer::Chunk chunk;
        chunk.type = c.type;
        chunk.value = c.value;
        mPlayer->processChunk(&chunk);
        EXPECT_EQ(effects.count(), 0);
        EXPECT_TRUE(sent().isEmpty());
        EXPECT_EQ(mPlayer->transpose(), ArborRatio(1, 1));
    }

    // A path note with an invalid path.
    Effects effects(mPlayer.get());
    play(ArborNoteEvent(ArborPath(QString("/4"))));
    EXPECT_EQ(effects.count(), 0);
}

TEST_F(PlayerDispatch, TranspositionSteps)
{
    struct Case {
        int type;
        float value;
        ArborRatio ratio;
        ArborRatio expected;
        int step;
    } cases[] = {
        {Type::TransposePrime, 2.5f, {}, ArborRatio(3, 2), 3},
        {Type::TransposePrime, -2.5f, {}, ArborRatio(1, 1), -3},
        {Type::TransposePrime, -2.5f, {}, ArborRatio(2, 3), -3},
        {Type::TransposePrime, 7.0f, {}, ArborRatio(7, 6), 7},
        {Type::TransposePrime, 0.4f, {}, ArborRatio(1, 1), 0},
        {Type::TransposePrime, 2.0f, {}, ArborRatio(2, 1), 2},
        {Type::TransposeRatio, 1.0f, ArborRatio(5, 4), ArborRatio(5, 2), 1000},
        {Type::TransposePrime, -0.49f, {}, ArborRatio(1, 1), 0},
    };
    QSignalSpy transposed(mPlayer.get(), &PdPlayer::transposed);
    for (const Case& c : cases) {
        if (c.type == Type::TransposeRatio)
            play(ArborTransposeEvent(c.ratio));
        else
            play(Type(c.type), c.value);
        ASSERT_EQ(transposed.size(), 1);
        EXPECT_EQ(ratioOf(transposed[0][0]), c.expected) << c.value;
        EXPECT_EQ(transposed[0][1].toInt(), c.step) << c.value;
        EXPECT_EQ(mPlayer->transpose(), c.expected);
        transposed.clear();
    }
}

TEST_F(PlayerDispatch, TranspositionThatWouldOverflowIsRefused)
{
    QSignalSpy transposed(mPlayer.get(), &PdPlayer::transposed);
    // Up by 31 and down by 29 twelve times keeps the 1/1 near 1000 Hz, with
    // 31^12 / 29^12; 31^13 does not fit into 64 bits.
    for (int i = 0; i < 12; ++i) {
        play(Type::TransposePrime, 31.0f);
        play(Type::TransposePrime, -29.0f);
    }
    EXPECT_EQ(transposed.size(), 24);
    ArborRatio expected(1, 1);
    for (int i = 0; i < 12; ++i)
        expected *= ArborRatio(31, 29);
    EXPECT_EQ(mPlayer->transpose(), expected);
    play(Type::TransposePrime, 31.0f);
    EXPECT_EQ(transposed.size(), 24);
    EXPECT_EQ(mPlayer->transpose(), expected);

    // A ratio near 1 whose product does not fit either.
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    play(ArborTransposeEvent(ArborRatio(most, most - 1)));
    EXPECT_EQ(transposed.size(), 24);
    EXPECT_EQ(mPlayer->transpose(), expected);
}

// However quickly transpositions come (the window's presses, queued before
// the arbor hears of the first, or the instrument's), each is judged against
// the transposition in force when it runs: one that would take the 1/1 out
// of the audible window changes nothing, and those within it all count. The
// instrument's refusals are logged, within bounds.
TEST_F(PlayerDispatch, TranspositionsThatWouldSilenceTheOneOneAreRefused)
{
    enum From { Gui, Instrument };
    const struct
    {
        const char* name;
        float base;
        From from;
        // Queued back to back and run in one go.
        QList<float> primes;
        ArborRatio ratio; // a TransposeRatio after them, when not zero
        ArborRatio expected;
        int refused;
    } cases[] = {
        // 440 Hz: five octaves up reach 14080 Hz, a sixth would be 28160.
        {"eight octaves up", 440.0f, Gui, QList<float>(8, 2.0f), {}, ArborRatio(32, 1), 3},
        {"eight octaves down", 440.0f, Gui, QList<float>(8, -2.0f), {}, ArborRatio(1, 16), 4},
        {"eight octaves up from the instrument", 440.0f, Instrument, QList<float>(8, 2.0f), {}, ArborRatio(32, 1), 3},
        // The window's ends are silent: 625 Hz times 32 is 20000 Hz, 640 Hz
        // over 32 is 20 Hz.
        {"up to 20000 Hz", 625.0f, Gui, QList<float>(5, 2.0f), {}, ArborRatio(16, 1), 1},
        {"down to 20 Hz", 640.0f, Instrument, QList<float>(5, -2.0f), {}, ArborRatio(1, 16), 1},
        // A ratio: 45/1 is 19800 Hz, 50/1 would be 22000 Hz.
        {"by ratios", 440.0f, Gui, {}, ArborRatio(45, 1), ArborRatio(45, 1), 0},
        {"by a ratio too far", 440.0f, Instrument, {}, ArborRatio(50, 1), ArborRatio(1, 1), 1},
        // Within the window alternating steps go on for good.
        {"up and down", 440.0f, Instrument, {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, -3.0f, 3.0f, 2.0f},
         {}, ArborRatio(32, 1), 2},
    };
    int warned = 0;
    int refusedFromInstrument = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play(Type::TransposePrime, 0.0f);
        play(Type::SetBaseFrequency, c.base);
        QSignalSpy transposed(mPlayer.get(), &PdPlayer::transposed);
        MessageCapture capture;
        auto queue = [&](const ArborEvent& event) {
            if (c.from == Instrument)
                mPlayer->queueEventSerial(&event);
            else
                mPlayer->queueEventGui(&event);
        };
        for (float prime : c.primes)
            queue(ArborEvent(Type::TransposePrime, prime));
        if (!c.ratio.isZero())
            queue(ArborTransposeEvent(c.ratio));
        mPlayer->processEvents();

        const int taken = int(c.primes.size()) + (c.ratio.isZero() ? 0 : 1) - c.refused;
        EXPECT_EQ(transposed.size(), taken);
        EXPECT_EQ(mPlayer->transpose(), c.expected);
        // The central ball, the transposed 1/1, sounds.
        const QList<float> frequencies = centreFrequencies();
        ASSERT_EQ(frequencies.size(), 1);
        EXPECT_FLOAT_EQ(frequencies[0], c.base * float(c.expected.numerator()) / float(c.expected.denominator()));
        EXPECT_TRUE(AudibleWindow::sounds(frequencies[0])) << frequencies[0];
        // Only the instrument's refusals are told; a flood of them only in
        // part (the rest is counted).
        const int warnings = int(capture.count("Transposition from the instrument ignored: it would put the 1/1 at "));
        if (c.from == Instrument) {
            EXPECT_LE(warnings, c.refused);
            refusedFromInstrument += c.refused;
            warned += warnings;
        } else {
            EXPECT_EQ(warnings, 0) << capture.messages().join('\n').toStdString();
        }
    }
    EXPECT_GT(warned, 0);
    EXPECT_LE(warned, refusedFromInstrument);
}

// An instrument that keeps sending a refused transposition is told of the
// first few and then counted: every refusal is logged in full or counted
// (the count at the latest when the player goes), and the log stays short.
TEST_F(PlayerDispatch, TheInstrumentsRefusedTranspositionsAreToldWithinBounds)
{
    constexpr int REFUSED = 200;
    const ArborEvent up(Type::TransposePrime, 2.0f);
    for (int i = 0; i < 5; ++i)
        mPlayer->queueEventSerial(&up);
    mPlayer->processEvents();
    ASSERT_EQ(mPlayer->transpose(), ArborRatio(32, 1));

    MessageCapture capture;
    for (int i = 0; i < REFUSED; ++i) {
        mPlayer->queueEventSerial(&up);
        mPlayer->processEvents();
    }
    mPlayer.reset();
    const int full = int(capture.count("Transposition from the instrument ignored: it would put the 1/1 at 28160 Hz, "
                                       "and only a frequency above 20 Hz and below 20000 Hz sounds"));
    const QRegularExpression countLine("Ignored (\\d+) more transpositions from the instrument");
    int counted = 0;
    for (const QString& message : capture.messages()) {
        const QRegularExpressionMatch match = countLine.match(message);
        if (match.hasMatch())
            counted += match.captured(1).toInt();
    }
    EXPECT_GE(full, 1);
    EXPECT_LT(full, REFUSED);
    EXPECT_EQ(full + counted, REFUSED) << capture.messages().join('\n').toStdString();
}

// A 1/1 frequency is judged with the transposition in force: one that would
// take the central node (the transposed 1/1) out of the audible window
// changes nothing, at either end and from either ring. The instrument is
// told which frequency the central node would have had; the window hears of
// the 1/1 in force instead, so that it and the settings show it again.
TEST_F(PlayerDispatch, OneOneFrequenciesAreJudgedWithTheTranspositionInForce)
{
    enum From { Gui, Instrument };
    const struct
    {
        const char* name;
        // Octaves from 1/1 at 440 Hz, run before the 1/1 comes.
        int octaves;
        float oneOne;
        From from;
        float inForce;
        // The central node's frequency named in the instrument's warning.
        const char* warned;
    } cases[] = {
        {"four octaves up, 1500 Hz from the instrument", 4, 1500.0f, Instrument, 440.0f, "24000"},
        {"four octaves up, 1500 Hz from the window", 4, 1500.0f, Gui, 440.0f, nullptr},
        // 1250 Hz times 16 is the window's upper end, 320 Hz over 16 its lower.
        {"four octaves up, the upper end", 4, 1250.0f, Instrument, 440.0f, "20000"},
        {"four octaves up, just below the upper end", 4, 1249.0f, Instrument, 1249.0f, nullptr},
        {"four octaves down, the lower end", -4, 320.0f, Gui, 440.0f, nullptr},
        {"four octaves down, below the lower end", -4, 300.0f, Instrument, 440.0f, "18.75"},
        {"four octaves down, just above the lower end", -4, 321.0f, Gui, 321.0f, nullptr},
        {"untransposed, any 1/1 that sounds", 0, 19999.0f, Instrument, 19999.0f, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play(Type::TransposePrime, 0.0f);
        play(Type::SetBaseFrequency, 440.0f);
        for (int i = 0; i < std::abs(c.octaves); ++i)
            play(Type::TransposePrime, c.octaves > 0 ? 2.0f : -2.0f);
        QSignalSpy base(mPlayer.get(), &PdPlayer::baseFrequencyChanged);
        MessageCapture capture;
        const ArborEvent event(Type::SetBaseFrequency, c.oneOne);
        if (c.from == Instrument)
            mPlayer->queueEventSerial(&event);
        else
            mPlayer->queueEventGui(&event);
        mPlayer->processEvents();

        // Taken, or the window is told the 1/1 in force; the instrument's
        // refusal changes nothing and is told in the log.
        const bool taken = c.inForce == c.oneOne;
        if (taken || c.from == Gui) {
            ASSERT_EQ(base.size(), 1);
            EXPECT_FLOAT_EQ(base[0][0].toFloat(), c.inForce);
        } else {
            EXPECT_EQ(base.size(), 0);
        }
        const QString warning = c.warned
            ? QString("%1 Hz as the 1/1 frequency from the instrument ignored: with the transposition in force it "
                      "would put the central node at %2 Hz, and only a frequency above 20 Hz and below 20000 Hz "
                      "sounds; the 1/1 keeps its frequency")
                  .arg(double(c.oneOne))
                  .arg(c.warned)
            : QString();
        EXPECT_EQ(capture.count("as the 1/1 frequency from the instrument ignored"), c.warned ? 1 : 0)
            << capture.messages().join('\n').toStdString();
        if (c.warned) {
            EXPECT_TRUE(capture.contains(warning)) << capture.messages().join('\n').toStdString();
        }

        // The central ball sounds, at the transposed 1/1 in force.
        const QList<float> frequencies = centreFrequencies();
        ASSERT_EQ(frequencies.size(), 1);
        EXPECT_FLOAT_EQ(frequencies[0], c.inForce * std::pow(2.0f, float(c.octaves)));
        EXPECT_TRUE(AudibleWindow::sounds(frequencies[0])) << frequencies[0];
    }
}

// The warnings of the instrument's refused input name the first few and
// then count the rest: the count comes by itself once it is due, with no
// further event or report to bring it, and whatever is counted when the
// program ends is logged then. Every refusal is in the log, in full or
// counted. 1/1 frequencies refused before the ring (silent even
// untransposed) and by the player (the central node) are counted together.
TEST_F(PlayerDispatch, RefusedInputIsCountedWithoutFurtherEvents)
{
    const QRegularExpression countLine("Ignored (\\d+) more (transpositions|1/1 frequencies) from the instrument");
    const struct
    {
        const char* name;
        int octavesFirst;
        QList<float> oneOnes; // when empty, refused octave steps up
        int refused;
        const char* fullText;
        const char* counted;
    } cases[] = {
        {"transpositions", 5, {}, 99, "Transposition from the instrument ignored", "transpositions"},
        {"1/1 frequencies", 4, QList<float>(40, 1500.0f) + QList<float>(40, 25000.0f) + QList<float>(19, 0.0f), 99,
         "as the 1/1 frequency from the instrument ignored", "1/1 frequencies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.octavesFirst; ++i)
            play(Type::TransposePrime, 2.0f);
        const auto countedSoFar = [&](const MessageCapture& capture) {
            int counted = 0;
            for (const QString& message : capture.messages()) {
                const QRegularExpressionMatch match = countLine.match(message);
                if (match.hasMatch() && match.captured(2) == c.counted)
                    counted += match.captured(1).toInt();
            }
            return int(capture.count(c.fullText)) + counted;
        };
        for (bool atTheEnd : {false, true}) {
            SCOPED_TRACE(atTheEnd ? "counted at the end" : "counted when due");
            MessageCapture capture;
            const ArborEvent up(Type::TransposePrime, 2.0f);
            for (int i = 0; i < c.refused; ++i) {
                const ArborEvent oneOne(Type::SetBaseFrequency, c.oneOnes.value(i));
                mPlayer->queueEventSerial(c.oneOnes.isEmpty() ? &up : &oneOne);
                mPlayer->processEvents();
            }
            QCoreApplication::processEvents();
            // A few in full (none when they follow the last burst closely).
            const int full = int(capture.count(c.fullText));
            EXPECT_LE(full, WarningLimiter::BURST);
            if (atTheEnd)
                mPlayer->logCountedWarnings();
            else
                EXPECT_TRUE(waitUntil([&] { return countedSoFar(capture) == c.refused; }));
            EXPECT_EQ(countedSoFar(capture), c.refused) << capture.messages().join('\n').toStdString();
            // Counted once only.
            QCoreApplication::processEvents();
            EXPECT_EQ(countedSoFar(capture), c.refused);
        }
        play(Type::TransposePrime, 0.0f);
        play(Type::SetBaseFrequency, 440.0f);
    }
}

TEST_F(PlayerDispatch, PathNotePlaysTheTransposedRatioAndFollowsPrimeSwitches)
{
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    play(ArborNoteEvent(ArborPath(QString("/3"))));
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(ratioOf(toggled[0][0]), ArborRatio(3, 2));
    EXPECT_TRUE(toggled[0][1].toBool());
    QList<SentList> lists = sent();
    ASSERT_EQ(ofType(lists, PdPlayer::Frequency).size(), 1);
    EXPECT_FLOAT_EQ(ofType(lists, PdPlayer::Frequency)[0][0], 660.0f);
    EXPECT_EQ(ofType(lists, PdPlayer::Frequency)[0][2], 1.0f);
    EXPECT_EQ(ofType(lists, PdPlayer::VoiceVolume).size(), 1);
    ASSERT_EQ(ofType(lists, PdPlayer::Gate).size(), 1);
    EXPECT_EQ(ofType(lists, PdPlayer::Gate)[0][0], 1.0f);
    // The macros go before the frequency.
    EXPECT_EQ(lists.first().values[1], float(PdPlayer::Macro1));

    // The second toggle releases it.
    play(ArborNoteEvent(ArborPath(QString("/3"))));
    ASSERT_EQ(toggled.size(), 2);
    EXPECT_FALSE(toggled[1][1].toBool());
    EXPECT_EQ(ofType(sent(), PdPlayer::Gate), (QList<QList<float>>{{0.0f, 1.0f, 1.0f}}));

    // Prime 3 off: /3 does nothing, /-2/3 neither; the root still plays, at
    // the player's transposition.
    QSignalSpy primes(mPlayer.get(), &PdPlayer::primeEnabledToggled);
    play(Type::TogglePrimeEnabled, 3.9f);
    ASSERT_EQ(primes.size(), 1);
    EXPECT_EQ(primes[0][0].toInt(), 3);
    EXPECT_FALSE(primes[0][1].toBool());
    play(Type::TransposePrime, 5.0f);
    toggled.clear();
    play(ArborNoteEvent(ArborPath(QString("/3"))));
    play(ArborNoteEvent(ArborPath(QString("/-2/3"))));
    EXPECT_EQ(toggled.size(), 0);
    play(ArborNoteEvent(ArborPath()));
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(ratioOf(toggled[0][0]), ArborRatio(5, 4));
}

TEST_F(PlayerDispatch, StealingTheOldestVoice)
{
    mPlayer->setMaxVoices(4);
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    const ArborRatio notes[] = {{1, 1}, {5, 4}, {3, 2}, {7, 4}, {9, 8}};
    for (int i = 0; i < 4; ++i)
        toggle(notes[i]);
    sent();
    toggled.clear();

    // The fifth note takes voice 1, which played the first note.
    toggle(notes[4]);
    const QList<SentList> lists = sent();
    const auto gates = ofType(lists, PdPlayer::Gate);
    ASSERT_EQ(gates.size(), 2);
    EXPECT_EQ(gates[0], (QList<float>{0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(gates[1], (QList<float>{1.0f, 1.0f, 1.0f}));
    ASSERT_EQ(toggled.size(), 2);
    EXPECT_EQ(ratioOf(toggled[0][0]), notes[0]);
    EXPECT_FALSE(toggled[0][1].toBool());
    EXPECT_EQ(ratioOf(toggled[1][0]), notes[4]);
    EXPECT_TRUE(toggled[1][1].toBool());
    EXPECT_FALSE(mPlayer->getAllSoundingRatios().contains(notes[0]));

    // The oldest voice now is the second note's; release it, and the next
    // steal takes it without a second gate 0.
    toggle(notes[1]);
    sent();
    toggle(ArborRatio(11, 8));
    const auto gates2 = ofType(sent(), PdPlayer::Gate);
    ASSERT_EQ(gates2.size(), 1);
    EXPECT_EQ(gates2[0], (QList<float>{1.0f, 1.0f, 2.0f}));
}

TEST_F(PlayerDispatch, FreedSlotIsPreferredToStealing)
{
    mPlayer->setMaxVoices(4);
    for (const ArborRatio& r : {ArborRatio(1, 1), ArborRatio(5, 4), ArborRatio(3, 2), ArborRatio(7, 4)})
        toggle(r);
    toggle(ArborRatio(5, 4)); // release voice 2
    mPlayer->onVoiceStopped(1);
    sent();
    toggle(ArborRatio(9, 8));
    const auto gates = ofType(sent(), PdPlayer::Gate);
    ASSERT_EQ(gates.size(), 1);
    EXPECT_EQ(gates[0], (QList<float>{1.0f, 1.0f, 2.0f}));
}

TEST_F(PlayerDispatch, ReleasingNoteStartsAgainOnANewVoice)
{
    const ArborRatio r(3, 2);
    toggle(r);
    toggle(r);
    sent();
    toggle(r); // releasing: starts again
    auto gates = ofType(sent(), PdPlayer::Gate);
    ASSERT_EQ(gates.size(), 1);
    EXPECT_EQ(gates[0], (QList<float>{1.0f, 1.0f, 2.0f}));
    // The old voice's report frees the old slot and keeps the new note.
    mPlayer->onVoiceStopped(0);
    EXPECT_EQ(mPlayer->getAllSoundingRatios(), QList<ArborRatio>{r});
    // A report for a voice that is not releasing, or out of range, does
    // nothing.
    mPlayer->onVoiceStopped(1);
    mPlayer->onVoiceStopped(-1);
    mPlayer->onVoiceStopped(128);
    EXPECT_EQ(mPlayer->getAllSoundingRatios(), QList<ArborRatio>{r});
}

TEST_F(PlayerDispatch, MonophonicModeReleasesThePreviousNote)
{
    QSignalSpy mono(mPlayer.get(), &PdPlayer::monophonicChanged);
    play(Type::SetMonophonic, 1.0f);
    ASSERT_EQ(mono.size(), 1);
    EXPECT_TRUE(mono[0][0].toBool());
    toggle(ArborRatio(1, 1));
    sent();
    toggle(ArborRatio(3, 2));
    const auto gates = ofType(sent(), PdPlayer::Gate);
    ASSERT_EQ(gates.size(), 2);
    EXPECT_EQ(gates[0], (QList<float>{0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(gates[1], (QList<float>{1.0f, 1.0f, 2.0f}));
    EXPECT_EQ(mPlayer->getAllSoundingRatios(), QList<ArborRatio>{ArborRatio(3, 2)});
}

TEST_F(PlayerDispatch, FrequencyWindow)
{
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    struct Case {
        float base;
        ArborRatio ratio;
        bool audible;
    } cases[] = {
        {440.0f, ArborRatio(1, 32), false},  // 13.75 Hz
        {640.0f, ArborRatio(1, 32), false},  // exactly 20 Hz
        {641.0f, ArborRatio(1, 32), true},
        {625.0f, ArborRatio(32, 1), false},  // exactly 20000 Hz
        {440.0f, ArborRatio(45, 1), true},   // 19800 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio.toString(false).toStdString() + " at " + std::to_string(c.base));
        play(Type::SetBaseFrequency, c.base);
        sent();
        toggled.clear();
        toggle(c.ratio);
        const QList<SentList> lists = sent();
        EXPECT_EQ(ofType(lists, PdPlayer::Macro1).size(), 1);
        EXPECT_EQ(ofType(lists, PdPlayer::Macro8).size(), 1);
        EXPECT_EQ(ofType(lists, PdPlayer::Frequency).size(), c.audible ? 1 : 0);
        EXPECT_EQ(ofType(lists, PdPlayer::Gate).size(), c.audible ? 1 : 0);
        ASSERT_EQ(toggled.size(), 1);
        EXPECT_TRUE(toggled[0][1].toBool());
        toggle(c.ratio);
    }
}

TEST_F(PlayerDispatch, HoldKeepsHeldNotesAgainstToggles)
{
    const ArborRatio r(5, 4);
    toggle(r);
    play(Type::HoldActive, 1.0f);
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    toggle(r, 1.0f);
    EXPECT_EQ(toggled.size(), 0);
    play(Type::AllNotesOff, 0.0f);
    EXPECT_EQ(toggled.size(), 0);
    toggle(r, 2.0f);
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_FALSE(toggled[0][1].toBool());

    toggle(r);
    play(Type::HoldActive, 0.999f); // off
    toggled.clear();
    toggle(r, 1.0f);
    EXPECT_EQ(toggled.size(), 1);
}

TEST_F(PlayerDispatch, SimpleStateEvents)
{
    QSignalSpy volume(mPlayer.get(), &PdPlayer::volumeChanged);
    QSignalSpy voiceVolume(mPlayer.get(), &PdPlayer::voiceVolumeChanged);
    QSignalSpy base(mPlayer.get(), &PdPlayer::baseFrequencyChanged);
    QSignalSpy inc(mPlayer.get(), &PdPlayer::patchIncRequested);
    QSignalSpy dec(mPlayer.get(), &PdPlayer::patchDecRequested);
    QSignalSpy recalled(mPlayer.get(), &PdPlayer::nodesRecalled);
    QSignalSpy removed(mPlayer.get(), &PdPlayer::removeNodeInStack);

    play(Type::MasterVolumeSet, 0.5f);
    play(Type::MasterVolumeChange, 0.25f);
    ASSERT_EQ(volume.size(), 2);
    EXPECT_FLOAT_EQ(volume[1][0].toFloat(), 0.75f);
    QList<SentList> lists = sent();
    ASSERT_EQ(lists.size(), 2);
    EXPECT_EQ(lists[1].receiver, "master-vol");
    EXPECT_FLOAT_EQ(lists[1].values[0], 0.75f);

    play(Type::VoiceVolumeSet, 0.5f);
    play(Type::VoiceVolumeChange, -0.25f);
    EXPECT_FLOAT_EQ(voiceVolume[1][0].toFloat(), 0.25f);
    EXPECT_TRUE(sent().isEmpty());
    toggle(ArborRatio(1, 1));
    EXPECT_FLOAT_EQ(ofType(sent(), PdPlayer::VoiceVolume)[0][0], 0.25f);

    play(Type::SetBaseFrequency, 432.0f);
    EXPECT_FLOAT_EQ(base[0][0].toFloat(), 432.0f);
    play(Type::PatchStep, 1.0f);
    play(Type::PatchStep, 0.0f);
    EXPECT_EQ(inc.size(), 1);
    EXPECT_EQ(dec.size(), 1);
    play(Type::NodesRecalled, 0.0f);
    EXPECT_EQ(recalled.size(), 1);

    // Removing a ratio that does not sound still clears its place.
    play(ArborNodeRemoveEvent(ArborRatio(7, 4)));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(ratioOf(removed[0][0]), ArborRatio(7, 4));
}

// The instrument may send any number: the volume stays within what the
// volume slider allows, in the patch and in the reports that the settings
// save. A 1/1 frequency that would leave the 1/1 silent (at or beyond the
// audible window's bounds) is never taken, from whichever ring it comes: the
// frequency stays, the instrument's is refused with a warning, and the
// window is told the 1/1 in force.
TEST_F(PlayerDispatch, OutsideVolumesStayWithinTheSliderAndSilentBaseFrequenciesAreRefused)
{
    QSignalSpy volume(mPlayer.get(), &PdPlayer::volumeChanged);
    QSignalSpy base(mPlayer.get(), &PdPlayer::baseFrequencyChanged);
    const float huge = 3.4e38f;
    // No report: the value is refused.
    const float refused = -1.0f;
    enum From { Gui, Instrument };
    struct Case {
        Type type;
        float value;
        float reported;
        From from = Gui;
    } cases[] = {
        {Type::MasterVolumeSet, huge, 1.0f},   {Type::MasterVolumeChange, huge, 1.0f},
        {Type::MasterVolumeChange, huge, 1.0f}, {Type::MasterVolumeSet, -huge, 0.0f},
        {Type::MasterVolumeChange, -0.5f, 0.0f}, {Type::MasterVolumeSet, 0.5f, 0.5f},
        {Type::MasterVolumeChange, 0.75f, 1.0f}, {Type::MasterVolumeSet, 0.0f, 0.0f},
        {Type::SetBaseFrequency, huge, refused},   {Type::SetBaseFrequency, 0.0f, refused},
        {Type::SetBaseFrequency, -huge, refused},  {Type::SetBaseFrequency, 19.5f, refused},
        {Type::SetBaseFrequency, 20.0f, refused},  {Type::SetBaseFrequency, 20000.0f, refused},
        {Type::SetBaseFrequency, 20.0001f, 20.0001f}, {Type::SetBaseFrequency, 19999.9f, 19999.9f},
        {Type::SetBaseFrequency, 432.0f, 432.0f},
        {Type::SetBaseFrequency, 0.0f, refused, Instrument},
        {Type::SetBaseFrequency, huge, refused, Instrument},
        {Type::SetBaseFrequency, 330.0f, 330.0f, Instrument},
        {Type::SetBaseFrequency, 20.0f, refused, Instrument},
        {Type::SetBaseFrequency, 20000.0f, refused, Instrument},
    };
    MessageCapture capture;
    float oneOne = 440.0f;
    int refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + " " + std::to_string(c.value)
                     + (c.from == Instrument ? " from the instrument" : ""));
        volume.clear();
        base.clear();
        sent();
        const ArborEvent event(c.type, c.value);
        if (c.from == Instrument)
            mPlayer->queueEventSerial(&event);
        else
            mPlayer->queueEventGui(&event);
        mPlayer->processEvents();
        QSignalSpy& reports = c.type == Type::SetBaseFrequency ? base : volume;
        if (c.reported == refused && c.from == Gui) {
            // The window is told the 1/1 in force.
            ASSERT_EQ(reports.size(), 1);
            EXPECT_FLOAT_EQ(reports[0][0].toFloat(), oneOne);
        } else if (c.reported == refused) {
            EXPECT_EQ(reports.size(), 0);
            ++refusals;
            EXPECT_EQ(capture.count("1/1 frequency from the instrument ignored: only a frequency above 20 Hz and "
                                    "below 20000 Hz sounds"),
                      refusals);
        } else {
            ASSERT_EQ(reports.size(), 1);
            EXPECT_FLOAT_EQ(reports[0][0].toFloat(), c.reported);
        }
        if (c.type != Type::SetBaseFrequency) {
            const QList<SentList> lists = sent();
            ASSERT_EQ(lists.size(), 1);
            EXPECT_FLOAT_EQ(lists[0].values[0], c.reported);
            continue;
        }
        // The 1/1 plays at the frequency in force.
        if (c.reported != refused)
            oneOne = c.reported;
        toggle(ArborRatio(1, 1));
        toggle(ArborRatio(1, 1));
        const QList<QList<float>> frequencies = ofType(sent(), PdPlayer::Frequency);
        if (AudibleWindow::sounds(oneOne)) {
            ASSERT_EQ(frequencies.size(), 1);
            EXPECT_FLOAT_EQ(frequencies[0][0], oneOne);
        }
    }
    // A note started now sounds at the multiple of the last 1/1 frequency
    // taken.
    play(Type::SetBaseFrequency, huge);
    sent();
    toggle(ArborRatio(1, 2));
    const QList<QList<float>> frequencies = ofType(sent(), PdPlayer::Frequency);
    ASSERT_EQ(frequencies.size(), 1);
    EXPECT_FLOAT_EQ(frequencies[0][0], 165.0f);
}

TEST_F(PlayerDispatch, SerialRingRunsBeforeTheGuiRing)
{
    QSignalSpy macros(mPlayer.get(), &PdPlayer::macroValueChanged);
    const ArborEvent gui(Type::SetMacro1, 0.25f);
    const ArborEvent serial(Type::SetMacro1, 0.75f);
    mPlayer->queueEventGui(&gui);
    mPlayer->queueEventSerial(&serial);
    mPlayer->processEvents();
    ASSERT_EQ(macros.size(), 2);
    EXPECT_FLOAT_EQ(macros[0][1].toFloat(), 0.75f);
    EXPECT_FLOAT_EQ(macros[1][1].toFloat(), 0.25f);
}

TEST_F(PlayerDispatch, ToggleAllSelectedThroughEachRing)
{
    const ArborRatio sounding(3, 2);
    const ArborRatio silent(5, 4);
    toggle(sounding);
    play(ArborNodeSelectToggleEvent(sounding));
    play(ArborNodeSelectToggleEvent(silent));
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);

    // From the serial ring: the toggles run later in the same buffer.
    const ArborEvent all(Type::ToggleAllSelected, 1.0f);
    mPlayer->queueEventSerial(&all);
    mPlayer->processEvents();
    ASSERT_EQ(toggled.size(), 2);
    EXPECT_EQ(ratioOf(toggled[0][0]), sounding);
    EXPECT_FALSE(toggled[0][1].toBool());
    EXPECT_EQ(ratioOf(toggled[1][0]), silent);
    EXPECT_TRUE(toggled[1][1].toBool());

    // From the GUI ring: in the next buffer.
    toggled.clear();
    mPlayer->queueEventGui(&all);
    mPlayer->processEvents();
    EXPECT_EQ(toggled.size(), 0);
    mPlayer->processEvents();
    EXPECT_EQ(toggled.size(), 2);
}

// More selected nodes than the GUI ring holds: the toggles that do not fit
// are dropped, and the warning about them is logged by the GUI thread, never
// by the audio thread that found the ring full.
TEST_F(PlayerDispatch, TogglesThatFindTheGuiRingFullAreLoggedOnTheGuiThread)
{
    constexpr int SELECTED = PdMessageBuffer::MAX_RECORDS + 45;
    for (std::uint64_t n = 1; n <= SELECTED; ++n)
        play(ArborNodeSelectToggleEvent(ArborRatio(n + 1000, 1000)));

    MessageCapture capture;
    sOffGuiWarnings = 0;
    sGuiThread = QThread::currentThreadId();
    sNextHandler = qInstallMessageHandler(countOffGuiWarnings);

    const ArborEvent all(Type::ToggleAllSelected, 1.0f);
    mPlayer->queueEventGui(&all);
    std::thread audio([&] { mPlayer->processEvents(); });
    audio.join();
    const bool logged = waitUntil([&] { return capture.contains("note toggles of the selected nodes dropped"); });
    qInstallMessageHandler(sNextHandler);

    EXPECT_TRUE(logged);
    EXPECT_TRUE(capture.contains(QString("Command buffer full: %1 note toggles").arg(SELECTED - PdMessageBuffer::MAX_RECORDS)))
        << capture.messages().join('\n').toStdString();
    EXPECT_EQ(sOffGuiWarnings.load(), 0);

    // The toggles that fit run in the next buffer (and steal voices beyond
    // the patch's count, whose releases are reported too).
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    mPlayer->processEvents();
    int started = 0;
    for (const auto& arguments : toggled)
        started += arguments[1].toBool() ? 1 : 0;
    EXPECT_EQ(started, PdMessageBuffer::MAX_RECORDS);
}

TEST_F(PlayerDispatch, SoundingRatiosAreCopiedConsistentlyWhileNotesChange)
{
    TestAudioOutput output;
    output.sleepMs = 0;
    output.init(256, -1, mPlayer.get());
    QList<ArborRatio> notes;
    for (std::uint64_t n = 1; n <= 40; ++n)
        notes.append(ArborRatio(n + 40, 40));

    int snapshots = 0;
    bool consistent = true;
    for (int round = 0; round < 300; ++round) {
        for (const ArborRatio& r : notes) {
            const ArborNoteEvent event(r);
            mPlayer->queueEventGui(&event);
        }
        for (int i = 0; i < 5; ++i) {
            const QList<ArborRatio> copy = mPlayer->getAllSoundingRatios();
            const std::set<std::pair<std::uint64_t, std::uint64_t>> unique = [&] {
                std::set<std::pair<std::uint64_t, std::uint64_t>> s;
                for (const ArborRatio& r : copy)
                    s.insert({r.numerator(), r.denominator()});
                return s;
            }();
            consistent = consistent && unique.size() == std::size_t(copy.size()) && copy.size() <= notes.size();
            for (const ArborRatio& r : copy)
                consistent = consistent && notes.contains(r);
            ++snapshots;
        }
        // Release everything now and then.
        if (round % 7 == 0) {
            const ArborEvent all(Type::AllNotesOffIncludingHeld, 0.0f);
            mPlayer->queueEventGui(&all);
        }
    }
    output.stop();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(snapshots, 1500);
}

// A burst is spread over buffers: each executes at most its share of
// records, the rest wait for the next buffers and run in their order.
TEST_F(PlayerDispatch, ABurstRunsOverSeveralBuffersInOrder)
{
    constexpr std::size_t SHARE = PdPlayer::MAX_RECORDS_PER_BUFFER;
    constexpr int NOTES = PdMessageBuffer::MAX_RECORDS;
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    for (int i = 0; i < NOTES; ++i) {
        const ArborNoteEvent note(ArborRatio(std::uint64_t(1000 + i), 1000));
        mPlayer->queueEventGui(&note);
    }
    // The note-ons in their order (a note beyond the voices releases the
    // oldest one first, which is reported too).
    QList<ArborRatio> started;
    auto startedSoFar = [&] {
        started.clear();
        for (const auto& arguments : toggled) {
            if (arguments[1].toBool())
                started << ratioOf(arguments[0]);
        }
        return started.size();
    };
    int buffers = 0;
    qsizetype before = 0;
    while (startedSoFar() < NOTES && buffers < NOTES) {
        mPlayer->processEvents(SHARE);
        ++buffers;
        EXPECT_LE(std::size_t(startedSoFar() - before), SHARE) << "buffer " << buffers;
        before = started.size();
    }
    EXPECT_EQ(buffers, int((NOTES + SHARE - 1) / SHARE));
    ASSERT_EQ(started.size(), NOTES);
    for (int i = 0; i < NOTES; ++i)
        EXPECT_EQ(started[i], ArborRatio(std::uint64_t(1000 + i), 1000)) << i;
    // A record queued meanwhile comes after the burst's rest.
    const ArborEvent all(Type::AllNotesOffIncludingHeld, 0.0f);
    for (int i = 0; i < NOTES; ++i) {
        const ArborNoteEvent note(ArborRatio(std::uint64_t(3000 + i), 1000));
        mPlayer->queueEventGui(&note);
    }
    mPlayer->processEvents(SHARE);
    mPlayer->queueEventGui(&all);
    mPlayer->processEvents(SHARE);
    EXPECT_FALSE(mPlayer->getAllSoundingRatios().isEmpty());
    for (int i = 0; i < 2 * NOTES / int(SHARE); ++i)
        mPlayer->processEvents(SHARE);
    EXPECT_TRUE(mPlayer->getAllSoundingRatios().isEmpty());
}

// Other threads see the sounding notes as the audio thread left them after
// its last buffer's events, never a note that a record still in the ring
// will start.
TEST_F(PlayerDispatch, TheSoundingNotesAreThoseOfTheLastBuffer)
{
    const ArborRatio a(3, 2);
    const ArborRatio b(5, 4);
    const ArborNoteEvent noteA(a);
    const ArborNoteEvent noteB(b);
    mPlayer->queueEventGui(&noteA);
    mPlayer->queueEventGui(&noteB);
    QList<ArborRatio> seen;
    std::thread reader([&] { seen = mPlayer->getAllSoundingRatios(); });
    reader.join();
    EXPECT_TRUE(seen.isEmpty());
    mPlayer->processEvents();
    reader = std::thread([&] { seen = mPlayer->getAllSoundingRatios(); });
    reader.join();
    EXPECT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen.contains(a) && seen.contains(b));
    // A released note is no longer sounding once its buffer ran.
    mPlayer->queueEventGui(&noteA);
    EXPECT_EQ(mPlayer->getAllSoundingRatios().size(), 2);
    mPlayer->processEvents();
    EXPECT_EQ(mPlayer->getAllSoundingRatios(), QList<ArborRatio>{b});
}

} // namespace
