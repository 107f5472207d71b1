#pragma once

#include "core/SerializableRoot.h"
#include "model/ArborEvent.h"

#include <QHash>
#include <QJsonObject>
#include <QSharedPointer>
#include <QString>

// What each tagged wand of the hardware instrument does: a map from RFID tag
// texts to player events, read from "rfid_map.json" in the data folder. The
// user writes the file by hand; the program reads it and never writes entries
// into it (only a missing file is created, holding the empty map).
//
// Each member of the file's object is named by a tag and holds
// {"event": <type number>, "value": <number or path text>}. A "value" that is
// a string beginning with "/" makes the entry a path note (TogglePathNote of
// that path); anything else makes a plain event of that type and value.
// Tags are normalised to their first 10 characters, lower-cased. Entries with
// an invalid path, or with numbers that do not fit (an event number outside
// the int range, a value outside the float range), are refused with a
// warning naming the tag; every other entry is stored, whatever its type, and
// the player ignores the types it does not know.
//
// Threads: built, loaded and read on the UDP listener's thread only; no
// locking. The events it hands out stay valid as long as the map exists.
class RfidMap : public SerializableRoot
{
public:
    static constexpr int TAG_LENGTH = 10;
    // The largest map file that is read: tens of thousands of tags.
    static constexpr qint64 MAX_FILE_BYTES = 4 * 1024 * 1024;
    static constexpr const char* FILE_NAME = "rfid_map.json";

    using SerializableRoot::init;

    // Clears the save-on-term flag and loads the map file, or writes the empty
    // default map when there is none. False when an existing file cannot be
    // opened or parsed.
    bool init();

    // The event stored under the lower-cased tag (not shortened), or null.
    const ArborEvent* lookup(const QString& tag) const;

    // Replaces the map with the entries of the object, in key order: of two
    // names that normalise to the same tag the later one wins.
    void read(const QJsonObject& json) override;
    void write(QJsonObject& json) const override;
    // The default map is empty.
    void initWithDefaults() override;

    // The first TAG_LENGTH characters of the text, lower-cased.
    static QString normalisedTag(const QString& text);

    int size() const { return int(mEvents.size()); }

private:
    QHash<QString, QSharedPointer<ArborEvent>> mEvents;
};
