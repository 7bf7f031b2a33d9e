/*
 * Decides after each write whether the current output file is full and, if so, names the next file
 * and switches the pipeline to it. CheckSplit reads part numbers from the current name, keeps a
 * running byte total in the process-wide g_mem, and takes one of three routes: plain parts
 * (name_2.ext), DVD VOBs in one folder, or DVD disc folders (DISK_n/VIDEO_TS). switchTo writes the
 * new path into the state and the caller's path and notifies the pipeline, and newDiscFolder
 * creates the folders and appends one to the state's list. Init resets the memory, and
 * GetPartNumbers reports what CheckSplit last read.
 */
#include "engine/splitter/output_splitter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/engine_notifier.h"
#include "kestro/I_ENCODEPIPELINE.h"

namespace kx::engine {
namespace {

// One recording runs at a time; the splitter's memory is process-wide.
struct Memory {
    // These hold the file the previous call saw and its last reported size; titleTotal adds up the
    // sizes of files already left behind.
    std::string lastName, lastDrive, lastDir;
    uint64_t lastBytes = 0;
    uint64_t titleTotal = 0;
    // The first part's base name, from which every later plain part is numbered.
    std::string firstName;
    int32_t titleNumber = 1;
    int32_t partNumber = 1;
    int32_t nextFolderNumber = 0;
    int32_t plainPartNumber = 0;
    int32_t plainPartsMade = 0;  // parts begun by this recording after the first
};
Memory g_mem;

// The whole text must be decimal, or the value is 0: "02" gives 2, while "", "x" and "3a" all give
// 0.
int32_t decimalValue(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return 0;
    return static_cast<int32_t>(v);
}

// Cuts the part digit and its underscore, so VTS_01_1 and VTS_01_2 compare equal; names of two
// characters or fewer compare as empty.
std::string withoutLastTwo(const std::string& s) { return s.size() <= 2 ? std::string() : s.substr(0, s.size() - 2); }

// Trailing slashes are trimmed first; an existing directory counts as success, but an existing
// file does not.
bool makeFolder(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (mkdir(p.c_str(), 0777) == 0) return true;
    struct stat st;
    return errno == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a path into a 260-byte field; refused when it would not fit.
bool putPath(char* field, const std::string& path) {
    if (path.size() >= KX_TEXT_FIELD) return false;
    std::memcpy(field, path.c_str(), path.size() + 1);
    return true;
}

void reportFailure(const std::string& what) {
    NotifyUser(NoticeLevel::Stop, "Split", what.c_str());
}

// Title 1, part 2 gives VTS_01_2.VOB; title 12 gives VTS_12_2.VOB.
std::string dvdPartPath(const PathParts& base, int32_t title, int32_t part) {
    std::string name = "VTS_";
    if (title < 10) name += "0";
    name += std::to_string(title) + "_" + std::to_string(part) + ".VOB";
    return base.drive + base.folder + name;
}

// On success basePath and currentPath both hold the new path; on failure neither changes.
// currentPath must have room for KX_TEXT_FIELD bytes.
bool switchTo(SplitState* state, char* currentPath, const std::string& path) {
    if (!putPath(state->basePath, path)) {
        reportFailure("The next part's path is too long: " + path);
        return false;
    }
    std::memcpy(currentPath, state->basePath, std::strlen(state->basePath) + 1);
    if (state->pipeline) state->pipeline->SwitchOutputFile(state->basePath);
    return true;
}

// Begins the next disc folder beside the current one and switches to its first VOB.
bool newDiscFolder(SplitState* state, char* currentPath, const PathParts& base) {
    // base.folder is <parent>/<disc>/VIDEO_TS/
    std::string videoTs = base.folder;
    // For "/rec/DISK_0/VIDEO_TS/", this gives a disc folder of "/rec/DISK_0", a parent of "/rec/"
    // and a disc name of "DISK_0".
    if (!videoTs.empty() && videoTs.back() == '/') videoTs.pop_back();
    auto cut = videoTs.find_last_of('/');
    std::string discFolder = cut == std::string::npos ? std::string() : videoTs.substr(0, cut);
    auto cut2 = discFolder.find_last_of('/');
    std::string parent = cut2 == std::string::npos ? std::string() : discFolder.substr(0, cut2 + 1);
    std::string discName = cut2 == std::string::npos ? discFolder : discFolder.substr(cut2 + 1);

    // The next number follows the last underscore, so DISK_0 becomes DISK_1, and a name without
    // one, such as "rec", becomes rec_1.
    auto underscore = discName.find_last_of('_');
    std::string stem;
    int32_t n;
    if (underscore == std::string::npos) {  // the core names it DISK_0; be lenient otherwise
        stem = discName + "_";
        n = 0;
    } else {
        stem = discName.substr(0, underscore + 1);
        n = decimalValue(discName.substr(underscore + 1));
    }
    std::string disc = base.drive + parent + stem + std::to_string(n + 1);
    // Recorded even when a later step fails.
    g_mem.nextFolderNumber = n + 1;

    std::string newVideoTs = disc + "/VIDEO_TS/";
    // The same bound putPath applies, checked before any folder is made, so a path that is too
    // long creates nothing.
    if (newVideoTs.size() + std::strlen("VTS_01_1.VOB") >= KX_TEXT_FIELD) {
        reportFailure("The next disc folder's path is too long: " + disc);
        return false;
    }
    if (!makeFolder(disc) || !makeFolder(disc + "/AUDIO_TS") || !makeFolder(newVideoTs)) {
        reportFailure("Cannot create the disc folder " + disc + ": " + std::strerror(errno));
        return false;
    }
    // Allocated before the switch, so a failed allocation leaves the old file in use, and it is
    // reported to no one.
    auto* node = new (std::nothrow) OutputFolderNode{};
    if (!node) return false;
    std::memcpy(node->folder, newVideoTs.c_str(), newVideoTs.size() + 1);
    node->next = nullptr;

    // When the switch fails, the node is deleted and the folder list stays as it was.
    if (!switchTo(state, currentPath, newVideoTs + "VTS_01_1.VOB")) {
        delete node;
        return false;
    }
    if (state->lastFolder)
        state->lastFolder->next = node;
    else
        state->firstFolder = node;
    state->lastFolder = node;
    return true;
}

}  // namespace

// The drive is never set. "/rec/show.mpg" gives a folder of "/rec/", a name of "show" and an ext
// of ".mpg"; ".hidden" gives an empty name and an ext of ".hidden".
PathParts SplitPath(const std::string& path) {
    PathParts p;
    auto slash = path.find_last_of('/');
    std::string file = path;
    if (slash != std::string::npos) {
        p.folder = path.substr(0, slash + 1);
        file = path.substr(slash + 1);
    }
    auto dot = file.find_last_of('.');
    if (dot == std::string::npos) {
        p.name = file;
    } else {
        p.name = file.substr(0, dot);
        p.ext = file.substr(dot);
    }
    return p;
}

void ResetSplitterMemory() { g_mem = Memory{}; }

bool COutputSplitter::Init() {
    ResetSplitterMemory();
    return true;
}

bool COutputSplitter::GetPartNumbers(int32_t* titleNumber, int32_t* partNumber,
                                     int32_t* nextFolderNumber, int32_t* plainPartNumber) {
    if (titleNumber) *titleNumber = g_mem.titleNumber;
    if (partNumber) *partNumber = g_mem.partNumber;
    if (nextFolderNumber) *nextFolderNumber = g_mem.nextFolderNumber;
    if (plainPartNumber) *plainPartNumber = g_mem.plainPartNumber;
    return true;
}

bool COutputSplitter::CheckSplit(uint64_t bytes, char* currentPath, SplitState* state) {
    if (!currentPath || !state) return false;
    const std::string current(currentPath, strnlen(currentPath, KX_TEXT_FIELD));
    const PathParts cur = SplitPath(current);

    if (state->dvd) {
        // Names split at underscores, so VTS_01_3 gives title 1 and part 3; missing segments give
        // 0.
        std::vector<std::string> segments;
        size_t start = 0;
        for (;;) {
            size_t u = cur.name.find('_', start);
            segments.push_back(cur.name.substr(start, u == std::string::npos ? std::string::npos : u - start));
            if (u == std::string::npos) break;
            start = u + 1;
        }
        g_mem.titleNumber = segments.size() > 1 ? decimalValue(segments[1]) : 0;
        g_mem.partNumber = segments.size() > 2 ? decimalValue(segments[2]) : 0;
    } else {
        auto u = cur.name.find_last_of('_');
        // show_2 gives 2; show gives 0.
        g_mem.plainPartNumber = u == std::string::npos ? 0 : decimalValue(cur.name.substr(u + 1));
    }

    const PathParts base = SplitPath(std::string(state->basePath, strnlen(state->basePath, KX_TEXT_FIELD)));

    // Only a change beyond the last two characters counts (VTS_01_2 after VTS_02_1, not after
    // VTS_01_1); then the previous file's last size joins titleTotal if it was in the same folder.
    if (withoutLastTwo(cur.name) != withoutLastTwo(g_mem.lastName)) {
        if (cur.drive == g_mem.lastDrive && cur.folder == g_mem.lastDir) g_mem.titleTotal += g_mem.lastBytes;
        g_mem.lastName = cur.name;
        g_mem.lastDrive = cur.drive;
        g_mem.lastDir = cur.folder;
    }
    g_mem.lastBytes = bytes;

    // A sizeLimit of zero or less means no limit.
    const uint64_t limit = state->sizeLimit > 0 ? static_cast<uint64_t>(state->sizeLimit) : 0;

    if (!state->dvd) {
        if (limit == 0 || bytes <= limit) return true;
        // Counted by this recording, so a title that itself ends in _<number>
        // still gets name_2, name_3, ...
        if (g_mem.plainPartsMade == 0) g_mem.firstName = base.name;
        // The first extra part is _2: with none made, next is 2, and after one it is 3.
        int32_t next = g_mem.plainPartsMade + 2;
        std::string path = base.drive + base.folder + g_mem.firstName + "_" + std::to_string(next) + base.ext;
        if (!switchTo(state, currentPath, path)) return false;
        ++g_mem.plainPartsMade;
        return true;
    }

    // A VOB never passes 1 GiB, whatever the split size asks.
    const uint64_t vobLimit = (limit == 0 || limit > kMaxVobBytes) ? kMaxVobBytes : limit;

    // Once a title holds kMaxVobParts files, a new disc folder replaces a tenth VOB.
    if (!state->discFolders) {
        if (bytes <= vobLimit) return true;
        if (g_mem.partNumber >= kMaxVobParts) return newDiscFolder(state, currentPath, base);
        return switchTo(state, currentPath, dvdPartPath(base, g_mem.titleNumber, g_mem.partNumber + 1));
    }

    // A limit of at least one full VOB works as the disc's capacity: reaching it starts a new disc
    // folder and resets the total, and below it each VOB is split at the VOB maximum.
    if (limit >= kMaxVobBytes) {
        uint64_t sum = g_mem.titleTotal + bytes;
        if (sum >= limit) {
            bool ok = newDiscFolder(state, currentPath, base);
            if (ok) g_mem.titleTotal = 0;
            return ok;
        }
        if (bytes > kMaxVobBytes) {
            if (g_mem.partNumber >= kMaxVobParts) {
                bool ok = newDiscFolder(state, currentPath, base);
                if (ok) g_mem.titleTotal = 0;
                return ok;
            }
            g_mem.titleTotal = sum;
            std::string next = dvdPartPath(base, g_mem.titleNumber, g_mem.partNumber + 1);
            // Without a pipeline only basePath gets the next path; currentPath is unchanged and
            // the call returns false.
            if (!state->pipeline) {
                putPath(state->basePath, next);
                return false;
            }
            return switchTo(state, currentPath, next);
        }
        return true;
    }

    // A smaller limit gives each disc folder one VOB of at most that size.
    if (bytes <= limit) return true;
    return newDiscFolder(state, currentPath, base);
}

I_QXUNKNOWN* CreateOutputSplitter() { return QxPerQueryFactory<COutputSplitter>(); }

}  // namespace kx::engine
