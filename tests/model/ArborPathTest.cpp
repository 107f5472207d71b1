/*
 * Tests ArborConstants' prime tables and the ArborPath and ArborPathUnlimited classes, which store
 * a route as a sequence of signed prime steps. Text is parsed into steps, printed back, joined,
 * and extended or shortened one step at a time; ArborPath holds at most six steps and
 * ArborPathUnlimited at most a hundred. Malformed text yields a single marker step of 127 and one
 * "Invalid path" message, caught through MessageCapture. The last tests check that equality and
 * qHash look only at the steps before the ending 0, and that paths compare equal inside QVariant.
 */
#include "model/ArborConstants.h"
#include "model/ArborPath.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <QVariant>

using namespace testsupport;

namespace {

// Builds a path text of count equal steps, each behind a slash: stepsText(3, "3") gives "/3/3/3",
// and a count of 0 gives an empty string.
QString stepsText(int count, const QString& step)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += "/" + step;
    return text;
}

} // namespace

// Slot 0 of PRIMES holds 1 and the later slots hold the primes from 2 upward, while
// PRIME_RATIONALS and PRIME_RATIOS are indexed by the number itself, from 0 to 31.
TEST(ArborConstantsTest, PrimeTablesAgree)
{
    const QList<int> primes{2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31};
    EXPECT_EQ(ArborConstants::PRIMES[0], 1);
    for (int i = 1; i < ArborConstants::NUMBER_OF_PRIMES; ++i)
        EXPECT_EQ(ArborConstants::PRIMES[i], primes[i - 1]);
    for (int n = 0; n < 32; ++n) {
        SCOPED_TRACE(n);
        const auto& rational = ArborConstants::PRIME_RATIONALS[n];
        if (primes.contains(n)) {
            // The prime over the largest power of two below it (2 gives 2/1).
            EXPECT_EQ(rational.numerator(), unsigned(n));
            // The denominator is the power of two that brings the prime into (1, 2]: for 5 it is
            // 4, giving 5/4, and for 2 it is 1, giving 2/1.
            EXPECT_TRUE(rational.denominator() < unsigned(n) && unsigned(n) <= 2 * rational.denominator());
            EXPECT_FLOAT_EQ(ArborConstants::PRIME_RATIOS[n], float(n) / float(rational.denominator()));
        } else {
            // Numbers that are not primes up to 31 carry the marker -1 and the rational 0/1.
            EXPECT_EQ(ArborConstants::PRIME_RATIOS[n], -1.0f);
            EXPECT_EQ(rational, ArborConstants::Rational(0, 1));
        }
    }
}

TEST(ArborConstantsTest, ValidPrimesAndTheirRatios)
{
    // The range covers both signs, 0, 1 and the prime 37 past the table; a negative prime is valid
    // and its ratio is the reciprocal, so -3 gives 1 / 1.5.
    for (int p = -40; p <= 40; ++p) {
        SCOPED_TRACE(p);
        const int a = p < 0 ? -p : p;
        const bool prime = QList<int>{2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31}.contains(a);
        EXPECT_EQ(ArborConstants::isValidPrime(p), prime);
        if (prime)
            EXPECT_FLOAT_EQ(ArborConstants::primeRatio(p),
                            p > 0 ? ArborConstants::PRIME_RATIOS[a] : 1.0f / ArborConstants::PRIME_RATIOS[a]);
        else
            EXPECT_EQ(ArborConstants::primeRatio(p), -1.0f);
    }
}

