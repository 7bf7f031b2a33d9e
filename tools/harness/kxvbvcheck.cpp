// kxvbvcheck: the decoder-buffer (VBV) check of an MPEG video elementary
// stream. Picture sizes in decode order leave a buffer that fills at the
// stream's bit rate and is capped at its vbv_buffer_size; an underflow is a
// picture that has not fully arrived when it is due. Prints one JSON line:
//   {"pictures":N,"underflows":U,"min_fullness":B,"max_bits_per_second":R,
//    "gop_bits":[...],"bit_rate":R,"vbv_bits":B,"max_second_bits":R,
//    "average_bits_per_second":R}
// (max_bits_per_second slides over every run of one second of pictures,
// max_second_bits takes whole seconds from the start.)
// Exit code 0 when there is no underflow, 1 otherwise, 2 for a bad file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Bits {
    const std::vector<uint8_t>& d;
    size_t pos;  // in bits
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos) {
            size_t byte = pos / 8;
            v = (v << 1) | (byte < d.size() ? ((d[byte] >> (7 - pos % 8)) & 1u) : 0u);
        }
        return v;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxvbvcheck FILE.m2v\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 12) {
        std::fprintf(stderr, "kxvbvcheck: no stream in %s\n", argv[1]);
        return 2;
    }
    static const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    double bitRate = 0, vbvBits = 0, fps = 25;
    bool haveSequence = false;
    // Each picture's bytes run from its first header (sequence, GOP or
    // picture) to the first header of the next picture.
    std::vector<double> pictureBits, pictureSeconds;
    std::vector<bool> startsGop;
    size_t pictureStart = 0;
    bool open = false, pendingGop = false;
    size_t headerStart = SIZE_MAX;
    double duration = 0;
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
        const uint8_t code = d[i + 3];
        if (code == 0xB3 || code == 0xB8 || code == 0x00) {
            if (headerStart == SIZE_MAX) headerStart = i;
        }
        if (code == 0xB3 && !haveSequence) {
            Bits b{d, (i + 4) * 8};
            b.Get(24);
            b.Get(4);
            uint32_t frc = b.Get(4);
            uint32_t rate = b.Get(18);
            b.Get(1);
            uint32_t vbv = b.Get(10);
            fps = frc >= 1 && frc <= 8 ? kRates[frc] : 25;
            bitRate = rate * 400.0;
            vbvBits = vbv * 16384.0;
            haveSequence = true;
        }
        if (code == 0xB5 && haveSequence) {
            Bits b{d, (i + 4) * 8};
            uint32_t id = b.Get(4);
            if (id == 1 && bitRate > 0 && vbvBits > 0 && pictureBits.empty() && !open) {
                b.Get(8 + 1 + 2 + 2 + 2);
                uint32_t rateExt = b.Get(12);
                b.Get(1);
                uint32_t vbvExt = b.Get(8);
                bitRate += rateExt * 400.0 * 262144.0;
                vbvBits += vbvExt * 16384.0 * 1024.0;
            } else if (id == 8) {
                b.Get(16 + 2 + 2 + 1 + 1 + 1 + 1 + 1 + 1);
                uint32_t rff = b.Get(1);
                if (rff) duration = 1.5 / fps;
            }
        }
        if (code == 0xB8) pendingGop = true;
        if (code == 0x00) {
            if (open) {
                pictureBits.push_back(static_cast<double>(headerStart - pictureStart) * 8);
                pictureSeconds.push_back(duration);
            }
            pictureStart = headerStart;
            startsGop.push_back(pendingGop);
            pendingGop = false;
            open = true;
            duration = 1.0 / fps;
        }
        if (code == 0x00 || code == 0x01) headerStart = SIZE_MAX;
        if (code >= 0x01 && code <= 0xAF) headerStart = SIZE_MAX;
    }
    if (open) {
        pictureBits.push_back(static_cast<double>(d.size() - pictureStart) * 8);
        pictureSeconds.push_back(duration);
    }
    if (!haveSequence || pictureBits.empty()) {
        std::fprintf(stderr, "kxvbvcheck: no sequence header or pictures in %s\n", argv[1]);
        return 2;
    }
    // The decoder starts with a full buffer and then takes one picture per period.
    double fullness = vbvBits, minFullness = vbvBits;
    int underflows = 0;
    for (size_t n = 0; n < pictureBits.size(); ++n) {
        if (pictureBits[n] > fullness) ++underflows;
        fullness -= pictureBits[n];
        minFullness = std::min(minFullness, fullness);
        fullness = std::min(vbvBits, std::max(fullness, 0.0) + bitRate * pictureSeconds[n]);
    }
    // The highest rate over any run of one second's worth of pictures.
    double maxRate = 0, window = 0, windowSeconds = 0;
    const size_t perSecond = std::max<size_t>(1, static_cast<size_t>(fps + 0.5));
    for (size_t n = 0; n < pictureBits.size(); ++n) {
        window += pictureBits[n];
        windowSeconds += pictureSeconds[n];
        if (n >= perSecond) {
            window -= pictureBits[n - perSecond];
            windowSeconds -= pictureSeconds[n - perSecond];
        }
        if (n + 1 >= perSecond) maxRate = std::max(maxRate, window / windowSeconds);
    }
    // Bits of each whole second of pictures, counted from the start.
    double maxSecond = 0, second = 0, secondTime = 0, total = 0, totalTime = 0;
    for (size_t n = 0; n < pictureBits.size(); ++n) {
        second += pictureBits[n];
        secondTime += pictureSeconds[n];
        total += pictureBits[n];
        totalTime += pictureSeconds[n];
        if (secondTime >= 1.0 - 1e-9) {
            maxSecond = std::max(maxSecond, second / secondTime);
            second = secondTime = 0;
        }
    }
    std::string gops;
    double gop = 0;
    for (size_t n = 0; n < pictureBits.size(); ++n) {
        if (startsGop[n] && n > 0) {
            gops += (gops.empty() ? "" : ",") + std::to_string(static_cast<long long>(gop));
            gop = 0;
        }
        gop += pictureBits[n];
    }
    std::printf(
        "{\"pictures\":%zu,\"underflows\":%d,\"min_fullness\":%.0f,\"max_bits_per_second\":%.0f,\"gop_bits\":[%s],"
        "\"bit_rate\":%.0f,\"vbv_bits\":%.0f,\"max_second_bits\":%.0f,\"average_bits_per_second\":%.0f}\n",
        pictureBits.size(), underflows, minFullness, maxRate, gops.c_str(), bitRate, vbvBits, maxSecond,
        totalTime > 0 ? total / totalTime : 0.0);
    return underflows ? 1 : 0;
}
