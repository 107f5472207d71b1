/*
 * Implements the fixed-capacity path template once for both capacities, through the explicit
 * instantiations below, and then the bounded path's equality and hash and the unlimited path's
 * conversion and highest-prime query. Every path keeps a 0 byte after its last step; length, text,
 * list, comparison and hash all stop there. The array has Capacity + 1 bytes, so even a full path
 * keeps its terminating 0.
 */
#include "model/ArborPath.h"

#include "model/ArborConstants.h"
#include "model/ArborRatio.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// The operations both path types share

template <int Capacity, class Path>
Path BasicArborPath<Capacity, Path>::invalidPath()
{
    Path path;
    // 127 followed by 0 makes the invalid path read as one step long.
    path.mSteps[0] = INVALID_STEP;
    path.mSteps[1] = 0;
    return path;
}

template <int Capacity, class Path>
int BasicArborPath<Capacity, Path>::length() const
{
    int n = 0;
    while (n < Capacity && mSteps[n] != 0)
        ++n;
    return n;
}

template <int Capacity, class Path>
QString BasicArborPath<Capacity, Path>::toString() const
{
    const int n = length();
    if (n == 0)
        return QStringLiteral("/");
    QString text;
    for (int i = 0; i < n; ++i) {
        text += QLatin1Char('/');
        text += QString::number(int(mSteps[i]));
    }
    return text;
}

template <int Capacity, class Path>
QList<int> BasicArborPath<Capacity, Path>::toList() const
{
    const int n = length();
    QList<int> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i)
        list.append(mSteps[i]);
    return list;
}

template <int Capacity, class Path>
ArborRatio BasicArborPath<Capacity, Path>::toRatio() const
{
    return ArborRatio(static_cast<const Path&>(*this));
}

template <int Capacity, class Path>
void BasicArborPath<Capacity, Path>::addLeaf(signed char step)
{
    if (!isValid())
        return;
    const int n = length();
    if (n >= Capacity)
        return;
    // At n = Capacity - 1 the terminator goes to mSteps[Capacity], the extra byte kept for it.
    mSteps[n] = step;
    mSteps[n + 1] = 0;
}

template <int Capacity, class Path>
void BasicArborPath<Capacity, Path>::removeLeaf()
{
    if (!isValid())
        return;
    const int n = length();
    if (n > 0)
        mSteps[n - 1] = 0;
}

template <int Capacity, class Path>
Path BasicArborPath<Capacity, Path>::operator+(const Path& other) const
{
    if (!isValid() || !other.isValid())
        return invalidPath();
    Path sum;
    int n = 0;
    for (int i = 0; i < Capacity && mSteps[i] != 0; ++i)
        sum.mSteps[n++] = mSteps[i];
    // The n < Capacity test cuts the sum: two four-step ArborPaths give the first four steps plus
    // two of the second.
    for (int i = 0; i < Capacity && other.mSteps[i] != 0 && n < Capacity; ++i)
        sum.mSteps[n++] = other.mSteps[i];
    sum.mSteps[n] = 0;
    return sum;
}

template <int Capacity, class Path>
void BasicArborPath<Capacity, Path>::storeFromString(const QString& text)
{
    // Empty parts are skipped, so "//2//3/" reads as /2/3, and both "" and "/" give the root.
    const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int n = 0;
    for (const QString& part : parts) {
        if (n == Capacity)
            break; // the parts behind the capacity are never looked at
        bool ok = false;
        const int step = part.toInt(&ok, 10);
        if (!ok || !ArborConstants::isValidPrime(step)) {
            qDebug() << "Invalid path:" << text;
            // Steps written before the bad part may remain behind this 0: "/2/3/5/9" leaves 127,
            // 0, 5. Every reader stops at the 0.
            mSteps[0] = INVALID_STEP;
            mSteps[1] = 0;
            return;
        }
        mSteps[n++] = static_cast<signed char>(step);
    }
    mSteps[n] = 0;
}

// These match the extern template declarations in the header, so the template bodies are compiled
// only here.
template class BasicArborPath<6, ArborPath>;
template class BasicArborPath<100, ArborPathUnlimited>;

// ArborPath

ArborPath::ArborPath(const QString& text)
{
    storeFromString(text);
}

ArborPath::ArborPath(signed char step)
{
    mSteps[0] = step;
}

bool ArborPath::operator==(const ArborPath& other) const
{
    // The loop runs to MAX_STEPS inclusive so that a full path's terminator is compared too; it
    // ends at the first shared 0, so bytes left behind a terminator never count.
    for (int i = 0; i <= MAX_STEPS; ++i) {
        if (mSteps[i] != other.mSteps[i])
            return false;
        if (mSteps[i] == 0)
            return true;
    }
    return true;
}

size_t qHash(const ArborPath& path, size_t seed)
{
    uint32_t h = static_cast<uint32_t>(seed);
    for (int i = 0; i < ArborPath::MAX_STEPS && path.mSteps[i] != 0; ++i)
        h = h * 31u + static_cast<uint32_t>(static_cast<int>(path.mSteps[i]));
    return h;
}

// ArborPathUnlimited

ArborPathUnlimited::ArborPathUnlimited(const QString& text)
{
    storeFromString(text);
}

ArborPathUnlimited::ArborPathUnlimited(signed char step)
{
    mSteps[0] = step;
}

// Steps past the sixth are already 0 from the member initialiser, so copying the bounded steps
// leaves a terminated path.
ArborPathUnlimited::ArborPathUnlimited(const ArborPath* path)
{
    if (!path)
        return;
    for (int i = 0; i < ArborPath::MAX_STEPS && path->mSteps[i] != 0; ++i)
        mSteps[i] = path->mSteps[i];
}

int ArborPathUnlimited::getHighestPrime() const
{
    int highest = 1;
    for (int i = 0; i < MAX_STEPS && mSteps[i] != 0; ++i)
        highest = std::max(highest, std::abs(int(mSteps[i])));
    return highest;
}
