/*
 * Implements a step button that queues a TransposePrime event carrying its signed step. A click
 * first checks canTransposeTo, while queueStep checks only ballsFitTransposedBy. The arbor's
 * change signal calls onTransposeChanged, which recomputes the enabled state and net count,
 * updates the label and repaints. paintEvent draws the triangle, colouring it from that count.
 */
#include "ui/TransposeButton.h"

#include "app/MeloriaApplication.h"

#include <QLabel>
#include <QPainter>
#include <QPolygonF>

#include <cstdlib>

TransposeButton::TransposeButton(int step, QLabel* countLabel, QWidget* parent)
    : QToolButton(parent)
    , mStep(step)
    , mCountLabel(countLabel)
    , mEvent(ArborEvent::TransposePrime, float(step))
{
    setFocusPolicy(Qt::NoFocus);
    // Repainted as the mouse enters and leaves: the triangle lights up.
    setAttribute(Qt::WA_Hover);
}

ArborRatio TransposeButton::stepRatio() const
{
    return ArborPath(static_cast<signed char>(mStep)).toRatio();
}

int TransposeButton::countSteps(const QList<int>& steps, int step)
{
    // A step of 0 returns early and avoids dividing by zero.
    if (step == 0)
        return 0;
    int sum = 0;
    for (int s : steps) {
        if (s == step || s == -step)
            sum += s;
    }
    // Only steps of this prime count, and the sign follows the net direction whatever the button's
    // sign. For example, {5, 5, -5, 3} with step -5 sums to 5 and gives 1.
    return sum / std::abs(step);
}

QString TransposeButton::countText(int count, int step)
{
    // Text appears only when the count agrees with the button's direction. Count 2 gives "+2"
    // beside step 5 and nothing beside -5; a negative count already carries its minus sign.
    if (count > 0 && step > 0)
        return QString("%1%2").arg("+").arg(count);
    if (count < 0 && step < 0)
        return QString("%1").arg(count);
    return QString();
}

void TransposeButton::onTransposeClicked()
{
    if (meloriaApp()->mArbor.canTransposeTo(stepRatio()))
        meloriaApp()->mPlayer.queueEventGui(&mEvent);
}

void TransposeButton::queueStep()
{
    // The balls' ratios must fit after the step, which only the arbor can
    // tell; whether the 1/1 sounds the player judges when the step runs.
    if (meloriaApp()->mArbor.ballsFitTransposedBy(stepRatio()))
        meloriaApp()->mPlayer.queueEventGui(&mEvent);
}

void TransposeButton::onTransposeChanged()
{
    const Arbor& arbor = meloriaApp()->mArbor;
    setEnabled(arbor.canTransposeTo(stepRatio()));
    mCount = countSteps(arbor.mTransposeSteps, mStep);
    if (mCountLabel)
        mCountLabel->setText(countText(mCount, mStep));
    update();
}

void TransposeButton::paintEvent(QPaintEvent*)
{
    // A disabled button leaves its area blank.
    if (!isEnabled())
        return;

    const QPalette& pal = palette();
    QColor background = pal.color(QPalette::Active, QPalette::Window);
    QColor triangle = pal.color(QPalette::Active, QPalette::WindowText);
    QColor outline("black");
    bool rounded = false;

    if (isDown()) {
        std::swap(background, triangle);
        outline = QColor("transparent");
        rounded = true;
    } else {
        // Coloured while the transposition holds steps in this direction.
        if ((mCount < 0 && mStep < 0) || (mCount > 0 && mStep > 0)) {
            triangle = meloriaApp()->mArbor.lookupColor(mStep);
            // Prime 19 is darkened as in the prime's toggle.
            if (std::abs(mStep) == 19)
                triangle = triangle.darker(120);
        }
        if (underMouse()) {
            triangle = triangle.lighter(116);
            outline = QColor("transparent");
            rounded = true;
        }
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect r = contentsRect();
    painter.setPen(QPen(QColor("transparent"), 1, Qt::SolidLine));
    painter.setBrush(QBrush(background, Qt::SolidPattern));
    // The background is filled only while pressed or hovered; otherwise the window shows through.
    if (rounded)
        painter.drawRoundedRect(r, 3, 3);

    // The triangle's side is half the width, centred in the contents. For a 20 by 20 rect at the
    // origin, u is 10 and the corner is (5, 5); a down button's apex sits at (5, 10).
    const qreal u = r.width() / 2.0;
    const qreal x0 = r.x() + (r.width() - u) / 2.0;
    const qreal y0 = r.y() + (r.height() - u) / 2.0;
    QPolygonF points;
    if (mStep < 0)
        points << QPointF(x0 + u, y0) << QPointF(x0 + u, y0 + u) << QPointF(x0, y0 + u / 2.0);
    else
        points << QPointF(x0, y0) << QPointF(x0 + u, y0 + u / 2.0) << QPointF(x0, y0 + u);
    painter.setPen(QPen(outline));
    painter.setBrush(QBrush(triangle, Qt::SolidPattern));
    painter.drawPolygon(points, Qt::OddEvenFill);
}
