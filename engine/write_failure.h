// What the user is told when a writer's file cannot take more data: the file,
// its folder, the disk that holds it and the system's reason.
#pragma once
#include <atomic>
#include <string>

namespace kx::engine {

// The mount point of the disk that holds `folder` (the folder itself when it
// cannot be looked at).
std::string DiskOfFolder(const std::string& folder);

// "The destination AVI file /a/b.avi can not be written: ..." for errno `why`;
// a relative path is named from the current folder.
std::string WriteFailureText(const char* kind, const std::string& path, int why);

// Tells the user through the engine's notifier (a "STOP" notice).
void ReportWriteFailure(const char* kind, const std::string& path, int why);

// A writer's file failed: marks `failed` and, the first time, tells the user
// with errno's reason (taken before anything else can change it).
void WriteFailedOnce(std::atomic<bool>& failed, const char* kind, const std::string& path);

}  // namespace kx::engine
