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
