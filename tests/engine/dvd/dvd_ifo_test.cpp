// The navigation index file, navigation pack patching and the IFO writer on
// synthetic titles: layouts, chapter plans, search pointers and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/dvd/dvd_time.h"
#include "engine/dvd/ifo_writer.h"
#include "engine/dvd/nav_index.h"
#include "engine/dvd/nav_patch.h"
#include "engine/engine_notifier.h"
#include "engine/mpeg/mux/pack_writer.h"
#include "testutil.h"

namespace {

using namespace kx::engine;
using kx::test::ReadFile;
using kx::test::TempDir;
using kx::test::WriteFile;

// Reads four bytes at `at` as one big-endian value, the order the IFO checks below expect. The
// uint8_t casts stop a char with its top bit set from sign-extending into the upper bits.
uint32_t Be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}
// Big-endian read straight from a pack buffer, used on navigation packs patched in memory at
// kDsiBodyOffset and kPciBodyOffset.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) << 8 | uint8_t(s[at + 1])); }
// Only asks whether the path exists. The IFO writer tests use it to see which files a run created,
// kept or deleted.
bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// Collects every notice as "caption: text" in memory. The failure tests install it through
// ScopedEngineNotifier, so the writer's reports land in `notices`.
class QuietNotifier : public IEngineNotifier {
public:
    void Notify(NoticeLevel, const char* caption, const char* text) override {
        notices.push_back(std::string(caption) + ": " + text);
    }
    std::vector<std::string> notices;
};

// A navigation pack as the multiplexer writes it, then padding packs.
std::string SyntheticVobu(uint32_t sector, uint32_t sectors, int64_t scr) {
    // Sector 0 gets the pack header, system header, PCI packet and DSI packet, and must fill
    // exactly 2048 bytes. The other `sectors - 1` sectors are padding packs, so the result is
    // always sectors × 2048 bytes; for example, 6 sectors give 12288 bytes.
    PackBuilder pb;
    pb.Configure(2048, true, false);
    pb.BeginPack(scr, 25200);
    pb.SystemHeaderMpeg2(25200, 1, true);
    uint8_t pci[kPciBodyBytes], dsi[kDsiBodyBytes];
    // Both bodies carry `sector` as the pack's own address, so a caller must pass the title-wide
    // sector and not the offset inside one part file.
    CNavIndexWriter::FillPci(pci, sector);
    CNavIndexWriter::FillDsi(dsi, sector, scr);
    pb.BeginPacket(MuxStreamType::Pci, 0, 0);
    pb.Append(pci, kPciBodyBytes);
    pb.EndPacket();
    pb.BeginPacket(MuxStreamType::Dsi, 0, 0);
    pb.Append(dsi, kDsiBodyBytes);
    pb.EndPacket();
    // Copies the finished pack out before the same builder is reused for the padding packs.
    std::string out(reinterpret_cast<const char*>(pb.Finish()), 2048);
    for (uint32_t i = 1; i < sectors; ++i) {
        // Each padding pack's SCR moves on by 43886 per sector after the navigation pack's.
        pb.BeginPack(scr + i * 43886, 25200);
        pb.PaddingTo(2048);
        out.append(reinterpret_cast<const char*>(pb.Finish()), 2048);
    }
    return out;
}

// Defaults give 10 VOBUs of 6 sectors, so 60 sectors in one part. `frame` is in the
// 27,000,000-per-second ticks the DvdTime tests use, and 1080000 is one picture at 25 per second.
struct SyntheticTitle {
    uint32_t vobus = 10;
    uint32_t sectorsPerVobu = 6;
    int parts = 1;  // VOBUs spread evenly over the parts
    bool audio = true;
    int64_t frame = 1080000;
    int gop = 12;
};

