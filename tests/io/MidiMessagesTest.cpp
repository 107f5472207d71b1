/*
 * Checks the MIDI helpers one at a time against exact bytes: frequency to note number, with range,
 * clamping and rounding; MTS tuning bytes and their carries; MPE pitch-bend values and their
 * limits; the six-message pitch-bend-range RPN; and the clamping of channel-message data bytes.
 * Each test runs a table of inputs and streams the input on failure, so a failing case names
 * itself.
 */
#include "io/MidiMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using midi::MtsTuning;

TEST(MidiMessages, NoteNumbers)
{
    // The note number is 69 plus 12 per octave above 440 Hz. 880 Hz is one octave up, so 81. 550
    // Hz is 69 + 12 * log2(1.25), about 72.8631.
    EXPECT_DOUBLE_EQ(midi::noteNumber(440.0), 69.0);
    EXPECT_DOUBLE_EQ(midi::noteNumber(880.0), 81.0);
    EXPECT_NEAR(midi::noteNumber(550.0), 72.8631, 1e-4);
    // Zero, negative and NaN frequencies have no real note number, yet whatever noteNumber returns
    // for them must fall Below the range and clamp to note 0.
    for (double bad : {0.0, -440.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(midi::noteRange(midi::noteNumber(bad)), midi::NoteRange::Below) << bad;
        EXPECT_EQ(midi::clampNote(midi::noteNumber(bad)), 0.0) << bad;
    }
    // The range is half-open: 127.99 is still inside and 128.0 is above.
    EXPECT_EQ(midi::noteRange(128.0), midi::NoteRange::Above);
    EXPECT_EQ(midi::noteRange(127.99), midi::NoteRange::Inside);
    EXPECT_EQ(midi::clampNote(200.0), midi::HIGHEST_NOTE);
    // Rounding goes half up, so 72.5 becomes 73 and 72.4999 becomes 72.
    EXPECT_EQ(midi::roundedNote(72.5), 73);
    EXPECT_EQ(midi::roundedNote(72.4999), 72);
    // HIGHEST_NOTE lies just under 128 and still rounds to 127, never past the last key.
    EXPECT_EQ(midi::roundedNote(midi::HIGHEST_NOTE), 127);
}

TEST(MidiMessages, MtsTuningsAndTheirCarries)
{
    struct Case
    {
        double note;
        MtsTuning tuning;
    };
    // A tuning is the semitone plus the MSB and LSB of a 14-bit fraction. In the fourth case the
    // fraction is 5.997/128 of a semitone, so the LSB 127.6 rounds to 128 and carries, giving MSB
    // 6 and LSB 0. The last two cases round towards the top but must stay at 127 127 126.
    const Case cases[] = {
        {0.0, {0, 0, 0}},
        {69.0, {69, 0, 0}},
        {127.5, {127, 64, 0}},
        {60.0 + (5.0 + 127.6 / 128.0) / 128.0, {60, 6, 0}},  // zz carries into yy
        {69.99999, {70, 0, 0}},                              // zz and yy carry into xx
        {midi::HIGHEST_NOTE, {127, 127, 126}},               // never 7F 7F 7F ("no change")
        {127.0 + (127.0 + 126.2 / 128.0) / 128.0, {127, 127, 126}},
        {127.0 + (127.0 + 127.2 / 128.0) / 128.0, {127, 127, 126}},
    };
    for (const Case& c : cases) {
        const MtsTuning t = midi::mtsTuning(c.note);
        EXPECT_EQ(t, c.tuning) << c.note << ": " << int(t.semitone) << " " << int(t.msb) << " " << int(t.lsb);
    }
}

TEST(MidiMessages, PitchBendCarriesAndLimits)
{
    struct Case
    {
        double bendCents;
        int range;
        int msb;
        int lsb;
        bool beyond;
    };
    // A bend of +range cents reaches 127 127 and -range reaches 0 0. Anything further is pinned
    // there and flagged beyond.
    const Case cases[] = {
        {0.0, 100, 64, 0, false},
        {10.9359375, 100, 71, 0, false},   // x = 70.999: the LSB carries into the MSB
        {99.998, 100, 127, 127, false},    // the MSB carry past 127 gives the top
        {100.0, 100, 127, 127, false},
        {-100.0, 100, 0, 0, false},
        {150.0, 100, 127, 127, true},
        {-150.0, 100, 0, 0, true},
    };
    for (const Case& c : cases) {
        // At the exact pitch: the whole bend is the offset from the note.
        const double note = 60.0 + c.bendCents / 100.0;
        const midi::PitchBend bend = midi::mpePitchBend(note, note, 60, c.range);
        EXPECT_EQ(bend.msb, c.msb) << c.bendCents;
        EXPECT_EQ(bend.lsb, c.lsb) << c.bendCents;
        EXPECT_EQ(bend.beyondRange, c.beyond) << c.bendCents;
    }
    // A range of 0 cents bends to the extremes instead of dividing by zero.
    const midi::PitchBend zero = midi::mpePitchBend(60.2, 60.0, 60, 0);
    EXPECT_EQ(zero.msb, 0x7F);
    EXPECT_TRUE(zero.beyondRange);
}

TEST(MidiMessages, PitchBendRangeRpn)
{
    // Cents split into whole semitones (data entry MSB) and leftover cents (LSB), so 250 gives 2
    // and 50. Inputs are clamped to 0..12799, the most two data bytes can carry as 127 semitones
    // and 99 cents.
    const std::pair<int, std::array<int, 2>> cases[] = {
        {250, {2, 50}}, {200, {2, 0}}, {50, {0, 50}}, {0, {0, 0}}, {12799, {127, 99}}, {99999, {127, 99}},
        {-5, {0, 0}},
    };
    for (const auto& [cents, data] : cases) {
        const auto messages = midi::pitchBendRangeRpn(cents);
        // Controllers 64 and 65 select RPN 0, the pitch-bend range. Controllers 06 and 26 set it,
        // and 7F 7F deselects it so later data entry changes nothing.
        const std::array<midi::ChannelMessage, 6> expected = {{
            {0xB0, 0x64, 0x00},
            {0xB0, 0x65, 0x00},
            {0xB0, 0x06, midi::Byte(data[0])},
            {0xB0, 0x26, midi::Byte(data[1])},
            {0xB0, 0x64, 0x7F},
            {0xB0, 0x65, 0x7F},
        }};
        EXPECT_EQ(messages, expected) << cents;
    }
    // On another channel only the status bytes change.
    const auto channel9 = midi::pitchBendRangeRpn(250, 9);
    for (const midi::ChannelMessage& message : channel9)
        EXPECT_EQ(message[0], 0xB9);
    EXPECT_EQ(channel9[2][2], 2);
    EXPECT_EQ(channel9[3][2], 50);
}

TEST(MidiMessages, ChannelVoiceMessagesKeepDataBytesBelow128)
{
    // Out-of-range data is clamped, not masked: note 200 and velocity 300 both become 7F, while
    // channel 15 gives status 9F.
    EXPECT_EQ(midi::noteOn(15, 200, 300), (midi::ChannelMessage{0x9F, 0x7F, 0x7F}));
    EXPECT_EQ(midi::noteOff(3, 40), (midi::ChannelMessage{0x83, 40, 0x40}));
    EXPECT_EQ(midi::allNotesOff(9), (midi::ChannelMessage{0xB9, 0x7B, 0x00}));
    EXPECT_EQ(midi::centreBend(4), (midi::ChannelMessage{0xE4, 0x00, 0x40}));
    // Velocity is the level times 127, truncated: 0.999 gives 126.87, hence 126.
    EXPECT_EQ(midi::velocityFromLevel(0.999), 126);
}

} // namespace
