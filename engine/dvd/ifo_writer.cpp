/*
 * Authors the IFO tables of a folder of recorded VOB files. WriteIfoFiles finds the consecutive
 * title sets and runs BuildTitleSet on each: it maps the VOB parts into one sector space (VobSet),
 * reads the set's navigation index or, failing that, its cut form, trims the files to the title's
 * end, patches every navigation pack in place and then builds the VTS IFO from PlanChapters,
 * PlanVts and the records. Each IFO and its BUP are written as temporary files and renamed only
 * once both are whole. The TitleSummary of each built set then feeds BuildVmgIfo for VIDEO_TS.IFO.
 * Errors collect in errors_ through Fail.
 */
#include "engine/dvd/ifo_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/byte_order.h"
#include "engine/dvd/dvd_time.h"
#include "engine/dvd/nav_patch.h"
#include "engine/engine_notifier.h"

namespace kx::engine {
namespace {

constexpr int kMaxVobFiles = 9;  // VTS_nn_1.VOB to VTS_nn_9.VOB
const char kProvider[] = "Morvane DVD/MiniDVD Producer";

void Bytes(std::vector<uint8_t>& b, size_t at, std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) b[at++] = x;
}
// Rounds up: one byte more than a whole number of sectors takes one more sector, and zero bytes
// take none.
uint32_t SectorsFor(uint64_t bytes) { return uint32_t((bytes + kDvdSector - 1) / kDvdSector); }

// A directory or a failed stat counts as absent.
bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Example: vts 3 with tail "0.IFO" gives folder + "VTS_03_0.IFO"; the folder must already end in
// '/', which WriteIfoFiles ensures.
std::string VtsName(const std::string& folder, int vts, const char* tail) {
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_%s", vts, tail);
    return folder + name;
}

std::string VobName(const std::string& folder, int vts, int part) {
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_%d.VOB", vts, part);
    return folder + name;
}

// Sizes of the program chain of a title of C chapters.
uint32_t ProgramMapBytes(uint32_t c) { return c + (c & 1); }
// A 0xFC-byte fixed part, the program map padded to an even length, then 24 bytes of playback and
// 4 of position per cell. Example c = 3: 252 + 4 + 72 + 12 = 340.
uint32_t PgcBytes(uint32_t c) { return 0xFC + ProgramMapBytes(c) + 24 * c + 4 * c; }

// The command table of a chain with one pre or one post command.
void CommandTable(std::vector<uint8_t>& b, size_t pgc, bool pre, std::initializer_list<uint8_t> cmd) {
    // The table sits at 0xEC: an 8-byte header with the pre and post counts and its last byte's
    // offset, 15, then the one 8-byte command at 0xF4, which ends at the chain's 0xFC.
    PutBe16(b, pgc + 0xE4, 0xEC);
    PutBe16(b, pgc + 0xEC, pre ? 1 : 0);
    PutBe16(b, pgc + 0xEE, pre ? 0 : 1);
    PutBe16(b, pgc + 0xF0, 0);
    PutBe16(b, pgc + 0xF2, 15);
    Bytes(b, pgc + 0xF4, cmd);
}

// Parts lie end to end in one sector space: each part's firstSector is the sum of the earlier
// parts' sectors, and total is the sum of all. The destructor closes only files still open, so
// code that closes one sets its f to null.
struct VobSet {
    struct Part {
        FILE* f = nullptr;
        uint32_t firstSector = 0, sectors = 0;
        std::string path;
    };
    std::vector<Part> parts;
    uint32_t total = 0;
    ~VobSet() {
        for (auto& p : parts)
            if (p.f) std::fclose(p.f);
    }
    // Linear search; a sector at or past the last part's end gives null.
    Part* Find(uint32_t sector) {
        for (auto& p : parts)
            if (sector >= p.firstSector && sector < p.firstSector + p.sectors) return &p;
        return nullptr;
    }
};

}  // namespace

// Counts two records per second of chapterSeconds. Example: 1000 records at 300 s give an interval
// of 600 and 2 chapters (600 and 400 records). Past kMaxChapters the interval becomes records /
// kMaxChapters and the last chapter takes the remainder; zero or negative seconds give one chapter
// of all records, and zero records an empty plan.
Chapters PlanChapters(uint32_t records, int32_t chapterSeconds) {
    Chapters c;
    if (records == 0) return c;
    if (chapterSeconds <= 0) {
        c.count = 1;
        c.interval = records;
        return c;
    }
    const uint64_t interval = uint64_t(chapterSeconds) * 2;
    uint64_t count = records / interval + (records % interval ? 1 : 0);
    if (count < 1) count = 1;
    if (count > uint64_t(kMaxChapters)) {
        c.count = kMaxChapters;
        c.interval = records / kMaxChapters;
    } else {
        c.count = uint32_t(count);
        c.interval = uint32_t(std::min<uint64_t>(interval, records));
    }
    return c;
}

