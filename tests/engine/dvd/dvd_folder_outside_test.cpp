// DVD recordings made by the multiplexer and finished by the IFO writer, read
// back by libdvdread, lsdvd, dvdauthor and ffprobe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <sstream>

#include "dvd_checker.h"
#include "dvd_test_media.h"
#include "engine/dvd/ifo_writer.h"
#include "testutil.h"

namespace {

using namespace kx::test;
using namespace kx::test::dvd;
using kx::engine::CDvdIfoWriter;

struct Authored {
    std::string root;  // holds VIDEO_TS
    int pictures = 0;
    std::vector<int> progress;
};

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Progress callback for the IFO writer. user is the Authored passed to Author, and each percentage
// is appended in the order reported.
void OnProgress(int32_t percent, void* user) { static_cast<Authored*>(user)->progress.push_back(percent); }

// Runs the IFO writer on a VIDEO_TS path, which callers give with a trailing slash, and passes
// chapterSeconds on unchanged. The writer's error text goes to errors when asked for and into any
// failure message. The writer is released on both outcomes.
bool Author(const std::string& videoTs, int32_t chapterSeconds, Authored* a, std::string* errors = nullptr) {
    auto* w = static_cast<I_DVDIFOWRITER*>(kx::engine::CreateDvdIfoWriter());
    const bool ok = w->WriteIfoFiles(videoTs.c_str(), &OnProgress, a, chapterSeconds);
    if (errors) *errors = w->GetErrorText();
    EXPECT_TRUE(ok) << w->GetErrorText();
    w->Release();
    return ok;
}

struct LsdvdTitle {
    double length = 0;
    int chapters = 0, audio = 0, width = 0, height = 0;
    std::string format, aspect, df;
};

// Runs lsdvd -x on the folder with a 60-second limit and reads the first title's numbers from its
// text.
LsdvdTitle Lsdvd(const std::string& root) {
    auto r = RunProcess({FindProgram("lsdvd"), "-x", root}, {}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    LsdvdTitle t;
    std::smatch m;
    // std::regex's dot does not match a newline, so Length, Chapters and Audio streams must be on
    // one line. "Length: 00:01:02.500" gives 62.5 s; the fraction is divided by 1,000, so it must
    // have three digits.
    if (std::regex_search(r.out, m, std::regex(R"(Length: (\d+):(\d+):(\d+)\.(\d+) Chapters: (\d+).*Audio streams: (\d+))")))
    {
        t.length = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) / 1000.0;
        t.chapters = std::stoi(m[5]);
        t.audio = std::stoi(m[6]);
    } else {
        ADD_FAILURE() << r.out << r.err;
    }
    if (std::regex_search(r.out, m, std::regex(R"(Format: (\w+), Aspect ratio: ([\d/]+), Width: (\d+), Height: (\d+), DF: ([^\n]*))"))) {
        t.df = m[5];
        t.format = m[1];
        t.aspect = m[2];
        t.width = std::stoi(m[3]);
        t.height = std::stoi(m[4]);
    } else {
        ADD_FAILURE() << r.out;
    }
    // lsdvd reads the disc through libdvdread, so either marker in either stream fails the check.
    for (const std::string& said : {r.out, r.err}) {
        EXPECT_EQ(said.find("CHECK_VALUE failed"), std::string::npos) << said;
        EXPECT_EQ(said.find("Zero check failed"), std::string::npos) << said;
    }
    return t;
}

void ExpectDvdauthorAccepts(const std::string& vob, const std::string& scratch) {
    // Authors the VOB as a title into scratch with VIDEO_FORMAT=PAL and a 120-second limit.
    // dvdauthor must exit with 0 and mention VOBU in stderr.
    auto r = RunProcess({FindProgram("dvdauthor"), "-o", scratch, "-t", vob}, {"VIDEO_FORMAT=PAL"}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("VOBU"), std::string::npos) << "dvdauthor read the VOBUs: " << r.err;
    // A later disc folder opens with the open GOP the encoder was in; the
    // multiplexer marks its link broken, which dvdauthor notes.
    std::string said = r.out + r.err;
    const std::string openGop = "WARN: GOP may not be closed on cell 1 ";
    // Removes every copy of the open-GOP warning; any other ERR or WARN left then fails.
    for (size_t at; (at = said.find(openGop)) != std::string::npos;) said.erase(at, openGop.size());
    EXPECT_EQ(said.find("ERR:"), std::string::npos) << said;
    EXPECT_EQ(said.find("WARN:"), std::string::npos) << said;
}

class DvdFolderTest : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(DvdFolderTest, PalTitleWithSoundAndChapters) {
    Authored a;
    a.root = dir_.path() + "/DISK_0";
    MakeDirs(a.root + "/VIDEO_TS");
    DvdRecipe recipe;
    recipe.seconds = 4;
    a.pictures = WriteDvdRecording(a.root, "VIDEO_TS/VTS_01_1.VOB", recipe);
    // One-second chapters over four seconds must give more than one chapter.
    ASSERT_TRUE(Author(a.root + "/VIDEO_TS/", 1, &a));
    DvdFacts f = CheckDvdFolder(a.root);
    ASSERT_EQ(f.titles, 1);
    EXPECT_EQ(f.title[0].audioStreams, 1);
    EXPECT_GT(f.title[0].chapters, 1);
    LsdvdTitle l = Lsdvd(a.root);
    EXPECT_EQ(l.format, "PAL");
    EXPECT_EQ(l.aspect, "4/3");
    EXPECT_EQ(l.width, 720);
    EXPECT_EQ(l.height, 576);
    EXPECT_EQ(l.audio, 1);
    // The tolerance of 0.05 s is a little over one 25 fps frame.
    EXPECT_NEAR(l.length, a.pictures / 25.0, 0.05);
    ExpectDvdauthorAccepts(a.root + "/VIDEO_TS/VTS_01_1.VOB", dir_.path() + "/chk");
}

}  // namespace

