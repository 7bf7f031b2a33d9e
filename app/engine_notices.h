// The capture application's side of the engine's notices: the engine calls
// Notify on its own threads; the notice is queued and shown on the
// user-interface thread, so an engine thread never waits for a user.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "engine/engine_notifier.h"

namespace kx::app {

struct EngineNotice {
    kx::engine::NoticeLevel level = kx::engine::NoticeLevel::Log;
    std::string caption;  // code page 936, as the engine gave it
    std::string text;
};

class CAppNotices final : public kx::engine::IEngineNotifier {
public:
    // Shows a Stop or Warning notice as a box (returns when the box closed).
    using BoxProc = std::function<void(const EngineNotice&)>;
    // Sees a Stop notice first; true when it took it (no box follows).
    using StopProc = std::function<bool(const EngineNotice&)>;
    using LogProc = std::function<void(const EngineNotice&)>;

    CAppNotices();

    void Notify(kx::engine::NoticeLevel level, const char* caption, const char* text) override;

    // User-interface thread only.
    void SetBoxProc(BoxProc box) { box_ = box ? std::move(box) : DefaultBox(); }
    void SetLogProc(LogProc log) { log_ = log ? std::move(log) : DefaultLog(); }
    void SetStopProc(StopProc stop) { stop_ = std::move(stop); }
    // Shows what is queued now (tests; the posted call does the same).
    void Deliver();

    static BoxProc DefaultBox();
    static LogProc DefaultLog();

private:
    std::mutex lock_;
    std::deque<EngineNotice> queue_;
    bool posted_ = false;
    // The open box and how often its notice came again while it showed.
    bool showing_ = false;
    EngineNotice current_;
    int64_t repeats_ = 0;
    BoxProc box_;
    LogProc log_;
    StopProc stop_;

    bool Pop(EngineNotice& out);
    void CountRepeats();
    void Show(const EngineNotice& n);
};

// The application's one notifier (it lives as long as the package).
CAppNotices& AppNotices();

// Installs AppNotices into the engine package of this process; false when
// there is no engine package (the engine's own stderr lines stay).
bool InstallEngineNotices();
// Removes it again; before the packages are unloaded.
void RemoveEngineNotices();

}  // namespace kx::app
