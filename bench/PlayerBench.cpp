// Measures the audio thread's work per buffer: libpd's render alone, and the
// player's whole work (processEvents plus the render) under several loads,
// with the shipped 128-voice main patch and the Sine voice. Prints p50, p99
// and max in microseconds, the player's cost relative to the render, the
// share of a 256-frame buffer at 44100 Hz, and the heap allocations the audio
// thread made per buffer.
//
// The buffers run on an audio thread of their own, as a device's callback
// would run them, while the main thread runs the event loop. The loads run
// three times: with nothing listening to the player, buffer after buffer;
// with nothing listening, one buffer per period of a 256-frame buffer, as a
// device asks for them; and at that pace with the program's receivers
// connected as start-up connects them (the arbor model with a drawing of it
// listening, the settings, a stand-in for the main window's slots, the
// external protocol interface with a recording MIDI client on an open port),
// so that the GUI thread takes the player's reports as in the program.
// Last, the whole callback is timed while the main patch is loaded ten
// times, to show that no buffer waits for a patch to open or close.
//
// Usage: build/bench/player_bench [buffers]   (default 10000; the paced runs
// take a fifth of them, at least 500). MELORIA_BENCH_RT=1 asks real-time
// scheduling for the audio thread; MELORIA_BENCH_PATCH=1 measures only the
// patch changes; MELORIA_BENCH_JACK=1 runs only the bursts on a JACK server.

#include "bench/AllocationCounter.h"
#include "core/Settings.h"
#include "io/Interface.h"
#include "io/MidiOutClient.h"
#include "io/MidiOutRtMidi.h"
#include "model/Arbor.h"
#include "model/ArborEvent.h"
#include "sound/ArborReports.h"
#include "sound/AudioOutput.h"
#include "sound/PdPlayer.h"
#include "views/ArborLayer.h"
#include "views/ArborLeavesWidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <jack/jack.h>
#include <z_libpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace {

constexpr int FRAMES = 256;
constexpr int RATE = 44100;
constexpr double BUFFER_US = 1e6 * FRAMES / RATE;
constexpr int PATCH_CHANGES = 10;

// Plays the audio thread while the patch is loaded through the handshake.
class BenchOutput : public AudioOutput
{
public:
    bool init(int, int, PdPlayer* player) override
    {
        mPlayer = player;
        player->setAudioOutput(this);
        if (!player->initAudio(2, RATE))
            return false;
        return true;
    }
    void term() override {}
    QStringList devices() const override { return {}; }
    void logDevices() const override {}
    bool selectDevice(int) override { return true; }
    void mute() override { mMuted = true; }
    void unmute() override { mMuted = false; }
    bool isStreamRunning() const override { return true; }
    bool muted() const { return mMuted.load(std::memory_order_relaxed); }

