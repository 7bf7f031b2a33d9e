// The tasks in file order with all their fields. The list rows and tree nodes
// are views of it, and every save writes it, never the display texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scheduler/task_file.h"

namespace kx::sched {

std::string EncoderToText(int32_t code);
std::string MpegKindToText(int32_t code);
// The shortest text that reads back as the same double (3600.0: "3600").
std::string DurationText(double seconds);
// vcl::DateTimeToStr of a start that is a date; empty otherwise.
std::string StartText(double startTime);
// Texts 5 and 6, as translated.
std::string StatusText(int32_t status);

enum TaskColumn { colNumber, colStatus, colStart, colDuration, colEncoder, colMpeg, colDir, colCount };
// Caption and the six sub-items of a list row.
std::vector<std::string> RowTexts(const Task& task);

class TaskList {
public:
    explicit TaskList(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }
    const std::vector<Task>& Tasks() const { return tasks_; }
    size_t Count() const { return tasks_.size(); }
    bool HasFile() const { return hasFile_; }

    // Reads the file. False when there is none: the list is then empty. A file
    // that is there but cannot be read is never overwritten.
    bool Load();
    // Under the task file's lock: re-reads the file, adds the received task as
    // waiting and writes the file. False (the list as read) when it could not
    // be written.
    bool Append(const TaskRecord& received, std::string& error);
    // Under the task file's lock: re-reads the file, keeps at the end every
    // task another writer added since this list read it, and writes the list,
    // numbered 1..n. A damaged file is first copied to "<file>.damaged" (a
    // later, different damaged file to ".damaged.2", ".3" ...; none is lost).
    // False: the file is as it was.
    bool Save(std::string& error);

    void Remove(std::vector<size_t> indices);
    void Clear() { tasks_.clear(); }
    void SetStatus(size_t index, int32_t status);
    // The exchange sort of the list's column click, on the row texts; column 0
    // and 3 compare as numbers.
    void SortByColumn(int column, bool descending);

private:
    void Adopt(TaskFileContent&& content);
    bool WriteLocked(const TaskFileContent& current, std::string& error);
    bool CopyDamaged(std::string& error);
    std::string path_;
    std::vector<Task> tasks_;
    std::vector<Task> read_;  // the tasks as this list last read or wrote them
    bool hasFile_ = false;
    bool damaged_ = false;
    std::string unreadable_;  // why a file that is there could not be read
};

}  // namespace kx::sched
