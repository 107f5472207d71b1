#include "core/SerializableRoot.h"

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
    if (QFileInfo::exists(mFilePath))
        return load();
    initWithDefaults();
    return save();
}

void SerializableRoot::initWithDefaults()
{
}

bool SerializableRoot::load()
{
    QFile file(mFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << QString("Couldn't open file %1 for loading.").arg(mFilePath);
        return false;
    }
    const QByteArray bytes = file.readAll();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (document.isNull()) {
        qCritical() << QString("Couldn't parse file %1. JSON error: %2").arg(mFilePath, error.errorString());
        return false;
    }
    // A top-level array counts as parsed and reads as an empty object.
    read(document.object());
    return true;
}

bool SerializableRoot::save() const
{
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
