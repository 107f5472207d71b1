#include "bench/AllocationCounter.h"
#include "core/WarningLimiter.h"
#include "sound/RatioTable.h"
#include "tests/sound/PlayerFixture.h"

#include <cmath>
#include <thread>

using namespace testsupport;

namespace {

using Type = ArborEvent::Type;
using NodeParams = PlayerFixture;

constexpr int MACROS = PdPlayer::MACROS;

int macroMessages(const QList<SentList>& lists)
{
    int count = 0;
    for (int type = PdPlayer::Macro1; type <= PdPlayer::Macro8; ++type)
        count += int(PatchRecorder::ofType(lists, type).size());
    return count;
}

// The node table keeps what was put in, finds it again after removals that
// shift entries back (a small table, so that entries collide and wrap
// around), and refuses a ratio beyond its room without losing any other.
TEST(RatioTable, KeepsFindsRemovesAndRefusesBeyondItsRoom)
{
    constexpr std::size_t ROOM = 16;
    RatioTable<int, ROOM> table;
    std::vector<ArborRatio> keys;
    for (std::size_t i = 0; i < ROOM; ++i)
        keys.push_back(ArborRatio(std::uint64_t(3 * i + 1), std::uint64_t(i + 2)));
    for (std::size_t i = 0; i < ROOM; ++i)
        ASSERT_NE(table.insert(keys[i], int(i)), nullptr);
    EXPECT_EQ(table.size(), ROOM);
    EXPECT_EQ(table.insert(ArborRatio(101, 7), 1), nullptr);
    EXPECT_EQ(table.refused(), 1u);
    // Every second one goes; the others are all still found.
    for (std::size_t i = 0; i < ROOM; i += 2)
        table.remove(keys[i]);
    for (std::size_t i = 0; i < ROOM; ++i) {
        if (i % 2 == 0) {
            EXPECT_FALSE(table.contains(keys[i])) << i;
            EXPECT_EQ(table.value(keys[i]), 0);
        } else {
            ASSERT_NE(table.find(keys[i]), nullptr) << i;
            EXPECT_EQ(*table.find(keys[i]), int(i));
        }
    }
    // findOrAdd adds a default value, then finds the same one.
    int* added = table.findOrAdd(ArborRatio(101, 7));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(*added, 0);
    *added = 42;
    EXPECT_EQ(table.value(ArborRatio(101, 7)), 42);
    std::size_t walked = 0;
    table.forEach([&](const ArborRatio&, int) { ++walked; });
    EXPECT_EQ(walked, table.size());
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.contains(keys[1]));
}

TEST(MacroNames, Parser)
{
    struct Case {
        QString text;
        QStringList names;
        QList<float> defaults;
    } cases[] = {
        {"a:b(0.3)", {"a", "b"}, {-1.0f, 0.3f}},
        {"cutoff(0.5):res:drive(0.25)", {"cutoff", "res", "drive"}, {0.5f, -1.0f, 0.25f}},
        {"x(", {"x("}, {-1.0f}},
        {")x(0.2", {")x(0.2"}, {-1.0f}},
        {"a(1)b", {"a"}, {1.0f}},
        {"a::b", {"a", "", "b"}, {-1.0f, -1.0f, -1.0f}},
        {"", {""}, {-1.0f}},
        {"tone(loud)", {"tone"}, {0.0f}},
        {"tone(nan):q(inf)", {"tone", "q"}, {0.0f, 0.0f}},
        {"()", {""}, {0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QStringList names;
        QList<float> defaults;
        PdPlayer::parseMacroNames(c.text, names, defaults);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(defaults, c.defaults);
    }
}

TEST_F(NodeParams, MacroNamesAnswerSetsDefaultsAndSignals)
{
    QSignalSpy names(mPlayer.get(), &PdPlayer::macroNamesReceived);
    QSignalSpy defaults(mPlayer.get(), &PdPlayer::macroDefaultsReceived);
    QSignalSpy macros(mPlayer.get(), &PdPlayer::macroValueChanged);
    play(Type::SetMacro3, 0.6f);
    mPlayer->onMacroNamesReceived("a(0.2):b:c:d(0.9):e:f:g:h:i(0.4)");
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0][0].toStringList().size(), 9);
    ASSERT_EQ(defaults.size(), 1);

    // The defaults become current; -1 and the ninth leave their macro alone.
    sent();
    toggle(ArborRatio(1, 1));
    const QList<SentList> lists = sent();
    EXPECT_FLOAT_EQ(ofType(lists, PdPlayer::Macro1)[0][0], 0.2f);
    EXPECT_FLOAT_EQ(ofType(lists, PdPlayer::Macro3)[0][0], 0.6f);
    EXPECT_FLOAT_EQ(ofType(lists, PdPlayer::Macro4)[0][0], 0.9f);
    for (const SentList& list : lists)
        EXPECT_NE(list.values[0], -1.0f);
}

