#include "tests/support/ProgramProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <vector>

// Last: Xlib's macros (None, Bool, Status, ...) must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace testsupport;

namespace {

// A virtual X server of the test's own, on the first free display from :90.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        for (int n = 90; n < 190 && !mDisplay; ++n) {
            if (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(n))
                || QFileInfo::exists(QString("/tmp/.X%1-lock").arg(n)))
                continue;
            mName = QString(":%1").arg(n);
            mServer.start("Xvfb", {mName, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
            if (!mServer.waitForStarted(10000))
                return;
            // The server has its display once the display's lock file names
            // it. Another one that took the number first (another test run's)
            // makes this one end, and is never taken for it.
            const QString lock = QString("/tmp/.X%1-lock").arg(n);
            waitUntil([&] {
                if (mServer.state() == QProcess::NotRunning)
                    return true;
                if (readFile(lock).trimmed() != QByteArray::number(mServer.processId()))
                    return false;
                mDisplay = XOpenDisplay(mName.toLocal8Bit().constData());
                return mDisplay != nullptr;
            }, 10000);
            if (!mDisplay && mServer.state() != QProcess::NotRunning) {
                mServer.terminate();
                mServer.waitForFinished(10000);
            }
        }
    }
    ~VirtualDisplay()
    {
        if (mDisplay)
            XCloseDisplay(mDisplay);
        mServer.terminate();
        mServer.waitForFinished(10000);
    }
    Display* display() const { return mDisplay; }
    const QString& name() const { return mName; }

    // The viewable top-level windows of the process.
    std::vector<Window> windowsOf(qint64 pid)
    {
        std::vector<Window> found;
        Window root = DefaultRootWindow(mDisplay), parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(mDisplay, root, &root, &parent, &children, &count))
            return found;
        const Atom pidAtom = XInternAtom(mDisplay, "_NET_WM_PID", False);
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(mDisplay, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(mDisplay, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success && data) {
                if (items == 1 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid)
                    found.push_back(children[i]);
                XFree(data);
            }
        }
        if (children)
            XFree(children);
        return found;
    }
    QString nameOf(Window window)
    {
        char* text = nullptr;
        QString name;
        if (XFetchName(mDisplay, window, &text) && text) {
            name = QString::fromLocal8Bit(text);
            XFree(text);
        }
        return name;
    }
    bool isTransient(Window window)
    {
        Window owner = 0;
        return XGetTransientForHint(mDisplay, window, &owner) && owner != 0;
    }
    // What a window manager sends when the user closes the window.
    void requestClose(Window window)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(mDisplay, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(mDisplay, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(mDisplay, window, False, NoEventMask, &event);
        XFlush(mDisplay);
    }

private:
    QString mName;
    QProcess mServer;
    Display* mDisplay = nullptr;
};

// The program on the virtual display, in a fresh data folder, as a new user
// starts it for the first time.
class ProgramOnDisplay : public ProgramProcess
{
public:
    ProgramOnDisplay(const QString& display, const QString& dataHome, const QString& updateFeed)
        : ProgramProcess(dataHome)
    {
        setEnvironment("DISPLAY", display);
        setEnvironment("QT_QPA_PLATFORM", "xcb");
        setEnvironment("MELORIA_UPDATE_FEED", updateFeed);
    }
};

// One close request from the window manager ends the program, however soon
// after the main window appears it comes: also while the start-up update
// check's failure box is open beside the window (a modal box would swallow
// the request). Started and closed many times in a row, each a first start.
TEST(CloseRequest, OneCloseRequestEndsTheProgramRightAfterTheWindowAppears)
{
    ensureCoreApp();
    VirtualDisplay x;
    ASSERT_NE(x.display(), nullptr) << "no virtual X server could start";
    constexpr int RUNS = 8;
    for (int run = 0; run < RUNS; ++run) {
        // Every other run the update feed cannot be reached, so that the
        // start-up check's failure box is open when the request comes.
        const bool withBox = run % 2 == 0;
        SCOPED_TRACE("run " + std::to_string(run) + (withBox ? " with the update failure box" : ""));
        QTemporaryDir home;
        ProgramOnDisplay program(x.name(), home.path(), withBox ? "https://127.0.0.1:1/updates.json" : "");
        ASSERT_TRUE(program.start());

        Window main = 0;
        const bool ready = waitUntil([&] {
            if (!program.running())
                return true;
            main = 0;
            bool box = false;
            for (Window window : x.windowsOf(program.pid())) {
                if (x.nameOf(window) == "Corvane Meloria 2")
                    main = window;
                else if (x.isTransient(window))
                    box = true;
            }
            return main != 0 && (box || !withBox);
        }, 60000);
        ASSERT_TRUE(ready && main != 0 && program.running()) << program.report();

        x.requestClose(main);
        const int status = program.waitForExit(60000);
        ASSERT_NE(status, ProgramProcess::TIMED_OUT)
            << "one close request did not end the program\n" << program.report();
        EXPECT_EQ(status, 0) << program.report();
        // It ended the ordinary way: the options were saved at the close.
        EXPECT_EQ(QJsonDocument::fromJson(readFile(program.dataFolder() + "/options.json")).object().size(), 33);
    }
}

} // namespace
