// Starts a program and prints how long it took from the exec to the first
// top-level window with the given title being mapped on the X display, then
// ends the program with SIGTERM (SIGKILL after a few seconds).
//
// Usage: startup_probe <title> <timeout s> <program> [arguments...]
// Prints "mapped <ms> <exec wall clock, seconds since the epoch>" or
// "timeout"; exit status 0 when the window appeared.
//
// The window is watched through the root window's MapNotify events, selected
// before the program starts, so no mapping can be missed.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The window's title (WM_NAME), or empty.
std::string titleOf(Display* display, Window window)
{
    XTextProperty property{};
    std::string title;
    if (XGetWMName(display, window, &property) && property.value) {
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
    }
    return title;
}

// Ends the program: SIGTERM, and SIGKILL if it has not ended within 5 s.
void endProgram(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    std::fprintf(stderr, "startup_probe: the program did not end on SIGTERM; killing it\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: startup_probe <title> <timeout s> <program> [arguments...]\n");
        return 2;
    }
    const std::string wanted = argv[1];
    const double timeoutMs = std::atof(argv[2]) * 1000.0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_probe: cannot open the display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const double start = nowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "startup_probe: cannot start %s: %s\n", argv[3], std::strerror(errno));
        _exit(127);
    }

    const int fd = ConnectionNumber(display);
    double mapped = -1;
    while (mapped < 0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify || event.xmap.override_redirect)
                continue;
            if (titleOf(display, event.xmap.window).find(wanted) != std::string::npos) {
                mapped = nowMs() - start;
                break;
            }
        }
        if (mapped >= 0)
            break;
        const double left = timeoutMs - (nowMs() - start);
        if (left <= 0 || waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval tv{0, long(std::min(left, 20.0) * 1000)};
        select(fd + 1, &fds, nullptr, nullptr, &tv);
    }
    if (mapped < 0) {
        std::printf("timeout\n");
        endProgram(pid);
        return 1;
    }
    std::printf("mapped %.1f %ld.%03ld\n", mapped, long(wall.tv_sec), wall.tv_nsec / 1000000);
    std::fflush(stdout);
    endProgram(pid);
    XCloseDisplay(display);
    return 0;
}
