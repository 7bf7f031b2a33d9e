/*
 * Registry and loader of the host. Packages in the host's folder are opened with dlopen, and each
 * one's connect function receives the services table. Through that table, modules register
 * component records and text chains. Component records are kept twice: in a list ordered by
 * priority and in a vector sorted by id. After all modules are connected, the init procs run in
 * priority order and set initOk, which CreateComponent requires. UnloadPackages runs the exit
 * procs in reverse, clears the registry and closes the modules. RunHost performs the whole
 * sequence around one component.
 */
#include "qxhost.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

namespace kx::host {
namespace {

// Registry state, one set per host process.
__QXCOMPONENTINFO* g_priorityHead = nullptr;
// CreateComponent's binary search depends on this order.
std::vector<__QXCOMPONENTINFO*> g_byId;  // sorted by id, unsigned ascending
// Each AddStringChain puts the new chain in front of this head.
QXMULTILANG* g_stringHead = nullptr;
// 0 means no viewer, and DebugPrint then sends nothing.
HWND g_debugViewer = 0;
DebugSink g_debugSink;
std::string g_hostFolder;
bool g_hostFolderKnown = false;

// Loader state.
bool g_loaded = false;
// The handle is kept for dlclose, the path for LoadedPackagePaths.
struct Module {
    void* handle;
    std::string path;
};
std::vector<Module> g_modules;

void reportToStderr(const char* text) { std::fprintf(stderr, "Kestro: %s\n", text); }
FatalReporter g_fatal = reportToStderr;

// Returns the number of bytes sent, or 0 when no viewer takes the line.
int32_t debugLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t n = DebugPrint(format, args);
    va_end(args);
    return n;
}

// A package passed over must not go unnoticed: the line goes to stderr and,
// when one is open, to the debug viewer.
__attribute__((format(printf, 1, 2))) void reportProblem(const char* format, ...) {
    // Longer messages are cut to 1023 bytes.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "Kestro: %s\n", text);
    debugLine("%s", text);
}

// The file a static record lives in: the package, or the host program itself.
std::string moduleOf(const void* address) {
    Dl_info info{};
    // dladdr names the shared object that holds the address. For the host's own records, that is
    // the executable.
    if (dladdr(address, &info) && info.dli_fname && *info.dli_fname) return info.dli_fname;
    return "(unknown module)";
}

bool inPriorityList(const __QXCOMPONENTINFO* record) {
    for (auto* p = g_priorityHead; p; p = p->next)
        if (p == record) return true;
    return false;
}

bool inStringChain(const QXMULTILANG* record) {
    for (auto* p = g_stringHead; p; p = p->next)
        if (p == record) return true;
    return false;
}

// The order of the entries must match the order of QXHOSTSERVICES' fields.
QXHOSTSERVICES g_services = {RegisterComponent, CreateComponent, DebugPrint,
                             GetHostFolder,     AddStringChain,  GetStringChain};

std::string selfExecutable() {
    std::error_code ec;
    // On error the path is empty, and so is the folder FolderOfPath derives from it.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

}  // namespace

QXHOSTSERVICES* Services() { return &g_services; }

void RegisterComponent(__QXCOMPONENTINFO* record) {
    // A record connected twice would otherwise link the list into a cycle.
    if (!record || inPriorityList(record)) return;

    __QXCOMPONENTINFO** link = &g_priorityHead;
    while (*link && (*link)->priority > record->priority) link = &(*link)->next;
    record->next = *link;
    *link = record;

    // Insert before any entry with an id >= the record's: equal ids land first.
    auto pos = std::lower_bound(g_byId.begin(), g_byId.end(), record,
                                [](const __QXCOMPONENTINFO* a, const __QXCOMPONENTINFO* b) {
                                    return a->id < b->id;
                                });
    // The duplicate is still inserted, ahead of the earlier record with that id.
    if (pos != g_byId.end() && (*pos)->id == record->id)
        reportProblem("component id 0x%X registered twice, by %s and by %s; only one of them can be created",
                      record->id, moduleOf(*pos).c_str(), moduleOf(record).c_str());
    g_byId.insert(pos, record);
}

I_QXUNKNOWN* CreateComponent(uint32_t id) {
    if (g_byId.empty()) return nullptr;
    size_t low = 0, high = g_byId.size();
    const __QXCOMPONENTINFO* found = nullptr;
    // Example: ids [2, 5, 9], seeking 9. The middle is 1 (5 < 9), so low becomes 2. The middle is
    // then 2, which holds 9. With duplicate ids, whichever one a middle lands on is the one found.
    while (low != high) {
        size_t middle = (low + high) / 2;
        uint32_t mid = g_byId[middle]->id;
        if (mid == id) {
            found = g_byId[middle];
            break;
        }
        if (id < mid)
            high = middle;
        else
            low = middle + 1;
    }
    // initOk is 0 until LoadPackages has run the record's init, so a record that failed init, or
    // has not been initialised yet, creates nothing.
    if (!found || found->initOk == 0 || !found->factory) return nullptr;
    return found->factory();
}

int32_t DebugPrint(const char* format, va_list args) {
    if (!g_debugViewer || !g_debugSink.send || !format) return 0;
    char buffer[4096];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return 0;
    // vsnprintf returns the untruncated length, so a 5000-byte line is sent as 4095 bytes.
    uint32_t length = static_cast<uint32_t>(std::min<int>(n, sizeof buffer - 1));
    if (!g_debugSink.send(g_debugViewer, buffer, length)) {
        g_debugViewer = 0;  // the viewer has gone; stop paying for a timeout each call
        return 0;
    }
    return static_cast<int32_t>(length);
}

std::string FolderOfPath(const std::string& exePath) {
    // "/opt/k/kestro" gives "/opt/k". A path without a separator gives "".
    auto cut = exePath.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : exePath.substr(0, cut);
}

void SetHostFolderForTesting(const std::string& folder) {
    g_hostFolder = folder;
    g_hostFolderKnown = true;
}

const char* GetHostFolder() {
    if (!g_hostFolderKnown) {
        // Cached even when empty, so the path is looked up only once.
        g_hostFolder = FolderOfPath(selfExecutable());
        g_hostFolderKnown = true;
    }
    return g_hostFolder.c_str();
}

void AddStringChain(QXMULTILANG* first) {
    // A chain handed over twice would otherwise point back into itself.
    if (!first || inStringChain(first)) return;
    // The incoming chain's tail is linked to the old head, so texts from later modules come first.
    QXMULTILANG* last = first;
    while (last->next) last = last->next;
    last->next = g_stringHead;
    g_stringHead = first;
}

QXMULTILANG** GetStringChain(QXMULTILANG** head) {
    if (head) *head = g_stringHead;
    return head;
}

__QXCOMPONENTINFO* PriorityListHead() { return g_priorityHead; }
const std::vector<__QXCOMPONENTINFO*>& IdArray() { return g_byId; }
// Rounds up to a multiple of 64: a size of 65 gives 128 and 0 gives 0.
size_t IdArrayCapacity() { return (g_byId.size() + 63) / 64 * 64; }

// Leaves the records' own next pointers and initOk values as they are.
void ResetRegistry() {
    g_priorityHead = nullptr;
    g_byId.clear();
    g_byId.shrink_to_fit();
    g_stringHead = nullptr;
}

void SetDebugSink(const DebugSink& sink) { g_debugSink = sink; }

std::vector<std::string> FindPackageFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code form, a folder that cannot be read yields no names instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code fec;
        if (!entry.is_regular_file(fec)) continue;
        std::string name = entry.path().filename().string();
        if (name.size() < 3) continue;
        std::string tail = name.substr(name.size() - 3);
        // The suffix is matched case-insensitively, so "X.SO" counts.
        std::transform(tail.begin(), tail.end(), tail.begin(), ::tolower);
        if (tail == ".so") names.push_back(name);
    }
    // Packages load in byte order of their names, which fixes the order in which their records
    // register.
    std::sort(names.begin(), names.end());
    return names;
}

