/*
 * Tests how ArborView scales its drawing and which stacks it updates. The fixture builds a shown
 * view over the fixture's arbor with three recording stacks that write to one shared log. A pinch
 * helper sends two-finger touch sequences through QTest. The tests read the view's fit, current
 * scale, zoom and centre directly, and check them against the transform it applied and the order
 * in which the stacks logged. setTestingVariables switches zoom and stack-update modes and the
 * step threshold, and several tests depend on calling it before the gesture.
 */
#include "tests/views/ViewsTestSupport.h"

#include <QPointingDevice>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTouchEvent>

#include <cmath>

using namespace viewstest;

namespace {

// Gives the test the view's own event entry.
class TestView : public ArborView
{
public:
    using ArborView::viewportEvent;
};

// Each test gets a fresh 800×600 view whose stack log starts empty, so a test sees only the
// updates it caused itself.
class ViewFixture : public ArborFixture
{
protected:
    void SetUp() override
    {
        ArborFixture::SetUp();
        mCards = std::make_unique<RecordingCardStack>();
        mCardsTwo = std::make_unique<RecordingCardStackTwo>();
        mNodes = std::make_unique<RecordingNodeStack>();
        // All three stacks append to the same list, so a test can check both which stacks were
        // told and in what order.
        mCards->log = mCardsTwo->log = mNodes->log = &mStackLog;
        mView = std::make_unique<TestView>();
        mView->init(ArborLeavesWidget::Grapes, mArbor.get(), mCards.get(), mCardsTwo.get(), mNodes.get());
        mView->resize(800, 600);
        // The view is shown and exposed before any test runs, so the fit is computed from a real
        // viewport size.
        mView->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mView.get()));
        // One touch device for the process: the window system keeps it
        // registered to the end, so it stays reachable instead of being lost
        // with the fixture.
        static QPointingDevice* const sDevice = QTest::createTouchDevice();
        mDevice = sDevice;
        // Showing and resizing the view already update the stacks; clearing here drops those
        // entries.
        mStackLog.clear();
    }
    void TearDown() override
    {
        // The view is destroyed before the stacks it holds pointers to, so it never outlives them.
        mView.reset();
        mNodes.reset();
        mCardsTwo.reset();
        mCards.reset();
        ArborFixture::TearDown();
    }

    // The smaller of the two axis ratios keeps the whole scene visible. For example, an 800×600
    // view over a 400×200 scene gives min(600/200, 800/400) = 2.
    double expectedFit() const
    {
        const QRectF r = mView->sceneRect();
        return std::min(mView->height() / r.height(), mView->width() / r.width());
    }
    // Only the horizontal factor is read; the tests take the view to scale both axes alike.
    double appliedScale() const { return mView->transform().m11(); }
    // The scene point under the viewport's centre, compared with the stored centre after zooms and
    // drags.
    QPointF centreInScene() const { return mView->mapToScene(mView->viewport()->rect().center()); }

    // A two-finger pinch around the viewport's centre: the fingers start d0
    // apart and move to each distance in turn; released at the last one
    // unless told otherwise.
    void pinch(double d0, const QList<double>& distances, bool release = true)
    {
        const QPoint c = mView->viewport()->rect().center();
        // The fingers sit symmetrically on a horizontal line, with d/2 truncated to int, so d =
        // 150 puts each finger 75 px from the centre.
        const auto left = [c](double d) { return c - QPoint(int(d / 2), 0); };
        const auto right = [c](double d) { return c + QPoint(int(d / 2), 0); };
        QWidget* vp = mView->viewport();
        // The press itself counts as one update toward the step threshold.
        QTest::touchEvent(vp, mDevice).press(0, left(d0), vp).press(1, right(d0), vp);
        for (qsizetype i = 0; i < distances.size(); ++i) {
            const double d = distances[i];
            // With release set, the last distance arrives as the release instead of a move.
            if (release && i == distances.size() - 1)
                QTest::touchEvent(vp, mDevice).release(0, left(d), vp).release(1, right(d), vp);
            else
                QTest::touchEvent(vp, mDevice).move(0, left(d), vp).move(1, right(d), vp);
        }
    }

    // A point of the viewport with no ball on it.
    QPoint emptyPoint() const
    {
        // The point is 30 scene units below ball /3, which the drag tests use as a press that
        // reaches the view rather than a ball.
        return mView->mapFromScene(widget(mView->mArborWidget, "/3")->scenePos() + QPointF(0, 30));
    }

    std::unique_ptr<RecordingCardStack> mCards;
    std::unique_ptr<RecordingCardStackTwo> mCardsTwo;
    std::unique_ptr<RecordingNodeStack> mNodes;
    std::unique_ptr<TestView> mView;
    // Borrowed from the process-wide device in SetUp; the fixture never deletes it.
    QPointingDevice* mDevice = nullptr;
    QStringList mStackLog;
};

