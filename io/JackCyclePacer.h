#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <semaphore.h>

typedef struct _jack_client jack_client_t;

// Paces what the MIDI output hands to RtMidi's JACK client by the cycles of
// the JACK server, so that no message is lost on the way:
// - RtMidi's JACK client writes every message it holds into its port buffer
//   in the next cycle and keeps none for a later one; its two queues of
//   16 KB are written without a check of their room, and a message that
//   finds the port buffer full is not written at all. So at most
//   BYTES_PER_CYCLE bytes and MESSAGES_PER_CYCLE messages go to it per cycle
//   of the server; the rest waits for the next cycle, in order.
// - A connection that RtMidi has just made carries data only once the
//   server runs the graph that holds it, which it switches to between
//   cycles, and not while a client is late for its cycle. Messages sent
//   before (the All Notes Off and the MPE range sent at once after opening
//   a port) were lost now and then on a busy machine.
//   afterConnect waits until the connection is in the graph the server runs,
//   then CYCLES_AFTER_CONNECT cycles more.
// - RtMidi's closePort unregisters the port once its process callback has
//   run after the close was asked for, which can be a run that had already
//   emptied its queue before the last messages (the All Notes Off of the
//   closing port) came in. beforeClose waits CYCLES_BEFORE_CLOSE cycles
//   after the last message, so that they are written first.
//
// The cycles are counted by a JACK client of our own with no ports, whose
// process callback only counts and posts a semaphore. Every wait has a
// deadline (a server that stops cycling holds no thread for long).
//
// Threads: the counting runs on JACK's process thread; admit, afterConnect
// and beforeClose on the thread that sends (the MIDI sender thread or the GUI
// thread, under the MIDI output's mutex, one at a time), never on the audio
// thread.
class JackCyclePacer
{
public:
    static constexpr std::size_t BYTES_PER_CYCLE = 2048;
    static constexpr std::size_t MESSAGES_PER_CYCLE = 256;
    static constexpr int CYCLES_AFTER_CONNECT = 8;
    static constexpr int CYCLES_BEFORE_CLOSE = 2;
    // The longest wait for one cycle.
    static constexpr int CYCLE_DEADLINE_MS = 250;
    // The longest wait for a new connection to be in the graph the server
    // runs (a server that never switches holds the sender no longer).
    static constexpr int CONNECT_DEADLINE_MS = 5000;

    JackCyclePacer();
    ~JackCyclePacer();
    JackCyclePacer(const JackCyclePacer&) = delete;
    JackCyclePacer& operator=(const JackCyclePacer&) = delete;

    // Whether the counting client runs; without it nothing is paced.
    bool ok() const { return mClient != nullptr; }

    // Before a message of size bytes goes to RtMidi: waits for the next
    // cycle when this cycle's share is used up.
    void admit(std::size_t size);
    // The full names of the ports connected to the port named destination
    // in the graph the server runs (empty when there is none).
    std::vector<std::string> connectionsOf(const std::string& destination) const;
    // After a port named ownPortName (without its client's name) was opened
    // and connected to destination: waits until the connection carries data,
    // that is until a port of that name that was not among before (the
    // connections of destination before the port was opened) is connected to
    // it in the graph the server runs, and then CYCLES_AFTER_CONNECT cycles.
    // Returns whether the connection was seen within CONNECT_DEADLINE_MS.
    bool afterConnect(const std::string& destination, const std::string& ownPortName,
                      const std::vector<std::string>& before);

    // Before the port is closed: waits until the messages handed over so
    // far have been written.
    void beforeClose();

    // The cycles counted so far.
    std::uint64_t cycles() const { return mCycles.load(std::memory_order_acquire); }

private:
    static int process(unsigned frames, void* arg);
    // Waits until the count passes the given one; false on the deadline.
    bool waitPast(std::uint64_t cycle);

    jack_client_t* mClient = nullptr;
    std::atomic<std::uint64_t> mCycles{0};
    std::atomic<bool> mWaiting{false};
    sem_t mTick;
    // The cycle whose share is being used and what was used of it.
    std::uint64_t mShareCycle = 0;
    std::size_t mShareBytes = 0;
    std::size_t mShareMessages = 0;
};
