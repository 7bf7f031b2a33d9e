/*
 * Keeps the task list in memory and in step with the file. tasks_ is the working list and read_
 * holds the tasks as last read or written; Save compares the file against read_ to keep tasks
 * another writer added. Append and Save take the file lock, re-read the file and go through
 * WriteLocked. That refuses a file that could not be read, copies a damaged one aside, writes
 * atomically and renumbers. The free functions build the row texts that SortByColumn also sorts
 * on.
 */
#include "scheduler/task_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/files.h"
#include "scheduler/local_time.h"
#include "scheduler/task_texts.h"
#include "vcl/sysutils.h"

namespace kx::sched {

std::string EncoderToText(int32_t code) {
    static const char* const names[] = {"NULL", "MPEG", "AVI", "WMV", "RM"};
    // A code outside the table shows as "0".
    return code >= 0 && code <= 4 ? names[code] : "0";
}

std::string MpegKindToText(int32_t code) {
    static const char* const names[] = {"MPEG1", "MPEG2", "NULLVCD", "VCD", "SVCD", "DVD", "MINIDVD"};
    return code >= 0 && code <= 6 ? names[code] : "-";
}

std::string DurationText(double seconds) {
    char buffer[64];
    // to_chars with no precision gives the shortest text that reads back exactly.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, r.ptr);
}

std::string StatusText(int32_t status) {
    return (status == kStatusWaiting ? TxtWaiting : TxtDone).GetText();
}

std::string StartText(double startTime) {
    // A start that is no date has no text: the conversion would not be defined.
    return PlausibleOleDate(startTime) ? vcl::DateTimeToStr(startTime) : std::string();
}

std::vector<std::string> RowTexts(const Task& t) {
    std::string start = StartText(t.startTime);
    return {std::to_string(t.number), StatusText(t.status), start, DurationText(t.duration),
            EncoderToText(t.encoderKind), MpegKindToText(t.mpegKind), t.outputDir};
}

void TaskList::Adopt(TaskFileContent&& c) {
    hasFile_ = c.exists;
    damaged_ = c.exists && c.damaged;
    // Set only when a file is there but could not be opened or read; a missing file leaves it
    // empty.
    unreadable_ = !c.exists && !c.missing ? c.error : std::string();
    if (!unreadable_.empty()) Log("Pask.data: cannot be read: " + unreadable_);
    tasks_ = std::move(c.tasks);
    // The list now equals the file, so read_ starts as the same copy.
    read_ = tasks_;
}

bool TaskList::Load() {
    Adopt(ReadTaskFile(path_));
    return hasFile_;
}

bool TaskList::Append(const TaskRecord& received, std::string& error) {
    TaskFileLock lock;
    if (!lock.Take(path_, error)) {
        Log("Pask.data: not saved, " + error);
        return false;
    }
    TaskFileContent current = ReadTaskFile(path_);
    // A copy is adopted because current is still needed by WriteLocked. The list takes the file's
    // tasks, so unsaved changes in memory are replaced.
    Adopt(TaskFileContent(current));
    Task t = FromRecord(received);
    // The next number after the file's tasks: a file of 3 gives the new task 4.
    t.number = static_cast<int32_t>(tasks_.size() + 1);
    t.status = kStatusWaiting;
    // The options dialog puts its kind page's first field here for every kind.
    if (t.encoderKind != KindCode(EncoderKind::MPEG)) t.mpegKind = kNoMpegKind;
    tasks_.push_back(t);
    if (WriteLocked(current, error)) return true;
    // On failure the list stays as the file was read.
    tasks_.pop_back();
    return false;
}

bool TaskList::CopyDamaged(std::string& error) {
    std::string bytes;
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f) return true;  // gone meanwhile: nothing to keep
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    // Every damaged version is kept, numbered as the registry hives do:
    // "<file>.damaged", then ".damaged.2", ".3" ...
    std::string kept;
    if (!kx::win::KeepDamagedCopy(path_, bytes, 0644, &kept, &error)) return false;
    if (!kept.empty()) Log("Pask.data: kept the damaged file as " + kept);
    return true;
}