// Writes VTS_nn_?.VOB and the navigation index of a title into folder.
std::vector<NavRecord> WriteSyntheticTitle(const std::string& folder, int vts, const SyntheticTitle& t) {
    // Sector numbers run on across parts: VOBU v's navigation pack sits at v × sectorsPerVobu even
    // when it lands in part 2 or 3, while each part file starts at byte 0.
    std::vector<NavRecord> recs;
    std::vector<std::string> parts(size_t(t.parts));
    for (uint32_t v = 0; v < t.vobus; ++v) {
        NavRecord r;
        r.navPackSector = int32_t(v * t.sectorsPerVobu);
        // Each VOBU starts gop × frame ticks after the one before, here 12 × 1080000 = 12960000.
        r.firstPts = 5113201 + int64_t(v) * t.gop * t.frame;
        r.ref1EndSector = r.navPackSector + 2;
        // A second reference end exists only when the VOBU has more than 4 sectors, so short VOBUs
        // test the zero "absent" value.
        r.ref2EndSector = t.sectorsPerVobu > 4 ? r.navPackSector + 3 : 0;
        r.ref3EndSector = 0;  // absent
        r.audioSector = t.audio ? r.navPackSector + 1 : 0;
        recs.push_back(r);
        // The part index is v × parts / vobus. With 10 VOBUs and 3 parts, VOBUs 0 to 3 go to part
        // 1, 4 to 6 to part 2 and 7 to 9 to part 3; the parts test relies on recs[7] opening part
        // 3.
        parts[size_t(v * uint32_t(t.parts) / t.vobus)] += SyntheticVobu(uint32_t(r.navPackSector), t.sectorsPerVobu, 1);
    }
    char name[64];
    for (int p = 0; p < t.parts; ++p) {
        std::snprintf(name, sizeof name, "%s/VTS_%02d_%d.VOB", folder.c_str(), vts, p + 1);
        WriteFile(name, parts[size_t(p)]);
    }
    // The index lives only beside part 1, whatever the number of parts.
    std::snprintf(name, sizeof name, "%s/VTS_%02d_1.VOB.nav", folder.c_str(), vts);
    std::string nav;
    // The buffer is sized for the trailer and reused for the records. That works because a record
    // (28 bytes) is shorter than the trailer (44 bytes).
    uint8_t buf[kNavTrailerBytes];
    for (const auto& r : recs) {
        EncodeNavRecord(r, buf);
        nav.append(reinterpret_cast<char*>(buf), kNavRecordBytes);
    }
    NavTrailer tr;
    tr.audioChannels = t.audio ? 2 : 0;
    // Frame-rate code 3 goes with 1080000-tick frames and 4 with any other value, matching the
    // codes DvdTime takes.
    tr.frameRateCode = t.frame == 1080000 ? 3 : 4;
    tr.gopLength = t.gop;
    tr.aspectCode = 2;
    tr.recordCount = int32_t(recs.size());
    tr.firstPts = recs.front().firstPts;
    // The title ends at the last VOBU's last picture, not at its start. With the defaults this is
    // 5113201 + 9 × 12960000 + 11 × 1080000 = 133633201.
    tr.lastPts = recs.back().firstPts + (t.gop - 1) * t.frame;
    EncodeNavTrailer(tr, buf);
    nav.append(reinterpret_cast<char*>(buf), kNavTrailerBytes);
    WriteFile(name, nav);
    return recs;
}

// Result of one writer run: success, the writer's error text, and every percentage the progress
// callback received, in order.
struct IfoRun {
    bool ok = false;
    std::string errors;
    std::vector<int> progress;
};

// `user` is the IfoRun that WriteIfo passes alongside this callback.
void Progress(int32_t percent, void* user) { static_cast<IfoRun*>(user)->progress.push_back(percent); }

IfoRun WriteIfo(const std::string& folder, int chapterSeconds) {
    IfoRun run;
    // The writer comes from its factory and is used through I_DVDIFOWRITER.
    auto* w = static_cast<I_DVDIFOWRITER*>(CreateDvdIfoWriter());
    // The folder is given with a trailing slash; chapterSeconds goes straight to the chapter plan,
    // and 0 asks for a single chapter.
    run.ok = w->WriteIfoFiles((folder + "/").c_str(), &Progress, &run, chapterSeconds);
    // The error text is copied before Release, after which the writer must not be touched.
    run.errors = w->GetErrorText();
    w->Release();
    return run;
}

// ---- navigation index file ----

TEST(NavIndex, RecordsAndTrailerKeepTheirLittleEndianLayout) {
    // The layout checked is: sector at byte 0 and PTS at byte 4, both little-endian, then four
    // 32-bit fields at 12, 16, 20 and 24, the last being ref3EndSector. That makes 28 bytes per
    // record.
    NavRecord r{0x01020304, 0x1122334455667788, 7, 8, 9, 10};
    uint8_t b[kNavRecordBytes];
    EncodeNavRecord(r, b);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(b[4], 0x88);
    EXPECT_EQ(b[11], 0x11);
    EXPECT_EQ(b[12], 7);
    EXPECT_EQ(b[16], 8);
    EXPECT_EQ(b[20], 9);
    EXPECT_EQ(b[24], 10);
    NavRecord back = DecodeNavRecord(b);
    EXPECT_EQ(back.firstPts, r.firstPts);
    EXPECT_EQ(back.ref3EndSector, 10);

    // Only recordCount and the two PTS are set, so bytes 4, 8 and 12 show the NavTrailer defaults.
    // lastPts is wider than 32 bits, which proves the decoder keeps all 64 bits.
    NavTrailer t;
    t.recordCount = 3;
    t.firstPts = 5;
    t.lastPts = 0x123456789;
    uint8_t tb[kNavTrailerBytes];
    EncodeNavTrailer(t, tb);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tb), 4), "N3CA");
    EXPECT_EQ(tb[4], 2);    // audio channels
    EXPECT_EQ(tb[8], 3);    // frame-rate code
    EXPECT_EQ(tb[12], 12);  // GOP length
    EXPECT_EQ(tb[24], 3);
    EXPECT_EQ(tb[28], 5);
    EXPECT_EQ(DecodeNavTrailer(tb).lastPts, t.lastPts);
}

