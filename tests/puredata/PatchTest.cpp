// The shipped Pure Data patches, driven through libpd directly (no player):
// the main patch of every voice count with every voice patch, the protocol
// the player relies on ("arbor-in", "master-vol", "query-macros" in;
// "voice-stop", "output-voice-info" out) and the sound: pitch, envelopes,
// smooth volume and frequency changes, and no clipping with 128 voices.
//
// libpd initialises once per process; every test case runs in its own
// process under ctest, and the rig below also copes with several cases in one
// process. Hooks only record what arrives: a libpd call from inside a hook
// would deadlock.

#include "bench/AllocationCounter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

extern "C" {
#include "z_libpd.h"
#include "z_print_util.h"
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 64;

enum MessageType { Gate = 1, Frequency = 2, VoiceVolume = 3, Macro1 = 4 };

const QStringList kVoicePatches = {"Sine.pd", "Bell.pd", "Pad.pd", "Pluck.pd"};
const QList<int> kVoiceCounts = {4, 8, 12, 16, 24, 32, 48, 64, 96, 128};

using Atom = std::variant<float, std::string>;

struct Received
{
    std::string source;
    std::vector<Atom> atoms;
    long frame = 0; // frames rendered when it arrived
};

// Everything the hooks saw. Written only from inside libpd calls made by the
// test thread. While counting, the hooks only count (they must not allocate
// while the allocation counter is armed).
struct HookLog
{
    std::vector<std::string> prints;
    std::vector<Received> lists;
    long frame = 0;
    bool counting = false;
    int countedPrints = 0;
    int countedStops = 0;
    int countedInfos = 0;
};

HookLog& hookLog()
{
    static HookLog log;
    return log;
}

void onPrint(const char* text)
{
    if (hookLog().counting) {
        ++hookLog().countedPrints;
        return;
    }
    hookLog().prints.emplace_back(text);
}

void onList(const char* source, int argc, t_atom* argv)
{
    if (hookLog().counting) {
        if (std::strcmp(source, "voice-stop") == 0)
            ++hookLog().countedStops;
        else if (std::strcmp(source, "output-voice-info") == 0)
            ++hookLog().countedInfos;
        return;
    }
    Received r;
    r.source = source;
    r.frame = hookLog().frame;
    for (int i = 0; i < argc; ++i) {
        t_atom* a = argv + i;
        if (libpd_is_float(a))
            r.atoms.emplace_back(libpd_get_float(a));
        else if (libpd_is_symbol(a))
            r.atoms.emplace_back(std::string(libpd_get_symbol(a)));
    }
    hookLog().lists.push_back(std::move(r));
}

// Macro names text as the player reads it: names separated by ":", each
// optionally followed by "(" default ")"; -1 where a name has none.
struct MacroInfo
{
    std::vector<std::string> names;
    std::vector<float> defaults;
};

MacroInfo parseMacroText(const std::string& text)
{
    MacroInfo info;
    size_t start = 0;
    while (true) {
        size_t end = text.find(':', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t open = part.find('(');
        size_t close = part.find(')');
        if (open == std::string::npos || close == std::string::npos || close <= open) {
            info.names.push_back(part);
            info.defaults.push_back(-1.0f);
        } else {
            info.names.push_back(part.substr(0, open));
            info.defaults.push_back(std::stof(part.substr(open + 1, close - open - 1)));
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return info;
}

// One libpd instance with the runtime patch folder laid out as the program
// lays it out: the shell patches, "arbor_main.pd" and "arbor_voice.pd".
class PdRig
{
public:
    PdRig()
    {
        testsupport::ensureCoreApp();
        static bool initialised = [] {
            libpd_set_printhook(libpd_print_concatenator);
            libpd_set_concatenated_printhook(onPrint);
            libpd_set_listhook(onList);
            libpd_init();
            libpd_bind("voice-stop");
            libpd_bind("output-voice-info");
            return true;
        }();
        (void)initialised;
        libpd_init_audio(0, 2, kRate);
    }

    ~PdRig() { close(); }

    static QString shippedFolder() { return QCoreApplication::applicationDirPath() + "/patches"; }

    // Lays out the runtime folder and opens the main patch with DSP on.
    void open(const QString& voicePatch, int voices)
    {
        close();
        mFolder.emplace();
        ASSERT_TRUE(mFolder->isValid());
        const QString shell = shippedFolder() + "/shell/";
        for (const char* name : {"arbor_vprep.pd", "equal-loudness.pd", "tb_compressor~.pd", "tb_compressorUI.pd"})
            ASSERT_TRUE(QFile::copy(shell + name, mFolder->filePath(name))) << name;
        const QString main = shell + QString("arbor_main_%1voice.pd").arg(voices);
        ASSERT_TRUE(QFile::copy(main, mFolder->filePath("arbor_main.pd"))) << main.toStdString();
        ASSERT_TRUE(QFile::copy(shippedFolder() + "/" + voicePatch, mFolder->filePath("arbor_voice.pd")))
            << voicePatch.toStdString();

        hookLog().prints.clear();
        hookLog().lists.clear();
        mPatch = libpd_openfile("arbor_main.pd", mFolder->path().toLocal8Bit().constData());
        ASSERT_NE(mPatch, nullptr);
        libpd_start_message(1);
        libpd_add_float(1.0f);
        libpd_finish_message("pd", "dsp");
    }

    void close()
    {
        if (mPatch) {
            libpd_closefile(mPatch);
            mPatch = nullptr;
        }
        mFolder.reset();
    }

    void send(float value, int type, int voice)
    {
        libpd_start_message(3);
        libpd_add_float(value);
        libpd_add_float(float(type));
        libpd_add_float(float(voice));
        libpd_finish_list("arbor-in");
    }

    // What the player sends for a note-on (macros first when given).
    void noteOn(int voice, float hz, const std::vector<float>& macros = {})
    {
        for (size_t i = 0; i < macros.size(); ++i)
            send(macros[i], Macro1 + int(i), voice);
        send(hz, Frequency, voice);
        send(1.0f, VoiceVolume, voice);
        send(1.0f, Gate, voice);
    }

    // A note held for a while and then released, from a freshly opened patch:
    // the whole output, the note and its release.
    std::vector<float> playAndRelease(const QString& voicePatch, int voice, float hz,
                                      const std::vector<float>& macros, double hold, double release)
    {
        open(voicePatch, 4);
        render(0.05);
        noteOn(voice, hz, macros);
        auto out = render(hold);
        send(0.0f, Gate, voice);
        const auto tail = render(release);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }

    void masterVolume(float volume)
    {
        libpd_start_message(1);
        libpd_add_float(volume);
        libpd_finish_list("master-vol");
    }

    // Renders and returns the interleaved stereo output.
    std::vector<float> render(double seconds)
    {
        const int ticks = std::max(1, int(std::lround(seconds * kRate / kBlock)));
        std::vector<float> out(size_t(ticks) * kBlock * 2);
        float in[1] = {0.0f};
        for (int t = 0; t < ticks; ++t) {
            libpd_process_float(1, in, out.data() + size_t(t) * kBlock * 2);
            hookLog().frame += kBlock;
        }
        return out;
    }

    long frame() const { return hookLog().frame; }

    std::vector<Received> received(const std::string& source) const
    {
        std::vector<Received> result;
        for (const auto& r : hookLog().lists)
            if (r.source == source)
                result.push_back(r);
        return result;
    }

    // What Pd printed since the patch was opened: the shipped patches print
    // nothing, so every line (an error, "... couldn't create", a warning, an
    // expr complaint) is a fault.
    std::vector<std::string> problems() const { return hookLog().prints; }

    void clearReceived() { hookLog().lists.clear(); }

private:
    std::optional<QTemporaryDir> mFolder;
    void* mPatch = nullptr;
};

std::vector<float> channel(const std::vector<float>& stereo, int ch)
{
    std::vector<float> out(stereo.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = stereo[2 * i + size_t(ch)];
    return out;
}

float peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

float maxStep(const std::vector<float>& x, size_t from = 1, size_t to = SIZE_MAX)
{
    float m = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

double rms(const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += double(v) * v;
    return x.empty() ? 0.0 : std::sqrt(s / double(x.size()));
}

// Frequency from the upward zero crossings, interpolated between samples.
double measuredFrequency(const std::vector<float>& x)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2)
        return 0.0;
    return double(count - 1) * kRate / (last - first);
}

// Magnitude of one frequency in a signal (Goertzel).
double magnitudeAt(const std::vector<float>& x, double hz)
{
    const double w = 2.0 * M_PI * hz / kRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - coeff * s1 * s2) / double(x.size());
}

std::vector<float> slice(const std::vector<float>& x, double fromSeconds, double toSeconds)
{
    const size_t a = std::min(x.size(), size_t(fromSeconds * kRate));
    const size_t b = std::min(x.size(), size_t(toSeconds * kRate));
    return std::vector<float>(x.begin() + long(a), x.begin() + long(b));
}

// The components of a sound near a frequency: the local maxima of its
// spectrum (Blackman window, magnitudes on a grid of 0.02 Hz) within the
// given cents on either side, strongest first, each refined by a parabola
// through its neighbours on the decibel scale.
struct Component
{
    double hz;
    double magnitude;
};

std::vector<Component> componentsNear(const std::vector<float>& x, double hz, double cents)
{
    const size_t n = x.size();
    std::vector<double> windowed(n);
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * M_PI * double(i) / double(n - 1);
        windowed[i] = double(x[i]) * (0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase));
    }
    const auto magnitude = [&](double f) {
        const double w = 2.0 * M_PI * f / kRate;
        const double cw = std::cos(w), sw = std::sin(w);
        double c = 1.0, s = 0.0, re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i) {
            re += windowed[i] * c;
            im -= windowed[i] * s;
            const double c2 = c * cw - s * sw;
            s = s * cw + c * sw;
            c = c2;
        }
        return std::hypot(re, im);
    };
    constexpr double STEP = 0.02;
    const double low = hz * std::pow(2.0, -cents / 1200.0);
    const double high = hz * std::pow(2.0, cents / 1200.0);
    std::vector<double> grid;
    for (double f = low; f <= high; f += STEP)
        grid.push_back(magnitude(f));
    std::vector<Component> components;
    for (size_t k = 1; k + 1 < grid.size(); ++k) {
        if (grid[k] <= grid[k - 1] || grid[k] < grid[k + 1])
            continue;
        const double a = std::log(grid[k - 1]), b = std::log(grid[k]), c = std::log(grid[k + 1]);
        const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
        components.push_back({low + (double(k) + offset) * STEP, grid[k]});
    }
    std::sort(components.begin(), components.end(),
              [](const Component& l, const Component& r) { return l.magnitude > r.magnitude; });
    return components;
}

