#include "core/Settings.h"

#include <QDebug>
#include <QJsonValue>
#include <QStandardPaths>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

// A JSON number is taken for an int field only when it is finite and its
// integral part fits an int; anything else is skipped like a wrong type.
bool takeInt(const QJsonObject& json, const char* key, int& field)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.type() != QJsonValue::Double)
        return false;
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return false;
    field = int(number);
    return true;
}

void takeDouble(const QJsonObject& json, const char* key, double& field)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.type() == QJsonValue::Double && std::isfinite(value.toDouble()))
        field = value.toDouble();
}

// Narrowing to float must not overflow either.
bool readFloat(const QJsonObject& json, const char* key, float& out)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.type() != QJsonValue::Double)
        return false;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::fabs(number) > double(std::numeric_limits<float>::max()))
        return false;
    out = float(number);
    return true;
}

void takeBool(const QJsonObject& json, const char* key, bool& field)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.type() == QJsonValue::Bool)
        field = value.toBool();
}

void takeString(const QJsonObject& json, const char* key, QString& field)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.type() == QJsonValue::String)
        field = value.toString();
}

} // namespace

Settings* Settings::sInstance = nullptr;

Settings::Settings()
    : SerializableRoot(nullptr)
{
    sInstance = this;
    mMaxFileBytes = MAX_FILE_BYTES;
    lastBrowsedPatchPath = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    lastDirPath = dataFolder() + "/chord_presets";
}

Settings::~Settings()
{
    if (sInstance == this)
        sInstance = nullptr;
}

bool Settings::init()
{
    return SerializableRoot::init("options.json");
}

QString Settings::pairToString(int first, int second)
{
    return QString("%1,%2").arg(first).arg(second);
}

