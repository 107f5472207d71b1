/*
 * Computes with just-intonation ratios held as reduced 64-bit fractions. It converts between
 * prime-step paths and fractions, multiplies with overflow detection, applies the arbor's
 * transposition and prints text. Arithmetic that may pass 64 bits is either checked by
 * multiplyExact (used by the transposition getters and canMultiplyWith) or done in unsigned
 * 128-bit numbers (the text forms). The argument-less forms read shared state through the Settings
 * and Arbor singletons and fall back to octave reduction on and to 1/1 when these are absent.
 * Paths become fractions by multiplying PRIME_RATIONALS entries, and fractions become paths by
 * dividing prime factors out again.
 */
#include "model/ArborRatio.h"

#include "core/Settings.h"
#include "model/Arbor.h"
#include "model/ArborConstants.h"

#include <QDebug>

#include <cmath>
#include <cstdint>
#include <numeric>

namespace {

using Fraction = ArborRatio::Fraction;
using Wide = unsigned __int128;

// All bits set; reduceToOctave doubles a only while a stays at or below half of this.
constexpr Wide WIDE_MAX = ~Wide(0);

// Brings a/b into [1, 2) by halving and doubling, compared without overflow.
// Doubling stops before it would overflow, so the loops end for every value;
// with 128-bit numbers made from 64-bit ones that never happens.
void reduceToOctave(Wide& a, Wide& b)
{
    // Needed, not just a shortcut: with a = 0 and an odd b the second loop would double 0 forever.
    if (a == 0)
        return;
    while (a / 2 >= b) { // a >= 2b
        // Halving an odd a would lose a bit, so b is doubled instead. Example 9/2: 4 >= 2 and 9 is
        // odd, so b = 4; 4 >= 4, so b = 8; 4 >= 8 fails, which gives 9/8.
        if (a & 1)
            b <<= 1; // b <= a / 2, so this fits
        else
            a >>= 1;
    }
    while (a < b) {
        // An odd b cannot be halved exactly, so a is doubled instead. Example 3/8: b is halved to
        // 4 and then to 2, and 3 < 2 fails, which gives 3/2.
        if (b & 1) {
            if (a > WIDE_MAX / 2)
                break;
            a <<= 1;
        } else {
            b >>= 1;
        }
    }
}

QString wideToString(Wide value)
{
    // Values that fit 64 bits use Qt's formatting; larger ones are printed digit by digit below.
    if (value <= Wide(UINT64_MAX))
        return QString::number(static_cast<quint64>(value));
    // 2^128 - 1 has 39 decimal digits, so 40 bytes hold any value.
    char digits[40];
    int n = 0;
    // Digits come out least significant first and are read back in reverse.
    while (value != 0) {
        digits[n++] = char('0' + int(value % 10));
        value /= 10;
    }
    QString text;
    text.reserve(n);
    while (n > 0)
        text += QLatin1Char(digits[--n]);
    return text;
}

// a and b are copies, so the octave reduction never changes the caller's ratio.
QString fractionText(Wide a, Wide b, bool withinOctave)
{
    if (withinOctave)
        reduceToOctave(a, b);
    return wideToString(a) + QLatin1Char('/') + wideToString(b);
}

bool readRatiosWithinOctave()
{
    const Settings* settings = Settings::instance();
    // With no settings the option counts as on, its default.
    return settings ? settings->ratiosWithinOctave.load() : true;
}

template <class Path>
Fraction fractionOfPath(const Path& path)
{
    // Starting at 1/1 makes the root path, which has no steps, give 1/1.
    Fraction product(1u);
    if (!path.isValid())
        return Fraction();
    // The step list ends at the first 0 or after MAX_STEPS entries.
    for (int i = 0; i < Path::MAX_STEPS && path.mSteps[i] != 0; ++i) {
        const int step = path.mSteps[i];
        if (!ArborConstants::isValidPrime(step))
            return Fraction();
        if (step > 0)
            product *= ArborConstants::PRIME_RATIONALS[step];
        else
            product /= ArborConstants::PRIME_RATIONALS[-step];
    }
    return product;
}

template <class Path>
Path pathOfFraction(const Fraction& fraction)
{
    // A zero numerator, the "no ratio" 0/1, gives the invalid path.
    unsigned long long n = fraction.numerator();
    unsigned long long d = fraction.denominator();
    if (n == 0 || d == 0)
        return Path::invalidPath();
    Path path;
    // Each prime p from 3 up: while it divides, one step of p, and the
    // octave-reduced ratio of p is taken out (n / p * 2^k < n, so no
    // overflow and the loops end).
    for (int i = 2; i < ArborConstants::NUMBER_OF_PRIMES; ++i) {
        const int p = ArborConstants::PRIMES[i];
        const unsigned long long octaves = ArborConstants::PRIME_RATIONALS[p].denominator();
        while (n % p == 0) {
            path.addLeaf(static_cast<signed char>(p));
            // If PRIME_RATIONALS[p] is p/2^k, taking one +p step out of n/d leaves (n / p * 2^k) /
            // d.
            n = n / p * octaves;
        }
    }
    for (int i = 2; i < ArborConstants::NUMBER_OF_PRIMES; ++i) {
        const int p = ArborConstants::PRIMES[i];
        const unsigned long long octaves = ArborConstants::PRIME_RATIONALS[p].denominator();
        while (d % p == 0) {
            path.addLeaf(static_cast<signed char>(-p));
            // Taking out a -p step, whose ratio is 2^k/p, leaves n / (d / p * 2^k).
            d = d / p * octaves;
        }
    }
    // Common powers of two cancel, so only the unbalanced twos become +2 or -2 steps.
    while (n % 2 == 0 && d % 2 == 0) {
        n /= 2;
        d /= 2;
    }
    while (n % 2 == 0) {
        path.addLeaf(2);
        n /= 2;
    }
    while (d % 2 == 0) {
        path.addLeaf(-2);
        d /= 2;
    }
    return path;
}

} // namespace