TEST(NavIndex, WriterRecordsEachVobuWithItsReferencesAndAudio) {
    TempDir dir;
    const std::string vob = dir / "VTS_01_1.VOB";
    CNavIndexWriter w;
    ASSERT_TRUE(w.Open(vob));
    // These values surface in the trailer below: 2 as audioChannels and 3 as aspectCode.
    w.SetInfo(2, 3, 12, 0, 3);
    // VOBU 0: I (display 2), B (display 0), B (display 1), P.
    w.BeginVobu(0, 300);
    w.NotePicture(PictureType::I, 5000, 2, 300);
    w.NoteVideoPack(2015, 1);
    // Only this first audio pack is kept as audioSector (2); the one at sector 5 does not replace
    // it.
    w.NoteAudioPack(2);
    w.NoteVideoPack(2015, 3);
    w.NotePicture(PictureType::B, 1000, 0, 100);
    w.NotePicture(PictureType::B, 1000, 1, 200);
    w.NotePicture(PictureType::P, 3000, 5, 600);
    w.NoteVideoPack(2015, 4);  // I ends here, B starts
    w.NoteAudioPack(5);
    w.NoteVideoPack(5000, 6);  // B, B and P end here
    EXPECT_EQ(w.Current().firstPts, 100);
    EXPECT_EQ(w.Current().ref1EndSector, 4);
    EXPECT_EQ(w.Current().ref2EndSector, 6);
    EXPECT_EQ(w.Current().ref3EndSector, 0);
    EXPECT_EQ(w.Current().audioSector, 2);
    // VOBU 1 without sound.
    w.BeginVobu(7, 1000);
    w.NotePicture(PictureType::I, 100, 0, 1000);
    w.NoteVideoPack(100, 8);
    // Two records plus a trailer: 2 × 28 + 44 bytes.
    w.Finish(true);
    EXPECT_EQ(ReadFile(NavIndexPath(vob)).size(), 2 * kNavRecordBytes + kNavTrailerBytes);

    NavIndex index;
    std::string error;
    ASSERT_TRUE(ReadNavIndex(NavIndexPath(vob), &index, &error)) << error;
    ASSERT_EQ(index.records.size(), 2u);
    EXPECT_EQ(index.records[0].navPackSector, 0);
    EXPECT_EQ(index.records[1].navPackSector, 7);
    EXPECT_EQ(index.records[1].audioSector, 0);
    EXPECT_EQ(index.records[1].ref1EndSector, 8);
    EXPECT_EQ(index.trailer.firstPts, 100);
    // The trailer's lastPts is 1000, the PTS of the last VOBU's only picture.
    EXPECT_EQ(index.trailer.lastPts, 1000);
    EXPECT_EQ(index.trailer.aspectCode, 3);
    EXPECT_EQ(index.trailer.audioChannels, 2);
}

TEST(NavIndex, OneVobuMakesA72ByteFileAndSilenceDeclaresNoChannels) {
    TempDir dir;
    const std::string vob = dir / "VTS_01_1.VOB";
    CNavIndexWriter w;
    ASSERT_TRUE(w.Open(vob));
    // One VOBU without pictures still gives a 28-byte record and a 44-byte trailer, which starts
    // at offset 28.
    w.BeginVobu(0, 1);
    w.Finish(false);
    const std::string bytes = ReadFile(NavIndexPath(vob));
    ASSERT_EQ(bytes.size(), 72u);
    // Finish(false) writes 0 channels, even though a default trailer says 2.
    EXPECT_EQ(DecodeNavTrailer(reinterpret_cast<const uint8_t*>(bytes.data()) + 28).audioChannels, 0);
}

TEST(NavIndex, DamagedFilesAreRefusedWithAReason) {
    TempDir dir;
    NavIndex index;
    std::string error;
    EXPECT_FALSE(ReadNavIndex(dir / "missing.nav", &index, &error));
    // The error names the missing path.
    EXPECT_NE(error.find("missing.nav"), std::string::npos);

    CNavIndexWriter w;
    ASSERT_TRUE(w.Open(dir / "a.VOB"));
    w.BeginVobu(0, 1);
    w.BeginVobu(5, 2);
    w.Finish(true);
    std::string bytes = ReadFile(dir / "a.VOB.nav");
    // Dropping the first 28 bytes leaves one record behind a trailer that still counts two.
    WriteFile(dir / "short.nav", bytes.substr(28));  // a record lost
    EXPECT_FALSE(ReadNavIndex(dir / "short.nav", &index, &error));
    EXPECT_NE(error.find("record count"), std::string::npos) << error;
    EXPECT_TRUE(Exists(dir / "short.nav")) << "a refused file stays for inspection";
    // size − 44 is the first byte of the trailer's magic; changing it alone must make the reader
    // refuse the file.
    bytes[bytes.size() - 44] = 'X';
    WriteFile(dir / "magic.nav", bytes);
    EXPECT_FALSE(ReadNavIndex(dir / "magic.nav", &index, &error));
}

// ---- time format and chapter plans ----

TEST(DvdTime, HoursMinutesSecondsAndFrames) {
    // 3723.5 s is 1 h 2 min 3 s plus 12.5 frames at 25 per second. The frames are truncated to 12
    // and stored as BCD 0x12 under flag bits 01, giving the last byte 0x52. A zero time still
    // carries the flag, hence 0x40.
    EXPECT_EQ(DvdTime(int64_t(3723.5 * 27000000), 3), 0x01020352u);
    EXPECT_EQ(DvdTime(0, 3), 0x00000040u);
    // 29.97: 10 s and 29 frames; the flag is 11.
    EXPECT_EQ(DvdTime(10 * 27000000LL + 29 * 900900, 4), 0x000010E9u);
    // Whole minutes at code 4 give zero frames, so only the flag byte 0xC0 remains.
    EXPECT_EQ(DvdTime(59 * 60 * 27000000LL, 4), 0x005900C0u);
}