// Sector 0 holds the VTSI_MAT; each table after it starts on a new sector, its size rounded up by
// SectorsFor, and lastSector is the IFO's final sector.
VtsPlan PlanVts(const VtsInput& in) {
    VtsPlan p;
    const uint32_t c = in.chapters.count;
    const uint64_t duration = uint64_t(std::max<int64_t>(in.endPts - in.firstPts, 0));
    // The time unit grows with the title so that the map stays within 2,048 entries.
    p.timeUnit = 1;
    while (duration / (uint64_t(p.timeUnit) * 27000000) > kMaxTimeMapEntries && p.timeUnit < 255) ++p.timeUnit;
    // Whole units only. Example: 10,800 s exceed 2,048 entries at units 1 to 5 (2,160 at 5), so
    // the unit is 6 and the map gets 1,800 entries; a title shorter than one unit gets none.
    p.timeEntries = uint32_t(std::min<uint64_t>(duration / (uint64_t(p.timeUnit) * 27000000), kMaxTimeMapEntries));
    p.pttSector = 1;
    p.pgcitSector = p.pttSector + SectorsFor(12 + 4 * c);
    p.tmapSector = p.pgcitSector + SectorsFor(16 + PgcBytes(c));
    p.cadtSector = p.tmapSector + SectorsFor(16 + 4 * uint64_t(p.timeEntries));
    p.admapSector = p.cadtSector + SectorsFor(8 + 12 * c);
    p.lastSector = p.admapSector + SectorsFor(4 + 4 * uint64_t(in.records.size())) - 1;
    return p;
}

static uint16_t VideoAttributes(const VideoFacts& v) {
    uint16_t a = 0x4300;
    if (v.frameRateCode == 3) a |= 0x1000;  // PAL
    // 16:9 without pan-scan vectors in the stream: a 4:3 set may only letterbox it.
    if (v.aspectCode == 3) a = uint16_t((a & ~0x0300) | 0x0C00 | 0x0200);
    // The width picks the size field in bits 2 and 3: 704 gives 1, 352 gives 2, or 3 at a height
    // of 240 or 288; any other width leaves 0.
    uint16_t size = 0;
    if (v.width == 704) size = 1;
    else if (v.width == 352) size = (v.height == 240 || v.height == 288) ? 3 : 2;
    return uint16_t(a | size << 2);
}

