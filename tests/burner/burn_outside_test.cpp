// The real burning engine through kxburn, writing to the image recorder; the
// images are read back by xorriso and lsdvd.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {
namespace fs = std::filesystem;
using kx::test::FindProgram;
using kx::test::ProcessResult;
using kx::test::ReadFile;
using kx::test::RunProcess;
using kx::test::TempDir;
using kx::test::WriteFile;

const std::string kKxBurn = KX_BIN_DIR "/tools/kxburn";
const std::string kKxHarness = KX_BIN_DIR "/tools/kxharness";

bool haveTools() {
    for (auto* t : {"xorriso", "lsdvd", "ffmpeg", "genisoimage"})
        if (!kx::test::CommandExists(t)) return false;
    return true;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

long field(const std::string& line, const std::string& name) {
    auto p = line.find("\"" + name + "\": ");
    if (p == std::string::npos) return -999;
    return std::stol(line.substr(p + name.size() + 4));
}

// The progress lines rise, end with exactly one status 1, and nothing follows
// but the texts shown and the result.
void expectCleanProgress(const std::string& out) {
    long lastDone = -1, finals = 0;
    bool afterFinal = false;
    for (const auto& l : lines(out)) {
        if (l.find("\"done\"") == std::string::npos) continue;
        EXPECT_FALSE(afterFinal) << "progress after the end: " << l;
        long done = field(l, "done"), status = field(l, "status");
        EXPECT_GE(done, lastDone) << l;
        lastDone = done;
        if (status == 1 || status == -1) {
            ++finals;
            afterFinal = true;
            EXPECT_EQ(status, 1) << l;
        }
    }
    EXPECT_EQ(finals, 1);
    EXPECT_NE(out.find("{\"result\": \"success\"}"), std::string::npos) << out;
}

// Every regular file under a folder, by path relative to it.
std::set<std::string> filesUnder(const std::string& root) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
    return out;
}

ProcessResult xorrisoExtract(const std::string& image, const std::string& to, bool joliet) {
    std::vector<std::string> argv{FindProgram("xorriso")};
    if (joliet) argv.insert(argv.end(), {"-read_fs", "norock"});
    argv.insert(argv.end(), {"-osirrox", "on", "-indev", image, "-extract", "/", to});
    return RunProcess(argv, {}, 120);
}

class BurnOutside : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "xorriso, lsdvd, ffmpeg or genisoimage missing";
    }
    TempDir dir;
};

TEST_F(BurnOutside, DvdFolderBecomesAnImageReadersAccept) {
    std::string out = dir / "rec";
    auto enc = RunProcess({kKxHarness, "encode", "--kind", "dvd", "--author", "--seconds", "2",
                           "--out", out},
                          {}, 300);
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    std::string disc = out + "/DISK_0";
    std::string image = dir / "images/disc.iso";
    auto burn = RunProcess({kKxBurn, "burn", "--kind", "dvd", "--drive", "z", "--image", image, disc},
                           {}, 300);
    ASSERT_EQ(burn.exitCode, 0) << burn.out << burn.err;
    expectCleanProgress(burn.out);
    EXPECT_FALSE(fs::exists(image + ".part"));

    std::string back = dir / "back";
    auto x = xorrisoExtract(image, back, false);
    ASSERT_EQ(x.exitCode, 0) << x.err;
    auto burned = filesUnder(back);
    std::set<std::string> expected;
    for (const auto& f : filesUnder(disc + "/VIDEO_TS")) expected.insert("VIDEO_TS/" + f);
    EXPECT_EQ(burned, expected);
    for (const auto& f : expected)
        EXPECT_TRUE(ReadFile(back + "/" + f) == ReadFile(disc + "/" + f)) << f;
    EXPECT_TRUE(fs::is_directory(back + "/AUDIO_TS"));

    // lsdvd sees the same titles in the image as in the folder.
    auto onFolder = RunProcess({FindProgram("lsdvd"), "-x", disc}, {}, 120);
    auto onImage = RunProcess({FindProgram("lsdvd"), "-x", image}, {}, 120);
    ASSERT_EQ(onImage.exitCode, 0) << onImage.err;
    EXPECT_NE(onImage.out.find("Disc Title: TOVANA"), std::string::npos) << onImage.out;
    auto titles = [](const std::string& text) {
        std::vector<std::string> t;
        for (const auto& l : lines(text))
            if (l.rfind("Title:", 0) == 0) t.push_back(l);
        return t;
    };
    ASSERT_FALSE(titles(onImage.out).empty()) << onImage.out;
    EXPECT_EQ(titles(onImage.out), titles(onFolder.out));
    EXPECT_NE(onImage.out.find("Length: 00:00:02"), std::string::npos) << onImage.out;
    EXPECT_EQ(onImage.err.find("CHECK_VALUE failed"), std::string::npos) << onImage.err;
}