double centsBetween(double from, double to)
{
    return 1200.0 * std::log2(to / from);
}

// The macro answer of the open patch, asked for as the player does.
std::optional<MacroInfo> queryMacros(PdRig& pd)
{
    pd.clearReceived();
    libpd_bang("query-macros");
    pd.render(0.01);
    auto answers = pd.received("output-voice-info");
    if (answers.size() != 1 || answers[0].atoms.size() < 2)
        return std::nullopt;
    // [answering voice, names]
    if (!std::holds_alternative<float>(answers[0].atoms[0]))
        return std::nullopt;
    const auto* text = std::get_if<std::string>(&answers[0].atoms[1]);
    if (!text)
        return std::nullopt;
    return parseMacroText(*text);
}

class VoicePatchTest : public ::testing::TestWithParam<QString>
{
};

std::string paramName(const ::testing::TestParamInfo<QString>& info)
{
    return info.param.chopped(3).toStdString();
}

} // namespace

TEST(PatchTest, SineNoteSoundsAtItsFrequency)
{
    PdRig pd;
    pd.open("Sine.pd", 16);
    pd.render(0.05);
    pd.noteOn(3, 440.0f);
    const auto left = channel(pd.render(1.5), 0);
    const auto steady = slice(left, 0.5, 1.5);

    EXPECT_NEAR(measuredFrequency(steady), 440.0, 0.05);
    // A plain sine: the harmonics stay far below the fundamental.
    const double fundamental = magnitudeAt(steady, 440.0);
    EXPECT_GT(fundamental, 0.01);
    for (int k = 2; k <= 5; ++k)
        EXPECT_LT(magnitudeAt(steady, 440.0 * k), fundamental * 0.01) << "harmonic " << k;

    // A just ratio lands exactly too.
    pd.send(440.0f * 5.0f / 4.0f, Frequency, 3);
    const auto moved = channel(pd.render(1.0), 0);
    EXPECT_NEAR(measuredFrequency(slice(moved, 0.3, 1.0)), 550.0, 0.05);
    EXPECT_TRUE(pd.problems().empty());
}

