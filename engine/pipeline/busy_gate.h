// The marks of the calls running inside a writer (a picture on the video
// thread, a sound block on the sound thread), so that closing and a file
// switch wait for them, and new calls wait for a switch to end.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kx::engine {

class BusyGate {
public:
    enum Caller { kVideo = 0, kAudio = 1 };

    // Marks the caller inside, after any switch under way has ended; false
    // (nothing marked) once `open` has fallen.
    bool Enter(Caller caller, const std::atomic<bool>& open) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !switching_ || !open.load(); });
        if (!open.load()) return false;
        inside_[caller] = true;
        return true;
    }

    void Leave(Caller caller) {
        {
            std::lock_guard lock(mutex_);
            inside_[caller] = false;
        }
        changed_.notify_all();
    }

    // Called once `open` has fallen: wakes the callers waiting for a switch
    // (they leave at once) and waits for those inside.
    void WaitIdle() {
        std::unique_lock lock(mutex_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !inside_[kVideo] && !inside_[kAudio]; });
    }

    // New callers wait from here on; waits for those inside, except the video
    // call that asks for the switch itself (its progress callback does).
    void BeginSwitch(bool fromVideoCall) {
        std::unique_lock lock(mutex_);
        switching_ = true;
        changed_.wait(lock, [&] { return !inside_[kAudio] && (fromVideoCall || !inside_[kVideo]); });
    }

    void EndSwitch() {
        {
            std::lock_guard lock(mutex_);
            switching_ = false;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_[2] = {false, false};
    bool switching_ = false;
};

// Inside the gate for one call's scope; false when the gate refused it.
class BusyPass {
public:
    BusyPass(BusyGate& gate, BusyGate::Caller caller, const std::atomic<bool>& open)
        : gate_(gate), caller_(caller), inside_(gate.Enter(caller, open)) {}
    ~BusyPass() {
        if (inside_) gate_.Leave(caller_);
    }
    BusyPass(const BusyPass&) = delete;
    BusyPass& operator=(const BusyPass&) = delete;
    explicit operator bool() const { return inside_; }

private:
    BusyGate& gate_;
    BusyGate::Caller caller_;
    bool inside_;
};

}  // namespace kx::engine
