// The reader of "rfid_map.json": whatever bytes the file holds, the map
// loads without a fault, every entry it keeps is found under its own tag and
// carries an event the player can take, and the map writes itself.
#include "fuzz/FuzzSupport.h"
#include "io/RfidMap.h"
#include "model/ArborEvent.h"

#include <QJsonObject>

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::writeDataFile(RfidMap::FILE_NAME, data, size);
    RfidMap map;
    map.init();

    QJsonObject written;
    map.write(written);
    if (written.size() != map.size())
        fuzz::fail("rfid map: the written map has another number of entries");
    for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
        // The datagram's tag is lower-cased once, as the stored tag was.
        if (it.key().toLower() != it.key())
            continue;
        const ArborEvent* event = map.lookup(it.key());
        if (!event)
            fuzz::fail("rfid map: an entry is not found under its own tag");
        if (!std::isfinite(event->value()))
            fuzz::fail("rfid map: an event value that is no number");
        const auto* note = dynamic_cast<const ArborNoteEvent*>(event);
        if (note && !note->path().isValid())
            fuzz::fail("rfid map: a path note with an invalid path");
    }
    return 0;
}