// Needs at least one record and a plan where the last cell starts inside the records, since rec[0]
// and rec[k * interval] are read unchecked. The buffer starts zeroed, so every field not written
// is zero.
std::vector<uint8_t> BuildVtsIfo(const VtsInput& in, TitleSummary* summary) {
    const VtsPlan plan = PlanVts(in);
    const auto& rec = in.records;
    const uint32_t r = uint32_t(rec.size());
    const uint32_t c = in.chapters.count;
    const uint32_t interval = in.chapters.interval;
    const int rate = in.video.frameRateCode;
    std::vector<uint8_t> b(size_t(plan.lastSector + 1) * kDvdSector, 0);

    // Cells, one per chapter.
    struct Cell {
        uint32_t firstVobu, lastVobu, firstSector, lastSector;
        int64_t duration;
    };
    std::vector<Cell> cells(c);
    for (uint32_t k = 0; k < c; ++k) {
        // Example r = 1000, interval 600, c = 2: cell 0 holds records 0 to 599 and ends one sector
        // before record 600's navigation pack; cell 1 holds 600 to 999 and ends at the last VOB
        // sector.
        const uint32_t j = k * interval;
        const bool lastCell = k + 1 == c;
        const uint32_t end = lastCell ? r : j + interval;  // first VOBU after the cell
        cells[k].firstVobu = j;
        cells[k].lastVobu = end - 1;
        cells[k].firstSector = uint32_t(rec[j].navPackSector);
        cells[k].lastSector = lastCell ? in.vobSectors - 1 : uint32_t(rec[end].navPackSector) - 1;
        cells[k].duration = (lastCell ? in.endPts : rec[end].firstPts) - rec[j].firstPts;
    }

    // VTSI_MAT
    std::memcpy(&b[0], "DVDVIDEO-VTS", 12);
    // The IFO and its backup each take lastSector + 1 sectors, so this is the VOBs plus both
    // copies, less one.
    PutBe32(b, 0x0C, in.vobSectors + 2 * plan.lastSector + 1);
    PutBe32(b, 0x1C, plan.lastSector);
    b[0x21] = 0x11;
    PutBe32(b, 0x80, 0x7FF);
    // The sector just past the IFO; the table start sectors that follow come straight from
    // PlanVts.
    PutBe32(b, 0xC4, plan.lastSector + 1);
    PutBe32(b, 0xC8, plan.pttSector);
    PutBe32(b, 0xCC, plan.pgcitSector);
    PutBe32(b, 0xD4, plan.tmapSector);
    PutBe32(b, 0xE0, plan.cadtSector);
    PutBe32(b, 0xE4, plan.admapSector);
    PutBe16(b, 0x200, VideoAttributes(in.video));
    if (in.hasAudio) {
        PutBe16(b, 0x202, 1);
        const int channels = std::clamp(in.audioChannels, 1, 8);
        b[0x204] = 0x00;  // AC-3
        // Example: 6 channels give 0xC5; the clamp keeps the low bits within 0 to 7.
        b[0x205] = uint8_t(0xC0 + (channels - 1));
    }

    // VTS_PTT_SRPT
    size_t at = size_t(plan.pttSector) * kDvdSector;
    PutBe16(b, at, 1);
    // The length fields of these tables hold their last byte's offset: 12 + 4c bytes give 4c + 11.
    PutBe32(b, at + 4, 4 * c + 11);
    PutBe32(b, at + 8, 12);
    for (uint32_t k = 0; k < c; ++k) {
        PutBe16(b, at + 12 + 4 * k, 1);
        // Every chapter lies in chain 1, and chapter k + 1 is program k + 1.
        PutBe16(b, at + 14 + 4 * k, k + 1);
    }

    // VTS_PGCIT with the title's one program chain.
    at = size_t(plan.pgcitSector) * kDvdSector;
    PutBe16(b, at, 1);
    PutBe32(b, at + 4, 16 + PgcBytes(c) - 1);
    b[at + 8] = 0x81;
    PutBe32(b, at + 12, 16);
    const size_t pgc = at + 16;
    // One program and one cell per chapter, so both counts are c.
    b[pgc + 2] = uint8_t(c);
    b[pgc + 3] = uint8_t(c);
    PutBe32(b, pgc + 4, DvdTime(in.endPts - rec[0].firstPts, rate));
    if (in.hasAudio) PutBe16(b, pgc + 0x0C, 0x8000);
    // The chain's one post command carries the title number in its fourth byte.
    CommandTable(b, pgc, false, {0x30, 0x08, 0x00, uint8_t(in.titleNumber), 0x01, 0xC0, 0x00, 0x00});
    // Example c = 3: the map at 0xFC, playback at 0x100 and positions at 0x148, matching PgcBytes.
    const uint32_t mapOff = 0xFC, playOff = mapOff + ProgramMapBytes(c), posOff = playOff + 24 * c;
    PutBe16(b, pgc + 0xE6, mapOff);
    PutBe16(b, pgc + 0xE8, playOff);
    PutBe16(b, pgc + 0xEA, posOff);
    for (uint32_t k = 0; k < c; ++k) {
        b[pgc + mapOff + k] = uint8_t(k + 1);
        const size_t e = pgc + playOff + 24 * k;
        b[e] = k == 0 ? 0x02 : 0x08;
        PutBe32(b, e + 4, DvdTime(cells[k].duration, rate));
        PutBe32(b, e + 8, cells[k].firstSector);
        // The navigation pack of the cell's last VOBU, between the cell's first and last sector.
        PutBe32(b, e + 16, uint32_t(rec[cells[k].lastVobu].navPackSector));
        PutBe32(b, e + 20, cells[k].lastSector);
        const size_t p = pgc + posOff + 4 * k;
        PutBe16(b, p, 1);
        b[p + 3] = uint8_t(k + 1);
    }

    // VTS_TMAPTI: entry i is the VOBU that holds second (i + 1) x unit.
    at = size_t(plan.tmapSector) * kDvdSector;
    PutBe16(b, at, 1);
    PutBe32(b, at + 4, 16 + 4 * plan.timeEntries - 1);
    PutBe32(b, at + 8, 12);
    b[at + 12] = uint8_t(plan.timeUnit);
    PutBe16(b, at + 14, plan.timeEntries);
    uint32_t v = 0;
    for (uint32_t i = 0; i < plan.timeEntries; ++i) {
        const int64_t t = int64_t(i + 1) * plan.timeUnit * 27000000;
        while (v + 1 < r && rec[v + 1].firstPts - rec[0].firstPts <= t) ++v;
        PutBe32(b, at + 16 + 4 * i, uint32_t(rec[v].navPackSector));
    }

    // VTS_C_ADT
    at = size_t(plan.cadtSector) * kDvdSector;
    PutBe16(b, at, 1);
    PutBe32(b, at + 4, 12 * c + 7);
    for (uint32_t k = 0; k < c; ++k) {
        const size_t e = at + 8 + 12 * k;
        PutBe16(b, e, 1);
        b[e + 2] = uint8_t(k + 1);
        PutBe32(b, e + 4, cells[k].firstSector);
        PutBe32(b, e + 8, cells[k].lastSector);
    }

    // VTS_VOBU_ADMAP
    at = size_t(plan.admapSector) * kDvdSector;
    // 4 header bytes plus 4 per record, less one.
    PutBe32(b, at, 4 * r + 3);
    for (uint32_t i = 0; i < r; ++i) PutBe32(b, at + 4 + 4 * i, uint32_t(rec[i].navPackSector));

    if (summary) {
        summary->built = true;
        // Sectors of the IFO and its backup together, which BuildVmgIfo needs to place the next
        // set.
        summary->ifoSectors2 = 2 * (plan.lastSector + 1);
        summary->vobSectors = in.vobSectors;
        summary->chapterCount = c;
        // The attribute block from 0x100 of the VTSI_MAT, which BuildVmgIfo copies into VTS_ATRT.
        std::memcpy(summary->attributeImage.data(), &b[0x100], summary->attributeImage.size());
    }
    return b;
}