// Leading, trailing and doubled slashes are dropped, so empty text and "/" both give the root path
// with no steps, printed as "/".
TEST(ArborPathTest, ReadsAndPrintsTextForms)
{
    struct Case { QString text; QString printed; int length; QList<int> steps; };
    const QList<Case> cases = {
        {"", "/", 0, {}},
        {"/", "/", 0, {}},
        {"//", "/", 0, {}},
        {"/2//3/", "/2/3", 2, {2, 3}},
        {"2/-3", "/2/-3", 2, {2, -3}},
        {"/2/-3/-3", "/2/-3/-3", 3, {2, -3, -3}},
        {"/-31/31/29/-2", "/-31/31/29/-2", 4, {-31, 31, 29, -2}},
        {"/2/3/5/7/11/13/17", "/2/3/5/7/11/13", 6, {2, 3, 5, 7, 11, 13}},
        // The seventh part is never looked at.
        {"/2/3/5/7/11/13/x", "/2/3/5/7/11/13", 6, {2, 3, 5, 7, 11, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        MessageCapture messages;
        const ArborPath path(c.text);
        EXPECT_TRUE(path.isValid());
        EXPECT_EQ(path.toString(), c.printed);
        EXPECT_EQ(path.length(), c.length);
        EXPECT_EQ(path.toList(), c.steps);
        // toCharArray ends the steps with a 0 byte, so index length must read 0.
        EXPECT_EQ(path.toCharArray()[c.length], 0);
        EXPECT_FALSE(messages.contains("Invalid path"));
        // Printing and reading again gives an equal path, so toString works as a stored form.
        EXPECT_EQ(ArborPath(path.toString()), path);
    }
}

TEST(ArborPathTest, MalformedTextGivesTheInvalidPath)
{
    // 4, 0, 1 and -1 are no signed prime, 32 and -33 lie past 31, and x, 2.5 and "3 4" are no
    // integer. "/127" is rejected like the rest, so parsing never yields the marker as a valid
    // path.
    const QStringList texts = {"/2/4", "/0", "/1", "/-1", "/32", "/x", "/2.5", "/3/-33/5", "/127", "/ 3 4"};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        MessageCapture messages;
        const ArborPath path(text);
        EXPECT_FALSE(path.isValid());
        EXPECT_EQ(path.toString(), "/127");
        EXPECT_EQ(path.length(), 1);
        EXPECT_EQ(path.toCharArray()[0], 127);
        EXPECT_EQ(path.toCharArray()[1], 0);
        EXPECT_EQ(path, ArborPath::invalidPath());
        // Exactly one message per failure, quoting the text as it was given.
        ASSERT_EQ(messages.messages().size(), 1);
        EXPECT_EQ(messages.messages().first(), QString("Invalid path: \"%1\"").arg(text));
    }
}

// With 101 steps the reader keeps the first 100 and drops the rest without an error. A bad part
// after the hundredth is never read, but a 4 as the hundredth step turns the whole path into the
// marker.
TEST(ArborPathTest, UnlimitedPathReadsUpToAHundredSteps)
{
    const ArborPathUnlimited full(stepsText(101, "3"));
    EXPECT_EQ(full.length(), 100);
    EXPECT_EQ(full.toString(), stepsText(100, "3"));

    MessageCapture messages;
    const ArborPathUnlimited tail(stepsText(100, "-5") + "/x");
    EXPECT_TRUE(tail.isValid());
    EXPECT_EQ(tail.length(), 100);
    EXPECT_FALSE(messages.contains("Invalid path"));

    const ArborPathUnlimited bad(stepsText(99, "3") + "/4");
    EXPECT_FALSE(bad.isValid());
    EXPECT_EQ(bad.toString(), "/127");
    EXPECT_EQ(bad.length(), 1);
}

// addLeaf on a full path does nothing rather than pushing out a step, so a new last step needs
// removeLeaf first; removeLeaf on the root leaves it unchanged.
TEST(ArborPathTest, LeavesStopAtTheCapacity)
{
    ArborPath path("/2/3/5/7/11/13");
    path.addLeaf(17);
    EXPECT_EQ(path.toString(), "/2/3/5/7/11/13");
    path.removeLeaf();
    path.addLeaf(-19);
    EXPECT_EQ(path.toString(), "/2/3/5/7/11/-19");

    ArborPath root;
    root.removeLeaf();
    EXPECT_EQ(root, ArborPath());
    root.addLeaf(3);
    EXPECT_EQ(root.toString(), "/3");
    root.removeLeaf();
    EXPECT_EQ(root.toString(), "/");

    // The unlimited type follows the same rule at its limit of 100 steps.
    ArborPathUnlimited unlimited(stepsText(100, "2"));
    unlimited.addLeaf(3);
    EXPECT_EQ(unlimited.length(), 100);
    EXPECT_EQ(unlimited.toList().last(), 2);
    unlimited.removeLeaf();
    unlimited.addLeaf(3);
    EXPECT_EQ(unlimited.toList().last(), 3);
    ArborPathUnlimited emptyUnlimited;
    emptyUnlimited.removeLeaf();
    EXPECT_EQ(emptyUnlimited.toString(), "/");
}

TEST(ArborPathTest, InvalidPathStaysInvalid)
{
    // Neither removing nor appending a step, nor joining it to another path,
    // turns a malformed path into one that passes isValid().
    ArborPath invalid = ArborPath::invalidPath();
    invalid.removeLeaf();
    EXPECT_FALSE(invalid.isValid());
    invalid.addLeaf(3);
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.toString(), "/127");
    // Joining with the marker on either side stays invalid instead of treating 127 as an ordinary
    // step.
    EXPECT_FALSE((ArborPath("/3") + ArborPath::invalidPath()).isValid());
    EXPECT_FALSE((ArborPath::invalidPath() + ArborPath("/3")).isValid());

    ArborPathUnlimited unlimited = ArborPathUnlimited::invalidPath();
    unlimited.removeLeaf();
    unlimited.addLeaf(5);
    EXPECT_FALSE(unlimited.isValid());
    EXPECT_FALSE((ArborPathUnlimited("/3") + ArborPathUnlimited::invalidPath()).isValid());
}

