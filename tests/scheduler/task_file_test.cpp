// The task file: golden bytes, the Part's list cases, damaged files and failed writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "scheduler/task_file.h"
#include "scheduler/task_list.h"
#include "scheduler/task_texts.h"
#include "task_fixture.h"
#include "testutil.h"
#include "vcl/sysutils.h"

using namespace kx::sched;
using kx::test::RawHeader;
using kx::test::RawRecord;
using kx::test::RawTask;

namespace {
// The start that the golden file and most records here carry: 2004-07-05 23:59:59 as a date
// double.
const double kGoldenStart = vcl::EncodeDate(2004, 7, 5) + vcl::EncodeTime(23, 59, 59, 0);

// -2 is the sentinel for "header count equals the number of records". Any other count, including
// -1 and 300, is written as given, which builds files whose header disagrees with their length.
std::string File(const std::vector<RawTask>& tasks, int32_t count = -2) {
    std::string s = RawHeader(count == -2 ? int32_t(tasks.size()) : count);
    for (const auto& t : tasks) s += RawRecord(t);
    return s;
}

// Each test gets a fresh temporary folder with Pask.data in it, and every log line the task file
// code emits is collected in log.
struct TaskFileTest : ::testing::Test {
    kx::test::TempDir dir;
    std::string path = dir / "Pask.data";
    std::vector<std::string> log;
    void SetUp() override {
        SetLogSink([this](const std::string& l) { log.push_back(l); });
    }
    // Both hooks are reset so that a sink bound to this destroyed fixture, or a write fault, never
    // reaches the next test.
    void TearDown() override {
        SetLogSink(nullptr);
        SetWriteFault(nullptr);
    }
};
}  // namespace

TEST_F(TaskFileTest, GoldenFileIsReadAndRewrittenIdentically) {
    RawTask t;
    t.start = kGoldenStart;
    std::string golden = File({t});
    // 568 = a 264-byte header (260-byte signature plus an int count) plus one 304-byte record, the
    // layout the Python test reads.
    ASSERT_EQ(golden.size(), 568u);
    // Offset 0x228 = 264 + 288: four ints (16), the duration double (8), the 260-byte folder and 4
    // reserved bytes put the first record's start double there; its bytes are compared as stored.
    const unsigned char expect[8] = {0x37, 0xba, 0xe7, 0xff, 0xbf, 0xa3, 0xe2, 0x40};
    EXPECT_EQ(0, std::memcmp(golden.data() + 0x228, expect, 8));
    kx::test::WriteFile(path, golden);

    TaskList list(path);
    ASSERT_TRUE(list.Load());
    ASSERT_EQ(list.Count(), 1u);
    const Task& task = list.Tasks()[0];
    // RawTask's defaults as the list shows them: number 1, the status 1 text, the start, duration
    // 5400, encoder code 1 "MPEG", MPEG kind 5 "DVD" and the folder.
    EXPECT_EQ(RowTexts(task), (std::vector<std::string>{"1", StatusText(1), "2004-07-05 23:59:59", "5400",
                                                         "MPEG", "DVD", "C:\\Capture\\"}));
    std::string error;
    ASSERT_TRUE(list.Save(error)) << error;
    // A load and a save with nothing changed must reproduce every byte and log nothing.
    EXPECT_EQ(kx::test::ReadFile(path), golden);
    EXPECT_TRUE(log.empty());
}

TEST_F(TaskFileTest, PythonStructReaderReadsOurFile) {
    if (!kx::test::CommandExists("python3")) GTEST_SKIP() << "python3 not installed";
    std::vector<Task> tasks(2);
    tasks[0] = {7, 1, 4, 3600, "/srv/capture one", 45000.123456789, 1};
    // The 259-character folder fills the 260-byte field but for its terminator; 90.5 checks that a
    // fractional duration survives.
    tasks[1] = {8, 3, 9, 90.5, std::string(259, 'x'), 45001.5, 0};
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(path, EncodeTaskFile(tasks), error));
    // Reads the file as little-endian structs: header '<260si', and each record at 264 + 304·i as
    // four ints, a double, a 260-byte folder, an int, a double, status and a last int; the
    // underscores are the reserved fields.
    const char* script = R"(