bool LoadPackages() {
    // A repeat call does nothing. After UnloadPackages clears the flag, packages can be loaded
    // again.
    if (g_loaded) return true;
    g_loaded = true;

    // The viewer is looked up once per load.
    g_debugViewer = g_debugSink.findViewer ? g_debugSink.findViewer() : 0;

    // The host's own records connect exactly as a package's do.
    QxConnectModule(&g_services);

    std::string folder = GetHostFolder();
    g_modules.clear();
    for (const std::string& name : FindPackageFiles(folder)) {
        std::string path = folder + "/" + name;
        // RTLD_NOW resolves every symbol at open, so a package with an unresolved symbol fails
        // here and is reported. RTLD_LOCAL keeps its symbols from serving later packages.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            reportProblem("package %s not loaded: %s", path.c_str(), why ? why : "the library cannot be opened");
            continue;
        }
        using ConnectProc = void (*)(QXHOSTSERVICES*);
        // The first name is tried first, and the second is used only when the first is absent.
        auto connect = reinterpret_cast<ConnectProc>(dlsym(handle, "_QX_ConnectPackage_4"));
        if (!connect) connect = reinterpret_cast<ConnectProc>(dlsym(handle, "QX_ConnectPackage"));
        if (!connect) {
            // Not a package: engines such as the RealMedia build engine lie
            // beside the packages by design, so only the debug viewer hears.
            debugLine("%s is no package (it exports no QX_ConnectPackage)", path.c_str());
            dlclose(handle);
            continue;
        }
        connect(&g_services);
        g_modules.push_back({handle, path});
    }

    // Init runs in priority order, after every module is connected. A record without an init proc
    // counts as initialised.
    for (auto* rec = g_priorityHead; rec; rec = rec->next)
        rec->initOk = (!rec->initProc || rec->initProc()) ? 1 : 0;
    return true;
}

