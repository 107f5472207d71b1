#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>
#include <vector>

// A JACK client with one MIDI input port that keeps every event it
// receives, for tests that play into the JACK server. Create it before the
// MIDI output lists its ports: with RtMidi's JACK API the ports to open are
// the MIDI inputs of other clients.
class JackMidiCapture
{
public:
    explicit JackMidiCapture(const char* clientName = "meloria-midi-capture")
    {
        mClient = jack_client_open(clientName, JackNoStartServer, nullptr);
        if (!mClient)
            return;
        mPort = jack_port_register(mClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(mClient, &JackMidiCapture::process, this);
        if (!mPort || jack_activate(mClient) != 0) {
            jack_client_close(mClient);
            mClient = nullptr;
        }
    }
    ~JackMidiCapture()
    {
        if (mClient) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    JackMidiCapture(const JackMidiCapture&) = delete;
    JackMidiCapture& operator=(const JackMidiCapture&) = delete;

    bool ok() const { return mClient != nullptr; }
    // The full name other clients connect to ("client:in").
    QString portName() const { return mPort ? QString::fromUtf8(jack_port_name(mPort)) : QString(); }

    // Every event so far as upper-case hex bytes.
    QStringList events() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        QStringList result;
        for (const auto& event : mEvents) {
            QByteArray bytes(reinterpret_cast<const char*>(event.data()), qsizetype(event.size()));
            result << QString::fromLatin1(bytes.toHex(' ').toUpper());
        }
        return result;
    }
    qsizetype count() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return qsizetype(mEvents.size());
    }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackMidiCapture*>(arg);
        void* buffer = jack_port_get_buffer(self->mPort, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        std::lock_guard<std::mutex> lock(self->mMutex);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0)
                self->mEvents.emplace_back(event.buffer, event.buffer + event.size);
        }
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    mutable std::mutex mMutex;
    std::vector<std::vector<std::uint8_t>> mEvents;
};
