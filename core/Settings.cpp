/*
 * Holds the program's options and stores them in options.json in the data folder, driven by one
 * table of keys. Each key names the member it fills (as a member pointer), its default, a rule and
 * limits. The constructor applies every default from the table. read() then looks up each key in
 * the JSON object: a value of the wrong type leaves the field as it was, and a number that breaks
 * the key's rule gives the default with a warning. write() stores every key again, so the file
 * always holds the full set.
 */
#include "core/Settings.h"

#include "core/AudibleWindow.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStandardPaths>
#include <QStringList>

#include <cmath>
#include <limits>
#include <variant>

namespace {

// The field a key is stored in.
using Field = std::variant<int Settings::*, double Settings::*, float Settings::*, bool Settings::*,
                           QString Settings::*, QSize Settings::*, QPoint Settings::*,
                           AtomicOption<bool> Settings::*, AtomicOption<float> Settings::*>;

// What a number must be besides lying within the key's limits.
enum class Rule { Any, Limited, WholeBlocks, VoiceChoice, Audible };

// Infinite on both sides, for the keys that give no limits of their own. warnRefused prints limits
// only for Limited and WholeBlocks keys, and each of those keys in the table gives its own.
constexpr Settings::Limits NO_LIMITS{-std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::infinity()};

// One stored option. A number or a bool field takes `number` as its default
// (a window pair both its numbers), a string field `text`, or what `textOf`
// gives when the default is known only at run time.
struct Key
{
    // The JSON member name, also shown in the warnings.
    const char* name;
    // Which alternative is held decides how the value is defaulted, read and written.
    Field field;
    // An int field truncates it, and a bool field takes any nonzero value as true. A pair gets it
    // twice: windowSize's -1 becomes QSize(-1, -1).
    double number = 0.0;
    const char* text = "";
    // When set, this is used instead of text. For lastDirPath it gives the data folder +
    // "/chord_presets", computed when the default is applied.
    QString (*textOf)() = nullptr;
    // Checked only for number fields; bool, text and pair fields ignore it.
    Rule rule = Rule::Any;
    Settings::Limits limits = NO_LIMITS;
};

QString homeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

QString chordPresetFolder()
{
    return SerializableRoot::dataFolder() + "/chord_presets";
}

// Every stored key in the order read() and write() visit them.
const Key KEYS[] = {
    {"audioDevice", &Settings::audioDevice, -1},
    {"framesPerBuffer", &Settings::framesPerBuffer, Settings::DEFAULT_FRAMES_PER_BUFFER, "", nullptr,
     Rule::WholeBlocks, Settings::FRAMES_PER_BUFFER_LIMITS},
    {"midiOutDevice", &Settings::midiOutDevice, 0, "deactivated"},
    {"midiOutChannel", &Settings::midiOutChannel, 0, "", nullptr, Rule::Limited, Settings::MIDI_CHANNEL_LIMITS},
    {"baseFrequency", &Settings::baseFrequency, 440.0, "", nullptr, Rule::Audible},
    {"calibrationFrequency", &Settings::calibrationFrequency, 440.0, "", nullptr, Rule::Limited,
     Settings::CALIBRATION_FREQUENCY_LIMITS},
    {"baseNote", &Settings::baseNote, 0, "A 4"},
    {"baseNoteFreqRatio", &Settings::baseNoteFreqRatio, 1.0},
    {"masterVolume", &Settings::masterVolume, 0.75, "", nullptr, Rule::Limited, Settings::MASTER_VOLUME_LIMITS},
    {"monophonic", &Settings::monophonic, 0},
    {"defaultPatch", &Settings::defaultPatch, 0, "Sine.pd"},
    {"softNodeReset", &Settings::softNodeReset, 0},
    {"udpPort", &Settings::udpPort, Settings::DEFAULT_UDP_PORT, "", nullptr, Rule::Limited,
     Settings::UDP_PORT_LIMITS},
    {"circlesView", &Settings::circlesView, 0},
    {"absRelView", &Settings::absRelView, 1},
    {"updateCheckInterval", &Settings::updateCheckInterval, 1},
    {"tSysLastUpdateCheck", &Settings::tSysLastUpdateCheck, 0, ""},
    {"ratiosWithinOctave", &Settings::ratiosWithinOctave, 1},
    {"centralNodeColourRelativeMode", &Settings::centralNodeColourRelativeMode, 1},
    {"soundGrapeNotation", &Settings::soundGrapeNotation, 0},
    {"oneOneMenuSplitOctaves", &Settings::oneOneMenuSplitOctaves, 0},
    {"lastBrowsedPatchPath", &Settings::lastBrowsedPatchPath, 0, "", homeFolder},
    {"lastDirPath", &Settings::lastDirPath, 0, "", chordPresetFolder},
    {"windowSize", &Settings::windowSize, -1},
    {"windowPos", &Settings::windowPos, -1},
    {"windowMaximized", &Settings::windowMaximized, 0},
    {"arborZoomMode", &Settings::arborZoomMode, 6},
    {"glissOneRangeCents", &Settings::glissOneRangeCents, 1200.0, "", nullptr, Rule::Limited,
     Settings::GLISS_RANGE_LIMITS},
    {"glissTwoRangeCents", &Settings::glissTwoRangeCents, 100.0, "", nullptr, Rule::Limited,
     Settings::GLISS_RANGE_LIMITS},
    {"glissRangeMPECents", &Settings::glissRangeMPECents, 0, "", nullptr, Rule::Limited,
     Settings::MPE_LIMIT_LIMITS},
    {"maintainMacroParameters", &Settings::maintainMacroParameters, 0},
    {"centsShowDecimals", &Settings::centsShowDecimals, 0, "", nullptr, Rule::Limited,
     Settings::CENTS_DECIMALS_LIMITS},
    {"mainPatchNumberOfVoices", &Settings::mainPatchNumberOfVoices, Settings::DEFAULT_NUMBER_OF_VOICES, "",
     nullptr, Rule::VoiceChoice},
};

// Merges the lambdas into one visitor for std::visit. Each Field alternative needs a lambda, or
// the visit does not compile.
template <class... Visitors>
struct Overloaded : Visitors...
{
    using Visitors::operator()...;
};
// Lets Overloaded{...} be written without template arguments.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// A JSON number is taken for an int field only when it is finite and its
// integral part fits an int; anything else is skipped like a wrong type.
bool intOf(const QJsonValue& value, int& out)
{
    // A number written as text, such as "5", is skipped.
    if (value.type() != QJsonValue::Double)
        return false;
    // Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3. Only the integral part has to fit.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return false;
    out = int(number);
    return true;
}

bool doubleOf(const QJsonValue& value, double& out)
{
    if (value.type() != QJsonValue::Double || !std::isfinite(value.toDouble()))
        return false;
    out = value.toDouble();
    return true;
}

// Narrowing to float must not overflow either.
bool floatOf(const QJsonValue& value, float& out)
{
    double number = 0.0;
    // A number beyond the float range, such as 1e39, is refused. Others round to the nearest
    // float, so 0.1 is stored as 0.100000001.
    if (!doubleOf(value, number) || std::fabs(number) > double(std::numeric_limits<float>::max()))
        return false;
    out = float(number);
    return true;
}

// Logs that the number read for the key is refused: whole numbers in full,
// others as the debug stream writes them.
void warnRefused(const Key& key, double number, const char* why)
{
    // The parts are joined into one message, which is emitted when the stream goes out of scope at
    // the end.
    QDebug warning = qWarning();
    warning << "Option" << key.name;
    // Below 1e15 a whole double is exact and fits a qint64, so 48000 prints as 48000 and not in
    // the stream's default double format.
    if (std::trunc(number) == number && std::fabs(number) < 1e15)
        warning << qint64(number);
    else
        warning << number;
    warning << why;
    // Appends the range, for example "0 to 1". The other rules have no range to show.
    if (key.rule == Rule::Limited || key.rule == Rule::WholeBlocks)
        warning << key.limits.min << "to" << key.limits.max;
    // Names the key's default. An int field gets it truncated, as setDefault does.
    warning << "and is replaced by" << key.number;
}

// Whether a number read for the key may be kept; warns when it may not.
bool acceptable(const Key& key, double number, const Settings& settings)
{
    // Called only after the value has passed the type and finiteness checks of its field.
    switch (key.rule) {
    case Rule::Any:
        return true;
    case Rule::Limited:
        if (key.limits.contains(number))
            return true;
        warnRefused(key, number, "lies outside");
        return false;
    case Rule::WholeBlocks: {
        // The number is cast to int before the check.
        if (Settings::isUsableFramesPerBuffer(int(number)))
            return true;
        // Built once, at the first refusal, from the block size. The limits are appended after it
        // by warnRefused.
        static const QByteArray why =
            "is not a whole multiple of " + QByteArray::number(Settings::RENDER_BLOCK_FRAMES) + " from";
        warnRefused(key, number, why.constData());
        return false;
    }
    case Rule::VoiceChoice:
        // Checks against the choices the instance holds at the time read() runs.
        if (settings.numberOfVoicesChoices.contains(int(number)))
            return true;
        warnRefused(key, number, "is not one of the voice choices");
        return false;
    case Rule::Audible: {
        // The player receives the frequency as a float: 19999.99999 would
        // reach it as 20000 and stay silent. (Only a number near the window
        // is narrowed; a far one would not fit a float.)
        if (number > double(AudibleWindow::LOWEST_FREQUENCY) && number < double(AudibleWindow::HIGHEST_FREQUENCY)
            && AudibleWindow::sounds(float(number)))
            return true;
        // Built once, at the first refusal, from the window's rule text.
        static const QByteArray why = "would leave the 1/1 silent (" + AudibleWindow::rule().toUtf8() + ")";
        warnRefused(key, number, why.constData());
        return false;
    }
    }
    // Reached only for a rule value outside the enum; such a number is refused.
    return false;
}

// The 1/1 frequency is the one key whose value is always told when it is
// refused: a value that is no number gives the default too, and says so.
void warnNoNumber(const Key& key, const QJsonValue& value)
{
    // Longer values are cut to this many characters, followed by "...".
    constexpr qsizetype SHOWN_CHARACTERS = 40;
    // A lone value is wrapped in an array so that QJsonDocument can print it, and the brackets are
    // stripped again. For example, "abc" prints as ["abc"] and is shown as "abc" with its quotes.
    QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    text = text.mid(1, text.size() - 2);
    if (text.size() > SHOWN_CHARACTERS)
        text = text.left(SHOWN_CHARACTERS) + "...";
    // noquote keeps the debug stream from quoting the text a second time. The default is filled in
    // by a separate arg() because it is a double.
    qWarning().noquote() << QString("Option \"%1\" %2 is no number, so it would leave the 1/1 silent (%3) and is "
                                    "replaced by %4")
                                .arg(QString::fromLatin1(key.name), text, AudibleWindow::rule())
                                .arg(key.number);
}

QString defaultText(const Key& key)
{
    return key.textOf ? key.textOf() : QString::fromUtf8(key.text);
}

void setDefault(Settings& settings, const Key& key)
{
    // Gives the field the key's default. Bool kinds take any nonzero number as true, and float
    // kinds narrow the double.
    std::visit(Overloaded{
                   [&](int Settings::*field) { settings.*field = int(key.number); },
                   [&](double Settings::*field) { settings.*field = key.number; },
                   [&](float Settings::*field) { settings.*field = float(key.number); },
                   [&](bool Settings::*field) { settings.*field = key.number != 0.0; },
                   [&](QString Settings::*field) { settings.*field = defaultText(key); },
                   [&](QSize Settings::*field) { settings.*field = QSize(int(key.number), int(key.number)); },
                   [&](QPoint Settings::*field) { settings.*field = QPoint(int(key.number), int(key.number)); },
                   [&](AtomicOption<bool> Settings::*field) { settings.*field = key.number != 0.0; },
                   [&](AtomicOption<float> Settings::*field) { settings.*field = float(key.number); },
               },
               key.field);
}

// A value of the wrong type leaves the field as it was, which right after construction is the
// default. The one exception is the Audible double key: anything that is not a finite number
// resets it to the default and is logged.
void readKey(Settings& settings, const Key& key, const QJsonValue& value)
{
    // A number of the right type outside what the key allows gives the default.
    std::visit(Overloaded{
                   [&](int Settings::*field) {
                       int number = 0;
                       if (intOf(value, number))
                           settings.*field = acceptable(key, number, settings) ? number : int(key.number);
                   },
                   [&](double Settings::*field) {
                       double number = 0.0;
                       if (doubleOf(value, number))
                           settings.*field = acceptable(key, number, settings) ? number : key.number;
                       else if (key.rule == Rule::Audible) {
                           warnNoNumber(key, value);
                           settings.*field = key.number;
                       }
                   },
                   [&](float Settings::*field) {
                       float number = 0.0f;
                       if (floatOf(value, number))
                           settings.*field = acceptable(key, number, settings) ? number : float(key.number);
                   },
                   [&](AtomicOption<float> Settings::*field) {
                       float number = 0.0f;
                       if (floatOf(value, number))
                           settings.*field = acceptable(key, number, settings) ? number : float(key.number);
                   },
                   [&](bool Settings::*field) {
                       // Only a JSON bool counts; 0 or 1 as numbers are ignored.
                       if (value.type() == QJsonValue::Bool)
                           settings.*field = value.toBool();
                   },
                   [&](AtomicOption<bool> Settings::*field) {
                       if (value.type() == QJsonValue::Bool)
                           settings.*field = value.toBool();
                   },
                   [&](QString Settings::*field) {
                       if (value.type() == QJsonValue::String)
                           settings.*field = value.toString();
                   },
                   // The window pairs are read from their text whatever the
                   // type; anything but a text has none and is skipped.
                   [&](QSize Settings::*field) {
                       int first = 0, second = 0;
                       if (Settings::pairFromString(value.toString(), first, second))
                           settings.*field = QSize(first, second);
                   },
                   [&](QPoint Settings::*field) {
                       int first = 0, second = 0;
                       if (Settings::pairFromString(value.toString(), first, second))
                           settings.*field = QPoint(first, second);
                   },
               },
               key.field);
}

QJsonValue valueOf(const Settings& settings, const Key& key)
{
    // Floats are widened to double, and the pairs are written as "first,second" text that
    // pairFromString reads back.
    return std::visit(Overloaded{
                          [&](int Settings::*field) { return QJsonValue(settings.*field); },
                          [&](double Settings::*field) { return QJsonValue(settings.*field); },
                          [&](float Settings::*field) { return QJsonValue(double(settings.*field)); },
                          [&](bool Settings::*field) { return QJsonValue(settings.*field); },
                          [&](QString Settings::*field) { return QJsonValue(settings.*field); },
                          [&](QSize Settings::*field) {
                              const QSize size = settings.*field;
                              return QJsonValue(Settings::pairToString(size.width(), size.height()));
                          },
                          [&](QPoint Settings::*field) {
                              const QPoint point = settings.*field;
                              return QJsonValue(Settings::pairToString(point.x(), point.y()));
                          },
                          [&](AtomicOption<bool> Settings::*field) { return QJsonValue((settings.*field).load()); },
                          [&](AtomicOption<float> Settings::*field) {
                              return QJsonValue(double((settings.*field).load()));
                          },
                      },
                      key.field);
}

} // namespace

