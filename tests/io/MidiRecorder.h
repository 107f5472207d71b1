#pragma once

#include "io/MidiOutClient.h"
#include "io/MidiOutRtMidi.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// A MIDI client that records what the MIDI output does with its ports: each
// message as upper-case hex bytes ("90 20 3F"), opening and closing as
// "open <index>" and "close <index>". A message sent while no port is open
// is recorded as "CLOSED " + bytes, which no test expects.
struct MidiLog
{
    QStringList ports{"Synth A", "Synth B"};
    QSet<int> unnamedPorts;  // indexes whose name cannot be read
    bool failOpen = false;
    // Runs as a connection is made, before it is made: another program's
    // ports coming or going at that moment.
    std::function<void()> beforeOpen;
    int openPort = -1;
    QStringList events;
    std::vector<std::vector<std::uint8_t>> messages;

    QStringList take()
    {
        QStringList taken = events;
        events.clear();
        messages.clear();
        return taken;
    }
};

inline QString hex(const std::uint8_t* bytes, std::size_t size)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)).toHex(' ').toUpper());
}

inline QString hex(const std::vector<std::uint8_t>& bytes)
{
    return hex(bytes.data(), bytes.size());
}

class MidiRecorder : public MidiOutClient
{
public:
    explicit MidiRecorder(std::shared_ptr<MidiLog> log)
        : mLog(std::move(log))
    {
    }

    unsigned portCount() override { return unsigned(mLog->ports.size()); }
    bool portName(unsigned index, std::string& name) override
    {
        name.clear();
        if (index >= portCount() || mLog->unnamedPorts.contains(int(index)))
            return false;
        name = mLog->ports[index].toStdString();
        return true;
    }
    bool openPort(unsigned index, const std::string& ownPortName) override
    {
        if (mLog->beforeOpen)
            mLog->beforeOpen();
        if (mLog->failOpen || index >= portCount())
            return false;
        mLog->openPort = int(index);
        mLog->events << QString("open %1").arg(index);
        return true;
    }
    void closePort() override
    {
        if (mLog->openPort < 0)
            return;
        mLog->events << QString("close %1").arg(mLog->openPort);
        mLog->openPort = -1;
    }
    bool isPortOpen() const override { return mLog->openPort >= 0; }
    void sendMessage(const std::uint8_t* bytes, std::size_t size) override
    {
        mLog->messages.emplace_back(bytes, bytes + size);
        mLog->events << (isPortOpen() ? QString() : QString("CLOSED ")) + hex(bytes, size);
    }

private:
    std::shared_ptr<MidiLog> mLog;
};

// A MIDI output over a recorder.
inline MidiOutRtMidi* recordedMidiOutput(const std::shared_ptr<MidiLog>& log)
{
    return new MidiOutRtMidi([log] { return std::make_unique<MidiRecorder>(log); });
}
