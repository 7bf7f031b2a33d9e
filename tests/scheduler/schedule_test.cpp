// The schedule across days and clock changes, in-process and through kxtasks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "scheduler/local_time.h"
#include "scheduler/schedule.h"
#include "scheduler/task_list.h"
#include "testutil.h"
#include "vcl/services.h"

using namespace kx::sched;

namespace {
// Path of the built kxtasks tool; the ThroughKxtasks and code page tests run it as a child process
// with its own environment.
const std::string kTasks = std::string(KX_BIN_DIR) + "/tools/kxtasks";

// Runs with TZ set for this process, as kxtasks reads it.
class ZoneScope {
public:
    // Keeps any current TZ, then sets the zone; tzset makes this process's local-time conversions
    // (ParseLocalDateTime, OleToInstant) use it at once rather than the zone cached earlier.
    explicit ZoneScope(const std::string& zone) {
        if (const char* old = getenv("TZ")) old_ = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    // Puts TZ back exactly as it was: a previous value is restored, and a TZ that was unset is
    // unset again rather than left set, then tzset reloads the zone.
    ~ZoneScope() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set before the scope began, which the destructor tells apart from a TZ
    // that was set.
    std::optional<std::string> old_;
};

// Reads a local date-time in the zone now in force; a failed parse is reported with its text but
// yields 0, so a loop over rows goes on to the next row.
double Ole(const char* text) {
    auto v = ParseLocalDateTime(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(0);
}
// The same text as an instant in milliseconds (0 when it cannot be converted); one minute is
// 60000.
int64_t Instant(const char* text) { return OleToInstant(Ole(text)).value_or(0); }

// A waiting task with encoder 1, MPEG kind 5, 60 s and folder /capture, the same values the
// ThroughKxtasks append passes on its command line, so both tests schedule the same task.
Task Waiting(int32_t number, const char* start) {
    Task t{number, 1, 5, 60, "/capture", Ole(start), kStatusWaiting};
    return t;
}

struct Row {
    const char* name;
    const char* zone;
    const char* now;
    const char* since;  // null: the first build
    const char* start;
    int64_t seconds;  // -1: not scheduled
    int64_t firstMs;  // when scheduled
};

// Daylight-saving cases, worked: at 01:59 CET the clock jumps from 02:00 to 03:00, so 03:01 is 120
// s away, not 62 min; 02:30 does not exist and comes out 1860 s ahead, the same as 03:30; on the
// autumn day 02:30 is 5400 s after 01:00, the first (summer-time) 02:30; 30 days across the spring
// change are 30×86400−3600 = 2588400 s.
const Row kRows[] = {
    {"Berlin spring gap ahead", "Europe/Berlin", "2024-03-31 01:59:00", nullptr, "2024-03-31 03:01:00", 120, 120000},
    {"Berlin start in the gap", "Europe/Berlin", "2024-03-31 01:59:00", nullptr, "2024-03-31 02:30:00", 1860, 1860000},
    {"Berlin ambiguous hour", "Europe/Berlin", "2024-10-27 01:00:00", nullptr, "2024-10-27 02:30:00", 5400, 5400000},
    {"Berlin 23-hour day", "Europe/Berlin", "2024-03-30 12:00:00", nullptr, "2024-03-31 12:00:00", 82800, 82800000},
    {"Berlin 25-hour day", "Europe/Berlin", "2024-10-26 12:00:00", nullptr, "2024-10-27 12:00:00", 90000, 90000000},
    {"Berlin 30 days over the change", "Europe/Berlin", "2024-03-15 10:00:00", nullptr, "2024-04-14 10:00:00", 2588400, 2588400000},
    {"Berlin one day two hours", "Europe/Berlin", "2024-06-01 10:00:00", nullptr, "2024-06-02 12:00:00", 93600, 93600000},
    {"Berlin due now", "Europe/Berlin", "2024-06-01 10:00:00", nullptr, "2024-06-01 10:00:00", 0, 0},
    {"Berlin due within the second", "Europe/Berlin", "2024-06-01 10:00:00", nullptr, "2024-06-01 10:00:00.500", 0, 500},
    {"Berlin passed at the first build", "Europe/Berlin", "2024-06-01 10:00:00", nullptr, "2024-06-01 09:59:59", -1, 0},
    {"Berlin grace window", "Europe/Berlin", "2024-06-01 10:05:00", "2024-06-01 10:00:00", "2024-06-01 10:03:00", 0, 0},
    {"Berlin passed before the last build", "Europe/Berlin", "2024-06-01 10:05:00", "2024-06-01 10:00:00", "2024-06-01 09:59:59", -1, 0},
    {"Berlin grace over ten minutes", "Europe/Berlin", "2024-06-01 10:15:00", "2024-06-01 10:00:00", "2024-06-01 10:04:59", -1, 0},
    {"New York spring gap ahead", "America/New_York", "2024-03-10 01:59:00", nullptr, "2024-03-10 03:01:00", 120, 120000},
    {"New York start in the gap", "America/New_York", "2024-03-10 01:59:00", nullptr, "2024-03-10 02:30:00", 1860, 1860000},
    {"New York ambiguous hour", "America/New_York", "2024-11-03 00:30:00", nullptr, "2024-11-03 01:30:00", 3600, 3600000},
    {"New York 23-hour day", "America/New_York", "2024-03-09 12:00:00", nullptr, "2024-03-10 12:00:00", 82800, 82800000},
    {"New York 25-hour day", "America/New_York", "2024-11-02 12:00:00", nullptr, "2024-11-03 12:00:00", 90000, 90000000},
    {"New York 30 days", "America/New_York", "2024-06-01 08:00:00", nullptr, "2024-07-01 08:00:00", 2592000, 2592000000},
};
}  // namespace

// Each row runs in process: one waiting task, the row's zone in force. The result must match the
// row's whole seconds and exact milliseconds, and ArmDelay gives the first delay capped at
// kMaxArmMs.
TEST(ScheduleTable, InProcess) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        ZoneScope zone(r.zone);
        std::vector<Task> tasks = {Waiting(1, r.start)};
        std::optional<int64_t> since;
        // A null since stands for the first build; then any start before now is dropped, as in the
        // row "passed at the first build", even one second before.
        if (r.since) since = Instant(r.since);
        Schedule s = BuildSchedule(tasks, Instant(r.now), since);
        // Unscheduled rows: a start before since, or after since but more than ten minutes before
        // now (10:04:59 against 10:15:00, 10 min 1 s). 10:03 against 10:05 is still in grace and
        // comes out at 0 s.
        if (r.seconds < 0) {
            EXPECT_TRUE(s.empty());
            EXPECT_FALSE(ArmDelay(s));
            continue;
        }
        // "Due within the second" shows that seconds are whole (0) while msToStart keeps the 500
        // ms.
        ASSERT_EQ(s.pending.size(), 1u);
        EXPECT_EQ(s.pending[0].seconds, r.seconds);
        EXPECT_EQ(s.pending[0].msToStart, r.firstMs);
        EXPECT_EQ(*ArmDelay(s), std::min<int64_t>(r.firstMs, kMaxArmMs));
    }
}

