// kxadjor in a program folder of its own, as a script drives it: the settings
// file it writes is read by Python's configparser, hand-edited values come
// back validated, and the scripted user types, pastes and presses OK.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;
using kx::test::ProcessResult;
using kx::test::RunProcess;
using kx::test::TempDir;

namespace {

// The program is copied into a folder of its own because it finds Pendrix.ini in its program
// folder. The library folder and Sennix.so are linked in beside it.
class KxAdjor : public ::testing::Test {
protected:
    void SetUp() override {
        kx::test::CopyFile(KX_BIN_DIR "/kxadjor", dir_ / "kxadjor");
        // The copy may lose its execute bit, so the owner's permissions are added back.
        fs::permissions(dir_ / "kxadjor", fs::perms::owner_all, fs::perm_options::add);
        fs::create_directory_symlink(KX_BIN_DIR "/lib", dir_ / "lib");
        fs::create_symlink(KX_BIN_DIR "/Sennix.so", dir_ / "Sennix.so");
    }
    ProcessResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
        // The program's own path goes first, as the first argument of the process.
        args.insert(args.begin(), dir_ / "kxadjor");
        return RunProcess(args, env, 120);
    }
    std::string Ini() const { return dir_ / "Pendrix.ini"; }
    TempDir dir_;
};

// The value of a flat JSON object's field, as its text (strings without quotes).
std::string Json(const std::string& json, const std::string& name) {
    std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return "<missing " + name + ">";
    at += key.size();
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
}

