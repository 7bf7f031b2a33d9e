// CFilterSetup: makes the media plug-ins beside the program known and answers
// which kinds of files the media framework can write and play.
#pragma once
#include "kestro/qxframework.h"

// A new object per query; Init registers the plug-ins of the "Filter" folder.
struct I_FILTERSETUP : I_QXUNKNOWN {
    virtual bool IsAvailable() = 0;  // true
    virtual bool CanWriteAsf() = 0;
    virtual bool CanPlayRealMedia() = 0;
    virtual bool CanPlayQuickTime() = 0;
};