// Only built sets become titles, numbered in set order, yet every set gets a start sector and an
// attribute entry. Sector 0 is the VMGI_MAT, then TT_SRPT, the menu chains at p, VTS_ATRT at a,
// and t sectors in all.
std::vector<uint8_t> BuildVmgIfo(const std::vector<TitleSummary>& sets) {
    std::vector<int> titles;  // title set numbers of the titles, in order
    for (size_t i = 0; i < sets.size(); ++i)
        if (sets[i].built) titles.push_back(int(i + 1));
    const uint32_t n = uint32_t(titles.size());
    const uint32_t m = uint32_t(sets.size());
    const uint32_t p = 1 + SectorsFor(12 * n + 8);
    const uint32_t a = p + SectorsFor(260 * n + 24);
    const uint32_t t = a + SectorsFor(780 * m + 8);
    std::vector<uint8_t> b(size_t(t) * kDvdSector, 0);

    std::memcpy(&b[0], "DVDVIDEO-VMG", 12);
    // With no menu VOB, the IFO and its backup end the VMG set at 2t - 1.
    PutBe32(b, 0x0C, 2 * t - 1);
    PutBe32(b, 0x1C, t - 1);
    b[0x21] = 0x11;
    PutBe16(b, 0x26, 1);
    PutBe16(b, 0x28, 1);
    b[0x2A] = 1;
    PutBe16(b, 0x3E, m);
    std::memcpy(&b[0x40], kProvider, sizeof kProvider - 1);
    PutBe32(b, 0x80, 0x4FB);
    PutBe32(b, 0x84, 0x400);
    PutBe32(b, 0xC4, 1);
    PutBe32(b, 0xC8, p);
    PutBe32(b, 0xD0, a);
    // First play: jump to title 1.
    b[0x400 + 0x07] = 0x40;
    CommandTable(b, 0x400, true, {0x30, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00});

    // TT_SRPT
    size_t at = kDvdSector;
    PutBe16(b, at, n);
    PutBe32(b, at + 4, 12 * n + 7);
    // The first set starts after both VMG copies; each later one after the earlier sets' IFO pairs
    // and VOBs. Example: t = 4, set 1 with 10 IFO and 1,000 VOB sectors puts set 1 at 8 and set 2
    // at 1,018.
    uint32_t start = 2 * t;
    std::vector<uint32_t> setStart(m);
    for (uint32_t i = 0; i < m; ++i) {
        setStart[i] = start;
        start += sets[i].ifoSectors2 + sets[i].vobSectors;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = at + 8 + 12 * i;
        const TitleSummary& s = sets[size_t(titles[i] - 1)];
        b[e] = 0x3C;
        b[e + 1] = 1;
        PutBe16(b, e + 2, s.chapterCount);
        b[e + 6] = uint8_t(titles[i]);
        b[e + 7] = 1;
        PutBe32(b, e + 8, setStart[size_t(titles[i] - 1)]);
    }

    // VMGM_PGCI_UT: chain i jumps to title i + 2; the last does nothing.
    at = size_t(p) * kDvdSector;
    PutBe16(b, at, 1);
    PutBe32(b, at + 4, 260 * n + 23);
    b[at + 11] = 0x80;
    PutBe32(b, at + 12, 16);
    const size_t lu = at + 16;
    PutBe16(b, lu, n);
    PutBe32(b, lu + 4, 260 * n + 7);
    for (uint32_t i = 0; i < n; ++i) {
        // Eight bytes per pointer; each chain takes 252 bytes, PgcBytes(0), since it has no
        // programs, only its command table.
        PutBe32(b, lu + 8 + 8 * i + 4, 8 * n + 8 + 252 * i);
        const size_t pgc = lu + 8 * n + 8 + 252 * i;
        b[pgc + 7] = 0x40;
        if (i + 1 < n) CommandTable(b, pgc, false, {0x30, 0x02, 0x00, 0x00, 0x00, uint8_t(i + 2), 0x00, 0x00});
        else CommandTable(b, pgc, false, {0, 0, 0, 0, 0, 0, 0, 0});
    }

    // VTS_ATRT
    at = size_t(a) * kDvdSector;
    PutBe16(b, at, m);
    PutBe32(b, at + 4, 780 * m + 7);
    for (uint32_t i = 0; i < m; ++i) {
        // Eight header bytes, four per pointer, then 776 bytes per set: 780m + 7 is the last byte.
        const uint32_t off = 8 + 4 * m + 776 * i;
        PutBe32(b, at + 8 + 4 * i, off);
        // 776 - 1: the entry's own last byte.
        PutBe32(b, at + off, 0x307);
        std::memcpy(&b[at + off + 8], sets[i].attributeImage.data(), sets[i].attributeImage.size());
    }
    return b;
}