// Every section and key of the file as Python's configparser reads them.
std::map<std::string, std::map<std::string, std::string>> ConfigParser(const std::string& file) {
    // Strict mode makes configparser fail on any duplicate section or key, which the exit code
    // check catches. optionxform = str keeps the keys' case, and latin-1 accepts any byte.
    const char* script =
        "import configparser, sys\n"
        "c = configparser.RawConfigParser(strict=True)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='latin-1')\n"
        "for s in c.sections():\n"
        "    for k, v in c.items(s):\n"
        "        print(s + '\\t' + k + '\\t' + v)\n";
    ProcessResult r = RunProcess({kx::test::FindProgram("python3"), "-c", script, file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::map<std::string, std::string>> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Splits on the first two tabs, so a value may itself hold tabs.
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        out[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return out;
}

}  // namespace

TEST_F(KxAdjor, ConfigParserReadsEveryKeyOfTheFirstSaveAndTheUsersValues) {
    // The JSON on stdout is the filled job. For DVD the split is 1013 MB in bytes and the chapters
    // are 150.
    ProcessResult r = Run({"fill", "--kind", "dvd"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r.out, "destWidth"), "720");
    EXPECT_EQ(Json(r.out, "spliteSize"), std::to_string(1013LL * 1048576));
    EXPECT_EQ(Json(r.out, "chapterLength"), "150");
    auto ini = ConfigParser(Ini());
    const std::vector<std::string> mpeg = {"ConstQuaty", "Quaty",      "SpeedMode", "DiskCount",
                                           "DiskSize",   "Splite",     "SpliteSize", "FrameCode"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> all = mpeg;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    std::map<std::string, std::vector<std::string>> expected = {
        {"Encode", {"ClipLeft", "ClipRight", "ClipTop", "ClipBottom", "EnableAdjust", "AdjustHeight",
                    "SourceFrameCode", "SourceAspectCode", "Blur", "OverTurn"}},
        {"AVI", {"VideoBitsRate", "EncoderName", "fccHandler", "DestWidth", "DestHeight", "AudioBitsRate",
                 "AudioSampleRate", "Splite", "SpliteSize"}},
        {"WMV", {"EncoderProfile", "DestWidth", "DestHeight", "Quaty", "AudioSampleRate", "Splite", "SpliteSize"}},
        {"RM", {"Quaty", "DestWidth", "DestHeight", "AudioSampleRate", "VideoMode", "AudioMode", "Title", "Author",
                "CopyRight", "Comment", "Splite", "SpliteSize"}},
        {"MPEG1", with({"DestWidth", "DestHeight", "AudioBitsRate", "AudioSampleRate"})},
        {"MPEG2", with({"DestWidth", "DestHeight", "AudioBitsRate", "AudioSampleRate"})},
        {"UNSTDVCD", with({"AudioBitsRate"})},
        {"SVCD", mpeg},
        {"VCD", mpeg},
        {"DVD", with({"AspectCode", "AudioBitsRate", "DirectAC3", "MutilChapter", "ChapterLength"})},
        {"miniDVD", with({"AspectCode", "AudioBitsRate", "DirectAC3", "MutilChapter", "ChapterLength"})},
    };
    // The file holds exactly these eleven sections and no others.
    ASSERT_EQ(ini.size(), expected.size());
    for (const auto& [section, keys] : expected) {
        std::set<std::string> want(keys.begin(), keys.end()), got;
        for (const auto& [k, v] : ini[section]) got.insert(k);
        EXPECT_EQ(got, want) << section;
    }
    std::map<std::pair<std::string, std::string>, std::string> values = {
        {{"AVI", "DestWidth"}, "512"},          {{"AVI", "Splite"}, "1"},
        {{"WMV", "EncoderProfile"}, "WMV8 DVD Quality Encoder"},
        {{"WMV", "Quaty"}, "90"},               {{"RM", "Quaty"}, "512_DSL_CABLE"},
        {{"MPEG1", "ConstQuaty"}, "1"},         {{"SVCD", "ConstQuaty"}, "1"},
        {{"SVCD", "DiskCount"}, "3"},           {{"DVD", "SpliteSize"}, "1013"},
        {{"DVD", "DiskSize"}, "3"},             {{"miniDVD", "DiskCount"}, "4"},
        {{"Encode", "SourceFrameCode"}, "AUTO"}, {{"Encode", "AdjustHeight"}, "100"},
    };
    for (const auto& [key, value] : values) EXPECT_EQ(ini[key.first][key.second], value) << key.first << "." << key.second;

    // A user's values, through the dialog and OK.
    r = Run({"fill", "--kind", "dvd", "--pick", "DVDFrameCodeRB=NTSC", "--click", "DVDChapterKB", "--type",
             "ClipLeftED=12", "--pick", "SrcFrameCodeCB=20", "--ok"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ini = ConfigParser(Ini());
    EXPECT_EQ(ini["DVD"]["FrameCode"], "2");
    EXPECT_EQ(ini["DVD"]["MutilChapter"], "0");
    EXPECT_EQ(ini["Encode"]["ClipLeft"], "12");
    EXPECT_EQ(ini["Encode"]["SourceFrameCode"], "20");
    EXPECT_EQ(Json(r.out, "destHeight"), "480");
    EXPECT_EQ(Json(r.out, "chapterLength"), "0");
    EXPECT_EQ(Json(r.out, "frameRate"), "20000");
}

TEST_F(KxAdjor, HandEditedValuesComeBackValidated) {
    // A file with CRLF line ends. Its foreign part must come back first and byte for byte, line
    // ends included.
    kx::test::WriteFile(Ini(),
                        "; mine\r\n[AVICompressor]\r\nCodec=\"DivX\"\r\nRate=800\r\n"
                        "[AVI]\r\nDestWidth=999\r\nDestHeight=100\r\nSpliteSize=99999\r\n"
                        "[WMV]\r\nEncoderProfile=Color Pocket PCs (225 Kbps)\r\nDestHeight=120\r\n");
    ProcessResult r = Run({"fill", "--kind", "avi"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The AVI width 999 falls to 960, the height 100 rises to 144, and the split 99999 falls to
    // 4000, which becomes 4000 MB in bytes.
    EXPECT_EQ(Json(r.out, "destWidth"), "960");
    EXPECT_EQ(Json(r.out, "destHeight"), "144");
    EXPECT_EQ(Json(r.out, "spliteSize"), std::to_string(4000LL * 1048576));
    auto ini = ConfigParser(Ini());
    EXPECT_EQ(ini["AVI"]["DestWidth"], "960");
    EXPECT_EQ(ini["AVI"]["SpliteSize"], "4000");
    EXPECT_EQ(ini["WMV"]["DestHeight"], "128");
    // rfind at position 0 checks that the file still begins with the foreign text.
    EXPECT_EQ(kx::test::ReadFile(Ini()).rfind("; mine\r\n[AVICompressor]\r\nCodec=\"DivX\"\r\nRate=800\r\n", 0), 0u);
}

TEST_F(KxAdjor, AFolderInTheFilesPlaceStillGivesAFilledJob) {
    fs::create_directory(Ini());
    ProcessResult r = Run({"fill", "--kind", "wmv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r.out, "destWidth"), "320");
    EXPECT_EQ(Json(r.out, "encoderProfile"), "15");
    // The job is still filled with defaults, and the failed write is reported on stderr with the
    // file's path.
    EXPECT_NE(r.err.find("Unable to write to " + Ini()), std::string::npos) << r.err;
}

TEST_F(KxAdjor, TheSourceSizeGivesClipPixelsAndTheWindowsMediaSize) {
    kx::test::WriteFile(Ini(), "[Encode]\nClipLeft=10\nClipRight=90\nClipTop=0\nClipBottom=50\n"
                               "[WMV]\nEncoderProfile=Broadband (PAL, 384 Kbps)\n");
    ProcessResult r = Run({"fill", "--kind", "wmv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r.out, "clipRight"), "0");
    EXPECT_EQ(Json(r.out, "destWidth"), "320");  // no source yet: the page's size, never 0x0
    r = Run({"fill", "--kind", "wmv", "--source", "640x480"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With a 640×480 source, left 10 becomes 64, right 90 becomes 576, top 0 stays 0, and bottom
    // 50 becomes 240.
    EXPECT_EQ(Json(r.out, "clipLeft"), "64");
    EXPECT_EQ(Json(r.out, "clipRight"), "576");
    EXPECT_EQ(Json(r.out, "clipTop"), "0");
    EXPECT_EQ(Json(r.out, "clipBottom"), "240");
    EXPECT_EQ(Json(r.out, "destWidth"), "640");
    EXPECT_EQ(Json(r.out, "destHeight"), "480");
}

TEST_F(KxAdjor, TheScriptedUserTypesPastesAndPressesOk) {
    // Typed below the minimum, then OK: the minimum is in the file.
    ProcessResult r = Run({"fill", "--kind", "minidvd", "--type", "miniDVDSpliteED=2", "--ok"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ConfigParser(Ini())["miniDVD"]["SpliteSize"], "5");
    EXPECT_EQ(Json(r.out, "spliteSize"), std::to_string(5LL * 1048576));
    // Letters are typed through the key filter; a pasted word gives way to the position.
    r = Run({"fill", "--kind", "avi", "--type", "AVISizeWED=7a0b4", "--paste", "AVISizeHED=tall", "--ok"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r.out, "destWidth"), "704");
    EXPECT_EQ(Json(r.out, "destHeight"), "384");
    // Unlocked, constant size: the capacity list takes typed digits only.
    r = Run({"fill", "--kind", "dvd", "--lock", "0", "--click", "DVDSizeRB", "--type", "DVDDiskCB=12a3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r.out, "constSize"), "1");
    EXPECT_EQ(Json(r.out, "diskTotal"), "123");
    EXPECT_EQ(Json(r.out, "spliteSize"), std::to_string(123LL * 1048576));
    // Controls of a hidden page or disabled ones fail the run.
    for (std::vector<std::string> args : {std::vector<std::string>{"--type", "AVISizeWED=100"},
                                          std::vector<std::string>{"--click", "DVDDirectAC3KB"}}) {
        std::vector<std::string> all = {"fill", "--kind", "dvd"};
        all.insert(all.end(), args.begin(), args.end());
        r = Run(all);
        EXPECT_EQ(r.exitCode, 1) << args[1];
        EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
    }
    // An unknown kind exits with 2, apart from the 1 of a failed control.
    EXPECT_EQ(Run({"fill", "--kind", "divx"}).exitCode, 2);
}
