#include "core/FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace filesafety {

namespace {

constexpr int BACKUP_NAMES = 1000;
// Names tried for a replacement's temporary file before giving up.
constexpr int TEMPORARY_NAMES = 100;

QString tooLarge(qint64 maxBytes)
{
    return QString("is larger than %1 bytes").arg(maxBytes);
}

std::filesystem::path nativePath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Why a replacement is refused where a folder that is not empty stands.
constexpr const char* FOLDER_WITH_SOMETHING_IN_IT = "a folder with something in it stands there";

// Why the entry at the path keeps a replacement out: it is a folder (not a
// link to one) with something in it, or one whose content cannot be listed.
// Empty for anything else, an empty folder among them.
QString folderKeptWhole(const QString& path)
{
    const std::filesystem::path native = nativePath(path);
    std::error_code error;
    if (std::filesystem::symlink_status(native, error).type() != std::filesystem::file_type::directory)
        return QString();
    const bool empty = std::filesystem::is_empty(native, error);
    if (error)
        return "a folder whose content cannot be listed stands there: "
               + QString::fromLocal8Bit(error.message().c_str());
    return empty ? QString() : QString(FOLDER_WITH_SOMETHING_IN_IT);
}

#ifdef Q_OS_UNIX
// A descriptor of the file at the path, opened with the flags but without
// waiting (a FIFO would wait for the other side), when it is a regular file;
// otherwise -1, with the status and the reason. What the file is, is asked
// through the open handle, so that nothing can be swapped in between the
// question and the use. The descriptor blocks again as usual: a regular file
// never waits.
int openRegularDescriptor(const QString& path, int flags, ReadStatus* why, QString* reason,
                          struct stat* status)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ENOENT) {
            *why = ReadStatus::Missing;
            *reason = "does not exist";
        } else if (errno == ENXIO || errno == EISDIR) {
            // A FIFO without a reader refuses a write-only open that may not
            // wait; a folder refuses any open for writing.
            *why = ReadStatus::NotRegular;
            *reason = "is not a regular file";
        } else {
            *why = ReadStatus::Unreadable;
            *reason = QString("cannot be opened: %1").arg(std::strerror(errno));
        }
        return -1;
    }
    if (::fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
        ::close(fd);
        *why = ReadStatus::NotRegular;
        *reason = "is not a regular file";
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
#endif

// Reads a regular file: the whole of one of at most maxBytes, or, for only
// its start, the first maxBytes of one of any size.
ReadResult readRegular(const QString& path, qint64 maxBytes, bool startOnly)
{
    ReadResult result;
    QFile file;
#ifdef Q_OS_UNIX
    struct stat status = {};
    const int fd = openRegularDescriptor(path, O_RDONLY, &result.status, &result.reason, &status);
    if (fd < 0)
        return result;
    if (!startOnly && status.st_size > maxBytes) {
        ::close(fd);
        result.status = ReadStatus::TooLarge;
        result.reason = tooLarge(maxBytes);
        return result;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.reason = "cannot be opened";
        return result;
    }
#else
    const QFileInfo info(path);
    if (!entryExists(path)) {
        result.status = ReadStatus::Missing;
        result.reason = "does not exist";
        return result;
    }
    if (!info.isFile()) {
        result.status = ReadStatus::NotRegular;
        result.reason = "is not a regular file";
        return result;
    }
    if (!startOnly && info.size() > maxBytes) {
        result.status = ReadStatus::TooLarge;
        result.reason = tooLarge(maxBytes);
        return result;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.reason = "cannot be opened: " + file.errorString();
        return result;
    }
#endif
    // One byte more than allowed tells a file that grew since it was asked.
    result.bytes = file.read(startOnly ? maxBytes : maxBytes + 1);
    if (result.bytes.size() > maxBytes) {
        result.bytes.clear();
        result.status = ReadStatus::TooLarge;
        result.reason = tooLarge(maxBytes);
        return result;
    }
    if (file.error() != QFileDevice::NoError) {
        result.bytes.clear();
        result.reason = "cannot be read: " + file.errorString();
        return result;
    }
    result.status = ReadStatus::Ok;
    return result;
}

} // namespace