ArborRatio::ArborRatio(unsigned long long num, unsigned long long den)
    : mFraction(num, den)
{
}

ArborRatio::ArborRatio(const ArborPath& path)
    : mFraction(fractionOfPath(path))
{
}

ArborRatio::ArborRatio(const ArborPathUnlimited& path)
    : mFraction(fractionOfPath(path))
{
}

ArborRatio::ArborRatio(const Fraction& fraction)
    : mFraction(fraction)
{
}

ArborRatio& ArborRatio::operator*=(const ArborRatio& r)
{
    mFraction *= r.mFraction;
    return *this;
}

bool ArborRatio::multiplyExact(const Fraction& a, const Fraction& b, Fraction& product)
{
    // Both fractions are reduced, so cancelling the cross factors leaves a
    // reduced product; only then is it multiplied, with an overflow check.
    const unsigned long long g1 = std::gcd(a.numerator(), b.denominator());
    // Example: 3/2 times 4/3 gives g1 = gcd(3, 3) = 3 and g2 = gcd(4, 2) = 2, so num = 1 * 2 and
    // den = 1 * 1, which is 2/1.
    const unsigned long long g2 = std::gcd(b.numerator(), a.denominator());
    if (g1 == 0 || g2 == 0)
        return false; // a zero denominator; cannot happen for a valid fraction
    unsigned long long num = 0;
    unsigned long long den = 0;
    // The GCC/Clang builtin returns true when the true product does not fit the result type.
    if (__builtin_mul_overflow(a.numerator() / g1, b.numerator() / g2, &num))
        return false;
    if (__builtin_mul_overflow(a.denominator() / g2, b.denominator() / g1, &den))
        return false;
    product = Fraction(num, den);
    return true;
}

bool ArborRatio::canMultiplyWith(const ArborRatio& r) const
{
    // The product is formed three ways: as operator*= forms it, exactly with the overflow check,
    // and approximately in double precision.
    Fraction exact = mFraction;
    exact *= r.mFraction; // as operator*= does it, wrapped when it does not fit
    Fraction checked;
    const bool fits = multiplyExact(mFraction, r.mFraction, checked);

    const double approx = (double(numerator()) / double(denominator()))
                        * (double(r.numerator()) / double(r.denominator()));
    const double exactValue = double(exact.numerator()) / double(exact.denominator());
    // The tolerance is absolute, not relative to the size of the product.
    const float difference = float(std::fabs(exactValue - approx));
    // A NaN difference (0/0 after wrapping) counts as a failure too.
    if (!fits || !(difference <= 0.00001f)) {
        qDebug() << QString("canMultiply fail on %1 * %2:\n  test product: %3, real product: %4")
                        .arg(toString(), r.toString(),
                             QString::number(exactValue, 'g', QLocale::FloatingPointShortest),
                             QString::number(approx, 'g', QLocale::FloatingPointShortest));
        return false;
    }
    return true;
}

