/*
 * Stores and reloads the side file that lists one record per VOBU, and builds those records while
 * the multiplexer runs. Records and the trailer are fixed-size blocks of little-endian fields.
 * ReadNavIndex checks a finished file against its trailer, while ReadCutNavIndex recovers the
 * whole records of a file that stopped early. In CNavIndexWriter, Open resets the per-title state
 * and BeginVobu writes out the previous record. NotePicture and NoteVideoPack together work out
 * which sector ends each reference picture. A failed write freezes the file at whole records, so
 * Finish then leaves it without a trailer.
 */
#include "engine/dvd/nav_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/byte_order.h"
#include "engine/engine_notifier.h"

namespace kx::engine {
namespace {

// Writes all or reports failure; a short write (full disk) is a failure.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    // Loops because write may store only part of the buffer. EINTR is retried, and a zero return
    // counts as failure so the loop cannot spin forever.
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

// Record layout is 28 bytes: sector at 0, the 8-byte PTS at 4, the audio sector at 12 and the
// three reference end sectors at 16, 20 and 24. Signed fields are stored as their raw bits, and
// DecodeNavRecord casts them back.
void EncodeNavRecord(const NavRecord& r, uint8_t out[kNavRecordBytes]) {
    PutLe32(out + 0, uint32_t(r.navPackSector));
    PutLe64(out + 4, uint64_t(r.firstPts));
    PutLe32(out + 12, uint32_t(r.audioSector));
    PutLe32(out + 16, uint32_t(r.ref1EndSector));
    PutLe32(out + 20, uint32_t(r.ref2EndSector));
    PutLe32(out + 24, uint32_t(r.ref3EndSector));
}

NavRecord DecodeNavRecord(const uint8_t in[kNavRecordBytes]) {
    NavRecord r;
    r.navPackSector = int32_t(GetLe32(in + 0));
    r.firstPts = int64_t(GetLe64(in + 4));
    r.audioSector = int32_t(GetLe32(in + 12));
    r.ref1EndSector = int32_t(GetLe32(in + 16));
    r.ref2EndSector = int32_t(GetLe32(in + 20));
    r.ref3EndSector = int32_t(GetLe32(in + 24));
    return r;
}

// Trailer layout is seven 32-bit fields followed by two 64-bit PTS values at 28 and 36, which
// gives 7*4+16 = 44 bytes.
void EncodeNavTrailer(const NavTrailer& t, uint8_t out[kNavTrailerBytes]) {
    PutLe32(out + 0, t.magic);
    PutLe32(out + 4, uint32_t(t.audioChannels));
    PutLe32(out + 8, uint32_t(t.frameRateCode));
    PutLe32(out + 12, uint32_t(t.gopLength));
    PutLe32(out + 16, uint32_t(t.aspectCode));
    PutLe32(out + 20, uint32_t(t.pulldown));
    PutLe32(out + 24, uint32_t(t.recordCount));
    PutLe64(out + 28, uint64_t(t.firstPts));
    PutLe64(out + 36, uint64_t(t.lastPts));
}

NavTrailer DecodeNavTrailer(const uint8_t in[kNavTrailerBytes]) {
    NavTrailer t;
    t.magic = GetLe32(in + 0);
    t.audioChannels = int32_t(GetLe32(in + 4));
    t.frameRateCode = int32_t(GetLe32(in + 8));
    t.gopLength = int32_t(GetLe32(in + 12));
    t.aspectCode = int32_t(GetLe32(in + 16));
    t.pulldown = int32_t(GetLe32(in + 20));
    t.recordCount = int32_t(GetLe32(in + 24));
    t.firstPts = int64_t(GetLe64(in + 28));
    t.lastPts = int64_t(GetLe64(in + 36));
    return t;
}

std::string NavIndexPath(const std::string& vobPath) { return vobPath + ".nav"; }

// Reads the 44-byte trailer from the end first, because its record count decides how large the
// file must be.
bool ReadNavIndex(const std::string& path, NavIndex* out, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "The navigation index " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& why) {
        std::fclose(f);
        *error = "The navigation index " + path + " " + why;
        return false;
    };
    if (std::fseek(f, 0, SEEK_END) != 0) return fail("cannot be read");
    const long length = std::ftell(f);
    if (length < long(kNavTrailerBytes)) return fail("is too short");
    uint8_t tail[kNavTrailerBytes];
    if (std::fseek(f, length - long(kNavTrailerBytes), SEEK_SET) != 0 ||
        std::fread(tail, 1, kNavTrailerBytes, f) != kNavTrailerBytes)
        return fail("cannot be read");
    NavTrailer t = DecodeNavTrailer(tail);
    if (t.magic != kNavMagic) return fail("is not a navigation index");
    // The count is widened to 64 bits before multiplying, so a damaged huge count cannot wrap into
    // a matching length. For example, 100 records must give exactly 100*28+44 = 2844 bytes.
    if (t.recordCount < 0 || int64_t(t.recordCount) * kNavRecordBytes + kNavTrailerBytes != length)
        return fail("does not match its record count");
    if (t.recordCount == 0) return fail("holds no video object unit");
    std::vector<uint8_t> bytes(size_t(t.recordCount) * kNavRecordBytes);
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        return fail("cannot be read");
    std::fclose(f);
    out->trailer = t;
    out->records.resize(size_t(t.recordCount));
    for (int32_t i = 0; i < t.recordCount; ++i) out->records[size_t(i)] = DecodeNavRecord(&bytes[size_t(i) * 28]);
    // Sectors must strictly increase, so a repeated sector is rejected too.
    for (size_t i = 1; i < out->records.size(); ++i) {
        if (out->records[i].navPackSector <= out->records[i - 1].navPackSector) {
            *error = "The navigation index " + path + " lists its VOBUs out of order";
            return false;
        }
    }
    // Times outside the recording's own range are damage; taken as they are
    // they would overflow every duration computed from them.
    if (t.firstPts < 0 || t.lastPts < t.firstPts || t.lastPts > kMaxNavPts) {
        *error = "The navigation index " + path + " gives its title an impossible time range";
        return false;
    }
    for (const NavRecord& r : out->records) {
        // Each record's PTS must fall inside the trailer's range, which was already checked
        // against kMaxNavPts above.
        if (r.navPackSector < 0 || r.firstPts < t.firstPts || r.firstPts > t.lastPts) {
            *error = "The navigation index " + path + " lists a VOBU outside its title";
            return false;
        }
    }
    return true;
}

// Loads the whole file in 16 KiB chunks. A file whose last 44 bytes begin with the magic has a
// trailer, so it is reported as damaged rather than cut.
bool ReadCutNavIndex(const std::string& path, NavIndex* out, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "The navigation index " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 14];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    if (bytes.size() >= kNavTrailerBytes && GetLe32(&bytes[bytes.size() - kNavTrailerBytes]) == kNavMagic) {
        *error = "The navigation index " + path + " ends with a trailer that does not match its records";
        return false;
    }
    NavIndex index;
    index.cut = true;
    // The loop condition drops a trailing fragment shorter than one record. Scanning stops at the
    // first record that fails the sector, time or ordering checks, and keeps the records before
    // it.
    for (size_t at = 0; at + kNavRecordBytes <= bytes.size(); at += kNavRecordBytes) {
        // A trailer begun but not finished when the writing stopped.
        if (GetLe32(&bytes[at]) == kNavMagic) break;
        const NavRecord r = DecodeNavRecord(&bytes[at]);
        if (r.navPackSector < 0 || r.firstPts < 0 || r.firstPts > kMaxNavPts) break;
        if (!index.records.empty() && r.navPackSector <= index.records.back().navPackSector) break;
        index.records.push_back(r);
    }
    if (index.records.empty()) {
        *error = "The navigation index " + path + " holds no whole record";
        return false;
    }
    // The other trailer fields keep their defaults. The time range is scanned over every record
    // because display-order PTS need not rise with the sector.
    index.trailer.recordCount = int32_t(index.records.size());
    index.trailer.firstPts = index.records.front().firstPts;
    index.trailer.lastPts = index.records.back().firstPts;
    for (const NavRecord& r : index.records) {
        index.trailer.firstPts = std::min(index.trailer.firstPts, r.firstPts);
        index.trailer.lastPts = std::max(index.trailer.lastPts, r.firstPts);
    }
    *out = std::move(index);
    return true;
}