TEST_F(NodeParams, NodeWithoutDefaultKeepsItsMacroOnReset)
{
    play(Type::SetMacro2, 0.4f);
    mPlayer->onMacroNamesReceived("a(0.1):b");
    const ArborRatio r(3, 2);
    toggle(r);
    play(ArborNodeSelectToggleEvent(r));
    play(Type::SetMacro2, 0.7f);
    const QList<SentList> before = sent();
    // A reset of all nodes and macros sets macro 1 to its default; macro 2
    // names no default: it keeps its value and is never sent as -1. A slot
    // is sent only values that differ from its last ones, so the slot's
    // values are the last ones sent over the whole play.
    play(Type::ResetAllNodesAndMacros, 0.0f);
    const QList<SentList> after = sent();
    for (const SentList& list : after)
        EXPECT_GE(list.values[0], 0.0f) << list.values[1];
    const QList<SentList> all = before + after;
    ASSERT_FALSE(ofType(all, PdPlayer::Macro1).isEmpty());
    EXPECT_FLOAT_EQ(ofType(all, PdPlayer::Macro1).last()[0], 0.1f);
    ASSERT_FALSE(ofType(all, PdPlayer::Macro2).isEmpty());
    EXPECT_FLOAT_EQ(ofType(all, PdPlayer::Macro2).last()[0], 0.7f);
}

// A voice slot is sent a macro value only when it differs from the last one
// that slot received: a note-on on a slot that already holds the current
// values sends none, a changed macro goes alone.
TEST_F(NodeParams, AMacroValueReachesASlotOnlyWhenItChanges)
{
    const ArborRatio r(3, 2);
    toggle(r);
    EXPECT_EQ(macroMessages(sent()), MACROS);
    toggle(r);
    mPlayer->onVoiceStopped(0);
    sent();
    // The same slot again, the same values: nothing to send.
    toggle(ArborRatio(5, 4));
    QList<SentList> lists = sent();
    EXPECT_EQ(macroMessages(lists), 0);
    EXPECT_EQ(ofType(lists, PdPlayer::Gate).size(), 1);
    toggle(ArborRatio(5, 4));
    mPlayer->onVoiceStopped(0);
    play(Type::SetMacro3, 0.25f);
    sent();
    toggle(r);
    lists = sent();
    EXPECT_EQ(macroMessages(lists), 1);
    ASSERT_EQ(ofType(lists, PdPlayer::Macro3).size(), 1);
    EXPECT_FLOAT_EQ(ofType(lists, PdPlayer::Macro3)[0][0], 0.25f);
    // Another slot has had none yet: it is sent all of them.
    toggle(ArborRatio(7, 4));
    EXPECT_EQ(macroMessages(sent()), MACROS);
}

TEST_F(NodeParams, SelectedNodeFollowsTheSliderWithItsOffset)
{
    const ArborRatio r(5, 4);
    play(Type::SetMacro1, 0.3f);
    toggle(r); // starts with macro 1 = 0.3
    play(Type::SetMacro1, 0.5f);
    QSignalSpy selected(mPlayer.get(), &PdPlayer::nodeSelected);
    QSignalSpy altered(mPlayer.get(), &PdPlayer::nodeAltered);
    sent();
    play(ArborNodeSelectToggleEvent(r));
    EXPECT_TRUE(sent().isEmpty()); // selecting sends nothing
    ASSERT_EQ(altered.size(), 1);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_TRUE(selected[0][1].toBool());

    struct Step {
        float slider;
        float sent;
    } steps[] = {{0.9f, 0.7f}, {1.0f, 0.8f}, {0.0f, 0.0f}, {0.1f, 0.1f}};
    for (const Step& step : steps) {
        play(Type::SetMacro1, step.slider);
        const auto lists = ofType(sent(), PdPlayer::Macro1);
        ASSERT_EQ(lists.size(), 1) << step.slider;
        EXPECT_NEAR(lists[0][0], step.sent, 1e-6) << step.slider;
    }
}