// The order in which the three stacks log after a resize or an applied pinch step.
const QStringList ALL = {"cards", "cardsTwo", "nodes"};

} // namespace

// --- Fit and resize ---------------------------------------------------------

TEST_F(ViewFixture, TheDrawingFitsTheView)
{
    const double f = expectedFit();
    EXPECT_DOUBLE_EQ(mView->mFitScale, f);
    EXPECT_DOUBLE_EQ(mView->mCurrentScale, f);
    EXPECT_DOUBLE_EQ(mView->mZoom, f);
    EXPECT_DOUBLE_EQ(appliedScale(), f);
    // The scene fills one direction of the view exactly and fits in the other.
    const QRectF r = mView->sceneRect();
    // The 1e-9 slack absorbs floating-point rounding in the scale product.
    EXPECT_LE(r.width() * f, mView->width() + 1e-9);
    EXPECT_LE(r.height() * f, mView->height() + 1e-9);
    EXPECT_TRUE(std::abs(r.width() * f - mView->width()) < 1e-9 || std::abs(r.height() * f - mView->height()) < 1e-9);
}

TEST_F(ViewFixture, AFramelessViewShowsTheWholeDrawingCentred)
{
    // Without a frame the viewport fills the widget, so the fitted scene should span it exactly;
    // the tolerance is one viewport pixel in scene units (1/fit).
    mView->setFrameShape(QFrame::NoFrame);
    mView->resize(700, 700);
    const QRectF visible = mView->mapToScene(mView->viewport()->rect()).boundingRect();
    const QRectF r = mView->sceneRect();
    const double pixel = 1.0 / mView->mFitScale;
    EXPECT_LE(visible.left(), r.left() + pixel);
    EXPECT_GE(visible.right(), r.right() - pixel);
    EXPECT_LE(visible.top(), r.top() + pixel);
    EXPECT_GE(visible.bottom(), r.bottom() - pixel);
    EXPECT_NEAR(visible.center().x(), r.center().x(), pixel);
    EXPECT_NEAR(visible.center().y(), r.center().y(), pixel);
}

TEST_F(ViewFixture, AResizeKeepsTheZoomAgainstTheFitAndTheCentre)
{
    // A pinch from 100 to 200 apart doubles the scale. The first two distances are moves and the
    // third is the fifth update, so it is applied; the final distance is the release.
    pinch(100, {150, 200, 200, 200});
    const double zoomRatio = mView->mZoom / mView->mFitScale;
    const double scaleRatio = mView->mCurrentScale / mView->mFitScale;
    ASSERT_NEAR(zoomRatio, 2.0, 0.05);
    const QPointF centre = mView->mCentre;

    QSignalSpy resized(mView.get(), &ArborView::resized);
    mView->resize(500, 450);
    EXPECT_EQ(resized.size(), 1);
    // The fit is recomputed for 500×450, and the zoom and current scale are rescaled by the same
    // factor, so their ratios to the fit are kept.
    EXPECT_DOUBLE_EQ(mView->mFitScale, expectedFit());
    EXPECT_NEAR(mView->mZoom / mView->mFitScale, zoomRatio, 1e-9);
    EXPECT_NEAR(mView->mCurrentScale / mView->mFitScale, scaleRatio, 1e-9);
    EXPECT_DOUBLE_EQ(appliedScale(), mView->mCurrentScale);
    EXPECT_EQ(mView->mCentre, centre);
    // One viewport pixel, expressed in scene units.
    EXPECT_NEAR(centreInScene().x(), centre.x(), 1.0 / appliedScale());
    EXPECT_NEAR(centreInScene().y(), centre.y(), 1.0 / appliedScale());
    // The stacks follow the resize.
    EXPECT_EQ(mStackLog, ALL);
}

