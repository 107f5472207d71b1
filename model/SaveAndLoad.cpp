#include "model/SaveAndLoad.h"

#include "model/StoreAndRecall.h"

#include "core/FileSafety.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringConverter>
#include <QTextStream>

#include <limits>

SaveAndLoad::SaveAndLoad() : QObject(nullptr)
{
}

std::optional<std::uint64_t> SaveAndLoad::parseNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c.unicode() - u'0');
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<ArborRatio> SaveAndLoad::parseRatio(QStringView part)
{
    const qsizetype slash = part.indexOf(u'/');
    // Exactly two parts: one "/" and no second one.
    if (slash < 0 || part.indexOf(u'/', slash + 1) >= 0)
        return std::nullopt;
    const std::optional<std::uint64_t> numerator = parseNumber(part.left(slash));
    const std::optional<std::uint64_t> denominator = parseNumber(part.mid(slash + 1));
    // A zero denominator is no ratio (and would throw in ArborRatio).
    if (!numerator || !denominator || *denominator == 0)
        return std::nullopt;
    return ArborRatio(*numerator, *denominator);
}

QByteArray SaveAndLoad::chordLine(const QList<ArborRatio>& chord)
{
    QByteArray line;
    for (const ArborRatio& r : chord) {
        line += QByteArray::number(r.numerator());
        line += '/';
        line += QByteArray::number(r.denominator());
        line += ' ';
    }
    line += '0';
    return line;
}

bool SaveAndLoad::saveDataToFile(QDir* file, QHash<int, QList<ArborRatio>>* storage, int count)
{
    const QString path = file->path();
    // Written aside and renamed over the old file only when complete, so a
    // failed write leaves the old file as it was. Unbuffered, so that a
    // failing write (a full disk) is seen here and not lost in a late flush.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qDebug() << "Could not open file: " << path;
        return false;
    }
    qDebug() << "Writing to file: " << path;

    QByteArray text;
    for (int slot = 1; slot < count; ++slot) {
        const auto it = storage->constFind(slot);
        if (it != storage->constEnd() && !it->isEmpty()) {
            text += chordLine(*it);
        } else {
            text += '0';
            if (it == storage->constEnd())
                qDebug() << "Writing empty set in line " << slot;
        }
        text += '\n';
    }

    if (out.write(text) != text.size()) {
        qWarning() << "Could not write file: " << path << out.errorString();
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        qWarning() << "Could not write file: " << path << out.errorString();
        return false;
    }
    return true;
}

bool SaveAndLoad::getDataFromFile(QDir* file, QHash<int, QList<ArborRatio>>* storage, int count)
{
    const QString path = file->path();
    const filesafety::ReadResult in = filesafety::readRegularFile(path, MAX_FILE_BYTES);
    if (!in.ok()) {
        qDebug() << "Could not open file: " << path;
        // Debug messages never reach the log; a file that is there but not
        // what it seems is worth a line in it.
        if (in.status != filesafety::ReadStatus::Missing)
            qWarning() << "Chord file" << path << qUtf8Printable(in.reason) << "- it is not read";
        return false;
    }
    qDebug() << "Reading from file: " << path;

    storage->clear();
    bool ok = true;
    QString errorText;

    QTextStream stream(in.bytes);
    stream.setEncoding(QStringConverter::Utf8);
    QString line;
    for (int i = 0; stream.readLineInto(&line); ++i) {
        qDebug() << "Reading line " << i << ": " << line;
        if (i + 1 >= count) {
            qDebug() << "More chord sets than can be allocated. Discarding sets with index > " << i;
            // The next save writes only the slots, so the lines beyond them
            // would be lost without a word.
            int ignored = 1;
            while (stream.readLineInto(&line))
                ++ignored;
            qWarning() << "Chord file" << path << "has more lines than the" << count - 1 << "chord slots;" << ignored
                       << "lines are ignored";
            break;
        }
        const int slot = i + 1;
        // A line that begins with "0" is an empty slot, whatever follows.
        if (line.startsWith(u'0'))
            continue;

        QList<ArborRatio> chord;
        bool lineOk = true;
        for (QStringView part : QStringView(line).split(u' ')) {
            if (part == u"0") {
                qDebug() << "Reached end of line.";
                break;
            }
            const std::optional<ArborRatio> ratio = parseRatio(part);
            if (!ratio) {
                lineOk = false;
                break;
            }
            chord.append(*ratio);
        }
        if (!lineOk) {
            ok = false;
            errorText = "Wrong format in line " + QString::number(slot);
        } else {
            // The whole line is checked, but no more is kept than a chord
            // can hold.
            StoreAndRecall::capChord(chord, QString("line %1 of %2").arg(slot).arg(path));
        }
        storage->insert(slot, chord);
    }

    if (!ok) {
        storage->clear();
        qDebug() << "Error while opening file. " << errorText;
        qWarning() << "Error while opening file. " << errorText;
    }
    return ok;
}
