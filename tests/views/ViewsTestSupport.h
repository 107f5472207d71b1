/*
 * Test support for the view tests: saves and restores layout constants, records calls that reach
 * the stacks, and builds the default arbor fixture. LayoutSnapshot copies the 22 integer constants
 * and the circle distance factor when built and writes them back when destroyed. The three
 * recording stacks append to lists before delegating to their base classes, so base behaviour is
 * unchanged. Their updatePositions() overrides can share one log list, which shows the order the
 * stacks were updated in. ArborFixture holds a LayoutSnapshot, so any constant a test changes is
 * put back after the test.
 */
#pragma once

#include "core/Settings.h"
#include "model/Arbor.h"
#include "model/ArborBall.h"
#include "tests/model/ArborTestSupport.h"
#include "tests/support/TestSupport.h"
#include "views/ArborBallWidget.h"
#include "views/ArborLeavesWidget.h"
#include "views/ArborStrutWidget.h"
#include "views/ArborView.h"
#include "views/ArborWidget.h"
#include "views/CardStackTwoWidget.h"
#include "views/CardStackWidget.h"
#include "views/LayoutConstants.h"
#include "views/NodeStackWidget.h"

#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QList>
#include <QStringList>

#include <array>
#include <memory>

namespace viewstest {

// Every layout constant, saved and put back around each test.
struct LayoutSnapshot
{
    // Both counts of 22 must match the pointers listed here, and values is filled and read back by
    // the same positions.
    static std::array<int*, 22> ints()
    {
        return {&ANGLE_2_PLUS,          &ANGLE_3_PLUS,         &ANGLE_FRONT_OFFSET,   &ANGLE_FRONT_ROTATE_OFFSET,
                &STRUT_2_LENGTH,        &STRUT_3_LENGTH,       &STRUT_WIDTH,          &LINK_WIDTH,
                &LEAVES_PLUS_OFFSET_X,  &LEAVES_PLUS_OFFSET_Y, &GRAPE_LEAVES_WIDTH,   &GRAPE_LEAVES_HEIGHT,
                &BALL_DIAMETER,         &LEAF_DIAMETER,        &LEAVES_RADIUS,        &LEAVES_START_ANGLE,
                &BALL_DIM_FACTOR,       &BALL_BRIGHTEN_FACTOR, &OUTLINE_BRIGHTEN_FACTOR, &BALL_GLOW_SIZE_FACTOR,
                &GLOW_ALPHA_START,      &PRIME_DISABLED_DIM_FACTOR};
    }
    LayoutSnapshot()
    {
        const auto all = ints();
        for (size_t i = 0; i < all.size(); ++i)
            values[i] = *all[i];
        // The distance factor is a double, so it is kept apart from the integer array.
        factor = CIRCLE_NODE_DISTANCE_FACTOR;
    }
    ~LayoutSnapshot()
    {
        const auto all = ints();
        for (size_t i = 0; i < all.size(); ++i)
            *all[i] = values[i];
        CIRCLE_NODE_DISTANCE_FACTOR = factor;
        // Leaf positions are cleared after the constants are restored, so no cached positions from
        // this test's layout reach the next one.
        ArborLeavesWidget::clearLeafPositions();
    }
    std::array<int, 22> values{};
    double factor = 1.0;
};

// Records the calls that reach the stacks.
class RecordingCardStack : public CardStackWidget
{
public:
    using CardStackWidget::showCardForBall;
    // Each override appends "show", "hide" or "raise" with the ball's path before calling the
    // base, so calls keeps the order in which the stack was used.
    void showCardForBall(const ArborBallWidget* ball, int hierarchy) override
    {
        calls << "show " + pathOf(ball);
        CardStackWidget::showCardForBall(ball, hierarchy);
    }
    void hideCardForBall(const ArborBallWidget* ball) override
    {
        calls << "hide " + pathOf(ball);
        CardStackWidget::hideCardForBall(ball);
    }
    void raiseCardForBall(const ArborBallWidget* ball) override
    {
        calls << "raise " + pathOf(ball);
        CardStackWidget::raiseCardForBall(ball);
    }
    void updatePositions() override
    {
        // Nothing is logged unless a test has pointed log at a list.
        if (log)
            *log << "cards";
        CardStackWidget::updatePositions();
    }
    // Dereferences the ball and its model ball, so a null ball must not reach these overrides.
    static QString pathOf(const ArborBallWidget* ball) { return ball->mBall->mPath.toString(); }

    QStringList calls;
    // Where the three stacks write their updatePositions() calls, in order.
    QStringList* log = nullptr;
};

class RecordingCardStackTwo : public CardStackTwoWidget
{
public:
    void updatePositions() override
    {
        if (log)
            *log << "cardsTwo";
        CardStackTwoWidget::updatePositions();
    }
    QStringList* log = nullptr;
};

class RecordingNodeStack : public NodeStackWidget
{
public:
    void updatePositions() override
    {
        if (log)
            *log << "nodes";
        NodeStackWidget::updatePositions();
    }
    QStringList* log = nullptr;
};

// The default arbor with fresh settings, layout constants restored after
// the test.
class ArborFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ensureGuiApp();
        ArborLeavesWidget::clearLeafPositions();
        mSettings = std::make_unique<Settings>();
        mArbor = std::make_unique<Arbor>();
        mArbor->initWithDefaults();
    }
    void TearDown() override
    {
        // The arbor goes before the settings.
        mArbor.reset();
        mSettings.reset();
    }

    ArborBall* ball(const QString& path) const { return ballAt(*mArbor, path); }
    static ArborBallWidget* widget(const ArborWidget* drawing, const QString& path)
    {
        // Matches by parsed ArborPath and returns the first widget found, or nullptr when there is
        // none.
        const ArborPath wanted(path);
        for (ArborBallWidget* w : drawing->mBallWidgets) {
            if (w->mBall->mPath == wanted)
                return w;
        }
        return nullptr;
    }
    static QList<ArborStrutWidget*> struts(const ArborWidget* drawing)
    {
        QList<ArborStrutWidget*> all;
        // Only direct child items are searched, so struts nested deeper are not returned.
        for (QGraphicsItem* item : drawing->childItems()) {
            if (auto* strut = dynamic_cast<ArborStrutWidget*>(item))
                all << strut;
        }
        return all;
    }

    // Members are built before SetUp() and destroyed in reverse order after TearDown(). The
    // snapshot is therefore taken before the arbor exists and restored only after it is gone.
    LayoutSnapshot mLayout;
    std::unique_ptr<Settings> mSettings;
    std::unique_ptr<Arbor> mArbor;
};

} // namespace viewstest