    void runWhile(const std::function<void()>& work)
    {
        std::atomic<bool> running{true};
        std::vector<float> buffer(FRAMES * 2);
        std::thread audio([&] {
            while (running) {
                mPlayer->processBuffer(buffer.data(), FRAMES, muted());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        work();
        running = false;
        audio.join();
    }

private:
    std::atomic<bool> mMuted{false};
};

// A MIDI client with an open port that keeps what it is sent in fixed
// storage, so that it allocates nothing on the audio thread: the number of
// messages and bytes, and the bytes of the last message.
class CountingMidiClient : public MidiOutClient
{
public:
    unsigned portCount() override { return 1; }
    bool portName(unsigned index, std::string& name) override
    {
        if (index != 0)
            return false;
        name = "Bench port";
        return true;
    }
    bool openPort(unsigned index, const std::string&) override
    {
        mOpen = index == 0;
        return mOpen;
    }
    void closePort() override { mOpen = false; }
    bool isPortOpen() const override { return mOpen; }
    void sendMessage(const std::uint8_t* bytes, std::size_t size) override
    {
        ++messages;
        this->bytes += size;
        lastSize = std::min(size, sizeof last);
        std::copy(bytes, bytes + lastSize, last);
    }

    std::atomic<long> messages{0};
    std::atomic<long> bytes{0};
    std::uint8_t last[64] = {};
    std::size_t lastSize = 0;

private:
    bool mOpen = false;
};

struct Stats
{
    double p50 = 0, p99 = 0, max = 0;
    // The p99 of the audio thread's own processor time, which leaves out the
    // time it waited for a processor while other programs ran.
    double cpuP99 = 0;
    double allocationsPerBuffer = 0;
    std::size_t maxAllocations = 0;
};

double percentile99(std::vector<double>& values)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

Stats summarise(std::vector<double>& times, std::vector<double>& cpuTimes,
                const std::vector<std::size_t>& allocations)
{
    Stats s;
    s.p99 = percentile99(times);
    s.p50 = times[times.size() / 2];
    s.max = times.back();
    s.cpuP99 = percentile99(cpuTimes);
    std::size_t total = 0;
    for (std::size_t a : allocations) {
        total += a;
        s.maxAllocations = std::max(s.maxAllocations, a);
    }
    s.allocationsPerBuffer = double(total) / double(allocations.size());
    return s;
}

float gBuffer[FRAMES * 2];

double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// With MELORIA_BENCH_RT set, the audio threads ask for the real-time
// scheduling that an audio server usually gives its callback thread.
bool sRealTime = false;

void becomeAudioThread()
{
    if (!sRealTime)
        return;
    sched_param param{};
    param.sched_priority = 70;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
        std::fprintf(stderr, "real-time scheduling refused; the audio thread runs at normal priority\n");
        sRealTime = false;
    }
}

QString machineLoad()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return QString("unknown");
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

// Runs the work on an audio thread of its own while this thread runs the
// event loop, which takes the player's reports.
void onAudioThread(const std::function<void()>& work)
{
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        becomeAudioThread();
        work();
        done = true;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    audio.join();
    // The reports of the last buffers reach their receivers too.
    QCoreApplication::processEvents();
}

// The measures of one run of buffers, kept apart for buffers with and
// without the player.
struct Samples
{
    std::vector<double> times;
    std::vector<double> cpuTimes;
    std::vector<std::size_t> allocations;

    explicit Samples(int n)
    {
        times.reserve(std::size_t(n));
        cpuTimes.reserve(std::size_t(n));
        allocations.reserve(std::size_t(n));
    }
    Stats stats() { return summarise(times, cpuTimes, allocations); }
};

// Runs n buffers on an audio thread; before each, prepare(i) may queue events
// (not measured). withPlayer(i) says whether buffer i runs the player before
// the render. With a period, one buffer starts per period, as a device asks
// for them; without, buffer follows buffer.
void run(int n, const std::function<bool(int)>& withPlayer, PdPlayer& player, const std::function<void(int)>& prepare,
         std::chrono::microseconds period, Samples& plain, Samples& played)
{
    onAudioThread([&] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            if (period.count() > 0) {
                next += period;
                const auto now = std::chrono::steady_clock::now();
                if (next > now)
                    std::this_thread::sleep_until(next);
                else
                    next = now;
            }
            if (prepare)
                prepare(i);
            const bool playerRuns = withPlayer(i);
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuMicroseconds();
            allocations::arm();
            if (playerRuns)
                player.processEvents(PdPlayer::MAX_RECORDS_PER_BUFFER);
            libpd_process_float(FRAMES / 64, nullptr, gBuffer);
            const std::size_t count = allocations::disarm();
            const double cpuEnd = threadCpuMicroseconds();
            const auto end = std::chrono::steady_clock::now();
            Samples& samples = playerRuns ? played : plain;
            samples.times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            samples.cpuTimes.push_back(cpuEnd - cpuStart);
            samples.allocations.push_back(count);
        }
    });
}

Stats measure(int n, bool withPlayer, PdPlayer& player, const std::function<void(int)>& prepare,
              std::chrono::microseconds period = std::chrono::microseconds(0))
{
    Samples plain(n);
    Samples played(n);
    run(n, [withPlayer](int) { return withPlayer; }, player, prepare, period, plain, played);
    return withPlayer ? played.stats() : plain.stats();
}

// The render alone and the player with the render in alternate buffers of
// one run, so that both meet the same conditions of the machine: the measure
// of the player's own cost while nothing is queued.
std::pair<Stats, Stats> measurePair(int n, PdPlayer& player, std::chrono::microseconds period)
{
    Samples plain(n);
    Samples played(n);
    run(2 * n, [](int i) { return i % 2 == 1; }, player, nullptr, period, plain, played);
    return {plain.stats(), played.stats()};
}