// The rows fit an interval of two VOBUs per chapter second, with count = ceil(records / interval).
// For example, 1201 VOBUs at 300 s give 600 and 3. With 10000 VOBUs at 60 s, 84 chapters would be
// needed, so the count is capped at 63 and the interval becomes 10000 / 63 rounded down, 158.
// Seconds of 0 put everything in one chapter, and an interval longer than the title shrinks to the
// record count.
TEST(Chapters, PlanCoversEveryVobuWithAtMost63Chapters) {
    struct Row {
        uint32_t records;
        int seconds;
        uint32_t count, interval;
    } rows[] = {
        {1200, 300, 2, 600}, {1201, 300, 3, 600}, {10000, 60, 63, 158}, {500, 0, 1, 500},
        {1, 5, 1, 1},        {7, 1, 4, 2},       {3, 300, 1, 3},
    };
    for (const Row& r : rows) {
        Chapters c = PlanChapters(r.records, r.seconds);
        EXPECT_EQ(c.count, r.count) << r.records << " VOBUs, " << r.seconds << " s";
        EXPECT_EQ(c.interval, r.interval) << r.records << " VOBUs, " << r.seconds << " s";
        // Example: with 1201 VOBUs the third chapter starts at 2 × 600 = 1200, the last VOBU that
        // exists.
        EXPECT_LT(uint64_t(c.count - 1) * c.interval, r.records) << "the last chapter holds a VOBU";
    }
}

// ---- navigation pack patching ----

TEST(NavPatch, SearchPointersOfTheFirstVobuOfAHundred) {
    std::vector<NavRecord> recs(100);
    // 100 VOBUs 10 sectors apart, each 12960000 ticks long. The title ends one VOBU after the last
    // start, at sector 1000.
    for (int i = 0; i < 100; ++i) recs[size_t(i)].navPackSector = i * 10, recs[size_t(i)].firstPts = 1 + i * 12960000LL;
    NavPatchTitle t;
    t.records = &recs;
    t.firstPts = 1;
    t.endPts = recs.back().firstPts + 12960000;
    t.totalSectors = 1000;
    // The later call with index 99 is treated as this cell's last VOBU.
    NavPatchCell cell{1, 0, 99, 1};
    std::string pack = SyntheticVobu(0, 1, 1);
    uint8_t* s = reinterpret_cast<uint8_t*>(pack.data());
    PatchNavPack(s, t, cell, 0);
    const uint8_t* dsi = s + kDsiBodyOffset;
    for (int n = 1; n <= 15; ++n) EXPECT_EQ(Be32(dsi + 0x142 + 4 * (n - 1)), 0x3FFFFFFFu) << "back " << n;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Be32(dsi + 0x17E + 4 * i), 0x3FFFFFFFu);
    EXPECT_EQ(Be32(dsi + 0x18E), 0xBFFFFFFFu);
    EXPECT_EQ(Be32(dsi + 0x13E), 0x3FFFFFFFu);
    EXPECT_EQ(Be32(dsi + 0x13A), 0x80000000u | 10);
    EXPECT_EQ(Be32(dsi + 0x136), 0x80000000u | 10);       // forward 1
    // Forward distances are in sectors: VOBU 15 lies 15 × 10 = 150 sectors ahead.
    EXPECT_EQ(Be32(dsi + 0xFE), 0x80000000u | 150);       // forward 15
    EXPECT_EQ(Be32(dsi + 0xFA), 0xC0000000u | 200);       // forward 20
    EXPECT_EQ(Be32(dsi + 0xF6), 0xC0000000u | 600);       // forward 60
    EXPECT_EQ(Be32(dsi + 0xF2), 0x7FFFFFFFu);             // 120: beyond, 60 was in range
    EXPECT_EQ(Be32(dsi + 0xEE), 0x3FFFFFFFu);             // 240
    EXPECT_EQ(Be32(dsi + 0xEA), 0x80000000u | 10);        // next with video
    // Sectors 0 to 9 belong to this VOBU, so its end address is 10 − 1.
    EXPECT_EQ(Be32(dsi + 0x08), 9u);                      // end address
    EXPECT_EQ(Be32(dsi + 0x00), 0u) << "the SCR the multiplexer wrote stays";
    EXPECT_EQ(Be32(s + kPciBodyOffset + 0x0C), 0u);
    // PCI end time 43200 is the 12960000-tick VOBU length divided by 300. The start is 0 because
    // the VOBU begins at the title's firstPts.
    EXPECT_EQ(Be32(s + kPciBodyOffset + 0x10), 43200u);

    // The last VOBU of the cell: no next, and its end is the title's end.
    pack = SyntheticVobu(990, 1, 1);
    s = reinterpret_cast<uint8_t*>(pack.data());
    PatchNavPack(s, t, cell, 99);
    dsi = s + kDsiBodyOffset;
    EXPECT_EQ(Be32(dsi + 0x13A), 0x3FFFFFFFu);
    EXPECT_EQ(Be32(dsi + 0xEA), 0xBFFFFFFFu);
    EXPECT_EQ(Be32(dsi + 0x142), 0x80000000u | 10);
    // With no next VOBU, the end comes from totalSectors: 1000 − 1 − 990 = 9.
    EXPECT_EQ(Be32(dsi + 0x08), 9u);
    EXPECT_EQ(Be32(s + kPciBodyOffset + 0x10), Be32(s + kPciBodyOffset + 0x0C) + 43200);
    EXPECT_EQ(Be32(dsi + 0x04), 990u);
}

