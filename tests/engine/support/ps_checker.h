// A reader and checker of MPEG-1 system streams and MPEG-2 program streams:
// packs, SCR, mux rate, system headers, packets, and a simulation of the
// decoder buffers. Outside readers decode our files; this one sees what they
// forgive (clock, rates, buffers, pack layout).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx::test {

struct PsCheckOptions {
    uint32_t packSize = 2048;          // every pack has this size and starts at a multiple of it
    bool mpeg2 = true;                 // MPEG-2 pack headers expected (else MPEG-1)
    uint32_t videoBufferBytes = 0;     // decoder buffer of the video stream; 0: not simulated
    uint32_t audioBufferBytes = 0;     // of each MPEG audio stream
    uint32_t ac3BufferBytes = 0;       // of each AC-3 stream
    uint32_t maxZeroTail = 0;          // zero bytes allowed at the end of a pack
    bool expectEndCode = true;         // the last four bytes are the program end code
    int64_t minStartOffset = 0;        // first PTS at least this after the first SCR (90 kHz)
    bool systemHeaderAtSequence = false;  // a system header shortly before every sequence header
    bool systemHeaderFirst = true;        // the first pack holds a system header
};

struct PsPicture {
    int64_t pts = -1, dts = -1;  // 90 kHz; -1 when not sent (dts interpolated when missing)
    int type = 0;                // 1 I, 2 P, 3 B
    int64_t lastByteScr = 0;     // 27 MHz: SCR of the pack holding the picture's last byte
    uint32_t bytes = 0;
    uint32_t pack = 0;           // pack that holds its first byte
};

struct PsStreamInfo {
    uint32_t packets = 0;
    uint64_t payloadBytes = 0;
    bool firstPacketHasPStd = false;
    uint32_t pstdBytes = 0;
    int64_t firstPts = -1;       // 90 kHz
    uint64_t maxOccupancy = 0;   // simulated decoder buffer peak
    std::vector<uint8_t> es;     // the elementary stream, reassembled
};

struct PsReport {
    std::vector<std::string> errors;
    uint32_t packs = 0;
    uint32_t systemHeaders = 0;
    uint32_t paddingPacks = 0;    // packs holding nothing but padding
    std::vector<uint32_t> muxRates;  // distinct values, in order of appearance
    uint32_t rateBound = 0;
    int64_t firstScr = -1, lastScr = -1;  // 27 MHz
    bool endCode = false;
    std::map<int, PsStreamInfo> streams;  // by stream id (0xBD: AC-3 substream)
    std::vector<PsPicture> pictures;      // coded order
    uint32_t lateUnits = 0;
    // AC-3 packets whose substream header (frame count, first access unit
    // pointer) was read against the frames their payload holds, and how many
    // of them disagreed.
    uint32_t ac3PacketsChecked = 0;
    uint32_t ac3HeaderMismatches = 0;
    bool ok() const { return errors.empty(); }
    std::string Summary() const;
};

PsReport CheckProgramStream(const std::vector<uint8_t>& file, const PsCheckOptions& options);
PsReport CheckProgramStreamFile(const std::string& path, const PsCheckOptions& options);

}  // namespace kx::test