// The same rows through the tool: append writes the row's task into its own file, and schedule
// prints one JSON line per pending task and then first_ms. With nothing pending it prints only a
// null first_ms. The zone reaches the child through TZ in its environment.
TEST(ScheduleTable, ThroughKxtasks) {
    kx::test::TempDir dir;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        // File named from the zone's first six characters plus the row's index, e.g. "Europe0" or
        // "Americ13", so no row reads another row's task.
        std::string file = dir / (std::string(r.zone).substr(0, 6) + std::to_string(&r - kRows));
        std::vector<std::string> env = {std::string("TZ=") + r.zone};
        auto a = kx::test::RunProcess({kTasks, "append", file, "--encoder", "1", "--mpeg", "5", "--duration",
                                       "60", "--dir", "/capture", "--start", r.start},
                                      env);
        ASSERT_EQ(a.exitCode, 0) << a.err;
        std::vector<std::string> argv = {kTasks, "schedule", file, "--now", r.now};
        if (r.since) argv.insert(argv.end(), {"--since", r.since});
        auto s = kx::test::RunProcess(argv, env);
        ASSERT_EQ(s.exitCode, 0) << s.err;
        // For the spring gap row this is {"number":1,"seconds":120} then {"first_ms":120000}, each
        // line ending in a newline.
        std::string want = r.seconds < 0 ? "{\"first_ms\":null}\n"
                                         : "{\"number\":1,\"seconds\":" + std::to_string(r.seconds) +
                                               "}\n{\"first_ms\":" + std::to_string(r.firstMs) + "}\n";
        EXPECT_EQ(s.out, want);
    }
}

// A task's folder is kept in code page 936: a name the code page cannot hold
// is refused rather than stored with a '?'; one it holds comes back as given.
TEST(ScheduleTable, KxtasksKeepsOnlyFoldersCodePage936Holds) {
    kx::test::TempDir dir;
    const std::string file = dir / "Pask.data";
    auto append = [&](const std::string& folder) {
        return kx::test::RunProcess({kTasks, "append", file, "--encoder", "2", "--mpeg", "9", "--duration", "60",
                                     "--dir", folder, "--start", "2024-06-01 10:00:00"});
    };
    // The refused append must exit 1 and name the code page in its error message.
    auto refused = append("/v/Urlaub \xC3\xA4/");  // "ä"
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("code page 936"), std::string::npos) << refused.err;
    auto held = append("/v/caf\xC3\xA9 \xE4\xB8\xAD/");  // "café 中"
    ASSERT_EQ(held.exitCode, 0) << held.err;
    // The listing must show the held folder byte for byte and contain nothing of the refused one,
    // so the refused append stored no record at all.
    auto list = kx::test::RunProcess({kTasks, "list", file});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("\"dir\":\"/v/caf\xC3\xA9 \xE4\xB8\xAD/\""), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("Urlaub"), std::string::npos) << list.out;
}

