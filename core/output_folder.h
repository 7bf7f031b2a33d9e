// The folders the recording core makes and names files in: the one check of
// their names (code page 936, '?', room for the names made in them), shared by
// StartRecording, Snapshot and EnsureFolder.
#pragma once
#include <cstddef>
#include <string>

#include "kestro/wintypes.h"

namespace kx::host {

enum class FolderNameProblem {
    None,
    NotCp936,  // a character code page 936 lacks (or bytes that are no UTF-8)
    Question,  // a '?' in a folder that does not exist yet
};

// What keeps the core from making `folder` (as the file system names it,
// UTF-8). A folder of the user's own that exists may hold '?'; one still to
// be made may not: in Kestro's code page 936 texts a '?' is what a letter the
// code page lacks became, and a folder named so is never what the user chose.
FolderNameProblem FolderProblem(const std::string& folder);

// Whether the core may make `folder` and name files in it whose longest name
// leaves the folder's path `room` bytes (with its trailing '/'). When not, a
// box owned by `owner` says why, naming the folder, and the answer is false.
bool UsableOutputFolder(HWND owner, const std::string& folder, size_t room);

}  // namespace kx::host
