#pragma once

#include "model/ArborRatio.h"

#include <QList>
#include <QSet>

// n distinct ratios (first + k + 1) / (first + k), k from 0.
inline QList<ArborRatio> ladder(int first, int n)
{
    QList<ArborRatio> ratios;
    for (int k = 0; k < n; ++k)
        ratios.append(ArborRatio(first + k + 1, first + k));
    return ratios;
}

// The ratios without their order, for comparing what sounds.
inline QSet<ArborRatio> asSet(const QList<ArborRatio>& ratios)
{
    return QSet<ArborRatio>(ratios.begin(), ratios.end());
}
