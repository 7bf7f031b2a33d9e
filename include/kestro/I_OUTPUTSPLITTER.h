// Decides when an output file is full and names the next part or disc folder.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"
#include "kestro/records.h"

struct I_OUTPUTSPLITTER : I_QXUNKNOWN {
    virtual bool GetPartNumbers(int32_t* titleNumber, int32_t* partNumber,
                                int32_t* nextFolderNumber, int32_t* plainPartNumber) = 0;
    // currentPath: the caller's 260-byte path, rewritten at a split. False when
    // the next part could not be begun (the recording goes on in the current file).
    virtual bool CheckSplit(uint64_t bytes, char* currentPath, SplitState* state) = 0;
};