CNavIndexWriter::~CNavIndexWriter() {
    if (fd_ >= 0) ::close(fd_);
}

bool CNavIndexWriter::Open(const std::string& vobPath) {
    // Reopening closes the previous title's file without a trailer.
    if (fd_ >= 0) ::close(fd_);
    path_ = NavIndexPath(vobPath);
    // O_TRUNC discards a stale index left by an earlier run for the same VOB.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    frozen_ = false;
    record_ = NavRecord{};
    recordOpen_ = false;
    vobuCount_ = written_ = 0;
    firstSeen_ = false;
    info_.firstPts = info_.lastPts = 0;
    // When the open fails, BeginVobu still counts VOBUs, but AppendRecord writes nothing because
    // fd_ stays negative.
    if (fd_ < 0) {
        std::string text = "The navigation index " + path_ + " cannot be created: " + std::strerror(errno) +
                           "; the title will get no IFO file.";
        NotifyUser(NoticeLevel::Warning, "Warning", text.c_str());
        return false;
    }
    return true;
}

void CNavIndexWriter::SetInfo(int32_t audioChannels, int32_t frameRateCode, int32_t gopLength, int32_t pulldown,
                              int32_t aspectCode) {
    info_.audioChannels = audioChannels;
    info_.frameRateCode = frameRateCode;
    info_.gopLength = gopLength;
    info_.pulldown = pulldown;
    info_.aspectCode = aspectCode;
}