// A view squeezed to nothing gives no scale: the last fit stays, nothing
// becomes infinite, and a later size brings the same zoom back.
TEST_F(ViewFixture, AResizeToNothingIsIgnored)
{
    // A pinch from 100 to 150 leaves the zoom at 1.5 times the fit.
    pinch(100, {150, 150, 150, 150});
    const double fit = mView->mFitScale;
    const double zoomRatio = mView->mZoom / fit;
    QSignalSpy resized(mView.get(), &ArborView::resized);
    // Each size has a zero side, so no axis ratio can be formed and the previous fit must stand.
    for (const QSize size : {QSize(0, 300), QSize(400, 0), QSize(0, 0)}) {
        mView->resize(size);
        EXPECT_DOUBLE_EQ(mView->mFitScale, fit);
        EXPECT_TRUE(std::isfinite(mView->mZoom) && mView->mZoom > 0);
        EXPECT_TRUE(std::isfinite(mView->mCurrentScale) && mView->mCurrentScale > 0);
        EXPECT_TRUE(std::isfinite(appliedScale()) && appliedScale() > 0);
    }
    // The resized signal still fires for each ignored size.
    EXPECT_EQ(resized.size(), 3);
    // Once the size is valid again, the fit is recomputed and the zoom comes back at the same
    // ratio to it.
    mView->resize(640, 480);
    EXPECT_DOUBLE_EQ(mView->mFitScale, expectedFit());
    EXPECT_NEAR(mView->mZoom / mView->mFitScale, zoomRatio, 1e-9);
}

// --- Pinch --------------------------------------------------------------------

TEST_F(ViewFixture, APinchAppliesEveryFifthUpdateAndItsEnd)
{
    const double fit = mView->mFitScale;
    // Press (1) and three moves (4): nothing applied yet.
    pinch(100, {120, 140, 160}, false);
    EXPECT_DOUBLE_EQ(appliedScale(), fit);
    // The current scale follows the latest distance (160/100) even though it has not been applied.
    EXPECT_DOUBLE_EQ(mView->mCurrentScale, 1.6 * fit);
    EXPECT_TRUE(mStackLog.isEmpty());
    // The fifth update is applied.
    QWidget* vp = mView->viewport();
    const QPoint c = vp->rect().center();
    // Fingers at ±90 px are 180 apart, giving 1.8 times the fit.
    QTest::touchEvent(vp, mDevice).move(0, c - QPoint(90, 0), vp).move(1, c + QPoint(90, 0), vp);
    EXPECT_NEAR(appliedScale(), 1.8 * fit, 1e-9);
    EXPECT_EQ(mStackLog, ALL);
    // Applied steps leave the zoom unchanged; only the end of a pinch stores it.
    EXPECT_DOUBLE_EQ(mView->mZoom, fit);
    // The release is applied at once and becomes the zoom.
    QTest::touchEvent(vp, mDevice).release(0, c - QPoint(100, 0), vp).release(1, c + QPoint(100, 0), vp);
    EXPECT_NEAR(appliedScale(), 2.0 * fit, 1e-9);
    EXPECT_NEAR(mView->mZoom, 2.0 * fit, 1e-9);
    EXPECT_EQ(mView->mCentre, centreInScene());

    // The next pinch starts from there.
    pinch(100, {150});
    EXPECT_NEAR(appliedScale(), 3.0 * fit, 1e-9);
}

TEST_F(ViewFixture, APinchNeverZoomsOutBelowTheFit)
{
    const double fit = mView->mFitScale;
    // The fingers close from 200 to 80, which would give 0.4 times the fit; the scale stops at the
    // fit.
    pinch(200, {180, 160, 140, 120, 100, 80});
    EXPECT_DOUBLE_EQ(appliedScale(), fit);
    EXPECT_DOUBLE_EQ(mView->mZoom, fit);
    EXPECT_DOUBLE_EQ(mView->mCurrentScale, fit);
}

