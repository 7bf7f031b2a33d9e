// CXEncAdjor: the per-format encoder settings dialog and the encoder part of a
// recording job (EncodeParams, split size, chapter length).
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"
#include "kestro/records.h"
#include "kestro/wintypes.h"

struct I_XENCADJOR : I_QXUNKNOWN {
    // Shows the dialog modally, owned by `owner` for this call; title is unused.
    virtual bool ShowModal(HWND owner, const char* title) = 0;
    // Fills the block's encoder part, the split size and the DVD chapter length
    // from the dialog and writes the settings file. False (nothing changed)
    // without a block or when a value does not convert.
    virtual bool GetEncoderSettings(EncodeParams* params, int64_t* spliteSize, int32_t* chapterLength,
                                    uint8_t lockConstSize) = 0;
    virtual bool GetDirectAC3() = 0;
    // With the real source size in the block: the clip rectangle and the size
    // of the Windows Media profiles that take the source's. False when nothing
    // could be computed (the block is then untouched).
    virtual bool ApplySourceFormat(EncodeParams* params) = 0;
};
