#pragma once

#include "model/ArborPath.h"
#include "model/ArborRatio.h"

#include <cstdint>

// An instruction for the player: an operation type and a float value; the
// subclasses add a path or a ratio. Producers keep their events (often as a
// member, queued again on every use); queueing copies the fields into a fixed
// record of a message ring, and the ring tells the subclasses apart by their
// dynamic type.
//
// An event never changes after it is built, so any thread may read it while
// none changes it.
class ArborEvent
{
public:
    // The numbers are a file format (the RFID map stores them): never change
    // or reuse one.
    enum Type : int32_t {
        Unset = -1,
        TogglePathNote = 0,
        AllNotesOff = 1,
        AllNotesOffIncludingHeld = 2,
        DeselectAll = 3,
        ResetSelectedNodes = 4,
        ResetSelectedNodesDeselect = 5,
        ResetAllNodes = 6,
        ResetAllNodesDeselect = 7,
        ResetAllNodesAndMacros = 8,
        ResetAllNodesAndMacrosDeselect = 9,
        ResetGlissOneAllNodes = 10,
        ResetGlissTwoAllNodes = 11,
        ResetGlissAllNodes = 12,
        ToggleAllSelected = 13,
        SelectAllSounding = 14,
        TransposePrime = 15,
        VoiceVolumeChange = 16,
        VoiceVolumeSet = 17,
        MasterVolumeChange = 18,
        MasterVolumeSet = 19,
        SetMonophonic = 20,
        PatchStep = 21,
        SetBaseFrequency = 22,
        TogglePrimeEnabled = 23,
        SetMacro1 = 24,
        SetMacro2 = 25,
        SetMacro3 = 26,
        SetMacro4 = 27,
        SetMacro5 = 28,
        SetMacro6 = 29,
        SetMacro7 = 30,
        SetMacro8 = 31,
        GlissOne = 32,
        GlissTwo = 33,
        ToggleRatioNote = 34,
        RemoveNode = 35,
        TransposeRatio = 36,
        ToggleNodeSelect = 37,
        ResetNode = 38,
        NodesRecalled = 39,
        HoldActive = 40,
        OpenPatch = 41,
        ClosePatch = 42,
    };

    // Type Unset, value 0.
    ArborEvent() = default;
    // Any number may be given as the type (the RFID map stores numbers that
    // the player may not know; it ignores those).
    ArborEvent(Type type, float value);
    virtual ~ArborEvent();

    Type type() const { return mType; }
    float value() const { return mValue; }

protected:
    Type mType = Unset;
    float mValue = 0.0f;
};

// Plays or releases a note: from a path (TogglePathNote, ratio 0/1) or from a
// ratio (ToggleRatioNote, the root path).
class ArborNoteEvent : public ArborEvent
{
public:
    explicit ArborNoteEvent(const ArborPath& path);
    explicit ArborNoteEvent(const ArborRatio& ratio);
    ArborNoteEvent(const ArborRatio& ratio, float value);
    ~ArborNoteEvent() override;

    const ArborPath& path() const { return mPath; }
    const ArborRatio& ratio() const { return mRatio; }

protected:
    ArborPath mPath;
    ArborRatio mRatio;
};

// Transposes by a ratio (TransposeRatio).
class ArborTransposeEvent : public ArborEvent
{
public:
    explicit ArborTransposeEvent(const ArborRatio& ratio);
    ~ArborTransposeEvent() override;

    const ArborRatio& ratio() const { return mRatio; }

protected:
    ArborRatio mRatio;
};

// Removes a free node (RemoveNode).
class ArborNodeRemoveEvent : public ArborEvent
{
public:
    explicit ArborNodeRemoveEvent(const ArborRatio& ratio);
    ~ArborNodeRemoveEvent() override;

    const ArborRatio& ratio() const { return mRatio; }

protected:
    ArborRatio mRatio;
};

// Selects or deselects a node (ToggleNodeSelect).
class ArborNodeSelectToggleEvent : public ArborEvent
{
public:
    explicit ArborNodeSelectToggleEvent(const ArborRatio& ratio);
    ~ArborNodeSelectToggleEvent() override;

    const ArborRatio& ratio() const { return mRatio; }

protected:
    ArborRatio mRatio;
};

// Resets a node's parameters (ResetNode) with the given value.
class ArborNodeResetEvent : public ArborEvent
{
public:
    ArborNodeResetEvent(const ArborRatio& ratio, float value);
    ~ArborNodeResetEvent() override;

    const ArborRatio& ratio() const { return mRatio; }

protected:
    ArborRatio mRatio;
};
