// A small reader of the AVI files we write, for the checks no outside tool
// shows directly: the header bytes, the super and standard indexes, idx1.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kx::test {

// One chunk listed by a standard index. ReadAvi sets offset to the index's base offset plus the
// entry's relative offset, keeps the low 31 bits of the stored size, and sets key only when the
// top bit of that size is clear.
struct AviIndexEntry {
    uint64_t offset;  // of the chunk's data in the file
    uint32_t size;
    bool key;
};

// Chunks of one strl list kept as raw bytes, plus the super index entries read from its indx chunk
// and the standard index entries that ReadAvi reaches through them.
struct AviStreamView {
    std::vector<uint8_t> strh, strf;
    std::string name;
    bool hasName = false;
    uint32_t chunkId = 0;
    struct Super {
        uint64_t offset;
        uint32_t size, duration;
    };
    std::vector<Super> super;
    std::vector<AviIndexEntry> indexed;  // every entry the standard indexes list
    // Copies four bytes from strh in host byte order. It returns 0 when they would run past strh,
    // so a short or missing strh reads as zeros.
    uint32_t U32(size_t at) const {
        uint32_t v = 0;
        if (at + 4 <= strh.size()) std::memcpy(&v, &strh[at], 4);
        return v;
    }
    std::string Type() const { return std::string(reinterpret_cast<const char*>(strh.data()), 4); }
    // Byte offsets within the strh payload: the sample scale is at 20, the rate at 24 and the
    // length at 32.
    uint32_t Length() const { return U32(32); }
    uint32_t Scale() const { return U32(20); }
    uint32_t Rate() const { return U32(24); }
};

// Filled by ReadAvi. riffTypes and riffSizes hold one entry per top-level RIFF chunk in file
// order.
struct AviView {
    bool ok = false;
    std::string error;
    std::vector<std::string> riffTypes;
    std::vector<uint64_t> riffSizes;
    uint32_t avihTotalFrames = 0, avihStreams = 0, dmlhTotalFrames = 0;
    bool hasDmlh = false;
    std::vector<AviStreamView> streams;
    struct Idx1 {
        uint32_t id, flags, offset, size;
    };
    std::vector<Idx1> idx1;
    bool hasIdx1 = false;
    uint64_t firstMoviFcc = 0;  // where idx1 offsets count from
    uint64_t fileSize = 0;
};

