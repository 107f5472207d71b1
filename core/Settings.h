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
// the field's name is its key.
//
// Threads: every field is written on the GUI thread only (the windows, the
// slots, read()). The audio thread reads softNodeReset, glissOneRangeCents,
// glissTwoRangeCents, maintainMacroParameters and ratiosWithinOctave, which
// are atomic; the UDP listener's thread reads udpPort once when it starts.
class Settings : public SerializableRoot
{
    Q_OBJECT

public:
    // The largest "options.json" that is read: the 33 keys with paths as
    // long as any file system allows fit many times over.
    static constexpr qint64 MAX_FILE_BYTES = 1024 * 1024;

    Settings();
    ~Settings() override;

    // The settings of the running program (the application object's member),
    // or the last one built: model code that follows an option reaches it here
    // so that it needs no application object. Null when none exists.
    static Settings* instance() { return sInstance; }

    // Loads "options.json", or writes the defaults when it does not exist.
    // False only when an existing file cannot be opened or parsed.
    bool init();

    void read(const QJsonObject& json) override;
    void write(QJsonObject& json) const override;

    // Text form of the window pairs: the two integers joined by ",".
    static QString pairToString(int first, int second);
    // Splits the text at ","; with two parts or more takes the first two as
    // base-10 integers (0 for a part that is not one). False with fewer parts.
    static bool pairFromString(const QString& text, int& first, int& second);

    int audioDevice = -1;
    int framesPerBuffer = 256;
    QString midiOutDevice = "deactivated";
    int midiOutChannel = 0;
    double baseFrequency = 440.0;
    double calibrationFrequency = 440.0;
    QString baseNote = "A 4";
    float baseNoteFreqRatio = 1.0f;
    bool baseNoteSpellingOff = true; // not stored
    float masterVolume = 0.75f;
    bool monophonic = false;
    QString defaultPatch = "Sine.pd";
    AtomicOption<bool> softNodeReset{false};
    bool circlesView = false;
    int absRelView = 1;
    int udpPort = 8888;
    QSize windowSize{-1, -1};
    QPoint windowPos{-1, -1};
    bool windowMaximized = false;
    int arborZoomMode = 6;
    int updateCheckInterval = 1;
    QString tSysLastUpdateCheck;
    AtomicOption<bool> ratiosWithinOctave{true};
    bool centralNodeColourRelativeMode = true;
    int soundGrapeNotation = 0;
    bool oneOneMenuSplitOctaves = false;
    QString lastBrowsedPatchPath;
    QString lastDirPath;
    AtomicOption<float> glissOneRangeCents{1200.0f};
    AtomicOption<float> glissTwoRangeCents{100.0f};
    int glissRangeMPECents = 0;
    AtomicOption<bool> maintainMacroParameters{false};
    int centsShowDecimals = 0;
    int mainPatchNumberOfVoices = 128;
    QList<int> numberOfVoicesChoices{4, 8, 12, 16, 24, 32, 48, 64, 96, 128}; // not stored
    qint16 interactionMode = 0; // not stored

    static constexpr int DEFAULT_NUMBER_OF_VOICES = 128;
    static constexpr int DEFAULT_UDP_PORT = 8888;

public slots:
    void onAudioDeviceChanged(int val);
    void onFramesPerBufferChanged(int val);
    void onBaseFrequencyChanged(float val);
    void onCalibrationFrequencyChanged(int val);
    void onBaseNoteChanged(QString val);
    void onMasterVolumeChanged(float val);
    void onMonophonicChanged(bool val);

private:
    static Settings* sInstance;
};
