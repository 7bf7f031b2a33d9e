/*
 * Turns the task list into timed entries. Each waiting, valid task's start becomes an instant,
 * which is kept when it lies ahead, or when it fell due since the previous build within the grace
 * period. The entries are then ordered by start, and ArmDelay reads only the first of them.
 */
#include "scheduler/schedule.h"

#include <algorithm>

#include "scheduler/local_time.h"
#include "vcl/services.h"

namespace kx::sched {

Schedule BuildSchedule(const std::vector<Task>& tasks, int64_t nowMs,
                       std::optional<int64_t> previousBuild) {
    Schedule s;
    s.builtAt = nowMs;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const Task& t = tasks[i];
        if (t.status != kStatusWaiting || !t.Valid()) continue;
        auto start = OleToInstant(t.startTime);
        if (!start) continue;
        ScheduleEntry e;
        e.index = i;
        e.number = t.number;
        e.startMs = *start;
        if (*start >= nowMs) {
            e.msToStart = *start - nowMs;
            e.seconds = e.msToStart / 1000;
        } else if (previousBuild && *start > *previousBuild && nowMs - *start <= kGraceMs) {
            // Example: previous build at t, start at t + 3 min, now t + 8 min: 5 minutes late,
            // within ten, so due at once.
            e.msToStart = 0;
            e.seconds = 0;
        } else {
            continue;
        }
        s.pending.push_back(e);
    }
    // Stable, so tasks with the same start keep their order in the list.
    std::stable_sort(s.pending.begin(), s.pending.end(),
                     [](const ScheduleEntry& a, const ScheduleEntry& b) { return a.startMs < b.startMs; });
    return s;
}

std::optional<int64_t> ArmDelay(const Schedule& schedule) {
    if (schedule.empty()) return std::nullopt;
    // Example: a first entry 3 hours away arms the timer for 1 hour.
    return std::min(schedule.pending.front().msToStart, kMaxArmMs);
}

int64_t NowInstant() {
    auto wall = OleToWallMs(vcl::Services().now());
    return wall ? WallMsToInstant(*wall) : 0;
}

}  // namespace kx::sched
