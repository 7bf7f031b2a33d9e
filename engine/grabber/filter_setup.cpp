/*
 * Finds the program folder from a test override or from the host services, and scans its Filter
 * subfolder into the GStreamer registry when the component initialises. It answers capability
 * queries either by looking up muxer factories or by running a discoverer on a sample file kept in
 * that folder.
 */
#include "engine/grabber/filter_setup.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <sys/stat.h>

#include <mutex>

namespace kx::engine {

namespace {
std::mutex g_folderLock;
std::string g_testFolder;
// Kept apart from the string so that an empty test folder still overrides the host's folder and
// yields no folder.
bool g_haveTestFolder = false;

// Every GStreamer-facing entry calls this first, so no caller depends on an earlier Init.
bool StartGStreamer() { return gst_init_check(nullptr, nullptr, nullptr); }

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HaveFactory(const char* name) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f) return false;
    // The lookup returns a reference, which is dropped at once because only presence matters.
    gst_object_unref(f);
    return true;
}
}  // namespace

void CFilterSetup::SetFolderForTesting(const char* folder) {
    std::lock_guard lock(g_folderLock);
    g_haveTestFolder = folder != nullptr;
    g_testFolder = folder ? folder : "";
}

std::string CFilterSetup::ProgramFolder() {
    {
        std::lock_guard lock(g_folderLock);
        if (g_haveTestFolder) return g_testFolder;
    }
    QXHOSTSERVICES* s = QxHostServices();
    // No host, or a host without GetHostFolder, gives the empty string, which callers treat as no
    // folder.
    const char* folder = s && s->GetHostFolder ? s->GetHostFolder() : nullptr;
    return folder ? folder : "";
}

bool ScanPluginFolder(const std::string& folder) {
    if (folder.empty() || !IsDirectory(folder)) return false;
    if (!StartGStreamer()) return false;
    // The scan runs GStreamer's plug-in scanner; files that are not valid
    // plug-ins are recorded as such and never loaded here.
    gst_registry_scan_path(gst_registry_get(), folder.c_str());
    return true;
}

bool CFilterSetup::Init() {
    const std::string folder = ProgramFolder();
    // The scan result is ignored, and Init succeeds even without a folder.
    if (!folder.empty()) ScanPluginFolder(folder + "/Filter");
    // Registration problems are not this component's to report.
    return true;
}

bool CFilterSetup::CanWriteAsf() {
    if (!StartGStreamer()) return false;
    return HaveFactory("asfmux") || HaveFactory("avmux_asf");
}

bool CFilterSetup::CanPlay(const char* fileName) {
    const std::string folder = ProgramFolder();
    if (folder.empty()) return false;
    // E.g. folder /opt/app and test.mov give /opt/app/test.mov.
    const std::string path = folder + "/" + fileName;
    if (!IsRegularFile(path) || !StartGStreamer()) return false;
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    if (!uri) return false;
    bool ok = false;
    // Each discovery may take up to five seconds before it fails.
    if (GstDiscoverer* d = gst_discoverer_new(5 * GST_SECOND, nullptr)) {
        if (GstDiscovererInfo* info = gst_discoverer_discover_uri(d, uri, nullptr)) {
            // Only a full OK result counts; a file that needs absent plug-ins fails.
            ok = gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK;
            gst_discoverer_info_unref(info);
        }
        g_object_unref(d);
    }
    g_free(uri);
    return ok;
}

bool CFilterSetup::CanPlayRealMedia() { return CanPlay("test.rm"); }
bool CFilterSetup::CanPlayQuickTime() { return CanPlay("test.mov"); }

I_QXUNKNOWN* CreateFilterSetup() { return QxPerQueryFactory<CFilterSetup>(); }

}  // namespace kx::engine
