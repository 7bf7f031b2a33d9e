// DVD paths of the program-stream multiplexer: navigation packs at the start
// of every VOBU and the navigation index file of each title.
#include <strings.h>

#include "mux_program_stream.h"

namespace kx::engine {

void CProgramStreamMuxer::WriteNavPack(int64_t iPicturePts) {
    // The previous VOBU's record goes out now, so its packs must be in the
    // file first: a record on disk always names a whole VOBU.
    if (output_ && !writeFailed_ && std::fflush(output_) != 0) WriteFailed();
    if (writeFailed_) nav_.Freeze();
    nav_.BeginVobu(sector_, iPicturePts);
    uint8_t pci[kPciBodyBytes];
    uint8_t dsi[kDsiBodyBytes];
    CNavIndexWriter::FillPci(pci, sector_);
    CNavIndexWriter::FillDsi(dsi, sector_, scr_);
    pack_.BeginPack(scr_, muxRate_);
    // The DVD form always lists all four stream entries: 24 bytes.
    pack_.SystemHeaderMpeg2(muxRate_, int(AudioStreamCount()), true);
    pack_.BeginPacket(MuxStreamType::Pci, 0, 0);
    pack_.Append(pci, kPciBodyBytes);
    pack_.EndPacket();
    pack_.BeginPacket(MuxStreamType::Dsi, 0, 0);
    pack_.Append(dsi, kDsiBodyBytes);
    pack_.EndPacket();
    WritePack();
}

bool CProgramStreamMuxer::DvdStartsTitle(const std::string& path) {
    // A new title begins with the first VOB of a title set; later parts
    // continue the title's sectors and its navigation index file.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return name.size() >= 6 && strcasecmp(name.c_str() + name.size() - 6, "_1.VOB") == 0;
}

void CProgramStreamMuxer::DvdFileSwitched() {
    nav_.Sync();
    if (!DvdStartsTitle(outputPath_)) return;
    nav_.Finish(AudioStreamCount() > 0);
    nav_.Open(outputPath_);
    sector_ = 0;
}

void CProgramStreamMuxer::DvdClose() {
    if (writeFailed_) nav_.Freeze();
    if (nav_.IsOpen()) nav_.Finish(AudioStreamCount() > 0);
}

uint32_t CProgramStreamMuxer::PackVideoBytes(const CarrySegment* segs, int count, CarrySegment partial) const {
    uint32_t n = partial.bytes;
    for (int i = 0; i < count; ++i) n += segs[i].bytes;
    return n;
}

}  // namespace kx::engine
