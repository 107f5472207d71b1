#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <sys/types.h>

class QWidget;

#include <ostream>

// Readable failure messages for Qt's strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[';
    for (qsizetype i = 0; i < list.size(); ++i)
        *out << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
    *out << ']';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.toStdString() << '"';
}
QT_END_NAMESPACE

namespace testsupport {

// A fresh, empty data folder for one test: XDG_DATA_HOME (and HOME) point
// into a temporary folder for the fixture's life, so nothing touches the
// user's own files.
class ScopedDataHome
{
public:
    ScopedDataHome();
    ~ScopedDataHome();

    // The folder that QStandardPaths::AppDataLocation gives for the program.
    QString appDataFolder() const;
    QString root() const { return mDir.path(); }
    // XDG_DATA_HOME while the fixture lives, which a program started by the
    // test gets too.
    QString dataHome() const { return root() + "/data"; }
    // The program's own data folder in it, whatever the test's application
    // object is called.
    QString programDataFolder() const;

private:
    QTemporaryDir mDir;
    QByteArray mOldData;
    QByteArray mOldHome;
};

// Sets an environment variable for the object's life and puts back what was
// there before (unset where it was unset), so that no later test of the same
// process meets the value.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const QByteArray& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* mName;
    bool mWasSet;
    QByteArray mOld;
};

// The program's data folder under a data home (XDG_DATA_HOME).
QString programDataFolderIn(const QString& dataHome);

// The command line of an application object made in a test: the program
// name alone. The application keeps argc and argv, so this lives as long as
// the application does.
struct ProgramArguments
{
    ProgramArguments() = default;
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    int argc = 1;
    char name[8] = "meloria";
    char* argv[2] = {name, nullptr};
};

// The QApplication of the test process, made on first use (offscreen).
void ensureGuiApp();
// A QCoreApplication for tests without widgets, made on first use.
void ensureCoreApp();

// Texts of the modal message boxes that the tests' box closer answered with
// their default button, oldest first. The closer runs in every test program
// once an application object exists.
QStringList answeredBoxes();
void clearAnsweredBoxes();

// Plans the answer to a coming modal dialog: the closer hands each modal
// dialog, once it is the active window, to the oldest planned answer, which
// returns whether it answered it; a dialog that no plan answered gets the
// default (a message box its default button, any other dialog is rejected).
void planDialogAnswer(const std::function<bool(QWidget* dialog)>& answer);
// Unused plans are dropped.
void clearPlannedAnswers();

// Captures the text of every Qt message while alive (the previous handler
// still receives them).
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    QStringList messages() const;
    // Number of captured messages that contain the text.
    int count(const QString& text) const;
    bool contains(const QString& text) const { return count(text) > 0; }
};

// Waits, processing events, until the predicate holds or the time runs out.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 20000);

// Builds with AddressSanitizer run the program several times slower; time
// limits that are about the machine, not about a promise of the program,
// grow by this factor there (hang guards among them).
constexpr int SLOWNESS =
#if defined(MELORIA_SANITIZE)
    4;
#else
    1;
#endif

// A guard against a call that never returns, not a measure of speed: when
// the scope is not left within the time, the test program ends at once with
// a line that names what did not return (a hang fails plainly and quickly,
// also when the test runs by hand). The time is far beyond what the work
// takes on any machine, however busy.
class HangGuard
{
public:
    explicit HangGuard(const char* what, int timeoutMs = HANG_TIMEOUT_MS);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    static constexpr int HANG_TIMEOUT_MS = 60000;

private:
    struct State;
    State* mState;
};

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

// Entries that are not the regular files they seem: a reader must refuse
// them without blocking (a FIFO waits for a writer) or reading without end
// (/dev/zero never ends).
enum class NastyEntry { Fifo, LinkToDevZero, Folder, DanglingLink, Oversized };
struct NastyCase
{
    NastyEntry kind;
    const char* name;
};
// Every kind, with a name for the test's trace.
const std::vector<NastyCase>& nastyCases();
// Puts an entry of the kind at the path (replacing nothing: the path must be
// free). Oversized is a regular file of oversize bytes of zeros (sparse, so
// cheap). True when it was made.
bool makeNastyEntry(NastyEntry kind, const QString& path, qint64 oversize = 0);
// What is at the path now: "fifo", "link", "folder", "file" or "none";
// asked without opening it.
QString entryKind(const QString& path);

// The permissions of a file made new by this process: 0666 less the umask
// in force, whatever the user running the tests has set.
mode_t newFileMode();

// Why the test cannot mount file systems that only it sees; empty where it
// can. Mounting needs root and a mount namespace of the test's own, which
// tests/jack/own-world.sh gives each test.
QString ownMountsUnavailable();

// Runs a function in a child process and returns its exit status. With
// dropPrivileges the child runs as an unprivileged user when the tests run as
// root, so that file permissions apply.
int runInChild(const std::function<int()>& body, bool dropPrivileges);

// A test whose point is to leave state behind for its whole process (an
// audio library given up, a filter on the process's system calls), or that
// must not meet what earlier tests of its process left there, runs in a
// process of its own: this test program started anew for that test alone.
// Its body begins with
//
//     if (!inOwnProcess()) {
//         runInOwnProcess();
//         return;
//     }
//
// inOwnProcess() is true in the process started for the test. There the body
// goes on; everywhere else runInOwnProcess() starts that process, waits for
// it, prints its output and takes its outcome as this test's (passed,
// failed or skipped). The process started gets this process's environment.
bool inOwnProcess();
void runInOwnProcess();

} // namespace testsupport
