// The clock the grabber waits on: a steady clock and 1 ms sleeps, replaceable
// so that tests run the waits on a clock of their own.
#pragma once
#include <cstdint>

namespace kx::engine {

class GrabberClock {
public:
    virtual ~GrabberClock() = default;
    // Milliseconds of a steady clock.
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int32_t ms) = 0;
};

// The clock in force: the steady clock unless a test installed another.
GrabberClock& GetGrabberClock();
// Null restores the steady clock. The clock must outlive every wait on it.
void SetGrabberClock(GrabberClock* clock);

}  // namespace kx::engine