TEST(NavPatch, AbsentReferencesAndSoundAreZero) {
    std::vector<NavRecord> recs(2);
    // Record 0 leaves three fields at 0 and has a 3 in the fourth. The offsets below are relative
    // to the navigation pack, so a 0 must stay 0 and never become a negative distance.
    recs[0] = NavRecord{0, 1, 0, 3, 0, 0};
    recs[1] = NavRecord{8, 1080001, 9, 10, 11, 12};
    NavPatchTitle t;
    t.records = &recs;
    t.endPts = 2160001;
    t.totalSectors = 16;
    NavPatchCell cell{1, 0, 1, 1};
    std::string pack = SyntheticVobu(0, 1, 1);
    auto* s = reinterpret_cast<uint8_t*>(pack.data());
    PatchNavPack(s, t, cell, 0);
    const uint8_t* dsi = s + kDsiBodyOffset;
    EXPECT_EQ(Be32(dsi + 0x0C), 3u);
    EXPECT_EQ(Be32(dsi + 0x10), 0u);
    EXPECT_EQ(Be32(dsi + 0x14), 0u);
    EXPECT_EQ(dsi[0x192], 0);
    EXPECT_EQ(dsi[0x193], 0);
    pack = SyntheticVobu(8, 1, 1);
    s = reinterpret_cast<uint8_t*>(pack.data());
    PatchNavPack(s, t, cell, 1);
    dsi = s + kDsiBodyOffset;
    // Record 1 sits at sector 8, so its fields 10 and 12 become 2 and 4.
    EXPECT_EQ(Be32(dsi + 0x0C), 2u);
    EXPECT_EQ(Be32(dsi + 0x14), 4u);
    EXPECT_EQ(dsi[0x193], 1);
    // The last VOBU's end is 16 − 1 − 8 = 7 sectors.
    EXPECT_EQ(Be32(dsi + 0x08), 7u);
}

// ---- the IFO writer over folders ----

TEST(IfoWriter, OneTitleSetMakesAFourSectorVideoManager) {
    TempDir dir;
    WriteSyntheticTitle(dir.path(), 1, SyntheticTitle{});
    IfoRun run = WriteIfo(dir.path(), 0);
    ASSERT_TRUE(run.ok) << run.errors;
    const std::string vmg = ReadFile(dir / "VIDEO_TS.IFO");
    // The video manager is 4 sectors, and the BUP is a byte-for-byte copy of it.
    ASSERT_EQ(vmg.size(), 4u * 2048);
    EXPECT_EQ(ReadFile(dir / "VIDEO_TS.BUP"), vmg);
    EXPECT_EQ(vmg.substr(0, 12), "DVDVIDEO-VMG");
    EXPECT_EQ(Be32(vmg, 0xC4), 1u);
    EXPECT_EQ(Be32(vmg, 0xC8), 2u);
    EXPECT_EQ(Be32(vmg, 0xD0), 3u);
    // The title set starts at sector 8, after the 4-sector IFO and the 4-sector BUP.
    EXPECT_EQ(Be32(vmg, 2048 + 8 + 8), 8u) << "the title set starts after the IFO and BUP";
    const std::string vts = ReadFile(dir / "VTS_01_0.IFO");
    EXPECT_EQ(ReadFile(dir / "VTS_01_0.BUP"), vts);
    EXPECT_EQ(Be16(vts, 0x202), 1) << "one audio stream, 16 bits";
    EXPECT_EQ(uint8_t(vts[0x205]), 0xC1) << "two channels";
    // A successful run deletes the navigation index.
    EXPECT_FALSE(Exists(dir / "VTS_01_1.VOB.nav"));
    // Progress rises below 100.
    ASSERT_EQ(run.progress.size(), 10u);
    EXPECT_EQ(run.progress.front(), 0);
    EXPECT_EQ(run.progress.back(), 90);
}

TEST(IfoWriter, OddChapterCountsPadTheProgramMap) {
    TempDir dir;
    SyntheticTitle t;
    t.vobus = 7;
    WriteSyntheticTitle(dir.path(), 1, t);
    // From the plan, 7 VOBUs at 1 s give an interval of 2 and 4 chapters.
    ASSERT_TRUE(WriteIfo(dir.path(), 1).ok);  // 2 VOBUs a chapter: 4 chapters
    std::string vts = ReadFile(dir / "VTS_01_0.IFO");
    // The program chain is read 16 bytes into sector 2 of the title set IFO.
    size_t pgc = 2 * 2048 + 16;
    EXPECT_EQ(uint8_t(vts[pgc + 2]), 4);
    // The program map starts at 0xFC with one byte per chapter, and the cell table follows it.
    EXPECT_EQ(Be16(vts, pgc + 0xE8), 0xFC + 4);

    TempDir dir3;
    t.vobus = 6;
    WriteSyntheticTitle(dir3.path(), 1, t);
    ASSERT_TRUE(WriteIfo(dir3.path(), 1).ok);
    vts = ReadFile(dir3 / "VTS_01_0.IFO");
    EXPECT_EQ(uint8_t(vts[pgc + 2]), 3);
    // 6 VOBUs give 3 chapters, but the cell table still starts 4 bytes on. The odd byte is a zero
    // pad.
    EXPECT_EQ(Be16(vts, pgc + 0xE8), 0xFC + 4) << "3 program bytes and a pad";
    EXPECT_EQ(vts[pgc + 0xFC + 3], 0);
}

