#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

// How far two colours stand apart for the eye: the contrast ratio of their
// relative luminances, (lighter + 0.05) / (darker + 0.05), from 1 (the same)
// to 21 (black on white), as accessibility guidelines measure it. Text wants
// at least 4.5 against what lies under it; outlines and other marks that
// carry meaning at least 3.
//
// Threads: any; pure functions.
namespace colourcontrast {

inline constexpr double TEXT = 4.5;
inline constexpr double MARK = 3.0;

inline double relativeLuminance(const QColor& colour)
{
    // Each sRGB channel made linear, then weighted by the eye's sensitivity.
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

inline double ratio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace colourcontrast