TEST_F(BurnOutside, VcdKeepsNamesAndBytesThroughRockRidgeAndJoliet) {
    std::vector<std::string> clips{dir / "clip_a.mpg", dir / "Clip B.MPG"};
    for (const auto& c : clips) {
        auto f = RunProcess({FindProgram("ffmpeg"), "-v", "error", "-f", "lavfi", "-i",
                             "testsrc2=size=352x288:rate=25", "-t", "1", "-target", "pal-vcd", "-an",
                             "-y", c},
                            {}, 120);
        ASSERT_EQ(f.exitCode, 0) << f.err;
    }
    std::string image = dir / "vcd.iso";
    auto burn = RunProcess({kKxBurn, "burn", "--kind", "vcd", "--drive", "z", "--image", image,
                            "--speed", "8", clips[0], clips[1]},
                           {}, 300);
    ASSERT_EQ(burn.exitCode, 0) << burn.out << burn.err;
    expectCleanProgress(burn.out);
    for (bool joliet : {false, true}) {
        SCOPED_TRACE(joliet ? "Joliet" : "Rock Ridge");
        std::string back = dir / (joliet ? "joliet" : "rr");
        auto x = xorrisoExtract(image, back, joliet);
        ASSERT_EQ(x.exitCode, 0) << x.err;
        EXPECT_EQ(filesUnder(back), (std::set<std::string>{"clip_a.mpg", "Clip B.MPG"}));
        for (const auto& c : clips)
            EXPECT_TRUE(ReadFile(back + "/" + fs::path(c).filename().string()) == ReadFile(c)) << c;
    }
    auto pvd = RunProcess({FindProgram("xorriso"), "-indev", image, "-pvd_info"}, {}, 120);
    EXPECT_NE((pvd.out + pvd.err).find("Volume Id    : TOVANA"), std::string::npos) << pvd.out;
}

// Joliet keeps non-ASCII names apart (UCS-2), and kxburn takes paths relative
// to its current folder.
TEST_F(BurnOutside, NonAsciiNamesStayDistinctInJolietFromRelativePaths) {
    if (!kx::test::CommandExists("isoinfo")) GTEST_SKIP() << "isoinfo missing";
    const std::string names[] = {"中文.mpg", "日本.mpg"};
    for (const auto& n : names) WriteFile(dir / n, "clip " + n);
    std::string image = dir / "names.iso";
    auto burn = RunProcess({FindProgram("sh"), "-c", "cd \"$0\" && exec \"$@\"", dir.path(), kKxBurn,
                            "burn", "--kind", "vcd", "--drive", "z", "--image", image, names[0],
                            "./" + names[1]},
                           {}, 300);
    ASSERT_EQ(burn.exitCode, 0) << burn.out << burn.err;
    // isoinfo prints Joliet names in Latin-1 only ('_' for the rest), so its
    // listing shows two entries with their own extents; the names themselves
    // are checked in UCS-2 and through a Joliet-only extraction.
    auto listed = RunProcess({FindProgram("isoinfo"), "-J", "-l", "-i", image}, {}, 120);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::set<std::string> extents;
    for (const auto& l : lines(listed.out))
        if (l.rfind("----------", 0) == 0 && l.find(".mpg") != std::string::npos)
            extents.insert(l.substr(l.find('['), l.find(']') - l.find('[')));
    EXPECT_EQ(extents.size(), 2u) << listed.out;
    std::string bytes = ReadFile(image);
    for (const auto& n : names) {
        std::u16string wide = std::filesystem::path(n).u16string();
        std::string ucs2;
        for (char16_t c : wide) {
            ucs2 += char(c >> 8);
            ucs2 += char(c & 0xFF);
        }
        EXPECT_NE(bytes.find(ucs2), std::string::npos) << n << " in UCS-2";
    }
    std::string back = dir / "joliet";
    auto x = xorrisoExtract(image, back, true);
    ASSERT_EQ(x.exitCode, 0) << x.err;
    for (const auto& n : names) EXPECT_EQ(ReadFile(back + "/" + n), "clip " + n);
}