TEST(IfoWriter, SilentTitleDeclaresNoAudioStream) {
    TempDir dir;
    SyntheticTitle t;
    t.audio = false;
    WriteSyntheticTitle(dir.path(), 1, t);
    ASSERT_TRUE(WriteIfo(dir.path(), 0).ok);
    const std::string vts = ReadFile(dir / "VTS_01_0.IFO");
    EXPECT_EQ(Be16(vts, 0x202), 0);
    EXPECT_EQ(Be16(vts, 0x204), 0);
    // The program chain's audio control word at +0x0C is zero when the title has no sound.
    EXPECT_EQ(Be16(vts, 2 * 2048 + 16 + 0x0C), 0) << "no audio control in the chain";
}

TEST(IfoWriter, MissingNavigationIndexIsReportedAndTheSetLeftOut) {
    QuietNotifier notes;
    // The writer's failure notices go to `notes` for the length of the test.
    ScopedEngineNotifier scope(&notes);
    TempDir dir;
    WriteSyntheticTitle(dir.path(), 1, SyntheticTitle{});
    WriteSyntheticTitle(dir.path(), 2, SyntheticTitle{});
    // Only set 1 loses its index; set 2 stays complete.
    std::remove((dir / "VTS_01_1.VOB.nav").c_str());
    IfoRun run = WriteIfo(dir.path(), 0);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.errors.find("VTS_01"), std::string::npos) << run.errors;
    EXPECT_FALSE(Exists(dir / "VTS_01_0.IFO"));
    ASSERT_TRUE(Exists(dir / "VTS_02_0.IFO"));
    const std::string vmg = ReadFile(dir / "VIDEO_TS.IFO");
    // The manager lists only the title that was built, but it still counts two title sets.
    EXPECT_EQ(Be16(vmg, 2048), 1) << "one title";
    EXPECT_EQ(uint8_t(vmg[2048 + 8 + 6]), 2) << "title 1 plays title set 2";
    EXPECT_EQ(Be16(vmg, 0x3E), 2) << "two title sets";
}

// A run that fails, even after building some sets and the video manager, keeps
// every index: once the cause is gone the folder can be authored again.
TEST(IfoWriter, AFailedRunKeepsEveryIndexSoItCanBeRepeated) {
    QuietNotifier notes;
    ScopedEngineNotifier scope(&notes);
    TempDir dir;
    WriteSyntheticTitle(dir.path(), 1, SyntheticTitle{});
    WriteSyntheticTitle(dir.path(), 2, SyntheticTitle{});
    // The index bytes are saved so they can be restored for the second run.
    const std::string index1 = ReadFile(dir / "VTS_01_1.VOB.nav");
    std::remove((dir / "VTS_01_1.VOB.nav").c_str());
    ASSERT_FALSE(WriteIfo(dir.path(), 0).ok);
    ASSERT_TRUE(Exists(dir / "VIDEO_TS.IFO"));
    EXPECT_TRUE(Exists(dir / "VTS_02_1.VOB.nav")) << "the built set's index stays while the run failed";

    // Once the index is restored, a run over the same folder succeeds and then deletes both
    // indices.
    WriteFile(dir / "VTS_01_1.VOB.nav", index1);
    const IfoRun again = WriteIfo(dir.path(), 0);
    EXPECT_TRUE(again.ok) << again.errors;
    EXPECT_EQ(Be16(ReadFile(dir / "VIDEO_TS.IFO"), 2048), 2) << "both titles";
    EXPECT_FALSE(Exists(dir / "VTS_01_1.VOB.nav"));
    EXPECT_FALSE(Exists(dir / "VTS_02_1.VOB.nav"));
}

TEST(IfoWriter, MissingPartAndDamagedPacksAreReported) {
    QuietNotifier notes;
    ScopedEngineNotifier scope(&notes);
    TempDir dir;
    SyntheticTitle t;
    t.parts = 3;
    WriteSyntheticTitle(dir.path(), 1, t);
    // Part 2 of three goes missing; the error must name that part and no video manager may be
    // written.
    std::remove((dir / "VTS_01_2.VOB").c_str());
    IfoRun run = WriteIfo(dir.path(), 0);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.errors.find("part 2"), std::string::npos) << run.errors;
    EXPECT_FALSE(Exists(dir / "VIDEO_TS.IFO"));

    TempDir dir2;
    WriteSyntheticTitle(dir2.path(), 1, t);
    std::string part3 = ReadFile(dir2 / "VTS_01_3.VOB");
    // Part 3 holds VOBUs 7 to 9, that is 18 sectors. Cutting it to 3 sectors leaves the indexed
    // navigation packs past its end, and the error says "beyond".
    part3.resize(2048 * 3);  // the last VOBUs are lost
    WriteFile(dir2 / "VTS_01_3.VOB", part3);
    run = WriteIfo(dir2.path(), 0);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.errors.find("beyond"), std::string::npos) << run.errors;
    EXPECT_TRUE(Exists(dir2 / "VTS_01_1.VOB.nav")) << "kept, so that authoring can be repeated";
}

