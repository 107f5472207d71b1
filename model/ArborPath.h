#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <type_traits>

class ArborRatio;
class ArborPathUnlimited;

// A path from the root of the arbor: up to MAX_STEPS signed prime steps
// (+-2, +-3, ... +-31) in order, each multiplying (or dividing) the ratio by
// the prime's octave-reduced ratio, followed by a 0 byte. The root has no
// steps; the invalid path holds 127 in its first byte.
//
// A plain value of 7 bytes without indirection: copied byte for byte between
// threads (the player's message records carry one) and never allocating,
// except for the text and list forms. Any thread may use it. An operation that
// would go beyond MAX_STEPS drops the surplus steps silently.
class ArborPath
{
public:
    static constexpr int MAX_STEPS = 6;
    static constexpr signed char INVALID_STEP = 127;

    // The root.
    ArborPath() = default;
    // Reads the text form ("/2/-3/-3"): empty parts are dropped, at most
    // MAX_STEPS parts are looked at, and the first part that is no valid
    // signed prime gives the invalid path (with a debug message).
    explicit ArborPath(const QString& text);
    // The one step, taken unchecked; 0 gives the root.
    explicit ArborPath(signed char step);

    static ArborPath invalidPath();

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
    ArborPath operator+(const ArborPath& other) const;

    // Same steps (two invalid paths are equal).
    bool operator==(const ArborPath& other) const;

    void storeFromString(const QString& text);

    signed char mSteps[MAX_STEPS + 1] = {0, 0, 0, 0, 0, 0, 0};
};

static_assert(sizeof(ArborPath) == 7);
static_assert(std::is_trivially_copyable_v<ArborPath>);

// h = seed (low 32 bits), then h = h * 31 + step for every step, wrapping in
// unsigned 32-bit arithmetic. Equal paths hash alike.
size_t qHash(const ArborPath& path, size_t seed = 0);

Q_DECLARE_METATYPE(ArborPath)

// The same as ArborPath with room for 100 steps: a transposition's steps
// followed by a ball's path, for naming notes and colours. No equality, no
// hash, not a meta-type. Any thread may use it; it never allocates except for
// the text and list forms.
class ArborPathUnlimited
{
public:
    static constexpr int MAX_STEPS = 100;
    static constexpr signed char INVALID_STEP = 127;

    ArborPathUnlimited() = default;
    explicit ArborPathUnlimited(const QString& text);
    explicit ArborPathUnlimited(signed char step);
    // The same steps as the bounded path (the root for a null pointer).
    explicit ArborPathUnlimited(const ArborPath* path);

    static ArborPathUnlimited invalidPath();

    bool isValid() const { return mSteps[0] != INVALID_STEP; }
    int length() const;
    QString toString() const;
    const signed char* toCharArray() const { return mSteps; }
    QList<int> toList() const;
    ArborRatio toRatio() const;

    void addLeaf(signed char step);
    void removeLeaf();
    ArborPathUnlimited operator+(const ArborPathUnlimited& other) const;

    // The largest absolute value among the steps; 1 for the root.
    int getHighestPrime() const;

    void storeFromString(const QString& text);

    signed char mSteps[MAX_STEPS + 1] = {};
};

static_assert(sizeof(ArborPathUnlimited) == 101);
static_assert(std::is_trivially_copyable_v<ArborPathUnlimited>);

// toRatio() callers get the complete ratio type with the paths.
#include "model/ArborRatio.h"
