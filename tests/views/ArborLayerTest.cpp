#include "tests/views/ViewsTestSupport.h"

#include "views/ArborLayer.h"
#include "views/CardConnectorOverlay.h"
#include "views/FreeConnectorOverlay.h"
#include "views/SvgLoader.h"

#include <QFrame>
#include <QHBoxLayout>

using namespace viewstest;

namespace {

class ArborLayerTest : public ArborFixture
{
protected:
    void SetUp() override
    {
        ArborFixture::SetUp();
        mLayer = std::make_unique<ArborLayer>();
        mLayer->init(ArborLeavesWidget::Grapes, mArbor.get());
        mLayer->resize(900, 600);
    }
    void TearDown() override
    {
        mLayer.reset();
        ArborFixture::TearDown();
    }

    ArborWidget* drawing() const { return mLayer->mView->mArborWidget; }
    QSet<const ArborBallWidget*> carded() const
    {
        const QList<const ArborBallWidget*> balls = mLayer->mCardStack->mCards.keys();
        return QSet<const ArborBallWidget*>(balls.cbegin(), balls.cend());
    }
    QSet<const ArborBallWidget*> connected() const
    {
        const QList<const ArborBallWidget*> balls = mLayer->mCardConnectorOverlay->mConnectors.keys();
        return QSet<const ArborBallWidget*>(balls.cbegin(), balls.cend());
    }
    QSet<const ArborBallWidget*> widgetsOf(const QStringList& paths) const
    {
        QSet<const ArborBallWidget*> set;
        for (const QString& path : paths)
            set.insert(widget(drawing(), path));
        return set;
    }
    void play(const QString& path, bool on)
    {
        mArbor->onNoteToggled(ArborRatio(ArborPath(path)), on);
    }

    std::unique_ptr<ArborLayer> mLayer;
};

} // namespace

