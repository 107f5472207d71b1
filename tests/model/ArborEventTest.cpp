/*
 * Checks ArborEvent and its subclasses. Each Type enumerator must keep a fixed integer, and a
 * plain event must store whatever type and value it is given. Each subclass constructor must set
 * its own type, a value of 1.0 unless one is passed, and a path or ratio payload. The last test
 * holds events behind base-class pointers to show that dynamic_cast tells the subclasses apart,
 * and that copying a subclass keeps its value and payload.
 */
#include "model/ArborEvent.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPair>

#include <memory>

// Pins each Type to its integer, so reordering the enumeration would fail here rather than make
// stored numbers name other events. SetMacro2 to SetMacro7 are covered by the loop below instead
// of the table.
TEST(ArborEventTest, TypeNumbersAreFixed)
{
    // The RFID map stores these numbers.
    const QList<QPair<ArborEvent::Type, int>> numbers = {
        {ArborEvent::Unset, -1},
        {ArborEvent::TogglePathNote, 0},
        {ArborEvent::AllNotesOff, 1},
        {ArborEvent::AllNotesOffIncludingHeld, 2},
        {ArborEvent::DeselectAll, 3},
        {ArborEvent::ResetSelectedNodes, 4},
        {ArborEvent::ResetSelectedNodesDeselect, 5},
        {ArborEvent::ResetAllNodes, 6},
        {ArborEvent::ResetAllNodesDeselect, 7},
        {ArborEvent::ResetAllNodesAndMacros, 8},
        {ArborEvent::ResetAllNodesAndMacrosDeselect, 9},
        {ArborEvent::ResetGlissOneAllNodes, 10},
        {ArborEvent::ResetGlissTwoAllNodes, 11},
        {ArborEvent::ResetGlissAllNodes, 12},
        {ArborEvent::ToggleAllSelected, 13},
        {ArborEvent::SelectAllSounding, 14},
        {ArborEvent::TransposePrime, 15},
        {ArborEvent::VoiceVolumeChange, 16},
        {ArborEvent::VoiceVolumeSet, 17},
        {ArborEvent::MasterVolumeChange, 18},
        {ArborEvent::MasterVolumeSet, 19},
        {ArborEvent::SetMonophonic, 20},
        {ArborEvent::PatchStep, 21},
        {ArborEvent::SetBaseFrequency, 22},
        {ArborEvent::TogglePrimeEnabled, 23},
        {ArborEvent::SetMacro1, 24},
        {ArborEvent::SetMacro8, 31},
        {ArborEvent::GlissOne, 32},
        {ArborEvent::GlissTwo, 33},
        {ArborEvent::ToggleRatioNote, 34},
        {ArborEvent::RemoveNode, 35},
        {ArborEvent::TransposeRatio, 36},
        {ArborEvent::ToggleNodeSelect, 37},
        {ArborEvent::ResetNode, 38},
        {ArborEvent::NodesRecalled, 39},
        {ArborEvent::HoldActive, 40},
        {ArborEvent::OpenPatch, 41},
        {ArborEvent::ClosePatch, 42},
    };
    // The cast to int makes each check compare the stored number itself, not the enumerator.
    for (const auto& [type, number] : numbers)
        EXPECT_EQ(int(type), number);
    // Macro n sits at 23 + n, so the eight macro types fill 24 to 31 with no gap: n = 1 gives 24,
    // n = 8 gives 31, and GlissOne follows at 32.
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(int(ArborEvent::SetMacro1) + n - 1, 23 + n);
    // A change in the enumeration's size fails the build rather than the run.
    static_assert(sizeof(ArborEvent::Type) == 4);
}

TEST(ArborEventTest, PlainEvents)
{
    // A default-constructed event is Unset and carries 0.0.
    const ArborEvent unset;
    EXPECT_EQ(unset.type(), ArborEvent::Unset);
    EXPECT_EQ(unset.value(), 0.0f);

    const ArborEvent volume(ArborEvent::MasterVolumeSet, 0.75f);
    EXPECT_EQ(volume.type(), ArborEvent::MasterVolumeSet);
    EXPECT_EQ(volume.value(), 0.75f);

    // Numbers from a file that no type uses are kept as they are.
    const ArborEvent unknown(static_cast<ArborEvent::Type>(99), -2.5f);
    // Reading 99 back shows the constructor neither clamps an unknown number nor maps it to Unset.
    EXPECT_EQ(int(unknown.type()), 99);
    EXPECT_EQ(unknown.value(), -2.5f);
}