bool Settings::pairFromString(const QString& text, int& first, int& second)
{
    const QStringList parts = text.split(',', Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return false;
    first = parts[0].toInt(nullptr, 10);
    second = parts[1].toInt(nullptr, 10);
    return true;
}

void Settings::read(const QJsonObject& json)
{
    float f = 0.0f;
    bool b = false;

    takeInt(json, "audioDevice", audioDevice);
    takeInt(json, "framesPerBuffer", framesPerBuffer);
    takeString(json, "midiOutDevice", midiOutDevice);
    takeInt(json, "midiOutChannel", midiOutChannel);
    takeDouble(json, "baseFrequency", baseFrequency);
    takeDouble(json, "calibrationFrequency", calibrationFrequency);
    takeString(json, "baseNote", baseNote);
    readFloat(json, "baseNoteFreqRatio", baseNoteFreqRatio);
    readFloat(json, "masterVolume", masterVolume);
    takeBool(json, "monophonic", monophonic);
    takeString(json, "defaultPatch", defaultPatch);
    b = softNodeReset;
    takeBool(json, "softNodeReset", b);
    softNodeReset = b;

    int port = udpPort;
    if (takeInt(json, "udpPort", port)) {
        if (port < 0 || port > 65535) {
            qWarning() << "Option udpPort" << port << "is not a UDP port; using" << DEFAULT_UDP_PORT;
            port = DEFAULT_UDP_PORT;
        }
        udpPort = port;
    }

    takeBool(json, "circlesView", circlesView);
    takeInt(json, "absRelView", absRelView);
    takeInt(json, "updateCheckInterval", updateCheckInterval);
    takeString(json, "tSysLastUpdateCheck", tSysLastUpdateCheck);
    b = ratiosWithinOctave;
    takeBool(json, "ratiosWithinOctave", b);
    ratiosWithinOctave = b;
    takeBool(json, "centralNodeColourRelativeMode", centralNodeColourRelativeMode);
    takeInt(json, "soundGrapeNotation", soundGrapeNotation);
    takeBool(json, "oneOneMenuSplitOctaves", oneOneMenuSplitOctaves);
    takeString(json, "lastBrowsedPatchPath", lastBrowsedPatchPath);
    takeString(json, "lastDirPath", lastDirPath);

    int first = 0, second = 0;
    if (pairFromString(json.value("windowSize").toString(), first, second))
        windowSize = QSize(first, second);
    if (pairFromString(json.value("windowPos").toString(), first, second))
        windowPos = QPoint(first, second);
    takeBool(json, "windowMaximized", windowMaximized);
    takeInt(json, "arborZoomMode", arborZoomMode);

    if (readFloat(json, "glissOneRangeCents", f))
        glissOneRangeCents = f;
    if (readFloat(json, "glissTwoRangeCents", f))
        glissTwoRangeCents = f;
    takeInt(json, "glissRangeMPECents", glissRangeMPECents);
    b = maintainMacroParameters;
    takeBool(json, "maintainMacroParameters", b);
    maintainMacroParameters = b;
    takeInt(json, "centsShowDecimals", centsShowDecimals);

    int voices = mainPatchNumberOfVoices;
    if (takeInt(json, "mainPatchNumberOfVoices", voices)) {
        if (!numberOfVoicesChoices.contains(voices)) {
            qWarning() << "Option mainPatchNumberOfVoices" << voices << "is not one of the voice choices; using"
                       << DEFAULT_NUMBER_OF_VOICES;
            voices = DEFAULT_NUMBER_OF_VOICES;
        }
        mainPatchNumberOfVoices = voices;
    }
}

void Settings::write(QJsonObject& json) const
{
    json["audioDevice"] = audioDevice;
    json["framesPerBuffer"] = framesPerBuffer;
    json["midiOutDevice"] = midiOutDevice;
    json["midiOutChannel"] = midiOutChannel;
    json["baseFrequency"] = baseFrequency;
    json["calibrationFrequency"] = calibrationFrequency;
    json["baseNote"] = baseNote;
    json["baseNoteFreqRatio"] = double(baseNoteFreqRatio);
    json["masterVolume"] = double(masterVolume);
    json["monophonic"] = monophonic;
    json["defaultPatch"] = defaultPatch;
    json["softNodeReset"] = softNodeReset.load();
    json["udpPort"] = udpPort;
    json["circlesView"] = circlesView;
    json["absRelView"] = absRelView;
    json["updateCheckInterval"] = updateCheckInterval;
    json["tSysLastUpdateCheck"] = tSysLastUpdateCheck;
    json["ratiosWithinOctave"] = ratiosWithinOctave.load();
    json["centralNodeColourRelativeMode"] = centralNodeColourRelativeMode;
    json["soundGrapeNotation"] = soundGrapeNotation;
    json["oneOneMenuSplitOctaves"] = oneOneMenuSplitOctaves;
    json["lastBrowsedPatchPath"] = lastBrowsedPatchPath;
    json["lastDirPath"] = lastDirPath;
    json["windowSize"] = pairToString(windowSize.width(), windowSize.height());
    json["windowPos"] = pairToString(windowPos.x(), windowPos.y());
    json["windowMaximized"] = windowMaximized;
    json["arborZoomMode"] = arborZoomMode;
    json["glissOneRangeCents"] = double(glissOneRangeCents.load());
    json["glissTwoRangeCents"] = double(glissTwoRangeCents.load());
    json["glissRangeMPECents"] = glissRangeMPECents;
    json["maintainMacroParameters"] = maintainMacroParameters.load();
    json["centsShowDecimals"] = centsShowDecimals;
    json["mainPatchNumberOfVoices"] = mainPatchNumberOfVoices;
}

void Settings::onAudioDeviceChanged(int val)
{
    if (audioDevice != val)
        audioDevice = val;
}

void Settings::onFramesPerBufferChanged(int val)
{
    if (framesPerBuffer != val)
        framesPerBuffer = val;
}

void Settings::onBaseFrequencyChanged(float val)
{
    if (baseFrequency != double(val))
        baseFrequency = double(val);
}

void Settings::onCalibrationFrequencyChanged(int val)
{
    if (calibrationFrequency != double(val))
        calibrationFrequency = double(val);
}

void Settings::onBaseNoteChanged(QString val)
{
    if (baseNote != val)
        baseNote = val;
}

void Settings::onMasterVolumeChanged(float val)
{
    if (masterVolume != val)
        masterVolume = val;
}

void Settings::onMonophonicChanged(bool val)
{
    if (monophonic != val)
        monophonic = val;
}
