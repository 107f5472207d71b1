#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <type_traits>

class ArborRatio;
class ArborPath;
class ArborPathUnlimited;

// What both path types are: up to Capacity signed prime steps (+-2, +-3, ...
// +-31) in order from the root, each multiplying (or dividing) the ratio by
// the prime's octave-reduced ratio, followed by a 0 byte. The root has no
// steps; the invalid path holds 127 in its first byte. Path is the path type
// itself, which the operations that make a new path return.
//
// A plain value of Capacity + 1 bytes without indirection: copied byte for
// byte between threads and never allocating, except for the text and list
// forms. Any thread may use it. An operation that would go beyond MAX_STEPS
// drops the surplus steps silently.
template <int Capacity, class Path>
class BasicArborPath
{
public:
    static constexpr int MAX_STEPS = Capacity;
    static constexpr signed char INVALID_STEP = 127;

    static Path invalidPath();

    bool isValid() const { return mSteps[0] != INVALID_STEP; }
    // Number of steps (1 for the invalid path).
    int length() const;
    // "/2/-3/-3"; the root is "/" and the invalid path "/127".
    QString toString() const;
    // The step bytes, ending in 0.
    const signed char* toCharArray() const { return mSteps; }
    QList<int> toList() const;
    // The product of the steps' prime ratios; 0/1 (no ratio) for the invalid
    // path or a step that is no valid signed prime.
    ArborRatio toRatio() const;

    // Appends a step when there is room; a full path stays as it is. The
    // invalid path stays invalid.
    void addLeaf(signed char step);
    // Removes the last step; the root stays the root, the invalid path stays
    // invalid.
    void removeLeaf();
    // This path's steps followed by those of other, cut after MAX_STEPS; the
    // invalid path when either is invalid.
    Path operator+(const Path& other) const;

    // Reads the text form ("/2/-3/-3"): empty parts are dropped, at most
    // MAX_STEPS parts are looked at, and the first part that is no valid
    // signed prime gives the invalid path (with a debug message).
    void storeFromString(const QString& text);

    signed char mSteps[Capacity + 1] = {};
};

// A path of at most 6 steps: what balls, note events and the player's message
// records carry (7 bytes).
class ArborPath : public BasicArborPath<6, ArborPath>
{
public:
    // The root.
    ArborPath() = default;
    // The path read from its text form (storeFromString).
    explicit ArborPath(const QString& text);
    // The one step, taken unchecked; 0 gives the root.
    explicit ArborPath(signed char step);

    // Same steps (two invalid paths are equal).
    bool operator==(const ArborPath& other) const;
};

static_assert(sizeof(ArborPath) == 7);
static_assert(std::is_trivially_copyable_v<ArborPath>);

// h = seed (low 32 bits), then h = h * 31 + step for every step, wrapping in
// unsigned 32-bit arithmetic. Equal paths hash alike.
size_t qHash(const ArborPath& path, size_t seed = 0);

Q_DECLARE_METATYPE(ArborPath)

// A path of at most 100 steps: a transposition's steps followed by a ball's
// path, for naming notes and colours. No equality, no hash, not a meta-type.
class ArborPathUnlimited : public BasicArborPath<100, ArborPathUnlimited>
{
public:
    ArborPathUnlimited() = default;
    explicit ArborPathUnlimited(const QString& text);
    explicit ArborPathUnlimited(signed char step);
    // The same steps as the bounded path (the root for a null pointer).
    explicit ArborPathUnlimited(const ArborPath* path);

    // The largest absolute value among the steps; 1 for the root.
    int getHighestPrime() const;
};

static_assert(sizeof(ArborPathUnlimited) == 101);
static_assert(std::is_trivially_copyable_v<ArborPathUnlimited>);

// Both instantiations are compiled once, in ArborPath.cpp.
extern template class BasicArborPath<6, ArborPath>;
extern template class BasicArborPath<100, ArborPathUnlimited>;

// toRatio() callers get the complete ratio type with the paths.
#include "model/ArborRatio.h"