TEST_F(NodeParams, OffsetIsRebasedAtTheBound)
{
    const ArborRatio r(5, 4);
    play(Type::SetMacro1, 0.8f);
    toggle(r);
    play(Type::SetMacro1, 0.4f);
    play(ArborNodeSelectToggleEvent(r)); // offset +0.4
    sent();
    play(Type::SetMacro1, 0.8f);
    EXPECT_FLOAT_EQ(ofType(sent(), PdPlayer::Macro1)[0][0], 1.0f);
    play(Type::SetMacro1, 0.5f); // offset now 0.2
    EXPECT_NEAR(ofType(sent(), PdPlayer::Macro1)[0][0], 0.7f, 1e-6);
}

TEST_F(NodeParams, DeselectedNodePlaysWithItsOwnValues)
{
    const ArborRatio r(7, 4);
    play(Type::SetMacro2, 0.2f);
    toggle(r);
    play(ArborNodeSelectToggleEvent(r));
    play(Type::SetMacro2, 0.6f); // node follows: 0.6
    play(ArborNodeSelectToggleEvent(r));
    sent();
    play(Type::SetMacro2, 0.1f); // not selected: the node keeps 0.6
    EXPECT_TRUE(ofType(sent(), PdPlayer::Macro2).isEmpty());
    toggle(r);
    toggle(r);
    EXPECT_NEAR(ofType(sent(), PdPlayer::Macro2).last()[0], 0.6f, 1e-6);
}

TEST_F(NodeParams, GlissandiMoveSelectedNodes)
{
    mSettings->glissOneRangeCents = 1200.0f;
    const ArborRatio r(1, 1);
    const ArborRatio other(3, 2);
    toggle(r);
    toggle(other);
    sent();
    // No node selected: only the current value changes.
    QSignalSpy instructions(mPlayer.get(), &PdPlayer::instructionsToInterface);
    play(Type::GlissOne, 0.0f);
    EXPECT_TRUE(sent().isEmpty());
    play(Type::GlissOne, 0.5f);

    play(ArborNodeSelectToggleEvent(r));
    struct Case {
        int type;
        float value;
        float frequency;
    } cases[] = {
        {Type::GlissOne, 0.0f, 220.0f},
        {Type::GlissOne, 1.0f, 880.0f},
        {Type::GlissOne, 0.5f, 440.0f},
        {Type::GlissTwo, 1.0f, 440.0f * std::pow(2.0f, 100.0f / 1200.0f)},
        {Type::GlissTwo, 0.0f, 440.0f / std::pow(2.0f, 100.0f / 1200.0f)},
    };
    for (const Case& c : cases) {
        play(Type(c.type), c.value);
        const auto frequencies = ofType(sent(), PdPlayer::Frequency);
        ASSERT_EQ(frequencies.size(), 1) << c.value;
        EXPECT_NEAR(frequencies[0][0], c.frequency, 0.01) << c.value;
        EXPECT_EQ(frequencies[0][2], 1.0f);
    }
    EXPECT_EQ(instructions.size(), 0); // no MIDI port open

    // With a port open the frequencies go to the interface too.
    mPlayer->setPortOpenQuery([] { return true; });
    play(Type::GlissTwo, 0.5f);
    ASSERT_EQ(instructions.size(), 1);
    EXPECT_EQ(instructions[0][0].toInt(), 2);
    EXPECT_EQ(instructions[0][1].value<QList<int>>(), QList<int>{0});
}

TEST_F(NodeParams, NewGlissandoRangeArrivesWithItsReset)
{
    const ArborRatio r(1, 1);
    toggle(r);
    play(ArborNodeSelectToggleEvent(r));
    mSettings->glissOneRangeCents = 700.0f;
    QSignalSpy resets(mPlayer.get(), &PdPlayer::resetGlissSliders);
    play(Type::ResetGlissOneAllNodes, 0.0f);
    ASSERT_EQ(resets.size(), 1);
    EXPECT_EQ(resets[0][0].value<short>(), 1);
    sent();
    play(Type::GlissOne, 1.0f);
    EXPECT_NEAR(ofType(sent(), PdPlayer::Frequency)[0][0], 440.0f * std::pow(2.0f, 700.0f / 1200.0f), 0.01);
}