void UnloadPackages() {
    if (!g_loaded) return;
    g_loaded = false;
    if (g_priorityHead) {
        // The list is singly linked, so it is copied to walk it backwards. Each exit proc runs,
        // whether or not its init succeeded.
        std::vector<__QXCOMPONENTINFO*> order;
        for (auto* rec = g_priorityHead; rec; rec = rec->next) order.push_back(rec);
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            if ((*it)->exitProc) (*it)->exitProc();
    }
    // The records live in the modules about to go; forget every link into them.
    ResetRegistry();
    // Closed only after the registry forgets every record these modules hold.
    for (auto& m : g_modules) dlclose(m.handle);
    g_modules.clear();
}

bool PackagesLoaded() { return g_loaded; }

std::vector<std::string> LoadedPackagePaths() {
    std::vector<std::string> paths;
    for (auto& m : g_modules) paths.push_back(m.path);
    return paths;
}

// A null reporter restores the stderr default.
void SetFatalReporter(FatalReporter reporter) { g_fatal = reporter ? reporter : reportToStderr; }

int RunHost(uint32_t componentId, RunProc run, HICON icon) {
    I_QXUNKNOWN* component = nullptr;
    try {
        LoadPackages();
        component = CreateComponent(componentId);
        if (component) run(component, icon);
    } catch (const std::exception& e) {
        g_fatal(e.what());
    } catch (...) {
        g_fatal("unknown error");
    }
    // Guarded on its own, so the component is released even when loading or the run threw.
    // Packages are unloaded after that, and the result is always 0.
    try {
        QxRelease(component);
    } catch (const std::exception& e) {
        g_fatal(e.what());
    } catch (...) {
        g_fatal("unknown error");
    }
    UnloadPackages();
    return 0;
}

}  // namespace kx::host
