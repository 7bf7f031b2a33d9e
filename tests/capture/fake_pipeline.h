// An encode pipeline that records what the capture engine feeds it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "stub_pipeline.h"

namespace kx::test {

class FakePipeline : public StubPipeline {
public:
    struct Frame {
        int64_t time;
        std::vector<uint8_t> bytes;  // the first frameBytes of the frame
    };
    struct Sound {
        int64_t time;
        int32_t bytes;
    };

    size_t frameBytes = 0;  // bytes of each frame to keep
    int32_t callDelayMs = 0;  // time each call takes
    std::atomic<bool> stopped{false};
    std::atomic<int32_t> callsAfterStop{0};
    std::atomic<int32_t> inflight{0};

    std::vector<Frame> Frames() {
        std::lock_guard g(lock_);
        return frames_;
    }
    std::vector<Sound> Sounds() {
        std::lock_guard g(lock_);
        return sounds_;
    }
    size_t FrameCount() {
        std::lock_guard g(lock_);
        return frames_.size();
    }

    int32_t GetFrameCount() override { return static_cast<int32_t>(FrameCount()); }
    bool PutVideoFrame(const uint8_t* frame, int64_t time, int32_t) override {
        Call c(*this);
        Frame f{time, {}};
        if (frame && frameBytes) f.bytes.assign(frame, frame + frameBytes);
        std::lock_guard g(lock_);
        frames_.push_back(std::move(f));
        return true;
    }
    bool PutAudio(const uint8_t*, int32_t bytes, int64_t time) override {
        Call c(*this);
        std::lock_guard g(lock_);
        sounds_.push_back({time, bytes});
        return true;
    }

private:
    // Counts the call, notes one that comes after the stop, and takes its time.
    struct Call {
        explicit Call(FakePipeline& p) : p_(p) {
            ++p_.inflight;
            if (p_.stopped) ++p_.callsAfterStop;
            if (p_.callDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(p_.callDelayMs));
        }
        ~Call() {
            if (p_.stopped) ++p_.callsAfterStop;
            --p_.inflight;
        }
        FakePipeline& p_;
    };
    std::mutex lock_;
    std::vector<Frame> frames_;
    std::vector<Sound> sounds_;
};

}  // namespace kx::test
