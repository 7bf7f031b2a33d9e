// Task files built byte by byte, independent of the codec under test.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace kx::test {

// Writes n raw bytes of value into s from offset at, in the host's byte order; s must already be
// long enough, since operator[] never grows it.
inline void PutLe(std::string& s, size_t at, const void* value, size_t n) {
    const auto* p = static_cast<const unsigned char*>(value);
    for (size_t i = 0; i < n; ++i) s[at + i] = static_cast<char>(p[i]);  // the test host is little-endian
}

struct RawTask {
    int32_t number = 1, encoder = 1, mpeg = 5;
    double duration = 5400;
    std::string dir = "C:\\Capture\\";
    double start = 0;
    int32_t status = 1;
};

// The record is 304 zeroed bytes: ints at 0, 4 and 8, the duration at 16, up to 260 directory
// bytes at 24 with the rest left zero, start at 288 and status at 296.
inline std::string RawRecord(const RawTask& t) {
    std::string r(304, '\0');
    PutLe(r, 0, &t.number, 4);
    PutLe(r, 4, &t.encoder, 4);
    PutLe(r, 8, &t.mpeg, 4);
    PutLe(r, 16, &t.duration, 8);
    std::memcpy(r.data() + 24, t.dir.data(), std::min<size_t>(t.dir.size(), 260));
    PutLe(r, 288, &t.start, 8);
    PutLe(r, 296, &t.status, 4);
    return r;
}

// 264 bytes: a 14-byte signature padded with zeros, then the task count at offset 260.
inline std::string RawHeader(int32_t count) {
    std::string h(264, '\0');
    std::memcpy(h.data(), "Kestro TaskMgr", 14);
    PutLe(h, 260, &count, 4);
    return h;
}

}  // namespace kx::test