QString ArborRatio::toString(bool withinOctave) const
{
    return fractionText(numerator(), denominator(), withinOctave);
}

QString ArborRatio::toString() const
{
    return toString(readRatiosWithinOctave());
}

ArborRatio::Fraction ArborRatio::getAbsRatio(const Fraction& transpose, bool* fits) const
{
    Fraction product;
    // A zero this ratio gives 0/1 with fits set, so only *fits tells an overflow from a zero
    // result.
    const bool ok = multiplyExact(mFraction, transpose, product);
    if (fits)
        *fits = ok;
    if (!ok) {
        qDebug() << QString("Ratio %1 times the transposition %2/%3 does not fit 64 bits")
                        .arg(toString(false))
                        .arg(transpose.numerator())
                        .arg(transpose.denominator());
        return Fraction();
    }
    return product;
}

ArborRatio::Fraction ArborRatio::getRelativeFromAbsoluteRatio(const Fraction& transpose, bool* fits) const
{
    Fraction product;
    // A zero numerator would make the reciprocal's denominator zero, so it is rejected before the
    // Fraction is built.
    bool ok = transpose.numerator() != 0;
    if (ok)
        ok = multiplyExact(mFraction, Fraction(transpose.denominator(), transpose.numerator()), product);
    if (fits)
        *fits = ok;
    if (!ok) {
        qDebug() << QString("Ratio %1 divided by the transposition %2/%3 does not fit 64 bits")
                        .arg(toString(false))
                        .arg(transpose.numerator())
                        .arg(transpose.denominator());
        return Fraction();
    }
    return product;
}

QString ArborRatio::toStringAbs(const Fraction& transpose, bool withinOctave) const
{
    // Cross factors cancelled first; the product of two 64-bit numbers always
    // fits 128 bits, so the text is exact.
    const unsigned long long g1 = std::gcd(numerator(), transpose.denominator());
    const unsigned long long g2 = std::gcd(transpose.numerator(), denominator());
    // A zero numerator still works: for 0/1 times 3/2, g1 = gcd(0, 2) = 2 and g2 = 1, so the text
    // is "0/1".
    const Wide num = Wide(numerator() / g1) * Wide(transpose.numerator() / g2);
    const Wide den = Wide(denominator() / g2) * Wide(transpose.denominator() / g1);
    return fractionText(num, den, withinOctave);
}

namespace {

Fraction arborTranspose()
{
    const Arbor* arbor = Arbor::instance();
    // The arbor's own transposition is copied out; when there is no arbor, 1/1 leaves ratios
    // unchanged.
    return arbor ? arbor->mTranspose.mFraction : Fraction(1u);
}

} // namespace

ArborRatio::Fraction ArborRatio::getAbsRatio() const
{
    return getAbsRatio(arborTranspose());
}

ArborRatio::Fraction ArborRatio::getRelativeFromAbsoluteRatio() const
{
    return getRelativeFromAbsoluteRatio(arborTranspose());
}

QString ArborRatio::toStringAbs() const
{
    return toStringAbs(arborTranspose(), readRatiosWithinOctave());
}

ArborPathUnlimited ArborRatio::getUnlimitedPathFromRatio() const
{
    // Both path types share one template, so they decompose in the same order.
    return pathOfFraction<ArborPathUnlimited>(mFraction);
}

ArborPath ArborRatio::getPathFromRatio() const
{
    return pathOfFraction<ArborPath>(mFraction);
}

size_t qHash(const ArborRatio& ratio, size_t seed)
{
    uint64_t h = uint64_t(seed) * 31u + ratio.numerator();
    h = h * 31u + ratio.denominator();
    return static_cast<uint32_t>(h);
}
