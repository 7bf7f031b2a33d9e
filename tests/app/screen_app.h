// The X server's screen for tests that take pictures of real windows: a
// QGuiApplication on the xcb platform, made once the test knows it has one.
#pragma once
#include <QGuiApplication>
#include <cstdlib>

namespace kestrorun {

class ScreenApp {
public:
    ScreenApp() : app_((setenv("QT_QPA_PLATFORM", "xcb", 1), argc_), argv_) {}

private:
    int argc_ = 1;
    char name_[8] = "kxtest";
    char* argv_[2] = {name_, nullptr};
    QGuiApplication app_;
};

}  // namespace kestrorun