TEST(PatchTest, MasterVolumeZeroFadesWithoutClick)
{
    PdRig pd;
    pd.open("Sine.pd", 8);
    pd.masterVolume(1.0f);
    pd.noteOn(2, 440.0f);
    const auto before = channel(pd.render(1.5), 0);
    const float level = peak(before, size_t(1.0 * kRate));
    const float step = maxStep(before, size_t(1.0 * kRate));
    ASSERT_GT(level, 0.05f);

    pd.masterVolume(0.0f);
    const auto fade = channel(pd.render(0.5), 0);
    // No step larger than the sine's own.
    EXPECT_LE(maxStep(fade), step * 1.01f);
    EXPECT_LE(std::fabs(fade[0] - before.back()), step * 1.01f);
    // A fade, not a cut: the first 5 ms keep most of the level.
    EXPECT_GT(peak(fade, 0, size_t(0.005 * kRate)), level * 0.6f);
    // Silent at the end.
    EXPECT_LT(peak(fade, size_t(0.2 * kRate)), 1e-6f);

    // Back up again just as smoothly.
    pd.masterVolume(1.0f);
    const auto up = channel(pd.render(0.5), 0);
    EXPECT_LE(maxStep(up), step * 1.01f);
    EXPECT_NEAR(peak(up, size_t(0.3 * kRate)), level, level * 0.05f);
}