TEST_F(ViewFixture, FingersThatStartOnOneSpotAreIgnored)
{
    const double fit = mView->mFitScale;
    // A starting distance of 0 leaves nothing to divide by, so the whole gesture is dropped.
    pinch(0, {40, 80, 120, 160, 200});
    EXPECT_DOUBLE_EQ(appliedScale(), fit);
    EXPECT_DOUBLE_EQ(mView->mZoom, fit);
    EXPECT_DOUBLE_EQ(mView->mCurrentScale, fit);
    // A pinch afterwards works as usual.
    pinch(100, {200});
    EXPECT_NEAR(appliedScale(), 2.0 * fit, 1e-9);
}

TEST_F(ViewFixture, FingersThatMeetGiveNoScaleOfZero)
{
    const double fit = mView->mFitScale;
    // With the threshold set to 1, every update is applied, including the move to distance 0.
    mView->setTestingVariables(-1);
    pinch(100, {200, 0}, false);
    EXPECT_NEAR(appliedScale(), 2.0 * fit, 1e-9);
    EXPECT_GT(mView->mCurrentScale, 0);
    // Lifted on one spot: back to the fit.
    QWidget* vp = mView->viewport();
    const QPoint c = vp->rect().center();
    QTest::touchEvent(vp, mDevice).release(0, c, vp).release(1, c, vp);
    EXPECT_DOUBLE_EQ(appliedScale(), fit);
    EXPECT_DOUBLE_EQ(mView->mZoom, fit);
}

TEST_F(ViewFixture, WithZoomOffTouchesReachTheBaseClass)
{
    // Option 0 turns zoom off, so the pinch leaves the scale and zoom at the fit.
    mView->setTestingVariables(0);
    const double fit = mView->mFitScale;
    pinch(100, {150, 200, 250, 300, 350});
    EXPECT_DOUBLE_EQ(appliedScale(), fit);
    EXPECT_DOUBLE_EQ(mView->mZoom, fit);
}

TEST_F(ViewFixture, ANegativeOptionSetsTheThresholdAndKeepsTheMode)
{
    mView->setTestingVariables(3);
    // A negative option changes only the threshold, here to 1, and keeps mode 3 with zoom on.
    mView->setTestingVariables(-1);
    EXPECT_EQ(mView->mStackUpdateMode, 3);
    EXPECT_EQ(mView->mZoomStepThreshold, 1);
    EXPECT_TRUE(mView->mZoomEnabled);
    const double fit = mView->mFitScale;
    // With threshold 1, a single move to 130 apart is applied at once as 1.3.
    pinch(100, {130}, false);
    EXPECT_NEAR(appliedScale(), 1.3 * fit, 1e-9);
    // The most negative int has no positive int counterpart; the threshold is expected to end at
    // the largest int.
    mView->setTestingVariables(std::numeric_limits<int>::min());
    EXPECT_EQ(mView->mZoomStepThreshold, std::numeric_limits<int>::max());
}

TEST_F(ViewFixture, OneFingerIsLeftUnhandledAndThreeAreConsumed)
{
    const QPointF p = mView->viewport()->rect().center();
    // The lambda builds a TouchBegin by hand and returns whether viewportEvent reported it
    // handled.
    const auto touch = [&](QList<QEventPoint> points) {
        QTouchEvent event(QEvent::TouchBegin, mDevice, Qt::NoModifier, points);
        return mView->viewportEvent(&event);
    };
    // A single finger is not handled, so it stays available to the items and the hand drag.
    EXPECT_FALSE(touch({QEventPoint(0, QEventPoint::State::Pressed, p, p)}));
    // Three fingers are handled but do not zoom.
    EXPECT_TRUE(touch({QEventPoint(0, QEventPoint::State::Pressed, p, p),
                       QEventPoint(1, QEventPoint::State::Pressed, p + QPointF(10, 0), p + QPointF(10, 0)),
                       QEventPoint(2, QEventPoint::State::Pressed, p + QPointF(20, 0), p + QPointF(20, 0))}));
    EXPECT_DOUBLE_EQ(appliedScale(), mView->mFitScale);
}

// --- Zoom option --------------------------------------------------------------

