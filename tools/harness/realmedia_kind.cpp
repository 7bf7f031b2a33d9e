#include "tools/harness/realmedia_kind.h"

#include <filesystem>
#include <string>

#include "engine/realmedia/realmedia_writer.h"

namespace kx::harness {

void FillRealMediaJob(const Options& o, EncodeParams* p) {
    p->encoderKind = EncoderKind::RM;
    RmEncodeParams& r = p->kind.rm;
    r = RmEncodeParams{};
    // Out-of-range values go through as they are: the writer and the engine refuse them.
    r.quaty = static_cast<RmAudience>(o.audience);
    r.videoMode = static_cast<RmVideoMode>(o.videoMode);
    r.audioMode = static_cast<RmAudioMode>(o.audioMode);
    if (o.in == "none") r.videoMode = kRmNoVideo;
    (void)kx::SetFixedText(r.title, o.clipTitle);
    (void)kx::SetFixedText(r.author, o.clipAuthor);
    (void)kx::SetFixedText(r.copyRight, o.clipCopyright);
    (void)kx::SetFixedText(r.comment, o.clipComment);
}

void PrepareRealMediaHost() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const std::string own = exe.parent_path().string();
    const std::string program = exe.parent_path().parent_path().string();
    kx::engine::CRealMediaWriter::SetFoldersForTesting(program.c_str(), own.c_str());
}

}  // namespace kx::harness