TEST(PatchTest, EveryVoicePatchLoadsInEveryMainPatch)
{
    PdRig pd;
    for (const QString& voice : kVoicePatches) {
        for (int voices : kVoiceCounts) {
            SCOPED_TRACE(voice.toStdString() + " in " + std::to_string(voices) + " voices");
            pd.open(voice, voices);
            EXPECT_TRUE(libpd_exists("arbor-in"));
            EXPECT_TRUE(libpd_exists("master-vol"));
            EXPECT_TRUE(libpd_exists("query-macros"));
            pd.render(0.05);
            // Nothing is reported while loading or idling.
            EXPECT_TRUE(pd.received("voice-stop").empty());
            EXPECT_TRUE(pd.received("output-voice-info").empty());

            // The highest voice exists; the numbers around the range are dropped.
            pd.send(0.0f, Gate, voices + 1);
            pd.send(0.0f, Gate, 0);
            pd.send(0.0f, Gate, voices);
            pd.render(0.05);
            const auto stops = pd.received("voice-stop");
            ASSERT_EQ(stops.size(), 1u);
            EXPECT_EQ(std::get<float>(stops[0].atoms.at(0)), float(voices));

            EXPECT_EQ(pd.problems(), std::vector<std::string>{});
            pd.close();
        }
    }
}

TEST_P(VoicePatchTest, FrequencyChangeGlidesWithoutClick)
{
    PdRig pd;
    pd.open(GetParam(), 4);
    pd.noteOn(1, 440.0f);
    const auto before = channel(pd.render(1.0), 0);
    const float step = maxStep(before, size_t(0.5 * kRate));
    ASSERT_GT(step, 0.0f);

    pd.send(660.0f, Frequency, 1);
    const auto after = channel(pd.render(1.0), 0);
    // The slope of a waveform grows with its frequency: allow for the new pitch.
    EXPECT_LT(maxStep(after), step * 1.5f * 1.05f);
    // The voice moved: the new pitch is there and the old one is gone.
    const auto moved = slice(after, 0.2, 1.0);
    EXPECT_GT(magnitudeAt(moved, 660.0), 10.0 * magnitudeAt(moved, 440.0));
    if (GetParam() == "Sine.pd") {
        // It glides: the first 10 ms are still well below the new pitch...
        EXPECT_LT(measuredFrequency(slice(after, 0.0, 0.012)), 600.0);
        // ...and it arrives.
        EXPECT_NEAR(measuredFrequency(slice(after, 0.2, 1.0)), 660.0, 0.05);
    }
}