// recordOpen_ is cleared before the fd and frozen checks, so every record is consumed exactly
// once, even when it cannot be written.
void CNavIndexWriter::AppendRecord() {
    if (!recordOpen_) return;
    recordOpen_ = false;
    if (fd_ < 0 || frozen_) return;
    uint8_t bytes[kNavRecordBytes];
    EncodeNavRecord(record_, bytes);
    if (WriteAll(fd_, bytes, kNavRecordBytes)) {
        ++written_;
    } else {
        // A record cut in half would make every later one unreadable.
        ::ftruncate(fd_, off_t(written_) * kNavRecordBytes);
        frozen_ = true;
    }
}

void CNavIndexWriter::Sync() {
    if (fd_ >= 0) ::fdatasync(fd_);
}

// The open record is written first, so the trailer can follow it.
void CNavIndexWriter::Finish(bool hasAudio) {
    AppendRecord();
    if (fd_ < 0) return;
    if (frozen_) {
        // The VOB files end inside a VOBU: the reader finds the whole ones.
        ::fdatasync(fd_);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    NavTrailer t = info_;
    t.magic = kNavMagic;
    t.recordCount = vobuCount_;
    if (!hasAudio) t.audioChannels = 0;
    // lseek measures the file and also places the trailer after the last record. A count mismatch
    // only warns the user, and the trailer is still written.
    const off_t length = ::lseek(fd_, 0, SEEK_END);
    if (length < 0 || length / off_t(kNavRecordBytes) != vobuCount_ || written_ != vobuCount_) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Find a NAV file dismatch, Pallorix maybe can not run.\nLength=%d,Item=%d",
                      int(length / off_t(kNavRecordBytes)), int(vobuCount_));
        NotifyUser(NoticeLevel::Stop, "Stop", text);
    }
    uint8_t bytes[kNavTrailerBytes];
    EncodeNavTrailer(t, bytes);
    // When the trailer write fails, the file is cut back to its records, so ReadCutNavIndex can
    // still read it.
    if (!WriteAll(fd_, bytes, kNavTrailerBytes)) ::ftruncate(fd_, off_t(written_) * kNavRecordBytes);
    ::fdatasync(fd_);
    ::close(fd_);
    fd_ = -1;
}

