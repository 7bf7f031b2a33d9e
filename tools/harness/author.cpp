#include "tools/harness/author.h"

#include <cstdio>

#include "engine/pipeline/engine_components.h"
#include "kestro/I_DVDIFOWRITER.h"
#include "kestro/ids.h"

namespace kx::harness {
namespace {

struct ProgressState {
    std::string folder;
    int last = -1;
};

void OnIfoProgress(int32_t percent, void* user) {
    auto* s = static_cast<ProgressState*>(user);
    if (percent / 10 != s->last / 10) std::fprintf(stderr, "kxharness: authoring %s %d%%\n", s->folder.c_str(), percent);
    s->last = percent;
}

}  // namespace

int AuthorDvdFolders(const std::vector<std::string>& parts, int chapterSeconds) {
    std::vector<std::string> folders;
    for (const std::string& p : parts) {
        const std::string folder = p.substr(0, p.find_last_of('/') + 1);
        bool seen = false;
        for (const auto& f : folders) seen |= f == folder;
        if (!seen) folders.push_back(folder);
    }
    // As the recording core does: the component by its id.
    auto* writer = kx::engine::CreateEngine<I_DVDIFOWRITER>(kx::id::DvdIfoWriter);
    if (!writer) {
        std::fprintf(stderr, "kxharness: no DVD IFO writer\n");
        return 1;
    }
    int code = 0;
    for (const auto& folder : folders) {
        ProgressState state{folder};
        if (!writer->WriteIfoFiles(folder.c_str(), &OnIfoProgress, &state, chapterSeconds)) {
            std::fprintf(stderr, "kxharness: authoring %s failed:\n%s\n", folder.c_str(), writer->GetErrorText());
            code = 1;
        }
    }
    writer->Release();
    return code;
}

}  // namespace kx::harness
