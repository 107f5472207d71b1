// The instrument's datagrams: the listener reads the wand number and the ten
// tag characters out of every 72-byte datagram, looks the tag up in the RFID
// map and copies the event it finds into the player's serial ring. Whatever
// the bytes, that ends without a fault and the ring hands on the event as it
// was. The input is the datagram, cut or padded with zeros to 72 bytes
// (datagrams of another size are dropped before they are read).
#include "fuzz/FuzzSupport.h"
#include "io/RfidMap.h"
#include "io/UdpListener.h"
#include "model/ArborEvent.h"
#include "sound/PdMessageBuffer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The tags of the seed datagrams: path notes, plain events, an upper-case
// tag, one of letters outside ASCII (ten bytes of UTF-8 in the datagram,
// six letters) and one that is longer than a tag.
const char* const MAP_JSON = R"({
    "04a1b2c3d4": {"event": 0, "value": "/2/-3"},
    "04A1B2C3D5": {"event": 15, "value": 3},
    "0000000000": {"event": 11, "value": 0.5},
    "\u00e4\u00f6\u00fc\u00df12": {"event": 0, "value": "/5/7/-11"},
    "ffffffffffEXTRA": {"event": 99, "value": -1e30}
})";

struct Rig
{
    RfidMap map;
    PdMessageBuffer ring;
    char scratch[PdMessageBuffer::RING_BYTES];
};

Rig& rig()
{
    static std::unique_ptr<Rig> sRig = [] {
        auto made = std::make_unique<Rig>();
        made->map.read(QJsonDocument::fromJson(MAP_JSON).object());
        if (made->map.size() != 5 || !made->ring.init())
            fuzz::fail("udp: the fixture map or ring could not be made");
        made->ring.setRateLimitedWarnings(true);
        return made;
    }();
    return *sRig;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Rig& r = rig();
    char datagram[UdpListener::PACKET_BYTES] = {};
    std::memcpy(datagram, data, std::min<std::size_t>(size, sizeof datagram));

    const int wand = UdpListener::wandOf(datagram);
    if (wand < -128 || wand > 127)
        fuzz::fail("udp: a wand number outside a signed byte");
    const QString tag = UdpListener::tagOf(datagram);
    const ArborEvent* event = r.map.lookup(tag);
    if (!event)
        return 0;

    if (!r.ring.queueEvent(event))
        fuzz::fail("udp: an empty ring refused an event");
    PdMessageBuffer::ChunkList chunks;
    r.ring.processEvents(chunks, r.scratch);
    if (chunks.size() != 1)
        fuzz::fail("udp: the ring handed on another number of records");
    const PdMessageBuffer::Chunk* chunk = chunks[0];
    if (chunk->type != int(event->type()) || chunk->value != event->value())
        fuzz::fail("udp: the ring changed the event");
    const auto* note = dynamic_cast<const ArborNoteEvent*>(event);
    if (note && !(chunk->path == note->path()))
        fuzz::fail("udp: the ring changed the path");
    return 0;
}