TEST_P(VoicePatchTest, ReleaseReportsTheVoiceOnceItIsSilent)
{
    PdRig pd;
    pd.open(GetParam(), 8);
    pd.noteOn(5, 330.0f);
    const auto held = channel(pd.render(0.6), 0);
    ASSERT_GT(peak(held), 0.01f);
    EXPECT_TRUE(pd.received("voice-stop").empty()) << "reported while sounding";

    const long releasedAt = pd.frame();
    pd.send(0.0f, Gate, 5);
    const auto tail = channel(pd.render(6.0), 0);
    const auto stops = pd.received("voice-stop");
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_EQ(stops[0].atoms.size(), 1u);
    EXPECT_EQ(std::get<float>(stops[0].atoms[0]), 5.0f);

    // Reported when the sound has died away: nothing audible follows the
    // report (the bus adds a few ms of lookahead), and it does not come long
    // after the last trace of the release.
    size_t lastTrace = 0;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::fabs(tail[i]) > 1e-6f)
            lastTrace = i;
    const long reportedAfter = stops[0].frame - releasedAt;
    EXPECT_LT(peak(tail, size_t(reportedAfter + long(0.01 * kRate))), 1e-5f);
    EXPECT_LE(reportedAfter, long(lastTrace + 0.05 * kRate));
    EXPECT_GT(reportedAfter, long(0.01 * kRate)) << "reported before the release could sound";
}

TEST_P(VoicePatchTest, GateOffWithoutGateOnReportsAtOnce)
{
    PdRig pd;
    pd.open(GetParam(), 8);
    pd.render(0.05);
    const long sentAt = pd.frame();
    pd.send(0.0f, Gate, 7);
    pd.render(0.3);
    const auto stops = pd.received("voice-stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(std::get<float>(stops[0].atoms.at(0)), 7.0f);
    EXPECT_LT(stops[0].frame - sentAt, long(0.02 * kRate));
}

TEST_P(VoicePatchTest, GateOnDuringReleaseCancelsTheReport)
{
    PdRig pd;
    pd.open(GetParam(), 8);
    pd.noteOn(1, 262.0f);
    pd.render(0.5);
    pd.send(0.0f, Gate, 1);
    pd.render(0.01);
    // A steal of the releasing voice: a new note on the same voice.
    pd.noteOn(1, 392.0f);
    const auto again = channel(pd.render(4.0), 0);
    EXPECT_TRUE(pd.received("voice-stop").empty());
    EXPECT_GT(peak(again, 0, size_t(0.5 * kRate)), 0.01f);

    pd.send(0.0f, Gate, 1);
    pd.render(6.0);
    EXPECT_EQ(pd.received("voice-stop").size(), 1u);
}

TEST_P(VoicePatchTest, MacroQueryIsAnsweredOnceWithEightNamesAndDefaults)
{
    PdRig pd;
    pd.open(GetParam(), 32);
    pd.render(0.05);
    const auto info = queryMacros(pd);
    ASSERT_TRUE(info.has_value()) << "no single text answer";
    ASSERT_EQ(info->names.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_FALSE(info->names[i].empty());
        EXPECT_GE(info->defaults[i], 0.0f) << info->names[i];
        EXPECT_LE(info->defaults[i], 1.0f) << info->names[i];
    }
    // Asked again, answered again, once.
    EXPECT_TRUE(queryMacros(pd).has_value());
    EXPECT_TRUE(pd.received("voice-stop").empty());
}

TEST_P(VoicePatchTest, AnsweredDefaultsAreWhatTheVoicePlaysWith)
{
    PdRig pd;
    pd.open(GetParam(), 4);
    const auto info = queryMacros(pd);
    ASSERT_TRUE(info.has_value());
    const auto take = [&](const std::vector<float>& macros) {
        return pd.playAndRelease(GetParam(), 2, 220.0f, macros, 0.8, 0.8);
    };
    const auto plain = take({});
    const auto withDefaults = take(info->defaults);
    ASSERT_EQ(plain.size(), withDefaults.size());
    float diff = 0.0f;
    for (size_t i = 0; i < plain.size(); ++i)
        diff = std::max(diff, std::fabs(plain[i] - withDefaults[i]));
    EXPECT_LT(diff, 1e-4f);
    EXPECT_GT(peak(plain), 0.01f);
}

// An instrument for just intonation: at its macro defaults every shipped
// voice sounds the asked pitch itself, not a pair of detuned copies around
// it (a detune or chorus may only be a macro that starts at zero).
TEST_P(VoicePatchTest, DefaultsSoundTheExactPitchAndNothingBesideIt)
{
    PdRig pd;
    const float hz = 660.0f;
    const auto out = pd.playAndRelease(GetParam(), 1, hz, {}, 4.5, 0.0);
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch == 0 ? "left" : "right");
        // Four seconds after the attack: fine enough to tell components a
        // fraction of a hertz apart.
        const auto steady = slice(channel(out, ch), 0.5, 4.5);
        const std::vector<Component> components = componentsNear(steady, hz, 30.0);
        ASSERT_FALSE(components.empty());
        const Component& fundamental = components.front();
        EXPECT_GT(fundamental.magnitude, 1.0) << "the asked pitch sounds";
        EXPECT_NEAR(centsBetween(hz, fundamental.hz), 0.0, 0.5) << fundamental.hz << " Hz";
        for (size_t k = 1; k < components.size(); ++k)
            EXPECT_LT(components[k].magnitude, 0.01 * fundamental.magnitude)
                << "a second component at " << components[k].hz << " Hz, "
                << 20.0 * std::log10(components[k].magnitude / fundamental.magnitude) << " dB";
    }
    EXPECT_TRUE(pd.problems().empty());
}