TEST_F(ViewFixture, TheZoomOptionReturnsToTheFit)
{
    const double fit = mView->mFitScale;
    // A pinch from 100 to 300 gives three times the fit.
    pinch(100, {300});
    ASSERT_NEAR(appliedScale(), 3.0 * fit, 1e-9);
    mStackLog.clear();
    // Option 4 also resets the zoom to the fit and updates the stacks in an order different from
    // ALL.
    mView->setTestingVariables(4);
    EXPECT_DOUBLE_EQ(appliedScale(), fit);
    EXPECT_DOUBLE_EQ(mView->mZoom, fit);
    EXPECT_DOUBLE_EQ(mView->mCurrentScale, fit);
    EXPECT_EQ(mStackLog, QStringList({"cards", "nodes", "cardsTwo"}));
    EXPECT_EQ(mView->mStackUpdateMode, 4);
    // A later resize does not bring the old zoom back.
    mView->resize(600, 500);
    EXPECT_DOUBLE_EQ(appliedScale(), mView->mFitScale);
}

// --- Stack-update modes -------------------------------------------------------

namespace {

// step is what one applied pinch step logs, final is what the release of a pinch or drag logs, and
// drag is what one drag move logs.
struct ModeCase
{
    int mode;
    QStringList step;
    QStringList final;
    QStringList drag;
};

// Lets gtest name a failing case by its mode.
void PrintTo(const ModeCase& c, std::ostream* out)
{
    *out << "mode " << c.mode;
}

// Modes 1 and 7 update no stack at any point.
const ModeCase MODES[] = {
    {2, {}, {"cards"}, {}},
    {3, {}, ALL, {}},
    {4, {"cards"}, {"cards"}, {"cards"}},
    {5, {"cards"}, ALL, {"cards"}},
    {6, ALL, ALL, ALL},
    {7, {}, {}, {}},
    {1, {}, {}, {}},
};

class StackModes : public ViewFixture, public ::testing::WithParamInterface<ModeCase>
{
};

// Each instance is named after its mode, for example Mode4.
INSTANTIATE_TEST_SUITE_P(Modes, StackModes, ::testing::ValuesIn(MODES),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

} // namespace

TEST_P(StackModes, PinchStepsAndTheirEnd)
{
    const ModeCase& c = GetParam();
    mView->setTestingVariables(c.mode);
    // Threshold 1 makes the press and the move both applied steps.
    mView->setTestingVariables(-1);
    mStackLog.clear();
    pinch(100, {150}, false);
    // The press and the move are both applied steps.
    EXPECT_EQ(mStackLog, c.step + c.step);
    mStackLog.clear();
    QWidget* vp = mView->viewport();
    const QPoint centre = vp->rect().center();
    // The release at 200 apart is the pinch's end and logs the mode's final list.
    QTest::touchEvent(vp, mDevice).release(0, centre - QPoint(100, 0), vp).release(1, centre + QPoint(100, 0), vp);
    EXPECT_EQ(mStackLog, c.final);
}

TEST_P(StackModes, DragAndRelease)
{
    const ModeCase& c = GetParam();
    mView->setTestingVariables(c.mode);
    // At four times scale the drawing overflows the viewport, so a drag can scroll it.
    mView->setTransform(QTransform::fromScale(4, 4));
    mView->centerOn(widget(mView->mArborWidget, "/3")->scenePos());
    const QPointF before = centreInScene();
    mStackLog.clear();
    QWidget* vp = mView->viewport();
    // The press lands beside the balls, so it starts the view's hand drag rather than a ball
    // click.
    const QPoint from = emptyPoint();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
    // One move of (40, 30) logs what the mode updates during a drag and moves the stored centre.
    QTest::mouseMove(vp, from + QPoint(40, 30));
    EXPECT_EQ(mStackLog, c.drag);
    EXPECT_EQ(mView->mCentre, centreInScene());
    EXPECT_NE(mView->mCentre, before);
    mStackLog.clear();
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, from + QPoint(40, 30));
    EXPECT_EQ(mStackLog, c.final);
    EXPECT_EQ(mView->mCentre, centreInScene());
    // After the drag ends, the viewport's cursor is back to the arrow.
    EXPECT_EQ(vp->cursor().shape(), Qt::ArrowCursor);
}