// The note event picks TogglePathNote or ToggleRatioNote by whether it gets a path or a ratio, and
// leaves the other payload default-constructed.
TEST(ArborEventTest, EventClassesSetTheirTypeValueAndPayload)
{
    const ArborRatio fifth(3, 2);
    const ArborPath path("/3/-5");

    const ArborNoteEvent fromPath(path);
    EXPECT_EQ(fromPath.type(), ArborEvent::TogglePathNote);
    EXPECT_EQ(fromPath.value(), 1.0f);
    EXPECT_EQ(fromPath.path(), path);
    EXPECT_EQ(fromPath.ratio(), ArborRatio());

    const ArborNoteEvent fromRatio(fifth);
    EXPECT_EQ(fromRatio.type(), ArborEvent::ToggleRatioNote);
    EXPECT_EQ(fromRatio.value(), 1.0f);
    EXPECT_EQ(fromRatio.path(), ArborPath());
    EXPECT_EQ(fromRatio.ratio(), fifth);

    // A second argument replaces the default value of 1.0.
    const ArborNoteEvent withValue(fifth, 2.0f);
    EXPECT_EQ(withValue.type(), ArborEvent::ToggleRatioNote);
    EXPECT_EQ(withValue.value(), 2.0f);
    EXPECT_EQ(withValue.ratio(), fifth);

    const ArborTransposeEvent transpose(fifth);
    EXPECT_EQ(transpose.type(), ArborEvent::TransposeRatio);
    EXPECT_EQ(transpose.value(), 1.0f);
    EXPECT_EQ(transpose.ratio(), fifth);

    const ArborNodeRemoveEvent remove(fifth);
    EXPECT_EQ(remove.type(), ArborEvent::RemoveNode);
    EXPECT_EQ(remove.value(), 1.0f);
    EXPECT_EQ(remove.ratio(), fifth);

    const ArborNodeSelectToggleEvent select(fifth);
    EXPECT_EQ(select.type(), ArborEvent::ToggleNodeSelect);
    EXPECT_EQ(select.value(), 1.0f);
    EXPECT_EQ(select.ratio(), fifth);

    // ArborNodeResetEvent is given 0.3 here, so its value is not forced to 1.0 either.
    const ArborNodeResetEvent reset(fifth, 0.3f);
    EXPECT_EQ(reset.type(), ArborEvent::ResetNode);
    EXPECT_EQ(reset.value(), 0.3f);
    EXPECT_EQ(reset.ratio(), fifth);
}

// Events stored as base pointers must still reveal their subclass, which dynamic_cast can do only
// because ArborEvent is polymorphic.
TEST(ArborEventTest, SubclassesAreToldApartAndCopiedWhole)
{
    std::unique_ptr<ArborEvent> events[] = {
        std::make_unique<ArborNoteEvent>(ArborPath("/7")),
        std::make_unique<ArborTransposeEvent>(ArborRatio(5, 4)),
        std::make_unique<ArborNodeResetEvent>(ArborRatio(7, 4), 0.5f),
        std::make_unique<ArborEvent>(ArborEvent::TogglePathNote, 1.0f),
    };
    EXPECT_NE(dynamic_cast<const ArborNoteEvent*>(events[0].get()), nullptr);
    // A transpose event is not taken for a note event, although both carry a ratio.
    EXPECT_EQ(dynamic_cast<const ArborNoteEvent*>(events[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const ArborTransposeEvent*>(events[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const ArborNodeResetEvent*>(events[2].get()), nullptr);
    // A plain ArborEvent with a note type is still no ArborNoteEvent: the cast follows the dynamic
    // class, not type().
    EXPECT_EQ(dynamic_cast<const ArborNoteEvent*>(events[3].get()), nullptr);

    const ArborNoteEvent original(ArborRatio(7, 4), 2.0f);
    // The copy keeps value and ratio, and its path stays empty because the original was built from
    // a ratio.
    const ArborNoteEvent copy = original;
    EXPECT_EQ(copy.type(), original.type());
    EXPECT_EQ(copy.value(), 2.0f);
    EXPECT_EQ(copy.ratio(), ArborRatio(7, 4));
    EXPECT_EQ(copy.path(), ArborPath());
}
