#include "avifile_codec.h"

#include <cstdlib>
#include <cstring>
#include <numeric>

#include "vfw.h"

namespace kx::vfw {
namespace {

bool Header(const void* p, size_t bytes, BITMAPINFOHEADER* h) {
    if (!p || bytes < sizeof(BITMAPINFOHEADER)) return false;
    std::memcpy(h, p, sizeof *h);
    return h->biSize >= sizeof(BITMAPINFOHEADER) && h->biWidth > 0 && h->biHeight != 0;
}

}  // namespace

bool CompressorExists(DWORD, DWORD handler) {
    const HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_QUERY);
    if (!hic) return false;
    ICClose(hic);
    return true;
}

bool CompressedFormat(const AVICOMPRESSOPTIONS& options, DWORD rate, DWORD scale, const void* in, size_t inBytes,
                      std::vector<uint8_t>* out) {
    BITMAPINFO given{}, planned{};
    if (!Header(in, inBytes, &given.bmiHeader)) return false;
    // The frames will come from a sequence compressor fed the options' format:
    // when it is a picture of the same size, the header must describe what
    // the codec makes of that (a codec may code RGB and YUV differently).
    BITMAPINFO* source = &given;
    if (Header(options.lpFormat, options.cbFormat, &planned.bmiHeader) &&
        planned.bmiHeader.biWidth == given.bmiHeader.biWidth &&
        std::abs(planned.bmiHeader.biHeight) == std::abs(given.bmiHeader.biHeight))
        source = &planned;
    const HIC hic = ICOpen(ICTYPE_VIDEO, options.fccHandler, ICMODE_COMPRESS);
    if (!hic) return false;
    if (options.lpParms && options.cbParms) ICSetState(hic, options.lpParms, options.cbParms);
    // Codec data may carry the frame rate (MPEG-4's headers do).
    ICCOMPRESSFRAMES frames{};
    frames.lpbiInput = &source->bmiHeader;
    frames.lQuality = static_cast<LONG>(options.dwQuality);
    frames.lDataRate = static_cast<LONG>(options.dwBytesPerSecond);
    frames.lKeyRate = static_cast<LONG>(options.dwKeyFrameEvery);
    const DWORD common = rate && scale ? std::gcd(rate, scale) : 1;
    frames.dwRate = rate / common;
    frames.dwScale = scale / common;
    if (rate && scale) ICSendMessage(hic, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<uintptr_t>(&frames), sizeof frames);
    bool ok = false;
    const LRESULT size = ICCompressGetFormatSize(hic, source);
    if (size >= static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)) && size <= 65536) {
        out->assign(static_cast<size_t>(size), 0);
        ok = ICCompressGetFormat(hic, source, reinterpret_cast<BITMAPINFO*>(out->data())) == ICERR_OK;
    }
    ICClose(hic);
    return ok;
}

}  // namespace kx::vfw