TEST(IfoWriter, ASecondRunOverAnAuthoredFolderFailsAndKeepsItsFiles) {
    QuietNotifier notes;
    ScopedEngineNotifier scope(&notes);
    TempDir dir;
    WriteSyntheticTitle(dir.path(), 1, SyntheticTitle{});
    ASSERT_TRUE(WriteIfo(dir.path(), 0).ok);
    const std::string vmg = ReadFile(dir / "VIDEO_TS.IFO"), vts = ReadFile(dir / "VTS_01_0.IFO");
    // After the first success the indices are gone, so this run fails with "cannot be opened" and
    // leaves both IFOs byte-identical.
    IfoRun again = WriteIfo(dir.path(), 0);
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.errors.find("cannot be opened"), std::string::npos) << again.errors;
    EXPECT_EQ(ReadFile(dir / "VIDEO_TS.IFO"), vmg);
    EXPECT_EQ(ReadFile(dir / "VTS_01_0.IFO"), vts);
}

TEST(IfoWriter, ATitleOfOneVobuIsOneCell) {
    TempDir dir;
    SyntheticTitle t;
    t.vobus = 1;
    WriteSyntheticTitle(dir.path(), 1, t);
    // With a chapter length of 300 s, a one-VOBU title is one chapter and one cell. The cell entry
    // starts after one program byte and its pad, at 0xFC + 2.
    ASSERT_TRUE(WriteIfo(dir.path(), 300).ok);
    const std::string vts = ReadFile(dir / "VTS_01_0.IFO");
    const size_t pgc = 2 * 2048 + 16, cell = pgc + 0xFC + 2;
    EXPECT_EQ(uint8_t(vts[pgc + 3]), 1);
    EXPECT_EQ(Be32(vts, cell + 8), 0u);
    EXPECT_EQ(Be32(vts, cell + 16), 0u);
    // The lone VOBU starts at sector 0 and ends at 6 − 1 = 5.
    EXPECT_EQ(Be32(vts, cell + 20), t.sectorsPerVobu - 1);
    // 12 pictures at 25 per second are 0 s plus 12 frames. In DvdTime's format that is flag 01
    // over BCD 12, or 0x52.
    EXPECT_EQ(Be32(vts, cell + 4), 0x00000052u) << "12 pictures at 25 per second";
}

TEST(IfoWriter, TitleSetsFollowOneAnotherUntilTheFirstGap) {
    TempDir dir;
    WriteSyntheticTitle(dir.path(), 1, SyntheticTitle{});
    WriteSyntheticTitle(dir.path(), 3, SyntheticTitle{});
    // Set 2 is missing, so the search stops and set 3 is neither authored nor counted.
    ASSERT_TRUE(WriteIfo(dir.path(), 0).ok);
    EXPECT_TRUE(Exists(dir / "VTS_01_0.IFO"));
    EXPECT_FALSE(Exists(dir / "VTS_03_0.IFO"));
    EXPECT_EQ(Be16(ReadFile(dir / "VIDEO_TS.IFO"), 0x3E), 1);
}

TEST(IfoWriter, PartsAreCountedAcrossFilesAndATenthPartIsNotRead) {
    TempDir dir;
    SyntheticTitle t;
    t.parts = 3;
    auto recs = WriteSyntheticTitle(dir.path(), 1, t);
    // A tenth part holding two sectors would add 2 to the total if it were read; afterwards its
    // bytes must be unchanged.
    WriteFile(dir / "VTS_01_10.VOB", SyntheticVobu(0, 2, 1));
    ASSERT_TRUE(WriteIfo(dir.path(), 0).ok);
    const std::string vts = ReadFile(dir / "VTS_01_0.IFO");
    const uint32_t last = Be32(vts, 0x1C);
    // The total is the 60 VOB sectors of parts 1 to 3, plus the IFO and BUP of last + 1 sectors
    // each, minus one: 60 + 2 × last + 1.
    EXPECT_EQ(Be32(vts, 0x0C), t.vobus * t.sectorsPerVobu + 2 * last + 1);
    EXPECT_EQ(ReadFile(dir / "VTS_01_10.VOB"), SyntheticVobu(0, 2, 1));
    // A navigation pack in the third part was patched in place.
    const std::string part3 = ReadFile(dir / "VTS_01_3.VOB");
    // Part 3 opens with VOBU 7. Its DSI now holds its title-wide sector, 42, not the offset 0
    // within the file.
    EXPECT_EQ(Be32(part3, kDsiBodyOffset + 4), uint32_t(recs[7].navPackSector));
    EXPECT_EQ(Be32(part3, kDsiBodyOffset + 8), t.sectorsPerVobu - 1);
}

