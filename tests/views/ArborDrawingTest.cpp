#include "tests/views/ViewsTestSupport.h"

#include <QGraphicsEllipseItem>

#include <cmath>
#include <numbers>

using namespace viewstest;

namespace {

using View = ArborLeavesWidget::View;

constexpr double TOLERANCE = 1e-3;

QPointF polar(double length, double degrees)
{
    const double r = degrees * std::numbers::pi / 180.0;
    return QPointF(length * std::cos(r), -length * std::sin(r));
}

// Where a tree ball lies with the default constants: each +2 step 113 at
// 135 degrees, each +3 step 66 at 45 degrees, minus steps opposite.
QPointF expectedTreePosition(const QList<int>& steps)
{
    QPointF p(0.0, 0.0);
    for (int step : steps) {
        const double length = std::abs(step) == 2 ? 113.0 : 66.0;
        const double degrees = (std::abs(step) == 2 ? 135.0 : 45.0) + (step < 0 ? 180.0 : 0.0);
        p += polar(length, degrees);
    }
    return p;
}

// The offset of a minus leaf below its ball, with the default constants.
QPointF grapeOffset(int prime)
{
    static const QMap<int, QPointF> offsets = {
        {5, {-8, 25.733}}, {7, {-8, 64.6}},    {11, {8, 36.733}}, {13, {8, 56.067}}, {17, {-8, 7}},
        {19, {8, 19.867}}, {23, {-8, 41.867}}, {29, {8, 69.133}}, {31, {-8, 76.667}},
    };
    return offsets.value(prime);
}

// The ring of the circles layout: radius 14, each prime at its angle, 23 in
// the middle.
QPointF circleOffset(int prime)
{
    static const QMap<int, double> angles = {
        {19, 50}, {11, 5}, {7, 320}, {31, 275}, {29, 230}, {13, 185}, {5, 140}, {17, 95},
    };
    if (prime == 23)
        return QPointF(0.0, 0.0);
    return polar(14.0, angles.value(prime));
}

// A leaf: its tree ball's position, the group's offset (only in the circles
// layout: the minus ring 35 below the ball, the plus ring 35 above) and the
// leaf's offset in the group, mirrored for plus steps.
QPointF expectedLeafPosition(View view, const QList<int>& treeSteps, int leafStep)
{
    const int prime = std::abs(leafStep);
    const QPointF q = view == ArborLeavesWidget::Grapes ? grapeOffset(prime) : circleOffset(prime);
    QPointF group(0.0, 0.0);
    if (view == ArborLeavesWidget::Circles)
        group = leafStep < 0 ? QPointF(0.0, 35.0) : QPointF(0.0, -35.0);
    return expectedTreePosition(treeSteps) + group + (leafStep < 0 ? q : -q);
}

void expectNear(const QPointF& actual, const QPointF& expected, const QString& what)
{
    EXPECT_NEAR(actual.x(), expected.x(), TOLERANCE) << what.toStdString();
    EXPECT_NEAR(actual.y(), expected.y(), TOLERANCE) << what.toStdString();
}

class ArborDrawing : public ArborFixture, public ::testing::WithParamInterface<View>
{
protected:
    ArborWidget* build(View view)
    {
        mView = std::make_unique<ArborView>();
        mView->init(view, mArbor.get(), nullptr, nullptr, nullptr);
        return mView->mArborWidget;
    }
    std::unique_ptr<ArborView> mView;
};

INSTANTIATE_TEST_SUITE_P(Layouts, ArborDrawing, ::testing::Values(ArborLeavesWidget::Circles, ArborLeavesWidget::Grapes),
                         [](const auto& info) { return info.param == ArborLeavesWidget::Grapes ? "Grapes" : "Flowers"; });

} // namespace

TEST_P(ArborDrawing, TreeBallsLieAtTheirStrutAngles)
{
    const ArborWidget* drawing = build(GetParam());
    // A few positions written out, the rest from the strut rule.
    expectNear(widget(drawing, "/2")->scenePos(), {-79.903, -79.903}, "/2");
    expectNear(widget(drawing, "/-2")->scenePos(), {79.903, 79.903}, "/-2");
    expectNear(widget(drawing, "/3")->scenePos(), {46.669, -46.669}, "/3");
    expectNear(widget(drawing, "/-3")->scenePos(), {-46.669, 46.669}, "/-3");

    const QStringList paths = {"/", "/2", "/-2", "/3", "/-3", "/-2/-2/3/3", "/2/-3/-3/-3", "/-3/-3/-3", "/2/3/3"};
    for (const QString& path : paths) {
        const ArborBallWidget* w = widget(drawing, path);
        ASSERT_NE(w, nullptr) << path.toStdString();
        EXPECT_EQ(w->mDiameter, 28);
        expectNear(w->scenePos(), expectedTreePosition(ArborPath(path).toList()), path);
    }
    EXPECT_EQ(widget(drawing, "/")->scenePos(), QPointF(0, 0));
}

