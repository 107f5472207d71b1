/*
 * Prepares the process for every fuzz target before its first input. LLVMFuzzerInitialize makes a
 * temporary folder, points HOME and XDG_DATA_HOME at it, names the application and creates the
 * QCoreApplication, so that the AppDataLocation that dataFolder() reads lies inside that folder.
 * It then installs the message handler and creates the data folder. writeDataFile and the targets
 * depend on that folder existing, and every broken promise goes through fail().
 */
#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// QCoreApplication keeps references to argc and argv, so both live in static storage for the whole
// run.
int sArgc = 1;
char sName[] = "meloria-fuzz";
char* sArgv[] = {sName, nullptr};

std::unique_ptr<QTemporaryDir> sHome;

// Every message below fatal is dropped silently; a fatal one is printed and aborts as Qt itself
// would.
void dropMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fatal message: %s\n", qPrintable(text));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Never the user's own files: the data folder lies in a temporary folder
    // that is removed when the run ends.
    sHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/meloria-fuzz-XXXXXX");
    if (!sHome->isValid())
        fuzz::fail("no temporary folder for the data folder");
    // Both variables are set before any standard path is asked for, so the paths resolve under the
    // temporary folder.
    qputenv("XDG_DATA_HOME", sHome->path().toLocal8Bit());
    qputenv("HOME", sHome->path().toLocal8Bit());
    QCoreApplication::setApplicationName("Corvane Meloria");
    new QCoreApplication(sArgc, sArgv);
    // At a normal exit the folder and the files the targets wrote are removed; an abort from
    // fail() does not run exit handlers.
    std::atexit([] { sHome.reset(); });
    qInstallMessageHandler(dropMessages);
    // The application name is already set here, and the folder's path contains it.
    if (!QDir().mkpath(fuzz::dataFolder()))
        fuzz::fail("the data folder cannot be made");
    return 0;
}

namespace fuzz {

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void writeDataFile(const QString& name, const std::uint8_t* data, std::size_t size)
{
    QFile file(dataFolder() + "/" + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        fail("a data file cannot be written");
}

void fail(const char* what)
{
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

} // namespace fuzz