TEST(IfoWriter, TwentyThousandVobusSizeTheTablesFromThePlan) {
    VtsInput in;
    const uint32_t r = 20000;
    // 20000 VOBUs of 150 sectors, each 12960000 ticks long, give 9600 s.
    for (uint32_t i = 0; i < r; ++i)
        in.records.push_back(NavRecord{int32_t(i * 150), 1 + int64_t(i) * 12960000, 0, 0, 0, 0});
    in.vobSectors = r * 150;
    in.chapters = PlanChapters(r, 300);
    in.firstPts = 1;
    in.endPts = 1 + int64_t(r) * 12960000;
    const VtsPlan plan = PlanVts(in);
    EXPECT_LE(plan.timeEntries, kMaxTimeMapEntries);
    // A unit of 5 s gives 9600 / 5 = 1920 entries; 4 s would need 2400.
    EXPECT_EQ(plan.timeUnit, 5u) << "9,600 s in at most 2,048 entries";
    TitleSummary s;
    const std::vector<uint8_t> ifo = BuildVtsIfo(in, &s);
    ASSERT_EQ(ifo.size(), size_t(plan.lastSector + 1) * 2048);
    const std::string b(ifo.begin(), ifo.end());
    const size_t admap = size_t(plan.admapSector) * 2048;
    // The address map header is 4 + 4 × r − 1, and the entry for the last VOBU is its start
    // sector, 19999 × 150.
    EXPECT_EQ(Be32(b, admap), 4 * r + 3);
    EXPECT_EQ(Be32(b, admap + 4 + 4 * (r - 1)), (r - 1) * 150);
    const size_t tmap = size_t(plan.tmapSector) * 2048;
    EXPECT_EQ(uint8_t(b[tmap + 12]), 5);
    EXPECT_EQ(Be16(b, tmap + 14), plan.timeEntries);
    for (uint32_t i = 1; i < plan.timeEntries; ++i)
        ASSERT_GT(Be32(b, tmap + 16 + 4 * i), Be32(b, tmap + 12 + 4 * i)) << i;
    // PlanChapters(20000, 300) gives an interval of 600, and 20000 / 600 rounded up is 34.
    EXPECT_EQ(s.chapterCount, 34u);
    EXPECT_EQ(s.ifoSectors2, 2 * (plan.lastSector + 1));
}

}  // namespace

namespace {

// Times outside the title's own range would overflow every duration taken
// from them: such an index is refused, not trusted.
TEST(NavIndex, ExtremeTimesAreRefused) {
    struct Case {
        int64_t trailerFirst, trailerLast, recordPts;
    };
    // Each case breaks one rule with a single record. In {5000, 1000, 3000} the trailer ends
    // before it starts, and the last case passes kMaxNavPts by one.
    const Case cases[] = {
        {0, INT64_MAX, 1000},        {INT64_MIN, 1000, 1000},  {1000, 1000, INT64_MAX},
        {1000, 1000, INT64_MIN},     {5000, 1000, 3000},       {0, kx::engine::kMaxNavPts + 1, 1000},
    };
    TempDir dir;
    for (const Case& c : cases) {
        NavRecord r;
        r.firstPts = c.recordPts;
        NavTrailer t;
        t.recordCount = 1;
        t.firstPts = c.trailerFirst;
        t.lastPts = c.trailerLast;
        uint8_t bytes[kNavRecordBytes + kNavTrailerBytes];
        EncodeNavRecord(r, bytes);
        EncodeNavTrailer(t, bytes + kNavRecordBytes);
        WriteFile(dir / "x.nav", std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
        NavIndex index;
        std::string error;
        EXPECT_FALSE(ReadNavIndex(dir / "x.nav", &index, &error)) << c.trailerFirst << " " << c.trailerLast << " " << c.recordPts;
    }
}

// A writer that stopped (killed, disk full) leaves whole records without a
// trailer; the cut reader takes those and stops at a half-written one.
TEST(NavIndex, ACutIndexYieldsItsWholeRecords) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 3; ++i) {
        NavRecord r;
        r.navPackSector = i * 100;
        r.firstPts = 1000 + i * 12 * 1080000;
        uint8_t b[kNavRecordBytes];
        EncodeNavRecord(r, b);
        bytes.append(reinterpret_cast<char*>(b), sizeof b);
    }
    // Three whole 28-byte records are followed by 10 bytes of a fourth and no trailer. The full
    // reader refuses this file.
    WriteFile(dir / "cut.nav", bytes + bytes.substr(0, 10));
    NavIndex index;
    std::string error;
    EXPECT_FALSE(ReadNavIndex(dir / "cut.nav", &index, &error));
    ASSERT_TRUE(ReadCutNavIndex(dir / "cut.nav", &index, &error)) << error;
    EXPECT_TRUE(index.cut);
    // The half-written tail is dropped and the three whole records are kept.
    ASSERT_EQ(index.records.size(), 3u);
    EXPECT_EQ(index.records[2].navPackSector, 200);
    // A finished index is not taken for a cut one.
    CNavIndexWriter w;
    ASSERT_TRUE(w.Open(dir / "a.VOB"));
    w.BeginVobu(0, 1);
    w.Finish(true);
    std::string whole = ReadFile(dir / "a.VOB.nav");
    // whole.substr(28) is just the 44-byte trailer of a one-record file. Placed after three
    // records, it makes a file that is neither whole nor cut, so the cut reader refuses it too.
    WriteFile(dir / "damaged.nav", bytes + whole.substr(28));
    EXPECT_FALSE(ReadCutNavIndex(dir / "damaged.nav", &index, &error));
}

}  // namespace