bool entryExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

ReadResult readRegularFile(const QString& path, qint64 maxBytes)
{
    return readRegular(path, maxBytes, false);
}

ReadResult readRegularFileStart(const QString& path, qint64 bytes)
{
    return readRegular(path, bytes, true);
}

QString openRegularFileForAppending(QFile& file, const QString& path, QIODevice::OpenMode extraFlags)
{
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append | extraFlags;
#ifdef Q_OS_UNIX
    ReadStatus why = ReadStatus::Unreadable;
    QString reason;
    struct stat status = {};
    const int fd = openRegularDescriptor(path, O_WRONLY | O_APPEND | O_CREAT, &why, &reason, &status);
    if (fd < 0)
        return reason;
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return "cannot be opened: " + file.errorString();
    }
    return QString();
#else
    if (entryExists(path) && !QFileInfo(path).isFile())
        return "is not a regular file";
    file.setFileName(path);
    if (!file.open(mode))
        return "cannot be opened: " + file.errorString();
    return QString();
#endif
}

WriteBit restoreOwnerWriteBit(const QString& path, QString* reason)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat status = {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & S_IWUSR) != 0)
        return WriteBit::Unchanged;
    if (::chmod(native.constData(), (status.st_mode & 07777) | S_IWUSR) != 0) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        return WriteBit::Failed;
    }
    return WriteBit::Restored;
#else
    Q_UNUSED(path);
    Q_UNUSED(reason);
    return WriteBit::Unchanged;
#endif
}

ReplacementFile::ReplacementFile(const QString& path)
    : mPath(path)
{
}

ReplacementFile::~ReplacementFile()
{
    discard();
}

void ReplacementFile::discard()
{
    mFile.close();
    if (!mTemporary.isEmpty())
        QFile::remove(mTemporary);
    mTemporary.clear();
}

QString ReplacementFile::freeTemporaryName() const
{
    return QString("%1.%2.new").arg(mPath).arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'));
}

bool ReplacementFile::open()
{
    discard();
    mError.clear();
    mFolderInTheWay = false;
    // A folder with anything in it is the user's: no new content is made
    // for its place.
    const QString refusal = folderKeptWhole(mPath);
    if (!refusal.isEmpty()) {
        mError = refusal;
        mFolderInTheWay = true;
        return false;
    }
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
#if defined(Q_OS_LINUX) && defined(O_TMPFILE)
    // A file without a name in the path's folder: nothing is left behind
    // however the replacement ends, even where the folder turns read-only
    // before the commit. It gets a name only when it is whole, through its
    // descriptor's entry in /proc.
    const QByteArray folder = QFile::encodeName(QFileInfo(mPath).absolutePath());
    int fd = -1;
    int why = EOPNOTSUPP;
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        why = errno;
    }
    if (fd >= 0) {
        if (mFile.open(fd, mode, QFileDevice::AutoCloseHandle))
            return true;
        ::close(fd);
        mError = mFile.errorString();
        return false;
    }
    // File systems without unnamed files (and a system without /proc) take
    // a named one.
    if (why != EOPNOTSUPP && why != EISDIR && why != EINVAL) {
        mError = QString::fromLocal8Bit(std::strerror(why));
        return false;
    }
#endif
    // A name of its own beside the path, in the same folder, so that the
    // rename stays on one file system. The open creates only a new file, so
    // nothing that is there already (a link among them) is written.
    for (int n = 0; n < TEMPORARY_NAMES; ++n) {
        const QString temporary = freeTemporaryName();
        mFile.setFileName(temporary);
        if (mFile.open(mode | QIODevice::NewOnly)) {
            mTemporary = temporary;
            return true;
        }
        mError = mFile.errorString();
        if (!entryExists(temporary))
            return false;
    }
    return false;
}

