#include "model/ArborPath.h"

#include "model/ArborConstants.h"
#include "model/ArborRatio.h"

#include <QDebug>
#include <QStringList>

#include <cstdint>
#include <algorithm>
#include <cstdlib>

// Both path types share one layout (steps, then a 0 byte) and differ only in
// their capacity; these helpers work on the raw step array.
namespace {

template <int Capacity>
int stepCount(const signed char (&steps)[Capacity + 1])
{
    int n = 0;
    while (n < Capacity && steps[n] != 0)
        ++n;
    return n;
}

template <int Capacity>
void makeInvalid(signed char (&steps)[Capacity + 1])
{
    steps[0] = 127;
    steps[1] = 0;
}

template <int Capacity>
void readSteps(signed char (&steps)[Capacity + 1], const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int n = 0;
    for (const QString& part : parts) {
        if (n == Capacity)
            break; // the parts behind the capacity are never looked at
        bool ok = false;
        const int step = part.toInt(&ok, 10);
        if (!ok || !ArborConstants::isValidPrime(step)) {
            qDebug() << "Invalid path:" << text;
            makeInvalid<Capacity>(steps);
            return;
        }
        steps[n++] = static_cast<signed char>(step);
    }
    steps[n] = 0;
}

template <int Capacity>
QString stepsToString(const signed char (&steps)[Capacity + 1])
{
    const int n = stepCount<Capacity>(steps);
    if (n == 0)
        return QStringLiteral("/");
    QString text;
    for (int i = 0; i < n; ++i) {
        text += QLatin1Char('/');
        text += QString::number(int(steps[i]));
    }
    return text;
}

template <int Capacity>
QList<int> stepsToList(const signed char (&steps)[Capacity + 1])
{
    const int n = stepCount<Capacity>(steps);
    QList<int> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i)
        list.append(steps[i]);
    return list;
}

template <int Capacity>
void appendStep(signed char (&steps)[Capacity + 1], signed char step)
{
    if (steps[0] == 127)
        return;
    const int n = stepCount<Capacity>(steps);
    if (n >= Capacity)
        return;
    steps[n] = step;
    steps[n + 1] = 0;
}

template <int Capacity>
void dropLastStep(signed char (&steps)[Capacity + 1])
{
    if (steps[0] == 127)
        return;
    const int n = stepCount<Capacity>(steps);
    if (n > 0)
        steps[n - 1] = 0;
}

template <int Capacity>
void concatenate(signed char (&out)[Capacity + 1], const signed char (&a)[Capacity + 1],
                 const signed char (&b)[Capacity + 1])
{
    if (a[0] == 127 || b[0] == 127) {
        makeInvalid<Capacity>(out);
        return;
    }
    int n = 0;
    for (int i = 0; i < Capacity && a[i] != 0; ++i)
        out[n++] = a[i];
    for (int i = 0; i < Capacity && b[i] != 0 && n < Capacity; ++i)
        out[n++] = b[i];
    out[n] = 0;
}

} // namespace

// ArborPath

ArborPath::ArborPath(const QString& text)
{
    storeFromString(text);
}

ArborPath::ArborPath(signed char step)
{
    mSteps[0] = step;
}

ArborPath ArborPath::invalidPath()
{
    ArborPath path;
    makeInvalid<MAX_STEPS>(path.mSteps);
    return path;
}

void ArborPath::storeFromString(const QString& text)
{
    readSteps<MAX_STEPS>(mSteps, text);
}

int ArborPath::length() const
{
    return stepCount<MAX_STEPS>(mSteps);
}

QString ArborPath::toString() const
{
    return stepsToString<MAX_STEPS>(mSteps);
}

QList<int> ArborPath::toList() const
{
    return stepsToList<MAX_STEPS>(mSteps);
}

ArborRatio ArborPath::toRatio() const
{
    return ArborRatio(*this);
}

void ArborPath::addLeaf(signed char step)
{
    appendStep<MAX_STEPS>(mSteps, step);
}

void ArborPath::removeLeaf()
{
    dropLastStep<MAX_STEPS>(mSteps);
}

ArborPath ArborPath::operator+(const ArborPath& other) const
{
    ArborPath sum;
    concatenate<MAX_STEPS>(sum.mSteps, mSteps, other.mSteps);
    return sum;
}

bool ArborPath::operator==(const ArborPath& other) const
{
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

ArborPathUnlimited::ArborPathUnlimited(const ArborPath* path)
{
    if (!path)
        return;
    for (int i = 0; i < ArborPath::MAX_STEPS && path->mSteps[i] != 0; ++i)
        mSteps[i] = path->mSteps[i];
}

ArborPathUnlimited ArborPathUnlimited::invalidPath()
{
    ArborPathUnlimited path;
    makeInvalid<MAX_STEPS>(path.mSteps);
    return path;
}

void ArborPathUnlimited::storeFromString(const QString& text)
{
    readSteps<MAX_STEPS>(mSteps, text);
}

int ArborPathUnlimited::length() const
{
    return stepCount<MAX_STEPS>(mSteps);
}

QString ArborPathUnlimited::toString() const
{
    return stepsToString<MAX_STEPS>(mSteps);
}

QList<int> ArborPathUnlimited::toList() const
{
    return stepsToList<MAX_STEPS>(mSteps);
}

ArborRatio ArborPathUnlimited::toRatio() const
{
    return ArborRatio(*this);
}

void ArborPathUnlimited::addLeaf(signed char step)
{
    appendStep<MAX_STEPS>(mSteps, step);
}

void ArborPathUnlimited::removeLeaf()
{
    dropLastStep<MAX_STEPS>(mSteps);
}

ArborPathUnlimited ArborPathUnlimited::operator+(const ArborPathUnlimited& other) const
{
    ArborPathUnlimited sum;
    concatenate<MAX_STEPS>(sum.mSteps, mSteps, other.mSteps);
    return sum;
}

int ArborPathUnlimited::getHighestPrime() const
{
    int highest = 1;
    for (int i = 0; i < MAX_STEPS && mSteps[i] != 0; ++i)
        highest = std::max(highest, std::abs(int(mSteps[i])));
    return highest;
}
