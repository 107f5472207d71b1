#pragma once

#include "model/ArborPath.h"

#include <boost/rational.hpp>

#include <QMetaType>
#include <QString>

#include <cstddef>
#include <type_traits>

// An exact just-intonation frequency ratio: a reduced fraction of unsigned
// 64-bit integers. 0/1 stands for "no ratio" (the default). Equality and hash
// use the fraction alone.
//
// A plain value of two 64-bit numbers: it never allocates (except for its
// text forms), and the player's fixed message records carry its fraction.
// Threads: everything is pure and may run on any thread; toString() without
// arguments reads the option "ratiosWithinOctave", which is atomic. The forms
// that take the transposition as an argument are pure too; getAbsRatio(),
// getRelativeFromAbsoluteRatio() and toStringAbs() without arguments read the
// arbor's transposition and run on the GUI thread only.
class ArborRatio
{
public:
    using Fraction = boost::rational<unsigned long long>;

    // 0/1, no ratio.
    constexpr ArborRatio() = default;
    // num/den, reduced. A zero denominator throws boost::bad_rational, so
    // callers that take numbers from outside check it first.
    ArborRatio(unsigned long long num, unsigned long long den);
    // The product of the path's prime ratios (1/1 for the root). The invalid
    // path, or a step that is no valid signed prime, gives 0/1.
    explicit ArborRatio(const ArborPath& path);
    explicit ArborRatio(const ArborPathUnlimited& path);
    ArborRatio(const Fraction& fraction);

    unsigned long long numerator() const { return mFraction.numerator(); }
    unsigned long long denominator() const { return mFraction.denominator(); }
    bool isZero() const { return mFraction.numerator() == 0; }

    // The frequency of this ratio over a 1/1 of oneOne Hz, as the player
    // computes it for a note: everything that judges whether a ratio sounds
    // (the player, the arbor, the options window) uses this one product.
    float frequencyAt(float oneOne) const { return float(numerator()) / float(denominator()) * oneOne; }

    // this = this * r, cancelling the cross factors first. Wraps modulo 2^64
    // when the reduced product does not fit; canMultiplyWith() tells first.
    ArborRatio& operator*=(const ArborRatio& r);
    // False (with a debug message) when the exact product of this and r does
    // not fit into 64 bits, or its value strays from the floating-point
    // product by more than 0.00001.
    bool canMultiplyWith(const ArborRatio& r) const;

    // "num/den" in decimal; with withinOctave first brought into the octave
    // from 1 (inclusive) to 2 (exclusive). 0/1 prints as it is. Exact for
    // every 64-bit numerator and denominator (the octave reduction may need
    // one bit more than 64, which the text then shows).
    QString toString(bool withinOctave) const;
    // The same with the option "ratiosWithinOctave" (on when no settings
    // exist, as its default).
    QString toString() const;

    // This ratio times the transposition, reduced. When the reduced product
    // does not fit into 64 bits, a debug message is logged, *fits (when given)
    // is cleared and 0/1 is returned instead of a wrapped value.
    Fraction getAbsRatio(const Fraction& transpose, bool* fits = nullptr) const;
    // This ratio divided by the transposition, reduced; the same report on
    // overflow, and 0/1 for a zero transposition.
    Fraction getRelativeFromAbsoluteRatio(const Fraction& transpose, bool* fits = nullptr) const;
    // The text of this ratio times the transposition, computed exactly (never
    // wrapped), optionally brought into the octave.
    QString toStringAbs(const Fraction& transpose, bool withinOctave) const;

    // The same three with the transposition of the arbor (Arbor::instance(),
    // 1/1 when there is none) and, for the text, the option
    // "ratiosWithinOctave". GUI thread only: the arbor changes there.
    Fraction getAbsRatio() const;
    Fraction getRelativeFromAbsoluteRatio() const;
    QString toStringAbs() const;

    // The prime steps whose ratio is this ratio: +p for 3..31 dividing the
    // numerator, -p for those dividing the denominator, then +2 and -2 steps.
    // Prime factors above 31 are passed over; steps beyond the capacity are
    // dropped. The ratio 0/1 gives the invalid path.
    ArborPathUnlimited getUnlimitedPathFromRatio() const;
    ArborPath getPathFromRatio() const;

    bool operator==(const ArborRatio& other) const
    {
        return mFraction.numerator() == other.mFraction.numerator()
            && mFraction.denominator() == other.mFraction.denominator();
    }

    // The exact product a * b, reduced, when it fits into 64 bits.
    static bool multiplyExact(const Fraction& a, const Fraction& b, Fraction& product);

    Fraction mFraction;
};

static_assert(sizeof(ArborRatio) == 16);
static_assert(std::is_trivially_copyable_v<ArborRatio>);

// h = seed * 31 + num, then h = h * 31 + den, in wrapping 64-bit arithmetic;
// the hash is the low 32 bits. Equal ratios hash alike; with the seed 0 the
// ratio 1/1 hashes to 32.
size_t qHash(const ArborRatio& ratio, size_t seed = 0);

Q_DECLARE_METATYPE(ArborRatio)
