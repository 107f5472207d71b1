/*
 * Tests ArborRatio, a reduced fraction with unsigned 64-bit parts on a rational type that throws
 * boost::bad_rational on a zero denominator. The tests cover reduction, turning paths into ratios
 * and back, and printing with or without octave reduction under the Settings option. They also
 * cover multiplication with its overflow check, which reports a failure through a captured
 * message. Products with a transposition fraction are checked where cancelling lets them fit and
 * where it doesn't; in that case a zero fraction comes back and the fits flag is cleared.
 */
#include "core/Settings.h"
#include "model/ArborConstants.h"
#include "model/ArborPath.h"
#include "model/ArborRatio.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>
#include <QVariant>

#include <cstdint>
#include <limits>

using namespace testsupport;
using Fraction = ArborRatio::Fraction;

namespace {

constexpr unsigned long long MAX64 = std::numeric_limits<unsigned long long>::max();

// Plain repeated multiplication; callers keep the result within 64 bits, as 3^40 and 2^62 do.
unsigned long long power(unsigned long long base, int exponent)
{
    unsigned long long result = 1;
    while (exponent-- > 0)
        result *= base;
    return result;
}

// Prints without octave reduction, so results don't depend on the settings option.
QString text(const ArborRatio& ratio)
{
    return ratio.toString(false);
}

} // namespace

TEST(ArborRatioTest, ConstructorsReduce)
{
    EXPECT_EQ(text(ArborRatio()), "0/1");
    EXPECT_EQ(text(ArborRatio(6, 4)), "3/2");
    EXPECT_EQ(ArborRatio(0, 5), ArborRatio());
    EXPECT_TRUE(ArborRatio(0, 5).isZero());
    EXPECT_EQ(ArborRatio(Fraction(10, 15)), ArborRatio(2, 3));
    EXPECT_EQ(ArborRatio(MAX64, MAX64), ArborRatio(1, 1));
    // A zero denominator throws from the constructor instead of giving a ratio.
    EXPECT_THROW(ArborRatio(3, 0), boost::bad_rational);
    EXPECT_NE(ArborRatio(3, 2), ArborRatio(2, 3));
}

