/*
 * Builds the whole BMP in memory: a 14-byte file header, a 40-byte info header, then padded 24-bit
 * rows. Only after that is the file opened and written in one call. Put16 and Put32 append
 * little-endian fields in the order the headers lay them out.
 */
#include "neighbours/capture/snapshot.h"

#include <cstdio>
#include <vector>

namespace kx::capture {

namespace {
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
}  // namespace

bool WriteBmp24(const std::string& path, const uint8_t* bgrx, int32_t width, int32_t height,
                int32_t stride) {
    // The stride must cover four bytes per pixel, as each source pixel is BGRx.
    if (path.empty() || !bgrx || width <= 0 || height <= 0 || stride < width * 4) return false;
    // Rows are padded to four bytes, e.g. width 3: 9 + 3 = 12, masked to 12, so three pad bytes
    // follow each row.
    const uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = row * static_cast<uint32_t>(height);
    std::vector<uint8_t> file;
    file.reserve(54 + imageBytes);
    file.push_back('B');
    file.push_back('M');
    Put32(file, 54 + imageBytes);
    Put32(file, 0);
    Put32(file, 54);
    Put32(file, 40);
    Put32(file, static_cast<uint32_t>(width));
    Put32(file, static_cast<uint32_t>(height));  // positive: bottom-up
    Put16(file, 1);
    Put16(file, 24);
    Put32(file, 0);  // no compression
    Put32(file, imageBytes);
    Put32(file, 2835);  // 72 dpi
    Put32(file, 2835);
    Put32(file, 0);
    Put32(file, 0);
    // The last source row is written first, because a positive height means bottom-up. The fourth
    // byte of each pixel is dropped.
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* s = bgrx + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            file.push_back(s[4 * x]);
            file.push_back(s[4 * x + 1]);
            file.push_back(s[4 * x + 2]);
        }
        // Pad bytes are written as zeros from the end of the pixel data up to the padded row
        // length.
        for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < row; ++pad) file.push_back(0);
    }
    const std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose is checked too, since buffered data can still fail to reach the file when it closes.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace kx::capture
