#include "tests/sound/PlayerHarness.h"
#include "tests/views/PlayerProbe.h"
#include "tests/views/ViewsTestSupport.h"
#include "views/ColourContrast.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsEllipseItem>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>


using namespace viewstest;

namespace {

// A drawing in a shown view with a recording card stack, and a player
// without audio whose GUI ring the test drains itself, reporting what the
// executed events did through the player's signals.
class BallFixture : public ArborFixture
{
protected:
    void SetUp() override
    {
        ArborFixture::SetUp();
        mCards = std::make_unique<RecordingCardStack>();
        mView = std::make_unique<ArborView>();
        mView->init(ArborLeavesWidget::Grapes, mArbor.get(), mCards.get(), nullptr, nullptr);
        mView->resize(800, 600);
        mView->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mView.get()));
    }
    void TearDown() override
    {
        mView.reset();
        mCards.reset();
        mRecorder.reset();
        mProbe.reset();
        ArborFixture::TearDown();
    }

    void startPlayer()
    {
        mProbe = std::make_unique<PlayerProbe>();
        ASSERT_TRUE(mProbe->start());
        mRecorder = std::make_unique<PatchRecorder>();
    }
    QStringList drain() { return mProbe->drain(); }
    PdPlayer* player() const { return mProbe->player(); }

    ArborBallWidget* at(const QString& path) const { return widget(mView->mArborWidget, path); }
    QPoint viewportPoint(const QString& path) const { return mView->mapFromScene(at(path)->scenePos()); }
    QPoint viewportPoint(const QPointF& scene) const { return mView->mapFromScene(scene); }

    std::unique_ptr<RecordingCardStack> mCards;
    std::unique_ptr<ArborView> mView;
    std::unique_ptr<PlayerProbe> mProbe;
    std::unique_ptr<PatchRecorder> mRecorder;
};

// --- Mouse table ------------------------------------------------------------

struct Click
{
    const char* name;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    QStringList effects;
};

// The ball /3 (3/2) is selected (and so altered) before each click, so that
// the two resets and the selection toggle each show their own effects.
const QStringList RESET_KEEPS_SELECTION = {"selected 3/2 0", "altered 3/2 0", "altered 3/2 1", "selected 3/2 1"};
const QStringList RESET_DESELECTS = {"selected 3/2 0", "altered 3/2 0"};

const Click CLICKS[] = {
    {"Plain", Qt::LeftButton, Qt::NoModifier, {"note 3/2 1"}},
    {"Shift", Qt::LeftButton, Qt::ShiftModifier, {"transposed 3/2"}},
    {"Alt", Qt::LeftButton, Qt::AltModifier, {"selected 3/2 0"}},
    {"Ctrl", Qt::LeftButton, Qt::ControlModifier, RESET_KEEPS_SELECTION},
    {"AltCtrl", Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier, RESET_DESELECTS},
    {"AltCtrlShift", Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier, RESET_DESELECTS},
    {"AltCtrlMeta", Qt::LeftButton, Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier, RESET_DESELECTS},
    {"ShiftAlt", Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, {}},
    {"ShiftCtrl", Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, {}},
    {"Meta", Qt::LeftButton, Qt::MetaModifier, {}},
    {"Right", Qt::RightButton, Qt::NoModifier, {}},
    {"RightShift", Qt::RightButton, Qt::ShiftModifier, {}},
    {"Middle", Qt::MiddleButton, Qt::NoModifier, {}},
};

void PrintTo(const Click& click, std::ostream* out)
{
    *out << click.name;
}

class MouseTable : public BallFixture, public ::testing::WithParamInterface<Click>
{
};

