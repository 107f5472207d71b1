#include "core/SerializableRoot.h"

#include "core/FileSafety.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>

SerializableRoot::SerializableRoot(QObject* parent)
    : SerializableNode(parent)
{
}

QString SerializableRoot::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool SerializableRoot::term()
{
    if (!mSaveOnTerm)
        return false;
    return save();
}

bool SerializableRoot::init(const QString& fileName)
{
    mFilePath = dataFolder() + "/" + fileName;
    // A link that points nowhere is something there too: it fails to load
    // and is kept, instead of being written through.
    if (filesafety::entryExists(mFilePath))
        return load();
    initWithDefaults();
    return save();
}

void SerializableRoot::initWithDefaults()
{
}

bool SerializableRoot::load()
{
    const filesafety::ReadResult file = filesafety::readRegularFile(mFilePath, mMaxFileBytes);
    if (!file.ok()) {
        qCritical() << QString("Couldn't open file %1 for loading.").arg(mFilePath);
        qWarning() << QString("File %1 %2; it is not read.").arg(mFilePath, file.reason);
        mUnreadFile = true;
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
    if (document.isNull()) {
        qCritical() << QString("Couldn't parse file %1. JSON error: %2").arg(mFilePath, error.errorString());
        mUnreadFile = true;
        return false;
    }
    // Where the file must hold an object, anything else at the top (an array)
    // is unreadable and kept like a file that does not parse; elsewhere a
    // top-level array reads as an empty object.
    if (mObjectRequired && !document.isObject()) {
        qCritical() << QString("Couldn't parse file %1. JSON error: the top level is not an object").arg(mFilePath);
        mUnreadFile = true;
        return false;
    }
    mUnreadFile = false;
    read(document.object());
    return true;
}

QString SerializableRoot::keepUnreadFile() const
{
    if (!mUnreadFile || !filesafety::entryExists(mFilePath))
        return QString();
    const QString kept = filesafety::keepAside(mFilePath, mMaxFileBytes);
    if (kept.isEmpty()) {
        qCritical() << QString("Couldn't keep the unread file %1 aside; it is not overwritten.").arg(mFilePath);
        return QString();
    }
    mUnreadFile = false;
    qWarning() << QString("File %1 could not be read; it was kept as %2.").arg(mFilePath, kept);
    return kept;
}

bool SerializableRoot::save() const
{
    // What could not be read is kept before anything replaces it.
    if (mUnreadFile && filesafety::entryExists(mFilePath) && keepUnreadFile().isEmpty())
        return false;

    // Unbuffered, so that a failing write (a full disk) is seen here and the
    // old file is kept, instead of being lost in a late flush.
    QSaveFile file(mFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCritical() << QString("Couldn't open file %1 for saving.").arg(mFilePath);
        return false;
    }
    QJsonObject json;
    write(json);
    const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size()) {
        qCritical() << QString("Couldn't write file %1: %2").arg(mFilePath, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qCritical() << QString("Couldn't write file %1: %2").arg(mFilePath, file.errorString());
        return false;
    }
    return true;
}
