// The sound-grape notation of the note cards: which primes it shows, the
// coloured arrows along the head's diagonal, and the black-and-white lines
// with their prime labels.

#include "tests/views/CardTestSupport.h"

#include <cmath>

using namespace viewstest;

// Each case lists a path of signed primes, a transposition and the absolute flag, and expects the
// primes left pointing down and up. Opposite signs cancel: {3, 3, -3} leaves one 3, so up is {3}.
// Factors of 2 never count, and the lists come out ascending, as in {5, 7}. The transposition's
// primes count only when absolute is true, so {-5} with {5} cancels to nothing there but stays
// down when relative.
TEST(SoundGrapeSteps, CancellingAndDirections)
{
    struct Case
    {
        QList<int> path;
        QList<int> transpose;
        bool absolute;
        QList<int> down;
        QList<int> up;
    };
    const Case cases[] = {
        {{3, -5, -3}, {}, false, {5}, {}},
        {{3, 3, -3}, {}, false, {}, {3}},
        {{3, -3}, {}, false, {}, {}},
        {{2, 2, -2}, {}, false, {}, {}},
        {{-7, 3, -5, -3, 2}, {}, false, {5, 7}, {}},
        {{11, -7, 13, -11, 3}, {}, false, {7}, {3, 13}},
        // The transposition joins in the absolute modes only.
        {{-5}, {5}, true, {}, {}},
        {{-5}, {5}, false, {5}, {}},
        {{3}, {7, 5}, true, {}, {3, 5, 7}},
    };
    for (const Case& c : cases) {
        const CardWidget::SoundGrapeSteps steps = CardWidget::soundGrapeSteps(c.path, c.transpose, c.absolute);
        EXPECT_EQ(steps.down, c.down) << testing::PrintToString(c.path);
        EXPECT_EQ(steps.up, c.up) << testing::PrintToString(c.path);
    }
}

// Equal primes merge into one entry, with their count as a superscript. The entries are sorted
// ascending and joined by commas, so {31, 7, 7, 7, 11} becomes 7³,11,31. An empty list gives an
// empty string.
TEST(SoundGrapeSteps, BlackAndWhiteLabelText)
{
    const QString sup = "<sup style=\"font-size:16pt\">%1</sup>";
    EXPECT_EQ(CardWidget::soundGrapeLabelText({3, 3, 5}), "3" + sup.arg(2) + ",5");
    EXPECT_EQ(CardWidget::soundGrapeLabelText({31, 7, 7, 7, 11}), "7" + sup.arg(3) + ",11,31");
    EXPECT_EQ(CardWidget::soundGrapeLabelText({13}), "13");
    EXPECT_EQ(CardWidget::soundGrapeLabelText(QList<int>(20, 5)), "5" + sup.arg(20));
    EXPECT_EQ(CardWidget::soundGrapeLabelText(QList<int>(21, 5)), "5");
    EXPECT_EQ(CardWidget::soundGrapeLabelText({}), "");
}

namespace {

// Collects every direct child QSvgWidget except the clef, the note head and both accidentals.
// These are the arrows, in children() order, which is the order they were created.
QList<QSvgWidget*> arrowsOf(const CardWidget* card)
{
    QList<QSvgWidget*> arrows;
    for (QObject* child : card->children()) {
        auto* svg = qobject_cast<QSvgWidget*>(child);
        if (svg && svg != card->mClefSvg && svg != card->mNoteSvg && svg != card->mAccidentalSvg
            && svg != card->mAccidentalPlainSvg)
            arrows << svg;
    }
    return arrows;
}

} // namespace

TEST_F(CardFixture, ColouredArrowsFollowTheDiagonal)
{
    mSettings->soundGrapeNotation = 1;
    // 128/105 (down primes 3, 5, 7) as a free ratio: C5, high enough on
    // the staff for the whole diagonal.
    CardWidget* card = freeCard(ArborRatio(128, 105));
    const QList<QSvgWidget*> arrows = arrowsOf(card);
    ASSERT_EQ(arrows.size(), 3);
    const QRect head = card->mNoteSvg->geometry();
    const int nh = head.height();
    // A worked example for a 20-pixel head: aH = 30, b = round(20.55) = 21 and c = round(13.44) =
    // 13. The first arrow is a 30-pixel square at the head's right edge and middle. The second
    // starts at hx + 30 - 21 + 13 = hx + 22, and each later one steps c further along the
    // diagonal.
    const int aH = int(std::lround(1.5 * nh));
    const int b = int(std::lround(0.684931506849315 * aH));
    const int c = int(std::lround(0.64 * b));
    const int hx = head.right() + 1;
    const int hy = head.y() + int(std::lround(nh / 2.0));
    EXPECT_EQ(arrows[0]->geometry(), QRect(hx, hy, aH, aH));
    EXPECT_EQ(arrows[0]->objectName(), "");
    EXPECT_EQ(arrows[1]->objectName(), "lastArrow");
    EXPECT_EQ(arrows[1]->geometry(), QRect(hx + aH - b + c, hy + aH - b + c, b, b));
    EXPECT_EQ(arrows[2]->geometry().topLeft(), arrows[1]->geometry().topLeft() + QPoint(c, c));
    // The head is in the colour of 1 in the sound-grape modes.
    EXPECT_FALSE(card->mHasDownLine);
}