bool ReplacementFile::write(const char* data, qint64 size)
{
    if (mFile.write(data, size) == size)
        return true;
    mError = mFile.errorString();
    return false;
}

bool ReplacementFile::commit()
{
    mFolderInTheWay = false;
    if (!mFile.isOpen()) {
        mError = "nothing was written";
        return false;
    }
    const auto fail = [this](const QString& why) {
        mError = why;
        discard();
        return false;
    };
    const auto failForFolder = [&] {
        mFolderInTheWay = true;
        return fail(FOLDER_WITH_SOMETHING_IN_IT);
    };
#ifdef Q_OS_UNIX
    const int fd = mFile.handle();
    // The permissions of a file of the process's own that is replaced stay,
    // and its owner may write the new one.
    struct stat replaced = {};
    if (::lstat(QFile::encodeName(mPath).constData(), &replaced) == 0 && S_ISREG(replaced.st_mode)
        && replaced.st_uid == ::geteuid())
        ::fchmod(fd, (replaced.st_mode & 07777) | S_IWUSR);
    // Whole on the disk before it takes the name.
    if (::fsync(fd) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
#endif
#if defined(Q_OS_LINUX) && defined(O_TMPFILE)
    // The unnamed file gets a free name beside the path.
    if (mTemporary.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        for (int n = 0; n < TEMPORARY_NAMES && mTemporary.isEmpty(); ++n) {
            const QString temporary = freeTemporaryName();
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(temporary).constData(),
                         AT_SYMLINK_FOLLOW)
                == 0)
                mTemporary = temporary;
            else if (errno != EEXIST)
                return fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (mTemporary.isEmpty())
            return fail("no free name beside it");
    }
#endif
    mFile.close();
    if (mFile.error() != QFileDevice::NoError)
        return fail(mFile.errorString());
    // An empty folder at the path gives way. Only an empty one can be
    // removed, so a folder that has filled since the open stays whole.
    std::error_code error;
    const std::filesystem::path path = nativePath(mPath);
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::directory) {
#ifdef Q_OS_UNIX
        if (::rmdir(QFile::encodeName(mPath).constData()) != 0) {
            if (errno == ENOTEMPTY || errno == EEXIST)
                return failForFolder();
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
#else
        if (!QDir().rmdir(mPath))
            return failForFolder();
#endif
    }
    // The rename replaces the name itself: a link is replaced, not followed.
    // A folder that took the name since the removal stays.
    std::filesystem::rename(nativePath(mTemporary), path, error);
    if (error == std::errc::is_a_directory || error == std::errc::directory_not_empty)
        return failForFolder();
    if (error)
        return fail(QString::fromLocal8Bit(error.message().c_str()));
    mTemporary.clear();
    return true;
}

QString keepAside(const QString& path, qint64 copyLimit)
{
    QString backup;
    for (int n = 0; n < BACKUP_NAMES && backup.isEmpty(); ++n) {
        const QString name = path + (n == 0 ? QString(".bak") : QString(".bak.%1").arg(n));
        if (!entryExists(name))
            backup = name;
    }
    if (backup.isEmpty())
        return QString();

    const ReadResult content = readRegularFile(path, copyLimit);
    if (content.ok()) {
        QFile copy(backup);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return QString();
        if (copy.write(content.bytes) != content.bytes.size() || !copy.flush()) {
            copy.close();
            copy.remove();
            return QString();
        }
        return backup;
    }
    if (content.status == ReadStatus::Missing && !entryExists(path))
        return QString();
    // The entry itself moves: the link, not what it points to.
    std::error_code error;
    std::filesystem::rename(nativePath(path), nativePath(backup), error);
    return error ? QString() : backup;
}

} // namespace filesafety
