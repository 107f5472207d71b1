#include "tests/views/CardTestSupport.h"
#include "tests/views/PlayerProbe.h"

#include "views/ArborLayer.h"
#include "views/FreeBallWidget.h"
#include "views/FreeConnectorOverlay.h"
#include "views/PitchAxis.h"

#include <QGraphicsEllipseItem>
#include <QPointer>
#include <QTest>

using namespace viewstest;

namespace {

// A shown layer on the default arbor; free ratios are handed to it as the
// arbor hands them.
class NodeStackFixture : public CardFixture
{
protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        mLayer = std::make_unique<ArborLayer>();
        mLayer->init(ArborLeavesWidget::Grapes, mArbor.get());
        mLayer->resize(1000, 420);
        mLayer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mLayer.get()));
    }
    void TearDown() override
    {
        mLayer.reset();
        CardFixture::TearDown();
    }

    NodeStackWidget* nodes() const { return mLayer->mNodeStack; }
    CardStackTwoWidget* cardsTwo() const { return mLayer->mCardStackTwo; }
    ArborView* view() const { return mLayer->mView; }
    FreeBallWidget* ball(const ArborRatio& r) const { return nodes()->mBalls.value(r, nullptr); }
    // A ratio that sounds without a tree ball, as the arbor announces it.
    void sound(const ArborRatio& r)
    {
        mLayer->nodeStackAdd(r);
        mLayer->nodeStackToggle(r, true);
        mLayer->cardStackTwoShow(r);
    }
    QPoint placeOf(const ArborRatio& r) const { return ball(r)->pos().toPoint(); }
    int axis(const ArborRatio& r) const { return pitchAxisHeight(view(), r); }

    std::unique_ptr<ArborLayer> mLayer;
};

} // namespace

// With the defaults a free ball's glow radius is 10 and a step 16.2 pixels.
TEST_F(NodeStackFixture, FreeBallsSitAtTheirPitchBesideEachOtherInRowsAndInTheBottomGrid)
{
    const FreeBallWidget probe(nullptr, nullptr, LEAF_DIAMETER, nullptr);
    ASSERT_EQ(probe.glowRadius(), 10.0);
    ASSERT_EQ(probe.playingRadius(), 6.0);

    // Within the view: at their pitch heights in the first column; a ratio
    // almost at the same pitch moves one step right.
    const ArborRatio a(11, 7), b(36, 23), c(13, 11);
    for (const ArborRatio& r : {a, b, c})
        sound(r);
    EXPECT_EQ(placeOf(a), QPoint(0, 0)); // unplaced until the next pass
    nodes()->updatePositions();
    EXPECT_EQ(placeOf(a), QPoint(10, axis(a)));
    EXPECT_EQ(placeOf(b), QPoint(26, axis(b)));
    EXPECT_EQ(placeOf(c), QPoint(10, axis(c)));
    EXPECT_TRUE(ball(a)->mAtPitch && ball(b)->mAtPitch && ball(c)->mAtPitch);

    // Above the view: rows of five from the top, the sixth a row lower.
    mLayer->nodeStackReset();
    const QList<ArborRatio> high = {{196, 1}, {169, 1}, {144, 1}, {121, 1}, {100, 1}, {81, 1}};
    for (const ArborRatio& r : high)
        sound(r);
    nodes()->updatePositions();
    ASSERT_LT(axis({81, 1}), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(placeOf(high[i]), QPoint(10 + 16 * i, 10)) << i;
    EXPECT_EQ(placeOf(high[5]), QPoint(10, 26));
    EXPECT_FALSE(ball(high[0])->mAtPitch);

    // Below the view: the grid at the bottom, the last ball in the
    // bottom-right cell.
    mLayer->nodeStackReset();
    const QList<ArborRatio> low = {{1, 200}, {1, 300}};
    testsupport::MessageCapture capture;
    for (const ArborRatio& r : low)
        sound(r);
    nodes()->updatePositions();
    const int bottom = nodes()->height() - 10;
    EXPECT_EQ(placeOf(low[0]), QPoint(58, bottom));
    EXPECT_EQ(placeOf(low[1]), QPoint(74, bottom));
    EXPECT_FALSE(ball(low[1])->mAtPitch);
    EXPECT_TRUE(capture.contains("Node jumps into grid at bottom: Ratio "));
}

TEST_F(NodeStackFixture, AddingRemovingAndResettingFreeBalls)
{
    const ArborRatio r(11, 7);
    sound(r);
    QPointer<FreeBallWidget> first = ball(r);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->mPlaying);
    EXPECT_TRUE(first->mGlow->isVisible());
    EXPECT_EQ(mLayer->mFreeConnectorOverlay->mConnectors, QList<const FreeBallWidget*>({first.data()}));
    mLayer->nodeStackAdd(r); // already there: nothing
    EXPECT_EQ(ball(r), first.data());

    // A ball that is only selected has no connector.
    const ArborRatio selected(13, 11);
    mLayer->nodeStackAdd(selected);
    mLayer->nodeStackSelect(selected, true);
    mLayer->nodeStackHold(selected, true);
    EXPECT_TRUE(ball(selected)->mHalo->isVisible());
    EXPECT_TRUE(ball(selected)->mHoldDot->isVisible());
    EXPECT_EQ(mLayer->mFreeConnectorOverlay->mConnectors.size(), 1);

    // Re-created with its flags.
    nodes()->updateNodes();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(ball(r)->mPlaying);
    EXPECT_TRUE(ball(selected)->mSelected);
    EXPECT_TRUE(ball(selected)->mHold);
    EXPECT_EQ(mLayer->mFreeConnectorOverlay->mConnectors, QList<const FreeBallWidget*>({ball(r)}));

    mLayer->nodeStackToggle(r, false);
    EXPECT_TRUE(mLayer->mFreeConnectorOverlay->mConnectors.isEmpty());
    mLayer->nodeStackRemove(r);
    EXPECT_EQ(ball(r), nullptr);
    mLayer->nodeStackReset();
    EXPECT_TRUE(nodes()->mBalls.isEmpty());
    EXPECT_TRUE(nodes()->scene()->items().isEmpty());
}