TEST_F(BurnOutside, TestWriteLeavesTheImageAsItWas) {
    std::string clip = dir / "clip.mpg";
    auto f = RunProcess({FindProgram("ffmpeg"), "-v", "error", "-f", "lavfi", "-i",
                         "testsrc2=size=352x288:rate=25", "-t", "1", "-target", "pal-vcd", "-an", "-y",
                         clip},
                        {}, 120);
    ASSERT_EQ(f.exitCode, 0) << f.err;
    std::string image = dir / "kept.iso";
    WriteFile(image, "an image written before");
    auto burn = RunProcess({kKxBurn, "burn", "--kind", "svcd", "--drive", "z", "--image", image,
                            "--test-write", clip},
                           {}, 300);
    ASSERT_EQ(burn.exitCode, 0) << burn.out << burn.err;
    EXPECT_EQ(ReadFile(image), "an image written before");
    EXPECT_FALSE(fs::exists(image + ".part"));
}

TEST_F(BurnOutside, RefusedFolderWritesNoImage) {
    std::string disc = dir / "DISK_0";
    fs::create_directories(disc + "/VIDEO_TS");
    WriteFile(disc + "/VIDEO_TS/VTS_01_0.IFO", "x");
    WriteFile(disc + "/VIDEO_TS/VTS_01_1.VOB", "x");
    std::string image = dir / "none.iso";
    auto burn = RunProcess({kKxBurn, "burn", "--kind", "dvd", "--drive", "z", "--image", image, disc},
                           {}, 120);
    EXPECT_EQ(burn.exitCode, 1);
    EXPECT_NE(burn.out.find("{\"message\": \"Fail in adding files!\\nVIDEO_TS.IFO\"}"),
              std::string::npos)
        << burn.out;
    EXPECT_NE(burn.out.find("{\"result\": \"refused\"}"), std::string::npos) << burn.out;
    EXPECT_FALSE(fs::exists(image));
}

TEST_F(BurnOutside, DrivesListTheImageRecorder) {
    auto r = RunProcess({kKxBurn, "drives"}, {}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("{\"letter\": \"z\", \"name\": \"Kestro image recorder\", \"profile\": 17, "
                         "\"max_kbps\": 21120, \"virtual\": true}"),
              std::string::npos)
        << r.out;
}

