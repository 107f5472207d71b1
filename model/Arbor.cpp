#include "model/Arbor.h"

#include "core/AudibleWindow.h"
#include "model/PlayerConstants.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace {

const char* const ARBOR_FILE_NAME = "arbor_v2.json";

// The default prime colours.
struct DefaultColor
{
    int prime;
    const char* color;
};
constexpr DefaultColor DEFAULT_COLORS[] = {
    {0, "#b7b7b7"},  {1, "#202020"},  {2, "#5b5b5b"},  {3, "#5173b6"},  {5, "#9c0404"},
    {7, "#2838d0"},  {11, "#b46110"}, {13, "#710071"}, {17, "#077407"}, {19, "#999900"},
    {23, "#005b5b"}, {29, "#775c42"}, {31, "#2a9d7b"},
};

// The skeleton of the default tree in the order it is built: depth first, the
// subtree of /-2, then that of /2, then the chain /-3 and the chain /3. Each
// ball may have one cross link under the step 2, one octave up.
struct SkeletonBall
{
    const char* path;
    const char* link;
};
constexpr SkeletonBall DEFAULT_SKELETON[] = {
    {"/-2", nullptr},
    {"/-2/-2", nullptr},
    {"/-2/-2/3", "/-2/3"},
    {"/-2/-2/3/3", "/-2/3/3"},
    {"/-2/-3", "/-3"},
    {"/-2/3", "/3"},
    {"/-2/3/3", "/3/3"},
    {"/2", nullptr},
    {"/2/-3", nullptr},
    {"/2/-3/-3", nullptr},
    {"/2/-3/-3/-3", nullptr},
    {"/2/3", nullptr},
    {"/2/3/3", nullptr},
    {"/-3", "/2/-3"},
    {"/-3/-3", "/2/-3/-3"},
    {"/-3/-3/-3", "/2/-3/-3/-3"},
    {"/3", "/2/3"},
    {"/3/3", "/2/3/3"},
};

// The primes that get leaves, in the order they are added.
constexpr int LEAF_PRIMES[] = {5, 7, 11, 13, 17, 19, 23, 29, 31};

} // namespace

const QColor Arbor::WHITE(255, 255, 255);

Arbor* Arbor::sInstance = nullptr;

Arbor::Arbor(QObject* parent)
    : SerializableRoot(parent)
{
    sInstance = this;
    // The file is written only when the default tree is made.
    mSaveOnTerm = false;
    // A file whose top level is no object (an array, a number) holds no tree:
    // it is unreadable, kept, and the default tree is written anew.
    mObjectRequired = true;
    mRoot = new ArborBall(ArborPath(), WHITE, this);
}

Arbor::~Arbor()
{
    if (sInstance == this)
        sInstance = nullptr;
}

bool Arbor::init(PdPlayer* player)
{
    // The player's reports are wired to the slots by connectPlayerReports in
    // the sound layer, which knows both sides; the arbor keeps no reference
    // to the player.
    Q_UNUSED(player);
    return SerializableRoot::init(ARBOR_FILE_NAME);
}

QColor Arbor::lookupColor(int prime) const
{
    // std::abs of the lowest int is undefined; no prime is that far out.
    if (prime == std::numeric_limits<int>::min())
        return WHITE;
    return mPrimeColors.value(std::abs(prime), WHITE);
}

bool Arbor::canTransposeTo(const ArborRatio& r) const
{
    ArborRatio t = mTranspose;
    t *= r;
    const float f = t.frequencyAt(mBaseFrequency);
    // A frequency that is no number does not sound either.
    return AudibleWindow::sounds(f) && ballsFitTransposedBy(r);
}

bool Arbor::ballsFitTransposedBy(const ArborRatio& r) const
{
    for (auto it = mBallMap.cbegin(); it != mBallMap.cend(); ++it) {
        if (!it.key().canMultiplyWith(r)) {
            const ArborPath& path = it.value()->mPath;
            qDebug() << QString("canTransposeTo fail on %1 to %2:\n  ball: %3 at %4 can't be played")
                            .arg(mTranspose.toString(), r.toString(), path.toString(), path.toRatio().toString());
            return false;
        }
    }
    return true;
}