// Each step multiplies by its prime's rational and a negative step by the inverse: /3/-2 gives 3/2
// · 1/2 = 3/4, and /-31 gives 16/31.
TEST(ArborRatioTest, RatioOfAPath)
{
    struct Case { QString path; unsigned long long num; unsigned long long den; };
    const QList<Case> cases = {
        {"/", 1, 1},
        {"/3/-2", 3, 4},
        {"/3/5", 15, 8},
        {"/3/3/-2", 9, 8},
        {"/-31", 16, 31},
        {"/2/-2", 1, 1},
        {"/7/-7/13", 13, 8},
        {"/17/19/23/29/31/-3", 17ull * 19 * 23 * 29 * 31 * 2, 3ull * (1ull << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ArborPath(c.path).toRatio(), ArborRatio(c.num, c.den));
        EXPECT_EQ(ArborPathUnlimited(c.path).toRatio(), ArborRatio(c.num, c.den));
    }
    // Every prime in the table, stepped up and down once, must give its rational and its inverse.
    for (int i = 1; i < ArborConstants::NUMBER_OF_PRIMES; ++i) {
        const int p = ArborConstants::PRIMES[i];
        const Fraction& r = ArborConstants::PRIME_RATIONALS[p];
        EXPECT_EQ(ArborRatio(ArborPath(static_cast<signed char>(p))), ArborRatio(r));
        EXPECT_EQ(ArborRatio(ArborPath(static_cast<signed char>(-p))), ArborRatio(r.denominator(), r.numerator()));
    }
    // Twenty fifths up reach 3^20 / 2^20 exactly over the long path.
    QString fifths;
    for (int i = 0; i < 20; ++i)
        fifths += "/3";
    // 3^20 already needs more than 32 bits, so the product must be carried in 64-bit parts.
    EXPECT_EQ(ArborPathUnlimited(fifths).toRatio(), ArborRatio(power(3, 20), 1ull << 20));
}

TEST(ArborRatioTest, InvalidPathsGiveNoRatio)
{
    // No step may index past the prime table: the invalid path and steps that
    // are no signed prime give 0/1.
    EXPECT_EQ(ArborPath::invalidPath().toRatio(), ArborRatio());
    EXPECT_EQ(ArborPath("/x").toRatio(), ArborRatio());
    EXPECT_EQ(ArborPathUnlimited::invalidPath().toRatio(), ArborRatio());
    // 1 and 4 are no prime, while 32, 100, -128 and 126 lie past the table. Appending any of them
    // to a valid path also turns the whole ratio into 0/1.
    for (int step : {1, -1, 4, -4, 32, -32, 100, -128, 126}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(ArborPath(static_cast<signed char>(step)).toRatio(), ArborRatio());
        ArborPath path("/3/5");
        path.addLeaf(static_cast<signed char>(step));
        EXPECT_EQ(path.toRatio(), ArborRatio());
        ArborPathUnlimited unlimited("/3");
        unlimited.addLeaf(static_cast<signed char>(step));
        EXPECT_EQ(unlimited.toRatio(), ArborRatio());
    }
}

// Octave reduction multiplies or divides by 2 until the value lies in [1, 2): 9/2 halves twice to
// 9/8, 1/3 doubles twice to 4/3, and 2/1 becomes 1/1.
TEST(ArborRatioTest, TextWithAndWithoutOctaveReduction)
{
    struct Case { unsigned long long num; unsigned long long den; QString plain; QString octave; };
    const QList<Case> cases = {
        {0, 1, "0/1", "0/1"},
        {1, 1, "1/1", "1/1"},
        {2, 1, "2/1", "1/1"},
        {3, 2, "3/2", "3/2"},
        {3, 4, "3/4", "3/2"},
        {9, 2, "9/2", "9/8"},
        {1, 3, "1/3", "4/3"},
        {15, 8, "15/8", "15/8"},
        {1, 1024, "1/1024", "1/1"},
        {5, 1, "5/1", "5/4"},
        {7, 3, "7/3", "7/6"},
        {37, 7, "37/7", "37/28"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain.toStdString());
        const ArborRatio ratio(c.num, c.den);
        EXPECT_EQ(ratio.toString(false), c.plain);
        EXPECT_EQ(ratio.toString(true), c.octave);
    }
}

TEST(ArborRatioTest, TextFollowsTheOption)
{
    // toString() with no argument reads ratiosWithinOctave while a Settings object exists.
    const ArborRatio ratio = ArborPath("/3/-2").toRatio();
    {
        Settings settings;
        settings.ratiosWithinOctave = false;
        EXPECT_EQ(ratio.toString(), "3/4");
        settings.ratiosWithinOctave = true;
        EXPECT_EQ(ratio.toString(), "3/2");
    }
    // Without settings the option's default (on) applies.
    ASSERT_EQ(Settings::instance(), nullptr);
    EXPECT_EQ(ratio.toString(), "3/2");
}

// The reduced form may need 65 bits, so it is printed past unsigned long long: MAX64/1 halves to
// MAX64 over 2^63, and 1/MAX64 doubles to 2^64 over MAX64.
TEST(ArborRatioTest, LargestValuesPrintAndReduceWithoutHanging)
{
    // Values of 2^63 and more used to wrap while doubling and loop forever.
    struct Case { unsigned long long num; unsigned long long den; QString octave; };
    const QList<Case> cases = {
        {MAX64, 1, "18446744073709551615/9223372036854775808"},
        {1, MAX64, "18446744073709551616/18446744073709551615"},
        {MAX64, MAX64 - 1, "18446744073709551615/18446744073709551614"},
        {MAX64 - 1, MAX64, "36893488147419103228/18446744073709551615"},
        {1ull << 63, 1, "1/1"},
        {1, 1ull << 63, "1/1"},
        {(1ull << 63) + 1, 1, "9223372036854775809/9223372036854775808"},
        {1, (1ull << 63) + 1, "18446744073709551616/9223372036854775809"},
        {MAX64, 3, "6148914691236517205/4611686018427387904"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.octave.toStdString());
        const ArborRatio ratio(c.num, c.den);
        EXPECT_EQ(ratio.toString(false), QString::number(ratio.numerator()) + "/" + QString::number(ratio.denominator()));
        EXPECT_EQ(ratio.toString(true), c.octave);
        // These extreme values must still factor into a valid path of either kind.
        const ArborPathUnlimited path = ratio.getUnlimitedPathFromRatio();
        EXPECT_TRUE(path.isValid());
        EXPECT_TRUE(ratio.getPathFromRatio().isValid());
    }
}

// Ratios are factored into prime steps, grouped per prime with the octave steps last; the bounded
// path keeps only the first six. 37 lies past 31, so 37/32 keeps only its five octave steps and
// comes back as 1/32.
TEST(ArborRatioTest, RatioToPath)
{
    struct Case { unsigned long long num; unsigned long long den; QString unlimited; QString bounded; };
    const QList<Case> cases = {
        {1, 1, "/", "/"},
        {15, 8, "/3/5", "/3/5"},
        {9, 8, "/3/3/-2", "/3/3/-2"},
        {45, 32, "/3/3/5/-2", "/3/3/5/-2"},
        {1, 2, "/-2", "/-2"},
        {2, 1, "/2", "/2"},
        {8, 15, "/-3/-5", "/-3/-5"},
        {1, 6, "/-3/-2/-2", "/-3/-2/-2"},
        {37, 32, "/-2/-2/-2/-2/-2", "/-2/-2/-2/-2/-2"},
        {243, 128, "/3/3/3/3/3/-2/-2", "/3/3/3/3/3/-2"},
        {31 * 29, 17 * 16, "/29/31/-17", "/29/31/-17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unlimited.toStdString());
        const ArborRatio ratio(c.num, c.den);
        EXPECT_EQ(ratio.getUnlimitedPathFromRatio().toString(), c.unlimited);
        EXPECT_EQ(ratio.getPathFromRatio().toString(), c.bounded);
    }
    EXPECT_EQ(ArborRatio(37, 32).getPathFromRatio().toRatio(), ArborRatio(1, 32));
    EXPECT_EQ(ArborRatio(15, 8).getPathFromRatio().toRatio(), ArborRatio(15, 8));

    // 2^63 needs 63 octave steps: all of them on the long path, 6 on the short.
    const ArborRatio octaves(1ull << 63, 1);
    EXPECT_EQ(octaves.getUnlimitedPathFromRatio().length(), 63);
    EXPECT_EQ(octaves.getUnlimitedPathFromRatio().toRatio(), octaves);
    EXPECT_EQ(octaves.getPathFromRatio().toString(), "/2/2/2/2/2/2");
}

TEST(ArborRatioTest, NoRatioGivesTheInvalidPath)
{
    // 0/1 cannot be factored, so both conversions return the marker path.
    EXPECT_FALSE(ArborRatio().getUnlimitedPathFromRatio().isValid());
    EXPECT_FALSE(ArborRatio().getPathFromRatio().isValid());
    EXPECT_EQ(ArborRatio().getPathFromRatio(), ArborPath::invalidPath());
}

TEST(ArborRatioTest, PathsRoundTripThroughRatios)
{
    // Any product of the primes up to 31 that fits comes back as the same
    // ratio; the steps come out grouped, so the paths may differ.
    QRandomGenerator random(12345);
    // Builds 500 random paths of 0 to 11 steps, each a prime from PRIMES slots 1 to 11 with a
    // random sign; the fixed seed makes a failure repeatable.
    for (int round = 0; round < 500; ++round) {
        ArborPathUnlimited path;
        const int steps = random.bounded(12);
        for (int i = 0; i < steps; ++i) {
            const int p = ArborConstants::PRIMES[1 + random.bounded(11)];
            path.addLeaf(static_cast<signed char>(random.bounded(2) ? p : -p));
        }
        SCOPED_TRACE(path.toString().toStdString());
        const ArborRatio ratio = path.toRatio();
        const ArborPathUnlimited back = ratio.getUnlimitedPathFromRatio();
        EXPECT_EQ(back.toRatio(), ratio);
        // Inverse steps may cancel, but no prime comes in that the path did
        // not have.
        EXPECT_LE(back.getHighestPrime(), path.getHighestPrime());
    }
}

// canMultiplyWith cancels cross factors before multiplying: below, 3^39 cancels against 3^39 and
// 2^61 against 2^62, leaving 2/1.
TEST(ArborRatioTest, MultiplicationAndItsOverflowTest)
{
    ArborRatio ratio(3, 2);
    ratio *= ArborRatio(4, 3);
    EXPECT_EQ(ratio, ArborRatio(2, 1));

    EXPECT_TRUE(ArborRatio(3, 2).canMultiplyWith(ArborRatio(5, 4)));
    // The cross factors cancel, so this fits although the plain products
    // would not.
    EXPECT_TRUE(ArborRatio(1ull << 62, power(3, 39)).canMultiplyWith(ArborRatio(power(3, 39), 1ull << 61)));

    struct Case { ArborRatio a; ArborRatio b; };
    // The reduced products 2^80, 3^41, 1/3^60 and 1/2^80 all need more than 64 bits, so each must
    // be refused with a message.
    const QList<Case> overflowing = {
        {ArborRatio(1ull << 40, 1), ArborRatio(1ull << 40, 1)},
        {ArborRatio(power(3, 40), 1), ArborRatio(3, 1)},
        // Tiny values whose wrapped product still lies close to the real one.
        {ArborRatio(1, power(3, 30)), ArborRatio(1, power(3, 30))},
        {ArborRatio(1, 1ull << 40), ArborRatio(1, 1ull << 40)},
    };
    for (const Case& c : overflowing) {
        SCOPED_TRACE((c.a.toString(false) + " * " + c.b.toString(false)).toStdString());
        MessageCapture messages;
        EXPECT_FALSE(c.a.canMultiplyWith(c.b));
        EXPECT_TRUE(messages.contains("canMultiply fail on "));
    }

    // With octave reduction off the message shows the ratios as stored, so its start can be
    // compared word for word.
    Settings settings;
    settings.ratiosWithinOctave = false;
    MessageCapture messages;
    EXPECT_FALSE(ArborRatio(1ull << 40, 1).canMultiplyWith(ArborRatio(1ull << 40, 3)));
    ASSERT_EQ(messages.messages().size(), 1);
    EXPECT_TRUE(messages.messages().first().startsWith(
        "\"canMultiply fail on 1099511627776/1 * 1099511627776/3:\\n  test product: "));
}

// getAbsRatio multiplies by the transposition and getRelativeFromAbsoluteRatio divides by it: 4/3
// · 3/2 = 2/1, and 2/1 ÷ 3/2 = 4/3. toStringAbs prints the product, so 5/4 · 1/4 gives 5/16, which
// reduces into the octave as 5/4.
TEST(ArborRatioTest, ProductsWithTheTransposition)
{
    const Fraction one(1, 1);
    const Fraction fifth(3, 2);
    EXPECT_EQ(ArborRatio(4, 3).getAbsRatio(one), Fraction(4, 3));
    EXPECT_EQ(ArborRatio(4, 3).getAbsRatio(fifth), Fraction(2, 1));
    EXPECT_EQ(ArborRatio(2, 1).getRelativeFromAbsoluteRatio(fifth), Fraction(4, 3));
    EXPECT_EQ(ArborRatio(9, 8).getRelativeFromAbsoluteRatio(one), Fraction(9, 8));
    EXPECT_EQ(ArborRatio(4, 3).toStringAbs(fifth, false), "2/1");
    EXPECT_EQ(ArborRatio(4, 3).toStringAbs(fifth, true), "1/1");
    EXPECT_EQ(ArborRatio(5, 4).toStringAbs(Fraction(1, 4), false), "5/16");
    EXPECT_EQ(ArborRatio(5, 4).toStringAbs(Fraction(1, 4), true), "5/4");

    // Common factors cancel before multiplying: the plain product of the
    // numerators would wrap, the reduced result fits.
    const ArborRatio big(power(3, 40), 1ull << 10);
    bool fits = false;
    // 3^40/2^10 times 2^10/3^39 cancels to 3/1, although 3^40 · 2^10 alone would not fit.
    EXPECT_EQ(big.getAbsRatio(Fraction(1ull << 10, power(3, 39)), &fits), Fraction(3, 1));
    EXPECT_TRUE(fits);
    EXPECT_EQ(big.toStringAbs(Fraction(1ull << 10, power(3, 39)), false), "3/1");
    EXPECT_EQ(ArborRatio(3, 1).getRelativeFromAbsoluteRatio(Fraction(power(3, 40), 1ull << 10), &fits),
              Fraction(1ull << 10, power(3, 39)));
    EXPECT_TRUE(fits);
}

// A product that doesn't fit comes back as 0/1 with the flag cleared; a zero transposition is
// refused the same way, since nothing can be divided by it.
TEST(ArborRatioTest, ProductsThatDoNotFitAreReported)
{
    const ArborRatio big(power(3, 40), 1);
    bool fits = true;
    MessageCapture messages;
    EXPECT_EQ(big.getAbsRatio(Fraction(3, 2), &fits), Fraction());
    EXPECT_FALSE(fits);
    EXPECT_EQ(messages.messages().size(), 1);

    fits = true;
    EXPECT_EQ(big.getRelativeFromAbsoluteRatio(Fraction(2, 3), &fits), Fraction());
    EXPECT_FALSE(fits);
    fits = true;
    EXPECT_EQ(big.getRelativeFromAbsoluteRatio(Fraction(0, 1), &fits), Fraction());
    EXPECT_FALSE(fits);

    // The text is exact: 3^41 needs more than 64 bits.
    EXPECT_EQ(big.toStringAbs(Fraction(3, 1), false), "36472996377170786403/1");
    EXPECT_EQ(big.toStringAbs(Fraction(3, 1), true), "36472996377170786403/18446744073709551616");
    EXPECT_EQ(ArborRatio(MAX64, 1).toStringAbs(Fraction(MAX64, 1), false),
              "340282366920938463426481119284349108225/1");
}

TEST(ArborRatioTest, HashAndEquality)
{
    // The hash starts from the seed, then multiplies by 31 and adds the numerator, then the same
    // for the denominator, in 32 bits: 1/1 from seed 0 gives (0 · 31 + 1) · 31 + 1 = 32.
    EXPECT_EQ(qHash(ArborRatio(1, 1), 0), size_t(32));
    EXPECT_EQ(qHash(ArborRatio(3, 2), 1), size_t(961 + 3 * 31 + 2));
    EXPECT_EQ(qHash(ArborRatio(3, 2), 7), qHash(ArborRatio(6, 4), 7));
    // Wrapping arithmetic, low 32 bits.
    const uint64_t h = (uint64_t(MAX64) * 31u + 1u) * 31u + 1u;
    EXPECT_EQ(qHash(ArborRatio(1, 1), MAX64), size_t(uint32_t(h)));

    // 6/4 reduces to 3/2, so the set has three members.
    QSet<ArborRatio> set{ArborRatio(3, 2), ArborRatio(6, 4), ArborRatio(2, 3), ArborRatio()};
    EXPECT_EQ(set.size(), 3);
    EXPECT_TRUE(set.contains(ArborPath("/3").toRatio()));

    const QVariant a = QVariant::fromValue(ArborRatio(3, 2));
    EXPECT_EQ(a, QVariant::fromValue(ArborRatio(9, 6)));
    EXPECT_NE(a, QVariant::fromValue(ArborRatio(2, 3)));
}
