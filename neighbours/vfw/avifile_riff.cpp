/*
 * Writes an OpenDML AVI file by appending chunks. BeginData writes the header built from the
 * streams' headers and formats. WriteChunk then appends each chunk to the open RIFF's movi list
 * and keeps an Entry for it. When a chunk plus the indexes would pass the RIFF limit, CloseRiff
 * writes each stream's standard index (and idx1 in the first RIFF) and patches the sizes, and
 * StartRiff opens an 'AVIX'. Finish closes the last RIFF and rewrites the header in place with the
 * final counts and super index entries, which works only because the header's size cannot change
 * after BeginData.
 */
#include "avifile_riff.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace kx::vfw {
namespace {

// Packs the four characters little-endian, first character in the lowest byte, so the value is
// written to the file in reading order: "RIFF" goes out as the bytes R, I, F, F.
constexpr uint32_t Fcc(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kVids = Fcc("vids");
constexpr uint32_t kAuds = Fcc("auds");
constexpr uint32_t kKeyFrameFlag = 0x10;  // AVIIF_KEYFRAME
constexpr uint32_t kHasIndex = 0x10, kIsInterleaved = 0x100;
// The dmlh payload is 248 bytes: the total frame count, then zeros.
constexpr size_t kAvihBytes = 56, kStrhBytes = 56, kDmlhBytes = 248;
constexpr size_t kIndxBytes = 24 + 16 * AviRiffFile::kSuperIndexEntries;

// Little-endian byte builder.
struct Bytes {
    // Everything appended so far; callers write b.data() or move the vector out.
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void raw(const void* p, size_t n) {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    // Opens a chunk (or a LIST with its type); answers where its size goes.
    size_t open(uint32_t id, uint32_t listType = 0) {
        u32(id);
        // The size field's offset is handed back so close can patch it; a LIST's type follows the
        // size and is counted inside it.
        const size_t at = b.size();
        u32(0);
        if (listType) u32(listType);
        return at;
    }
    // Chunks are word aligned; the pad byte is not counted in the size.
    void close(size_t at) {
        // The size covers everything after the size field, a list type included: an 'strn' holding
        // "ab" and its terminator has size 3 and gets one pad byte.
        const uint32_t size = static_cast<uint32_t>(b.size() - at - 4);
        std::memcpy(&b[at], &size, 4);
        if (size & 1) u8(0);
    }
};

uint32_t ReadLe32(const std::vector<uint8_t>& v, size_t at) {
    // Reading past the end answers 0, so a short format gives zero width, height or density
    // instead of reading out of range.
    if (v.size() < at + 4) return 0;
    return static_cast<uint32_t>(v[at]) | static_cast<uint32_t>(v[at + 1]) << 8 |
           static_cast<uint32_t>(v[at + 2]) << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

// Stream n gets two decimal digits, then "wb" for sound and "dc" for anything else: stream 1 of
// sound is '01wb'. The two digits are why AddStream stops at 99 streams.
uint32_t ChunkId(int n, uint32_t type) {
    const char d0 = static_cast<char>('0' + n / 10), d1 = static_cast<char>('0' + n % 10);
    const char* tail = type == kAuds ? "wb" : "dc";
    return static_cast<uint32_t>(static_cast<uint8_t>(d0)) | static_cast<uint32_t>(static_cast<uint8_t>(d1)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(tail[0])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(tail[1])) << 24;
}

uint32_t IndexId(int n) {
    // Keeps the 'ix' of the literal and puts the stream's two digits in the top two bytes: stream
    // 3 gives 'ix03'.
    return (Fcc("ix00") & 0x0000FFFFu) | static_cast<uint32_t>('0' + n / 10) << 16 |
           static_cast<uint32_t>('0' + n % 10) << 24;
}

// An odd payload takes one pad byte: Padded(5) is 6, Padded(6) stays 6.
uint64_t Padded(uint64_t n) { return n + (n & 1); }

}  // namespace

AviRiffFile::~AviRiffFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool AviRiffFile::Create(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

int AviRiffFile::AddStream(const StreamHeader& header, const std::string& name) {
    // Refused once the header is written, because its stream lists have no room to grow in place,
    // and at 99 streams, the most that two-digit chunk ids can name.
    if (dataBegun_ || streams_.size() >= 99) return -1;
    Stream s;
    s.header = header;
    s.name = name;
    const int n = static_cast<int>(streams_.size());
    s.chunkId = ChunkId(n, header.fccType);
    s.indexId = IndexId(n);
    streams_.push_back(std::move(s));
    return n;
}

bool AviRiffFile::SetFormat(int stream, const void* format, size_t bytes) {
    if (stream < 0 || stream >= streamCount() || !format || bytes == 0 || bytes > 65536) return false;
    Stream& s = streams_[stream];
    // The header's room is fixed once data follows it.
    if (dataBegun_) return s.format.size() == bytes && std::memcmp(s.format.data(), format, bytes) == 0;
    const auto* p = static_cast<const uint8_t*>(format);
    s.format.assign(p, p + bytes);
    return true;
}

int AviRiffFile::FirstVideo() const {
    // Only the first 'vids' stream feeds the main header's size, frame counts and video
    // properties.
    for (int i = 0; i < streamCount(); ++i)
        if (streams_[i].header.fccType == kVids) return i;
    return -1;
}

bool AviRiffFile::HasFormat(int stream) const {
    return stream >= 0 && stream < streamCount() && !streams_[stream].format.empty();
}

namespace {

// OpenDML's video properties: the display shape for readers of any codec,
// from the format's pixels per metre (a pixel is Y/X as wide as high). Left
// out for square pixels, so the header's size depends on the format alone.
void WriteVideoProperties(Bytes& h, const std::vector<uint8_t>& format, uint32_t scale, uint32_t rate, uint32_t width,
                          uint32_t height) {
    // Needs biXPelsPerMeter and biYPelsPerMeter, bytes 24 to 31 of a BITMAPINFOHEADER; a zero
    // density, or a negative one read above INT32_MAX, leaves the chunk out.
    if (format.size() < 32 || !width || !height) return;
    const uint64_t across = ReadLe32(format, 24), down = ReadLe32(format, 28);
    if (!across || !down || across > INT32_MAX || down > INT32_MAX) return;
    // The frame aspect is width times Y density to height times X density, reduced: 720x480 with
    // equal densities gives 3:2; X density 10 and Y density 9 give 6480:4800, reduced to 27:20.
    uint64_t x = width * down, y = height * across;
    const uint64_t common = std::gcd(x, y);
    x /= common;
    y /= common;
    // Each part is stored in 16 bits, so a ratio that stays above 0xFFFF after reducing drops the
    // chunk rather than being truncated.
    if (x > 0xFFFF || y > 0xFFFF) return;
    const size_t vprp = h.open(Fcc("vprp"));
    h.u32(0);  // format token: unknown
    h.u32(0);  // standard: unknown
    // Rounded frames per second: rate 30000 and scale 1001 give (30000 + 500) / 1001 = 30.
    h.u32(scale ? (rate + scale / 2) / scale : 0);
    h.u32(width);
    h.u32(height);
    h.u16(static_cast<uint16_t>(y));  // frame aspect: height part first
    h.u16(static_cast<uint16_t>(x));
    h.u32(width);
    h.u32(height);
    h.u32(1);  // one field description: the whole frame
    // The field: compressed height and width, valid height and width, then four zero offsets.
    h.u32(height);
    h.u32(width);
    h.u32(height);
    h.u32(width);
    h.zeros(16);
    h.close(vprp);
}

}  // namespace

// The header's size depends only on the stream count, the formats, the names and whether 'vprp' is
// written, all fixed before BeginData; only the counts inside change later, which Finish relies
// on.
std::vector<uint8_t> AviRiffFile::BuildHeader() const {
    const int v = FirstVideo();
    const Stream* video = v >= 0 ? &streams_[v] : nullptr;
    uint32_t width = 0, height = 0, largest = 0;
    if (video && video->format.size() >= 12) {
        width = ReadLe32(video->format, 4);
        height = ReadLe32(video->format, 8);
        // A negative biHeight (a top-down picture) is stored as its magnitude: -480 gives 480.
        if (static_cast<int32_t>(height) < 0) height = 0u - height;
    }
    for (const Stream& s : streams_) largest = std::max(largest, s.largest);

    Bytes h;
    h.u32(Fcc("RIFF"));
    h.u32(0);  // patched with the first RIFF's size
    h.u32(Fcc("AVI "));
    const size_t hdrl = h.open(Fcc("LIST"), Fcc("hdrl"));
    const size_t avih = h.open(Fcc("avih"));
    uint32_t usPerFrame = 0;
    if (video && video->header.rate)
        usPerFrame = static_cast<uint32_t>(uint64_t{video->header.scale} * 1000000 / video->header.rate);
    h.u32(usPerFrame);
    h.u32(0);  // max bytes per second: not promised
    h.u32(0);  // padding granularity
    h.u32(kHasIndex | kIsInterleaved);
    h.u32(firstRiffVideoFrames_);  // AVI 1.0 readers see the first RIFF only
    h.u32(0);
    h.u32(static_cast<uint32_t>(streams_.size()));
    // The largest chunk of any stream plus its 8-byte chunk header.
    h.u32(largest ? largest + 8 : 0);
    h.u32(width);
    h.u32(height);
    h.zeros(16);
    h.close(avih);

    for (const Stream& s : streams_) {
        const size_t strl = h.open(Fcc("LIST"), Fcc("strl"));
        const size_t strh = h.open(Fcc("strh"));
        const StreamHeader& sh = s.header;
        h.u32(sh.fccType);
        h.u32(sh.fccHandler);
        h.u32(sh.flags);
        h.u16(sh.priority);
        h.u16(sh.language);
        h.u32(sh.initialFrames);
        h.u32(sh.scale);
        h.u32(sh.rate);
        h.u32(sh.start);
        h.u32(s.length);
        // Never smaller than the largest chunk actually written.
        h.u32(std::max(sh.suggestedBufferSize, s.largest));
        h.u32(sh.quality);
        h.u32(sh.sampleSize);
        int16_t frame[4] = {sh.frame[0], sh.frame[1], sh.frame[2], sh.frame[3]};
        // An empty rectangle for the video stream is filled with the picture's size.
        if (&s == video && frame[2] == 0 && frame[3] == 0) {
            frame[2] = static_cast<int16_t>(width);
            frame[3] = static_cast<int16_t>(height);
        }
        for (int16_t f : frame) h.u16(static_cast<uint16_t>(f));
        h.close(strh);
        const size_t strf = h.open(Fcc("strf"));
        h.raw(s.format.data(), s.format.size());
        h.close(strf);
        if (!s.name.empty()) {
            const size_t strn = h.open(Fcc("strn"));
            // The name is written with its terminating zero.
            h.raw(s.name.c_str(), s.name.size() + 1);
            h.close(strn);
        }
        // The super index: one entry per RIFF, room reserved for all.
        const size_t indx = h.open(Fcc("indx"));
        h.u16(4);  // longs per entry
        h.u8(0);
        h.u8(0);  // an index of indexes
        // The entries filled so far; at BeginData this is 0, and Finish rewrites it with the real
        // count.
        h.u32(static_cast<uint32_t>(s.super.size()));
        h.u32(s.chunkId);
        h.zeros(12);
        for (const SuperEntry& e : s.super) {
            h.u64(e.offset);
            h.u32(e.size);
            h.u32(e.duration);
        }
        // Unused slots stay zero so the chunk has the same size on every build.
        h.zeros(16 * (kSuperIndexEntries - s.super.size()));
        h.close(indx);
        if (&s == video) WriteVideoProperties(h, s.format, s.header.scale, s.header.rate, width, height);
        h.close(strl);
    }
    const size_t odml = h.open(Fcc("LIST"), Fcc("odml"));
    const size_t dmlh = h.open(Fcc("dmlh"));
    uint32_t totalFrames = 0;
    if (video) totalFrames = video->length;
    h.u32(totalFrames);
    h.zeros(kDmlhBytes - 4);
    h.close(dmlh);
    h.close(odml);
    h.close(hdrl);
    return std::move(h.b);
}

bool AviRiffFile::Put(const void* data, size_t bytes) {
    if (!PutAt(pos_, data, bytes)) return false;
    pos_ += bytes;
    return true;
}

bool AviRiffFile::PutAt(uint64_t offset, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes) {
        // pwrite may write fewer bytes than asked, so the loop goes on from where it stopped;
        // EINTR is retried, and 0 counts as failure so a file that cannot grow does not loop
        // forever.
        const ssize_t n = ::pwrite(fd_, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool AviRiffFile::BeginData() {
    if (fd_ < 0) return false;
    // Set before the header is built, so later AddStream and SetFormat calls are refused even if
    // this write fails.
    dataBegun_ = true;
    const std::vector<uint8_t> header = BuildHeader();
    // Finish compares the rebuilt header against this size before overwriting.
    headerBytes_ = header.size();
    pos_ = 0;
    if (!Put(header.data(), header.size())) return false;
    riffStart_ = 0;
    riffCount_ = 1;
    // The first movi follows the header directly; WriteIndexes patches its LIST size.
    moviStart_ = pos_;
    Bytes movi;
    movi.u32(Fcc("LIST"));
    movi.u32(0);
    movi.u32(Fcc("movi"));
    return Put(movi.b.data(), movi.b.size());
}

bool AviRiffFile::StartRiff() {
    // Each RIFF takes one super index slot reserved in the header, so no more than
    // kSuperIndexEntries can be opened.
    if (riffCount_ >= kSuperIndexEntries) return false;
    Bytes r;
    r.u32(Fcc("RIFF"));
    r.u32(0);
    r.u32(Fcc("AVIX"));
    r.u32(Fcc("LIST"));
    r.u32(0);
    r.u32(Fcc("movi"));
    const uint64_t at = pos_;
    if (!Put(r.b.data(), r.b.size())) {
        (void)::ftruncate(fd_, static_cast<off_t>(at));
        pos_ = at;
        return false;
    }
    riffStart_ = at;
    // The movi LIST follows the 12 bytes of 'RIFF', size and 'AVIX'.
    moviStart_ = at + 12;
    ++riffCount_;
    return true;
}

// Predicts the bytes WriteIndexes would add if extraStream got one more chunk: 32 header bytes
// plus 8 per entry for each stream with entries, and idx1's 8 plus 16 per entry. For 10 and 20
// entries with idx1: 112 + 192 + 488 = 792.
uint64_t AviRiffFile::IndexBytes(bool withIdx1, int extraStream) const {
    uint64_t bytes = 0, all = 0;
    for (int i = 0; i < streamCount(); ++i) {
        const uint64_t n = streams_[i].entries.size() + (i == extraStream ? 1 : 0);
        if (n) bytes += 32 + 8 * n;
        all += n;
    }
    if (withIdx1) bytes += 8 + 16 * all;
    return bytes;
}

bool AviRiffFile::WriteIndexes(bool idx1) {
    // One standard index per stream at the end of this RIFF's movi. Its
    // offsets count from the RIFF's start, so 32 bits always reach.
    for (Stream& s : streams_) {
        if (s.entries.empty()) continue;
        Bytes ix;
        const size_t at = ix.open(s.indexId);
        ix.u16(2);
        ix.u8(0);
        ix.u8(1);  // an index of chunks
        ix.u32(static_cast<uint32_t>(s.entries.size()));
        ix.u32(s.chunkId);
        ix.u64(riffStart_);
        ix.u32(0);
        for (const Entry& e : s.entries) {
            // Offsets point at the payload, 8 bytes past each chunk's header, counted from the
            // base offset riffStart_.
            ix.u32(static_cast<uint32_t>(e.offset + 8 - riffStart_));
            ix.u32(e.size | (e.key ? 0 : 0x80000000u));  // the top bit marks a delta frame
        }
        ix.close(at);
        const uint64_t offset = pos_;
        if (!Put(ix.b.data(), ix.b.size())) return false;
        // The super entry keeps the index chunk's file offset, its size with header, and this
        // RIFF's duration for the stream.
        s.super.push_back({offset, static_cast<uint32_t>(ix.b.size()), s.riffDuration});
    }
    // The standard indexes are written before this, so they fall inside movi; the 8 subtracted are
    // 'LIST' and the size field, while the 'movi' type is counted.
    const uint64_t moviSize = pos_ - moviStart_ - 8;
    uint32_t size32 = static_cast<uint32_t>(moviSize);
    if (!PutAt(moviStart_ + 4, &size32, 4)) return false;
    if (idx1) {
        // The AVI 1.0 index of the first RIFF, in file order.
        std::vector<std::pair<uint64_t, std::pair<int, size_t>>> order;
        for (int i = 0; i < streamCount(); ++i)
            for (size_t k = 0; k < streams_[i].entries.size(); ++k) order.push_back({streams_[i].entries[k].offset, {i, k}});
        // Sorting on file offset merges the streams' entries into file order.
        std::sort(order.begin(), order.end());
        Bytes x;
        const size_t at = x.open(Fcc("idx1"));
        for (const auto& o : order) {
            const Stream& s = streams_[o.second.first];
            const Entry& e = s.entries[o.second.second];
            x.u32(s.chunkId);
            x.u32(e.key ? kKeyFrameFlag : 0);
            // idx1 offsets count from the 'movi' type word: the first chunk right after it gets 4.
            x.u32(static_cast<uint32_t>(e.offset - (moviStart_ + 8)));
            x.u32(e.size);
        }
        x.close(at);
        if (!Put(x.b.data(), x.b.size())) return false;
    }
    return true;
}

// Finds the chunk with the highest file offset among all streams, the file's last, takes it out of
// the counts and cuts the file at its header.
bool AviRiffFile::DropLastChunk() {
    Stream* last = nullptr;
    for (Stream& s : streams_)
        if (!s.entries.empty() && (!last || s.entries.back().offset > last->entries.back().offset)) last = &s;
    if (!last) return false;
    const Entry e = last->entries.back();
    last->entries.pop_back();
    last->length -= e.samples;
    last->riffDuration -= e.samples;
    const int video = FirstVideo();
    // Video frames are counted for the first RIFF only while that RIFF is still open.
    if (riffCount_ == 1 && video >= 0 && last == &streams_[video]) --firstRiffVideoFrames_;
    pos_ = e.offset;
    return ::ftruncate(fd_, static_cast<off_t>(pos_)) == 0;
}

bool AviRiffFile::CloseRiff() {
    const bool first = riffCount_ == 1;
    std::vector<size_t> supers;
    // Super index sizes are saved so entries pushed by a failed attempt can be undone.
    for (const Stream& s : streams_) supers.push_back(s.super.size());
    bool ok = true, indexed = false;
    for (;;) {
        const uint64_t indexStart = pos_;
        if (WriteIndexes(first)) {
            indexed = true;
            break;
        }
        ok = false;
        // No room for the index (a full disk): the last chunks give theirs,
        // so what stays is indexed and every header count is true.
        for (size_t i = 0; i < streams_.size(); ++i) streams_[i].super.resize(supers[i]);
        pos_ = indexStart;
        // Each failed attempt drops one more chunk and tries again; it stops when truncation fails
        // or no chunk is left.
        if (::ftruncate(fd_, static_cast<off_t>(pos_)) != 0 || !DropLastChunk()) break;
    }
    if (!indexed) {
        // Even without an index, movi's size has to cover the chunks that stayed.
        const uint32_t moviSize = static_cast<uint32_t>(pos_ - moviStart_ - 8);
        (void)PutAt(moviStart_ + 4, &moviSize, 4);
    }
    const uint32_t riffSize = static_cast<uint32_t>(pos_ - riffStart_ - 8);
    if (!PutAt(riffStart_ + 4, &riffSize, 4)) ok = false;
    for (Stream& s : streams_) {
        s.entries.clear();
        // Frees this RIFF's entries; the next RIFF starts with empty lists and a zero duration.
        s.entries.shrink_to_fit();
        s.riffDuration = 0;
    }
    return ok;
}

bool AviRiffFile::WriteChunk(int stream, const void* data, uint32_t bytes, bool keyFrame, uint32_t samples) {
    if (finished_ || failed_ || fd_ < 0 || stream < 0 || stream >= streamCount() || (bytes && !data)) return false;
    // A chunk above half the RIFF limit is refused outright.
    if (bytes > riffLimit_ / 2) return false;
    if (!dataBegun_ && !BeginData()) {
        failed_ = true;
        return false;
    }
    // 8 bytes of id and size plus the padded payload: 1001 bytes take 1010.
    const uint64_t total = 8 + Padded(bytes);
    bool hasChunks = false;
    for (const Stream& s : streams_) hasChunks = hasChunks || !s.entries.empty();
    // A RIFF is closed only when it holds chunks, and the test counts this chunk in its stream's
    // index.
    if (hasChunks && pos_ - riffStart_ + total + IndexBytes(riffCount_ == 1, stream) > riffLimit_) {
        if (!CloseRiff() || !StartRiff()) {
            failed_ = true;
            return false;
        }
    }
    Stream& s = streams_[stream];
    uint32_t head[2] = {s.chunkId, bytes};
    static const uint8_t pad = 0;
    // Header, payload, and the pad byte, which has length 1 only when bytes is odd.
    iovec parts[3] = {{head, 8}, {const_cast<void*>(data), bytes}, {const_cast<uint8_t*>(&pad), bytes & 1u}};
    const uint64_t at = pos_;
    size_t left = total;
    int first = 0;
    uint64_t offset = at;
    while (left) {
        const ssize_t n = ::pwritev(fd_, parts + first, 3 - first, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A cut chunk would hide every later one from readers that scan.
            // errno stays the write's: the caller names it to the user.
            const int why = n < 0 ? errno : ENOSPC;
            (void)::ftruncate(fd_, static_cast<off_t>(at));
            errno = why;
            failed_ = true;
            return false;
        }
        offset += static_cast<uint64_t>(n);
        left -= static_cast<size_t>(n);
        size_t done = static_cast<size_t>(n);
        // Skips the parts written in full, then moves into the part written only in part.
        while (first < 3 && done >= parts[first].iov_len) {
            done -= parts[first].iov_len;
            ++first;
        }
        if (first < 3) {
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + done;
            parts[first].iov_len -= done;
        }
    }
    pos_ = at + total;
    // Only pictures depend on earlier chunks: a reader seeks sound to any chunk.
    s.entries.push_back({at, bytes, samples, keyFrame || s.header.fccType != kVids});
    s.length += samples;
    s.riffDuration += samples;
    s.largest = std::max(s.largest, bytes);
    if (riffCount_ == 1 && stream == FirstVideo()) ++firstRiffVideoFrames_;
    return true;
}

bool AviRiffFile::Finish() {
    if (finished_ || fd_ < 0) return false;
    // The indexes and header are still written after a failed write, but the answer stays false.
    bool ok = !failed_;
    if (!dataBegun_ && !BeginData()) ok = false;
    if (dataBegun_ && !CloseRiff()) ok = false;
    std::vector<uint8_t> header = BuildHeader();
    // A header of another size would overwrite the first chunks, so the old one is left and false
    // is answered.
    if (header.size() == headerBytes_) {
        // The first RIFF's size is already in place.
        if (!PutAt(8, header.data() + 8, header.size() - 8)) ok = false;
    } else {
        ok = false;
    }
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    finished_ = true;
    return ok;
}

}  // namespace kx::vfw