TEST(Schedule, FiringOrderAndArming) {
    ZoneScope zone("Europe/Berlin");
    const char* now = "2024-06-01 10:00:00";
    // 100 s and 40 s ahead: the 40-s task first, armed for 40,000 ms.
    std::vector<Task> tasks = {Waiting(1, "2024-06-01 10:01:40"), Waiting(2, "2024-06-01 10:00:40")};
    // The 40-s task comes first though it is second in the file: pending tasks are ordered by
    // start time.
    Schedule s = BuildSchedule(tasks, Instant(now), std::nullopt);
    ASSERT_EQ(s.pending.size(), 2u);
    EXPECT_EQ(s.pending[0].number, 2);
    EXPECT_EQ(s.pending[0].seconds, 40);
    EXPECT_EQ(s.pending[1].seconds, 100);
    EXPECT_EQ(*ArmDelay(s), 40000);

    // Done, passed and invalid tasks never fire; nothing pending leaves the timer stopped.
    Task done = Waiting(3, "2024-06-01 10:01:00");
    done.status = kStatusDone;
    Task bad = Waiting(4, "2024-06-01 10:01:00");
    bad.duration = -5;
    Task unterminated = Waiting(5, "2024-06-01 10:01:00");
    unterminated.outputDir = std::string(260, 'x');
    // Task 6 started an hour before now and there is no since, so it is passed; with all four
    // dropped the schedule is empty.
    s = BuildSchedule({done, bad, unterminated, Waiting(6, "2024-06-01 09:00:00")}, Instant(now), std::nullopt);
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(ArmDelay(s));

    // Two tasks of the same second both fire, in file order; a grace task before them.
    s = BuildSchedule({Waiting(7, "2024-06-01 10:00:05"), Waiting(8, "2024-06-01 10:00:05"),
                       Waiting(9, "2024-06-01 09:59:58")},
                      Instant(now), Instant("2024-06-01 09:59:50"));
    // Task 9 starts 09:59:58, before now but after since 09:59:50, so it is still in grace: it
    // fires first and the timer is armed at 0. Tasks 7 and 8 share 10:00:05 and keep their file
    // order.
    ASSERT_EQ(s.pending.size(), 3u);
    EXPECT_EQ(s.pending[0].number, 9);
    EXPECT_EQ(s.pending[1].number, 7);
    EXPECT_EQ(s.pending[2].number, 8);
    EXPECT_EQ(*ArmDelay(s), 0);
}

TEST(Schedule, ManyPendingTasks) {
    ZoneScope zone("UTC");
    std::vector<Task> tasks;
    for (int i = 0; i < 300; ++i) {
        Task t = Waiting(i + 1, "2024-06-01 11:00:00");
        // i/86400.0 of a day adds i seconds, so starts run from 11:00:00 to 11:04:59. The last 20
        // are marked done and stay out of the schedule.
        t.startTime += i / 86400.0;
        if (i >= 280) t.status = kStatusDone;
        tasks.push_back(t);
    }
    Schedule s = BuildSchedule(tasks, Instant("2024-06-01 10:00:00"), std::nullopt);
    ASSERT_EQ(s.pending.size(), 280u);
    // The last pending entry is number 280, the latest waiting task, so all 280 are kept in start
    // order with no cap on their count.
    EXPECT_EQ(s.pending.back().number, 280);
    EXPECT_EQ(*ArmDelay(s), kMaxArmMs);  // an hour away: armed for at most an hour
}

TEST(Schedule, ClockServiceGivesTheInstant) {
    ZoneScope zone("Europe/Berlin");
    auto saved = vcl::Services().now;
    vcl::Services().now = [] { return Ole("2024-03-31 03:00:00"); };
    // In Berlin the wall clock goes from 01:59:59 straight to 03:00:00, so a clock reading 03:00
    // on that day is only 60 s after 01:59.
    EXPECT_EQ(NowInstant(), Instant("2024-03-31 01:59:00") + 60000);
    vcl::Services().now = saved;
}

TEST(LocalTime, ReadsToTheNearestMillisecondAndRejectsNonDates) {
    ZoneScope zone("UTC");
    double ole = Ole("2024-06-01 10:00:00.250");
    // 1e-10 of a day is about 8.6 µs, which rounds to the same millisecond.
    EXPECT_EQ(*OleToInstant(ole + 1e-10), *OleToInstant(ole));
    EXPECT_FALSE(OleToInstant(std::numeric_limits<double>::quiet_NaN()));
    // NaN and a value far beyond any date give no instant at all rather than a wrong one.
    EXPECT_FALSE(OleToInstant(1e300));
    // 30 February is not a date, and a time without seconds is not accepted either.
    EXPECT_FALSE(ParseLocalDateTime("2024-02-30 10:00:00"));
    EXPECT_FALSE(ParseLocalDateTime("2024-06-01 10:00"));
    // Wall milliseconds and OLE days convert back to the same double for this value.
    EXPECT_DOUBLE_EQ(WallMsToOle(*OleToWallMs(ole)), ole);
}