// The bounded sum takes the steps of a, then those of b, and cuts everything after six. For the
// unlimited type the sum must equal parsing the two texts written one after the other.
TEST(ArborPathTest, ConcatenationCutsAfterTheCapacity)
{
    struct Case { QString a; QString b; QString sum; };
    const QList<Case> cases = {
        {"/", "/", "/"},
        {"/", "/3", "/3"},
        {"/3", "/", "/3"},
        {"/2/-3", "/5", "/2/-3/5"},
        {"/2/3/5/7", "/11/13/17", "/2/3/5/7/11/13"},
        {"/2/3/5/7/11/13", "/17", "/2/3/5/7/11/13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.a + " + " + c.b).toStdString());
        EXPECT_EQ((ArborPath(c.a) + ArborPath(c.b)).toString(), c.sum);
        EXPECT_EQ((ArborPathUnlimited(c.a) + ArborPathUnlimited(c.b)).toString(),
                  ArborPathUnlimited(c.a + c.b).toString());
    }
    // 60 + 60 steps exceed 100, so only the first 40 steps of the right side are kept.
    const ArborPathUnlimited sum = ArborPathUnlimited(stepsText(60, "3")) + ArborPathUnlimited(stepsText(60, "-5"));
    EXPECT_EQ(sum.toString(), stepsText(60, "3") + stepsText(40, "-5"));
}

TEST(ArborPathTest, StepConstructorsAndCopies)
{
    // A single step of 0 gives the root, matching 0's role as the ending byte.
    EXPECT_EQ(ArborPath(static_cast<signed char>(0)), ArborPath());
    EXPECT_EQ(ArborPath(static_cast<signed char>(-7)).toString(), "/-7");
    EXPECT_EQ(ArborPathUnlimited(static_cast<signed char>(31)).toString(), "/31");

    const ArborPath bounded("/3/-5/7");
    // An unlimited path built from a pointer to a bounded one copies its steps, and a null pointer
    // gives the root.
    EXPECT_EQ(ArborPathUnlimited(&bounded).toString(), "/3/-5/7");
    EXPECT_EQ(ArborPathUnlimited(static_cast<const ArborPath*>(nullptr)).toString(), "/");
    const ArborPath full("/2/3/5/7/11/13");
    EXPECT_EQ(ArborPathUnlimited(&full).toString(), "/2/3/5/7/11/13");
}

TEST(ArborPathTest, HighestPrime)
{
    // Steps are compared by magnitude, so -31 counts as 31; a path with no steps gives 1.
    EXPECT_EQ(ArborPathUnlimited("/-31/2").getHighestPrime(), 31);
    EXPECT_EQ(ArborPathUnlimited("/3/-7/5").getHighestPrime(), 7);
    EXPECT_EQ(ArborPathUnlimited().getHighestPrime(), 1);
}

TEST(ArborPathTest, EqualityAndHashIgnoreBytesBehindTheEnd)
{
    // Writing past the ending 0 through the public mSteps array shows that equality and hashing
    // stop there.
    ArborPath a("/3/5");
    a.mSteps[3] = 7; // bytes behind the ending 0 carry no meaning
    a.mSteps[5] = -2;
    const ArborPath b("/3/5");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a, 17), qHash(b, 17));
    EXPECT_NE(ArborPath("/3/5"), ArborPath("/5/3"));
    EXPECT_NE(ArborPath("/3"), ArborPath("/3/5"));
    // Any two malformed texts give the same marker path, so they compare equal.
    EXPECT_EQ(ArborPath("/x"), ArborPath("/2/4"));

    // a and b are equal, so the set holds /3/5, /5/3 and the root.
    QSet<ArborPath> set{a, b, ArborPath("/5/3"), ArborPath()};
    EXPECT_EQ(set.size(), 3);
    EXPECT_TRUE(set.contains(ArborPath("/3/5")));
}

// The hash starts from the low 32 bits of the seed, then for each step multiplies by 31 and adds
// the signed step: /2/-3 from seed 0 gives (0 · 31 + 2) · 31 − 3 = 59.
TEST(ArborPathTest, HashFollowsTheStepsFromTheSeed)
{
    struct Case { QString text; size_t seed; uint32_t hash; };
    const QList<Case> cases = {
        {"/", 0, 0},
        {"/", 0x100000005ull, 5},           // the seed's low 32 bits
        {"/2/-3", 0, 2 * 31 - 3},
        {"/-2", 1, 31 - 2},
        {"/2/3/5/7/11/13", 0, ((((2u * 31 + 3) * 31 + 5) * 31 + 7) * 31 + 11) * 31 + 13},
        {"/x", 0, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(qHash(ArborPath(c.text), c.seed), size_t(c.hash));
    }
    // Wraps in 32 bits.
    uint32_t h = 0xFFFFFFFFu;
    // Both the product with 31 and the added -31 wrap modulo 2^32, so the expected value is worked
    // in uint32_t to wrap the same way.
    h = h * 31u + uint32_t(-31);
    EXPECT_EQ(qHash(ArborPath("/-31"), 0xFFFFFFFFu), size_t(h));
}

TEST(ArborPathTest, TravelsInVariants)
{
    // Two spellings of one path give equal variants, and value<ArborPath>() returns the path
    // unchanged.
    const QVariant a = QVariant::fromValue(ArborPath("/3/-5"));
    const QVariant b = QVariant::fromValue(ArborPath("3/-5/"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, QVariant::fromValue(ArborPath("/3")));
    EXPECT_EQ(a.value<ArborPath>().toString(), "/3/-5");
}
