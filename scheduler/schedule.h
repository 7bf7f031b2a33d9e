// The schedule: the waiting tasks that will fire, in firing order, measured
// between instants so that clock changes count.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "scheduler/task_file.h"

namespace kx::sched {

constexpr int64_t kGraceMs = 10 * 60 * 1000;
constexpr int64_t kMaxArmMs = 60 * 60 * 1000;

struct ScheduleEntry {
    size_t index = 0;        // in the task list
    int32_t number = 0;
    int64_t startMs = 0;     // instant
    int64_t msToStart = 0;   // 0: due now
    int64_t seconds = 0;     // whole seconds to the start
};

struct Schedule {
    int64_t builtAt = 0;
    std::vector<ScheduleEntry> pending;
    bool empty() const { return pending.empty(); }
};

// A waiting, valid task fires when its start lies ahead. After an earlier
// build (`previousBuild`) a task whose start passed since then, at most ten
// minutes ago, is due at once: it fell due while another was handed over. At
// the first build a passed start stays waiting and never fires.
Schedule BuildSchedule(const std::vector<Task>& tasks, int64_t nowMs,
                       std::optional<int64_t> previousBuild);

// How long to arm the timer: nothing when no task is pending; 0 when the first
// is due; long waits in steps of at most an hour, recomputed from the clock.
std::optional<int64_t> ArmDelay(const Schedule& schedule);

// The clock service (vcl::Services().now) as an instant.
int64_t NowInstant();

}  // namespace kx::sched