TEST_F(CardFixture, TooManyArrowsEndInOneGreyMarker)
{
    mSettings->soundGrapeNotation = 1;
    // Down primes 3, 5, 7, 11, 13, 17, 19, 23, 29, 31: more than fit.
    const unsigned long long product = 3ULL * 5 * 7 * 11 * 13 * 17 * 19 * 23 * 29 * 31;
    CardWidget* card = freeCard(ArborRatio(1, product));
    const QList<QSvgWidget*> arrows = arrowsOf(card);
    // Fewer than ten arrows must appear. The last one is the grey marker, 4 pixels wider than the
    // plain arrows, and no arrow may start right of the contents' left edge plus 94.
    ASSERT_GE(arrows.size(), 3);
    ASSERT_LT(arrows.size(), 10);
    const int b = arrows[1]->width();
    EXPECT_EQ(arrows.last()->size(), QSize(b + 4, b + 4));
    for (int i = 1; i + 1 < arrows.size(); ++i)
        EXPECT_EQ(arrows[i]->width(), b);
    const int right = card->contentsRect().left() + 94;
    for (QSvgWidget* arrow : arrows)
        EXPECT_LE(arrow->x(), right);

    // Up primes the same way, the marker on its own diagonal.
    CardWidget* up = freeCard(ArborRatio(product, 1ULL << 40));
    EXPECT_EQ(arrowsOf(up).last()->width(), arrowsOf(up)[1]->width() + 4);
}

TEST_F(CardFixture, BlackAndWhiteLinesWithTheirPrimes)
{
    // Mode 2 draws lines and labels instead of coloured arrows.
    mSettings->soundGrapeNotation = 2;
    // 9/5 relative: up 3, 3 and down 5.
    CardWidget* card = freeCard(ArborRatio(9, 5));
    ASSERT_TRUE(card->mHasDownLine);
    ASSERT_TRUE(card->mHasUpLine);
    const QRect head = card->mNoteSvg->geometry();
    // A worked example for a 20-pixel head: k = 14, so the down line runs 14 pixels down and right
    // from one pixel past the head. The up line mirrors it, one row higher.
    const int k = int(std::lround(0.7 * head.height()));
    const int hx = head.right() + 1;
    const int hy = head.y() + int(std::lround(head.height() / 2.0));
    EXPECT_EQ(card->mDownLine, QLine(hx + 1, hy, hx + 1 + k, hy + k));
    EXPECT_EQ(card->mUpLine, QLine(hx + 1, hy - 1, hx + 1 + k, hy - 1 - k));
    ASSERT_NE(card->mSoundGrapeDownLabel, nullptr);
    EXPECT_EQ(card->mSoundGrapeDownLabel->objectName(), "SGBWLabel");
    EXPECT_EQ(card->mSoundGrapeDownLabel->text(), "5");
    EXPECT_EQ(card->mSoundGrapeDownLabel->pos(), card->mDownLine.p2() + QPoint(2, -2));
    // With a superscript the label stands higher.
    EXPECT_EQ(card->mSoundGrapeUpLabel->text(), "3<sup style=\"font-size:16pt\">2</sup>");
    EXPECT_EQ(card->mSoundGrapeUpLabel->pos(), card->mUpLine.p2() + QPoint(2, -11));
    EXPECT_TRUE(arrowsOf(card).isEmpty());

    // Octaves alone: nothing.
    CardWidget* octave = freeCard(ArborRatio(4, 1));
    EXPECT_FALSE(octave->mHasDownLine || octave->mHasUpLine);
    EXPECT_EQ(octave->mSoundGrapeUpLabel, nullptr);
}
