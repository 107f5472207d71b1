#pragma once

#include "io/UdpListener.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

namespace testsupport {

// An instrument datagram: the tag's bytes at 27, 31, ..., 63 and the wand at
// 23; every byte the listener must not read holds a filler. A size below a
// whole datagram gives only filler.
inline QByteArray instrumentDatagram(const QByteArray& tag, qint8 wand = 1,
                                     qsizetype size = UdpListener::PACKET_BYTES)
{
    QByteArray bytes(size, char(0xA5));
    if (size < UdpListener::PACKET_BYTES)
        return bytes;
    bytes[UdpListener::WAND_OFFSET] = char(wand);
    for (int i = 0; i < UdpListener::TAG_CHARS; ++i)
        bytes[UdpListener::TAG_OFFSET + UdpListener::TAG_STRIDE * i] = i < tag.size() ? tag[i] : '\0';
    return bytes;
}

// A UDP port that nobody uses right now.
inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::Any, 0) ? probe.localPort() : 0;
}

} // namespace testsupport