INSTANTIATE_TEST_SUITE_P(Clicks, MouseTable, ::testing::ValuesIn(CLICKS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST_P(MouseTable, ClickOnATreeBallReachesThePlayer)
{
    const Click& click = GetParam();
    startPlayer();
    ArborNodeSelectToggleEvent select(ArborRatio(3, 2));
    player()->queueEventGui(&select);
    ASSERT_EQ(drain(), QStringList({"altered 3/2 1", "selected 3/2 1"}));

    testsupport::MessageCapture capture;
    QTest::mouseClick(mView->viewport(), click.button, click.modifiers, viewportPoint("/3"));
    EXPECT_EQ(drain(), click.effects);
    EXPECT_EQ(capture.contains("ArborBall: Alt + Ctrl + mouse click."), click.effects == RESET_DESELECTS);
}

TEST_F(BallFixture, ALeafPlaysItsOwnPath)
{
    startPlayer();
    // /-3/7: 2/3 times 7/4.
    QTest::mouseClick(mView->viewport(), Qt::LeftButton, Qt::NoModifier, viewportPoint("/-3/7"));
    EXPECT_EQ(drain(), QStringList({"note 7/6 1"}));
    QTest::mouseClick(mView->viewport(), Qt::LeftButton, Qt::NoModifier, viewportPoint("/-3/7"));
    EXPECT_EQ(drain(), QStringList({"note 7/6 0"}));
}

TEST_F(BallFixture, ADoubleClickTogglesTheNoteOnce)
{
    startPlayer();
    // What a widget receives of a double click: press, release, double
    // click, release.
    const QPoint p = viewportPoint("/3");
    QTest::mouseClick(mView->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseDClick(mView->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseRelease(mView->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    EXPECT_EQ(drain(), QStringList({"note 3/2 1"}));
}

TEST_F(BallFixture, TheEventsArePrebuiltFromThePath)
{
    const ArborBallWidget* w = at("/-2/3");
    const ArborRatio ratio(3, 4);
    EXPECT_EQ(w->mNoteEvent.type(), ArborEvent::TogglePathNote);
    EXPECT_EQ(w->mNoteEvent.value(), 1.0f);
    EXPECT_EQ(w->mNoteEvent.path(), ArborPath("/-2/3"));
    EXPECT_EQ(w->mTransposeEvent.type(), ArborEvent::TransposeRatio);
    EXPECT_EQ(w->mTransposeEvent.ratio(), ratio);
    EXPECT_EQ(w->mSelectEvent.type(), ArborEvent::ToggleNodeSelect);
    EXPECT_EQ(w->mSelectEvent.ratio(), ratio);
    EXPECT_EQ(w->mResetEvent.type(), ArborEvent::ResetNode);
    EXPECT_EQ(w->mResetEvent.value(), 0.0f);
    EXPECT_EQ(w->mResetEvent.ratio(), ratio);
    EXPECT_EQ(w->mResetDeselectEvent.value(), 1.0f);
    EXPECT_EQ(w->mResetDeselectEvent.ratio(), ratio);
    // Transposed, the events stay relative: the player applies its own
    // transposition.
    mArbor->mTransposeSteps = {5};
    mArbor->mTranspose = ArborRatio(5, 4);
    mView->buildScene(ArborLeavesWidget::Grapes);
    EXPECT_EQ(at("/-2/3")->mSelectEvent.ratio(), ratio);
}

// The whole road of a click: the player plays the note, reports it, the
// arbor records it, the ball lights up and its card entry appears.
TEST_F(BallFixture, AClickPlaysTheNoteAndTheBallLightsUp)
{
    startPlayer();
    QObject::connect(player(), &PdPlayer::noteToggled, mArbor.get(), &Arbor::onNoteToggled,
                     Qt::QueuedConnection);
    ArborBallWidget* w = at("/3");
    QTest::mouseClick(mView->viewport(), Qt::LeftButton, Qt::NoModifier, viewportPoint("/3"));
    EXPECT_EQ(drain(), QStringList({"note 3/2 1"}));
    EXPECT_EQ(PatchRecorder::ofType(mRecorder->take(), PdPlayer::Gate).size(), 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->mBall->mPlaying);
    EXPECT_TRUE(w->mGlow->isVisible());
    EXPECT_EQ(mCards->mCards.keys(), QList<const ArborBallWidget*>({w}));

    QTest::mouseClick(mView->viewport(), Qt::LeftButton, Qt::NoModifier, viewportPoint("/3"));
    EXPECT_EQ(drain(), QStringList({"note 3/2 0"}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->mGlow->isVisible());
    EXPECT_TRUE(mCards->mCards.keys().isEmpty());
}

// A press on a ball stays with the ball: the view does not start its hand
// drag. A press beside the balls drags the drawing.
TEST_F(BallFixture, APressOnABallDoesNotDragTheView)
{
    mView->setTransform(QTransform::fromScale(4, 4));
    mView->centerOn(at("/3")->scenePos());
    QScrollBar* h = mView->horizontalScrollBar();
    QScrollBar* v = mView->verticalScrollBar();
    const QPoint ball = viewportPoint("/3");
    const int h0 = h->value();
    const int v0 = v->value();
    QTest::mousePress(mView->viewport(), Qt::LeftButton, Qt::NoModifier, ball);
    QTest::mouseMove(mView->viewport(), ball + QPoint(60, 40));
    QTest::mouseRelease(mView->viewport(), Qt::LeftButton, Qt::NoModifier, ball + QPoint(60, 40));
    EXPECT_EQ(h->value(), h0);
    EXPECT_EQ(v->value(), v0);

    // Below /3, between its leaves, no ball lies.
    const QPoint empty = viewportPoint(at("/3")->scenePos() + QPointF(0, 30));
    ASSERT_EQ(dynamic_cast<QGraphicsEllipseItem*>(mView->itemAt(empty)), nullptr);
    QTest::mousePress(mView->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    QTest::mouseMove(mView->viewport(), empty + QPoint(60, 40));
    QTest::mouseRelease(mView->viewport(), Qt::LeftButton, Qt::NoModifier, empty + QPoint(60, 40));
    EXPECT_NE(h->value(), h0);
    EXPECT_NE(v->value(), v0);
    EXPECT_EQ(mView->viewport()->cursor().shape(), Qt::ArrowCursor);
}

// --- Colours ------------------------------------------------------------------

namespace {

struct Colouring
{
    const char* name;
    int mode;
    QList<int> transposeSteps;
    bool greyRoot;
    const char* path;
    const char* colour;
    bool special;
    bool ringed; // a special colour too dark for the ground: outlined light
};

const Colouring COLOURINGS[] = {
    {"RelativeRoot", 0, {}, true, "/", "#202020", true, true},
    {"RelativeRootTransposedGrey", 0, {3}, true, "/", "#9e9e9e", true, false},
    {"RelativeRootTransposedOptionOff", 0, {3}, false, "/", "#202020", true, true},
    {"RelativeBallOwnColour", 0, {5}, true, "/2", "#5b5b5b", false, false},
    {"RelativeLeafOwnColour", 0, {}, true, "/-2/5", "#9c0404", false, false},
    {"AbsoluteRoot", 1, {}, true, "/", "#202020", true, true},
    {"AbsoluteTransposedByThree", 1, {3}, true, "/2", "#5173b6", false, false},
    {"AbsoluteRootTransposedByFive", 1, {5}, true, "/", "#9c0404", false, false},
    {"AbsoluteTwoLargeSteps", 1, {5, 7}, true, "/", "#b7b7b7", false, false},
    {"AbsoluteTwoLargeStepsSkeleton", 1, {5, 7}, true, "/3", "#5173b6", false, false},
    {"AbsoluteLeaf", 1, {5, 7}, true, "/3/7", "#2838d0", false, false},
    {"AbsoluteBHighestStep", 2, {5}, true, "/3", "#9c0404", false, false},
    {"AbsoluteBRoot", 2, {}, true, "/", "#202020", true, true},
    {"AbsoluteBLeaf", 2, {}, true, "/3/-13", "#710071", false, false},
};

void PrintTo(const Colouring& colouring, std::ostream* out)
{
    *out << colouring.name;
}

class Colours : public BallFixture, public ::testing::WithParamInterface<Colouring>
{
};

INSTANTIATE_TEST_SUITE_P(Modes, Colours, ::testing::ValuesIn(COLOURINGS),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST_P(Colours, IdlePlayingAndSwitchedOff)
{
    const Colouring& c = GetParam();
    mSettings->absRelView = c.mode;
    mSettings->centralNodeColourRelativeMode = c.greyRoot;
    mArbor->mTransposeSteps = c.transposeSteps;
    mView->updateArborBalls();
    ArborBallWidget* w = at(c.path);
    ArborBall* b = ball(c.path);
    const QColor colour(c.colour);

    // Idle: dimmed, a faint black outline without width (or the light ring
    // of a dark special colour), no glow.
    EXPECT_EQ(w->mEllipse->brush().color(), colour.darker(115));
    EXPECT_EQ(w->mEllipse->pen().width(), c.ringed ? BallMarks::RING_WIDTH : 0);
    EXPECT_EQ(w->mEllipse->pen().color(), c.ringed ? BallMarks::RING_IDLE : QColor(0, 0, 0, 128));
    EXPECT_FALSE(w->mGlow->isVisible());
    EXPECT_EQ(w->mAlteredRing->pen().color(), colour);

    // Playing: brightened with a lighter outline, or for the special colour
    // the colour itself with an outline twice as light (or the ring).
    b->setPlaying(true);
    EXPECT_EQ(w->mEllipse->brush().color(), c.special ? colour : colour.lighter(130));
    const QColor playingOutline = c.special ? colour.lighter(200) : colour.lighter(145);
    EXPECT_EQ(w->mEllipse->pen().color(), c.ringed ? BallMarks::RING_PLAYING : playingOutline);
    EXPECT_EQ(w->mEllipse->pen().width(), w->mDiameter == 28 ? 2 : 1);
    EXPECT_TRUE(w->mGlow->isVisible());
    EXPECT_EQ(w->boundingRect(), w->mEllipse->boundingRect());

    // Switched off: hidden, with the colour kept for when it comes back.
    b->setEnabled(false);
    EXPECT_FALSE(w->isVisible());
    w->updateBall();
    EXPECT_EQ(w->mEllipse->brush().color(), c.special ? colour : colour.lighter(130));
    b->setEnabled(true);
    EXPECT_TRUE(w->isVisible());
}

// The default colour of 1/1 is nearly black, as is the drawing's ground:
// the central ball is outlined so that it can be seen, idle and playing.
TEST_F(BallFixture, TheCentralBallStandsOutFromTheGround)
{
    // The ground the outline is measured against is the style sheet's.
    QFile sheet(QStringLiteral(MELORIA_SOURCE_DIR) + "/data/style.qss");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    const QRegularExpression viewRule("\\nQGraphicsView \\{[^}]*background-color: (#[0-9a-f]{6});");
    const QRegularExpressionMatch ground = viewRule.match(QString::fromLatin1(sheet.readAll()));
    ASSERT_TRUE(ground.hasMatch());
    EXPECT_EQ(QColor(ground.captured(1)), BallMarks::ARBOR_GROUND);

    mSettings->absRelView = 0;
    mView->updateArborBalls();
    ArborBallWidget* root = at("/");
    ASSERT_LT(colourcontrast::ratio(root->mEllipse->brush().color(), BallMarks::ARBOR_GROUND), colourcontrast::MARK);
    for (bool playing : {false, true}) {
        ball("/")->setPlaying(playing);
        const QPen outline = root->mEllipse->pen();
        EXPECT_GE(colourcontrast::ratio(outline.color(), BallMarks::ARBOR_GROUND), colourcontrast::MARK) << playing;
        EXPECT_GE(outline.width(), 2) << playing;
        EXPECT_EQ(root->boundingRect(), root->mEllipse->boundingRect());
    }
}

TEST_F(BallFixture, StateMarksFollowTheBall)
{
    ArborBall* b = ball("/-3");
    ArborBallWidget* w = at("/-3");
    b->setSelected(true);
    b->setHold(true);
    b->setAltered(true);
    EXPECT_TRUE(w->mHalo->isVisible());
    EXPECT_TRUE(w->mHoldDot->isVisible());
    EXPECT_TRUE(w->mAlteredRing->isVisible());
    // A rebuild shows the marks of the balls as they are.
    mView->buildScene(ArborLeavesWidget::Circles);
    w = at("/-3");
    EXPECT_TRUE(w->mHalo->isVisible());
    EXPECT_TRUE(w->mHoldDot->isVisible());
    EXPECT_TRUE(w->mAlteredRing->isVisible());
    b->setSelected(false);
    b->setHold(false);
    b->setAltered(false);
    EXPECT_FALSE(w->mHalo->isVisible());
    EXPECT_FALSE(w->mHoldDot->isVisible());
    EXPECT_FALSE(w->mAlteredRing->isVisible());
}

TEST_F(BallFixture, CardsFollowPlayingAndEnabled)
{
    ArborBall* b = ball("/2/5");
    b->setPlaying(true);
    EXPECT_EQ(mCards->calls, QStringList({"show /2/5"}));
    b->setEnabled(false);
    b->setEnabled(true);
    b->setPlaying(false);
    EXPECT_EQ(mCards->calls, QStringList({"show /2/5", "hide /2/5", "show /2/5", "hide /2/5"}));
    // Not playing: switching on and off shows nothing; switched off: playing
    // shows nothing.
    mCards->calls.clear();
    b->setEnabled(false);
    b->setPlaying(true);
    EXPECT_TRUE(mCards->calls.isEmpty());
}

// --- Hover --------------------------------------------------------------------

TEST_F(BallFixture, HoverRaisesAPlayingTreeBallsCardAfterTheDwell)
{
    ball("/3")->setPlaying(true);
    mCards->calls.clear();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseMove(mView->viewport(), viewportPoint("/3"));
    // The dwell runs on a timer: nothing is raised by the move itself.
    EXPECT_TRUE(mCards->calls.isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !mCards->calls.isEmpty(); }));
    // Not before the dwell (a lower bound, which a busy machine only makes
    // easier; a coarse timer may fire up to 5 % early).
    EXPECT_GE(clock.elapsed(), ArborBallWidget::HOVER_DWELL_MS * 95 / 100);
    EXPECT_EQ(mCards->calls, QStringList({"raise /3"}));
}

TEST_F(BallFixture, LeavingWithinTheDwellRaisesNothing)
{
    ball("/3")->setPlaying(true);
    mCards->calls.clear();
    QTest::mouseMove(mView->viewport(), viewportPoint("/3"));
    QTest::mouseMove(mView->viewport(), viewportPoint(at("/3")->scenePos() + QPointF(-25, 25)));
    QTest::qWait(ArborBallWidget::HOVER_DWELL_MS + 100);
    EXPECT_TRUE(mCards->calls.isEmpty());
}

TEST_F(BallFixture, AnIdleBallRaisesNothing)
{
    QTest::mouseMove(mView->viewport(), viewportPoint("/3"));
    QTest::qWait(ArborBallWidget::HOVER_DWELL_MS + 100);
    EXPECT_TRUE(mCards->calls.isEmpty());
}

TEST_F(BallFixture, ALeafRaisesItsCardAtOnce)
{
    ball("/3/7")->setPlaying(true);
    mCards->calls.clear();
    QTest::mouseMove(mView->viewport(), viewportPoint("/3/7"));
    EXPECT_EQ(mCards->calls, QStringList({"raise /3/7"}));
}

// Coming back from a leaf onto its tree ball brings the tree ball's card to
// the front without a new dwell.
TEST_F(BallFixture, BackFromALeafRaisesTheTreeBall)
{
    ball("/3")->setPlaying(true);
    // The leaf of 17 lies over the ball's edge in the grapes layout.
    const QPointF leaf = at("/3/-17")->scenePos();
    QTest::mouseMove(mView->viewport(), viewportPoint(leaf));
    QTest::qWait(ArborBallWidget::HOVER_DWELL_MS + 100);
    mCards->calls.clear();
    QTest::mouseMove(mView->viewport(), viewportPoint("/3"));
    EXPECT_EQ(mCards->calls, QStringList({"raise /3"}));
}

// The dwell's timer belongs to the widget: a rebuild during the dwell ends
// it with the widget.
TEST_F(BallFixture, ARebuildDuringTheDwellEndsIt)
{
    ball("/3")->setPlaying(true);
    QTest::mouseMove(mView->viewport(), viewportPoint("/3"));
    mView->buildScene(ArborLeavesWidget::Grapes);
    mCards->calls.clear();
    QTest::qWait(ArborBallWidget::HOVER_DWELL_MS + 100);
    EXPECT_FALSE(mCards->calls.contains("raise /3"));
}
