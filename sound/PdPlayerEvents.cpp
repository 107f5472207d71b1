#include "sound/PdPlayer.h"

#include "core/AudibleWindow.h"
#include "core/Settings.h"
#include "model/ArborConstants.h"

#include <algorithm>
#include <cmath>
#include <iterator>

// ---------------------------------------------------------------------------
// Events that change one value of the player's state: the transposition, the
// volumes, the monophonic mode, the base frequency and the enabled primes,
// and the reports passed on unchanged (audio thread)

void PdPlayer::executeTranspositionEvent(const PdMessageBuffer::Chunk& chunk)
{
    if (chunk.type == ArborEvent::TransposePrime)
        transposeByPrime(chunk.value);
    else if (chunk.type == ArborEvent::TransposeRatio)
        transposeByRatio(chunk.ratio());
}

void PdPlayer::transposeByPrime(float value)
{
    // Range-checked before the conversion: only 0 and the signed primes.
    if (std::fabs(value) >= PlayerConstants::PRIME_VALUE_LIMIT)
        return;
    const int k = int(value + std::copysign(0.5f, value));
    if (k == 0) {
        mTranspose = ArborRatio(1, 1);
        report(PlayerReport::transposed(mTranspose, PlayerConstants::TRANSPOSE_RESET_STEP));
        return;
    }
    if (!ArborConstants::isValidPrime(k))
        return;
    const ArborConstants::Rational& prime = ArborConstants::PRIME_RATIONALS[std::abs(k)];
    const ArborRatio::Fraction step =
        k > 0 ? prime : ArborRatio::Fraction(prime.denominator(), prime.numerator());
    ArborRatio::Fraction product;
    // A step that would overflow the transposition is refused, and so is one
    // that would leave the 1/1 silent.
    if (!ArborRatio::multiplyExact(mTranspose.mFraction, step, product) || !keepsOneOneSounding(product))
        return;
    mTranspose = ArborRatio(product);
    report(PlayerReport::transposed(mTranspose, k));
}

void PdPlayer::transposeByRatio(const ArborRatio& r)
{
    // A record without a ratio is ignored, and so is one that would overflow.
    if (r.isZero())
        return;
    ArborRatio::Fraction product;
    if (!ArborRatio::multiplyExact(mTranspose.mFraction, r.mFraction, product) || !keepsOneOneSounding(product))
        return;
    mTranspose = ArborRatio(product);
    report(PlayerReport::transposed(mTranspose, PlayerConstants::TRANSPOSE_BY_RATIO_STEP));
}

bool PdPlayer::keepsOneOneSounding(const ArborRatio& transposition)
{
    // The arbor offers only transpositions that keep the 1/1 sounding, but it
    // learns of each one only from its report: presses quicker than that, the
    // window's queued presses during a patch change and the instrument's
    // events are judged here, in their order, against the transposition in
    // force. A refusal changes nothing; the GUI thread warns of the
    // instrument's.
    const float oneOne = frequencyOf(transposition);
    if (AudibleWindow::sounds(oneOne))
        return true;
    report(PlayerReport::transpositionRefused(oneOne, mChunksFromSerial));
    return false;
}

void PdPlayer::executeVolumeEvent(const PdMessageBuffer::Chunk& chunk)
{
    const float v = chunk.value;
    switch (chunk.type) {
    case ArborEvent::VoiceVolumeChange:
    case ArborEvent::VoiceVolumeSet:
        // Nothing goes to the patch: the next note-on takes the new volume.
        mVoiceVolume = chunk.type == ArborEvent::VoiceVolumeSet ? v : mVoiceVolume + v;
        report(PlayerReport::voiceVolumeChanged(mVoiceVolume));
        return;
    case ArborEvent::MasterVolumeChange:
    case ArborEvent::MasterVolumeSet:
        // Outside values (the instrument's) stay within what the volume
        // slider allows, and so does what the settings save of them.
        mMasterVolume = float(Settings::MASTER_VOLUME_LIMITS.clamp(
            chunk.type == ArborEvent::MasterVolumeSet ? v : mMasterVolume + v));
        sendPdVolumeMessage(mMasterVolume);
        report(PlayerReport::volumeChanged(mMasterVolume));
        return;
    default:
        return;
    }
}

void PdPlayer::executeOtherEvent(const PdMessageBuffer::Chunk& chunk)
{
    const float v = chunk.value;
    switch (chunk.type) {
    case ArborEvent::SetMonophonic:
        mMonophonic = v > PlayerConstants::MONOPHONIC_ABOVE;
        mMonoVoice = -1;
        report(PlayerReport::monophonicChanged(mMonophonic));
        return;
    case ArborEvent::SetBaseFrequency:
        setBaseFrequency(v);
        return;
    case ArborEvent::TogglePrimeEnabled:
        togglePrimeEnabled(v);
        return;
    case ArborEvent::NodesRecalled:
        report(PlayerReport::nodesRecalled());
        return;
    default:
        return;
    }
}

void PdPlayer::setBaseFrequency(float frequency)
{
    // Sounding notes keep their frequency until they start again. A 1/1 is
    // taken only when it sounds and so does the central node, the 1/1 under
    // the transposition in force. A refusal changes nothing: the GUI thread
    // warns of the instrument's (those that would not sound even untransposed
    // are refused before they reach the ring), and the window, whose check
    // may have met a transposition that the arbor had not yet heard of, is
    // told the 1/1 in force, so that it and the settings show that again.
    if (AudibleWindow::sounds(frequency) && AudibleWindow::sounds(mTranspose.frequencyAt(frequency))) {
        mBaseFrequency = frequency;
        report(PlayerReport::baseFrequencyChanged(mBaseFrequency));
    } else if (mChunksFromSerial) {
        report(PlayerReport::baseFrequencyRefused(frequency, mTranspose));
    } else {
        report(PlayerReport::baseFrequencyChanged(mBaseFrequency));
    }
}

void PdPlayer::togglePrimeEnabled(float value)
{
    // Range-checked before the conversion: only the entries of PRIMES. The
    // flag gates TogglePathNote alone; sounding notes are not touched.
    if (std::fabs(value) >= PlayerConstants::PRIME_VALUE_LIMIT)
        return;
    const int p = int(value);
    if (std::find(std::begin(ArborConstants::PRIMES), std::end(ArborConstants::PRIMES), p)
        == std::end(ArborConstants::PRIMES))
        return;
    mPrimeEnabled[std::size_t(p)] = !mPrimeEnabled[std::size_t(p)];
    report(PlayerReport::primeEnabledToggled(p, mPrimeEnabled[std::size_t(p)]));
}
