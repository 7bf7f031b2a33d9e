// Turns a folder of DVD VOB files into a DVD-Video folder: patches the
// navigation packs and writes VTS_nn_0.IFO/BUP and VIDEO_TS.IFO/BUP.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

// percent 0 to 99 while the navigation packs are patched.
using IfoProgressCallback = void (*)(int32_t percent, void* user);

struct I_DVDIFOWRITER : I_QXUNKNOWN {
    // folder ends with '/'. chapterSeconds 0: one chapter per title. False
    // when a title set could not be built (it is left out of VIDEO_TS.IFO)
    // or an IFO file could not be written; GetErrorText says why.
    virtual bool WriteIfoFiles(const char* folder, IfoProgressCallback progress, void* user,
                               int32_t chapterSeconds) = 0;
    // The reasons of the last WriteIfoFiles, one a line; empty after success.
    virtual const char* GetErrorText() = 0;
};