void Arbor::buildBallMap()
{
    mBallMap.clear();
    const std::function<void(ArborBall*)> visit = [&](ArborBall* ball) {
        ArborRatio key = mTranspose;
        key *= ball->mPath.toRatio();
        mBallMap.insert(key, ball);
        ball->setPlaying(false);
        ball->setSelected(false);
        ball->setHold(false);
        ball->setAltered(false);
        for (ArborBall* child : std::as_const(ball->mChildren))
            visit(child);
    };
    visit(mRoot);

    emit resetNodeStack();

    for (const ArborRatio& ratio : std::as_const(mPlayingSet)) {
        if (ArborBall* ball = ballFromRatio(ratio)) {
            ball->setPlaying(true);
            emit hideCard(ratio);
        } else {
            emit addNodeToStack(ratio);
            emit toggleNodeInStack(ratio, true);
            emit showCard(ratio);
        }
    }
    reapplyState(mSelectedSet, &ArborBall::setSelected, &Arbor::selectNodeInStack);
    reapplyState(mHoldSet, &ArborBall::setHold, &Arbor::setHoldNodeInStack);
    reapplyState(mAlteredSet, &ArborBall::setAltered, &Arbor::setAlteredNodeInStack);
}

void Arbor::reapplyState(const QSet<ArborRatio>& set, BallSetter setBall, StackSignal setInStack)
{
    for (const ArborRatio& ratio : set) {
        if (ArborBall* ball = ballFromRatio(ratio)) {
            (ball->*setBall)(true);
        } else {
            emit addNodeToStack(ratio);
            emit (this->*setInStack)(ratio, true);
        }
    }
}

void Arbor::simplifyTransposeSteps()
{
    mTransposeSteps = ArborBall::cancelInversePairs(mTransposeSteps);
}

void Arbor::read(const QJsonObject& json)
{
    const QJsonArray colors = json.value("colors").toArray();
    for (const QJsonValue& value : colors) {
        const QJsonObject entry = value.toObject();
        const QJsonValue prime = entry.value("prime");
        const double number = prime.toDouble();
        // The prime is a key: an entry without a usable one would take the
        // place of the colour of 0.
        if (!prime.isDouble() || !(number > double(std::numeric_limits<int>::min()) - 1.0)
            || !(number < double(std::numeric_limits<int>::max()) + 1.0)) {
            qWarning() << QString("Arbor file: skipping a colour without a usable prime");
            continue;
        }
        const QString name = entry.value("color").toString();
        const QColor color(name);
        if (!color.isValid())
            qWarning() << QString("Arbor file: unreadable colour %1 of prime %2").arg(name).arg(int(number));
        mPrimeColors.insert(int(number), color);
    }

    // The previous tree stays a child of the arbor: views built from it may
    // still hold pointers to its balls.
    mRoot = new ArborBall(ArborPath(), lookupColor(1), this);
    mRoot->read(json.value("root").toObject());
    applyPrimeStates();
    buildBallMap();
}

void Arbor::write(QJsonObject& json) const
{
    QJsonArray colors;
    for (auto it = mPrimeColors.cbegin(); it != mPrimeColors.cend(); ++it) {
        QJsonObject entry;
        entry.insert("prime", it.key());
        entry.insert("color", it.value().name(QColor::HexRgb));
        colors.append(entry);
    }
    json.insert("colors", colors);
    QJsonObject root;
    mRoot->write(root);
    json.insert("root", root);
}

void Arbor::addLeaf(ArborBall* ball, int p)
{
    for (int step : {-p, p}) {
        ArborPath path = ball->mPath;
        path.addLeaf(static_cast<signed char>(step));
        ball->addChild(step, new ArborBall(path, lookupColor(p), ball));
    }
}

void Arbor::addLeaves(ArborBall* ball)
{
    for (int p : LEAF_PRIMES)
        addLeaf(ball, p);
}

void Arbor::initWithDefaults()
{
    for (const DefaultColor& entry : DEFAULT_COLORS)
        mPrimeColors.insert(entry.prime, QColor(entry.color));
    qDebug() << "Arbor::initWithDefaults - mPrimeColors:" << mPrimeColors.keys();

    mRoot = new ArborBall(ArborPath(), lookupColor(1), this);

    // Each ball is complete (skeleton children, link, leaves) before it is
    // put under its step in its parent.
    const std::function<void(ArborBall*)> build = [&](ArborBall* ball) {
        for (const SkeletonBall& entry : DEFAULT_SKELETON) {
            ArborPath path(QString::fromLatin1(entry.path));
            const int step = path.mSteps[path.length() - 1];
            ArborPath parentPath = path;
            parentPath.removeLeaf();
            if (!(parentPath == ball->mPath))
                continue;
            auto* child = new ArborBall(path, lookupColor(step), ball);
            build(child);
            if (entry.link)
                child->addLink(2, QString::fromLatin1(entry.link));
            addLeaves(child);
            ball->addChild(step, child);
        }
    };
    build(mRoot);
    addLeaves(mRoot);

    applyPrimeStates();
    buildBallMap();
}