TEST_F(NodeParams, HardResetKeepsTheNoteSoundingWithResetValues)
{
    mSettings->softNodeReset = false;
    const ArborRatio r(3, 2);
    play(Type::SetMacro1, 0.2f);
    toggle(r);
    play(ArborNodeSelectToggleEvent(r));
    play(Type::GlissOne, 1.0f);
    play(Type::SetMacro1, 0.9f);
    const QList<SentList> before = sent();
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    QSignalSpy altered(mPlayer.get(), &PdPlayer::nodeAltered);
    play(ArborNodeResetEvent(r, 0.5f)); // stays deselected
    const QList<SentList> lists = sent();
    // The slot holds the last macro values sent to it (an unchanged value
    // is not sent again).
    const QList<SentList> all = before + lists;
    EXPECT_EQ(toggled.size(), 0);
    EXPECT_TRUE(ofType(lists, PdPlayer::Gate).isEmpty());
    // Back to the plain ratio (the reset glissandi) with the current macros.
    ASSERT_EQ(ofType(lists, PdPlayer::Frequency).size(), 1);
    EXPECT_NEAR(ofType(lists, PdPlayer::Frequency)[0][0], 660.0f, 0.01);
    ASSERT_FALSE(ofType(all, PdPlayer::Macro1).isEmpty());
    EXPECT_NEAR(ofType(all, PdPlayer::Macro1).last()[0], 0.9f, 1e-6);
    ASSERT_GE(altered.size(), 1);
    EXPECT_FALSE(altered.last()[1].toBool());
}

TEST_F(NodeParams, SoftResetRestartsTheNote)
{
    mSettings->softNodeReset = true;
    const ArborRatio r(3, 2);
    toggle(r);
    play(ArborNodeSelectToggleEvent(r));
    play(Type::SetMacro1, 0.9f);
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    QSignalSpy selected(mPlayer.get(), &PdPlayer::nodeSelected);
    sent();
    play(ArborNodeResetEvent(r, 0.0f)); // selected again afterwards
    const QList<SentList> lists = sent();
    ASSERT_EQ(toggled.size(), 2);
    EXPECT_FALSE(toggled[0][1].toBool());
    EXPECT_TRUE(toggled[1][1].toBool());
    const auto gates = ofType(lists, PdPlayer::Gate);
    ASSERT_EQ(gates.size(), 2);
    EXPECT_EQ(gates[0][0], 0.0f);
    EXPECT_EQ(gates[1][0], 1.0f);
    ASSERT_EQ(selected.size(), 2);
    EXPECT_FALSE(selected[0][1].toBool());
    EXPECT_TRUE(selected[1][1].toBool());
}

TEST_F(NodeParams, ResetAllNodesAndMacros)
{
    mSettings->softNodeReset = false;
    mPlayer->onMacroNamesReceived("a(0.1):b(0.2):c(0.3)");
    const ArborRatio a(3, 2), b(5, 4);
    toggle(a);
    toggle(b);
    play(ArborNodeSelectToggleEvent(a));
    play(ArborNodeSelectToggleEvent(b));
    play(ArborNodeSelectToggleEvent(b)); // b altered, not selected
    QSignalSpy macros(mPlayer.get(), &PdPlayer::macroValueChanged);
    QSignalSpy glissResets(mPlayer.get(), &PdPlayer::resetGlissSliders);
    QSignalSpy altered(mPlayer.get(), &PdPlayer::nodeAltered);
    QSignalSpy selected(mPlayer.get(), &PdPlayer::nodeSelected);
    play(Type::ResetAllNodesAndMacros, 0.0f);
    EXPECT_EQ(macros.size(), 3);
    EXPECT_EQ(glissResets.size(), 1);
    // Both altered nodes are reset; the selected one is selected again as a
    // fresh altered node.
    int resetCount = 0;
    for (const auto& args : altered)
        resetCount += args[1].toBool() ? 0 : 1;
    EXPECT_EQ(resetCount, 2);
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_EQ(ratioOf(selected.last()[0]), a);
    EXPECT_TRUE(selected.last()[1].toBool());

    selected.clear();
    play(Type::ResetAllNodesAndMacrosDeselect, 0.0f);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_FALSE(selected[0][1].toBool());
}

TEST_F(NodeParams, DeselectAllInSelectionOrder)
{
    const ArborRatio rs[] = {{5, 4}, {3, 2}, {7, 4}};
    for (const ArborRatio& r : rs)
        play(ArborNodeSelectToggleEvent(r));
    QSignalSpy selected(mPlayer.get(), &PdPlayer::nodeSelected);
    QSignalSpy toggled(mPlayer.get(), &PdPlayer::noteToggled);
    play(Type::DeselectAll, 0.0f);
    ASSERT_EQ(selected.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ratioOf(selected[i][0]), rs[i]);
        EXPECT_FALSE(selected[i][1].toBool());
    }
    EXPECT_EQ(toggled.size(), 0);
}

