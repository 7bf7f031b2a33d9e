/*
 * Runs the DVD IFO writer component over disc folders and reports each folder's progress on stderr
 * in steps of ten percent. AuthorDvdFolders works out the folders from a list of written part
 * paths, dropping repeats but keeping the order in which they first appear, and authors each
 * folder with one writer. AuthorCommand parses a command line that names one folder, prefers that
 * folder's VIDEO_TS subfolder when there is one, authors it and prints a JSON result line. Both
 * create the writer by its id, pass a ProgressState as the callback's user pointer, and Release
 * the writer when they are done.
 */
#include "tools/harness/author.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "tools/harness/options.h"

#include "engine/engine_components.h"
#include "kestro/I_DVDIFOWRITER.h"
#include "kestro/ids.h"

namespace kx::harness {
namespace {

// Holds one folder's progress between callbacks: the folder is the text the report shows, and last
// is the previous percent, so that a line is printed only when the tens digit changes.
struct ProgressState {
    std::string folder;
    int last = -1;
};

void OnIfoProgress(int32_t percent, void* user) {
    auto* s = static_cast<ProgressState*>(user);
    // C++ division truncates toward zero, so the starting last of -1 divides to 0. A first report
    // below 10 therefore prints nothing. After that, going from 37 to 41 prints because 3 differs
    // from 4, while going from 41 to 48 stays quiet.
    if (percent / 10 != s->last / 10) std::fprintf(stderr, "kxharness: authoring %s %d%%\n", s->folder.c_str(), percent);
    s->last = percent;
}

}  // namespace

int AuthorDvdFolders(const std::vector<std::string>& parts, int chapterSeconds, std::string* error) {
    std::vector<std::string> folders;
    for (const std::string& p : parts) {
        // The folder keeps its trailing slash, so "/rec/DISK_1/VIDEO_TS/VTS_01_1.VOB" gives
        // "/rec/DISK_1/VIDEO_TS/". A part path with no slash gives "", because npos + 1 wraps to
        // 0.
        const std::string folder = p.substr(0, p.find_last_of('/') + 1);
        bool seen = false;
        for (const auto& f : folders) seen |= f == folder;
        if (!seen) folders.push_back(folder);
    }
    // As the recording core does: the component by its id.
    auto* writer = kx::engine::CreateEngine<I_DVDIFOWRITER>(kx::id::DvdIfoWriter);
    if (!writer) {
        std::fprintf(stderr, "kxharness: no DVD IFO writer\n");
        if (error) *error = "no DVD IFO writer";
        return 1;
    }
    int code = 0;
    for (const auto& folder : folders) {
        ProgressState state{folder};
        // A failed folder does not stop the loop. The remaining folders are still authored, and
        // code stays 1 once any folder has failed.
        if (!writer->WriteIfoFiles(folder.c_str(), &OnIfoProgress, &state, chapterSeconds)) {
            std::fprintf(stderr, "kxharness: authoring %s failed:\n%s\n", folder.c_str(), writer->GetErrorText());
            // Reasons from several failed folders are joined with newlines, with no leading
            // newline before the first.
            if (error) *error += (error->empty() ? "" : "\n") + ("authoring " + folder + " failed: ") + writer->GetErrorText();
            code = 1;
        }
    }
    writer->Release();
    return code;
}

int AuthorCommand(int argc, char** argv) {
    std::string folder;
    int chapterSeconds = 300;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--chapters" && i + 1 < argc) {
            char* end = nullptr;
            // A base-10 parse where end must land on the terminator, so "300x" and "" are refused,
            // and the value must lie between 0 and 86400.
            const long n = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end || n < 0 || n > 86400) {
                std::fprintf(stderr, "kxharness: bad value for --chapters: %s\n", argv[i]);
                return 2;
            }
            chapterSeconds = static_cast<int>(n);
        } else if (folder.empty() && a.rfind("--", 0) != 0) {
            folder = a;
        } else {
            std::fprintf(stderr, "kxharness: usage: kxharness author DISC_FOLDER [--chapters S]\n");
            return 2;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "kxharness: usage: kxharness author DISC_FOLDER [--chapters S]\n");
        return 2;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat st;
    const std::string videoTs = folder + "/VIDEO_TS";
    // A DISK_n folder holding a VIDEO_TS directory is authored through that directory. The
    // appended slash gives the writer the same form of path that AuthorDvdFolders passes.
    if (::stat(videoTs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folder = videoTs;
    folder += '/';
    auto* writer = kx::engine::CreateEngine<I_DVDIFOWRITER>(kx::id::DvdIfoWriter);
    if (!writer) {
        std::fprintf(stderr, "kxharness: no DVD IFO writer\n");
        return 1;
    }
    ProgressState state{folder};
    const bool ok = writer->WriteIfoFiles(folder.c_str(), &OnIfoProgress, &state, chapterSeconds);
    // The error text is copied out before Release, because it is read through the writer.
    const std::string error = ok ? "" : writer->GetErrorText();
    writer->Release();
    if (!ok) std::fprintf(stderr, "kxharness: authoring %s failed:\n%s\n", folder.c_str(), error.c_str());
    // write_failed is always the negation of ok.
    std::printf("{\"command\":\"author\",\"folder\":\"%s\",\"ok\":%s,\"write_failed\":%s,\"error\":\"%s\"}\n",
                JsonEscape(folder).c_str(), ok ? "true" : "false", ok ? "false" : "true", JsonEscape(error).c_str());
    return ok ? 0 : 1;
}

}  // namespace kx::harness