TEST_F(ArborLayerTest, WidgetTree)
{
    EXPECT_EQ(mLayer->focusPolicy(), Qt::NoFocus);
    auto* layout = qobject_cast<QHBoxLayout*>(mLayer->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(layout->spacing(), 0);
    ASSERT_EQ(layout->count(), 2);

    auto* central = qobject_cast<QFrame*>(layout->itemAt(0)->widget());
    auto* right = qobject_cast<QFrame*>(layout->itemAt(1)->widget());
    ASSERT_TRUE(central && right);
    EXPECT_EQ(central->objectName(), "centralFrame");
    EXPECT_EQ(central->contentsMargins(), QMargins(0, 6, 0, 6));
    EXPECT_EQ(central->layout()->itemAt(0)->widget(), mLayer->mView);
    EXPECT_EQ(right->objectName(), "rightFrame");
    EXPECT_EQ(right->contentsMargins(), QMargins(6, 6, 6, 6));
    ASSERT_EQ(right->layout()->count(), 3);
    EXPECT_EQ(right->layout()->itemAt(0)->widget(), mLayer->mCardStack);
    EXPECT_EQ(right->layout()->itemAt(1)->widget(), mLayer->mNodeStack);
    EXPECT_EQ(right->layout()->itemAt(2)->widget(), mLayer->mCardStackTwo);

    // Stacking order: the free connectors under both frames, the card
    // connectors above everything.
    QList<QWidget*> widgets;
    for (QObject* child : mLayer->children()) {
        if (auto* w = qobject_cast<QWidget*>(child))
            widgets << w;
    }
    ASSERT_EQ(widgets.size(), 4);
    EXPECT_EQ(widgets.first(), mLayer->mFreeConnectorOverlay);
    EXPECT_EQ(widgets.last(), mLayer->mCardConnectorOverlay);
    EXPECT_TRUE(mLayer->mCardConnectorOverlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(mLayer->mFreeConnectorOverlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The parts are wired to each other.
    EXPECT_EQ(mLayer->mView->mArbor, mArbor.get());
    EXPECT_EQ(mLayer->mView->mCardStack, mLayer->mCardStack);
    EXPECT_EQ(mLayer->mView->mCardStackTwo, mLayer->mCardStackTwo);
    EXPECT_EQ(mLayer->mView->mNodeStack, mLayer->mNodeStack);
    EXPECT_EQ(mLayer->mCardStack->mConnectorOverlay, mLayer->mCardConnectorOverlay);
    EXPECT_EQ(mLayer->mCardStack->mSvgLoader, mLayer->mSvgLoader);
    EXPECT_EQ(mLayer->mCardStackTwo->mSvgLoader, mLayer->mSvgLoader);
    EXPECT_EQ(mLayer->mNodeStack->mCardStackTwo, mLayer->mCardStackTwo);
    EXPECT_EQ(mLayer->mFreeConnectorOverlay->mNodeStack, mLayer->mNodeStack);
    EXPECT_EQ(mLayer->mCardStack->mBottomMargin, 0);
    ASSERT_NE(drawing(), nullptr);
    EXPECT_EQ(drawing()->mView, ArborLeavesWidget::Grapes);
    EXPECT_EQ(drawing()->mBallWidgets.size(), 361);
}

TEST_F(ArborLayerTest, OverlaysCoverTheLayer)
{
    mLayer->show();
    mLayer->resize(700, 450);
    EXPECT_EQ(mLayer->mCardConnectorOverlay->geometry(), QRect(0, 0, 700, 450));
    EXPECT_EQ(mLayer->mFreeConnectorOverlay->geometry(), QRect(0, 0, 700, 450));
}

TEST_F(ArborLayerTest, StacksFollowTheViewsResize)
{
    mLayer->show();
    mLayer->mNodeStack->mHeight = -1;
    mLayer->mView->resize(mLayer->mView->width() - 10, mLayer->mView->height() - 10);
    EXPECT_EQ(mLayer->mNodeStack->mHeight, mLayer->mNodeStack->height());
}

TEST_F(ArborLayerTest, ShowStacksHidesAndShowsTheThreeStacks)
{
    mLayer->show();
    mLayer->showStacks(false);
    EXPECT_FALSE(mLayer->mCardStack->isVisible());
    EXPECT_FALSE(mLayer->mNodeStack->isVisible());
    EXPECT_FALSE(mLayer->mCardStackTwo->isVisible());
    EXPECT_TRUE(mLayer->mView->isVisible());
    mLayer->showStacks(true);
    EXPECT_TRUE(mLayer->mCardStack->isVisible());
    EXPECT_TRUE(mLayer->mNodeStack->isVisible());
    EXPECT_TRUE(mLayer->mCardStackTwo->isVisible());
}

TEST_F(ArborLayerTest, SoundingBallsHaveCardsAndConnectors)
{
    play("/3", true);
    play("/-2/5", true);
    EXPECT_EQ(carded(), widgetsOf({"/3", "/-2/5"}));
    EXPECT_EQ(connected(), carded());
    play("/3", false);
    EXPECT_EQ(carded(), widgetsOf({"/-2/5"}));
    EXPECT_EQ(connected(), carded());
}

TEST_F(ArborLayerTest, PrimeSwitchedOffHidesTheCardUntilItComesBack)
{
    play("/3/7", true);
    EXPECT_EQ(carded(), widgetsOf({"/3/7"}));
    mArbor->onPrimeEnabledToggled(7, false);
    EXPECT_TRUE(carded().isEmpty());
    EXPECT_TRUE(connected().isEmpty());
    mArbor->onPrimeEnabledToggled(7, true);
    EXPECT_EQ(carded(), widgetsOf({"/3/7"}));
}

// Rebuilding the drawing destroys every ball widget that keys a card: the
// entries are dropped first and come back for the new widgets of the balls
// that still sound and are switched on.
TEST_F(ArborLayerTest, RebuildWhileCardsAreShown)
{
    play("/", true);
    play("/3", true);
    play("/-2/-2/3/3/-31", true);
    play("/2/7", true);
    mArbor->onPrimeEnabledToggled(7, false);
    const QSet<const ArborBallWidget*> before = carded();
    ASSERT_EQ(before.size(), 3);

    for (ArborLeavesWidget::View view : {ArborLeavesWidget::Circles, ArborLeavesWidget::Grapes}) {
        mLayer->mView->buildScene(view);
        EXPECT_EQ(drawing()->mView, view);
        const QSet<const ArborBallWidget*> after = carded();
        EXPECT_EQ(after, widgetsOf({"/", "/3", "/-2/-2/3/3/-31"}));
        EXPECT_EQ(connected(), after);
        // Each entry belongs to the new drawing.
        const QList<ArborBallWidget*>& current = drawing()->mBallWidgets;
        for (const ArborBallWidget* w : after)
            EXPECT_TRUE(current.contains(const_cast<ArborBallWidget*>(w)));
    }

    // The new widgets follow the balls: switching the note off drops its card.
    play("/3", false);
    EXPECT_EQ(carded(), widgetsOf({"/", "/-2/-2/3/3/-31"}));
    // The ball switched off while sounding gets its card when it comes back.
    mArbor->onPrimeEnabledToggled(7, true);
    EXPECT_EQ(carded(), widgetsOf({"/", "/-2/-2/3/3/-31", "/2/7"}));
}

// A re-read of the arbor file makes a new tree while the old drawing still
// shows the old balls (which the arbor keeps); a rebuild then draws the new
// tree and nothing of the old one is left in the stacks.
TEST_F(ArborLayerTest, RebuildAfterANewTree)
{
    play("/3", true);
    ASSERT_EQ(carded().size(), 1);
    ArborBall* oldRoot = mArbor->mRoot;
    mArbor->initWithDefaults();
    ASSERT_NE(mArbor->mRoot, oldRoot);
    mLayer->mView->buildScene(ArborLeavesWidget::Grapes);
    EXPECT_EQ(drawing()->mBallWidgets.last()->mBall, mArbor->mRoot);
    // The new tree's ball of 3/2 was made after the note started; the arbor
    // puts its playing set back onto the new tree.
    EXPECT_EQ(carded(), widgetsOf({"/3"}));
}

TEST_F(ArborLayerTest, AMissingNotationGraphicIsLoggedAndLeftAsItWas)
{
    testsupport::MessageCapture capture;
    QByteArray data("<svg/>");
    EXPECT_FALSE(SvgLoader::loadSvgFile("no-such-graphic.svg", data));
    EXPECT_TRUE(capture.contains("Failed to load no-such-graphic.svg."));
    EXPECT_EQ(data, QByteArray("<svg/>"));
    EXPECT_NE(mLayer->mSvgLoader, nullptr);
}
