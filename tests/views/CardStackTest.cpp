#include "tests/views/CardTestSupport.h"
#include "tests/views/PlayerProbe.h"

#include "views/ArborLayer.h"
#include "views/CardConnectorOverlay.h"

#include <QPointer>
#include <QTest>

using namespace viewstest;

namespace {

// A shown layer (view, stacks, overlays) on the default arbor.
class StackFixture : public CardFixture
{
protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        mLayer = std::make_unique<ArborLayer>();
        mLayer->init(ArborLeavesWidget::Grapes, mArbor.get());
        mLayer->resize(900, 400);
        mLayer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mLayer.get()));
    }
    void TearDown() override
    {
        mLayer.reset();
        CardFixture::TearDown();
    }

    CardStackWidget* stack() const { return mLayer->mCardStack; }
    ArborView* view() const { return mLayer->mView; }
    ArborBallWidget* at(const QString& path) const { return widget(view()->mArborWidget, path); }
    void play(const QString& path, bool on) { mArbor->onNoteToggled(ArborRatio(ArborPath(path)), on); }
    CardWidget* cardOf(const QString& path) const { return stack()->mCards.value(at(path), nullptr); }
    // Moves the ball so that it lies at the view's row y.
    void putBallAtRow(ArborBallWidget* ball, int y)
    {
        ball->setPos(ball->parentItem()->mapFromScene(view()->mapToScene(QPoint(20, y))));
        ASSERT_EQ(view()->mapFromScene(ball->scenePos()).y(), y);
    }

    std::unique_ptr<ArborLayer> mLayer;
};

} // namespace

TEST_F(StackFixture, CardsSitBesideTheirBallsWithinTheView)
{
    play("/3", true);
    ArborBallWidget* ball = at("/3");
    CardWidget* card = cardOf("/3");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->parentWidget(), stack());

    const int viewHeight = view()->height();
    struct Case
    {
        int ballRow;
        int cardHeight;
        int margin;
        int cardY;
    };
    const Case cases[] = {
        {150, 80, 0, 110},
        // The truncated half of an odd height.
        {100, 51, 0, 75},
        // Near the top, and above the view's top edge: at 0.
        {20, 80, 0, 0},
        {-60, 80, 0, 0},
        // Near the bottom: the card's bottom at the view's height less the
        // margin.
        {viewHeight - 10, 80, 0, viewHeight - 80},
        {viewHeight - 10, 80, 25, viewHeight - 25 - 80},
        // Taller than the view: the bottom wins and the top is cut off.
        {100, viewHeight + 60, 0, -60},
    };
    for (const Case& c : cases) {
        putBallAtRow(ball, c.ballRow);
        card->setMinimumSize(0, 0);
        card->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        card->resize(card->width(), c.cardHeight);
        stack()->setBottomMargin(c.margin);
        stack()->updatePosition(ball, card);
        EXPECT_EQ(card->pos(), QPoint(0, c.cardY)) << c.ballRow << " " << c.cardHeight << " " << c.margin;
    }
}

TEST_F(StackFixture, ShowHideRaiseAndRebuildTheCards)
{
    play("/3", true);
    play("/5", true);
    QPointer<CardWidget> first = cardOf("/3");
    ASSERT_TRUE(first);
    EXPECT_EQ(mLayer->mCardConnectorOverlay->mConnectors.value(at("/3")), first.data());

    // A second show replaces the card.
    stack()->showCardForBall(at("/3"));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(stack()->mCards.size(), 2);

    // Raising puts the card above the others and resets its hierarchy.
    cardOf("/5")->setCardHirarchy(3);
    cardOf("/3")->setCardHirarchy(4);
    stack()->raiseCardForBall(at("/5"));
    EXPECT_EQ(cardOf("/5")->mCardHirarchy, 0);
    EXPECT_EQ(stack()->children().last(), cardOf("/5"));
    stack()->raiseCardForBall(at("/7")); // no card: nothing

    // New cards for the same balls, with their hierarchy values.
    QPointer<CardWidget> old = cardOf("/3");
    stack()->updateCards();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(cardOf("/3")->mCardHirarchy, 4);
    EXPECT_EQ(cardOf("/5")->mCardHirarchy, 0);
    EXPECT_EQ(mLayer->mCardConnectorOverlay->mConnectors.size(), 2);
    EXPECT_EQ(mLayer->mCardConnectorOverlay->mConnectors.value(at("/3")), cardOf("/3"));

    // Hiding deletes the card and its connector; hiding again does nothing.
    QPointer<CardWidget> gone = cardOf("/3");
    play("/3", false);
    EXPECT_TRUE(gone.isNull());
    EXPECT_FALSE(mLayer->mCardConnectorOverlay->mConnectors.contains(at("/3")));
    stack()->hideCardForBall(at("/3"));
    EXPECT_EQ(stack()->mCards.size(), 1);
}

