/*
 * Builds one layer's widgets and routes the arbor's signals to them. The constructor only creates
 * and lays out the parts: the view in the central frame, the three stacks side by side in the
 * right frame, and the two overlays as children of the layer outside any layout. init() must
 * follow once. It creates the SVG loader, hands each overlay and stack the parts it needs, builds
 * the drawing and connects the arbor's signals. Each of those signals goes to a slot that makes
 * one call on one stack.
 */
#include "views/ArborLayer.h"

#include "model/Arbor.h"
#include "views/ArborView.h"
#include "views/CardConnectorOverlay.h"
#include "views/CardStackTwoWidget.h"
#include "views/CardStackWidget.h"
#include "views/FreeConnectorOverlay.h"
#include "views/NodeStackWidget.h"
#include "views/SvgLoader.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>

ArborLayer::ArborLayer(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* centralFrame = new QFrame(this);
    centralFrame->setObjectName("centralFrame");
    centralFrame->setContentsMargins(0, 6, 0, 6);
    auto* centralLayout = new QHBoxLayout(centralFrame);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    mView = new ArborView(centralFrame);
    centralLayout->addWidget(mView, 0);
    layout->addWidget(centralFrame);

    auto* rightFrame = new QFrame(this);
    rightFrame->setObjectName("rightFrame");
    rightFrame->setContentsMargins(6, 6, 6, 6);
    auto* rightLayout = new QHBoxLayout(rightFrame);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    mCardStack = new CardStackWidget(rightFrame);
    mNodeStack = new NodeStackWidget(rightFrame);
    mCardStackTwo = new CardStackTwoWidget(rightFrame);
    rightLayout->addWidget(mCardStack, 0);
    rightLayout->addWidget(mNodeStack, 0);
    rightLayout->addWidget(mCardStackTwo, 0);
    layout->addWidget(rightFrame);

    // Created after both frames, so among the layer's children they stack above the frames until
    // init() lowers the free overlay.
    mCardConnectorOverlay = new CardConnectorOverlay(this);
    mFreeConnectorOverlay = new FreeConnectorOverlay(this);
}

ArborLayer::~ArborLayer()
{
    // Only the loader needs deleting, because the frames, stacks, view and overlays are Qt
    // children of the layer and go with it. Before init() the loader is null and the delete does
    // nothing.
    delete mSvgLoader;
}

void ArborLayer::init(ArborLeavesWidget::View view, Arbor* arbor)
{
    // The loader doubles as the initialised flag. A second call would otherwise connect every
    // signal again and run each slot twice per emission.
    if (mSvgLoader) {
        qWarning() << "ArborLayer: already initialised";
        return;
    }
    mSvgLoader = new SvgLoader;
    // The overlays are initialised first and the view last, after the stacks it is handed, because
    // building its scene can already show cards on the card stack.
    mCardConnectorOverlay->init(mView);
    mFreeConnectorOverlay->init(mView, mCardStackTwo, mNodeStack);
    mCardStack->init(mCardConnectorOverlay, mView, mSvgLoader);
    mCardStackTwo->init(mView, mSvgLoader);
    mNodeStack->init(mFreeConnectorOverlay, mView, mCardStackTwo);
    mView->init(view, arbor, mCardStack, mCardStackTwo, mNodeStack);
    mCardStack->setBottomMargin(0);

    // With a null arbor the layer is still built, but no arbor signal reaches the stacks.
    if (arbor) {
        // Direct connections run each slot inside the emit, so a stack has changed by the time the
        // arbor's signal returns.
        const auto direct = Qt::DirectConnection;
        connect(arbor, &Arbor::showCard, this, &ArborLayer::cardStackTwoShow, direct);
        connect(arbor, &Arbor::hideCard, this, &ArborLayer::cardStackTwoHide, direct);
        connect(arbor, &Arbor::addNodeToStack, this, &ArborLayer::nodeStackAdd, direct);
        connect(arbor, &Arbor::toggleNodeInStack, this, &ArborLayer::nodeStackToggle, direct);
        connect(arbor, &Arbor::selectNodeInStack, this, &ArborLayer::nodeStackSelect, direct);
        connect(arbor, &Arbor::setHoldNodeInStack, this, &ArborLayer::nodeStackHold, direct);
        connect(arbor, &Arbor::setAlteredNodeInStack, this, &ArborLayer::nodeStackAltered, direct);
        connect(arbor, &Arbor::removeNodeInStack, this, &ArborLayer::nodeStackRemove, direct);
        connect(arbor, &Arbor::showNodesInStack, this, &ArborLayer::nodeStackShow, direct);
        connect(arbor, &Arbor::resetNodeStack, this, &ArborLayer::nodeStackReset, direct);
    }

    // Created last, this overlay sat above every sibling. Lowering it puts it below both frames
    // while the card overlay stays above them.
    mFreeConnectorOverlay->lower();
}

void ArborLayer::showStacks(bool show)
{
    // The two connector overlays are left as they are.
    mCardStack->setVisible(show);
    mCardStackTwo->setVisible(show);
    mNodeStack->setVisible(show);
}

void ArborLayer::cardStackTwoShow(ArborRatio ratio)
{
    mCardStackTwo->showCardForRatio(ratio);
}

void ArborLayer::cardStackTwoHide(ArborRatio ratio)
{
    mCardStackTwo->hideCardForRatio(ratio);
}

void ArborLayer::nodeStackAdd(ArborRatio ratio)
{
    mNodeStack->addNodeForRatio(ratio);
}

void ArborLayer::nodeStackToggle(ArborRatio ratio, bool on)
{
    mNodeStack->toggleNodeForRatio(ratio, on);
}

void ArborLayer::nodeStackSelect(ArborRatio ratio, bool on)
{
    mNodeStack->selectNodeForRatio(ratio, on);
}

void ArborLayer::nodeStackHold(ArborRatio ratio, bool on)
{
    mNodeStack->setHoldNodeForRatio(ratio, on);
}

void ArborLayer::nodeStackAltered(ArborRatio ratio, bool on)
{
    mNodeStack->setAlteredNodeForRatio(ratio, on);
}

void ArborLayer::nodeStackRemove(ArborRatio ratio)
{
    mNodeStack->removeNodeForRatio(ratio);
}

void ArborLayer::nodeStackShow()
{
    mNodeStack->showNodes();
}

void ArborLayer::nodeStackReset()
{
    mNodeStack->reset();
}

void ArborLayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The overlays are children of the layer: its own origin is (0, 0).
    mCardConnectorOverlay->move(0, 0);
    mCardConnectorOverlay->resize(size());
    mFreeConnectorOverlay->move(0, 0);
    mFreeConnectorOverlay->resize(size());
}
