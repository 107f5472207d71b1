#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes of the MIDI messages the MIDI output sends: MIDI Tuning Standard
// single note tuning changes, channel voice messages, MPE pitch bends and the
// pitch-bend-range RPN. Plain functions without state, usable from any
// thread; nothing here allocates except appending to a caller's buffer
// beyond its capacity.
namespace midi {

using Byte = std::uint8_t;
using ChannelMessage = std::array<Byte, 3>;

// Note 69 is 440 Hz in 12-tone equal temperament.
constexpr double REFERENCE_FREQUENCY = 440.0;
constexpr double REFERENCE_NOTE = 69.0;
// The highest fractional note number a tuning or an MPE channel takes.
constexpr double HIGHEST_NOTE = 127.99999;
// An MTS message carries its entry count in one data byte.
constexpr int MTS_MAX_ENTRIES = 127;
// Header (7 bytes) and end of exclusive.
constexpr std::size_t MTS_OVERHEAD = 8;
constexpr std::size_t MTS_ENTRY_SIZE = 4;
// The largest pitch-bend range the RPN can carry: 127 semitones, 99 cents.
constexpr int MAX_BEND_RANGE_CENTS = 12799;

// The fractional note number of a frequency: 12 × log2(f / 440) + 69.
// A frequency that is not positive (or not a number) gives minus infinity,
// which every range check treats as below the range.
double noteNumber(double frequency);

enum class NoteRange { Inside, Below, Above };

// Where a note number lies against 0 to 128.
NoteRange noteRange(double note);
// The note number limited to 0 to HIGHEST_NOTE.
double clampNote(double note);
// A note number rounded to the nearest integer (halves away from zero), at
// most 127; the argument is a clamped note number.
int roundedNote(double clampedNote);

// The three data bytes xx yy zz of an MTS entry: the semitone and the 14-bit
// fraction above it in units of 1/16384 semitone.
struct MtsTuning
{
    Byte semitone = 0;
    Byte msb = 0;
    Byte lsb = 0;
    bool operator==(const MtsTuning&) const = default;
};

// The tuning of a clamped note number, with the carries into the next
// semitone. The highest tuning is 7F 7F 7E: 7F 7F 7F is reserved by the
// standard for "no change" and never produced.
MtsTuning mtsTuning(double clampedNote);

// An MTS real-time single note tuning change (device ID all, tuning program
// 0) is built as begin, one entry per key, end. The entry count byte is
// written by endMtsMessage.
void beginMtsMessage(std::vector<Byte>& message);
void appendMtsEntry(std::vector<Byte>& message, int key, MtsTuning tuning);
// Writes the count and the end of exclusive; returns the number of entries.
int endMtsMessage(std::vector<Byte>& message);

// A velocity from a level of 0 to 1: level × 127 truncated, limited to 0 to
// 127 (not a number gives 0).
int velocityFromLevel(double level);
int clampVelocity(int velocity);

ChannelMessage noteOn(int channel, int key, int velocity);
ChannelMessage noteOff(int channel, int key);
ChannelMessage allNotesOff(int channel);
ChannelMessage pitchBendMessage(int channel, Byte lsb, Byte msb);
ChannelMessage centreBend(int channel);

// The pitch bend of an MPE channel for the note number n of the voice's
// current frequency, given the exact note number with which the channel was
// taken, the channel's note and the range in cents. The glissando part
// (from the exact note) is limited to range - 50 cents either way.
struct PitchBend
{
    Byte lsb = 0;
    Byte msb = 0x40;
    double bendCents = 0.0;
    double factor = 0.0;
    // The bend lay beyond the range and was sent as the extreme value.
    bool beyondRange = false;
};
PitchBend mpePitchBend(double note, double exactNote, int channelNote, int rangeCents);

// The six messages that set the pitch-bend range of one channel to the given
// cents (0 to MAX_BEND_RANGE_CENTS), all with status 0xB0 + channel.
std::array<ChannelMessage, 6> pitchBendRangeRpn(int cents, int channel = 0);

} // namespace midi
