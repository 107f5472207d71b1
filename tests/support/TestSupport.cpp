/*
 * Helpers shared by the test programs: temporary data homes, scoped environment variables,
 * application objects made on demand, a timer that answers modal dialogs, a nesting capture of Qt
 * messages, polling waits and hang guards, odd file-system entries, and ways to run a test in a
 * fresh copy of the test program or code in a forked child. The state they share is process-wide
 * and sits in an anonymous namespace: the answered box texts and planned answers that the dialog
 * closer uses, and the captured messages with the capture depth and the handler they displaced.
 * Guards restore what they changed in their destructors, so their lifetimes must nest.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Guards sBoxes, which the closer fills on the GUI thread and which answeredBoxes or
// clearAnsweredBoxes may read from another thread.
QMutex sBoxMutex;
QStringList sBoxes;
QList<std::function<bool(QWidget*)>> sPlannedAnswers; // GUI thread only

// A std::mutex, whose locking ThreadSanitizer sees also when it is taken in
// code built without it (a QMutex's is not): a test built with it logs from
// several threads into the capture.
std::mutex sCaptureMutex;
QStringList sCaptured;
// Number of live MessageCapture objects. The handler is installed when it goes from 0 to 1 and put
// back when it returns to 0. It is guarded by sCaptureMutex, like sCaptured and sPreviousHandler.
int sCaptureDepth = 0;
QtMessageHandler sPreviousHandler = nullptr;

// Installed only while at least one MessageCapture lives, so it keeps every message of that time,
// whatever its type.
void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(sCaptureMutex);
        sCaptured.append(message);
    }
    // Called outside the lock, so the earlier handler never runs while the capture mutex is held.
    if (sPreviousHandler)
        sPreviousHandler(type, context, message);
}

// Answers every modal message box with its default (or escape) button so
// that code under test that asks the user never blocks a test.
void installBoxCloser()
{
    // Parented to the application object, so the timer goes with it. Every 20 ms it looks at the
    // active modal widget, if there is one.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Planned answers come before the default handling. An answer that returns false leaves
        // the dialog to the default below, and its plan stays first in the list.
        if (!sPlannedAnswers.isEmpty()) {
            // A planned answer meets the dialog as a user does: once it is
            // the active window. Its activation moves the keyboard focus
            // (into a file dialog's name field, say), and an answer given
            // before that could be undone or ignored by it.
            if (!modal->isActiveWindow()) {
                modal->activateWindow();
                return;
            }
            // The box text is read before the answer runs, because answering may close the box.
            const auto answer = sPlannedAnswers.first();
            const QString text = box ? box->text() : QString();
            if (answer(modal)) {
                sPlannedAnswers.removeFirst();
                if (box) {
                    QMutexLocker lock(&sBoxMutex);
                    sBoxes.append(text);
                }
                return;
            }
        }
        // A dialog that is not a message box is rejected, and its text is not recorded.
        if (!box) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            return;
        }
        {
            QMutexLocker lock(&sBoxMutex);
            sBoxes.append(box->text());
        }
        // The button is chosen in this order: the default, else the escape button, else the first
        // button. A box with no buttons is ended with done(0).
        QAbstractButton* button = box->defaultButton();
        if (!button)
            button = box->escapeButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
        else
            box->done(0);
    });
    timer->start();
}

} // namespace

} // namespace testsupport

// Runs each time an application object is constructed. Only a QApplication gets the closer, since
// only widgets can be modal.
static void meloriaTestStartup()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        testsupport::installBoxCloser();
}
Q_COREAPP_STARTUP_FUNCTION(meloriaTestStartup)

namespace testsupport {

// Saves XDG_DATA_HOME and HOME before changing them. The destructor puts both back, and the
// temporary folder is removed with the object.
ScopedDataHome::ScopedDataHome()
    : mOldData(qgetenv("XDG_DATA_HOME"))
    , mOldHome(qgetenv("HOME"))
{
    mDir.setAutoRemove(true);
    qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
    qputenv("HOME", (mDir.path() + "/home").toLocal8Bit());
}

ScopedDataHome::~ScopedDataHome()
{
    qputenv("XDG_DATA_HOME", mOldData);
    qputenv("HOME", mOldHome);
}

// Unlike programDataFolder, this depends on the current application object's names as well as on
// XDG_DATA_HOME.
QString ScopedDataHome::appDataFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString ScopedDataHome::programDataFolder() const
{
    return programDataFolderIn(dataHome());
}

QString programDataFolderIn(const QString& dataHome)
{
    // The application name that the program gives itself at start-up.
    return dataHome + "/Corvane Meloria";
}

// Does nothing when any application object already exists, even a plain QCoreApplication, so a
// test that needs widgets must call this before ensureCoreApp. argc and argv are static because
// the application keeps references to them. The object is never deleted.
void ensureGuiApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "meloria-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    installBoxCloser();
}

void ensureCoreApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "meloria-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

QStringList answeredBoxes()
{
    QMutexLocker lock(&sBoxMutex);
    return sBoxes;
}

void clearAnsweredBoxes()
{
    QMutexLocker lock(&sBoxMutex);
    sBoxes.clear();
}

void planDialogAnswer(const std::function<bool(QWidget*)>& answer)
{
    sPlannedAnswers.append(answer);
}

void clearPlannedAnswers()
{
    sPlannedAnswers.clear();
}

// Captures nest. Only the outermost one clears the earlier text and installs the handler, so an
// inner capture also sees what the outer one already collected.
MessageCapture::MessageCapture()
{
    std::lock_guard<std::mutex> lock(sCaptureMutex);
    if (sCaptureDepth++ == 0) {
        sCaptured.clear();
        sPreviousHandler = qInstallMessageHandler(captureHandler);
    }
}

// Only the last capture to go restores the handler. The captured text stays until the next
// outermost capture starts.
MessageCapture::~MessageCapture()
{
    std::lock_guard<std::mutex> lock(sCaptureMutex);
    if (--sCaptureDepth == 0)
        qInstallMessageHandler(sPreviousHandler);
}

QStringList MessageCapture::messages() const
{
    std::lock_guard<std::mutex> lock(sCaptureMutex);
    return sCaptured;
}

// Counts messages that contain the text, once each: a message holding it twice counts as one.
int MessageCapture::count(const QString& text) const
{
    int n = 0;
    for (const QString& message : messages())
        if (message.contains(text))
            ++n;
    return n;
}

// Polls in rounds. Each round processes events for up to 5 ms when an application object exists,
// then sleeps 2 ms. After the deadline the predicate is asked once more, so a condition met during
// the last sleep still counts.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// Shared by the guard and its watcher thread. It lives on the heap so that the thread's pointer
// stays valid until the destructor has joined it.
struct HangGuard::State
{
    std::mutex lock;
    std::condition_variable left;
    bool done = false;
    std::thread watcher;
};

HangGuard::HangGuard(const char* what, int timeoutMs)
    : mState(new State)
{
    State* state = mState;
    // The string what must stay valid for the guard's whole life, because the thread reads it only
    // on timeout. The predicate form of wait_for ignores spurious wakeups and returns true once
    // done is set.
    state->watcher = std::thread([state, what, timeoutMs] {
        std::unique_lock<std::mutex> lock(state->lock);
        if (state->left.wait_for(lock, std::chrono::milliseconds(timeoutMs), [state] { return state->done; }))
            return;
        std::fprintf(stderr, "\n%s did not return within %d s: it hangs\n", what, timeoutMs / 1000);
        std::fflush(stderr);
        // _Exit ends the process at once with status 3, skipping the destructors and atexit
        // handlers that the hung call might block. The message shows whole seconds: 60000 ms
        // prints 60.
        std::_Exit(3);
    });
}

HangGuard::~HangGuard()
{
    {
        // Setting done under the lock means the watcher cannot check it and then start waiting
        // just after the notification has gone.
        std::lock_guard<std::mutex> lock(mState->lock);
        mState->done = true;
    }
    mState->left.notify_all();
    mState->watcher.join();
    delete mState;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // True only when every byte was written. The file is truncated first.
    return file.write(bytes) == bytes.size();
}

const std::vector<NastyCase>& nastyCases()
{
    static const std::vector<NastyCase> cases = {
        {NastyEntry::Fifo, "a FIFO"},
        {NastyEntry::LinkToDevZero, "a link to /dev/zero"},
        {NastyEntry::Folder, "a folder"},
        {NastyEntry::DanglingLink, "a link to nothing"},
        {NastyEntry::Oversized, "a file too large"},
    };
    return cases;
}

// No kind replaces an existing entry: mkfifo, symlink and mkdir refuse an existing path, and
// NewOnly makes open fail on one. The dangling link points at the path plus ".nowhere", which must
// not exist.
bool makeNastyEntry(NastyEntry kind, const QString& path, qint64 oversize)
{
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case NastyEntry::Fifo:
        return ::mkfifo(native.constData(), 0644) == 0;
    case NastyEntry::LinkToDevZero:
        return ::symlink("/dev/zero", native.constData()) == 0;
    case NastyEntry::Folder:
        return QDir().mkdir(path);
    case NastyEntry::DanglingLink:
        return ::symlink((native + ".nowhere").constData(), native.constData()) == 0;
    case NastyEntry::Oversized: {
        QFile file(path);
        // Resizing past the end makes a sparse file of oversize zero bytes. With the default
        // oversize of 0, the file is empty.
        return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.resize(oversize);
    }
    }
    return false;
}

QString entryKind(const QString& path)
{
    // Uses lstat, so a link is reported as a link and not as its target. Devices and sockets give
    // "other".
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return "none";
    if (S_ISLNK(status.st_mode))
        return "link";
    if (S_ISFIFO(status.st_mode))
        return "fifo";
    if (S_ISDIR(status.st_mode))
        return "folder";
    return S_ISREG(status.st_mode) ? "file" : "other";
}

mode_t newFileMode()
{
    // The kernel tells the umask without changing it; where /proc cannot say
    // (hidden by a test), it is set and put back, while no other thread of
    // the test makes a file.
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            bool ok = false;
            // Every line is parsed, but only the octal value on the "Umask:" line counts. For a
            // umask of 022 the result is 0666 & ~022 = 0644.
            const mode_t mask = mode_t(line.mid(6).trimmed().toUInt(&ok, 8));
            if (line.startsWith("Umask:") && ok)
                return 0666 & ~mask;
        }
    }
    // umask cannot be read without being set, so the mask is 0 between these two calls.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const QByteArray& value)
    : mName(name)
    , mWasSet(qEnvironmentVariableIsSet(name))
    , mOld(qgetenv(name))
{
    qputenv(name, value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (mWasSet)
        qputenv(mName, mOld);
    else
        qunsetenv(mName);
}

QString ownMountsUnavailable()
{
    if (qEnvironmentVariable("MELORIA_IN_OWN_WORLD") != "1")
        return "the test does not run in a world of its own (tests/jack/own-world.sh)";
    if (geteuid() != 0)
        return "mounting needs root";
    // The world's mount namespace is the test's alone: the process that
    // started the test lives in another.
    struct stat own = {};
    struct stat starter = {};
    const QByteArray starterNamespace = "/proc/" + QByteArray::number(getppid()) + "/ns/mnt";
    if (stat("/proc/self/ns/mnt", &own) != 0 || stat(starterNamespace.constData(), &starter) != 0)
        return "the mount namespaces cannot be told apart";
    // Both ns/mnt paths resolve to namespace inodes, and an equal device and inode means one
    // shared namespace.
    if (own.st_dev == starter.st_dev && own.st_ino == starter.st_ino)
        return "the test shares its mount namespace with the process that started it";
    return QString();
}

namespace {

// The variable that names the one test a process was started for.
constexpr const char* OWN_PROCESS_VARIABLE = "MELORIA_TEST_OWN_PROCESS";

QString currentTestName()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test ? QString("%1.%2").arg(test->test_suite_name(), test->name()) : QString();
}

} // namespace

// True only in a process that runInOwnProcess started for the test now running, because the
// variable holds that test's suite and name.
bool inOwnProcess()
{
    const QString name = currentTestName();
    return !name.isEmpty() && qEnvironmentVariable(OWN_PROCESS_VARIABLE) == name;
}

void runInOwnProcess()
{
    const QString name = currentTestName();
    ASSERT_FALSE(name.isEmpty()) << "runInOwnProcess outside a test";
    const QString program = QFile::symLinkTarget("/proc/self/exe");
    ASSERT_FALSE(program.isEmpty()) << "this test program's path is not known";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(OWN_PROCESS_VARIABLE, name);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The process goes with this one, also when this one is killed (a
    // timeout of the test runner).
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The filter names this one test, and the child's environment carries its name. So in the
    // child inOwnProcess is true and the body goes on.
    process.start(program, {"--gtest_filter=" + name});
    ASSERT_TRUE(process.waitForStarted(-1)) << process.errorString().toStdString();
    // The test guards itself against a hang there.
    process.waitForFinished(-1);
    // With MergedChannels, stdout and stderr come back as one stream, printed here after the child
    // has ended.
    const QByteArray output = process.readAll();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout);
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << name.toStdString() << " crashed in its own process";
    // The filter must have found the test, and nothing else.
    if (process.exitCode() == 0 && output.contains("[  SKIPPED ] 1 test"))
        GTEST_SKIP() << "skipped in its own process";
    EXPECT_EQ(process.exitCode(), 0) << name.toStdString() << " failed in its own process";
    // This summary line is missing when the filter matched no test or more than one.
    EXPECT_TRUE(output.contains("[==========] 1 test from 1 test suite ran."))
        << name.toStdString() << " did not run alone in its own process";
}

int runInChild(const std::function<int()>& body, bool dropPrivileges)
{
    // The child runs body and leaves with _exit. It therefore runs none of the test program's
    // atexit handlers or static destructors, and never returns into the test.
    const pid_t pid = fork();
    if (pid == 0) {
        if (dropPrivileges && geteuid() == 0) {
            // setgid comes first, because once setuid has dropped root the group can no longer be
            // changed. A failure ends the child with status 97.
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(97);
        }
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // Returns -1 when fork or waitpid failed and -2 when the child did not exit normally (a
    // signal, say). Otherwise it returns the child's exit status, of which only the low 8 bits
    // survive.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

} // namespace testsupport