TEST_P(ArborDrawing, LeavesLieAtTheirLayoutOffsets)
{
    const View view = GetParam();
    const ArborWidget* drawing = build(view);
    const QStringList paths = {"/5",      "/-5",      "/-17",  "/19",    "/23",    "/-23",
                               "/3/7",    "/3/-7",    "/-3/-31", "/2/-13", "/2/29", "/-2/-2/3/3/-11",
                               "/-2/-2/3/3/31"};
    for (const QString& path : paths) {
        const ArborBallWidget* w = widget(drawing, path);
        ASSERT_NE(w, nullptr) << path.toStdString();
        EXPECT_EQ(w->mDiameter, 10);
        QList<int> steps = ArborPath(path).toList();
        const int leafStep = steps.takeLast();
        expectNear(w->scenePos(), expectedLeafPosition(view, steps, leafStep), path);
        // The ball and its marks are drawn where the widget lies.
        for (const QGraphicsEllipseItem* e : {w->mEllipse, w->mHalo, w->mAlteredRing, w->mHoldDot, w->mGlow}) {
            EXPECT_EQ(e->parentItem(), w);
            expectNear(e->sceneBoundingRect().center(), w->scenePos(), path + " mark");
        }
    }
}

TEST_P(ArborDrawing, EveryBallOnceChildrenFirstRootLast)
{
    const ArborWidget* drawing = build(GetParam());
    const QList<ArborBallWidget*>& widgets = drawing->mBallWidgets;
    ASSERT_EQ(widgets.size(), 361);
    EXPECT_EQ(widgets.last()->mBall, mArbor->mRoot);

    QSet<const ArborBall*> seen;
    int tree = 0;
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        const ArborBall* b = widgets[i]->mBall;
        EXPECT_FALSE(seen.contains(b));
        // Every child has come before its parent.
        for (const ArborBall* child : b->mChildren)
            EXPECT_TRUE(seen.contains(child)) << b->mPath.toString().toStdString();
        seen.insert(b);
        if (widgets[i]->mDiameter == 28) {
            ++tree;
            EXPECT_EQ(widgets[i]->zValue(), 20);
            EXPECT_EQ(widgets[i]->parentItem(), drawing);
        } else {
            EXPECT_EQ(widgets[i]->mDiameter, 10);
            EXPECT_NE(dynamic_cast<ArborLeavesWidget*>(widgets[i]->parentItem()), nullptr);
            EXPECT_EQ(widgets[i]->parentItem()->zValue(), 30);
        }
    }
    EXPECT_EQ(tree, 19);
}

TEST_P(ArborDrawing, StrutsAndLinksWithTheirWidthsColoursAndZ)
{
    const ArborWidget* drawing = build(GetParam());
    const QList<ArborStrutWidget*> all = struts(drawing);
    ASSERT_EQ(all.size(), 28);
    int treeStruts = 0;
    int links = 0;
    for (const ArborStrutWidget* strut : all) {
        EXPECT_EQ(strut->zValue(), 10);
        EXPECT_EQ(strut->line(), QLineF(strut->mFrom->scenePos(), strut->mTo->scenePos()));
        EXPECT_TRUE(strut->mFrom->mStruts.contains(strut));
        EXPECT_TRUE(strut->mTo->mStruts.contains(strut));
        const bool isTreeStrut = strut->mFrom->mBall->mChildren.values().contains(strut->mTo->mBall);
        if (isTreeStrut) {
            ++treeStruts;
            EXPECT_EQ(strut->pen().width(), 4);
            EXPECT_EQ(strut->pen().color(), strut->mTo->mBall->mColor.darker(115));
        } else {
            ++links;
            EXPECT_EQ(strut->pen().width(), 2);
            EXPECT_EQ(strut->pen().color(), mArbor->lookupColor(2).darker(115));
            // An octave up: the +2 direction.
            expectNear(strut->mTo->scenePos() - strut->mFrom->scenePos(), polar(113, 135),
                       strut->mFrom->mBall->mPath.toString());
        }
    }
    EXPECT_EQ(treeStruts, 18);
    EXPECT_EQ(links, 10);
}

TEST_P(ArborDrawing, SceneRectangleIsTheUnionOfTheDrawing)
{
    const ArborWidget* drawing = build(GetParam());
    const QRectF rect = mView->sceneRect();
    EXPECT_EQ(rect, drawing->sceneBoundingRect());
    EXPECT_FALSE(rect.isEmpty());
    for (const QGraphicsItem* item : mView->scene()->items())
        EXPECT_TRUE(rect.contains(item->sceneBoundingRect()));
}

