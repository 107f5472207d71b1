#pragma once

#include "core/SerializableNode.h"

#include <QString>

// A SerializableNode bound to one file in the application data folder.
// init() loads the file or, when there is none, writes the defaults as a new
// file; save() writes the whole object as indented JSON. Saving is atomic: the
// new content goes to a temporary file in the same folder which then replaces
// the old one, so a failed save leaves the previous file as it was.
//
// Only a regular file of at most mMaxFileBytes is read; anything else fails
// the load as a file that cannot be opened. A file that failed to load is kept
// (as file + ".bak", ".bak.1", ...) before the first save overwrites it, and
// is not overwritten when it cannot be kept.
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

    // Keeps the bound file aside when it failed to load and is still there;
    // save() does it first otherwise. Returns the name it is kept under, or
    // an empty text when there was nothing to keep or it could not be kept.
    QString keepUnreadFile() const;

    const QString& filePath() const { return mFilePath; }

    // The application data folder, asked afresh at every use.
    static QString dataFolder();

protected:
    // Binds the root to an absolute path without loading it.
    void setFilePath(const QString& path) { mFilePath = path; }

    QString mFilePath;
    bool mSaveOnTerm = true;
    // The largest file load() reads; a subclass sets what fits its content.
    qint64 mMaxFileBytes = DEFAULT_MAX_FILE_BYTES;
    // Set by a subclass whose file is unreadable unless its top level is an
    // object; otherwise a top-level array reads as an empty object.
    bool mObjectRequired = false;

public:
    static constexpr qint64 DEFAULT_MAX_FILE_BYTES = 16 * 1024 * 1024;

private:
    // The bound file failed to load and has not been kept aside yet.
    mutable bool mUnreadFile = false;
};