// The list the tests above go through is every voice that is shipped.
TEST(PatchTest, TheTestedVoicesAreTheShippedOnes)
{
    testsupport::ensureCoreApp();
    const QStringList shipped = QDir(PdRig::shippedFolder()).entryList({"*.pd"}, QDir::Files, QDir::Name);
    QStringList tested = kVoicePatches;
    tested.sort();
    EXPECT_EQ(shipped, tested);
}

TEST_P(VoicePatchTest, EveryMacroChangesTheSound)
{
    PdRig pd;
    pd.open(GetParam(), 4);
    const auto info = queryMacros(pd);
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->defaults.size(), 8u);
    const auto take = [&](int macro, float value) {
        std::vector<float> macros = info->defaults;
        macros[size_t(macro)] = value;
        return pd.playAndRelease(GetParam(), 1, 220.0f, macros, 0.3, 0.7);
    };
    for (int m = 0; m < 8; ++m) {
        SCOPED_TRACE(info->names[size_t(m)]);
        const auto low = take(m, 0.0f);
        const auto high = take(m, 1.0f);
        std::vector<float> diff(low.size());
        for (size_t i = 0; i < low.size(); ++i)
            diff[i] = low[i] - high[i];
        EXPECT_GT(rms(diff), 0.05 * std::max(rms(low), rms(high)));
    }
}

TEST_P(VoicePatchTest, AllVoicesAtOnceStayBelowFullScale)
{
    PdRig pd;
    pd.open(GetParam(), 128);
    pd.masterVolume(1.0f);
    const auto check = [&](const std::vector<float>& out, const char* what) {
        float top = 0.0f;
        bool finite = true;
        for (float v : out) {
            finite = finite && std::isfinite(v);
            top = std::max(top, std::fabs(v));
        }
        EXPECT_TRUE(finite) << what;
        EXPECT_LT(top, 0.95f) << what;
        EXPECT_GT(top, 0.1f) << what;
    };

    // 128 different pitches: a harmonic series on 55 Hz.
    for (int v = 1; v <= 128; ++v)
        pd.noteOn(v, 55.0f * float(v));
    check(pd.render(2.0), "harmonic series");
    for (int v = 1; v <= 128; ++v)
        pd.send(0.0f, Gate, v);
    pd.render(7.0);
    EXPECT_EQ(pd.received("voice-stop").size(), 128u);

    // The worst case: 128 voices in phase on one low pitch, every macro at
    // its top.
    const std::vector<float> loudest(8, 1.0f);
    for (int v = 1; v <= 128; ++v)
        pd.noteOn(v, 41.25f, loudest);
    check(pd.render(2.0), "unison");
}

// Idle slots cost nothing: once every released voice has been reported
// silent, the render costs about what it cost before any note (measured as
// this thread's CPU time, compared within the test, so a busy machine does
// not decide it).
TEST_P(VoicePatchTest, SilentSlotsStopComputing)
{
    constexpr int kVoices = 64;
    PdRig pd;
    pd.open(GetParam(), kVoices);
    pd.render(0.5);
    // The least of several short renders: other programs on the machine can
    // only add to a render's processor time (caches, shared cores), never
    // take from it.
    const auto cpu = [&] {
        double least = 1e9;
        for (int i = 0; i < 5; ++i) {
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            pd.render(0.2);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            least = std::min(least, double(b.tv_sec - a.tv_sec) + 1e-9 * double(b.tv_nsec - a.tv_nsec));
        }
        return least;
    };
    const double idle = cpu();
    for (int v = 1; v <= kVoices; ++v)
        pd.noteOn(v, 55.0f * float(1 + v % 24));
    pd.render(0.1);
    const double sounding = cpu();
    ASSERT_GT(sounding, 2.0 * idle) << "the voices cost too little to tell";
    for (int v = 1; v <= kVoices; ++v)
        pd.send(0.0f, Gate, v);
    for (int s = 0; s < 100 && pd.received("voice-stop").size() < size_t(kVoices); ++s)
        pd.render(0.1);
    ASSERT_EQ(pd.received("voice-stop").size(), size_t(kVoices));
    pd.render(0.1);
    const double after = cpu();
    EXPECT_LT(after, idle + 0.2 * (sounding - idle)) << "idle " << idle << " s, sounding " << sounding
                                                     << " s, after the release " << after << " s";
}

