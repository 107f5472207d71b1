/*
 * Test helpers for arbor models. SignalLog connects to the signals of an Arbor and of every
 * ArborBall in its tree, and turns each emission into one short text, so a test can compare what
 * was emitted as a string list. forEachBall and ballAt walk the same tree from mRoot through
 * mChildren. jsonOf turns a literal into a JSON object. Balls that exist only after the log was
 * built are not recorded until watchTree or watchBall is called for them.
 */
#pragma once

#include "model/Arbor.h"
#include "model/ArborBall.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

#include <functional>

// Records the signals of an arbor and of its balls, in the order they come,
// as short texts: "addNodeToStack 7/4", "toggleNodeInStack 7/4 1",
// "/3/5 enabled 0".
class SignalLog
{
public:
    // Every connection uses mContext as its context object, so Qt drops them all when the log is
    // destroyed; the lambdas capture this and must not run afterwards.
    explicit SignalLog(Arbor& arbor)
    {
        // Every ratio in an entry comes from toString(false), so expected texts must use that
        // form.
        const auto ratio = [](const ArborRatio& r) { return r.toString(false); };
        QObject::connect(&arbor, &Arbor::transposeOrBaseFrequencyChanged, &mContext,
                         [this] { mEntries << "transposeOrBaseFrequencyChanged"; });
        QObject::connect(&arbor, &Arbor::showCard, &mContext,
                         [=, this](ArborRatio r) { mEntries << "showCard " + ratio(r); });
        QObject::connect(&arbor, &Arbor::hideCard, &mContext,
                         [=, this](ArborRatio r) { mEntries << "hideCard " + ratio(r); });
        QObject::connect(&arbor, &Arbor::addNodeToStack, &mContext,
                         [=, this](ArborRatio r) { mEntries << "addNodeToStack " + ratio(r); });
        QObject::connect(&arbor, &Arbor::toggleNodeInStack, &mContext, [=, this](ArborRatio r, bool on) {
            mEntries << QString("toggleNodeInStack %1 %2").arg(ratio(r)).arg(int(on));
        });
        QObject::connect(&arbor, &Arbor::selectNodeInStack, &mContext, [=, this](ArborRatio r, bool on) {
            mEntries << QString("selectNodeInStack %1 %2").arg(ratio(r)).arg(int(on));
        });
        QObject::connect(&arbor, &Arbor::setHoldNodeInStack, &mContext, [=, this](ArborRatio r, bool on) {
            mEntries << QString("setHoldNodeInStack %1 %2").arg(ratio(r)).arg(int(on));
        });
        QObject::connect(&arbor, &Arbor::setAlteredNodeInStack, &mContext, [=, this](ArborRatio r, bool on) {
            mEntries << QString("setAlteredNodeInStack %1 %2").arg(ratio(r)).arg(int(on));
        });
        QObject::connect(&arbor, &Arbor::removeNodeInStack, &mContext,
                         [=, this](ArborRatio r) { mEntries << "removeNodeInStack " + ratio(r); });
        QObject::connect(&arbor, &Arbor::showNodesInStack, &mContext,
                         [this] { mEntries << "showNodesInStack"; });
        QObject::connect(&arbor, &Arbor::resetNodeStack, &mContext, [this] { mEntries << "resetNodeStack"; });
        // Watches the balls that exist now, starting at the root.
        watchTree(arbor.mRoot);
    }

    // Also records the five signals of every ball below (and including) ball.
    void watchTree(ArborBall* ball)
    {
        watchBall(ball);
        // std::as_const gives the range-for a const view, so an implicitly shared Qt container is
        // not detached by the loop.
        for (ArborBall* child : std::as_const(ball->mChildren))
            watchTree(child);
    }

    void watchBall(ArborBall* ball)
    {
        // The path text is taken once, at connect time; entries keep showing it even if the ball's
        // path changes later.
        const QString path = ball->mPath.toString();
        const auto add = [this, path](const char* name, bool value) {
            // Booleans print as 0 or 1: path /3/5 with enabled false gives "/3/5 enabled 0".
            mEntries << QString("%1 %2 %3").arg(path, name).arg(int(value));
        };
        QObject::connect(ball, &ArborBall::playingChanged, &mContext, [=](bool v) { add("playing", v); });
        QObject::connect(ball, &ArborBall::enabledChanged, &mContext, [=](bool v) { add("enabled", v); });
        QObject::connect(ball, &ArborBall::selectedChanged, &mContext, [=](bool v) { add("selected", v); });
        QObject::connect(ball, &ArborBall::holdChanged, &mContext, [=](bool v) { add("hold", v); });
        QObject::connect(ball, &ArborBall::alteredChanged, &mContext, [=](bool v) { add("altered", v); });
    }

    // Hands back everything gathered so far and empties the log, so two calls in a row each see
    // only the signals since the one before.
    QStringList take()
    {
        QStringList entries = mEntries;
        mEntries.clear();
        return entries;
    }
    // The entries that start with the prefix, in order.
    QStringList filtered(const QString& prefix) const
    {
        // escape makes characters such as "/" in the prefix match literally, and "^" anchors the
        // match at the start of each entry. Unlike take, this leaves the log unchanged.
        return mEntries.filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
    }
    void clear() { mEntries.clear(); }

private:
    // Receives no signals itself; it exists only so its lifetime bounds the connections.
    QObject mContext;
    QStringList mEntries;
};

// Visits every ball of the tree in pre-order (a ball, then its children in
// ascending step order).
inline void forEachBall(ArborBall* ball, const std::function<void(ArborBall*)>& visit)
{
    visit(ball);
    for (ArborBall* child : std::as_const(ball->mChildren))
        forEachBall(child, visit);
}

// The ball of the arbor's tree whose path reads from the text, or null.
inline ArborBall* ballAt(const Arbor& arbor, const QString& path)
{
    ArborBall* found = nullptr;
    forEachBall(arbor.mRoot, [&](ArborBall* b) {
        // Each ball is compared with a freshly parsed ArborPath, and the walk never stops early,
        // so if two balls had the same path, the last one in pre-order would win.
        if (b->mPath == ArborPath(path))
            found = b;
    });
    return found;
}

// Malformed text or a top level that is not an object gives an empty QJsonObject.
inline QJsonObject jsonOf(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
