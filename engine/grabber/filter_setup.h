// CFilterSetup over GStreamer: the plug-ins in the "Filter" folder beside the
// program join GStreamer's registry through its own plug-in scan, which loads
// each candidate in a separate scanner process and keeps only valid plug-ins.
#pragma once
#include <string>

#include "kestro/I_FILTERSETUP.h"

namespace kx::engine {

class CFilterSetup : public QxPerQuery<I_FILTERSETUP> {
public:
    bool Init() override;
    bool IsAvailable() override { return true; }
    bool CanWriteAsf() override;
    bool CanPlayRealMedia() override;
    bool CanPlayQuickTime() override;

    // Tests name the program's folder; the host's is used otherwise.
    static void SetFolderForTesting(const char* folder);

private:
    static std::string ProgramFolder();
    bool CanPlay(const char* fileName);
};

// Scans `folder` for GStreamer plug-ins; false when GStreamer cannot start
// or the folder is missing. Nothing of the folder is loaded in this process
// unless the scan accepted it.
bool ScanPluginFolder(const std::string& folder);

I_QXUNKNOWN* CreateFilterSetup();

}  // namespace kx::engine
