// Small helpers for tests: temporary folders, running programs, reading files.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace kx::test {

// A fresh folder under the test program's temporary root, removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProcessResult {
    int exitCode = -1;  // -1: did not exit normally
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs a program with an argument vector (no shell), extra environment entries
// "NAME=value", and a time limit in seconds.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {}, int timeoutSeconds = 60);

std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
void CopyFile(const std::string& from, const std::string& to);
bool CommandExists(const std::string& name);
// The full path of a program on PATH, for RunProcess, which does not search;
// the bare name when PATH has none.
std::string FindProgram(const std::string& name);

// ffprobe's view of a file's streams: one map of the asked entries per stream,
// e.g. ProbeStreams(f, "codec_type,codec_name,width").
std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& file, const std::string& entries);

}  // namespace kx::test
