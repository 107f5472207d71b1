// Measures the audio thread's work per buffer: libpd's render alone, and the
// player's whole work (processEvents plus the render) under several loads,
// with the shipped 128-voice main patch and the Sine voice. Prints p50, p99
// and max in microseconds, the player's cost relative to the render, the
// share of a 256-frame buffer at 44100 Hz, and the heap allocations the audio
// thread made per buffer.
//
// Usage: build/bench/player_bench [buffers]   (default 10000)

#include "bench/AllocationCounter.h"
#include "core/Settings.h"
#include "model/ArborEvent.h"
#include "sound/AudioOutput.h"
#include "sound/PdPlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <z_libpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int FRAMES = 256;
constexpr int RATE = 44100;
constexpr double BUFFER_US = 1e6 * FRAMES / RATE;

// Plays the audio thread while the patch is loaded through the handshake;
// afterwards the benchmark itself is the audio thread.
class BenchOutput : public AudioOutput
{
public:
    bool init(int, int, PdPlayer* player) override
    {
        mPlayer = player;
        player->setAudioOutput(this);
        player->initAudio(2, RATE);
        return true;
    }
    void term() override {}
    QStringList devices() const override { return {}; }
    void logDevices() const override {}
    bool selectDevice(int) override { return true; }
    void mute() override {}
    void unmute() override {}
    bool isStreamRunning() const override { return true; }

    void runWhile(const std::function<void()>& work)
    {
        std::atomic<bool> running{true};
        std::vector<float> buffer(FRAMES * 2);
        std::thread audio([&] {
            while (running) {
                mPlayer->processEvents();
                if (mPlayer->isPatchOpen())
                    libpd_process_float(FRAMES / 64, nullptr, buffer.data());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        work();
        running = false;
        audio.join();
    }
};

struct Stats
{
    double p50 = 0, p99 = 0, max = 0;
    double allocationsPerBuffer = 0;
    std::size_t maxAllocations = 0;
};

Stats summarise(std::vector<double>& times, const std::vector<std::size_t>& allocations)
{
    std::sort(times.begin(), times.end());
    Stats s;
    s.p50 = times[times.size() / 2];
    s.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    s.max = times.back();
    std::size_t total = 0;
    for (std::size_t a : allocations) {
        total += a;
        s.maxAllocations = std::max(s.maxAllocations, a);
    }
    s.allocationsPerBuffer = double(total) / double(allocations.size());
    return s;
}

float gBuffer[FRAMES * 2];

// Runs n buffers; before each, prepare(i) may queue events (not measured).
Stats measure(int n, bool withPlayer, PdPlayer& player, const std::function<void(int)>& prepare)
{
    std::vector<double> times;
    std::vector<std::size_t> allocations;
    times.reserve(std::size_t(n));
    allocations.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        if (prepare)
            prepare(i);
        const auto start = std::chrono::steady_clock::now();
        allocations::arm();
        if (withPlayer)
            player.processEvents();
        libpd_process_float(FRAMES / 64, nullptr, gBuffer);
        const std::size_t count = allocations::disarm();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        allocations.push_back(count);
    }
    return summarise(times, allocations);
}

void print(const char* name, const Stats& s, const Stats& render)
{
    std::printf("%-34s %8.1f %8.1f %8.1f %8.3f %7.1f%% %9.3f %6zu\n", name, s.p50, s.p99, s.max, s.p50 / render.p50,
                100.0 * s.p99 / BUFFER_US, s.allocationsPerBuffer, s.maxAllocations);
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

void allOff(PdPlayer& player, int settle)
{
    queue(player, ArborEvent(ArborEvent::DeselectAll, 0));
    queue(player, ArborEvent(ArborEvent::AllNotesOffIncludingHeld, 0));
    for (int i = 0; i < settle; ++i) {
        player.processEvents();
        libpd_process_float(FRAMES / 64, nullptr, gBuffer);
    }
}

void startNotes(PdPlayer& player, int count, bool select)
{
    for (int i = 0; i < count; ++i) {
        queue(player, ArborNoteEvent(noteRatio(i)));
        if (select)
            queue(player, ArborNodeSelectToggleEvent(noteRatio(i)));
    }
    for (int i = 0; i < 4; ++i) {
        player.processEvents();
        libpd_process_float(FRAMES / 64, nullptr, gBuffer);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int buffers = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;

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
    player.processEvents();

    if (qEnvironmentVariableIsSet("MELORIA_BENCH_PROBE")) {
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
        return 0;
    }
    std::printf("%d buffers of %d frames at %d Hz (%.0f us per buffer)\n\n", buffers, FRAMES, RATE, BUFFER_US);
    std::printf("%-34s %8s %8s %8s %8s %8s %9s %6s\n", "load", "p50 us", "p99 us", "max us", "x render",
                "p99 buf", "alloc/buf", "max");

    // Warm up both paths, then the render alone.
    measure(500, true, player, nullptr);
    const Stats render = measure(buffers, false, player, nullptr);
    print("libpd render alone (idle)", render, render);

    print("player + render: idle", measure(buffers, true, player, nullptr), render);

    bool on = false;
    print("player + render: toggle / 10 buf", measure(buffers, true, player, [&](int i) {
              if (i % 10 == 0) {
                  queue(player, ArborNoteEvent(noteRatio(0)));
                  on = !on;
              }
          }),
          render);
    allOff(player, 400);

    startNotes(player, 128, false);
    const Stats render128 = measure(buffers, false, player, nullptr);
    print("libpd render alone (128 voices)", render128, render128);
    print("player + render: 128 voices", measure(buffers, true, player, nullptr), render128);
    allOff(player, 400);

    for (int selected : {16, 128}) {
        startNotes(player, selected, true);
        const Stats base = measure(buffers / 4, false, player, nullptr);
        char name[64];
        std::snprintf(name, sizeof name, "player + render: gliss %d sel.", selected);
        print(name, measure(buffers, true, player, [&](int i) {
                  const float x = 0.5f + 0.5f * float((i % 200) - 100) / 100.0f;
                  queue(player, ArborEvent(ArborEvent::GlissOne, x));
              }),
              base);
        allOff(player, 400);
    }

    print("player + render: 255-event burst", measure(buffers, true, player, [&](int i) {
              if (i % 50 == 0) {
                  for (int k = 0; k < 255; ++k)
                      queue(player, ArborEvent(ArborEvent::SetMacro1, float(k % 100) / 100.0f));
              }
          }),
          render);
    print("player + render: 255 toggles", measure(buffers, true, player, [&](int i) {
              if (i % 50 == 0) {
                  for (int k = 0; k < 255; ++k)
                      queue(player, ArborNoteEvent(noteRatio(k % 128)));
              }
          }),
          render);

    std::printf("\nx render: the load's p50 over the render's p50 for the same voices;\n"
                "p99 buf: p99 as a share of one buffer; alloc/buf: heap allocations on the\n"
                "audio thread per buffer (mean), max: the most in one buffer.\n");

    output.runWhile([&] { player.unloadPatch(); });
    return 0;
}