namespace aviread {
// memcpy gives an unaligned read in host byte order.
inline uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t Le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
// Returns true only when both the seek and the full read of n bytes succeed, so a read cut short
// at the end of the file counts as a failure.
inline bool ReadAt(FILE* f, uint64_t at, void* dst, size_t n) {
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(dst, 1, n, f) == n;
}
// Turns a four-character code back into its characters, in the order of its bytes.
inline std::string Id(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
}  // namespace aviread

// Walks every top-level RIFF chunk in turn. It unpacks hdrl into streams, notes where the first
// movi starts, collects idx1 entries, and then follows each stream's super index.
inline AviView ReadAvi(const std::string& path) {
    using namespace aviread;
    AviView v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        v.error = "cannot open";
        return v;
    }
    fseeko(f, 0, SEEK_END);
    v.fileSize = static_cast<uint64_t>(ftello(f));
    uint64_t at = 0;
    // Stops at the first top-level chunk that is not a RIFF, or when fewer than 12 bytes remain.
    while (at + 12 <= v.fileSize) {
        uint8_t h[12];
        if (!ReadAt(f, at, h, 12) || Id(Le32(h)) != "RIFF") break;
        const uint32_t size = Le32(h + 4);
        v.riffTypes.push_back(Id(Le32(h + 8)));
        v.riffSizes.push_back(size);
        // For example, a RIFF chunk at 0 with size 1000 ends at 1008, and the next one is looked
        // for at 1008, or at 1009 when the size is odd.
        const uint64_t end = at + 8 + size;
        uint64_t p = at + 12;
        while (p + 8 <= end) {
            uint8_t c[12];
            if (!ReadAt(f, p, c, 8)) break;
            const std::string id = Id(Le32(c));
            const uint32_t cs = Le32(c + 4);
            if (id == "LIST") {
                ReadAt(f, p + 8, c + 8, 4);
                const std::string type = Id(Le32(c + 8));
                if (type == "hdrl") {
                    // The list size includes the 4-byte list type that has already been read.
                    std::vector<uint8_t> b(cs - 4);
                    ReadAt(f, p + 12, b.data(), b.size());
                    // Walk hdrl: avih, strl..., odml.
                    size_t q = 0;
                    while (q + 8 <= b.size()) {
                        const std::string cid = Id(Le32(&b[q]));
                        const uint32_t csz = Le32(&b[q + 4]);
                        // In the avih payload, the total frame count is at byte 16 and the stream
                        // count at byte 24.
                        if (cid == "avih" && csz >= 56) {
                            v.avihTotalFrames = Le32(&b[q + 8 + 16]);
                            v.avihStreams = Le32(&b[q + 8 + 24]);
                        } else if (cid == "LIST") {
                            const std::string lt = Id(Le32(&b[q + 8]));
                            size_t r = q + 12;
                            const size_t rend = q + 8 + csz;
                            // Each strl list adds one stream, and the chunks that follow fill the
                            // last stream added.
                            if (lt == "strl") v.streams.emplace_back();
                            while (r + 8 <= rend) {
                                const std::string sid = Id(Le32(&b[r]));
                                const uint32_t ssz = Le32(&b[r + 4]);
                                const uint8_t* d = &b[r + 8];
                                if (lt == "strl") {
                                    AviStreamView& s = v.streams.back();
                                    if (sid == "strh") s.strh.assign(d, d + ssz);
                                    if (sid == "strf") s.strf.assign(d, d + ssz);
                                    if (sid == "strn") {
                                        s.hasName = true;
                                        s.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), ssz));
                                    }
                                    if (sid == "indx") {
                                        const uint32_t n = Le32(d + 4);
                                        s.chunkId = Le32(d + 8);
                                        // Super index entries are 16 bytes each, starting at byte
                                        // 24: an 8-byte offset, a size and a duration. The loop
                                        // stops at the stated count or at the chunk's end. An ssz
                                        // of 56 holds two entries.
                                        for (uint32_t k = 0; k < n && 24 + 16 * (k + 1) <= ssz; ++k)
                                            s.super.push_back({Le64(d + 24 + 16 * k), Le32(d + 32 + 16 * k),
                                                               Le32(d + 36 + 16 * k)});
                                    }
                                } else if (lt == "odml" && sid == "dmlh") {
                                    v.hasDmlh = true;
                                    v.dmlhTotalFrames = Le32(d);
                                }
                                // Chunks are padded to an even length, so an odd size skips one
                                // more byte.
                                r += 8 + ssz + (ssz & 1);
                            }
                        }
                        q += 8 + csz + (csz & 1);
                    }
                } else if (type == "movi" && v.riffTypes.size() == 1) {
                    v.firstMoviFcc = p + 8;
                }
            } else if (id == "idx1") {
                v.hasIdx1 = true;
                std::vector<uint8_t> b(cs);
                ReadAt(f, p + 8, b.data(), b.size());
                // Each idx1 entry is 16 bytes; a partial entry at the end is ignored.
                for (size_t k = 0; k + 16 <= b.size(); k += 16)
                    v.idx1.push_back({Le32(&b[k]), Le32(&b[k + 4]), Le32(&b[k + 8]), Le32(&b[k + 12])});
            }
            p += 8 + cs + (cs & 1);
        }
        at = end + (size & 1);
    }
    // Follow each super index into its standard index chunks.
    for (AviStreamView& s : v.streams)
        for (const auto& e : s.super) {
            std::vector<uint8_t> b(e.size);
            // Fewer than 32 bytes cannot hold a standard index header.
            if (e.size < 32 || !ReadAt(f, e.offset, b.data(), b.size())) {
                v.error = "super index entry points past the file";
                std::fclose(f);
                return v;
            }
            // The chunk must be named ix.., have an index type of 1 at byte 11, and carry its
            // stream's chunk id at byte 16.
            if (Id(Le32(&b[0])).substr(0, 2) != "ix" || b[11] != 1 || Le32(&b[16]) != s.chunkId) {
                v.error = "super index entry is not a standard index of its stream";
                std::fclose(f);
                return v;
            }
            // Entries are 8 bytes each, starting at byte 32: a relative offset, then a size whose
            // top bit marks a non-key chunk. For example, 0x80000010 gives a size of 16 and key
            // false.
            const uint32_t n = Le32(&b[12]);
            const uint64_t base = Le64(&b[20]);
            for (uint32_t k = 0; k < n && 32 + 8 * (k + 1) <= b.size(); ++k) {
                const uint32_t sz = Le32(&b[36 + 8 * k]);
                s.indexed.push_back({base + Le32(&b[32 + 8 * k]), sz & 0x7FFFFFFFu, (sz & 0x80000000u) == 0});
            }
        }
    std::fclose(f);
    // The early returns above leave ok false, whatever the RIFF types are.
    v.ok = !v.riffTypes.empty() && v.riffTypes[0] == "AVI ";
    if (!v.ok && v.error.empty()) v.error = "not an AVI file";
    return v;
}

// The chunk header at a standard index entry names the stream's chunk and size.
inline bool ChunkAt(const std::string& path, uint64_t dataOffset, uint32_t* id, uint32_t* size) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t h[8];
    // The chunk header is the 8 bytes just before dataOffset. On failure, id and size are left as
    // they were.
    const bool ok = dataOffset >= 8 && aviread::ReadAt(f, dataOffset - 8, h, 8);
    std::fclose(f);
    if (!ok) return false;
    *id = aviread::Le32(h);
    *size = aviread::Le32(h + 4);
    return true;
}

}  // namespace kx::test