void Arbor::onNoteToggled(ArborRatio ratio, bool on)
{
    ArborBall* ball = ballFromRatio(ratio);
    if (on)
        mPlayingSet.insert(ratio);
    else
        mPlayingSet.remove(ratio);
    if (ball) {
        ball->setPlaying(on);
    } else if (on) {
        emit addNodeToStack(ratio);
        emit toggleNodeInStack(ratio, true);
        emit showCard(ratio);
    } else {
        emit toggleNodeInStack(ratio, false);
        emit hideCard(ratio);
    }
}

void Arbor::onNodeSelected(ArborRatio ratio, bool selected)
{
    setState(mSelectedSet, ratio, selected, &ArborBall::setSelected, &Arbor::selectNodeInStack);
}

void Arbor::onNodeHold(ArborRatio ratio, bool hold)
{
    setState(mHoldSet, ratio, hold, &ArborBall::setHold, &Arbor::setHoldNodeInStack);
}

void Arbor::onNodeAltered(ArborRatio ratio, bool altered)
{
    setState(mAlteredSet, ratio, altered, &ArborBall::setAltered, &Arbor::setAlteredNodeInStack);
}

void Arbor::setState(QSet<ArborRatio>& set, const ArborRatio& ratio, bool on, BallSetter setBall,
                     StackSignal setInStack)
{
    if (on)
        set.insert(ratio);
    else
        set.remove(ratio);
    if (ArborBall* ball = ballFromRatio(ratio))
        (ball->*setBall)(on);
    else
        emit (this->*setInStack)(ratio, on);
}

void Arbor::onTransposed(ArborRatio ratio, int prime)
{
    mTranspose = ratio;
    if (prime == PlayerConstants::TRANSPOSE_RESET_STEP) {
        // Back to 1/1.
        mTransposeSteps.clear();
    } else if (prime == PlayerConstants::TRANSPOSE_BY_RATIO_STEP) {
        // Multiplied by an arbitrary ratio: the steps of the whole
        // transposition.
        mTransposeSteps = ratio.getUnlimitedPathFromRatio().toList();
    } else {
        mTransposeSteps.append(prime);
    }
    if (prime != PlayerConstants::TRANSPOSE_RESET_STEP)
        simplifyTransposeSteps();
    buildBallMap();
    emit transposeOrBaseFrequencyChanged();
}

void Arbor::onBaseFrequencyChanged(float freq)
{
    // A NaN never equals anything, so it counts as a change.
    if (freq == mBaseFrequency)
        return;
    mBaseFrequency = freq;
    buildBallMap();
    emit transposeOrBaseFrequencyChanged();
}

void Arbor::onPrimeEnabledToggled(int prime, bool enabled)
{
    // The player reports only the primes of the arbor; nothing else has balls.
    if (prime < -31 || prime > 31)
        return;
    if (enabled)
        mDisabledPrimes.remove(std::abs(prime));
    else
        mDisabledPrimes.insert(std::abs(prime));
    if (prime == 1)
        mRoot->setEnabled(enabled);
    else
        togglePrimeFrom(mRoot, prime, enabled);
}

void Arbor::togglePrimeFrom(ArborBall* ball, int prime, bool enabled)
{
    // A ball reached by the prime follows its parent when the prime is
    // switched on: under a hidden parent it stays hidden.
    const bool target = enabled && ball->mEnabled;
    if (ArborBall* child = ball->childAtPrime(prime))
        child->setEnabled(target);
    if (ArborBall* child = ball->childAtPrime(-prime))
        child->setEnabled(target);
    for (ArborBall* child : std::as_const(ball->mChildren))
        togglePrimeFrom(child, prime, enabled);
}

void Arbor::applyPrimeStates()
{
    if (!isPrimeEnabled(1)) {
        mRoot->setEnabled(false);
        return;
    }
    QList<int> primes = mDisabledPrimes.values();
    std::sort(primes.begin(), primes.end());
    for (int prime : primes)
        togglePrimeFrom(mRoot, prime, false);
}

void Arbor::onRemoveNodeInStack(ArborRatio ratio)
{
    emit removeNodeInStack(ratio);
}

void Arbor::afterMemoryRecall()
{
    emit showNodesInStack();
}
