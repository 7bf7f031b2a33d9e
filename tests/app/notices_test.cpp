// The application's notifier: engine notices from any thread become boxes on
// the user-interface thread, in order, without an engine thread ever waiting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_notices.h"
#include "vcl/forms.h"

namespace {
using kx::app::CAppNotices;
using kx::app::EngineNotice;
using kx::engine::NoticeLevel;

// Serves events until `done` or a bound far above any real wait (the bound
// only keeps a broken build from hanging; nothing asserts on time).
template <class F>
void serveUntil(F done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(AppNotices, NoticesOfEightEngineThreadsArriveOnTheInterfaceThreadInOrderPerThread) {
    vcl::EnsureApplication();
    CAppNotices notices;
    constexpr int kThreads = 8, kEach = 150;
    std::vector<EngineNotice> shown, logged;
    bool offThread = false;
    notices.SetBoxProc([&](const EngineNotice& n) {
        offThread |= QThread::currentThread() != qApp->thread();
        shown.push_back(n);
    });
    notices.SetLogProc([&](const EngineNotice& n) {
        offThread |= QThread::currentThread() != qApp->thread();
        logged.push_back(n);
    });
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();  // all at once
            for (int i = 0; i < kEach; ++i) {
                const std::string text = std::to_string(t) + " " + std::to_string(i);
                const NoticeLevel level = i % 3 == 0 ? NoticeLevel::Log : i % 3 == 1 ? NoticeLevel::Warning
                                                                                     : NoticeLevel::Stop;
                notices.Notify(level, "T", text.c_str());
            }
        });
    for (auto& th : threads) th.join();
    serveUntil([&] { return shown.size() + logged.size() == size_t(kThreads * kEach); });
    EXPECT_FALSE(offThread);
    ASSERT_EQ(shown.size() + logged.size(), size_t(kThreads * kEach));
    // Per thread, each kind keeps its order; boxes and log lines hold the
    // right levels.
    std::map<int, int> lastBox, lastLog;
    for (const auto* list : {&shown, &logged}) {
        auto& last = list == &shown ? lastBox : lastLog;
        for (const auto& n : *list) {
            const int t = std::stoi(n.text), i = std::stoi(n.text.substr(n.text.find(' ') + 1));
            EXPECT_EQ(n.level == NoticeLevel::Log, list == &logged) << n.text;
            EXPECT_GT(i, last.count(t) ? last[t] : -1) << n.text;
            last[t] = i;
        }
    }
}

TEST(AppNotices, NotifyReturnsWhileABoxIsOpenAndRepeatsAreCountedNotStacked) {
    vcl::EnsureApplication();
    CAppNotices notices;
    std::vector<std::string> boxes;
    std::atomic<bool> returned{false};
    bool returnedBeforeClose = false;
    std::thread engine;
    notices.SetBoxProc([&](const EngineNotice& n) {
        boxes.push_back(n.caption + "|" + n.text);
        if (boxes.size() != 1) return;
        // The first box stays open (a modal loop) until the engine thread's
        // notices have returned; they must not wait for the box.
        engine = std::thread([&] {
            for (int i = 0; i < 3; ++i) notices.Notify(NoticeLevel::Stop, "STOP", "disk full");
            notices.Notify(NoticeLevel::Warning, "Warning", "Audio stream data overflow");
            returned = true;
        });
        serveUntil([&] { return returned.load(); });
        returnedBeforeClose = returned.load();
        QCoreApplication::processEvents();  // the open box sees the repeats
    });
    notices.Notify(NoticeLevel::Stop, "STOP", "disk full");
    serveUntil([&] { return boxes.size() >= 3; });
    if (engine.joinable()) engine.join();
    EXPECT_TRUE(returnedBeforeClose);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "STOP|disk full");
    EXPECT_EQ(boxes[1].rfind("STOP|disk full\n\n", 0), 0u) << boxes[1];
    EXPECT_NE(boxes[1].find('3'), std::string::npos) << boxes[1];
    EXPECT_EQ(boxes[2], "Warning|Audio stream data overflow");
}

TEST(AppNotices, AStopTheWindowTakesShowsNoBoxOfItsOwn) {
    vcl::EnsureApplication();
    CAppNotices notices;
    std::vector<std::string> boxes, taken;
    notices.SetBoxProc([&](const EngineNotice& n) { boxes.push_back(n.text); });
    notices.SetStopProc([&](const EngineNotice& n) {
        taken.push_back(n.text);
        return n.text == "written";
    });
    notices.Notify(NoticeLevel::Stop, "STOP", "written");
    notices.Notify(NoticeLevel::Stop, "STOP", "not recording");
    notices.Notify(NoticeLevel::Warning, "Warning", "late");
    serveUntil([&] { return boxes.size() >= 2; });
    EXPECT_EQ(taken, (std::vector<std::string>{"written", "not recording"}));
    EXPECT_EQ(boxes, (std::vector<std::string>{"not recording", "late"}));
}

}  // namespace
