#pragma once

#include <boost/rational.hpp>

// The prime tables that all ratio arithmetic rests on. Constant data, filled
// before main() runs and read from every thread.
namespace ArborConstants {

// The primes of the arbor. Index 0 holds the pseudo-prime 1, which stands for
// the root and the whole tree where primes are switched on and off; walks over
// the primes start at index 1 (2 to 31) or index 2 (3 to 31).
inline constexpr int PRIMES[12] = {1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31};
inline constexpr int NUMBER_OF_PRIMES = 12;

// Indexed by the prime: its octave-reduced ratio (the prime divided by the
// largest power of two below it, 2 gives 2.0); -1.0 at every other index.
inline constexpr float PRIME_RATIOS[32] = {
    -1.0f,   -1.0f,                     // 0, 1
    2.0f,    1.5f,    -1.0f,  1.25f,    // 2, 3, 4, 5
    -1.0f,   1.75f,   -1.0f,  -1.0f,    // 6, 7, 8, 9
    -1.0f,   1.375f,  -1.0f,  1.625f,   // 10, 11, 12, 13
    -1.0f,   -1.0f,   -1.0f,  1.0625f,  // 14, 15, 16, 17
    -1.0f,   1.1875f, -1.0f,  -1.0f,    // 18, 19, 20, 21
    -1.0f,   1.4375f, -1.0f,  -1.0f,    // 22, 23, 24, 25
    -1.0f,   -1.0f,   -1.0f,  1.8125f,  // 26, 27, 28, 29
    -1.0f,   1.9375f,                   // 30, 31
};

using Rational = boost::rational<unsigned long long>;

// The same ratios as exact reduced fractions; 0/1 at every other index.
inline constexpr Rational PRIME_RATIONALS[32] = {
    Rational(0, 1),   Rational(0, 1),                                     // 0, 1
    Rational(2, 1),   Rational(3, 2),   Rational(0, 1),  Rational(5, 4),  // 2, 3, 4, 5
    Rational(0, 1),   Rational(7, 4),   Rational(0, 1),  Rational(0, 1),  // 6, 7, 8, 9
    Rational(0, 1),   Rational(11, 8),  Rational(0, 1),  Rational(13, 8), // 10, 11, 12, 13
    Rational(0, 1),   Rational(0, 1),   Rational(0, 1),  Rational(17, 16), // 14, 15, 16, 17
    Rational(0, 1),   Rational(19, 16), Rational(0, 1),  Rational(0, 1),  // 18, 19, 20, 21
    Rational(0, 1),   Rational(23, 16), Rational(0, 1),  Rational(0, 1),  // 22, 23, 24, 25
    Rational(0, 1),   Rational(0, 1),   Rational(0, 1),  Rational(29, 16), // 26, 27, 28, 29
    Rational(0, 1),   Rational(31, 16),                                   // 30, 31
};

// True for the signed primes +-2, +-3, +-5, ... +-31; false for 0, +-1 and
// every other number. Arbor::isValidPrime is this test.
constexpr bool isValidPrime(int p)
{
    return p >= -31 && p <= 31 && PRIME_RATIOS[p < 0 ? -p : p] > 0.0f;
}

// The octave-reduced ratio of a valid signed prime: the table entry for a
// positive prime, its reciprocal for a negative one; -1.0 for any other
// number. Arbor::primeRatio is this.
constexpr float primeRatio(int p)
{
    if (!isValidPrime(p))
        return -1.0f;
    return p < 0 ? 1.0f / PRIME_RATIOS[-p] : PRIME_RATIOS[p];
}

} // namespace ArborConstants