namespace {

// ffprobe's view of the title: the VOB files one after another.
struct ProbeFacts {
    int width = 0, height = 0, frames = 0, channels = 0;
    std::string aspect;
    bool audio = false;
};

// Concatenates the VOB parts into one file in scratch, so ffprobe reads the title as one stream.
// The video stream's nb_read_packets is taken as the picture count.
ProbeFacts Probe(const std::vector<std::string>& vobs, const std::string& scratch) {
    std::string all;
    for (const auto& v : vobs) all += ReadFile(v);
    const std::string joined = scratch + "/joined.vob";
    WriteFile(joined, all);
    auto r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-count_packets", "-show_entries",
                         "stream=codec_type,width,height,display_aspect_ratio,channels,nb_read_packets", "-of",
                         "compact", joined},
                        {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ProbeFacts p;
    std::smatch m;
    // The pattern expects the video fields in this order on one compact line; no match is a
    // failure.
    if (std::regex_search(r.out, m, std::regex(R"(codec_type=video\|width=(\d+)\|height=(\d+)\|display_aspect_ratio=([\d:]+)\|nb_read_packets=(\d+))"))) {
        p.width = std::stoi(m[1]);
        p.height = std::stoi(m[2]);
        p.aspect = m[3];
        p.frames = std::stoi(m[4]);
    } else {
        ADD_FAILURE() << r.out;
    }
    // If no audio line is found, audio stays false and no failure is raised.
    if (std::regex_search(r.out, m, std::regex(R"(codec_type=audio\|channels=(\d+))"))) {
        p.audio = true;
        p.channels = std::stoi(m[1]);
    }
    std::remove(joined.c_str());
    return p;
}

struct Case {
    const char* name;
    bool ntsc, wide, audio;
    double seconds;
    int chapterSeconds;
    int parts;  // VOB files of the title
};

class DvdCrossCheck : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir_;
};