// Looks in the first megabyte, from the second sector on, for an MPEG sequence header start code
// and reads its 12-bit width and height and 4-bit aspect and frame rate codes. found stays false
// when the file cannot be opened or no header lies in that range.
VideoFacts ReadVideoFacts(const std::string& vobPath) {
    VideoFacts v;
    FILE* f = std::fopen(vobPath.c_str(), "rb");
    if (!f) return v;
    std::vector<uint8_t> buf(1 << 20);
    const size_t n = std::fread(buf.data(), 1, buf.size(), f);
    std::fclose(f);
    for (size_t i = kDvdSector; i + 8 <= n; ++i) {
        if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1 && buf[i + 3] == 0xB3) {
            v.width = (buf[i + 4] << 4) | (buf[i + 5] >> 4);
            v.height = ((buf[i + 5] & 0x0F) << 8) | buf[i + 6];
            v.aspectCode = buf[i + 7] >> 4;
            v.frameRateCode = buf[i + 7] & 0x0F;
            v.found = true;
            break;
        }
    }
    return v;
}

// ---- the component ----

bool CDvdIfoWriter::Init() {
    errors_.clear();
    return true;
}

// Messages join with newlines, so every failure of a run is reported together.
void CDvdIfoWriter::Fail(const std::string& why) {
    if (!errors_.empty()) errors_ += '\n';
    errors_ += why;
}

