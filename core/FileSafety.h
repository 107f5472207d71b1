#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// Reading the user's files only when they are what they seem, and keeping a
// file that could not be read before it is overwritten. A file in the data
// folder may be replaced by anything: a FIFO (whose open blocks until a
// writer comes), a device or a link to one (/dev/zero never ends), or a file
// far larger than any the program writes.
//
// Threads: any; no state.
namespace filesafety {

enum class ReadStatus { Ok, Missing, NotRegular, TooLarge, Unreadable };

struct ReadResult
{
    ReadStatus status = ReadStatus::Unreadable;
    QByteArray bytes;
    // Why the read failed, to follow the file's path in a log line: "is not
    // a regular file", "is larger than 1048576 bytes", ...
    QString reason;

    bool ok() const { return status == ReadStatus::Ok; }
};

// Whether anything is at the path: a file, a folder, a FIFO, a device, or a
// symbolic link (also one that points nowhere).
bool entryExists(const QString& path);

// The whole content of the file at the path when it is a regular file (a
// symbolic link to one counts) of at most maxBytes. Neither blocks on a FIFO
// nor reads more than maxBytes + 1 bytes of anything.
ReadResult readRegularFile(const QString& path, qint64 maxBytes);

// The first bytes of the file at the path (at most that many, fewer for a
// shorter file) when it is a regular file of any size; the same refusals as
// readRegularFile otherwise.
ReadResult readRegularFileStart(const QString& path, qint64 bytes);

// Opens the file at the path for appending, creating it when nothing is
// there, with the given further open flags (Text, Unbuffered, ...), but only
// when it is a regular file (a symbolic link to one counts): the open never
// waits on a FIFO, and a device is never written. Returns an empty text when
// the file is open, otherwise why it is not, to follow the file's path in a
// log line ("is not a regular file", ...).
QString openRegularFileForAppending(QFile& file, const QString& path, QIODevice::OpenMode extraFlags);

// What restoreOwnerWriteBit did.
enum class WriteBit { Unchanged, Restored, Failed };

// Gives the owner of the file at the path the right to write it again, when
// it is a regular file (not a symbolic link) that the process owns and its
// owner may not write; its other permissions stay. A copy keeps the
// permissions of its source, so a copy of a read-only file is read-only
// too, which the program's own files must not be. Returns Restored when the
// bit was given, Failed when giving it failed (with the system's reason, to
// follow the path in a log line), and Unchanged otherwise: nothing there, not
// a regular file, another owner's file, or the bit already set. Does nothing
// off Unix.
WriteBit restoreOwnerWriteBit(const QString& path, QString* reason = nullptr);

// A new content for a path, written beside it under a temporary name and put
// in the path's place by renaming it there once it is whole. The name is
// replaced, whatever it is: a file of any owner or permissions, a symbolic
// link (never written through: the file it points to stays as it was), an
// empty folder (removed just before the rename), or nothing. A folder with
// anything in it (or one whose content cannot be listed) is left whole: the
// open refuses it, and so does the commit where it has filled since. So only
// such a folder, or a folder that cannot be written, keeps the new content
// out, and until the commit the path is as it was. The new file has the
// permissions of the file it replaces, with its owner's write bit, when that
// is a regular file of the process's own, and otherwise those of any new
// file. Uncommitted, the temporary file goes with the object.
//
// Threads: any, one at a time.
class ReplacementFile
{
public:
    explicit ReplacementFile(const QString& path);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // The path whose content is replaced.
    const QString& fileName() const { return mPath; }
    // Creates the temporary file beside the path; false when the folder
    // cannot take it (errorString() says why).
    bool open();
    bool isOpen() const { return mFile.isOpen(); }
    // Writes all of the bytes through to the file at once, so that a full
    // disk shows here and not only at the commit.
    bool write(const char* data, qint64 size);
    // Puts the written content in the path's place. False, with the path as
    // it was and the temporary file removed, when it cannot.
    bool commit();
    // Why the last call failed.
    QString errorString() const { return mError; }
    // Whether the last call failed because a folder that is not empty
    // stands at the path (it was left as it is).
    bool folderInTheWay() const { return mFolderInTheWay; }

private:
    // Closes and removes the temporary file.
    void discard();
    QString freeTemporaryName() const;

    QString mPath;
    QFile mFile;
    // The temporary file's name, once it has one.
    QString mTemporary;
    QString mError;
    bool mFolderInTheWay = false;
};

// Keeps what is at the path under the first free name of path + ".bak",
// ".bak.1", ".bak.2", ... A regular file of at most copyLimit bytes is
// copied, so the original stays where it is until it is replaced. Anything
// else (a FIFO, a device, a link to one, a larger file, a folder) is renamed:
// nothing blocks or is read without limit, and a link keeps pointing where it
// pointed. Returns the name it was kept under, or an empty text when it could
// not be kept.
QString keepAside(const QString& path, qint64 copyLimit);

} // namespace filesafety
