#pragma once

#include "core/SerializableRoot.h"

#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>

#include <atomic>

// A value read by the audio thread while the GUI thread may write it: a single
// atomic value that still reads and assigns like the plain field.
template <typename T>
class AtomicOption
{
public:
    AtomicOption(T value = T()) : mValue(value) {}
    AtomicOption(const AtomicOption&) = delete;
    AtomicOption& operator=(const AtomicOption&) = delete;

    AtomicOption& operator=(T value)
    {
        mValue.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return mValue.load(std::memory_order_relaxed); }
    T load() const { return mValue.load(std::memory_order_relaxed); }

private:
    std::atomic<T> mValue;
};

// The user's options and the remembered window state, stored in
// "options.json" in the application data folder. One public field per key;
// the field's name is its key. Every stored key, its default and the values
// it may take stand in one table in Settings.cpp, which the constructor,
// read() and write() walk.
//
// Threads: every field is written on the GUI thread only (the windows, the
// slots, read()). The audio thread reads softNodeReset, glissOneRangeCents,
// glissTwoRangeCents, maintainMacroParameters and ratiosWithinOctave, which
// are atomic; the UDP listener's thread reads udpPort once when it starts.
// The limits below are constants that any thread may use.
class Settings : public SerializableRoot
{
    Q_OBJECT

public:
    // The largest "options.json" that is read: the 33 keys with paths as
    // long as any file system allows fit many times over.
    static constexpr qint64 MAX_FILE_BYTES = 1024 * 1024;

    // The values an option may take, both ends included.
    struct Limits
    {
        double min;
        double max;

        constexpr bool contains(double value) const { return value >= min && value <= max; }
        // The nearer end for a value outside; the lower end for NaN.
        constexpr double clamp(double value) const
        {
            return value >= min ? (value <= max ? value : max) : min;
        }
    };

    // What the options window's boxes and the main window's sliders allow.
    // options.json is read with these limits, and the player brings the
    // values of outside events (the instrument, the keyboard) into them.
    // (The 1/1 frequency, baseFrequency, must lie strictly inside the audible
    // window instead: see core/AudibleWindow.h.)
    static constexpr Limits CALIBRATION_FREQUENCY_LIMITS{349.0, 499.0};
    static constexpr Limits MASTER_VOLUME_LIMITS{0.0, 1.0};
    static constexpr Limits GLISS_RANGE_LIMITS{0.0, 9600.0};
    static constexpr Limits MPE_LIMIT_LIMITS{0.0, 9550.0};
    static constexpr Limits CENTS_DECIMALS_LIMITS{0.0, 2.0};
    // -1 is MPE, 0 to 15 one MTS channel.
    static constexpr Limits MIDI_CHANNEL_LIMITS{-1.0, 15.0};
    static constexpr Limits UDP_PORT_LIMITS{0.0, 65535.0};
    // The player renders a buffer in whole blocks of this many frames (Pure
    // Data's block), so a buffer that holds none would stay silent.
    static constexpr int RENDER_BLOCK_FRAMES = 64;
    // The audio buffer sizes that a stream is opened with: a whole multiple
    // of RENDER_BLOCK_FRAMES between these two.
    static constexpr Limits FRAMES_PER_BUFFER_LIMITS{64.0, 4096.0};

    static constexpr int DEFAULT_FRAMES_PER_BUFFER = 256;
    static constexpr int DEFAULT_NUMBER_OF_VOICES = 128;
    static constexpr int DEFAULT_UDP_PORT = 8888;

    // A whole multiple of RENDER_BLOCK_FRAMES within FRAMES_PER_BUFFER_LIMITS.
    static constexpr bool isUsableFramesPerBuffer(int frames)
    {
        return FRAMES_PER_BUFFER_LIMITS.contains(frames) && frames % RENDER_BLOCK_FRAMES == 0;
    }

    // Every stored field takes its default.
    Settings();
    ~Settings() override;

    // The settings of the running program (the application object's member),
    // or the last one built: model code that follows an option reaches it here
    // so that it needs no application object. Null when none exists.
    static Settings* instance() { return sInstance; }

    // Loads "options.json", or writes the defaults when it does not exist.
    // False only when an existing file cannot be opened or parsed.
    bool init();
    // The file base's reading of a named file stays callable beside it.
    using SerializableRoot::init;

    // A key that is missing or of the wrong type leaves its field alone; a
    // number outside its key's limits gives the default, with a warning.
    void read(const QJsonObject& json) override;
    void write(QJsonObject& json) const override;

    // Text form of the window pairs: the two integers joined by ",".
    static QString pairToString(int first, int second);
    // Splits the text at ","; with two parts or more takes the first two as
    // base-10 integers (0 for a part that is not one). False with fewer parts.
    static bool pairFromString(const QString& text, int& first, int& second);

    // The stored fields; their defaults are in the key table.
    int audioDevice;
    int framesPerBuffer;
    QString midiOutDevice;
    int midiOutChannel;
    double baseFrequency;
    double calibrationFrequency;
    QString baseNote;
    float baseNoteFreqRatio;
    bool baseNoteSpellingOff = true; // not stored
    float masterVolume;
    bool monophonic;
    QString defaultPatch;
    AtomicOption<bool> softNodeReset;
    bool circlesView;
    int absRelView;
    int udpPort;
    QSize windowSize;
    QPoint windowPos;
    bool windowMaximized;
    int arborZoomMode;
    int updateCheckInterval;
    QString tSysLastUpdateCheck;
    AtomicOption<bool> ratiosWithinOctave;
    bool centralNodeColourRelativeMode;
    int soundGrapeNotation;
    bool oneOneMenuSplitOctaves;
    QString lastBrowsedPatchPath;
    QString lastDirPath;
    AtomicOption<float> glissOneRangeCents;
    AtomicOption<float> glissTwoRangeCents;
    int glissRangeMPECents;
    AtomicOption<bool> maintainMacroParameters;
    int centsShowDecimals;
    int mainPatchNumberOfVoices;
    QList<int> numberOfVoicesChoices{4, 8, 12, 16, 24, 32, 48, 64, 96, 128}; // not stored
    qint16 interactionMode = 0; // not stored

public slots:
    // The player's reports of the base frequency, the master volume and the
    // monophonic mode; each stores only a change.
    void onBaseFrequencyChanged(float val);
    void onMasterVolumeChanged(float val);
    void onMonophonicChanged(bool val);

private:
    static Settings* sInstance;
};
