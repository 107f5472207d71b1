// A data folder that cannot take writes: on a read-only file system, and on
// a disk that fills up while the program runs. The program says so clearly
// and overwrites nothing. Each test puts its process into a mount namespace
// of its own and mounts a small file system over its data home, which needs
// root (CI runs as root); elsewhere the tests are skipped.
#include "app/MeloriaApplication.h"
#include "tests/support/TestSupport.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Whether this process runs one thread only: a mount namespace made by
// unshare belongs to the calling thread, so it must be the only one.
bool singleThreaded()
{
    const QByteArray status = readFile("/proc/self/status");
    return status.contains("\nThreads:\t1\n");
}

// Mounts a tmpfs of the given size over the folder, in a mount namespace
// that only this process sees. Empty on success, else why not.
QString mountPrivateDisk(const QString& folder, qint64 bytes)
{
    if (geteuid() != 0)
        return "mounting needs root";
    if (!singleThreaded())
        return "the test process already runs threads";
    if (unshare(CLONE_NEWNS) != 0)
        return QString("unshare: %1").arg(qt_error_string(errno));
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QString("private mounts: %1").arg(qt_error_string(errno));
    QDir().mkpath(folder);
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0)
        return QString("tmpfs: %1").arg(qt_error_string(errno));
    return QString();
}

// Unmounts the private disk before the data home is removed.
class PrivateDisk
{
public:
    explicit PrivateDisk(const QString& folder)
        : mFolder(folder)
    {
    }
    ~PrivateDisk() { umount2(QFile::encodeName(mFolder).constData(), MNT_DETACH); }
    PrivateDisk(const PrivateDisk&) = delete;
    PrivateDisk& operator=(const PrivateDisk&) = delete;

private:
    QString mFolder;
};

bool remountReadOnly(const QString& folder)
{
    return mount("tmpfs", QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Every file under the folder with its bytes.
QMap<QString, QByteArray> filesUnder(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(folder.size()), readFile(path));
    }
    return files;
}

// Sends what the process writes to its standard error output into a file
// while it lives: the messages that no log file could take.
class StderrCapture
{
public:
    explicit StderrCapture(const QString& path)
        : mPath(path)
    {
        std::fflush(stderr);
        mSaved = dup(STDERR_FILENO);
        const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        std::fflush(stderr);
        return QString::fromUtf8(readFile(mPath));
    }
    void restore()
    {
        if (mSaved < 0)
            return;
        std::fflush(stderr);
        dup2(mSaved, STDERR_FILENO);
        close(mSaved);
        mSaved = -1;
    }

private:
    QString mPath;
    int mSaved = -1;
};

// A whole data folder as a run of the program leaves it, with a chord in
// the auto-save file and 16 voices (a quick start).
void runOnce()
{
    ProgramArguments args;
    MeloriaApplication app(args.argc, args.argv);
    ASSERT_TRUE(app.init());
    app.term();
}

constexpr qint64 DISK_BYTES = 4 * 1024 * 1024;

// The data folder is read-only: the program cannot prepare its runtime
// patches and ends with its message box; the log cannot be opened, so its
// messages name the files on the standard error output. Not a byte of the
// folder changes.
TEST(DiskFaults, AReadOnlyDataFolderEndsTheStartWithAMessageAndChangesNothing)
{
    ScopedDataHome home;
    const QString data = home.dataHome();
    const QString why = mountPrivateDisk(data, DISK_BYTES);
    if (!why.isEmpty())
        GTEST_SKIP() << "no private file system for the data folder: " << why.toStdString();
    const PrivateDisk disk(data);
    const QString folder = home.programDataFolder();
    QDir().mkpath(folder);
    ASSERT_TRUE(writeFile(folder + "/options.json", "{\"mainPatchNumberOfVoices\": 16}\n"));
    ASSERT_TRUE(writeFile(folder + "/.temp.qmch", "3/2 5/4 0\n"));
    runOnce();
    const QMap<QString, QByteArray> before = filesUnder(folder);
    ASSERT_TRUE(before.contains("/arbor_v2.json"));
    ASSERT_TRUE(before.contains("/patch/arbor_main.pd"));
    ASSERT_TRUE(remountReadOnly(data));

    StderrCapture errors(home.root() + "/stderr.txt");
    {
        ProgramArguments args;
        MeloriaApplication app(args.argc, args.argv);
        clearAnsweredBoxes();
        EXPECT_FALSE(app.init());
        EXPECT_EQ(answeredBoxes(), QStringList{"Initialisation of patch directory failed. This means no audio "
                                               "playback will be possible.\n\nThe program will now shut down."});
    }
    const QString text = errors.text();
    errors.restore();
    EXPECT_TRUE(text.contains(QString("Couldn't open log file %1/log.txt for writing.").arg(folder)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(folder + "/patch/arbor_main.pd")) << text.toStdString();
    EXPECT_EQ(filesUnder(folder), before);
}

// The disk fills up while the program runs: closing it cannot save the
// options or the chords. The old files stay whole, no half-written file or
// leftover is there, and each file is named with the reason; the log cannot
// take these messages either, so they go to the standard error output.
TEST(DiskFaults, AFullDiskAtCloseKeepsTheOldFilesAndSaysWhy)
{
    ScopedDataHome home;
    const QString data = home.dataHome();
    const QString why = mountPrivateDisk(data, DISK_BYTES);
    if (!why.isEmpty())
        GTEST_SKIP() << "no private file system for the data folder: " << why.toStdString();
    const PrivateDisk disk(data);
    const QString folder = home.programDataFolder();
    QDir().mkpath(folder);
    const QByteArray oldOptions = "{\"mainPatchNumberOfVoices\": 16, \"udpPort\": 8890}\n";
    const QByteArray oldChords = "3/2 5/4 0\n";
    ASSERT_TRUE(writeFile(folder + "/options.json", oldOptions));
    ASSERT_TRUE(writeFile(folder + "/.temp.qmch", oldChords));

    StderrCapture errors(home.root() + "/stderr.txt");
    QMap<QString, QByteArray> before;
    {
        ProgramArguments args;
        MeloriaApplication app(args.argc, args.argv);
        ASSERT_TRUE(app.init());
        // Everything written so far stays; then a big file takes the rest.
        before = filesUnder(folder);
        QFile filler(data + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) > 0) {
        }
        filler.close();
        // The log's last block has room left: fill it too, so that the log
        // can take no message any more.
        QFile log(folder + "/log.txt");
        ASSERT_TRUE(log.open(QIODevice::Append | QIODevice::Unbuffered));
        while (log.write("#", 1) == 1) {
        }
        log.close();
        QTimer::singleShot(0, app.mMainWindow, &QWidget::close);
        EXPECT_EQ(app.exec(), 0);
        app.term();
    }
    const QString text = errors.text();
    errors.restore();

    EXPECT_EQ(readFile(folder + "/options.json"), oldOptions);
    EXPECT_EQ(readFile(folder + "/.temp.qmch"), oldChords);
    // Nothing else was added, removed or changed but the log.
    QMap<QString, QByteArray> after = filesUnder(folder);
    before.remove("/log.txt");
    after.remove("/log.txt");
    EXPECT_EQ(after.keys(), before.keys());
    EXPECT_EQ(after, before);
    // The log has no room: the messages went to the standard error output.
    const QString said = text;
    for (const QString& file : {folder + "/options.json", folder + "/.temp.qmch"}) {
        const QStringList lines = said.split('\n');
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
            return line.contains(file) && line.contains("No space left on device");
        })) << file.toStdString() << "\n" << said.right(3000).toStdString();
    }
}

} // namespace
