// SIGTERM, SIGINT and SIGHUP end a program as its own close does: the signal
// handler only writes the signal's number to a pipe, and the program's handler
// runs from the event loop, where closing a recording is safe.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/win32.h"

namespace kx::win {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_handled{false};  // a handler is set: signals go to the pipe
std::mutex g_mu;
std::function<void(int)> g_handler;
QPointer<QSocketNotifier> g_notifier;
bool g_closing = false;

void onSignal(int sig) {
    if (!g_handled.load()) {
        // No program handler (starting, or past its end): the default action.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t n = write(g_pipe[1], &byte, 1);  // a full pipe already holds a signal
    (void)n;
    errno = saved;
}

void drain() {
    unsigned char bytes[64];
    ssize_t n;
    int last = 0;
    while ((n = read(g_pipe[0], bytes, sizeof bytes)) > 0) last = bytes[n - 1];
    if (!last) return;
    std::function<void(int)> handler;
    {
        std::lock_guard lock(g_mu);
        // One close at a time: a second signal while it runs (a DVD being
        // authored) does not start another.
        if (g_closing || !g_handler) return;
        g_closing = true;
        handler = g_handler;
    }
    std::fprintf(stderr, "kxplatform: signal %d: closing\n", last);
    handler(last);
}

bool makePipe() {
    if (g_pipe[0] >= 0) return true;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "kxplatform: no pipe for signals: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

void SetTerminationHandler(std::function<void(int)> handler) {
    if (!handler) {
        g_handled.store(false);
        std::lock_guard lock(g_mu);
        g_handler = nullptr;
        g_closing = false;
        delete g_notifier.data();
        return;
    }
    if (!QCoreApplication::instance() || !makePipe()) return;
    // What the pipe still holds was meant for a handler that has gone.
    unsigned char stale[64];
    while (read(g_pipe[0], stale, sizeof stale) > 0) {
    }
    {
        std::lock_guard lock(g_mu);
        g_handler = std::move(handler);
        g_closing = false;
    }
    if (!g_notifier) {
        g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(g_notifier.data(), &QSocketNotifier::activated, [] { drain(); });
    }
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    g_handled.store(true);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace kx::win