namespace {
// A task's identity across writers: every stored field but the number, which
// each save rewrites.
bool SameTask(const Task& a, const Task& b) {
    // Doubles compare by their bits, so the same NaN matches itself while 0.0 and -0.0 differ.
    return a.encoderKind == b.encoderKind && a.mpegKind == b.mpegKind &&
           std::memcmp(&a.duration, &b.duration, sizeof a.duration) == 0 && a.outputDir == b.outputDir &&
           std::memcmp(&a.startTime, &b.startTime, sizeof a.startTime) == 0 && a.status == b.status;
}
}  // namespace

bool TaskList::Save(std::string& error) {
    TaskFileLock lock;
    if (!lock.Take(path_, error)) {
        Log("Pask.data: not saved, " + error);
        return false;
    }
    TaskFileContent current = ReadTaskFile(path_);
    // Checked here as well as in WriteLocked, since unreadable_ is cleared before the write.
    if (!current.exists && !current.missing) {
        // Writing now would replace tasks we never saw.
        error = "the task file cannot be read: " + current.error;
        Log("Pask.data: not saved, " + error);
        return false;
    }
    // Tasks in the file that this list never read came from another writer
    // (kxtasks, a task received meanwhile): they are kept, after ours.
    std::vector<bool> seen(read_.size(), false);
    size_t added = 0;
    for (const Task& t : current.tasks) {
        bool known = false;
        // Each read task is matched at most once. With one copy read and two identical copies now
        // in the file, the second counts as added.
        for (size_t i = 0; i < read_.size() && !known; ++i)
            if (!seen[i] && SameTask(read_[i], t)) known = seen[i] = true;
        if (!known) {
            tasks_.push_back(t);
            ++added;
        }
    }
    if (added) Log("Pask.data: kept " + std::to_string(added) + " task(s) another program added");
    damaged_ = current.exists && current.damaged;
    unreadable_.clear();
    if (WriteLocked(current, error)) return true;
    // Takes the added tasks back off the end, leaving the list as before the call.
    tasks_.resize(tasks_.size() - added);
    return false;
}

bool TaskList::WriteLocked(const TaskFileContent& current, std::string& error) {
    if (!unreadable_.empty()) {
        error = "the task file cannot be read: " + unreadable_;
        Log("Pask.data: not saved, " + error);
        return false;
    }
    if (current.exists && current.damaged && !CopyDamaged(error)) {
        Log("Pask.data: not saved, " + error);
        return false;
    }
    if (!WriteFileAtomic(path_, EncodeTaskFile(tasks_), error)) {
        Log("Pask.data: not saved, " + error);
        return false;
    }
    damaged_ = false;
    hasFile_ = true;
    // Matches the numbers EncodeTaskFile wrote, 1..n in list order.
    for (size_t i = 0; i < tasks_.size(); ++i) tasks_[i].number = static_cast<int32_t>(i + 1);
    read_ = tasks_;
    return true;
}

void TaskList::Remove(std::vector<size_t> indices) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    // Erasing from the highest index keeps the lower ones valid: {2, 0, 2} becomes {0, 2}, erasing
    // row 2 then row 0. Indices past the end are ignored.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
        if (*it < tasks_.size()) tasks_.erase(tasks_.begin() + static_cast<ptrdiff_t>(*it));
}

void TaskList::SetStatus(size_t index, int32_t status) {
    if (index < tasks_.size()) tasks_[index].status = status;
}

void TaskList::SortByColumn(int column, bool descending) {
    if (column < 0 || column >= colCount) return;
    auto numeric = [&](const Task& t) {
        double v = column == colNumber ? double(t.number) : t.duration;
        // NaN sorts below every number.
        return std::isnan(v) ? -HUGE_VAL : v;
    };
    auto greater = [&](const Task& a, const Task& b) {
        if (column == colNumber || column == colDuration) return numeric(a) > numeric(b);
        // Other columns compare their texts bytewise, with a shorter prefix first, so "10" comes
        // before "9". RowTexts is built anew for each comparison.
        std::string x = RowTexts(a)[size_t(column)], y = RowTexts(b)[size_t(column)];
        int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
        return c != 0 ? c > 0 : x.size() > y.size();
    };
    // The list's own exchange sort, so rows of equal keys end where it puts them.
    size_t n = tasks_.size();
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            // Each pair (i, j) with i before j swaps when out of order, so position i ends holding
            // the extreme of the rows from i on.
            bool swap = descending ? greater(tasks_[j], tasks_[i]) : greater(tasks_[i], tasks_[j]);
            if (swap) std::swap(tasks_[i], tasks_[j]);
        }
}

}  // namespace kx::sched