// lsdvd and ffprobe agree on length, aspect, size and sound.
TEST_P(DvdCrossCheck, LsdvdAgreesWithFfprobe) {
    const Case& c = GetParam();
    Authored a;
    a.root = dir_.path() + "/DISK_0";
    MakeDirs(a.root + "/VIDEO_TS");
    DvdRecipe recipe;
    recipe.ntsc = c.ntsc;
    recipe.wide = c.wide;
    recipe.audio = c.audio;
    recipe.seconds = c.seconds;
    const int fps = c.ntsc ? 30 : 25;
    const int pictures = int(c.seconds * fps);
    // Splits the pictures evenly over the parts. ThreeParts at 25 fps has 175 pictures, so parts 2
    // and 3 begin at pictures 58 and 116.
    for (int p = 2; p <= c.parts; ++p)
        recipe.switches.push_back({pictures * (p - 1) / c.parts, "VIDEO_TS/VTS_01_" + std::to_string(p) + ".VOB"});
    a.pictures = WriteDvdRecording(a.root, "VIDEO_TS/VTS_01_1.VOB", recipe);
    std::vector<std::string> vobs;
    for (int p = 1; p <= c.parts; ++p) vobs.push_back(a.root + "/VIDEO_TS/VTS_01_" + std::to_string(p) + ".VOB");
    for (const auto& v : vobs) ASSERT_TRUE(FileExists(v)) << v;
    ASSERT_TRUE(Author(a.root + "/VIDEO_TS/", c.chapterSeconds, &a));
    // The writer must leave no .nav file beside the first VOB.
    EXPECT_FALSE(FileExists(a.root + "/VIDEO_TS/VTS_01_1.VOB.nav"));

    DvdFacts f = CheckDvdFolder(a.root);
    ASSERT_EQ(f.titles, 1);
    EXPECT_EQ(f.title[0].audioStreams, c.audio ? 1 : 0);
    LsdvdTitle l = Lsdvd(a.root);
    ProbeFacts p = Probe(vobs, dir_.path());
    // A picture lasts 1001/30000 s under NTSC and 1/25 s under PAL. lsdvd's length may differ from
    // ffprobe's count by one picture plus 1 ms.
    const double frameSeconds = c.ntsc ? 1001.0 / 30000 : 1.0 / 25;
    EXPECT_EQ(p.frames, a.pictures);
    EXPECT_NEAR(l.length, p.frames * frameSeconds, frameSeconds + 0.001);
    EXPECT_EQ(l.width, p.width);
    EXPECT_EQ(l.height, p.height);
    EXPECT_EQ(l.aspect, c.wide ? "16/9" : "4/3");
    EXPECT_EQ(l.df, c.wide ? "Letterbox" : "?");
    EXPECT_EQ(p.aspect, c.wide ? "16:9" : "4:3");
    EXPECT_EQ(l.format, c.ntsc ? "NTSC" : "PAL");
    EXPECT_EQ(l.audio, p.audio ? 1 : 0);
    if (c.audio) {
        EXPECT_EQ(p.channels, 2);
    }
    ExpectDvdauthorAccepts(vobs[0], dir_.path() + "/chk");
}