void print(const char* name, const Stats& s, const Stats& render)
{
    std::printf("%-40s %8.1f %8.1f %8.1f %8.3f %7.1f%% %7.1f%% %9.3f %6zu\n", name, s.p50, s.p99, s.max,
                s.p50 / render.p50, 100.0 * s.p99 / BUFFER_US, 100.0 * s.cpuP99 / BUFFER_US, s.allocationsPerBuffer,
                s.maxAllocations);
    std::fflush(stdout);
}

void printHeader()
{
    std::printf("%-40s %8s %8s %8s %8s %8s %8s %9s %6s\n", "load", "p50 us", "p99 us", "max us", "x render",
                "p99 buf", "cpu buf", "alloc/buf", "max");
}

void queue(PdPlayer& player, const ArborEvent& event)
{
    player.queueEventGui(&event);
}

ArborRatio noteRatio(int i)
{
    // 128 distinct ratios between 1/1 and 2/1, all inside the frequency window.
    return ArborRatio(std::uint64_t(128 + i), 128);
}

// Runs a few buffers on an audio thread, so that queued events take effect.
void settle(PdPlayer& player, int buffers)
{
    onAudioThread([&] {
        for (int i = 0; i < buffers; ++i) {
            player.processEvents();
            libpd_process_float(FRAMES / 64, nullptr, gBuffer);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
}

void allOff(PdPlayer& player, int buffers)
{
    queue(player, ArborEvent(ArborEvent::DeselectAll, 0));
    queue(player, ArborEvent(ArborEvent::AllNotesOffIncludingHeld, 0));
    settle(player, buffers);
}

void startNotes(PdPlayer& player, int count, bool select)
{
    // In portions that fit the GUI ring (255 records).
    for (int i = 0; i < count; ++i) {
        queue(player, ArborNoteEvent(noteRatio(i)));
        if (select)
            queue(player, ArborNodeSelectToggleEvent(noteRatio(i)));
        if (i % 64 == 63)
            settle(player, 1);
    }
    settle(player, 4);
}

// The figures of one pass that the targets compare.
struct PassFigures
{
    Stats render128;
    Stats toggles;
    std::size_t maxAllocations = 0;
};

// The targets of one pass: the p99 of 255 toggles as a share of a buffer
// and against the p99 of rendering 128 voices in the same pass, and the
// most allocations in any buffer of any load.
void printTargets(const char* pass, const PassFigures& f)
{
    const double share = 100.0 * f.toggles.p99 / BUFFER_US;
    const double ratio = f.toggles.p99 / f.render128.p99;
    std::printf("targets%s: 255 toggles p99 %.1f%% of a buffer (at most 25%%: %s), %.2f x the p99 of rendering "
                "128 voices (at most 2.5: %s); most allocations in one buffer %zu (0: %s)\n",
                pass, share, share <= 25.0 ? "met" : "NOT met", ratio, ratio <= 2.5 ? "met" : "NOT met",
                f.maxAllocations, f.maxAllocations == 0 ? "met" : "NOT met");
    std::fflush(stdout);
}

// The loads, with the render alone as each one's measure of comparison.
PassFigures runLoads(PdPlayer& player, int buffers, std::chrono::microseconds period, const char* suffix)
{
    PassFigures figures;
    auto keep = [&figures](const Stats& s) {
        figures.maxAllocations = std::max(figures.maxAllocations, s.maxAllocations);
        return s;
    };
    char name[64];
    auto label = [&](const char* load) {
        std::snprintf(name, sizeof name, "%s%s", load, suffix);
        return name;
    };

    // Warm up both paths, then the render alone and the player while
    // nothing is queued, in alternate buffers.
    measure(std::min(buffers, 500), true, player, nullptr, period);
    const auto [render, idle] = measurePair(buffers, player, period);
    print(label("libpd render alone (idle)"), keep(render), render);
    print(label("player + render: idle"), keep(idle), render);

    print(label("player + render: toggle / 10 buf"), keep(measure(buffers, true, player, [&](int i) {
              if (i % 10 == 0)
                  queue(player, ArborNoteEvent(noteRatio(0)));
          }, period)),
          render);
    allOff(player, 400);

    startNotes(player, 128, false);
    const auto [render128, voices128] = measurePair(buffers, player, period);
    print(label("libpd render alone (128 voices)"), keep(render128), render128);
    print(label("player + render: 128 voices"), keep(voices128), render128);
    figures.render128 = render128;
    allOff(player, 400);

    for (int selected : {16, 128}) {
        startNotes(player, selected, true);
        const Stats base = measure(std::max(100, buffers / 4), false, player, nullptr, period);
        char load[48];
        std::snprintf(load, sizeof load, "player + render: gliss %d sel.", selected);
        print(label(load), keep(measure(buffers, true, player, [&](int i) {
                  const float x = 0.5f + 0.5f * float((i % 200) - 100) / 100.0f;
                  queue(player, ArborEvent(ArborEvent::GlissOne, x));
              }, period)),
              base);
        allOff(player, 400);
    }

    print(label("player + render: 255-event burst"), keep(measure(buffers, true, player, [&](int i) {
              if (i % 50 == 0) {
                  for (int k = 0; k < 255; ++k)
                      queue(player, ArborEvent(ArborEvent::SetMacro1, float(k % 100) / 100.0f));
              }
          }, period)),
          render);
    figures.toggles = keep(measure(buffers, true, player, [&](int i) {
        if (i % 50 == 0) {
            for (int k = 0; k < 255; ++k)
                queue(player, ArborNoteEvent(noteRatio(k % 128)));
        }
    }, period));
    print(label("player + render: 255 toggles"), figures.toggles, render);
    allOff(player, 400);
    return figures;
}

// The whole callback (the player's processBuffer: events, render, fades)
// while the main patch is loaded again and again on this thread, one buffer
// per period as a device asks for them: the longest buffer shows whether any
// buffer waited for a patch to open or close.
void measurePatchChanges(PdPlayer& player, BenchOutput& output, const QString& patch, int changes)
{
    constexpr std::size_t MOST_BUFFERS = 1 << 16;
    Samples samples{int(MOST_BUFFERS)};
    std::atomic<bool> running{true};
    std::atomic<long> silentBuffers{0};
    const auto period = std::chrono::microseconds(long(BUFFER_US));
    std::thread audio([&] {
        becomeAudioThread();
        auto next = std::chrono::steady_clock::now();
        while (running && samples.times.size() < MOST_BUFFERS) {
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (next > now)
                std::this_thread::sleep_until(next);
            else
                next = now;
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuMicroseconds();
            allocations::arm();
            player.processBuffer(gBuffer, FRAMES, output.muted());
            const std::size_t count = allocations::disarm();
            const double cpuEnd = threadCpuMicroseconds();
            const auto end = std::chrono::steady_clock::now();
            samples.times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            samples.cpuTimes.push_back(cpuEnd - cpuStart);
            samples.allocations.push_back(count);
            if (player.isPatchThreadBusy())
                ++silentBuffers;
        }
    });
    QElapsedTimer timer;
    timer.start();
    int loaded = 0;
    for (int i = 0; i < changes; ++i)
        loaded += player.loadPatch(QFileInfo(patch)) ? 1 : 0;
    const double seconds = double(timer.elapsed()) / 1000.0;
    running = false;
    audio.join();
    QCoreApplication::processEvents();

    const std::size_t buffers = samples.times.size();
    Stats s = samples.stats();
    std::printf("%d patch changes of the 128-voice main patch in %.1f s (%d loaded), %zu buffers, %ld of them "
                "while the patch thread held libpd; machine load %s\n\n",
                changes, seconds, loaded, buffers, silentBuffers.load(), qPrintable(machineLoad()));
    std::printf("%-40s %8s %8s %8s %8s %8s %8s %9s %6s\n", "load", "p50 us", "p99 us", "max us", "max buf",
                "p99 buf", "cpu max", "alloc/buf", "max");
    double cpuMax = 0;
    for (double t : samples.cpuTimes)
        cpuMax = std::max(cpuMax, t);
    std::printf("%-40s %8.1f %8.1f %8.1f %7.1f%% %7.1f%% %7.1f%% %9.3f %6zu\n", "callback: patch changes, paced", s.p50,
                s.p99, s.max, 100.0 * s.max / BUFFER_US, 100.0 * s.p99 / BUFFER_US, 100.0 * cpuMax / BUFFER_US,
                s.allocationsPerBuffer, s.maxAllocations);
    std::fflush(stdout);
}

// The player as the JACK server's client, the way the audio output runs it
// on a JACK server: the whole callback (processBuffer) in the server's
// process thread, while the main thread queues bursts of 255 toggles. The
// server's xrun notifications are counted over the bursts. Needs a running
// JACK server (JACK_DEFAULT_SERVER names it; a dummy server will do);
// without one the pass is left out.
struct JackPass
{
    PdPlayer* player = nullptr;
    jack_port_t* ports[2] = {nullptr, nullptr};
    std::vector<float> interleaved = std::vector<float>(8192 * 2);
    std::atomic<long> cycles{0};
    std::atomic<long> xruns{0};
    std::vector<double> times;
    std::vector<double> cpuTimes;
    std::vector<std::size_t> allocations;
    std::atomic<bool> measuring{false};

    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<JackPass*>(arg);
        if (frames * 2 > self->interleaved.size())
            return 0;
        const bool measuring = self->measuring.load(std::memory_order_acquire);
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMicroseconds();
        if (measuring)
            allocations::arm();
        self->player->processBuffer(self->interleaved.data(), frames, false);
        const std::size_t count = measuring ? allocations::disarm() : 0;
        const double cpu = threadCpuMicroseconds() - cpuStart;
        const double wall =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wallStart).count();
        for (int c = 0; c < 2; ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(self->ports[c], frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                out[i] = self->interleaved[std::size_t(i) * 2 + std::size_t(c)];
        }
        if (measuring && self->times.size() < self->times.capacity()) {
            self->times.push_back(wall);
            self->cpuTimes.push_back(cpu);
            self->allocations.push_back(count);
        }
        self->cycles.fetch_add(1, std::memory_order_release);
        return 0;
    }
    static int xrun(void* arg)
    {
        static_cast<JackPass*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

void waitCycles(JackPass& pass, long n)
{
    const long target = pass.cycles.load(std::memory_order_acquire) + n;
    while (pass.cycles.load(std::memory_order_acquire) < target)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void measureJackBursts(PdPlayer& player, int bursts)
{
    jack_client_t* client = jack_client_open("meloria-player-bench", JackNoStartServer, nullptr);
    if (!client) {
        std::printf("JACK pass left out: no JACK server runs (start one, e.g. jackd -n NAME -d dummy -r 44100 -p "
                    "256, and set JACK_DEFAULT_SERVER=NAME)\n");
        return;
    }
    JackPass pass;
    pass.player = &player;
    pass.times.reserve(1 << 16);
    pass.cpuTimes.reserve(1 << 16);
    pass.allocations.reserve(1 << 16);
    pass.ports[0] = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    pass.ports[1] = jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, &JackPass::process, &pass);
    jack_set_xrun_callback(client, &JackPass::xrun, &pass);
    const double periodUs = 1e6 * double(jack_get_buffer_size(client)) / double(jack_get_sample_rate(client));
    if (jack_activate(client) != 0) {
        std::printf("JACK pass left out: the client could not be activated\n");
        jack_client_close(client);
        return;
    }
    // The server's notifications and the caches settle first; then the
    // same number of cycles without bursts, for the xruns that the machine
    // alone causes.
    waitCycles(pass, 100);
    pass.xruns = 0;
    waitCycles(pass, 50L * bursts);
    const long idleXruns = pass.xruns.exchange(0);
    pass.measuring = true;
    for (int b = 0; b < bursts; ++b) {
        for (int k = 0; k < 255; ++k)
            queue(player, ArborNoteEvent(noteRatio(k % 128)));
        waitCycles(pass, 50);
    }
    pass.measuring = false;
    waitCycles(pass, 2);
    const long xruns = pass.xruns.load();
    jack_deactivate(client);
    jack_client_close(client);
    QCoreApplication::processEvents();

    Stats s = summarise(pass.times, pass.cpuTimes, pass.allocations);
    std::printf("JACK server \"%s\": %d bursts of 255 toggles, one per 50 cycles of %.0f us; %zu cycles, xruns "
                "reported by the server: %ld (in as many cycles without bursts just before: %ld); machine load %s\n\n",
                qEnvironmentVariable("JACK_DEFAULT_SERVER", "default").toLocal8Bit().constData(), bursts, periodUs,
                pass.times.size(), xruns, idleXruns, qPrintable(machineLoad()));
    std::printf("%-40s %8s %8s %8s %8s %8s %8s %9s %6s\n", "load", "p50 us", "p99 us", "max us", "p99 per", "max per",
                "cpu per", "alloc/buf", "max");
    std::printf("%-40s %8.1f %8.1f %8.1f %7.1f%% %7.1f%% %7.1f%% %9.3f %6zu\n", "callback on JACK: 255 toggles", s.p50,
                s.p99, s.max, 100.0 * s.p99 / periodUs, 100.0 * s.max / periodUs, 100.0 * s.cpuP99 / periodUs,
                s.allocationsPerBuffer, s.maxAllocations);
    std::printf("target: no xrun during the bursts: %s\n", xruns == 0 ? "met" : "NOT met");
    std::fflush(stdout);
}

// Stands where the main window listens to the player: the same nine
// signals, queued, counted.
struct MainWindowStandIn : QObject
{
    long reports = 0;
};

void connectMainWindowStandIn(PdPlayer& player, MainWindowStandIn& window)
{
    auto count = [&window] { ++window.reports; };
    const auto queued = Qt::QueuedConnection;
    QObject::connect(&player, &PdPlayer::volumeChanged, &window, count, queued);
    QObject::connect(&player, &PdPlayer::monophonicChanged, &window, count, queued);
    QObject::connect(&player, &PdPlayer::macroValueChanged, &window, count, queued);
    QObject::connect(&player, &PdPlayer::macroNamesReceived, &window, count, queued);
    QObject::connect(&player, &PdPlayer::macroDefaultsReceived, &window, count, queued);
    QObject::connect(&player, &PdPlayer::setMacroSliders, &window, count, queued);
    QObject::connect(&player, &PdPlayer::patchDecRequested, &window, count, queued);
    QObject::connect(&player, &PdPlayer::patchIncRequested, &window, count, queued);
    QObject::connect(&player, &PdPlayer::resetGlissSliders, &window, count, queued);
}

} // namespace

int main(int argc, char** argv)
{
    // The drawing needs no screen, and the arbor's file goes to a folder of
    // the bench's own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int buffers = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    const int pacedBuffers = std::max(500, buffers / 5);
    sRealTime = qEnvironmentVariableIsSet("MELORIA_BENCH_RT");

    QTemporaryDir folder;
    const QString patches = QString(MELORIA_DATA_DIR) + "/patches";
    for (const char* name :
         {"arbor_vprep.pd", "equal-loudness.pd", "tb_compressor~.pd", "tb_compressorUI.pd"})
        QFile::copy(patches + "/shell/" + name, folder.path() + "/" + name);
    QFile::copy(patches + "/shell/arbor_main_128voice.pd", folder.path() + "/arbor_main.pd");
    QFile::copy(patches + "/Sine.pd", folder.path() + "/arbor_voice.pd");

    Settings settings;
    settings.mainPatchNumberOfVoices = 128;
    PdPlayer player;
    if (!player.init())
        return 1;
    BenchOutput output;
    output.init(FRAMES, -1, &player);
    bool loaded = false;
    output.runWhile([&] { loaded = player.loadPatch(QFileInfo(folder.path() + "/arbor_main.pd")); });
    if (!loaded) {
        std::fprintf(stderr, "could not load the main patch from %s\n", qPrintable(patches));
        return 1;
    }
    queue(player, ArborEvent(ArborEvent::MasterVolumeSet, 0.8f));
    settle(player, 1);

    if (qEnvironmentVariableIsSet("MELORIA_BENCH_PROBE")) {
        onAudioThread([&] {
            for (int k = 0; k < 3; ++k) {
                queue(player, ArborNoteEvent(noteRatio(k)));
                allocations::arm();
                player.processEvents();
                const std::size_t events = allocations::disarm();
                allocations::arm();
                libpd_process_float(FRAMES / 64, nullptr, gBuffer);
                const std::size_t renderCount = allocations::disarm();
                std::printf("toggle %d: processEvents %zu allocations, render %zu\n", k, events, renderCount);
            }
        });
        return 0;
    }

    // With MELORIA_BENCH_JACK set, only the bursts on the JACK server.
    if (qEnvironmentVariableIsSet("MELORIA_BENCH_JACK")) {
        measureJackBursts(player, 40);
        output.runWhile([&] { player.unloadPatch(); });
        return 0;
    }

    // With MELORIA_BENCH_PATCH set, only the patch changes are measured.
    if (qEnvironmentVariableIsSet("MELORIA_BENCH_PATCH")) {
        std::printf("audio thread at %s\n", sRealTime ? "real-time priority" : "normal priority");
        for (int i = 0; i < 3; ++i)
            queue(player, ArborNoteEvent(noteRatio(i * 16)));
        settle(player, 4);
        measurePatchChanges(player, output, folder.path() + "/arbor_main.pd", PATCH_CHANGES);
        output.runWhile([&] { player.unloadPatch(); });
        return 0;
    }

    const auto period = std::chrono::microseconds(long(BUFFER_US));
    std::printf("%d buffers of %d frames at %d Hz (%.0f us per buffer), buffer after buffer, nothing "
                "listening; machine load (1, 5, 15 min) %s; audio thread at %s\n\n",
                buffers, FRAMES, RATE, BUFFER_US, qPrintable(machineLoad()),
                sRealTime ? "real-time priority" : "normal priority");
    printHeader();
    printTargets("", runLoads(player, buffers, std::chrono::microseconds(0), ""));

    std::printf("\n%d buffers, one per %.0f us, nothing listening; machine load %s\n\n", pacedBuffers, BUFFER_US,
                qPrintable(machineLoad()));
    printHeader();
    printTargets(", paced", runLoads(player, pacedBuffers, period, ", paced"));

    // The receivers, connected as start-up connects them.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    Arbor arbor;
    if (!arbor.init(&player) || !connectPlayerReports(&player, &arbor)) {
        std::fprintf(stderr, "could not set up the arbor\n");
        return 1;
    }
    ArborLayer layer;
    layer.init(ArborLeavesWidget::Grapes, &arbor);
    layer.resize(1280, 800);
    layer.show();
    QObject::connect(&player, &PdPlayer::baseFrequencyChanged, &settings, &Settings::onBaseFrequencyChanged,
                     Qt::QueuedConnection);
    QObject::connect(&player, &PdPlayer::volumeChanged, &settings, &Settings::onMasterVolumeChanged,
                     Qt::QueuedConnection);
    QObject::connect(&player, &PdPlayer::monophonicChanged, &settings, &Settings::onMonophonicChanged,
                     Qt::QueuedConnection);
    MainWindowStandIn window;
    connectMainWindowStandIn(player, window);
    CountingMidiClient* midiClient = nullptr;
    Interface interface(new MidiOutRtMidi([&midiClient] {
                            auto client = std::make_unique<CountingMidiClient>();
                            midiClient = client.get();
                            return std::unique_ptr<MidiOutClient>(std::move(client));
                        }),
                        nullptr);
    interface.midiOutput()->selectPort(QString("Bench port"));
    player.setPortOpenQuery([&interface] { return interface.midiOutput()->isPortOpen(); });
    QObject::connect(&player, &PdPlayer::instructionsToInterface, &interface, &Interface::queueInstructions,
                     Qt::DirectConnection);
    QCoreApplication::processEvents();

    std::printf("\n%d buffers, one per %.0f us, receivers connected (arbor with its drawing, settings, main "
                "window's slots, MIDI on an open port); machine load %s\n\n",
                pacedBuffers, BUFFER_US, qPrintable(machineLoad()));
    printHeader();
    const long lostBefore = long(player.lostReports());
    const PassFigures received = runLoads(player, pacedBuffers, period, ", recv.");
    printTargets(", recv.", received);
    interface.waitUntilSent();
    std::printf("\nreports lost to a full report ring: %ld; MIDI messages sent: %ld; MIDI instructions lost: %ld; "
                "main window reports: %ld\n",
                long(player.lostReports()) - lostBefore, midiClient ? long(midiClient->messages) : 0L,
                long(interface.lostInstructions()), window.reports);

    std::printf("\n");
    allOff(player, 100);
    for (int i = 0; i < 3; ++i)
        queue(player, ArborNoteEvent(noteRatio(i * 16)));
    settle(player, 4);
    measurePatchChanges(player, output, folder.path() + "/arbor_main.pd", PATCH_CHANGES);

    std::printf("\n");
    allOff(player, 100);
    measureJackBursts(player, 40);
    allOff(player, 100);

    std::printf("\nmachine load (1, 5, 15 min) at the end: %s\n", qPrintable(machineLoad()));
    std::printf("\nx render: the load's p50 over the render's p50 for the same voices;\n"
                "p99 buf: p99 as a share of one buffer; cpu buf: the p99 of the audio thread's\n"
                "own processor time per buffer, as a share of one buffer; alloc/buf: heap\n"
                "allocations on the audio thread per buffer (mean), max: the most in one buffer.\n");

    player.setPortOpenQuery({});
    output.runWhile([&] { player.unloadPatch(); });
    return 0;
}
