/*
 * Maps a ratio to a viewport y coordinate from the log of its relative value, scaled so that ln 9
 * spans half the view height. Higher ratios lie further up.
 */
#include "views/PitchAxis.h"

#include "views/ArborView.h"

#include <cmath>

namespace {

// ln 9 in single precision: the span of half the drawing's screen height.
constexpr float LN_NINE = 2.1972246f;

} // namespace

int pitchAxisHeight(const ArborView* view, const ArborRatio& ratio)
{
    if (!view)
        return 0;
    const QRectF scene = view->sceneRect();
    const int h = int(view->viewportTransform().mapRect(scene).height());
    float centre = float(view->mapFromScene(scene.center()).y());
    if (scene.height() > 0.0)
        centre += float(h * 5.5) / float(scene.height());

    const ArborRatio relative = ratio.getRelativeFromAbsoluteRatio();
    const float quotient = relative.isZero() ? 0.0f : float(relative.numerator()) / float(relative.denominator());
    const float logarithm = std::log(quotient);
    // A zero ratio gives log 0 = −infinity, so it is placed at the centre.
    if (!std::isfinite(logarithm))
        return int(centre);
    // For example, with h = 400 a relative ratio of 3 gives ln 3 / ln 9 = 0.5, times −200, so it
    // sits 100 pixels above the centre.
    const double offset = std::round(double(logarithm / LN_NINE) * (-h / 2.0));
    return int(centre + float(offset));
}
