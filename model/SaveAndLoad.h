#pragma once

#include "model/ArborRatio.h"
#include "model/StoreAndRecall.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QDir;

// Reads and writes chord files: UTF-8 text with one line per chord slot,
// line n for slot n from 1 to count - 1. A line lists the slot's ratios as
// numerator "/" denominator followed by one blank each (unsigned 64-bit
// decimal numbers, the ratio's own fraction), and ends with "0"; an empty
// slot is the line "0". Reading is strict: one malformed line fails the whole
// read and leaves the storage empty.
//
// Threads: GUI thread (it has no state; any one thread per file).
class SaveAndLoad : public QObject
{
public:
    // The digits of the largest unsigned 64-bit number.
    static constexpr int MAX_NUMBER_DIGITS = 20;
    // The largest chord file that can be valid: a line per chord slot with
    // as many ratios as a chord holds, each of two numbers of the most digits
    // with its "/" and blank, and a "0" and a line end (taken as two
    // characters) per line. A larger file, or anything but a regular file,
    // is refused as a file that cannot be opened.
    static constexpr qint64 MAX_FILE_BYTES =
        qint64(StoreAndRecall::MAX_SLOT)
        * (qint64(StoreAndRecall::MAX_CHORD_RATIOS) * (2 * MAX_NUMBER_DIGITS + 2) + 3);

    SaveAndLoad();

    // Reads the file at file->path() into the storage; lines fill slots 1 to
    // count - 1 and later lines are ignored with a warning that names the
    // file and counts them. A file that cannot be opened (or is no regular
    // file, or is larger than MAX_FILE_BYTES) returns false and leaves the
    // storage as it was; a format error returns false and leaves it empty.
    // Chords longer than the chord memory holds are cut with a warning.
    bool getDataFromFile(QDir* file, QHash<int, QList<ArborRatio>>* storage, int count);
    // Writes slots 1 to count - 1 of the storage to file->path(), replacing
    // the file only once the whole text is written.
    bool saveDataToFile(QDir* file, QHash<int, QList<ArborRatio>>* storage, int count);

    // The text of one slot's line, without the line feed.
    static QByteArray chordLine(const QList<ArborRatio>& chord);
    // An unsigned decimal number of digits alone that fits 64 bits.
    static std::optional<std::uint64_t> parseNumber(QStringView text);
    // One "numerator/denominator" part with a denominator other than 0.
    static std::optional<ArborRatio> parseRatio(QStringView part);
};
