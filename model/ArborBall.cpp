/*
 * Implements the arbor's tree node: flag setters that emit only on a change, the enabled cascade
 * down the children, step queries that put the arbor's transposition steps in front of the ball's
 * own path, and JSON reading and writing of the subtree below a ball. Reading builds each child
 * with this ball as its QObject parent, then recurses into it; the child's arbor pointer comes
 * from that parent through arborOf. The arbor pointer is set only at construction, so a ball must
 * be built under a parent that already has its arbor.
 */
#include "model/ArborBall.h"

#include "model/Arbor.h"

#include <QDebug>
#include <QJsonValue>

#include <cstdlib>

namespace {

// A ball parent passes on its own arbor pointer, so the root's arbor reaches every depth. A parent
// that is neither a ball nor an arbor, or null, gives null.
Arbor* arborOf(QObject* parent)
{
    if (auto* ball = qobject_cast<ArborBall*>(parent))
        return ball->arbor();
    return qobject_cast<Arbor*>(parent);
}

// A member name of "children" or "links" read as a decimal step; 0 when it is
// not a number.
int stepFromName(const QString& name, bool* ok = nullptr)
{
    bool converted = false;
    const int step = name.toInt(&converted, 10);
    if (ok)
        *ok = converted;
    return converted ? step : 0;
}

} // namespace

// mArbor is taken from the parent once and nothing here changes it afterwards, so moving a ball
// under another parent keeps the old pointer.
ArborBall::ArborBall(const ArborPath& path, const QColor& color, QObject* parent)
    : SerializableNode(parent)
    , mPath(path)
    , mColor(color)
    , mArbor(arborOf(parent))
{
}

void ArborBall::setPlaying(bool playing)
{
    if (playing == mPlaying)
        return;
    mPlaying = playing;
    emit playingChanged(playing);
}

void ArborBall::setSelected(bool selected)
{
    if (selected == mSelected)
        return;
    mSelected = selected;
    emit selectedChanged(selected);
}

void ArborBall::setHold(bool hold)
{
    if (hold == mHold)
        return;
    mHold = hold;
    emit holdChanged(hold);
}

void ArborBall::setAltered(bool altered)
{
    if (altered == mAltered)
        return;
    mAltered = altered;
    emit alteredChanged(altered);
}

void ArborBall::togglePlaying()
{
    mPlaying = !mPlaying;
    emit playingChanged(mPlaying);
}

void ArborBall::setEnabled(bool enabled)
{
    if (enabled == mEnabled)
        return;
    mEnabled = enabled;
    // The key's sign is dropped for the prime lookup, so children under 5 and under -5 both follow
    // prime 5.
    for (auto it = mChildren.cbegin(); it != mChildren.cend(); ++it) {
        // A child reached by a prime that is switched off stays hidden.
        const bool childEnabled = enabled && (!mArbor || mArbor->isPrimeEnabled(std::abs(it.key())));
        it.value()->setEnabled(childEnabled);
    }
    emit enabledChanged(enabled);
}

int ArborBall::lastStep() const
{
    const int length = mPath.length();
    if (length == 0)
        return 1;
    // The step is a signed char and is widened before abs: path /2/-3 gives 3.
    return std::abs(int(mPath.mSteps[length - 1]));
}

// Trace for [3, 5, -3]: i = 0 and i = 1 find no earlier inverse; at i = 2 the -3 finds j = 0, both
// go, leaving [5].
QList<int> ArborBall::cancelInversePairs(QList<int> steps)
{
    qsizetype i = 0;
    while (i < steps.size()) {
        const int inverse = -steps[i];
        qsizetype j = i - 1;
        while (j >= 0 && steps[j] != inverse)
            --j;
        if (j >= 0) {
            // i is removed before j because j < i; removing j first would shift the step at i down
            // by one.
            steps.removeAt(i);
            steps.removeAt(j);
            // The step that followed i now stands at i - 1.
            i = i - 1;
        } else {
            ++i;
        }
    }
    return steps;
}

QList<int> ArborBall::absPathSteps(const QList<int>& transposeSteps) const
{
    // Transposition steps come first, so they can cancel against the ball's own steps:
    // transposition [3] with path /-3/5 gives [5].
    return cancelInversePairs(transposeSteps + mPath.toList());
}

QList<int> ArborBall::absPathSteps() const
{
    return absPathSteps(mArbor ? mArbor->mTransposeSteps : QList<int>());
}

