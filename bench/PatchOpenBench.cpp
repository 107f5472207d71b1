// Measures how long libpd takes to open (and to close) a main patch with each
// shipped voice patch, laid out as the program lays out its runtime patch
// folder: the shell patches, "arbor_main.pd" (the main patch of the given
// voice count) and "arbor_voice.pd" (the voice patch). Opening is what a
// patch change and the start-up wait for; the figures are the median, the
// fastest and the slowest of the runs, the median of the processor time the
// open took, and the median close, in milliseconds.
//
// Usage: build/bench/patch_open_bench [voices] [runs] [patch folder]
//   voices: the main patch's voice count (default 128)
//   runs: opens per voice patch (default 10)
//   patch folder: a folder laid out as data/patches (default the build's copy)

#include <z_libpd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Figures
{
    double median = 0, fastest = 0, slowest = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), ms.back()};
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// This thread's processor time in milliseconds: what the open costs, apart
// from the time other programs of a busy machine took meanwhile.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const int voices = argc > 1 ? std::atoi(argv[1]) : 128;
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 10);
    const fs::path patches = argc > 3 ? fs::path(argv[3]) : fs::path(MELORIA_DATA_DIR) / "patches";
    const fs::path mainPatch = patches / "shell" / ("arbor_main_" + std::to_string(voices) + "voice.pd");
    if (!fs::exists(mainPatch)) {
        std::fprintf(stderr, "no main patch %s\n", mainPatch.c_str());
        return 1;
    }

    libpd_init();
    libpd_init_audio(0, 2, 44100);

    // The runtime folder, as the program prepares it.
    const fs::path folder = fs::temp_directory_path() / ("meloria-patch-open-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(patches / "shell"))
        fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
    fs::copy_file(mainPatch, folder / "arbor_main.pd", fs::copy_options::overwrite_existing);

    std::vector<fs::path> voicePatches;
    for (const auto& entry : fs::directory_iterator(patches))
        if (entry.is_regular_file() && entry.path().extension() == ".pd")
            voicePatches.push_back(entry.path());
    std::sort(voicePatches.begin(), voicePatches.end());

    std::printf("opening the %d-voice main patch from %s, %d runs per voice patch\n\n", voices, patches.c_str(),
                runs);
    std::printf("%-12s %10s %10s %10s %10s %10s\n", "voice", "open p50", "fastest", "slowest", "cpu p50", "close p50");
    for (const fs::path& voice : voicePatches) {
        fs::copy_file(voice, folder / "arbor_voice.pd", fs::copy_options::overwrite_existing);
        std::vector<double> opens, cpus, closes;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpuMs();
            void* patch = libpd_openfile("arbor_main.pd", folder.c_str());
            opens.push_back(msSince(start));
            cpus.push_back(cpuMs() - cpuStart);
            if (!patch) {
                std::fprintf(stderr, "%s did not open\n", voice.filename().c_str());
                return 1;
            }
            const auto closing = std::chrono::steady_clock::now();
            libpd_closefile(patch);
            closes.push_back(msSince(closing));
        }
        const Figures open = figuresOf(opens);
        std::printf("%-12s %10.1f %10.1f %10.1f %10.1f %10.1f\n", voice.stem().c_str(), open.median, open.fastest,
                    open.slowest, figuresOf(cpus).median, figuresOf(closes).median);
    }
    fs::remove_all(folder);
    return 0;
}
