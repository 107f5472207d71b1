/*
 * Builds the raw bytes of every MIDI message the output sends, as free functions over plain
 * values. Frequencies become fractional note numbers. Those are clamped into range and turned into
 * MTS tuning triples or MPE pitch-bend values. Messages are fixed three-byte arrays, except MTS
 * messages, which the caller assembles in its own vector through begin, append and end.
 * Out-of-range data values are clamped instead of masked, so a stray key or velocity never spills
 * into the status bits.
 */
#include "io/MidiMessages.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace midi {

namespace {

Byte dataByte(int value)
{
    // Clamps rather than masks, so -5 gives 0 and 200 gives 127.
    return Byte(std::clamp(value, 0, 127));
}

Byte status(int kind, int channel)
{
    // The channel keeps only its low four bits, so channel 17 is sent on channel 1.
    return Byte(kind | (channel & 0x0F));
}

} // namespace

double noteNumber(double frequency)
{
    // The negated test also catches NaN, which fails every comparison. For example, 880 Hz gives
    // 12 × 1 + 69 = 81.
    if (!(frequency > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 12.0 * std::log2(frequency / REFERENCE_FREQUENCY) + REFERENCE_NOTE;
}

NoteRange noteRange(double note)
{
    // NaN and minus infinity both fail this test, so they count as below the range.
    if (!(note >= 0.0))
        return NoteRange::Below;
    if (note >= 128.0)
        return NoteRange::Above;
    return NoteRange::Inside;
}

double clampNote(double note)
{
    switch (noteRange(note)) {
    case NoteRange::Below:
        return 0.0;
    case NoteRange::Above:
        return HIGHEST_NOTE;
    case NoteRange::Inside:
        break;
    }
    return note;
}

int roundedNote(double clampedNote)
{
    // The clamped maximum 127.99999 rounds to 128, which this limits to 127.
    return std::min(int(std::round(clampedNote)), 127);
}

MtsTuning mtsTuning(double clampedNote)
{
    // Worked example: 127.99999 gives y = 127.99872, so yy = 127. z = 127.84 rounds to 128, which
    // carries into yy and then into xx = 128. That falls back to the truncated 127 127 127, and
    // the reserved-value check turns it into 127 127 126. A plain 60.5 gives 60 64 0.
    const double n = clampNote(clampedNote);
    int xx = int(n);
    const double y = (n - xx) * 128.0;
    int yy = int(y);
    const double z = (y - yy) * 128.0;
    int zz = int(std::round(z));
    if (zz == 128) {
        zz = 0;
        ++yy;
    }
    if (yy == 128) {
        yy = 0;
        ++xx;
    }
    if (xx == 128) {
        xx = 127;
        yy = int(y);
        zz = int(z);
    }
    // 7F 7F 7F means "no change" to a receiver; the highest tuning it can
    // be told is one step below.
    if (xx == 127 && yy == 127 && zz == 127)
        zz = 126;
    return {Byte(xx), Byte(yy), Byte(zz)};
}

void beginMtsMessage(std::vector<Byte>& message)
{
    // The header byte by byte: GCC 12 warns falsely about a range insert
    // into the emptied vector.
    static constexpr Byte HEADER[] = {0xF0, 0x7F, 0x7F, 0x08, 0x02, 0x00, 0x00};
    message.clear();
    for (Byte b : HEADER)
        message.push_back(b);
}

void appendMtsEntry(std::vector<Byte>& message, int key, MtsTuning tuning)
{
    message.push_back(dataByte(key));
    message.push_back(tuning.semitone);
    message.push_back(tuning.msb);
    message.push_back(tuning.lsb);
}

int endMtsMessage(std::vector<Byte>& message)
{
    // After the 7-byte header each entry adds 4 bytes, so a message of 7 + 4k bytes gives k. This
    // must run before the end byte is pushed.
    const int count = int((message.size() - (MTS_OVERHEAD - 1)) / MTS_ENTRY_SIZE);
    // Index 6 is the last header byte, left as a placeholder by beginMtsMessage.
    message[6] = dataByte(count);
    message.push_back(0xF7);
    return count;
}

int velocityFromLevel(double level)
{
    // For example, 0.5 gives 63.5, which is truncated to 63.
    const double velocity = level * 127.0;
    if (!(velocity > 0.0))
        return 0;
    if (velocity >= 127.0)
        return 127;
    return int(velocity);
}

int clampVelocity(int velocity)
{
    return std::clamp(velocity, 0, 127);
}

ChannelMessage noteOn(int channel, int key, int velocity)
{
    return {status(0x90, channel), dataByte(key), Byte(clampVelocity(velocity))};
}

ChannelMessage noteOff(int channel, int key)
{
    return {status(0x80, channel), dataByte(key), 0x40};
}

ChannelMessage allNotesOff(int channel)
{
    return {status(0xB0, channel), 0x7B, 0x00};
}

ChannelMessage pitchBendMessage(int channel, Byte lsb, Byte msb)
{
    return {status(0xE0, channel), Byte(lsb & 0x7F), Byte(msb & 0x7F)};
}

ChannelMessage centreBend(int channel)
{
    return pitchBendMessage(channel, 0x00, 0x40);
}

PitchBend mpePitchBend(double note, double exactNote, int channelNote, int rangeCents)
{
    PitchBend result;
    const double range = std::max(rangeCents, 1);
    // Example with a range of 200 cents: exactNote 60.3 and channelNote 60. Note 60.3 has glide 0,
    // so the bend is 30 cents, the factor is 0.15 and x = 73.6, giving msb 73 and lsb round(76.8)
    // = 77. Note 62.3 has glide 200, above 150, so the bend is limited to 30 + 150 = 180 cents.
    const double glide = (note - exactNote) * 100.0;
    const double base = (exactNote - channelNote) * 100.0;
    if (glide < 50.0 - range)
        result.bendCents = base + (50.0 - range);
    else if (glide > range - 50.0)
        result.bendCents = base + (range - 50.0);
    else
        result.bendCents = (note - channelNote) * 100.0;
    result.factor = result.bendCents / range;
    result.beyondRange = std::abs(result.factor) > 1.0;

    if (result.factor >= 1.0) {
        result.msb = result.lsb = 0x7F;
    } else if (result.factor <= -1.0) {
        result.msb = result.lsb = 0x00;
    } else {
        const double x = result.factor * 64.0 + 64.0;
        int msb = int(x);
        int lsb = int(std::round((x - msb) * 128.0));
        if (lsb == 128) {
            lsb = 0;
            ++msb;
        }
        // A factor just below 1 can carry lsb into msb 128; that is sent as the top value 7F 7F.
        if (msb == 128)
            msb = lsb = 0x7F;
        result.msb = Byte(msb);
        result.lsb = Byte(lsb);
    }
    return result;
}

std::array<ChannelMessage, 6> pitchBendRangeRpn(int cents, int channel)
{
    // For example, 250 cents gives 2 semitones and 50 cents. The first four messages select RPN
    // 0,0 and write its two data bytes; the last two deselect the RPN.
    const int k = std::clamp(cents, 0, MAX_BEND_RANGE_CENTS);
    const int semitones = k / 100;
    const int rest = k - 100 * semitones;
    const Byte control = status(0xB0, channel);
    return {{
        {control, 0x64, 0x00},
        {control, 0x65, 0x00},
        {control, 0x06, Byte(semitones)},
        {control, 0x26, Byte(rest)},
        {control, 0x64, 0x7F},
        {control, 0x65, 0x7F},
    }};
}

} // namespace midi