import struct, sys
d = open(sys.argv[1], 'rb').read()
sig, count = struct.unpack_from('<260si', d, 0)
print(sig.rstrip(b'\0').decode(), count, len(d))
for i in range(count):
    n, e, m, _, dur, folder, _, start, status, _ = struct.unpack_from('<iiii d 260s i d i i', d, 264 + 304 * i)
    print(n, e, m, repr(dur), len(folder.split(b'\0')[0]), folder.split(b'\0')[0][:16].decode(), repr(start), status)
)";
    auto r = kx::test::RunProcess({kx::test::FindProgram("python3"), "-c", script, path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 872 = 264 + 2×304. The numbers 7 and 8 come out as 1 and 2, because encoding numbers records
    // by position.
    EXPECT_EQ(r.out,
              "Kestro TaskMgr 2 872\n"
              "1 1 4 3600.0 16 /srv/capture one 45000.123456789 1\n"
              "2 3 9 90.5 259 xxxxxxxxxxxxxxxx 45001.5 0\n");
}

TEST_F(TaskFileTest, ListKeepsStoredNumbersAndSaveRenumbers) {
    RawTask a, b, c;
    a.number = 5, b.number = 9, c.number = 12;
    kx::test::WriteFile(path, File({a, b, c}));
    TaskList list(path);
    ASSERT_TRUE(list.Load());
    std::vector<int> listed;
    // Loading keeps the stored numbers 5, 9 and 12 for display; only the save replaces them with
    // 1, 2, 3.
    for (const Task& t : list.Tasks()) listed.push_back(std::stoi(RowTexts(t)[colNumber]));
    EXPECT_EQ(listed, (std::vector<int>{5, 9, 12}));
    std::string error;
    ASSERT_TRUE(list.Save(error));
    auto again = ReadTaskFile(path);
    ASSERT_EQ(again.tasks.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(again.tasks[size_t(i)].number, i + 1);
}

// What the list shows, and that saving writes the model back unchanged.
TEST_F(TaskFileTest, UnknownCodesStartBitsAndStatusSurviveASave) {
    RawTask odd;
    odd.encoder = 7;
    odd.mpeg = 9;
    // nextafter moves one step past 45123.5, so no date text maps back to this double: the save
    // must write the stored bits, not re-read the display text.
    odd.start = std::nextafter(45123.5, 1e9);  // a start no text can hold
    odd.status = 1;
    RawTask other = odd;
    other.encoder = -3;
    other.mpeg = 123;
    other.status = 0;
    other.number = 2;
    std::string bytes = File({odd, other});
    kx::test::WriteFile(path, bytes);
    TaskList list(path);
    ASSERT_TRUE(list.Load());
    auto row = RowTexts(list.Tasks()[0]);
    // Unknown encoder 7 shows as "0", and MPEG kinds 9 and 123 show as "-", as the code table
    // below lists.
    EXPECT_EQ(row[colEncoder], "0");
    EXPECT_EQ(row[colMpeg], "-");
    EXPECT_EQ(RowTexts(list.Tasks()[1])[colMpeg], "-");
    // A translated status word is only a display text.
    TxtWaiting.SetText("Waiting");
    EXPECT_EQ(RowTexts(list.Tasks()[0])[colStatus], "Waiting");
    std::string error;
    ASSERT_TRUE(list.Save(error));
    // The default text is restored for later tests. The file's status is still 1, so the compare
    // below proves the translation never reached the bytes.
    TxtWaiting.SetText(TxtWaiting.defaultText);
    EXPECT_EQ(kx::test::ReadFile(path), bytes);
}

TEST_F(TaskFileTest, CodeAndDurationTexts) {
    struct Case { int32_t code; const char* encoder; const char* mpeg; };
    // Encoder codes 0 to 4 have names and any other code shows "0"; MPEG kinds 0 to 6 have names
    // and any other, negative ones included, shows "-".
    for (Case c : {Case{0, "NULL", "MPEG1"}, Case{1, "MPEG", "MPEG2"}, Case{2, "AVI", "NULLVCD"},
                   Case{3, "WMV", "VCD"}, Case{4, "RM", "SVCD"}, Case{5, "0", "DVD"},
                   Case{6, "0", "MINIDVD"}, Case{7, "0", "-"}, Case{9, "0", "-"}, Case{-1, "0", "-"}}) {
        EXPECT_EQ(EncoderToText(c.code), c.encoder) << c.code;
        EXPECT_EQ(MpegKindToText(c.code), c.mpeg) << c.code;
    }
    // A whole number of seconds shows with no decimal point; a fraction keeps its digits, so 90.5
    // stays "90.5".
    EXPECT_EQ(DurationText(5400.0), "5400");
    EXPECT_EQ(DurationText(3600.0), "3600");
    EXPECT_EQ(DurationText(90.5), "90.5");
}

TEST_F(TaskFileTest, ReservedGapsAreIgnoredAndWrittenAsZero) {
    RawTask t;
    t.start = kGoldenStart;
    std::string clean = File({t});
    std::string dirty = clean;
    // Record offsets 12, 284 and 300 are the three reserved fields the Python script skips: the
    // int after the MPEG kind, the 4 bytes after the folder, and the int after status. Loading
    // ignores them and saving writes zeros.
    for (size_t gap : {264 + 12, 264 + 284, 264 + 300}) std::memset(dirty.data() + gap, 0xAB, 4);
    // Offset 100 lies inside the 260-byte signature, which is rewritten as well.
    std::memset(dirty.data() + 100, 'Z', 10);  // signature is not checked either
    kx::test::WriteFile(path, dirty);
    TaskList list(path);
    ASSERT_TRUE(list.Load());
    std::string error;
    ASSERT_TRUE(list.Save(error));
    EXPECT_EQ(kx::test::ReadFile(path), clean);
}

TEST_F(TaskFileTest, AppendCreatesTheFileAndStoresNoMpegKindForOtherEncoders) {
    TaskList list(path);
    TaskRecord r{};
    // taskNumber 77 is not kept: the stored numbers below are 1 and then 2, by position.
    r.taskNumber = 77;
    r.encoderKind = 2;
    r.mpegKind = 3;  // what the options dialog leaves there for an AVI task
    r.duration = 600;
    ASSERT_TRUE(kx::SetFixedText(r.outputDir, std::string(259, 'd')));
    r.startTime = kGoldenStart;
    r.status = 0;
    std::string error;
    ASSERT_TRUE(list.Append(r, error)) << error;
    auto c = ReadTaskFile(path);
    EXPECT_EQ(c.count, 1);
    ASSERT_EQ(c.tasks.size(), 1u);
    EXPECT_EQ(c.tasks[0].number, 1);
    // The record said status 0, but the stored status is 1, the value shown with the waiting text.
    EXPECT_EQ(c.tasks[0].status, 1);
    // An AVI task (encoder 2) is stored with MPEG kind 9, whatever the dialog left in mpegKind.
    EXPECT_EQ(c.tasks[0].mpegKind, 9);
    EXPECT_EQ(c.tasks[0].outputDir, std::string(259, 'd'));  // never cut to 254

    r.encoderKind = 1;
    r.mpegKind = 4;
    ASSERT_TRUE(list.Append(r, error));
    c = ReadTaskFile(path);
    ASSERT_EQ(c.tasks.size(), 2u);
    EXPECT_EQ(c.tasks[1].number, 2);
    // An MPEG task (encoder 1) keeps the kind it was given, here 4.
    EXPECT_EQ(c.tasks[1].mpegKind, 4);
}

// count vs. length: min(max(count, 0), (length - 264) / 304) records.
TEST_F(TaskFileTest, CountAndLengthDisagree) {
    RawTask t;
    t.start = kGoldenStart;
    struct Case { std::string name; std::string bytes; size_t records; };
    // Record count min(max(count, 0), (length − 264) / 304): count 300 over two records gives 2;
    // count −1 gives 0; 100 bytes, shorter than the header, gives 0; 568 + 150 = 718 bytes gives
    // (718 − 264) / 304 = 1.
    std::vector<Case> cases = {
        {"count 300, two records", File({t, t}, 300), 2},
        {"count -1", File({t}, -1), 0},
        {"100 bytes", std::string(100, '\x01'), 0},
        {"half a record more", File({t}) + std::string(150, '\0'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kx::test::WriteFile(path, c.bytes);
        // Removes the previous case's copy, so this case's copy lands at .damaged rather than at
        // .damaged.2.
        std::remove((path + ".damaged").c_str());
        log.clear();
        TaskList list(path);
        ASSERT_TRUE(list.Load());
        EXPECT_EQ(list.Count(), c.records);
        EXPECT_FALSE(log.empty());  // the mismatch is logged
        std::string error;
        ASSERT_TRUE(list.Save(error)) << error;
        // The first save of a damaged file keeps its original bytes at .damaged before rewriting
        // it with the records that were read.
        EXPECT_EQ(kx::test::ReadFile(path + ".damaged"), c.bytes);
        EXPECT_EQ(ReadTaskFile(path).tasks.size(), c.records);
        // Copied before the first rewrite only.
        kx::test::WriteFile(path + ".damaged", "kept");
        // The file just written is no longer damaged, so this save takes no copy and "kept"
        // remains.
        ASSERT_TRUE(list.Save(error));
        EXPECT_EQ(kx::test::ReadFile(path + ".damaged"), "kept");
    }
}

TEST_F(TaskFileTest, InvalidTasksAreListedSavedBackAndNotValid) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    RawTask ok;
    ok.start = kGoldenStart;
    // 259 characters leave room for the terminator in the 260-byte field; the 260 below do not,
    // which makes that task invalid.
    ok.dir = std::string(259, 'a');
    RawTask noTerminator = ok;
    noTerminator.dir = std::string(260, 'b');
    RawTask nanDuration = ok, negDuration = ok, infStart = ok, nanStart = ok;
    nanDuration.duration = nan;
    negDuration.duration = -1;
    infStart.start = inf;
    nanStart.start = nan;
    std::vector<RawTask> all = {ok, noTerminator, nanDuration, negDuration, infStart, nanStart};
    for (size_t i = 0; i < all.size(); ++i) all[i].number = int32_t(i + 1);
    std::string bytes = File(all);
    kx::test::WriteFile(path, bytes);
    TaskList list(path);
    ASSERT_TRUE(list.Load());
    ASSERT_EQ(list.Count(), 6u);
    // Only the first task is valid, yet all six are listed, and the save below writes them all
    // back byte for byte.
    EXPECT_TRUE(list.Tasks()[0].Valid());
    EXPECT_EQ(list.Tasks()[0].outputDir.size(), 259u);
    for (size_t i = 1; i < 6; ++i) EXPECT_FALSE(list.Tasks()[i].Valid()) << i;
    EXPECT_EQ(list.Tasks()[1].outputDir, std::string(260, 'b'));
    // An infinite start has no date text, so its cell is empty.
    EXPECT_EQ(RowTexts(list.Tasks()[4])[colStart], "");
    std::string error;
    ASSERT_TRUE(list.Save(error));
    EXPECT_EQ(kx::test::ReadFile(path), bytes);
}

TEST_F(TaskFileTest, NoFixedCapacities) {
    std::vector<RawTask> many(300);
    for (int i = 0; i < 300; ++i) {
        many[size_t(i)].number = i + 1;
        // Each start is i days later; 280 records have status 1 and 20 have 0, and all 300 must
        // load and save back unchanged.
        many[size_t(i)].start = kGoldenStart + i;
        many[size_t(i)].status = i < 280 ? 1 : 0;
    }
    std::string bytes = File(many);
    kx::test::WriteFile(path, bytes);
    TaskList list(path);
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(list.Count(), 300u);
    std::string error;
    ASSERT_TRUE(list.Save(error));
    EXPECT_EQ(kx::test::ReadFile(path), bytes);
}

// A writer that fails leaves the old file byte-identical and says so.
TEST_F(TaskFileTest, FailedWriteLeavesTheFileUnchanged) {
    std::vector<RawTask> tasks(20);
    for (auto& t : tasks) t.start = kGoldenStart;
    // 20 records make 264 + 20×304 = 6344 bytes.
    std::string bytes = File(tasks);
    kx::test::WriteFile(path, bytes);
    TaskList list(path);
    ASSERT_TRUE(list.Load());
    // Removes rows 0 and 3 in memory only, leaving 18.
    list.Remove({0, 3});
    SetWriteFault([](size_t written, size_t) { return written == 0; });  // the second chunk fails
    std::string error;
    // The save fails and reports why, the list in memory keeps its 18 rows, and the file on disk
    // is untouched.
    EXPECT_FALSE(list.Save(error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(list.Count(), 18u);  // the list is kept
    EXPECT_EQ(kx::test::ReadFile(path), bytes);

    TaskRecord r{};
    r.encoderKind = 1;
    r.startTime = kGoldenStart;
    // An append goes through the same failing writer and must leave the file untouched as well.
    EXPECT_FALSE(list.Append(r, error));
    EXPECT_EQ(kx::test::ReadFile(path), bytes);
    SetWriteFault(nullptr);

    // Under a file-size limit the kernel refuses the write half way.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // In the child, files may grow to 1000 bytes only; the 19 records left (6040 bytes) exceed
    // that, so the kernel refuses part of the write. SIGXFSZ is ignored so the write fails with an
    // error instead of killing the child, and exit 7 marks a failed save.
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        TaskList inChild(path);
        inChild.Load();
        inChild.Remove({1});
        std::string e;
        _exit(inChild.Save(e) ? 0 : 7);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(kx::test::ReadFile(path), bytes);
}

// A file that is there but cannot be read is not replaced by an append.
TEST_F(TaskFileTest, UnreadableFileIsNeverOverwritten) {
    // The path is a directory, so the file is there but can't be read.
    std::filesystem::create_directory(path);  // reads fail with EISDIR
    TaskList list(path);
    EXPECT_FALSE(list.Load());
    TaskRecord r{};
    r.encoderKind = 1;
    r.startTime = kGoldenStart;
    std::string error;
    // The append fails too, with a message, and the directory at the path is left in place.
    EXPECT_FALSE(list.Append(r, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(TaskFileTest, ColumnSortUsesNumbersAndBytes) {
    std::vector<Task> tasks(3);
    // Durations 600, 90 and 3600 and MPEG kinds 5, 3 and 5, so each column has an order of its
    // own.
    tasks[0] = {1, 1, 5, 600, "a", kGoldenStart, 1};
    tasks[1] = {2, 1, 3, 90, "b", kGoldenStart, 1};
    tasks[2] = {3, 1, 5, 3600, "c", kGoldenStart, 1};
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(path, EncodeTaskFile(tasks), error));
    TaskList list(path);
    list.Load();
    auto column = [&](int col) {
        std::vector<std::string> v;
        for (const Task& t : list.Tasks()) v.push_back(RowTexts(t)[size_t(col)]);
        return v;
    };
    list.SortByColumn(colDuration, false);
    // Numeric order. Sorting the texts as bytes would give "3600", "600", "90".
    EXPECT_EQ(column(colDuration), (std::vector<std::string>{"90", "600", "3600"}));
    list.SortByColumn(colMpeg, true);
    EXPECT_EQ(column(colMpeg), (std::vector<std::string>{"VCD", "DVD", "DVD"}));
    // The new order is what the next save numbers.
    ASSERT_TRUE(list.Save(error));
    auto saved = ReadTaskFile(path).tasks;
    // The record sorted first is saved first: MPEG kind 3, and it is numbered 1.
    EXPECT_EQ(saved[0].mpegKind, 3);
    EXPECT_EQ(saved[0].number, 1);
}

// ---- writers at once --------------------------------------------------------------
namespace {
// A task as it is handed over (AVI encoder, 60 s, the golden start, the given folder), turned into
// its file record.
TaskRecord Received(const std::string& folder) {
    Task t;
    t.encoderKind = 2;
    t.duration = 60;
    t.startTime = kGoldenStart;
    t.outputDir = folder;
    return ToRecord(t);
}
}  // namespace

TEST_F(TaskFileTest, WritersInOneProcessSerialise) {
    // Four threads each append 50 records, each through its own TaskList. 200 records with 200
    // distinct folders and no damage show that no append overwrote another.
    constexpr int kEach = 50;
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                TaskList list(path);
                std::string error;
                if (!list.Append(Received("/w" + std::to_string(w) + "/" + std::to_string(i)), error)) ++failed;
            }
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(failed, 0);
    TaskFileContent c = ReadTaskFile(path);
    EXPECT_FALSE(c.damaged);
    ASSERT_EQ(c.tasks.size(), size_t(4 * kEach));
    std::set<std::string> dirs;
    for (const Task& t : c.tasks) dirs.insert(t.outputDir);
    EXPECT_EQ(dirs.size(), size_t(4 * kEach));
}

// The agent's save of its list (a deletion, a task done) keeps what another
// writer appended since the list was read, and drops only what it deleted.
TEST_F(TaskFileTest, SaveKeepsTasksAnotherWriterAdded) {
    TaskList agent(path), other(path);
    std::string error;
    ASSERT_TRUE(agent.Append(Received("/a"), error));
    ASSERT_TRUE(agent.Append(Received("/b"), error));
    // other appends /c, which agent's list has never read.
    ASSERT_TRUE(other.Append(Received("/c"), error));
    // Agent drops /a and marks /b, now at index 0, done.
    agent.Remove({0});
    agent.SetStatus(0, kStatusDone);
    ASSERT_TRUE(agent.Save(error)) << error;
    TaskFileContent c = ReadTaskFile(path);
    ASSERT_EQ(c.tasks.size(), 2u);
    EXPECT_EQ(c.tasks[0].outputDir, "/b");
    EXPECT_EQ(c.tasks[0].status, kStatusDone);
    EXPECT_EQ(c.tasks[1].outputDir, "/c");
    // /c, appended by the other writer, is kept after /b and renumbered 2 by position.
    EXPECT_EQ(c.tasks[1].number, 2);
    // Saved again without news: nothing comes twice.
    ASSERT_TRUE(agent.Save(error));
    EXPECT_EQ(ReadTaskFile(path).tasks.size(), 2u);
}

// A writer killed mid-write leaves the file as it was and lets go of the lock;
// the next writer clears its temporary file.
TEST_F(TaskFileTest, WriterKilledMidWriteLosesNothing) {
    std::string error;
    {
        TaskList list(path);
        // 15 records make 264 + 15×304 = 4824 bytes, more than 4096.
        for (int i = 0; i < 15; ++i) ASSERT_TRUE(list.Append(Received("/t" + std::to_string(i)), error));
    }
    const std::string before = kx::test::ReadFile(path);
    ASSERT_GT(before.size(), 4096u);  // two chunks: the kill falls between them
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Once the first chunk is out, the hook signals the parent through the pipe and pauses
        // until it is killed; returning true lets the first chunk through.
        SetWriteFault([&](size_t written, size_t) {
            if (written > 0) {
                char c = 1;
                if (write(ready[1], &c, 1) != 1) _exit(3);
                pause();
            }
            return true;
        });
        TaskList list(path);
        std::string e;
        list.Append(Received("/killed"), e);
        _exit(0);
    }
    char c;
    // Waits for the signal, so the kill lands between the two chunks.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(kx::test::ReadFile(path), before);
    bool leftover = false;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        leftover = leftover || e.path().filename().string().rfind("Pask.data.tmp", 0) == 0;
    EXPECT_TRUE(leftover);  // what the killed writer had begun

    TaskList next(path);
    // The next append removes the killed writer's temporary file and adds record 16 after the 15.
    ASSERT_TRUE(next.Append(Received("/after"), error)) << error;
    TaskFileContent after = ReadTaskFile(path);
    EXPECT_FALSE(after.damaged);
    ASSERT_EQ(after.tasks.size(), 16u);
    EXPECT_EQ(after.tasks.back().outputDir, "/after");
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind("Pask.data.tmp", 0), 0u) << e.path();
}

// ---- damaged copies and linked files -----------------------------------------------

// Every damaged version is kept, numbered as the registry hives number theirs:
// a second, different damaged file goes to ".damaged.2" and the first copy
// stays; the same damage once more is kept already.
TEST_F(TaskFileTest, EveryDamagedFileIsKept) {
    RawTask t;
    t.start = kGoldenStart;
    // Three different damaged contents: count 300 over two records, count −1 over one, and 100
    // bytes of 0x01.
    const std::string first = File({t, t}, 300), second = File({t}, -1), third(100, '\x01');
    std::string error;
    auto saveOver = [&](const std::string& bytes) {
        kx::test::WriteFile(path, bytes);
        TaskList list(path);
        ASSERT_TRUE(list.Load());
        ASSERT_TRUE(list.Save(error)) << error;
    };
    saveOver(first);
    EXPECT_EQ(kx::test::ReadFile(path + ".damaged"), first);
    saveOver(second);
    EXPECT_EQ(kx::test::ReadFile(path + ".damaged"), first) << "the first copy is not overwritten";
    EXPECT_EQ(kx::test::ReadFile(path + ".damaged.2"), second);
    EXPECT_NE(std::find(log.begin(), log.end(), "Pask.data: kept the damaged file as " + path + ".damaged.2"),
              log.end());
    // The same bytes as the first copy again: they are kept already, so no .damaged.3 is made.
    saveOver(first);
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged.3")) << "kept already";
    // An append copies too.
    kx::test::WriteFile(path, third);
    TaskList list(path);
    ASSERT_TRUE(list.Append(Received("/after"), error)) << error;
    // The append takes .damaged.3, as .damaged and .damaged.2 are taken, and leaves those two as
    // they were.
    EXPECT_EQ(kx::test::ReadFile(path + ".damaged.3"), third);
    EXPECT_EQ(kx::test::ReadFile(path + ".damaged"), first);
    EXPECT_EQ(kx::test::ReadFile(path + ".damaged.2"), second);
    EXPECT_FALSE(ReadTaskFile(path).damaged);
}

// A task file that is a symbolic link is written through it, as the INI files
// and registry hives are: the link stays and the file it names holds the tasks.
TEST_F(TaskFileTest, LinkedTaskFileIsWrittenThroughItsLink) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "store");
    const std::string real = dir / "store/Pask.real";
    RawTask t;
    t.start = kGoldenStart;
    kx::test::WriteFile(real, File({t}));
    fs::create_symlink("store/Pask.real", path);  // relative, as a user makes it
    std::string error;
    TaskList list(path);
    ASSERT_TRUE(list.Load());
    // The append writes through the link: the link still names the relative target, and the target
    // now holds two records.
    ASSERT_TRUE(list.Append(Received("/appended"), error)) << error;
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), "store/Pask.real");
    ASSERT_EQ(ReadTaskFile(real).tasks.size(), 2u);
    EXPECT_EQ(ReadTaskFile(real).tasks[1].outputDir, "/appended");
    list.Remove({0});
    ASSERT_TRUE(list.Save(error)) << error;
    EXPECT_TRUE(fs::is_symlink(path));
    ASSERT_EQ(ReadTaskFile(path).tasks.size(), 1u);
    EXPECT_EQ(ReadTaskFile(real).tasks[0].outputDir, "/appended");
    // No temporary file is left on either side.
    for (const std::string& folder : {dir.path(), std::string(dir / "store")})
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    // A link to a file not made yet: the first task makes that file.
    const std::string later = dir / "store/Pask.later";
    fs::remove(path);
    // The link now names a file not made yet by absolute path: loading fails, but the append makes
    // the file through the link.
    fs::create_symlink(later, path);
    TaskList fresh(path);
    EXPECT_FALSE(fresh.Load());
    ASSERT_TRUE(fresh.Append(Received("/first"), error)) << error;
    EXPECT_TRUE(fs::is_symlink(path));
    ASSERT_EQ(ReadTaskFile(later).tasks.size(), 1u);
}
