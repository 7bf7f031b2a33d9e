// kxharness --author: what the recording core does when a DVD recording
// stops, the IFO writer run over every output folder.
#pragma once
#include <string>
#include <vector>

namespace kx::harness {

// parts: every VOB written, in order. Runs the IFO writer once per folder
// (in the order the folders were first used), reports progress and failures
// on stderr, and answers 0 when every folder was authored, else 1 with the
// reasons in `error` (when given).
int AuthorDvdFolders(const std::vector<std::string>& parts, int chapterSeconds, std::string* error = nullptr);

// kxharness author DISC_FOLDER [--chapters S]: authors an existing disc folder
// (DISK_n or its VIDEO_TS) as the recording core does at stop, e.g. after a
// recording was killed. Prints one JSON line; 0 on success.
int AuthorCommand(int argc, char** argv);

}  // namespace kx::harness
