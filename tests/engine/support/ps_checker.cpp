/*
 * Validates an MPEG-1 or MPEG-2 program stream byte by byte and models its decoder buffers.
 * CheckProgramStream walks fixed-size packs, checks pack headers, SCR progress, system headers,
 * padding and packet headers, and appends each stream's payload to that stream's elementary stream
 * while recording a Chunk for every packet. It then cuts each elementary stream into access units
 * (pictures, MPEG audio or AC-3 frames), gives them stamps from the packets they start in, fills
 * in missing ones, and replays the chunks through Simulate to find buffer peaks, overflow and late
 * units. Every finding is collected in a PsReport; CheckProgramStreamFile only loads the bytes
 * first.
 */
#include "ps_checker.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kx::test {
namespace {

// Joins the 33-bit 90 kHz stamp from five bytes, dropping the marker bit at the bottom of bytes 0,
// 2 and 4: 3 bits from byte 0, then 8, 7, 8 and 7 bits.
int64_t ReadStamp(const uint8_t* p) {
    return (int64_t(p[0] >> 1) & 7) << 30 | int64_t(p[1]) << 22 | int64_t(p[2] >> 1) << 15 | int64_t(p[3]) << 7 |
           int64_t(p[4] >> 1);
}

// Where each elementary-stream byte came from.
struct Chunk {
    // Offset of the chunk's first payload byte in its stream's elementary stream, taken before
    // that payload is appended.
    uint64_t esOffset;
    uint32_t bytes;
    // The SCR of the pack that carried the chunk, which the buffer model treats as its arrival
    // time.
    int64_t scr;  // 27 MHz
    // Index of that pack in the file, used in error messages.
    uint32_t pack;
    int64_t pts, dts;  // 90 kHz, -1 none: stamps of the packet holding the chunk
    int ac3Frames = -1;    // AC-3 substream header: frame count, first access unit pointer
    uint32_t ac3Pointer = 0;
};

// Byte range [start, end) of a picture or audio frame; type is the picture coding type from the
// picture header, left 0 for audio.
struct AccessUnit {
    uint64_t start, end;  // in the elementary stream
    int64_t pts = -1, dts = -1;
    int type = 0;
};

// Maps an MPEG video frame-rate code to a frame duration in 90 kHz ticks, for example code 3 to
// 3600 (1/25 s) and code 4 to 3003; codes outside 1 to 8 fall back to 3600.
int64_t FrameDuration90k(int code) {
    static const int64_t d[] = {3600, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
    return code >= 1 && code <= 8 ? d[code] : 3600;
}

// Pictures of a video elementary stream; sequence and GOP headers belong to
// the picture that follows them.
std::vector<AccessUnit> VideoUnits(const std::vector<uint8_t>& es, int* rateCode) {
    std::vector<AccessUnit> units;
    bool pendingStart = false;
    uint64_t pendingAt = 0;
    *rateCode = 3;
    // Scans for 00 00 01 start codes. A sequence (B3) or GOP (B8) header opens a pending start
    // that the next picture (00) takes over, each picture closes the one before, and a sequence
    // end (B7) closes the last.
    for (size_t i = 0; i + 4 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        uint8_t code = es[i + 3];
        if (code == 0xB3 || code == 0xB8) {
            // The low four bits of the fourth byte after a sequence header's start code hold the
            // frame-rate code; if several headers appear, the last one wins.
            if (code == 0xB3 && i + 8 <= es.size()) *rateCode = es[i + 7] & 0x0F;
            if (!pendingStart) pendingStart = true, pendingAt = i;
        } else if (code == 0x00) {
            uint64_t start = pendingStart ? pendingAt : i;
            if (!units.empty()) units.back().end = start;
            AccessUnit u;
            u.start = start;
            u.end = es.size();
            // Picture coding type from the bits after the temporal reference: 1 = I, 2 = P, 3 = B.
            if (i + 6 <= es.size()) u.type = (es[i + 5] >> 3) & 7;
            units.push_back(u);
            pendingStart = false;
        } else if (code == 0xB7) {
            if (!units.empty()) units.back().end = i;
        }
    }
    return units;
}

// MPEG audio frames (Layer II) or AC-3 frames of an elementary stream.
std::vector<AccessUnit> AudioUnits(const std::vector<uint8_t>& es, bool ac3, int64_t* frame90k) {
    std::vector<AccessUnit> units;
    // Bit rates in kbps by index, for MPEG-1 Layer II, the lower-rate MPEG-2 extension and AC-3;
    // index 0 and 15 of the MPEG tables are 0, which stops the walk.
    static const int kMpaRates1[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static const int kMpaRates2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int kAc3Rates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    *frame90k = 2160;
    size_t i = 0;
    while (i + 6 <= es.size()) {
        size_t size = 0;
        // The frame size comes from the header, so the walk jumps from frame to frame without
        // searching for sync words.
        if (!ac3 && es[i] == 0xFF && (es[i + 1] & 0xE0) == 0xE0) {
            // The ID bit is set for MPEG-1; when clear, the sample rates are halved and the second
            // rate table applies.
            const bool mpeg1 = (es[i + 1] & 0x08) != 0;
            const int rateIndex = es[i + 2] >> 4, srIndex = (es[i + 2] >> 2) & 3, padding = (es[i + 2] >> 1) & 1;
            static const int kSr[] = {44100, 48000, 32000, 0};
            int sr = kSr[srIndex];
            if (!mpeg1) sr /= 2;
            const int kbps = mpeg1 ? kMpaRates1[rateIndex] : kMpaRates2[rateIndex];
            if (sr == 0 || kbps == 0) break;
            // Example: index 10 at 48 kHz is 192 kbps, giving 144 × 192000 / 48000 = 576 bytes
            // plus padding and a duration of 1152 samples = 2160 ticks.
            size = size_t(144 * kbps * 1000 / sr + padding);
            *frame90k = int64_t(1152) * 90000 / sr;
        } else if (ac3 && es[i] == 0x0B && es[i + 1] == 0x77) {
            // fscod 3 is reserved and frame size codes above 37 are outside the table, so either
            // ends the walk.
            const int fscod = es[i + 4] >> 6, frmsizecod = es[i + 4] & 0x3F;
            if (fscod == 3 || frmsizecod > 37) break;
            const int kbps = kAc3Rates[frmsizecod >> 1];
            // At 48 kHz a frame holds 2 × kbps 16-bit words, at 32 kHz 3 × kbps; at 44.1 kHz the
            // odd size code adds one word. Example: code 28 at 48 kHz is 384 kbps, 768 words =
            // 1536 bytes and 2880 ticks.
            int words = fscod == 0 ? 2 * kbps : fscod == 2 ? 3 * kbps : kbps * 1000 * 1536 / 44100 / 16 + (frmsizecod & 1);
            size = size_t(words) * 2;
            static const int kSr[] = {48000, 44100, 32000};
            *frame90k = int64_t(1536) * 90000 / kSr[fscod];
        } else {
            break;  // not a frame: the rest counts as one unit
        }
        AccessUnit u;
        u.start = i;
        u.end = std::min(es.size(), i + size);
        units.push_back(u);
        i += size;
    }
    // Bytes after the last whole frame, or after a failed header, become one final unit so every
    // byte belongs to some unit.
    if (i < es.size()) {
        AccessUnit u;
        u.start = i;
        u.end = es.size();
        units.push_back(u);
    }
    return units;
}

// Gives each unit the stamps of the packet in which it starts, as decoders do.
void AssignStamps(std::vector<AccessUnit>& units, const std::vector<Chunk>& chunks) {
    // Walks units and chunks together in stream order; c ends on the chunk that holds the unit's
    // first byte.
    size_t c = 0;
    std::vector<bool> used(chunks.size(), false);
    for (auto& u : units) {
        while (c < chunks.size() && chunks[c].esOffset + chunks[c].bytes <= u.start) ++c;
        // A packet's stamps go only to the first unit starting in it, and a packet without a PTS
        // gives none; a missing DTS means it equals the PTS.
        if (c < chunks.size() && !used[c] && chunks[c].pts >= 0) {
            u.pts = chunks[c].pts;
            u.dts = chunks[c].dts >= 0 ? chunks[c].dts : chunks[c].pts;
            used[c] = true;
        }
    }
}

// Simulates one decoder buffer; answers the peak and counts late units.
uint64_t Simulate(const std::vector<AccessUnit>& units, const std::vector<Chunk>& chunks, uint32_t limit,
                  const char* name, PsReport& report) {
    // Replays arrivals chunk by chunk in file order, so inBuffer is the stream's occupancy just
    // after each pack lands, and peak is its maximum.
    uint64_t peak = 0;
    size_t u = 0;
    uint64_t inBuffer = 0;
    uint64_t removedUpTo = 0;  // es offset below which bytes have left
    uint64_t arrived = 0;
    bool reportedOverflow = false;
    // A unit leaves only when its DTS, scaled by 300 to 27 MHz, has passed the pack's SCR and all
    // its bytes have arrived. The drain stops at the first unit without a decoding time.
    for (const Chunk& ch : chunks) {
        // Units whose decoding time has come leave before this pack arrives.
        while (u < units.size() && units[u].dts >= 0 && units[u].dts * 300 <= ch.scr && units[u].end <= arrived) {
            inBuffer -= units[u].end - removedUpTo;
            removedUpTo = units[u].end;
            ++u;
        }
        arrived += ch.bytes;
        inBuffer += ch.bytes;
        peak = std::max(peak, inBuffer);

        // Overflow is reported once per stream, at the first pack that exceeds the limit; a limit
        // of 0 disables the check.
        if (limit && inBuffer > limit && !reportedOverflow) {
            std::ostringstream s;
            s << name << " buffer overflow in pack " << ch.pack << ": " << inBuffer << " > " << limit;
            report.errors.push_back(s.str());
            reportedOverflow = true;
        }
    }
    // Late units: last byte arrives after the decoding time.
    size_t c = 0;
    // c moves to the chunk holding the unit's last byte; if that chunk's SCR is later than the
    // DTS, the unit could not be decoded on time.
    for (const auto& unit : units) {
        if (unit.dts < 0) continue;
        while (c < chunks.size() && chunks[c].esOffset + chunks[c].bytes < unit.end) ++c;
        if (c < chunks.size() && chunks[c].scr > unit.dts * 300) ++report.lateUnits;
    }
    return peak;
}

// Every AC-3 packet's substream header against the frames that start in its
// payload (found by walking the frame sizes, not by looking for sync words).
template <typename Fail>
void CheckAc3Headers(const std::vector<AccessUnit>& units, const std::vector<Chunk>& chunks,
                     const std::vector<uint8_t>& es, PsReport& report, Fail&& fail) {
    // Units and chunks are both in stream order, so u only moves forward and starts at the first
    // unit beginning at or after the packet's payload.
    size_t u = 0;
    for (const Chunk& ch : chunks) {
        if (ch.ac3Frames < 0) continue;
        while (u < units.size() && units[u].start < ch.esOffset) ++u;
        uint32_t frames = 0, pointer = 0;
        for (size_t k = u; k < units.size() && units[k].start < ch.esOffset + ch.bytes; ++k) {
            const uint64_t at = units[k].start;
            if (at + 1 >= es.size() || es[at] != 0x0B || es[at + 1] != 0x77) continue;
            // The pointer is 1-based: a frame at the payload's first byte gives 1, and no frame
            // gives 0 frames from 0.
            if (frames++ == 0) pointer = uint32_t(at - ch.esOffset) + 1;
        }
        ++report.ac3PacketsChecked;
        if (uint32_t(ch.ac3Frames) != frames || ch.ac3Pointer != pointer) {
            ++report.ac3HeaderMismatches;
            fail(ch.pack, "AC-3 header says " + std::to_string(ch.ac3Frames) + " frames from " +
                              std::to_string(ch.ac3Pointer) + ", the payload holds " + std::to_string(frames) +
                              " from " + std::to_string(pointer));
        }
    }
}

}  // namespace

// One line of totals, then each stream with its id in hex, then each error on its own indented
// line.
std::string PsReport::Summary() const {
    std::ostringstream s;
    s << packs << " packs, " << systemHeaders << " system headers, " << paddingPacks << " padding packs, mux rates";
    for (auto r : muxRates) s << " " << r;
    s << ", rate bound " << rateBound << ", pictures " << pictures.size() << ", late " << lateUnits;
    for (const auto& [id, st] : streams)
        s << "; stream 0x" << std::hex << id << std::dec << ": " << st.packets << " packets, " << st.payloadBytes
          << " bytes, buffer peak " << st.maxOccupancy;
    for (const auto& e : errors) s << "\n  " << e;
    return s.str();
}

PsReport CheckProgramStreamFile(const std::string& path, const PsCheckOptions& options) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty and an unreadable file give the same error and no parsing.
    if (data.empty()) {
        PsReport r;
        r.errors.push_back("cannot read " + path);
        return r;
    }
    return CheckProgramStream(data, options);
}

PsReport CheckProgramStream(const std::vector<uint8_t>& file, const PsCheckOptions& o) {
    PsReport report;
    // Only the first 50 messages are kept, but counters such as the AC-3 mismatch count still rise
    // past that cap.
    auto fail = [&](uint32_t pack, const std::string& what) {
        if (report.errors.size() < 50) report.errors.push_back("pack " + std::to_string(pack) + ": " + what);
    };
    const uint32_t ps = o.packSize;
    // A trailing partial pack is reported here and then ignored, since packCount rounds down.
    if (file.size() % ps != 0) fail(0, "file size " + std::to_string(file.size()) + " is not a multiple of the pack size");
    std::map<int, std::vector<Chunk>> chunks;
    int64_t prevScr = -1;
    uint32_t prevRate = 0;
    int lastSystemHeaderPack = -100;
    int firstSystemHeaderPack = -1;
    const size_t packCount = file.size() / ps;
    for (size_t k = 0; k < packCount; ++k) {
        const uint8_t* p = file.data() + k * ps;
        const uint32_t pack = uint32_t(k);
        ++report.packs;
        if (!(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA)) {
            fail(pack, "no pack start code");
            continue;
        }
        size_t pos;
        int64_t scr;
        uint32_t rate;
        if (o.mpeg2) {
            // An MPEG-2 pack header starts with bits 01; MPEG-1 uses 0010.
            if ((p[4] & 0xC0) != 0x40) {
                fail(pack, "not an MPEG-2 pack header");
                continue;
            }
            // The 33-bit SCR base is spread over five bytes around marker bits, and the 9-bit
            // extension counts 27 MHz ticks within one 90 kHz tick.
            int64_t base = (int64_t(p[4] >> 3) & 7) << 30 | int64_t(p[4] & 3) << 28 | int64_t(p[5]) << 20 |
                           int64_t(p[6] >> 3) << 15 | int64_t(p[6] & 3) << 13 | int64_t(p[7]) << 5 | int64_t(p[8] >> 3);
            int64_t ext = int64_t(p[8] & 3) << 7 | int64_t(p[9] >> 1);
            scr = base * 300 + ext;
            // A 22-bit mux rate in units of 50 bytes per second.
            rate = uint32_t(p[10]) << 14 | uint32_t(p[11]) << 6 | uint32_t(p[12] >> 2);
            // The pack header is 14 bytes plus up to 7 stuffing bytes, whose count is in the low
            // three bits of the last byte.
            pos = 14 + (p[13] & 7);
        } else {
            if ((p[4] & 0xF0) != 0x20) {
                fail(pack, "not an MPEG-1 pack header");
                continue;
            }
            // MPEG-1 SCRs have no extension, so the 90 kHz value is scaled to 27 MHz.
            scr = ReadStamp(p + 4) * 300;
            rate = (uint32_t(p[9]) & 0x7F) << 15 | uint32_t(p[10]) << 7 | uint32_t(p[11]) >> 1;
            pos = 12;
        }
        if (rate == 0) fail(pack, "mux rate 0");
        // Only changes are recorded, so a constant-rate file yields a single entry.
        if (report.muxRates.empty() || report.muxRates.back() != rate) report.muxRates.push_back(rate);
        if (report.firstScr < 0) report.firstScr = scr;
        if (prevScr >= 0) {
            if (scr <= prevScr) fail(pack, "SCR does not rise");
            // The previous pack's bytes need this long at its declared rate.
            const int64_t need = int64_t(ps) * 27000000 / (int64_t(prevRate) * 50);
            // Example: 2048-byte packs at rate 25200 (1,260,000 bytes/s) need 2048 × 27,000,000 /
            // 1,260,000 = 43885 ticks; the one-tick slack absorbs the rounding.
            if (scr - prevScr < need - 1)
                fail(pack, "SCR runs faster than the mux rate allows: " + std::to_string(scr - prevScr) + " < " +
                               std::to_string(need));
        }
        prevScr = scr;
        prevRate = rate;
        report.lastScr = scr;
        // Stays true for packs holding only system headers, padding and the end code, so such
        // packs count as padding packs.
        bool onlyPadding = true;
        while (pos < ps) {
            const uint8_t* q = p + pos;
            if (pos + 4 <= ps && q[0] == 0 && q[1] == 0 && q[2] == 1) {
                const uint8_t id = q[3];
                // The end code must be the last four bytes of the last pack.
                if (id == 0xB9) {
                    if (k + 1 != packCount || pos + 4 != ps) fail(pack, "end code before the end");
                    report.endCode = true;
                    pos += 4;
                    continue;
                }
                if (pos + 6 > ps) {
                    fail(pack, "packet header crosses the pack end");
                    break;
                }
                // The length field counts the bytes after itself, so each packet takes 6 + len
                // bytes.
                const uint32_t len = uint32_t(q[4]) << 8 | q[5];
                if (pos + 6 + len > ps) {
                    fail(pack, "packet crosses the pack end");
                    break;
                }
                if (id == 0xBB) {
                    ++report.systemHeaders;
                    lastSystemHeaderPack = int(k);
                    if (firstSystemHeaderPack < 0) firstSystemHeaderPack = int(k);
                    // The 22-bit rate bound sits between marker bits in the system header; the
                    // highest over all headers is kept.
                    uint32_t bound = (uint32_t(q[6]) & 0x7F) << 15 | uint32_t(q[7]) << 7 | uint32_t(q[8]) >> 1;
                    report.rateBound = std::max(report.rateBound, bound);
                    pos += 6 + len;
                    continue;
                }
                if (id == 0xBE) {
                    pos += 6 + len;
                    continue;
                }
                onlyPadding = false;
                // Stream ids below BD (such as a stream map) are not accepted as payload streams.
                if (id < 0xBD) {
                    fail(pack, "unknown stream id");
                    pos += 6 + len;
                    continue;
                }
                const uint8_t* h = q + 6;
                const uint8_t* end = q + 6 + len;
                int64_t pts = -1, dts = -1;
                uint32_t stuffing = 0;
                bool pstd = false;
                uint32_t pstdBytes = 0;
                const uint8_t* payload;
                // Private stream 2 is skipped without parsing, but it still makes the pack count
                // as a non-padding pack.
                if (id == 0xBF) {
                    pos += 6 + len;
                    continue;
                }
                if (o.mpeg2) {
                    if ((h[0] & 0xC0) != 0x80) {
                        fail(pack, "not an MPEG-2 packet header");
                        pos += 6 + len;
                        continue;
                    }
                    // The PTS/DTS flags: 2 means a PTS only, 3 a PTS and a DTS.
                    const int flags = h[1] >> 6;
                    const uint8_t hdrLen = h[2];
                    const uint8_t* f = h + 3;
                    if (flags == 2) pts = ReadStamp(f), f += 5;
                    if (flags == 3) pts = ReadStamp(f), dts = ReadStamp(f + 5), f += 10;
                    if (h[1] & 0x01) {
                        const uint8_t ext = *f++;
                        if (ext & 0x10) {
                            pstd = true;
                            // The P-STD buffer size is 13 bits in units of 1024 bytes when the
                            // scale bit is set, 128 bytes otherwise; for example 232 with scale 1
                            // is 237,568 bytes.
                            pstdBytes = ((uint32_t(f[0]) & 0x1F) << 8 | f[1]) * ((f[0] & 0x20) ? 1024 : 128);
                            f += 2;
                        }
                    }
                    payload = h + 3 + hdrLen;
                    // Whatever header_data_length covers beyond the parsed fields is counted as
                    // stuffing.
                    stuffing = uint32_t(payload - f);
                } else {
                    const uint8_t* f = h;
                    while (f < end && *f == 0xFF) ++f, ++stuffing;
                    if ((*f & 0xC0) == 0x40) {
                        pstd = true;
                        pstdBytes = ((uint32_t(f[0]) & 0x1F) << 8 | f[1]) * ((f[0] & 0x20) ? 1024 : 128);
                        f += 2;
                    }
                    if ((*f & 0xF0) == 0x20) pts = ReadStamp(f), f += 5;
                    else if ((*f & 0xF0) == 0x30) pts = ReadStamp(f), dts = ReadStamp(f + 5), f += 10;
                    else if (*f == 0x0F) f += 1;
                    else fail(pack, "bad MPEG-1 packet header");
                    payload = f;
                }
                // 32 and 16 are the most stuffing bytes that MPEG-2 and MPEG-1 allow.
                if (stuffing > (o.mpeg2 ? 32u : 16u)) fail(pack, "packet stuffing of " + std::to_string(stuffing) + " bytes");
                int key = id;
                int ac3Frames = -1;
                uint32_t ac3Pointer = 0;
                // The AC-3 substream header is four bytes: substream id, frame count and a 16-bit
                // pointer to the first frame; all substreams share the key BD.
                if (id == 0xBD && payload + 4 <= end) {
                    ac3Frames = payload[1];
                    ac3Pointer = uint32_t(payload[2]) << 8 | payload[3];
                }
                if (id == 0xBD) payload += 4;  // AC-3 substream header
                if (payload > end) {
                    fail(pack, "packet header longer than the packet");
                    payload = end;
                }
                PsStreamInfo& st = report.streams[key];
                // P-STD details are kept from each stream's first packet only.
                if (st.packets == 0) {
                    st.firstPacketHasPStd = pstd;
                    st.pstdBytes = pstdBytes;
                }
                if (pts >= 0 && st.firstPts < 0) st.firstPts = pts;
                ++st.packets;
                const uint32_t n = uint32_t(end - payload);
                // The chunk's offset is the elementary stream's size before this payload is
                // appended, which ties every later byte position back to its pack.
                chunks[key].push_back(Chunk{st.es.size(), n, scr, pack, pts, dts, ac3Frames, ac3Pointer});
                st.payloadBytes += n;
                st.es.insert(st.es.end(), payload, end);
                // A video packet starting with a sequence header needs a system header in this
                // pack or one of the two before it: a header in pack 10 covers packs 10 to 12, but
                // not pack 13.
                if (id >= 0xE0 && o.systemHeaderAtSequence && n >= 4 && payload[0] == 0 && payload[1] == 0 &&
                    payload[2] == 1 && payload[3] == 0xB3 && int(k) - lastSystemHeaderPack > 2)
                    fail(pack, "sequence header without a system header before it");
                pos += 6 + len;
                continue;
            }
            // Only zero bytes may follow the last packet.
            size_t zeros = 0;
            while (pos + zeros < ps && p[pos + zeros] == 0) ++zeros;
            // Only zeros may follow the last packet, and at most maxZeroTail of them.
            if (pos + zeros != ps) fail(pack, "bytes outside any packet");
            else if (zeros > o.maxZeroTail) fail(pack, std::to_string(zeros) + " zero bytes at the pack's end");
            break;
        }
        if (onlyPadding) ++report.paddingPacks;
    }
    // Reported unless pack 0 itself carried a system header.
    if (o.systemHeaderFirst && report.packs > 0 && lastSystemHeaderPack != 0 && firstSystemHeaderPack != 0)
        fail(0, "the first pack has no system header");
    if (o.expectEndCode && !report.endCode) fail(report.packs, "no program end code");
    if (!o.expectEndCode && report.endCode) fail(report.packs, "unexpected program end code");
    // No declared mux rate may exceed the highest rate bound that any system header gave.
    if (report.rateBound) {
        for (uint32_t r : report.muxRates)
            if (r > report.rateBound) fail(0, "mux rate above the system header's rate bound");
    }
    // Average data rate must fit the declared rate.
    if (report.packs > 1 && !report.muxRates.empty()) {
        const double seconds = double(report.lastScr - report.firstScr) / 27e6;
        // Bytes delivered between the first and last SCR, per second, in 50-byte units; for
        // example, 99 × 2048 bytes over 0.16 s gives 25344, which fails against 25200. The 1e-9
        // floor avoids dividing by zero when every SCR is equal.
        const double rate = double(report.packs - 1) * ps / std::max(seconds, 1e-9) / 50.0;
        const uint32_t maxRate = *std::max_element(report.muxRates.begin(), report.muxRates.end());
        if (rate > maxRate * 1.0001) fail(0, "data rate " + std::to_string(rate) + " above the mux rate");
    }

    // Pictures, audio frames and the decoder buffers.
    for (auto& [id, st] : report.streams) {
        auto& ch = chunks[id];
        std::vector<AccessUnit> units;
        uint32_t limit = 0;
        // Ids E0 and up are video; every other payload stream is checked as MPEG audio, or as AC-3
        // when the id is BD.
        if (id >= 0xE0) {
            int rateCode = 3;
            units = VideoUnits(st.es, &rateCode);
            AssignStamps(units, ch);
            const int64_t fd = FrameDuration90k(rateCode);
            // Pictures without a DTS inherit the previous one plus a frame, and this chains: at 25
            // fps, after 3600 come 7200 and 10800.
            for (size_t i = 0; i < units.size(); ++i)
                if (units[i].dts < 0 && i > 0 && units[i - 1].dts >= 0) units[i].dts = units[i - 1].dts + fd;
            limit = o.videoBufferBytes;
            size_t c = 0;
            for (const auto& u : units) {
                PsPicture pic;
                pic.pts = u.pts;
                pic.dts = u.dts;
                pic.type = u.type;
                pic.bytes = uint32_t(u.end - u.start);
                while (c < ch.size() && ch[c].esOffset + ch[c].bytes <= u.start) ++c;
                if (c < ch.size()) pic.pack = ch[c].pack;
                size_t e = c;
                while (e < ch.size() && ch[e].esOffset + ch[e].bytes < u.end) ++e;
                if (e < ch.size()) pic.lastByteScr = ch[e].scr;
                report.pictures.push_back(pic);
            }
        } else {
            // 2160 ticks (1152 samples at 48 kHz) unless a parsed frame header gives another
            // duration, which then applies to every unit.
            int64_t fd = 2160;
            units = AudioUnits(st.es, id == 0xBD, &fd);
            AssignStamps(units, ch);
            // Audio units get both a PTS and a DTS, one frame after the previous unit, so chained
            // gaps fill in order.
            for (size_t i = 0; i < units.size(); ++i)
                if (units[i].pts < 0 && i > 0 && units[i - 1].pts >= 0) units[i].pts = units[i].dts = units[i - 1].pts + fd;
            limit = id == 0xBD ? o.ac3BufferBytes : o.audioBufferBytes;
            if (id == 0xBD) CheckAc3Headers(units, ch, st.es, report, fail);
        }
        // lateUnits is shared across streams, so the difference isolates this stream's count for
        // the message.
        const uint32_t lateBefore = report.lateUnits;
        st.maxOccupancy = Simulate(units, ch, limit, id >= 0xE0 ? "video" : "audio", report);
        if (report.lateUnits > lateBefore)
            fail(0, std::to_string(report.lateUnits - lateBefore) + " units of stream " + std::to_string(id) +
                        " arrive after their decoding time");
    }
    if (o.minStartOffset > 0 && report.firstScr >= 0) {
        for (const auto& [id, st] : report.streams)
            if (id >= 0xE0 && st.firstPts >= 0 && st.firstPts - report.firstScr / 300 < o.minStartOffset)
                fail(0, "first PTS " + std::to_string(st.firstPts) + " too close to the first SCR");
    }
    return report;
}

}  // namespace kx::test