INSTANTIATE_TEST_SUITE_P(Titles, DvdCrossCheck,
                         ::testing::Values(Case{"PalWide", false, true, true, 3, 0, 1},
                                           Case{"NtscSilent", true, false, false, 3, 1, 1},
                                           Case{"NtscWide", true, true, true, 3, 0, 1},
                                           Case{"ThreeParts", false, false, true, 7, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A recording that fills two disc folders: the second title's time stamps go
// on from the first's, and each folder is a DVD of its own.
TEST(DvdDiscFolders, EachFolderIsAPlayableDvdWithContinuingTimes) {
    TempDir dir;
    MakeDirs(dir.path() + "/DISK_0/VIDEO_TS");
    MakeDirs(dir.path() + "/DISK_1/VIDEO_TS");
    DvdRecipe recipe;
    recipe.seconds = 7;
    // The recording moves to the second folder at picture 80, so each folder gets its own VOB and
    // is authored on its own.
    recipe.switches.push_back({80, "DISK_1/VIDEO_TS/VTS_01_1.VOB"});
    const int pictures = WriteDvdRecording(dir.path(), "DISK_0/VIDEO_TS/VTS_01_1.VOB", recipe);
    double total = 0;
    uint32_t lastEnd = 0;
    for (int disc = 0; disc < 2; ++disc) {
        Authored a;
        a.root = dir.path() + "/DISK_" + std::to_string(disc);
        ASSERT_TRUE(Author(a.root + "/VIDEO_TS/", 2, &a));
        DvdFacts f = CheckDvdFolder(a.root);
        ASSERT_EQ(f.titles, 1);
        if (disc == 1) {
            // The second folder's first video PTS must equal the end time of the first folder's
            // last VOBU.
            EXPECT_EQ(f.title[0].firstPtm, lastEnd) << "the second folder starts where the first ended";
        }
        lastEnd = f.title[0].endPtm;
        total += Lsdvd(a.root).length;
        ExpectDvdauthorAccepts(a.root + "/VIDEO_TS/VTS_01_1.VOB", dir.path() + "/chk" + std::to_string(disc));
    }
    // The lsdvd lengths of both folders must add up to the whole recording at 25 fps, within 0.09
    // s.
    EXPECT_NEAR(total, pictures / 25.0, 0.09);
}

// A title of 20,000 VOBUs (about 2 h 40 min): libdvdread reads its tables,
// also with 63 chapters, whose program chain takes more than one sector.
class DvdLongTitle : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(DvdLongTitle, TwentyThousandVobusReadBackWhole) {
    const int chapterSeconds = GetParam().first, chapters = GetParam().second;
    using namespace kx::engine;
    TempDir dir;
    MakeDirs(dir.path() + "/VIDEO_TS");
    VtsInput in;
    // Builds the tables directly, without a recording: 20,000 VOBUs of 150 sectors each. Each VOBU
    // spans 12,960,000 PTS units; against the expected playback time of 2 h 40 min (9,600 s), that
    // is 0.48 s per VOBU.
    const uint32_t r = 20000;
    for (uint32_t i = 0; i < r; ++i)
        in.records.push_back(NavRecord{int32_t(i * 150), 1 + int64_t(i) * 12960000, 0, 0, 0, 0});
    in.vobSectors = r * 150;
    // The two cases expect 34 and 63 chapters from PlanChapters.
    in.chapters = PlanChapters(r, chapterSeconds);
    in.firstPts = 1;
    in.endPts = 1 + int64_t(r) * 12960000;
    std::vector<TitleSummary> sets(1);
    const auto vts = BuildVtsIfo(in, &sets[0]);
    const auto vmg = BuildVmgIfo(sets);
    const std::string v = dir.path() + "/VIDEO_TS/";
    WriteFile(v + "VTS_01_0.IFO", std::string(vts.begin(), vts.end()));
    WriteFile(v + "VTS_01_0.BUP", std::string(vts.begin(), vts.end()));
    WriteFile(v + "VIDEO_TS.IFO", std::string(vmg.begin(), vmg.end()));
    WriteFile(v + "VIDEO_TS.BUP", std::string(vmg.begin(), vmg.end()));
    {
        // Creates the VOB sparse at full size. 3,000,000 sectors are 6,144,000,000 bytes, beyond
        // 32 bits, so the count is cast to off_t before multiplying. Only the tables are read.
        FILE* f = std::fopen((v + "VTS_01_1.VOB").c_str(), "wb");  // sparse
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(::ftruncate(fileno(f), off_t(in.vobSectors) * 2048), 0);
        std::fclose(f);
    }
    StderrCapture capture;
    DvdLog log;
    dvd_reader_t* dvd = log.Open(dir.path());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vmgIfo = ifoOpen(dvd, 0);
    ifo_handle_t* vtsIfo = ifoOpen(dvd, 1);
    ASSERT_NE(vmgIfo, nullptr);
    ASSERT_NE(vtsIfo, nullptr);
    EXPECT_EQ((vtsIfo->vts_vobu_admap->last_byte + 1 - VOBU_ADMAP_SIZE) / 4, r);
    // The last address map entry must be (20,000 - 1) * 150 = 2,999,850.
    EXPECT_EQ(vtsIfo->vts_vobu_admap->vobu_start_sectors[r - 1], (r - 1) * 150);
    const vts_tmap_t& tm = vtsIfo->vts_tmapt->tmap[0];
    EXPECT_LE(tm.nr_of_entries, 2048);
    // There is one time map entry per tmu seconds over 9,600 seconds, at most 2,048; a tmu of 5
    // gives 1,920.
    EXPECT_EQ(tm.nr_of_entries, int(9600 / tm.tmu));
    EXPECT_EQ(vmgIfo->tt_srpt->title[0].nr_of_ptts, chapters);
    const pgc_t* pgc = vtsIfo->vts_pgcit->pgci_srp[0].pgc;
    ASSERT_EQ(pgc->nr_of_cells, chapters);
    // The last cell must end on the last VOB sector, 2,999,999, in both the program chain and the
    // cell address table.
    EXPECT_EQ(pgc->cell_playback[chapters - 1].last_sector, in.vobSectors - 1);
    EXPECT_EQ(vtsIfo->vts_c_adt->cell_adr_table[chapters - 1].last_sector, in.vobSectors - 1);
    // The playback time is in BCD, so 0x02 and 0x40 read as 2 h 40 min.
    EXPECT_EQ(vtsIfo->vts_pgcit->pgci_srp[0].pgc->playback_time.hour, 0x02);
    EXPECT_EQ(vtsIfo->vts_pgcit->pgci_srp[0].pgc->playback_time.minute, 0x40);
    ifoClose(vtsIfo);
    ifoClose(vmgIfo);
    DVDClose(dvd);
    const std::string out = capture.Finish() + log.text;
    EXPECT_EQ(out.find("CHECK_VALUE failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("Zero check failed"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Chapters, DvdLongTitle, ::testing::Values(std::make_pair(300, 34), std::make_pair(60, 63)));

}  // namespace

namespace {

// kxharness --author: the whole recording path (encoder, job, multiplexer)
// and then the IFO writer, as the recording core runs it at the stop.
struct HarnessCase {
    const char* name;
    const char* kind;
    const char* options;
    const char* format;
    const char* aspect;
    int audio;
};

class DvdHarness : public ::testing::TestWithParam<HarnessCase> {};

TEST_P(DvdHarness, AuthoredRecordingPassesTheDvdReaders) {
    const HarnessCase& c = GetParam();
    TempDir dir;
    // Runs the harness from the build tree with the case's options split on whitespace and a
    // 300-second limit.
    std::vector<std::string> argv = {std::string(KX_BIN_DIR) + "/tools/kxharness", "encode", "--kind", c.kind,
                                     "--out", dir / "disc", "--author"};
    std::istringstream words(c.options);
    for (std::string w; words >> w;) argv.push_back(w);
    auto p = RunProcess(argv, {}, 300);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const auto at = p.out.find("\"pictures_out\":");
    ASSERT_NE(at, std::string::npos) << p.out;
    // Reads the number right after the 15-character key "pictures_out": in the harness output.
    const int pictures = std::atoi(p.out.c_str() + at + 15);
    const std::string root = dir / "disc/DISK_0";
    EXPECT_FALSE(FileExists(root + "/VIDEO_TS/VTS_01_1.VOB.nav"));
    // With --split-mb, the title must have spilled into a second VOB file.
    if (std::string(c.options).find("--split-mb") != std::string::npos) {
        EXPECT_TRUE(FileExists(root + "/VIDEO_TS/VTS_01_2.VOB")) << p.out;
    }
    DvdFacts f = CheckDvdFolder(root);
    ASSERT_EQ(f.titles, 1);
    LsdvdTitle l = Lsdvd(root);
    EXPECT_EQ(l.format, c.format);
    EXPECT_EQ(l.aspect, c.aspect);
    EXPECT_EQ(l.audio, c.audio);
    // 0.04 s is one PAL picture; the length may be off by one picture plus 1 ms.
    const double frame = std::string(c.format) == "NTSC" ? 1001.0 / 30000 : 0.04;
    EXPECT_NEAR(l.length, pictures * frame, frame + 0.001);
    ExpectDvdauthorAccepts(root + "/VIDEO_TS/VTS_01_1.VOB", dir / "chk");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DvdHarness,
    ::testing::Values(HarnessCase{"DvdPartsAndChapters", "dvd", "--seconds 8 --chapters 2 --split-mb 2", "PAL", "4/3", 1},
                      HarnessCase{"MiniDvdNtscWideSilent", "minidvd",
                                  "--seconds 3 --standard ntsc --aspect 16:9 --audio none", "NTSC", "16/9", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