TEST_F(NodeParams, HoldOnAndOff)
{
    const ArborRatio rs[] = {{5, 4}, {3, 2}, {7, 4}};
    for (const ArborRatio& r : rs)
        toggle(r);
    QSignalSpy hold(mPlayer.get(), &PdPlayer::nodeHold);
    play(Type::HoldActive, 1.0f);
    ASSERT_EQ(hold.size(), 3);
    for (const auto& args : hold)
        EXPECT_TRUE(args[1].toBool());
    hold.clear();
    play(Type::HoldActive, 0.0f);
    ASSERT_EQ(hold.size(), 3);
    for (const auto& args : hold)
        EXPECT_FALSE(args[1].toBool());
}

TEST_F(NodeParams, SelectAllSoundingSelectsEachOnce)
{
    toggle(ArborRatio(5, 4));
    toggle(ArborRatio(3, 2));
    play(ArborNodeSelectToggleEvent(ArborRatio(3, 2)));
    QSignalSpy selected(mPlayer.get(), &PdPlayer::nodeSelected);
    play(Type::SelectAllSounding, 0.0f);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(ratioOf(selected[0][0]), ArborRatio(5, 4));
}

TEST_F(NodeParams, RelativeSelectionIsMadeAbsoluteWithThePlayersTransposition)
{
    play(Type::TransposePrime, 3.0f);
    QSignalSpy selected(mPlayer.get(), &PdPlayer::nodeSelected);
    play(ArborNodeSelectToggleEvent(ArborRatio(5, 4)));
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(ratioOf(selected[0][0]), ArborRatio(15, 8));
}

// The node lists have room for NODE_TABLE_CAPACITY nodes with values of
// their own, made when the player starts. A new node beyond it is not
// selected: the audio thread refuses it without allocating, and the GUI
// thread logs the warning, a few in full and then counted. A node that has
// values of its own already is selected again as before.
TEST_F(NodeParams, ANewNodeBeyondTheRoomIsRefusedWithoutAllocating)
{
    constexpr std::size_t ROOM = PdPlayer::NODE_TABLE_CAPACITY;
    constexpr int BEYOND = WarningLimiter::BURST + 3;
    auto node = [](std::size_t n) { return ArborRatio(std::uint64_t(2 * n + 1), 1024); };
    for (std::size_t n = 0; n < ROOM; ++n)
        play(ArborNodeSelectToggleEvent(node(n)));

    QSignalSpy selected(mPlayer.get(), &PdPlayer::nodeSelected);
    QSignalSpy altered(mPlayer.get(), &PdPlayer::nodeAltered);
    MessageCapture capture;
    std::size_t allocated = 0;
    std::thread audio([&] {
        for (int k = 0; k < BEYOND; ++k) {
            const ArborNodeSelectToggleEvent beyond(node(ROOM + std::size_t(k)));
            mPlayer->queueEventGui(&beyond);
        }
        allocations::arm();
        mPlayer->processEvents();
        allocated = allocations::disarm();
    });
    audio.join();
    // A build with AddressSanitizer counts nothing; the refusal is checked
    // below all the same.
    if (allocations::counting()) {
        EXPECT_EQ(allocated, 0u);
    }
    const QString warning = QString("at most %1 nodes keep values of their own").arg(ROOM);
    ASSERT_TRUE(waitUntil([&] { return capture.count(warning) >= WarningLimiter::BURST; }))
        << capture.messages().join('\n').toStdString();
    EXPECT_EQ(capture.count(warning), WarningLimiter::BURST);
    EXPECT_TRUE(capture.contains(QString("Node %1 not selected").arg(node(ROOM).toString())));
    EXPECT_EQ(selected.size(), 0);
    EXPECT_EQ(altered.size(), 0);

    // Deselected, a node keeps its values, and its place: it is selected again.
    play(ArborNodeSelectToggleEvent(node(7)));
    play(ArborNodeSelectToggleEvent(node(7)));
    ASSERT_EQ(selected.size(), 2);
    EXPECT_TRUE(selected[1][1].toBool());
    EXPECT_EQ(capture.count(warning), WarningLimiter::BURST);

    // The refusals that were only counted are logged when the player goes.
    mPlayer.reset();
    EXPECT_EQ(capture.count(QString("Node selection refused %1 more times").arg(BEYOND - WarningLimiter::BURST)), 1)
        << capture.messages().join('\n').toStdString();
}

} // namespace