// --- The second card stack ------------------------------------------------------

TEST_F(NodeStackFixture, FreeCardsSitOnThePitchAxisWithinTheStack)
{
    const QRectF scene = view()->sceneRect();
    const int h = int(view()->viewportTransform().mapRect(scene).height());
    // 9 above the transposition lies half the drawing's height above 1/1.
    EXPECT_NEAR(axis({9, 1}) - axis({1, 1}), -h / 2.0, 1.0);
    EXPECT_NEAR(axis({1, 9}) - axis({1, 1}), h / 2.0, 1.0);
    // The axis follows the transposition: 27/2 under 3/2 lies where 9 did.
    const int nine = axis({9, 1});
    mArbor->mTranspose = ArborRatio(3, 2);
    mArbor->mTransposeSteps = {3};
    EXPECT_EQ(axis({27, 2}), nine);
    mArbor->mTranspose = ArborRatio(1, 1);
    mArbor->mTransposeSteps.clear();

    const ArborRatio middle(11, 7), high(500, 1), low(1, 500);
    for (const ArborRatio& r : {middle, high, low})
        sound(r);
    CardWidget* card = cardsTwo()->mCards.value(middle);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->objectName(), "CardAtStack2");
    EXPECT_TRUE(card->mIsFreeRatioCard);
    EXPECT_EQ(card->y(), axis(middle) - card->height() / 2);
    EXPECT_EQ(cardsTwo()->mCards.value(high)->y(), 0);
    EXPECT_EQ(cardsTwo()->mCards.value(low)->y(), cardsTwo()->height() - cardsTwo()->mCards.value(low)->height());

    // Showing again changes nothing; raising resets the hierarchy; new cards
    // keep it.
    QPointer<CardWidget> same = card;
    cardsTwo()->showCardForRatio(middle);
    EXPECT_EQ(cardsTwo()->mCards.value(middle), same.data());
    card->setCardHirarchy(5);
    cardsTwo()->mCards.value(high)->setCardHirarchy(2);
    cardsTwo()->raiseCardForRatio(middle);
    EXPECT_EQ(card->mCardHirarchy, 0);
    EXPECT_EQ(cardsTwo()->children().last(), card);
    cardsTwo()->updateCards();
    EXPECT_TRUE(same.isNull());
    EXPECT_EQ(cardsTwo()->mCards.size(), 3);
    EXPECT_EQ(cardsTwo()->mCards.value(high)->mCardHirarchy, 2);

    mLayer->cardStackTwoHide(middle);
    mLayer->cardStackTwoHide(middle);
    EXPECT_FALSE(cardsTwo()->mCards.contains(middle));
}

