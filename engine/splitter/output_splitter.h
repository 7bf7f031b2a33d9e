// The output splitter: when a file is full, names the next part (name_2.ext,
// VTS_01_2.VOB) or the next disc folder (DISK_1/VIDEO_TS/VTS_01_1.VOB) and
// switches the pipeline to it.
#pragma once
#include <cstdint>
#include <string>

#include "kestro/I_OUTPUTSPLITTER.h"

namespace kx::engine {

// A DVD VOB file never grows past this many bytes.
constexpr uint64_t kMaxVobBytes = 1063004405ull;
// A DVD title set holds at most nine VOB files.
constexpr int32_t kMaxVobParts = 9;

// The four parts of a path; drive is always empty here.
struct PathParts {
    std::string drive, folder, name, ext;  // folder ends with '/', ext starts with '.'
};
PathParts SplitPath(const std::string& path);

class COutputSplitter : public QxPerQuery<I_OUTPUTSPLITTER> {
public:
    // Each recording creates its own splitter, so the memory starts afresh here.
    bool Init() override;
    bool GetPartNumbers(int32_t* titleNumber, int32_t* partNumber, int32_t* nextFolderNumber,
                        int32_t* plainPartNumber) override;
    bool CheckSplit(uint64_t bytes, char* currentPath, SplitState* state) override;
};

// Forgets what the last recording's splits left behind.
void ResetSplitterMemory();

I_QXUNKNOWN* CreateOutputSplitter();

}  // namespace kx::engine
