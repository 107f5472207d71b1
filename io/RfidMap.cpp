/*
 * Turns the hand-written tag file into player events and back. read walks the JSON members,
 * refuses those whose path or numbers do not fit, and stores every other one under its normalised
 * tag. lookup serves those events by tag, and write emits the stored events as members again.
 */
#include "io/RfidMap.h"

#include "model/ArborPath.h"

#include <QDebug>
#include <QJsonValue>
#include <QLocale>

#include <cfloat>
#include <climits>
#include <cmath>

namespace {

// Shortest text that reads back as the same double, so a refused number is shown as it was parsed.
QString numberText(double number)
{
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

} // namespace

bool RfidMap::init()
{
    mSaveOnTerm = false;
    mMaxFileBytes = MAX_FILE_BYTES;
    return SerializableRoot::init(FILE_NAME);
}

void RfidMap::initWithDefaults()
{
    mEvents.clear();
}

QString RfidMap::normalisedTag(const QString& text)
{
    // For example "ABCDEF0123456" becomes "abcdef0123"; a text shorter than TAG_LENGTH is only
    // lower-cased.
    return text.left(TAG_LENGTH).toLower();
}

const ArborEvent* RfidMap::lookup(const QString& tag) const
{
    // The tag is lower-cased but not cut, so a tag longer than TAG_LENGTH never matches, since
    // every stored key has at most that many characters.
    const auto it = mEvents.constFind(tag.toLower());
    return it == mEvents.constEnd() ? nullptr : it->data();
}

void RfidMap::read(const QJsonObject& json)
{
    mEvents.clear();
    for (auto member = json.constBegin(); member != json.constEnd(); ++member) {
        const QString key = normalisedTag(member.key());
        // A member that is not an object gives an empty object: it has no "value" and no "event",
        // so it is stored as a plain event of type 0 and value 0.
        const QJsonObject entry = member.value().toObject();
        const QJsonValue value = entry.value("value");

        // Only a string starting with '/' is a path; any other string is neither a path nor a
        // number and leaves the value at 0.
        if (value.isString() && value.toString().startsWith('/')) {
            const QString text = value.toString();
            const ArborPath path(text);
            if (!path.isValid()) {
                qWarning() << QString("RFID %1 was assigned invalid path %2. Ignoring.").arg(key, text);
                continue;
            }
            auto event = QSharedPointer<ArborNoteEvent>::create(path);
            qWarning() << QString("RFID %1 mapped to: event %2, value %3")
                              .arg(key)
                              .arg(int(event->type()))
                              .arg(path.toString());
            mEvents.insert(key, event);
            continue;
        }

        // The numbers come from a hand-written file: each is checked before it
        // is converted, so that no entry carries a type or value that does
        // not fit its field.
        int type = 0;
        const QJsonValue eventNumber = entry.value("event");
        if (eventNumber.isDouble()) {
            // The check runs on the truncated number: 3.9 becomes 3, -2.5 becomes -2, and
            // 2147483647.5 passes as INT_MAX.
            const double truncated = std::trunc(eventNumber.toDouble());
            if (!std::isfinite(truncated) || truncated < double(INT_MIN) || truncated > double(INT_MAX)) {
                qWarning() << QString("RFID %1 has the event number %2, which is not a valid type number. Ignoring.")
                                  .arg(key, numberText(eventNumber.toDouble()));
                continue;
            }
            type = int(truncated);
        }
        // A missing or non-numeric "value" keeps 0.
        float number = 0.0f;
        if (value.isDouble()) {
            const double given = value.toDouble();
            if (!std::isfinite(given) || std::fabs(given) > double(FLT_MAX)) {
                qWarning() << QString("RFID %1 has the value %2, which is out of range. Ignoring.")
                                  .arg(key, numberText(given));
                continue;
            }
            number = float(given);
        }

        auto event = QSharedPointer<ArborEvent>::create(ArborEvent::Type(type), number);
        qWarning() << QString("RFID %1 mapped to: event %2, value %3")
                          .arg(key)
                          .arg(type)
                          .arg(QString::number(number, 'g', 6));
        mEvents.insert(key, event);
    }
}

void RfidMap::write(QJsonObject& json) const
{
    for (auto it = mEvents.constBegin(); it != mEvents.constEnd(); ++it) {
        const ArborEvent* event = it->data();
        QJsonObject entry;
        entry["event"] = int(event->type());
        // Only a note event of type TogglePathNote is written as its path text; every other event
        // writes its float value widened to double.
        const auto* note = dynamic_cast<const ArborNoteEvent*>(event);
        if (note && event->type() == ArborEvent::TogglePathNote)
            entry["value"] = note->path().toString();
        else
            entry["value"] = double(event->value());
        // The member names are the normalised tags, so a longer or upper-case name from the file
        // is written back shortened and lower-cased.
        json[it.key()] = entry;
    }
}
