#pragma once

#include "core/SerializableNode.h"

#include <QString>

// A SerializableNode bound to one file in the application data folder.
// init() loads the file or, when there is none, writes the defaults as a new
// file; save() writes the whole object as indented JSON. Saving is atomic: the
// new content goes to a temporary file in the same folder which then replaces
// the old one, so a failed save leaves the previous file as it was.
//
// Threads: each root is used by one thread at a time (the GUI thread for the
// settings and the arbor, the UDP listener's thread for the RFID map).
class SerializableRoot : public SerializableNode
{
public:
    explicit SerializableRoot(QObject* parent = nullptr);
    ~SerializableRoot() override = default;

    // Saves when the save-on-term flag is set; otherwise writes nothing and
    // returns false.
    virtual bool term();
    // Binds the root to data folder + "/" + fileName and loads or creates it.
    virtual bool init(const QString& fileName);
    // Fills in the defaults when no file exists; does nothing here.
    virtual void initWithDefaults();

    bool save() const;
    bool load();

    const QString& filePath() const { return mFilePath; }

    // The application data folder, asked afresh at every use.
    static QString dataFolder();

protected:
    // Binds the root to an absolute path without loading it.
    void setFilePath(const QString& path) { mFilePath = path; }

    QString mFilePath;
    bool mSaveOnTerm = true;
};
