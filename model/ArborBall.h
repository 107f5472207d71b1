#pragma once

#include "core/SerializableNode.h"
#include "model/ArborPath.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QString>

class Arbor;

// One ball (node) of the arbor: its path from the root, its colour, its
// children and cross links under the signed prime step that leads to them,
// and five state flags that the ball widgets draw.
//
// The QObject parent of a ball is its parent ball, of the root the arbor, so
// destroying a ball destroys its whole subtree. A ball reaches its own arbor
// (colours, transposition steps, the primes switched off) through the
// pointer that its parent hands down at construction; a ball made outside an
// arbor has none and then sees white colours, no transposition and every
// prime switched on.
//
// Threads: GUI thread only. The flags change only through the arbor model;
// the signals reach the ball widgets through direct connections.
class ArborBall : public SerializableNode
{
    Q_OBJECT

public:
    // A cross link, drawn by the views: the colour of its step's prime and the
    // path of the ball that it leads to.
    struct Link
    {
        QColor color;
        ArborPath path;
    };

    ArborBall(const ArborPath& path, const QColor& color, QObject* parent);
    ~ArborBall() override = default;

    // Each emits its signal when the value changes, and nothing otherwise.
    void setPlaying(bool playing);
    void setSelected(bool selected);
    void setHold(bool hold);
    void setAltered(bool altered);
    // Flips the playing flag and always emits.
    void togglePlaying();
    // When the value changes: stores it, passes it on to every child in
    // ascending step order (each child recursing in turn), then emits
    // enabledChanged; children first, the ball last. A child whose own step's
    // prime is switched off in the arbor stays disabled when its parent is
    // enabled again. Without a change nothing happens and no child is visited.
    void setEnabled(bool enabled);

    // 1 for the root, else the absolute value of the last step.
    int lastStep() const;
    // The arbor's transposition steps followed by this ball's steps, with
    // inverse pairs cancelled.
    QList<int> absPathSteps() const;
    // The step that picks the colour in the absolute colour modes: 1 when
    // there are no steps at all, 32 for a leaf (a ball whose own path has a
    // step above 3), else the largest step among the 2s and 3s, or the largest
    // step when there are none.
    int lastAbsStep() const;
    // 1 when there are no steps, 32 for a leaf, else the largest step.
    int highestAbsStep() const;

    // The same queries for a given list of transposition steps.
    QList<int> absPathSteps(const QList<int>& transposeSteps) const;
    int lastAbsStep(const QList<int>& transposeSteps) const;
    int highestAbsStep(const QList<int>& transposeSteps) const;

    ArborBall* childAtPrime(int step) const { return mChildren.value(step, nullptr); }
    // Puts the child under the step, replacing an entry already there.
    void addChild(int step, ArborBall* child);
    // Puts a link to the path read from the text under the step, coloured by
    // the step's prime; an entry already there is replaced. A text that is no
    // valid path links to the invalid path, which no ball has.
    void addLink(int step, const QString& path);

    // Reads the children and links below this ball (the ball itself exists
    // with its path and colour). A child whose step is no valid signed prime,
    // or that would lie deeper than a path can reach, is skipped with a
    // warning; the rest of the tree is kept.
    void read(const QJsonObject& json) override;
    void write(QJsonObject& json) const override;

    // The arbor that this ball belongs to, or null.
    Arbor* arbor() const { return mArbor; }

    // Cancels inverse pairs: for each step from the front, the nearest earlier
    // inverse step is looked for; when found, both go. [2, -2, 3] gives [3],
    // [3, 3, -3] gives [3] and [3, 5, -3] gives [5].
    static QList<int> cancelInversePairs(QList<int> steps);

    ArborPath mPath;
    QColor mColor;
    QMap<int, ArborBall*> mChildren;
    QMap<int, Link> mLinks;
    bool mPlaying = false;
    bool mEnabled = true;
    bool mSelected = false;
    bool mHold = false;
    bool mAltered = false;

signals:
    void playingChanged(bool playing);
    void enabledChanged(bool enabled);
    void selectedChanged(bool selected);
    void holdChanged(bool hold);
    void alteredChanged(bool altered);

private:
    QColor colorOf(int step) const;
    bool ownPathHasLeafStep() const;

    Arbor* mArbor = nullptr;
};