// Writes a temporary file beside the target; the caller renames it in place,
// so a failure (a full disk) leaves the earlier file as it was.
static bool WriteTemporary(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    // fsync before the close puts the data on disk before any rename can make it visible.
    const std::string tmp = path + ".kxtmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        *error = "Cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
              ::fsync(fileno(f)) == 0;
    // Saved before fclose, which may change errno.
    const int why = errno;
    // The file is closed whether or not the write succeeded.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        *error = "Cannot write " + path + ": " + std::strerror(why);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// The IFO and its backup replace the old pair only once both are whole.
static bool WriteIfoPair(const std::string& ifo, const std::string& bup, const std::vector<uint8_t>& bytes,
                         std::string* error) {
    // Both temporaries must be whole before either rename.
    if (!WriteTemporary(ifo, bytes, error)) return false;
    if (!WriteTemporary(bup, bytes, error)) {
        std::remove((ifo + ".kxtmp").c_str());
        return false;
    }
    if (std::rename((ifo + ".kxtmp").c_str(), ifo.c_str()) != 0 ||
        std::rename((bup + ".kxtmp").c_str(), bup.c_str()) != 0) {
        *error = "Cannot replace " + ifo + ": " + std::strerror(errno);
        std::remove((ifo + ".kxtmp").c_str());
        std::remove((bup + ".kxtmp").c_str());
        return false;
    }
    return true;
}

namespace {

bool ReadSector(VobSet& set, uint32_t s, uint8_t* sector) {
    VobSet::Part* part = set.Find(s);
    if (!part) return false;
    // The sector's byte offset inside its part.
    const long offset = long(s - part->firstSector) * long(kDvdSector);
    return std::fseek(part->f, offset, SEEK_SET) == 0 && std::fread(sector, 1, kDvdSector, part->f) == kDvdSector;
}

// Where the last listed VOBU ends: at the next navigation pack, which only a
// recording cut short leaves behind its index, or at the end of the files.
uint32_t TitleEnd(VobSet& set, uint32_t lastNavSector) {
    uint8_t sector[kDvdSector];
    // Unreadable sectors are skipped, not treated as the end.
    for (uint32_t s = lastNavSector + 1; s < set.total; ++s)
        if (ReadSector(set, s, sector) && IsNavPack(sector)) return s;
    return set.total;
}

// Pictures that begin in the sectors [first, end): picture start codes in the
// video packets' payload. A VOBU that ends a file holds the held B pictures'
// anchors too, so a cut title cannot take a group's length for granted.
int32_t PicturesInSectors(VobSet& set, uint32_t first, uint32_t end) {
    uint8_t sector[kDvdSector];
    // Starts all ones so nothing matches before four real bytes arrive; it persists across packets
    // and sectors, so a picture start code split between them still counts.
    uint32_t window = 0xFFFFFFFFu;  // the last four payload bytes, across packets
    int32_t pictures = 0;
    for (uint32_t s = first; s < end; ++s) {
        if (!ReadSector(set, s, sector)) break;
        if (sector[0] != 0 || sector[1] != 0 || sector[2] != 1 || sector[3] != 0xBA) continue;
        // Past the 14-byte pack header and the stuffing bytes its low three bits count, then one
        // PES packet after another while a start code prefix follows.
        size_t p = 14 + (sector[13] & 7);
        while (p + 9 <= kDvdSector && sector[p] == 0 && sector[p + 1] == 0 && sector[p + 2] == 1) {
            const uint8_t id = sector[p + 3];
            const size_t next = p + 6 + ((size_t(sector[p + 4]) << 8) | sector[p + 5]);
            if (id == 0xE0) {
                // Payload begins after the 9-byte PES header and its header data; a packet running
                // past the sector is clipped.
                const size_t from = p + 9 + sector[p + 8], to = std::min<size_t>(next, kDvdSector);
                for (size_t i = from; i < to; ++i) {
                    window = (window << 8) | sector[i];
                    if (window == 0x00000100u) ++pictures;
                }
            }
            p = next;
        }
    }
    return pictures;
}

// Drops what lies after the title's end: the part of a VOBU whose index
// record never reached the disk, and partial sectors. No player could reach
// those bytes, and the title set's size must match its files.
bool CutVobSet(VobSet& set, uint32_t end, std::string* error) {
    for (auto& p : set.parts) {
        struct stat st;
        // A part whose size cannot be read is left as it is.
        if (::fstat(fileno(p.f), &st) != 0) continue;
        // Sectors before end, as bytes. Example: a part at sector 1,000 with 500 sectors and end
        // 1,200 keeps 200; a part wholly past end keeps none. Partial sectors go too, as sizes
        // were counted in whole sectors.
        const uint64_t keep = end > p.firstSector ? uint64_t(std::min(end - p.firstSector, p.sectors)) * kDvdSector : 0;
        if (uint64_t(st.st_size) == keep) continue;
        std::fflush(p.f);
        if (::ftruncate(fileno(p.f), off_t(keep)) != 0) {
            *error = "cannot cut " + p.path + ": " + std::strerror(errno);
            return false;
        }
        p.sectors = uint32_t(keep / kDvdSector);
    }
    // Parts that now hold nothing go, so the title's parts still follow one another.
    while (!set.parts.empty() && set.parts.back().sectors == 0 && set.parts.size() > 1) {
        std::fclose(set.parts.back().f);
        std::remove(set.parts.back().path.c_str());
        set.parts.pop_back();
    }
    set.total = end;
    return true;
}

}  // namespace

// Fails with a message through Fail at any step; on success fills summary. The VOB files are
// changed before the IFO is written, so a failure after patching leaves patched packs and no new
// IFO.
bool CDvdIfoWriter::BuildTitleSet(const std::string& folder, int vts, int titleNumber, int32_t chapterSeconds,
                                  IfoProgressCallback progress, void* user, int done, int total,
                                  TitleSummary* summary) {
    char label[16];
    std::snprintf(label, sizeof label, "VTS_%02d", vts);
    VobSet set;
    for (int part = 1; part <= kMaxVobFiles; ++part) {
        const std::string path = VobName(folder, vts, part);
        // A gap ends the set only if no later part exists.
        if (!FileExists(path)) {
            // The parts must follow one another.
            for (int later = part + 1; later <= kMaxVobFiles; ++later)
                if (FileExists(VobName(folder, vts, later))) {
                    Fail(std::string(label) + ": part " + std::to_string(part) + " is missing");
                    return false;
                }
            break;
        }
        FILE* f = std::fopen(path.c_str(), "rb+");
        if (!f) {
            Fail("Cannot open " + path + ": " + std::strerror(errno));
            return false;
        }
        struct stat st;
        ::fstat(fileno(f), &st);
        VobSet::Part p;
        p.f = f;
        p.path = path;
        p.firstSector = set.total;
        // A trailing partial sector is not counted.
        p.sectors = uint32_t(uint64_t(st.st_size) / kDvdSector);
        set.total += p.sectors;
        set.parts.push_back(p);
    }
    if (set.parts.empty() || set.total == 0) {
        Fail(std::string(label) + ": no VOB data");
        return false;
    }

    NavIndex index;
    std::string error, cutError;
    const std::string navPath = NavIndexPath(VobName(folder, vts, 1));
    // When both readers fail, the first reader's error is the one reported.
    if (!ReadNavIndex(navPath, &index, &error)) {
        // A recording cut short leaves its index without a trailer: its whole
        // records still describe the VOBUs that reached the disk.
        if (!ReadCutNavIndex(navPath, &index, &cutError)) {
            Fail(std::string(label) + ": " + error);
            return false;
        }
    }
    auto& rec = index.records;
    uint8_t sector[kDvdSector];
    if (index.cut) {
        // Only records whose navigation pack is on the disk count.
        while (!rec.empty() && (uint32_t(rec.back().navPackSector) >= set.total ||
                                !ReadSector(set, uint32_t(rec.back().navPackSector), sector) || !IsNavPack(sector)))
            rec.pop_back();
        if (rec.empty()) {
            Fail(std::string(label) + ": no whole VOBU reached the disk");
            return false;
        }
    }
    const uint32_t r = uint32_t(rec.size());
    // navPackSector is signed; a negative or too large value rejects the set.
    if (rec.back().navPackSector < 0 || uint32_t(rec.back().navPackSector) >= set.total) {
        Fail(std::string(label) + ": the navigation index lists VOBUs beyond the end of its VOB files");
        return false;
    }
    const uint32_t end = TitleEnd(set, uint32_t(rec.back().navPackSector));
    if (!CutVobSet(set, end, &error)) {
        Fail(std::string(label) + ": " + error);
        return false;
    }

    VtsInput in;
    in.trailer = index.trailer;
    in.vobSectors = set.total;
    in.chapters = PlanChapters(r, chapterSeconds);
    in.titleNumber = titleNumber;
    in.video = ReadVideoFacts(set.parts[0].path);
    if (!in.video.found) {
        in.video.frameRateCode = index.trailer.frameRateCode;
        in.video.aspectCode = index.trailer.aspectCode;
    }
    in.audioChannels = index.trailer.audioChannels;
    in.hasAudio = index.trailer.audioChannels > 0 &&
                  std::any_of(rec.begin(), rec.end(), [](const NavRecord& x) { return x.audioSector != 0; });
    if (index.cut) {
        // The trailer never came: group length from the records' spacing,
        // and the title ends with the last whole group.
        const int64_t frame = FrameTicks(in.video.frameRateCode);
        // Default group lengths, then the records' mean spacing rounded to whole frames and held
        // to 1 to 60. Example: records 12,960,000 ticks apart at 1,080,000 per frame give 12.
        int32_t gop = in.video.frameRateCode == 4 ? 15 : 12;
        if (r > 1 && frame > 0) {
            const int64_t span = (rec.back().firstPts - rec.front().firstPts) / int64_t(r - 1);
            gop = int32_t(std::clamp<int64_t>((span + frame / 2) / frame, 1, 60));
        }
        index.trailer.gopLength = gop;
        index.trailer.frameRateCode = in.video.frameRateCode;
        const int32_t lastPictures = PicturesInSectors(set, uint32_t(rec.back().navPackSector), end);
        // Example: 9 pictures at 1,080,000 ticks put lastPts 8,640,000 after the last VOBU's first
        // PTS; with no picture found a whole group is assumed.
        index.trailer.lastPts = rec.back().firstPts + int64_t((lastPictures > 0 ? lastPictures : gop) - 1) * frame;
        in.trailer = index.trailer;
        in.hasAudio = std::any_of(rec.begin(), rec.end(), [](const NavRecord& x) { return x.audioSector != 0; });
        // Without a trailer the channel count is assumed to be two when any record has audio.
        in.audioChannels = in.hasAudio ? 2 : 0;
    }
    in.firstPts = rec[0].firstPts;
    int64_t lastPts = std::max(index.trailer.lastPts, rec.back().firstPts);
    // With 3:2 pulldown a coded picture lasts 1.25 shown frames on average.
    const bool pulldown = index.trailer.pulldown != 0 && in.video.frameRateCode == 4;
    in.endPts = lastPts + (pulldown ? 1126126 : FrameTicks(in.video.frameRateCode));

    // Patch every navigation pack in place.
    NavPatchTitle title;
    title.records = &rec;
    title.frameRateCode = in.video.frameRateCode;
    title.firstPts = in.firstPts;
    title.endPts = in.endPts;
    title.totalSectors = set.total;
    NavPatchCell cell;
    cell.cellNumber = 0;
    for (uint32_t i = 0; i < r; ++i) {
        // A new cell starts at each multiple of the interval until count cells exist; records
        // after that, left by capping the chapters, stay in the last cell.
        const uint32_t k = in.chapters.interval ? i / in.chapters.interval : 0;
        if (in.chapters.interval && i % in.chapters.interval == 0 && k < in.chapters.count) {
            cell.cellNumber = int(k + 1);
            cell.first = i;
            cell.last = k + 1 == in.chapters.count ? r - 1 : std::min(r - 1, i + in.chapters.interval - 1);
            cell.startPts = rec[i].firstPts;
        }
        const uint32_t s = uint32_t(rec[i].navPackSector);
        VobSet::Part* part = set.Find(s);
        const long offset = part ? long(s - part->firstSector) * long(kDvdSector) : 0;
        if (!part || std::fseek(part->f, offset, SEEK_SET) != 0 ||
            std::fread(sector, 1, kDvdSector, part->f) != kDvdSector) {
            Fail(std::string(label) + ": cannot read the navigation pack at sector " + std::to_string(s));
            return false;
        }
        if (!IsNavPack(sector)) {
            Fail(std::string(label) + ": sector " + std::to_string(s) + " holds no navigation pack");
            return false;
        }
        // Patches with the record's index and the cell it falls in.
        PatchNavPack(sector, title, cell, i);
        if (std::fseek(part->f, offset, SEEK_SET) != 0 || std::fwrite(sector, 1, kDvdSector, part->f) != kDvdSector) {
            Fail(std::string(label) + ": cannot write " + part->path + ": " + std::strerror(errno));
            return false;
        }
        // Overall percent: whole sets done plus this set's share. Example: done 1, total 4, i = r
        // / 2 gives (100 + 50) / 4 = 37.
        if (progress) progress(int32_t((uint64_t(done) * 100 + uint64_t(i) * 100 / r) / uint32_t(total)), user);
    }
    for (auto& p : set.parts) {
        // A failed close is recorded but does not stop the set; WriteIfoFiles then reports the run
        // as failed.
        if (std::fclose(p.f) != 0) Fail(std::string(label) + ": cannot write " + p.path);
        p.f = nullptr;
    }

    // rec is not used after this move.
    in.records = std::move(rec);
    TitleSummary s;
    const std::vector<uint8_t> ifo = BuildVtsIfo(in, &s);
    if (!WriteIfoPair(VtsName(folder, vts, "0.IFO"), VtsName(folder, vts, "0.BUP"), ifo, &error)) {
        Fail(error);
        return false;
    }
    *summary = s;
    return true;
}

bool CDvdIfoWriter::WriteIfoFiles(const char* folderText, IfoProgressCallback progress, void* user,
                                  int32_t chapterSeconds) {
    errors_.clear();
    if (!folderText || !*folderText) {
        Fail("No DVD folder given");
        return false;
    }
    std::string folder = folderText;
    // folderText is non-empty here, so back() is valid.
    if (folder.back() != '/') folder += '/';
    int sets = 0;
    while (sets < kMaxTitleSets && FileExists(VobName(folder, sets + 1, 1))) ++sets;
    if (sets == 0) {
        Fail("No title in " + folder + ": VTS_01_1.VOB is missing");
        return false;
    }
    std::vector<TitleSummary> summaries(static_cast<size_t>(sets));
    int titles = 0;
    for (int n = 1; n <= sets; ++n) {
        TitleSummary s;
        // Title numbers go consecutively to sets that build; a failed set takes none.
        if (BuildTitleSet(folder, n, titles + 1, chapterSeconds, progress, user, n - 1, sets, &s)) {
            summaries[size_t(n - 1)] = s;
            ++titles;
        }
        // A failed set gets no new IFO; one already there (an earlier run) stays.
    }
    // Any failure makes the run fail, but the VMG is still written for the sets that built, and
    // the indexes stay.
    bool ok = errors_.empty();
    if (titles == 0) {
        Fail("No title set of " + folder + " could be built; VIDEO_TS.IFO is not written");
        ok = false;
    } else {
        const std::vector<uint8_t> vmg = BuildVmgIfo(summaries);
        std::string error;
        if (!WriteIfoPair(folder + "VIDEO_TS.IFO", folder + "VIDEO_TS.BUP", vmg, &error)) {
            Fail(error);
            ok = false;
        } else if (ok) {
            // The indexes go only once the whole folder is authored, so a
            // failed run (a full disk, a set left out) can be repeated.
            for (int n = 1; n <= sets; ++n)
                if (summaries[size_t(n - 1)].built) std::remove(NavIndexPath(VobName(folder, n, 1)).c_str());
        }
    }
    // Errors reach the user only as one log notice.
    if (!ok) NotifyUser(NoticeLevel::Log, "DVD", errors_.c_str());
    return ok;
}

I_QXUNKNOWN* CreateDvdIfoWriter() { return QxPerQueryFactory<CDvdIfoWriter>(); }
bool DvdIfoWriterInit() { return true; }
void DvdIfoWriterExit() {}

}  // namespace kx::engine