TEST_P(ArborDrawing, BallsAndMarksStackInTheirOrder)
{
    const ArborBallWidget* w = widget(build(GetParam()), "/3");
    EXPECT_EQ(w->mEllipse->zValue(), 20);
    EXPECT_EQ(w->mHalo->zValue(), 10);
    EXPECT_EQ(w->mAlteredRing->zValue(), -10);
    EXPECT_EQ(w->mHoldDot->zValue(), 100);
    EXPECT_EQ(w->mGlow->zValue(), 10);
    // Sizes: halo and ring 1.25 times a 28 ball, the dot 0.3, the glow twice.
    EXPECT_EQ(w->mEllipse->rect(), QRectF(-14, -14, 28, 28));
    EXPECT_EQ(w->mHalo->rect(), QRectF(-17.5, -17.5, 35, 35));
    EXPECT_EQ(w->mAlteredRing->rect(), QRectF(-17.5, -17.5, 35, 35));
    EXPECT_NEAR(w->mHoldDot->rect().width(), 8.4, 1e-5);
    EXPECT_EQ(w->mGlow->rect(), QRectF(-28, -28, 56, 56));
    EXPECT_EQ(w->boundingRect(), w->mEllipse->boundingRect());
    EXPECT_DOUBLE_EQ(w->playingRadius(), 16.8);

    // Leaves take 1.6.
    const ArborBallWidget* leaf = widget(mView->mArborWidget, "/3/5");
    EXPECT_NEAR(leaf->mHalo->rect().width(), 16.0, 1e-5);
    EXPECT_DOUBLE_EQ(leaf->playingRadius(), 6.0);
}

TEST_P(ArborDrawing, AStepAtAngleMinusOneBecomesALeaf)
{
    const View view = GetParam();
    ANGLE_2_PLUS = -1;
    const ArborWidget* drawing = build(view);
    // The whole /2 subtree collapses into one leaf of the root, at the plus
    // group's origin; its own children are not drawn.
    EXPECT_EQ(drawing->mBallWidgets.size(), 361 - 6 - 6 * 18 + 1);
    const ArborBallWidget* two = widget(drawing, "/2");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->mDiameter, 10);
    expectNear(two->scenePos(), view == ArborLeavesWidget::Grapes ? QPointF(0, 0) : QPointF(0, -35), "/2");
    EXPECT_EQ(widget(drawing, "/2/3"), nullptr);
    // The -2 child goes to 179 degrees.
    expectNear(widget(drawing, "/-2")->scenePos(), polar(113, 179), "/-2");

    // Only -181 turns the minus step into a leaf.
    ANGLE_2_PLUS = -181;
    const ArborWidget* again = build(view);
    EXPECT_EQ(widget(again, "/-2")->mDiameter, 10);
    EXPECT_EQ(widget(again, "/2")->mDiameter, 28);
    expectNear(widget(again, "/2")->scenePos(), polar(113, -181), "/2");
}

TEST_P(ArborDrawing, LinksToLeavesOrMissingBallsDrawNothing)
{
    mArbor->mRoot->addLink(5, "/5");
    mArbor->mRoot->addLink(7, "/2/2/2");
    EXPECT_EQ(struts(build(GetParam())).size(), 28);
}

TEST_P(ArborDrawing, LeafOffsetsFollowConstantsOnlyAfterTheTablesAreCleared)
{
    const View view = GetParam();
    const QPointF before = widget(build(view), "/-5")->scenePos();
    LEAVES_RADIUS = 28;
    GRAPE_LEAVES_HEIGHT = 160;
    EXPECT_EQ(widget(build(view), "/-5")->scenePos(), before);

    ArborLeavesWidget::clearLeafPositions();
    const QPointF after = widget(build(view), "/-5")->scenePos();
    if (view == ArborLeavesWidget::Grapes)
        expectNear(after, {-8, 2 * 25.733}, "/-5");
    else
        expectNear(after, QPointF(0, 35) + polar(28, 140), "/-5");
}

TEST_P(ArborDrawing, StrutWidthsFollowTheEndUpdatedLast)
{
    const ArborWidget* drawing = build(GetParam());
    const auto strutBetween = [&](const QString& from, const QString& to) -> ArborStrutWidget* {
        for (ArborStrutWidget* s : struts(drawing)) {
            if (s->mFrom == widget(drawing, from) && s->mTo == widget(drawing, to))
                return s;
        }
        return nullptr;
    };
    ArborStrutWidget* rootToTwo = strutBetween("/", "/2");
    ArborStrutWidget* rootToThree = strutBetween("/", "/3");
    ArborStrutWidget* link = strutBetween("/-2/3", "/3");
    ASSERT_TRUE(rootToTwo && rootToThree && link);

    // Relative: the root's last step counts as 1, so its +-2 struts stay
    // wide; a link between two balls reached by 3 is thin.
    mSettings->absRelView = 0;
    mView->updateArborBalls();
    EXPECT_EQ(rootToTwo->pen().width(), 4);
    EXPECT_EQ(link->pen().width(), 2);

    // Absolute, transposed by a 3: the root's step becomes 3 and thins its
    // diagonal struts; struts across the diagonal keep their width.
    mSettings->absRelView = 1;
    mArbor->mTransposeSteps = {3};
    mView->updateArborBalls();
    EXPECT_EQ(rootToTwo->pen().width(), 2);
    EXPECT_EQ(rootToThree->pen().width(), 4);

    mArbor->mTransposeSteps = {};
    mView->updateArborBalls();
    EXPECT_EQ(rootToTwo->pen().width(), 4);

    // A wider LINK_WIDTH shows that the thin width is read at each update.
    LINK_WIDTH = 3;
    mArbor->mTransposeSteps = {-3};
    mView->updateArborBalls();
    EXPECT_EQ(rootToTwo->pen().width(), 3);
}