// Sizes are queued in coding order in a 256-entry ring for NoteVideoPack to consume. When the ring
// is full, the picture is not queued.
void CNavIndexWriter::NotePicture(PictureType type, uint32_t size, int display, int64_t pts) {
    if (pendingCount_ < kQueue) {
        pending_[(pendingHead_ + pendingCount_) % kQueue] = Pending{type, size};
        ++pendingCount_;
    }
    // A PTS of 0 is treated as absent and does not widen the title's range.
    if (pts != 0) {
        if (!firstSeen_ || pts < info_.firstPts) info_.firstPts = pts;
        if (!firstSeen_ || pts > info_.lastPts) info_.lastPts = pts;
        firstSeen_ = true;
    }
    // The VOBU's first picture in display order, taken from that picture itself.
    if (display == 0 && recordOpen_) record_.firstPts = pts;
}

// The previous VOBU's record is written only here or in Finish, once its reference end sectors are
// known. The I-picture PTS is provisional until NotePicture sees the picture with display index 0.
void CNavIndexWriter::BeginVobu(uint32_t sector, int64_t iPicturePts) {
    AppendRecord();
    record_ = NavRecord{};
    record_.navPackSector = int32_t(sector);
    record_.firstPts = iPicturePts;
    recordOpen_ = true;
    ++vobuCount_;
}

// Spends the pack's bytes on the oldest queued pictures, and a picture whose last byte lands here
// ends at this sector. For example, with queued pictures of 3000 and 1000 bytes, a 2000-byte pack
// leaves the first one 1000 short. A second 2000-byte pack then finishes both pictures at its
// sector.
void CNavIndexWriter::NoteVideoPack(uint32_t videoBytes, uint32_t sector) {
    while (videoBytes > 0 && pendingCount_ > 0) {
        Pending& p = pending_[pendingHead_];
        const uint32_t take = std::min(videoBytes, p.left);
        p.left -= take;
        videoBytes -= take;
        if (p.left > 0) break;
        const PictureType type = p.type;
        pendingHead_ = (pendingHead_ + 1) % kQueue;
        --pendingCount_;
        // B pictures are dequeued but never recorded.
        if (!recordOpen_ || (type != PictureType::I && type != PictureType::P)) continue;
        // The I picture that opens the VOBU, then the next two reference pictures.
        if (type == PictureType::I && record_.ref1EndSector == 0) record_.ref1EndSector = int32_t(sector);
        else if (record_.ref1EndSector == 0) continue;
        else if (record_.ref2EndSector == 0) record_.ref2EndSector = int32_t(sector);
        else if (record_.ref3EndSector == 0) record_.ref3EndSector = int32_t(sector);
    }
}

void CNavIndexWriter::NoteAudioPack(uint32_t sector) {
    // Only the VOBU's first audio pack is kept.
    if (recordOpen_ && record_.audioSector == 0) record_.audioSector = int32_t(sector);
}

// The body is zeroed except for the pack's sector, which is stored big-endian at its start.
void CNavIndexWriter::FillPci(uint8_t body[kPciBodyBytes], uint32_t sector) {
    std::memset(body, 0, kPciBodyBytes);
    PutBe32(body, sector);
}

void CNavIndexWriter::FillDsi(uint8_t body[kDsiBodyBytes], uint32_t sector, int64_t scr) {
    std::memset(body, 0, kDsiBodyBytes);
    // SCR ticks at 27 MHz, and dividing by 300 gives 90 kHz units. For example, 27,000,000 becomes
    // 90,000. The fields are big-endian, unlike the index file.
    PutBe32(body, uint32_t(uint64_t(scr / 300)));
    PutBe32(body + 4, sector);
}

}  // namespace kx::engine