// --- Connectors ------------------------------------------------------------------

TEST_F(NodeStackFixture, FreeConnectorsRunToTheSecondCardStack)
{
    const ArborRatio r(11, 7);
    sound(r);
    nodes()->updatePositions();
    FreeConnectorOverlay* overlay = mLayer->mFreeConnectorOverlay;
    const auto rowImage = [&]() { return overlay->grab().toImage(); };
    const QPointF s = ball(r)->scenePos();
    const QPoint a = overlay->mapFromGlobal(nodes()->mapToGlobal(nodes()->mapFromScene(s + QPointF(6.0, 1.0))));
    const int stackX = overlay->mapFromGlobal(cardsTwo()->mapToGlobal(QPoint(0, 0))).x();
    const auto drawn = [&](const QImage& image, int x0, int x1) {
        const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
        for (int x = x0; x <= x1; ++x) {
            if (image.pixelColor(x, a.y()) != background)
                return true;
        }
        return false;
    };
    // The overlay lies under both frames: grab it alone.
    QImage image = rowImage();
    EXPECT_TRUE(drawn(image, a.x() + 1, a.x() + 8));
    EXPECT_TRUE(drawn(image, stackX - 8, stackX - 1));
    // In the grapes layout a ball at its pitch also gets the line across the
    // drawing.
    EXPECT_TRUE(drawn(image, 0, 8));

    // In the flowers layout only the line to the stack.
    view()->buildScene(ArborLeavesWidget::Circles);
    image = rowImage();
    EXPECT_TRUE(drawn(image, a.x() + 1, a.x() + 8));
    EXPECT_FALSE(drawn(image, 0, 8));

    // A ball that does not sound has none.
    mLayer->nodeStackToggle(r, false);
    image = rowImage();
    EXPECT_FALSE(drawn(image, a.x() + 1, stackX - 1));
}

// --- Mouse ----------------------------------------------------------------------------

TEST_F(NodeStackFixture, ClicksOnAFreeBallReachThePlayer)
{
    PlayerProbe probe;
    ASSERT_TRUE(probe.start());
    const ArborRatio r(11, 7);
    sound(r);
    nodes()->updatePositions();
    const QPoint p = nodes()->mapFromScene(ball(r)->scenePos());

    struct Click
    {
        const char* name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        QStringList effects;
    };
    const Click clicks[] = {
        {"plain", Qt::LeftButton, Qt::NoModifier, {"note 11/7 1"}},
        {"plain again", Qt::LeftButton, Qt::NoModifier, {"note 11/7 0"}},
        {"alt", Qt::LeftButton, Qt::AltModifier, {"altered 11/7 1", "selected 11/7 1"}},
        {"ctrl", Qt::LeftButton, Qt::ControlModifier,
         {"selected 11/7 0", "altered 11/7 0", "altered 11/7 1", "selected 11/7 1"}},
        {"alt ctrl", Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier, {"selected 11/7 0", "altered 11/7 0"}},
        {"shift alt", Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, {}},
        {"middle", Qt::MiddleButton, Qt::NoModifier, {}},
        {"shift", Qt::LeftButton, Qt::ShiftModifier, {"transposed 11/7"}},
    };
    for (const Click& click : clicks) {
        QTest::mouseClick(nodes()->viewport(), click.button, click.modifiers, p);
        EXPECT_EQ(probe.drain(), click.effects) << click.name;
    }
}

TEST_F(NodeStackFixture, ARightClickAsksToRemoveTheNode)
{
    PlayerProbe probe;
    ASSERT_TRUE(probe.start());
    const ArborRatio r(11, 7);
    sound(r);
    nodes()->updatePositions();
    ArborNoteEvent play(r);
    probe.player()->queueEventGui(&play);
    probe.drain();
    QTest::mouseClick(nodes()->viewport(), Qt::RightButton, Qt::NoModifier,
                      nodes()->mapFromScene(ball(r)->scenePos()));
    EXPECT_TRUE(probe.drain().contains("removed 11/7"));
}

// --- Sound-grape notation ------------------------------------------------------------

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
    mSettings->soundGrapeNotation = 2;
    // 9/5 relative: up 3, 3 and down 5.
    CardWidget* card = freeCard(ArborRatio(9, 5));
    ASSERT_TRUE(card->mHasDownLine);
    ASSERT_TRUE(card->mHasUpLine);
    const QRect head = card->mNoteSvg->geometry();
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