TEST_P(ArborDrawing, SwitchedOffPrimeHidesBallsStrutsAndLeaves)
{
    const ArborWidget* drawing = build(GetParam());
    ArborBallWidget* three = widget(drawing, "/3");
    ArborBallWidget* twoThree = widget(drawing, "/2/3");
    ArborBallWidget* two = widget(drawing, "/2");

    mArbor->onPrimeEnabledToggled(3, false);
    EXPECT_FALSE(three->isVisible());
    EXPECT_FALSE(widget(drawing, "/3/5")->isVisible());
    for (const ArborStrutWidget* s : three->mStruts)
        EXPECT_FALSE(s->isVisible());
    EXPECT_TRUE(two->isVisible());

    // Switching 2 off and on again leaves the balls reached by 3 hidden, and
    // the struts to them with them.
    mArbor->onPrimeEnabledToggled(2, false);
    EXPECT_FALSE(two->isVisible());
    mArbor->onPrimeEnabledToggled(2, true);
    EXPECT_TRUE(two->isVisible());
    EXPECT_FALSE(twoThree->isVisible());
    for (const ArborStrutWidget* s : twoThree->mStruts)
        EXPECT_FALSE(s->isVisible()) << s->mFrom->mBall->mPath.toString().toStdString();

    mArbor->onPrimeEnabledToggled(3, true);
    EXPECT_TRUE(three->isVisible());
    EXPECT_TRUE(twoThree->isVisible());
    for (const ArborStrutWidget* s : struts(drawing))
        EXPECT_TRUE(s->isVisible());
}

TEST_P(ArborDrawing, ADrawingBuiltWhileAPrimeIsOffShowsItOff)
{
    mArbor->onPrimeEnabledToggled(5, false);
    const ArborWidget* drawing = build(GetParam());
    EXPECT_FALSE(widget(drawing, "/3/5")->isVisible());
    EXPECT_FALSE(widget(drawing, "/3/-5")->isVisible());
    EXPECT_TRUE(widget(drawing, "/3/7")->isVisible());
}

// Tearing the drawing down in any order never reaches a destroyed widget.
TEST_P(ArborDrawing, StrutsOutliveTheirBallsSafely)
{
    ArborWidget* drawing = build(GetParam());
    ArborBallWidget* three = widget(drawing, "/3");
    const QList<ArborStrutWidget*> threeStruts = three->mStruts;
    ASSERT_FALSE(threeStruts.isEmpty());
    ArborBallWidget* root = widget(drawing, "/");
    const qsizetype rootStruts = root->mStruts.size();

    // A ball goes first: its struts forget it.
    drawing->mBallWidgets.removeAll(three);
    delete three;
    for (ArborStrutWidget* s : threeStruts)
        EXPECT_TRUE(s->mFrom == nullptr || s->mTo == nullptr);

    // A strut whose other end is gone leaves the remaining end's list.
    ArborStrutWidget* rootToThree = nullptr;
    for (ArborStrutWidget* s : threeStruts) {
        if (s->mFrom == root)
            rootToThree = s;
    }
    ASSERT_NE(rootToThree, nullptr);
    delete rootToThree;
    EXPECT_EQ(root->mStruts.size(), rootStruts - 1);

    // A strut with both ends alive leaves both lists.
    ArborBallWidget* two = widget(drawing, "/2");
    ArborStrutWidget* rootToTwo = nullptr;
    for (ArborStrutWidget* s : root->mStruts) {
        if (s->mTo == two)
            rootToTwo = s;
    }
    ASSERT_NE(rootToTwo, nullptr);
    delete rootToTwo;
    EXPECT_FALSE(two->mStruts.contains(rootToTwo));
    EXPECT_EQ(root->mStruts.size(), rootStruts - 2);

    // The rest goes in the scene's own order.
    mView->scene()->clear();
    mView->mArborWidget = nullptr;
    SUCCEED();
}
