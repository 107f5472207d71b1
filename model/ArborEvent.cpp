/*
 * Constructors and destructors of the event types: each subclass constructor fixes its own
 * operation type and stores its path or ratio, and the one-argument forms set the value to 1.0.
 * The virtual destructors are defined here, out of line.
 */
#include "model/ArborEvent.h"

ArborEvent::ArborEvent(Type type, float value)
    : mType(type), mValue(value)
{
}

ArborEvent::~ArborEvent() = default;

ArborNoteEvent::ArborNoteEvent(const ArborPath& path)
    : ArborEvent(TogglePathNote, 1.0f), mPath(path)
{
}

ArborNoteEvent::ArborNoteEvent(const ArborRatio& ratio)
    : ArborEvent(ToggleRatioNote, 1.0f), mRatio(ratio)
{
}

// Same type as the one-argument ratio constructor, but the caller chooses the value.
ArborNoteEvent::ArborNoteEvent(const ArborRatio& ratio, float value)
    : ArborEvent(ToggleRatioNote, value), mRatio(ratio)
{
}

ArborNoteEvent::~ArborNoteEvent() = default;

ArborTransposeEvent::ArborTransposeEvent(const ArborRatio& ratio)
    : ArborEvent(TransposeRatio, 1.0f), mRatio(ratio)
{
}

ArborTransposeEvent::~ArborTransposeEvent() = default;

ArborNodeRemoveEvent::ArborNodeRemoveEvent(const ArborRatio& ratio)
    : ArborEvent(RemoveNode, 1.0f), mRatio(ratio)
{
}

ArborNodeRemoveEvent::~ArborNodeRemoveEvent() = default;

ArborNodeSelectToggleEvent::ArborNodeSelectToggleEvent(const ArborRatio& ratio)
    : ArborEvent(ToggleNodeSelect, 1.0f), mRatio(ratio)
{
}

ArborNodeSelectToggleEvent::~ArborNodeSelectToggleEvent() = default;

ArborNodeResetEvent::ArborNodeResetEvent(const ArborRatio& ratio, float value)
    : ArborEvent(ResetNode, value), mRatio(ratio)
{
}

ArborNodeResetEvent::~ArborNodeResetEvent() = default;
