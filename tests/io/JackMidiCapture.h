#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// A JACK client with one MIDI input port that keeps every event it
// receives, for tests that play into the JACK server. Create it before the
// MIDI output lists its ports: with RtMidi's JACK API the ports to open are
// the MIDI inputs of other clients.
//
// The process callback never waits and never allocates, so that it keeps up
// with the server on a busy machine: it copies each event into a
// preallocated ring (single producer, single consumer, published with
// release order) and the test's thread takes them out (acquire) when it
// asks. Events beyond the ring's room are counted as overflows, which a test
// sees as a difference, never as a hang.
class JackMidiCapture
{
public:
    explicit JackMidiCapture(const char* clientName = "meloria-midi-capture")
        : mRing(new Event[RING_EVENTS])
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
        std::lock_guard<std::mutex> lock(mReaderLock);
        take();
        QStringList result;
        for (const auto& event : mTaken) {
            QByteArray bytes(reinterpret_cast<const char*>(event.data()), qsizetype(event.size()));
            result << QString::fromLatin1(bytes.toHex(' ').toUpper());
        }
        return result;
    }
    qsizetype count() const
    {
        std::lock_guard<std::mutex> lock(mReaderLock);
        take();
        return qsizetype(mTaken.size());
    }
    // Forgets the events so far.
    void clear()
    {
        std::lock_guard<std::mutex> lock(mReaderLock);
        take();
        mTaken.clear();
    }
    // Events that found the ring full or were longer than an event's room.
    std::uint64_t overflows() const { return mOverflows.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t RING_EVENTS = 8192;
    static constexpr std::size_t EVENT_BYTES = 1024;
    struct Event
    {
        std::uint32_t size = 0;
        std::array<std::uint8_t, EVENT_BYTES> bytes{};
    };

    // The test's thread, under mReaderLock: moves the published events out
    // of the ring.
    void take() const
    {
        const std::size_t write = mWrite.load(std::memory_order_acquire);
        std::size_t read = mRead.load(std::memory_order_relaxed);
        for (; read != write; ++read) {
            const Event& event = mRing[read % RING_EVENTS];
            mTaken.emplace_back(event.bytes.begin(), event.bytes.begin() + event.size);
        }
        mRead.store(read, std::memory_order_release);
    }

    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackMidiCapture*>(arg);
        void* buffer = jack_port_get_buffer(self->mPort, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        std::size_t write = self->mWrite.load(std::memory_order_relaxed);
        const std::size_t read = self->mRead.load(std::memory_order_acquire);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0)
                continue;
            if (write - read == RING_EVENTS || event.size > EVENT_BYTES) {
                self->mOverflows.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            Event& slot = self->mRing[write % RING_EVENTS];
            slot.size = std::uint32_t(event.size);
            std::copy(event.buffer, event.buffer + event.size, slot.bytes.begin());
            ++write;
        }
        self->mWrite.store(write, std::memory_order_release);
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    std::unique_ptr<Event[]> mRing;
    std::atomic<std::size_t> mWrite{0};
    mutable std::atomic<std::size_t> mRead{0};
    std::atomic<std::uint64_t> mOverflows{0};
    // Only the test's threads take this lock, never the process callback.
    mutable std::mutex mReaderLock;
    mutable std::vector<std::vector<std::uint8_t>> mTaken;
};
