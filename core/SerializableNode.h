#pragma once

#include <QJsonObject>
#include <QObject>

// Anything stored as JSON: reads its state from an object and writes it back.
// Used on whichever thread owns the object; no locking of its own.
class SerializableNode : public QObject
{
public:
    using QObject::QObject;
    ~SerializableNode() override = default;

    virtual void read(const QJsonObject& json) = 0;
    virtual void write(QJsonObject& json) const = 0;
};
