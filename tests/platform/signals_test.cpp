// SIGTERM, SIGINT and SIGHUP reach the program's handler on the event loop,
// once; without a handler they end the process as by default.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <vector>

#include "platform/win32.h"

namespace {
QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "kx_platform_signals_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// Serves the loop until `done` or a guard of many rounds (not a measure of time).
template <class F>
void ServeUntil(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
}  // namespace

TEST(TerminationSignals, ReachTheHandlerOnTheLoopOnce) {
    App();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        std::vector<int> calls;
        kx::win::SetTerminationHandler([&](int s) { calls.push_back(s); });
        ASSERT_EQ(raise(sig), 0);
        EXPECT_TRUE(calls.empty());  // nothing runs inside the signal handler
        ServeUntil([&] { return !calls.empty(); });
        EXPECT_EQ(calls, std::vector<int>{sig});
        // A second signal while the program closes starts nothing more.
        ASSERT_EQ(raise(SIGTERM), 0);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(calls.size(), 1u);
        kx::win::SetTerminationHandler(nullptr);
    }
}

TEST(TerminationSignals, WithoutAHandlerTheDefaultActionEndsTheProcess) {
    App();
    kx::win::SetTerminationHandler([](int) {});
    kx::win::SetTerminationHandler(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