// Points at the most recently constructed Settings, or is null once that one is destroyed.
Settings* Settings::sInstance = nullptr;

Settings::Settings()
    : SerializableRoot(nullptr)
{
    sInstance = this;
    // A file that is too large or whose top level is not an object fails to load. It is then kept
    // aside before the next save, instead of being read as empty.
    mMaxFileBytes = MAX_FILE_BYTES;
    mObjectRequired = true;
    // Every field holds its default before any load. read() later replaces only the keys present
    // and accepted.
    for (const Key& key : KEYS)
        setDefault(*this, key);
}

Settings::~Settings()
{
    // An older instance destroyed after a newer one was made must not clear the newer pointer.
    if (sInstance == this)
        sInstance = nullptr;
}

bool Settings::init()
{
    // Loads the file, or writes the defaults as a new file when nothing is there.
    return SerializableRoot::init("options.json");
}

QString Settings::pairToString(int first, int second)
{
    // For example, (800, 600) gives "800,600".
    return QString("%1,%2").arg(first).arg(second);
}

bool Settings::pairFromString(const QString& text, int& first, int& second)
{
    // Splitting ",5" gives two parts, "" and "5". Parts after the second are ignored, so "1,2,3"
    // gives 1 and 2.
    const QStringList parts = text.split(',', Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return false;
    // Text that is not a number gives 0 and still counts, so "abc,5" gives 0 and 5, and "" before
    // the comma gives 0.
    first = parts[0].toInt(nullptr, 10);
    second = parts[1].toInt(nullptr, 10);
    return true;
}

void Settings::read(const QJsonObject& json)
{
    for (const Key& key : KEYS) {
        // An absent key leaves its field unchanged.
        const auto found = json.constFind(QLatin1String(key.name));
        if (found != json.constEnd())
            readKey(*this, key, found.value());
    }
}

void Settings::write(QJsonObject& json) const
{
    // Keys missing from a loaded file are written with their current values.
    for (const Key& key : KEYS)
        json[QLatin1String(key.name)] = valueOf(*this, key);
}

void Settings::onBaseFrequencyChanged(float val)
{
    // The float is widened exactly, so 440.0f stores 440.0 but 0.1f stores 0.100000001490116. None
    // of these three slots saves; the change reaches the file at the next save.
    if (baseFrequency != double(val))
        baseFrequency = double(val);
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