bool ArborBall::ownPathHasLeafStep() const
{
    for (int step : mPath.toList()) {
        // Only the ball's own steps count; a 5 among the transposition steps makes no leaf.
        if (std::abs(step) > 3)
            return true;
    }
    return false;
}

int ArborBall::lastAbsStep(const QList<int>& transposeSteps) const
{
    const QList<int> steps = absPathSteps(transposeSteps);
    if (steps.isEmpty())
        return 1;
    // The empty test comes first, so ball /5 under transposition [-5] gives 1, not 32.
    if (ownPathHasLeafStep())
        return 32;
    int largestSkeleton = 0;
    int largest = 0;
    // Transposition [5] with path /2 gives steps [5, 2]; the 2 wins over the larger 5. With path /
    // alone the steps are [5], no 2 or 3, so 5.
    for (int step : steps) {
        const int a = std::abs(step);
        if ((a == 2 || a == 3) && a > largestSkeleton)
            largestSkeleton = a;
        if (a > largest)
            largest = a;
    }
    return largestSkeleton != 0 ? largestSkeleton : largest;
}

int ArborBall::lastAbsStep() const
{
    return lastAbsStep(mArbor ? mArbor->mTransposeSteps : QList<int>());
}

int ArborBall::highestAbsStep(const QList<int>& transposeSteps) const
{
    const QList<int> steps = absPathSteps(transposeSteps);
    if (steps.isEmpty())
        return 1;
    if (ownPathHasLeafStep())
        return 32;
    int largest = 0;
    for (int step : steps)
        largest = std::max(largest, std::abs(step));
    return largest;
}

int ArborBall::highestAbsStep() const
{
    return highestAbsStep(mArbor ? mArbor->mTransposeSteps : QList<int>());
}

void ArborBall::addChild(int step, ArborBall* child)
{
    mChildren.insert(step, child);
}

QColor ArborBall::colorOf(int step) const
{
    return mArbor ? mArbor->lookupColor(step) : Arbor::WHITE;
}

void ArborBall::addLink(int step, const QString& path)
{
    mLinks.insert(step, Link{colorOf(step), ArborPath(path)});
}

void ArborBall::read(const QJsonObject& json)
{
    const QJsonValue children = json.value("children");
    // A missing key skips the section; a value that is no object reads as an empty object and adds
    // no child.
    if (!children.isUndefined()) {
        const QJsonObject object = children.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            bool isNumber = false;
            const int step = stepFromName(it.key(), &isNumber);
            // The step indexes the prime tables and the path has room for
            // ArborPath::MAX_STEPS steps: anything else is skipped, not
            // guessed at.
            if (!isNumber || !Arbor::isValidPrime(step)) {
                qWarning() << QString("Arbor file: skipping child step %1 of ball %2: not a valid signed prime")
                                  .arg(it.key(), mPath.toString());
                continue;
            }
            // addLeaf ignores a step once the path is full, so without this test the child would
            // get this ball's own path; the check turns that into a warning.
            if (mPath.length() >= ArborPath::MAX_STEPS) {
                qWarning() << QString("Arbor file: skipping child step %1 of ball %2: deeper than %3 steps")
                                  .arg(it.key(), mPath.toString())
                                  .arg(ArborPath::MAX_STEPS);
                continue;
            }
            ArborPath childPath = mPath;
            // The cast cannot truncate: a valid prime lies within -31 to 31.
            childPath.addLeaf(static_cast<signed char>(step));
            // The child gets this ball as parent before its read, so grandchildren already find
            // the arbor for their colours.
            auto* child = new ArborBall(childPath, colorOf(step), this);
            child->read(it.value().toObject());
            addChild(step, child);
        }
    }

    const QJsonValue links = json.value("links");
    if (!links.isUndefined()) {
        const QJsonObject object = links.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            addLink(stepFromName(it.key()), it.value().toString());
    }
}

void ArborBall::write(QJsonObject& json) const
{
    // Empty sections are left out entirely; read accepts missing keys, so a ball without children
    // or links writes an empty object. Keys are decimal numbers, which read parses back.
    if (!mChildren.isEmpty()) {
        QJsonObject children;
        for (auto it = mChildren.cbegin(); it != mChildren.cend(); ++it) {
            QJsonObject child;
            it.value()->write(child);
            children.insert(QString::number(it.key()), child);
        }
        json.insert("children", children);
    }
    if (!mLinks.isEmpty()) {
        QJsonObject links;
        for (auto it = mLinks.cbegin(); it != mLinks.cend(); ++it)
            links.insert(QString::number(it.key()), it.value().path.toString());
        json.insert("links", links);
    }
}