TEST_F(BurnOutside, OpenHandsTheExternalProgramOneArgument) {
    std::string folder = dir / "with blank/$HOME";
    fs::create_directories(folder);
    std::string program = folder + "/burn $1";
    std::string record = dir / "args.txt";
    WriteFile(program, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                           record + ".tmp\"\nmv \"" + record + ".tmp\" \"" + record + "\"\n");
    chmod(program.c_str(), 0755);
    auto r = RunProcess({kKxBurn, "open"}, {"KX_EXTERNAL_BURNER=" + program}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (int i = 0; i < 1200 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(record), "1\n/w\n");
}

// The message box lines kxburn printed, as JSON text.
std::vector<std::string> messages(const std::string& out) {
    std::vector<std::string> m;
    for (const auto& l : lines(out))
        if (l.rfind("{\"message\": ", 0) == 0) m.push_back(l);
    return m;
}

// The recording is never replaced by the image: the burn is refused before
// anything is written, naming the image and what it would overwrite or land in.
TEST_F(BurnOutside, ImageOverWhatItBurnsIsRefused) {
    const std::string a = dir / "a.mpg";
    WriteFile(a, "the recording a.mpg");
    const std::string disc = dir / "DVD/DISK_0", ts = disc + "/VIDEO_TS";
    fs::create_directories(ts);
    for (const char* n : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB"}) WriteFile(ts + "/" + n, n);
    fs::create_directory_symlink(disc, dir / "disc-link");
    struct Case {
        const char* kind;
        std::string image, item, names;
        bool writtenInto;  // "would be written into" rather than "would overwrite"
    } cases[] = {
        {"vcd", a, a, a, false},
        {"vcd", dir / "DVD/../a.mpg", a, a, false},
        {"dvd", ts + "/VTS_01_1.VOB", disc, ts + "/VTS_01_1.VOB", false},
        {"dvd", dir / "disc-link/VIDEO_TS/VTS_01_1.VOB", disc, ts + "/VTS_01_1.VOB", false},
        {"dvd", disc + "/disc.iso", disc, disc, true},
        {"dvd", ts + "/images/disc.iso", disc, disc, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        auto burn = RunProcess({kKxBurn, "burn", "--kind", c.kind, "--drive", "z", "--image", c.image, c.item},
                               {}, 120);
        EXPECT_EQ(burn.exitCode, 1) << burn.out;
        EXPECT_NE(burn.out.find("{\"result\": \"refused\"}"), std::string::npos) << burn.out;
        auto m = messages(burn.out);
        ASSERT_EQ(m.size(), 1u) << burn.out;
        EXPECT_EQ(m[0].rfind("{\"message\": \"Fail in burning!\\n", 0), 0u) << m[0];
        EXPECT_NE(m[0].find("\\\"" + c.image + "\\\""), std::string::npos) << m[0];
        EXPECT_NE(m[0].find("\\\"" + c.names + "\\\""), std::string::npos) << m[0];
        EXPECT_NE(m[0].find(c.writtenInto ? "would be written into" : "would overwrite"), std::string::npos) << m[0];
        EXPECT_EQ(burn.out.find("\"done\""), std::string::npos) << "nothing was burned";
        EXPECT_EQ(ReadFile(a), "the recording a.mpg");
        EXPECT_EQ(ReadFile(ts + "/VTS_01_1.VOB"), "VTS_01_1.VOB");
        EXPECT_FALSE(fs::exists(c.image + ".part"));
        EXPECT_FALSE(fs::exists(disc + "/disc.iso"));
        EXPECT_FALSE(fs::exists(ts + "/images"));
    }
}

// A failed burn says why, after the language file's text, and leaves no partial image.
TEST_F(BurnOutside, FailedBurnSaysWhyAndLeavesNoPartialImage) {
    const std::string clip = dir / "clip.mpg";
    WriteFile(clip, std::string(size_t(3) << 20, 'c'));
    // The image path is a folder.
    const std::string folder = dir / "images";
    fs::create_directories(folder);
    auto burn = RunProcess({kKxBurn, "burn", "--kind", "vcd", "--drive", "z", "--image", folder, clip}, {}, 120);
    EXPECT_EQ(burn.exitCode, 1) << burn.out;
    auto m = messages(burn.out);
    ASSERT_EQ(m.size(), 1u) << burn.out;
    EXPECT_EQ(m[0], "{\"message\": \"Fail in burning!\\nthe image \\\"" + folder + "\\\" is a folder; it must name a file\"}");
    EXPECT_FALSE(fs::exists(folder + ".part"));

    // The image's disk fills up: a tmpfs of 1 MiB.
    const std::string small = dir / "small";
    fs::create_directories(small);
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    const std::string image = small + "/disc.iso";
    WriteFile(image, "an image written before");
    burn = RunProcess({kKxBurn, "burn", "--kind", "vcd", "--drive", "z", "--image", image, clip}, {}, 300);
    const bool partLeft = fs::exists(image + ".part");
    const std::string kept = ReadFile(image);
    umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(burn.exitCode, 1) << burn.out;
    EXPECT_NE(burn.out.find("{\"result\": \"failed\"}"), std::string::npos) << burn.out;
    m = messages(burn.out);
    ASSERT_EQ(m.size(), 1u) << burn.out;
    EXPECT_EQ(m[0].rfind("{\"message\": \"Fail in burning!\\nwriting the image \\\"" + image + ".part\\\" failed: " +
                             std::strerror(ENOSPC),
                         0),
              0u)
        << m[0];
    EXPECT_FALSE(partLeft) << "a failed write removes its partial file";
    EXPECT_EQ(kept, "an image written before");
}

}  // namespace