// A rebuild of the drawing destroys the ball widgets that key the cards: the
// cards and connector pairs go first, and the balls that still sound get new
// cards, keyed by their new widgets, that a repaint of the overlay can use.
TEST_F(StackFixture, ARebuildDropsTheCardsOfTheOldDrawing)
{
    play("/3", true);
    play("/-3", true);
    QPointer<CardWidget> before = cardOf("/3");
    view()->buildScene(ArborLeavesWidget::Circles);
    EXPECT_TRUE(before.isNull());
    ASSERT_EQ(stack()->mCards.size(), 2);
    for (auto it = stack()->mCards.cbegin(); it != stack()->mCards.cend(); ++it)
        EXPECT_TRUE(view()->mArborWidget->mBallWidgets.contains(const_cast<ArborBallWidget*>(it.key())));
    EXPECT_EQ(mLayer->mCardConnectorOverlay->mConnectors.keys().size(), 2);
    mLayer->mCardConnectorOverlay->repaint();
}

// One dotted line at the ball's height: from the layer's left edge to the
// ball, a gap across the ball, then on to the card's left edge.
TEST_F(StackFixture, TheConnectorRunsFromTheLeftEdgeToTheCard)
{
    play("/3", true);
    ArborBallWidget* ball = at("/3");
    CardConnectorOverlay* overlay = mLayer->mCardConnectorOverlay;
    const QImage image = overlay->grab().toImage();
    const QPointF s = ball->scenePos();
    const double r = ball->playingRadius();
    const auto toOverlay = [&](QPointF scene) {
        return overlay->mapFromGlobal(view()->mapToGlobal(view()->mapFromScene(scene)));
    };
    const QPoint leftPoint = toOverlay(QPointF(s.x() - r, s.y()));
    const QPoint rightPoint = toOverlay(QPointF(s.x() + r, s.y()));
    const int cardX = overlay->mapFromGlobal(stack()->mapToGlobal(cardOf("/3")->pos())).x();
    const int row = rightPoint.y();
    const QColor background = image.pixelColor(overlay->width() - 2, overlay->height() - 2);
    const auto drawnBetween = [&](int x0, int x1) {
        for (int x = x0; x <= x1; ++x) {
            if (image.pixelColor(x, row) != background)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(drawnBetween(0, 6));
    EXPECT_TRUE(drawnBetween(leftPoint.x() - 6, leftPoint.x() - 1));
    EXPECT_FALSE(drawnBetween(leftPoint.x() + 2, rightPoint.x() - 2));
    EXPECT_TRUE(drawnBetween(rightPoint.x() + 1, rightPoint.x() + 6));
    EXPECT_TRUE(drawnBetween(cardX - 6, cardX - 1));
    EXPECT_FALSE(drawnBetween(cardX + 2, overlay->width() - 1));
    EXPECT_FALSE(image.pixelColor(leftPoint.x() - 3, row - 3) != background);
}

// --- Clicks on a card -----------------------------------------------------------

TEST_F(StackFixture, ClicksOnACardReachThePlayer)
{
    PlayerProbe probe;
    ASSERT_TRUE(probe.start());
    // The arbor is transposed by 3/2: the card of /5 shows the relative
    // ratio 5/4, sounds the absolute 15/8.
    mArbor->mTranspose = ArborRatio(3, 2);
    mArbor->mTransposeSteps = {3};
    mSettings->absRelView = 0;
    play("/5", true);
    CardWidget* card = cardOf("/5");
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->mRatioLabel->text(), "5/4");
    const QPoint p(card->width() / 2, card->height() / 2);

    struct Click
    {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        QStringList effects;
    };
    const Click clicks[] = {
        {Qt::RightButton, Qt::NoModifier, {"note 15/8 1"}},
        {Qt::RightButton, Qt::ShiftModifier, {"note 15/8 0"}},
        {Qt::LeftButton, Qt::ControlModifier, {"note 15/8 1"}},
        {Qt::LeftButton, Qt::NoModifier, {}},
        {Qt::LeftButton, Qt::AltModifier, {}},
        {Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, {}},
        {Qt::MiddleButton, Qt::NoModifier, {}},
        {Qt::LeftButton, Qt::ShiftModifier, {"transposed 5/4"}},
    };
    for (const Click& click : clicks) {
        QTest::mousePress(card, click.button, click.modifiers, p);
        QTest::mouseRelease(card, click.button, click.modifiers, p);
        EXPECT_EQ(probe.drain(), click.effects) << int(click.button) << " " << int(click.modifiers);
    }
}

TEST_F(StackFixture, ADoubleClickOnACardTogglesItsRatio)
{
    PlayerProbe probe;
    ASSERT_TRUE(probe.start());
    play("/3", true);
    CardWidget* card = cardOf("/3");
    QTest::mouseDClick(card, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(probe.drain(), QStringList({"note 3/2 1"}));
}
