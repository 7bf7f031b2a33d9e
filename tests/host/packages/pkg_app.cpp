// An application component (CxEYE's id) whose behaviour the test chooses
// through KX_TEST_APP: "run" logs, "throw-run" throws from RunWithIcon,
// "throw-factory" throws from its factory.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "kestro/I_TAVREL.h"
#include "kestro/I_XEYE.h"
#include "kestro/ids.h"
#include "testlog.h"

namespace {
// KX_TEST_APP is read on every call and not cached, so a change takes effect at the next call.
// When it is unset, the mode is "run".
std::string mode() {
    const char* m = std::getenv("KX_TEST_APP");
    return m ? m : "run";
}

struct App : QxPerQuery<I_XEYE> {
    ~App() override { TestLog("app released"); }
    bool Init() override { return true; }
    bool Run() override { return RunWithIcon(nullptr); }
    // Logs the icon's name, or "(none)" when the icon or its name is null. In "throw-run" mode it
    // throws before anything is logged.
    bool RunWithIcon(HICON icon) override {
        if (mode() == "throw-run") throw std::runtime_error("the application failed");
        std::string line = "app runs with icon ";
        line += icon && icon->name ? icon->name : "(none)";
        TestLog(line.c_str());
        return true;
    }
};

struct Agent : QxPerQuery<I_TAVREL> {
    bool Init() override { return true; }
    bool Run(HICON icon) override {
        std::string line = "agent runs with icon ";
        line += icon && icon->name ? icon->name : "(none)";
        TestLog(line.c_str());
        return true;
    }
};

// In "throw-factory" mode the exception leaves the factory itself, so no App is ever built.
I_QXUNKNOWN* appFactory() {
    if (mode() == "throw-factory") throw std::runtime_error("cannot build the application");
    return QxPerQueryFactory<App>();
}

// This record has no init proc. Its exit proc logs, so a test can see the host call it.
__QXCOMPONENTINFO g_app(QX_DEFAULT_PRIORITY, kx::id::XEye, appFactory, nullptr,
                        [] { TestLog("exit app"); });
// The agent's record has neither an init proc nor an exit proc.
__QXCOMPONENTINFO g_agent(QX_DEFAULT_PRIORITY, kx::id::Tavrel, QxPerQueryFactory<Agent>);
}  // namespace

QX_DEFINE_CONNECT_PLAIN()
