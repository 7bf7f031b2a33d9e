#include "tools/harness/realmedia_kind.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

int64_t RealMediaPictures(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return -1;
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) b.insert(b.end(), buf, buf + n);
    // Header chunks: id, size, then the chunk's own fields; the video
    // stream is the one whose MDPR names the RealVideo MIME type.
    int videoStream = -1;
    size_t at = 0;
    while (at + 10 <= b.size() && std::memcmp(&b[at], "DATA", 4) != 0) {
        const uint32_t size = Be32(&b[at + 4]);
        if (size < 10 || at + size > b.size()) return -1;
        if (std::memcmp(&b[at], "MDPR", 4) == 0 && size >= 42) {
            const uint8_t* m = &b[at + 10];
            const uint16_t number = Be16(m);
            size_t p = 30;  // stream number and seven 32-bit fields
            const size_t descLength = m[p];
            p += 1 + descLength;
            if (10 + p >= size) return -1;
            const size_t mimeLength = m[p];
            if (10 + p + 1 + mimeLength > size) return -1;
            const std::string mime(reinterpret_cast<const char*>(m + p + 1), mimeLength);
            if (mime == "video/x-pn-realvideo") videoStream = number;
        }
        at += size;
    }
    if (videoStream < 0 || at + 18 > b.size()) return videoStream < 0 ? 0 : -1;
    // Packets: version, length (header included), stream number, time, ...
    // A file cut short ends with the last whole packet.
    int64_t pictures = 0;
    for (at += 18; at + 12 <= b.size();) {
        const uint16_t length = Be16(&b[at + 2]);
        if (length < 12 || at + length > b.size()) break;
        if (Be16(&b[at + 4]) == videoStream) ++pictures;
        at += length;
    }
    return pictures;
}

}  // namespace kx::harness