// The audio thread must not allocate: once the patches have seen every kind
// of message once, everything the player sends ("arbor-in" of every type with
// new and repeated values, "master-vol", "query-macros") and the rendering
// around it (attacks, glides, releases, the silence watch and its reports)
// allocate nothing.
TEST_P(VoicePatchTest, PlayerMessagesAllocateNothingOnceWarm)
{
    constexpr int kVoices = 16;
    PdRig pd;
    pd.open(GetParam(), kVoices);
    pd.render(0.05);
    std::vector<float> out(size_t(kBlock) * 2);
    float top = 0.0f;
    const auto renderQuietly = [&](double seconds) {
        for (int t = 0; t < int(seconds * kRate / kBlock); ++t) {
            libpd_process_float(1, nullptr, out.data());
            for (float v : out)
                top = std::max(top, std::fabs(v));
        }
    };
    const auto round = [&](int r) {
        hookLog().countedStops = 0;
        hookLog().countedInfos = 0;
        pd.masterVolume(0.6f + 0.1f * float(r));
        libpd_bang("query-macros");
        // note-ons: new macro values, then the same ones again (a repeat)
        for (int repeat = 0; repeat < 2; ++repeat) {
            for (int v = 1; v <= kVoices; ++v) {
                for (int m = 0; m < 8; ++m)
                    pd.send(0.1f + 0.1f * float((v + m + r) % 5), Macro1 + m, v);
                pd.send(110.0f * float(v + r), Frequency, v);
                pd.send(1.0f, VoiceVolume, v);
                pd.send(1.0f, Gate, v);
            }
            renderQuietly(0.1);
        }
        // glissando steps, macro sweeps and volume changes while sounding
        for (int step = 0; step < 30; ++step) {
            for (int v = 1; v <= kVoices; ++v) {
                pd.send(110.0f * float(v + r) * (1.0f + 0.02f * float(step)), Frequency, v);
                pd.send(0.1f + 0.01f * float(step), Macro1 + step % 8, v);
            }
            pd.send(0.5f + 0.01f * float(step), VoiceVolume, 1 + step % kVoices);
            renderQuietly(256.0 / kRate);
        }
        // invalid voices and types, a gate 0 to a silent slot of another
        // patch size, releases
        pd.send(1.0f, Gate, 0);
        pd.send(1.0f, Gate, kVoices + 1);
        pd.send(1.0f, 12, 1);
        for (int v = 1; v <= kVoices; ++v)
            pd.send(0.0f, Gate, v);
        for (int s = 0; s < 100 && hookLog().countedStops < kVoices; ++s)
            renderQuietly(0.1);
        renderQuietly(0.1);
    };

    hookLog().counting = true;
    round(0);
    ASSERT_EQ(hookLog().countedStops, kVoices);
    ASSERT_EQ(hookLog().countedInfos, 1);

    top = 0.0f;
    allocations::arm();
    round(1);
    const std::size_t count = allocations::disarm();
    hookLog().counting = false;

    // A build with AddressSanitizer counts nothing; the round is still
    // played and checked below.
    if (allocations::counting()) {
        EXPECT_EQ(count, 0u);
    }
    // The round did what it should: it sounded, answered and fell silent.
    EXPECT_GT(top, 0.01f);
    EXPECT_EQ(hookLog().countedStops, kVoices);
    EXPECT_EQ(hookLog().countedInfos, 1);
    EXPECT_EQ(hookLog().countedPrints, 0);
}

INSTANTIATE_TEST_SUITE_P(Voices, VoicePatchTest, ::testing::ValuesIn(kVoicePatches), paramName);
