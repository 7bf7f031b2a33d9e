// Loads the capture engine package and the engine package the way the host
// does, from a program folder holding only those two (virtual devices only).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "host/qxhost.h"
#include "neighbours/capture/capture_engine.h"
#include "testutil.h"

namespace kx::test {

inline bool LoadCapturePackages() {
    static bool loaded = [] {
        setenv(kx::capture::kVirtualOnlyVariable, "1", 1);
        // One plug-in registry for every test process.
        setenv("GST_REGISTRY", KX_BUILD_DIR "/tests/capture-gst-registry.bin", 0);
        static TempDir folder;
        for (const char* name : {"Pendrix.so", "KxCaptureEngine.so", "lib"})
            std::filesystem::create_symlink(std::string(KX_BIN_DIR) + "/" + name, folder / name);
        kx::host::SetHostFolderForTesting(folder.path());
        return kx::host::LoadPackages();
    }();
    return loaded;
}

}  // namespace kx::test
