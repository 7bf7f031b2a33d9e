// CEncoderAvailability: the stored codec, its write-back, the chooser and the probes.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/availability/encoder_availability.h"
#include "engine/engine_components.h"
#include "kestro/ids.h"
#include "neighbours/vfw/vfw.h"
#include "platform/win32.h"
#include "tests/support/testutil.h"

namespace {

using kx::engine::CEncoderAvailability;
using kx::test::ReadFile;
using kx::test::TempDir;
using kx::test::WriteFile;

// FOURCC values for the codecs these tests compare against GetAviCodecFourcc; they are built once,
// at static initialisation, from their four-letter text.
const DWORD DIVX = KxFourccFromText("DIVX");
const DWORD XVID = KxFourccFromText("XVID");

// Scripted chooser answers ("FOURCC[:rate]" or "cancel") and message boxes.
struct Script {
    // Consumed front first, one answer per chooser call. Once the queue is empty, each further
    // call is answered like "cancel", with chosen left false.
    std::deque<std::string> answers;
    std::vector<kx::win::MessageBoxCall> boxes;
    // Counts every chooser call, including those answered from an empty queue, so a test can check
    // how often the chooser was reopened.
    int asked = 0;
    std::vector<uint32_t> offeredFirst;  // the codec each chooser opened on

    Script() {
        // The responder captures this, so the Script must outlive every chooser call made while it
        // is installed; the destructor removes it again.
        KxSetChooserResponder([this](const KxChooserRequest& req) {
            ++asked;
            offeredFirst.push_back(req.current);
            KxChooserAnswer a;
            if (answers.empty()) return a;
            std::string s = answers.front();
            answers.pop_front();
            if (s == "cancel") return a;
            a.chosen = true;
            // The answer text is split at fixed positions: characters 0-3 are the FOURCC, so "DIB
            // " keeps its trailing space, and everything from index 5 on is the rate. For example,
            // "XVID:321" gives XVID with rate 321. "DIB " has size 4, so its dataRate keeps the
            // answer's default.
            a.fccHandler = KxFourccFromText(s.substr(0, 4).c_str());
            // std::stoi throws on text with no leading digits, so an answer that carries a rate
            // must start its rate with digits.
            if (s.size() > 5) a.dataRate = std::stoi(s.substr(5));
            return a;
        });
        // Every message box is recorded and answered IDOK, so tests can count warnings and inspect
        // their caption, flags and text.
        kx::win::SetMessageBoxResponder([this](const kx::win::MessageBoxCall& c) {
            boxes.push_back(c);
            return kx::win::IDOK;
        });
    }
    // Empty responders are restored here so later tests do not call into a destroyed Script.
    ~Script() {
        KxSetChooserResponder({});
        kx::win::SetMessageBoxResponder({});
    }
};

class Availability : public ::testing::Test {
protected:
    // Points the component at this test's temporary folder, so Pendrix.ini is read from there and
    // written back there.
    void SetUp() override { CEncoderAvailability::SetFolderForTesting(dir.path().c_str()); }
    // Folder override, added test compressors and the test-only flag are process-wide, so all
    // three are reset after every test to keep them from reaching later ones.
    void TearDown() override {
        CEncoderAvailability::SetFolderForTesting(nullptr);
        KxClearTestCompressors();
        KxSetTestCompressorsOnly(false);
    }
    // Two Create calls made while the first is still held return the same pointer, so every Create
    // must be balanced by exactly one Release.
    I_ENCODERAVAILABILITY* Create() {
        return kx::engine::CreateEngine<I_ENCODERAVAILABILITY>(kx::id::EncoderAvailability);
    }
    // Reads the raw bytes, so comparisons see the exact "\r\n" line ends of the write-back.
    std::string Ini() { return ReadFile(dir / "Pendrix.ini"); }
    TempDir dir;
};

// Each case removes the file, writes the case's text if there is any, creates a fresh instance,
// reads the codec, then checks what was written back. The table shows three things. The lookup
// ignores case and matches part of a name, so "divx" finds "DivX MPEG-4". An unknown or empty name
// falls back to DIVX. A rate that is zero, negative or not wholly numeric becomes 1000, so "12kb"
// is not read as 12.
TEST_F(Availability, StoredCodecIsLookedUpByPartOfItsName) {
    struct Case {
        const char* what;
        const char* ini;  // "" : no file
        DWORD fourcc;
        const char* name;
        int32_t rate;
    } cases[] = {
        {"lower-case name", "[AVICompressor]\nCodec=\"divx\"\nRate=800\n", DIVX, "DivX MPEG-4", 800},
        {"no file", "", DIVX, "DivX MPEG-4", 1000},
        {"empty name", "[AVICompressor]\nCodec=\"\"\nRate=700\n", DIVX, "DivX MPEG-4", 700},
        {"another codec", "[AVICompressor]\nCodec=xvid\n", XVID, "Xvid MPEG-4", 1000},
        {"unknown name falls back", "[AVICompressor]\nCodec=\"Nothing Like It\"\nRate=900\n", DIVX, "DivX MPEG-4", 900},
        {"rate 0", "[AVICompressor]\nCodec=\"DivX MPEG-4\"\nRate=0\n", DIVX, "DivX MPEG-4", 1000},
        {"rate below 0", "[AVICompressor]\nRate=-5\n", DIVX, "DivX MPEG-4", 1000},
        {"rate not a number", "[AVICompressor]\nRate=fast\n", DIVX, "DivX MPEG-4", 1000},
        {"rate with junk", "[AVICompressor]\nRate=12kb\n", DIVX, "DivX MPEG-4", 1000},
    };
    for (const Case& k : cases) {
        // The previous case's write-back must not be seen by the next case; std::remove does
        // nothing when the file is already missing.
        std::remove((dir / "Pendrix.ini").c_str());
        if (*k.ini) WriteFile(dir / "Pendrix.ini", k.ini);
        I_ENCODERAVAILABILITY* a = Create();
        ASSERT_NE(a, nullptr) << k.what;
        EXPECT_EQ(a->GetAviCodecFourcc(), k.fourcc) << k.what;
        char name[260];
        // The 'x' fill makes EXPECT_STREQ fail if GetAviCodec leaves the name without a
        // terminating zero.
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(a->GetAviCodec(name), k.rate) << k.what;
        EXPECT_STREQ(name, k.name) << k.what;
        // The file is read only after Release, because the write-back shown in
        // SharedInstanceWritesBackAtTheLastRelease happens at the last Release.
        a->Release();
        // Written back as found: the name quoted, the rate a number.
        const std::string ini = Ini();
        EXPECT_NE(ini.find(std::string("Codec=\"") + k.name + "\""), std::string::npos) << k.what << "\n" << ini;
        // The trailing "\r\n" anchors the number, so an expected "Rate=100" cannot match inside
        // "Rate=1000".
        EXPECT_NE(ini.find("Rate=" + std::to_string(k.rate) + "\r\n"), std::string::npos) << k.what << "\n" << ini;
    }
}

// The refusing entry contains "DivX" in its name and is listed ahead of the built-ins, so both
// "refusing" and "divx" would reach it by name alone. The expected DIVX shows the lookup passes
// over an entry whose probe callback returns false.
TEST_F(Availability, LookupSkipsCompressorsThatRefuseTheProbePicture) {
    // Listed before the real ones and named to match: only the probe keeps it out.
    KxAddTestCompressor({KxFourccFromText("TRFS"), "Refusing DivX", "refuses the probe", "mpeg4"},
                        [](const BITMAPINFOHEADER&) { return false; });
    for (const char* codec : {"refusing", "divx"}) {
        WriteFile(dir / "Pendrix.ini", std::string("[AVICompressor]\nCodec=") + codec + "\n");
        I_ENCODERAVAILABILITY* a = Create();
        EXPECT_EQ(a->GetAviCodecFourcc(), DIVX) << codec;
        a->Release();
    }
    // The same entry that accepts is found first.
    KxClearTestCompressors();
    KxAddTestCompressor({KxFourccFromText("TACC"), "Accepting DivX", "accepts", "mpeg4"},
                        [](const BITMAPINFOHEADER&) { return true; });
    WriteFile(dir / "Pendrix.ini", "[AVICompressor]\nCodec=divx\n");
    I_ENCODERAVAILABILITY* a = Create();
    EXPECT_EQ(a->GetAviCodecFourcc(), KxFourccFromText("TACC"));
    a->Release();
}

TEST_F(Availability, WriteBackKeepsTheRestOfTheFileByteForByte) {
    // In the INI files' own line breaks, as the settings dialog writes them.
    const std::string before =
        "; encoder settings\r\n"
        "[MPEG]\r\n"
        "Bitrate=1150\r\n"
        "  ; indented comment\r\n"
        "\r\n"
        "[AVICompressor]\r\n"
        "; which codec\r\n"
        "Codec=\"xvid\"\r\n"
        "Rate=640\r\n"
        "[WMV]\r\n"
        "Profile=3\r\n";
    WriteFile(dir / "Pendrix.ini", before);
    I_ENCODERAVAILABILITY* a = Create();
    // The file comparison only means something if the lookup succeeded, so the test stops here
    // otherwise.
    ASSERT_EQ(a->GetAviCodecFourcc(), XVID);
    a->Release();
    std::string expected = before;
    // Only the codec line may change. "Codec=\"xvid\"" is 12 characters long and is replaced by
    // the full stored name. Comments, blank and indented lines, other sections and Rate=640 stay
    // as they were.
    expected.replace(expected.find("Codec=\"xvid\""), 12, "Codec=\"Xvid MPEG-4\"");
    EXPECT_EQ(Ini(), expected);
}

TEST_F(Availability, NothingIsWrittenWithoutACodec) {
    KxSetTestCompressorsOnly(true);  // a machine with no codec at all
    const std::string before = "[Other]\nKey=1\n; note\n[AVICompressor]\nCodec=\"lost\"\n";
    WriteFile(dir / "Pendrix.ini", before);
    // The Script's answer queue is empty, so the single chooser call is answered as a cancel.
    Script script;  // the chooser is cancelled
    I_ENCODERAVAILABILITY* a = Create();
    char name[260];
    // With no codec at all, GetAviCodec returns 0 with an empty name and the FOURCC is 0. Release
    // then leaves the file untouched, unlike every other case, where it rewrites it.
    EXPECT_EQ(a->GetAviCodec(name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(a->GetAviCodecFourcc(), 0u);
    a->Release();
    EXPECT_EQ(Ini(), before);
    // Exactly one warning and one chooser call: after the cancel the component gives up without
    // asking again.
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].caption, "Warning");
    // Masking with 0xF0 keeps only the icon bits of the flags, so button bits do not affect the
    // comparison.
    EXPECT_EQ(script.boxes[0].flags & 0xF0, kx::win::MB_ICONWARNING);
    // rfind with position 0 is a starts-with test; the text goes on past this prefix.
    EXPECT_EQ(script.boxes[0].text.rfind("You should install Divx/Xivd AVI codec to encode AVI file, just visit ", 0), 0u);
    EXPECT_EQ(script.asked, 1);
}

TEST_F(Availability, NameIsAlwaysTerminated) {
    // Sixteen characters fill the short name with no room for a zero in the record.
    KxAddTestCompressor({KxFourccFromText("TSIX"), "Sixteen Chars ok", "a long name", "mpeg4"}, nullptr);
    WriteFile(dir / "Pendrix.ini", "[AVICompressor]\nCodec=sixteen\n");
    I_ENCODERAVAILABILITY* a = Create();
    char name[260];
    std::memset(name, 'x', sizeof name);
    a->GetAviCodec(name);
    // std::string(name) stops at the first zero. Without a terminator inside the sixteen
    // characters, it would run on into the 'x' fill and the comparison would fail.
    EXPECT_EQ(std::string(name), "Sixteen Chars ok");
    a->Release();
    EXPECT_NE(Ini().find("Codec=\"Sixteen Chars ok\"\r\n"), std::string::npos);
}

TEST_F(Availability, ChoosingTheUncompressedEntryWarnsAndAsksAgain) {
    WriteFile(dir / "Pendrix.ini", "[AVICompressor]\nCodec=divx\nRate=500\n");
    I_ENCODERAVAILABILITY* a = Create();
    {
        Script script;
        // "DIB :2000" picks the uncompressed entry at rate 2000. It is refused with one box and
        // the chooser reopens; "cancel" then makes ChooseAviCodec return false.
        script.answers = {"DIB :2000", "cancel"};
        EXPECT_FALSE(a->ChooseAviCodec());
        EXPECT_EQ(script.asked, 2);
        // Both times the chooser opens on the configured codec.
        EXPECT_EQ(script.offeredFirst, (std::vector<uint32_t>{DIVX, DIVX}));
        ASSERT_EQ(script.boxes.size(), 1u);
        EXPECT_EQ(script.boxes[0].text,
                  "This is not a valid video codec, please choose another codec, for example: DivX or Xvid codec");
        // The cancel keeps the earlier codec, not the refused choice's rate.
        char name[260];
        // The rate stays at 500 from the file, not the refused 2000.
        EXPECT_EQ(a->GetAviCodec(name), 500);
        EXPECT_EQ(a->GetAviCodecFourcc(), DIVX);
    }
    {
        Script script;
        // Refused once more, then XVID is accepted with rate 0, which is stored as 1000.
        script.answers = {"DIB ", "XVID:0"};
        EXPECT_TRUE(a->ChooseAviCodec());
        EXPECT_EQ(script.boxes.size(), 1u);
        char name[260];
        EXPECT_EQ(a->GetAviCodec(name), 1000);  // a choice never reads as "no codec"
        EXPECT_STREQ(name, "Xvid MPEG-4");
        EXPECT_EQ(a->GetAviCodecFourcc(), XVID);
    }
    a->Release();
    // Codec and Rate are expected on adjacent lines, as the write-back produces them for this
    // file.
    EXPECT_NE(Ini().find("Codec=\"Xvid MPEG-4\"\r\nRate=1000\r\n"), std::string::npos) << Ini();
}

TEST_F(Availability, SharedInstanceWritesBackAtTheLastRelease) {
    WriteFile(dir / "Pendrix.ini", "[AVICompressor]\nCodec=divx\nRate=500\n");
    I_ENCODERAVAILABILITY* a = Create();
    I_ENCODERAVAILABILITY* b = Create();
    // Both creations yield one instance, so the choice made through a is what b later releases.
    EXPECT_EQ(a, b);
    Script script;
    script.answers = {"XVID:321"};
    ASSERT_TRUE(a->ChooseAviCodec());
    a->Release();
    // The file is still unchanged after the first Release, because b still holds the instance.
    EXPECT_EQ(Ini().find("Xvid"), std::string::npos);  // still held
    b->Release();
    EXPECT_NE(Ini().find("Codec=\"Xvid MPEG-4\"\r\nRate=321\r\n"), std::string::npos) << Ini();
}

// The build engine counts only in the program's folder and with both exports.
TEST_F(Availability, RealMediaProbeFollowsTheProgramFolder) {
    struct Case {
        const char* variant;  // fixture library copied into the program's folder; null: none there
        bool available;
    } cases[] = {{"both", true}, {"rmone", false}, {"wmvone", false}, {"none", false}, {nullptr, false}};
    for (const Case& k : cases) {
        // A fresh folder per case, so a library copied for one case cannot be seen by the next.
        TempDir folder;
        if (k.variant)
            kx::test::CopyFile(std::string(KX_FIXTURE_ROOT) + "/" + k.variant + "/rmbe3260.so", folder / "rmbe3260.so");
        CEncoderAvailability::SetFolderForTesting(folder.path().c_str());
        I_ENCODERAVAILABILITY* a = Create();
        EXPECT_EQ(a->IsRealMediaAvailable(), k.available) << (k.variant ? k.variant : "elsewhere only");
        a->Release();
    }
}

// Both probes in a process of their own, with the fixture libraries as the
// only ones of their names: in the program's folder and on the search path.
TEST(AvailabilityProbes, FollowTheExportsOfTheLibrariesFound) {
    struct Case {
        const char* variant;
        bool wmv, rm;
    } cases[] = {
        {"both", true, true},      // every export
        {"rmone", true, false},    // RMACreateRMBuildEngine, WMCreateWriter alone
        {"wmvone", false, false},  // RMACreateRMBuildEngine, WMCreateProfileManager alone
        {"none", false, false},
    };
    // Each case runs the harness as a separate process, with LD_LIBRARY_PATH set to the copy
    // folder. The loader therefore finds these fixtures by name on the search path, and no library
    // stays loaded in this test process between cases.
    for (const Case& k : cases) {
        TempDir folder;
        for (const char* lib : {"rmbe3260.so", "WMVCORE.so"})
            kx::test::CopyFile(std::string(KX_FIXTURE_ROOT) + "/" + k.variant + "/" + lib, folder / lib);
        auto r = kx::test::RunProcess({KX_HARNESS, "availability", "--folder", folder.path()},
                                      {"LD_LIBRARY_PATH=" + folder.path()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The harness prints JSON-like fields; each probe is checked by finding its key followed
        // by the expected literal.
        EXPECT_NE(r.out.find(std::string("\"wmv\":") + (k.wmv ? "true" : "false")), std::string::npos)
            << k.variant << ": " << r.out;
        EXPECT_NE(r.out.find(std::string("\"rm\":") + (k.rm ? "true" : "false")), std::string::npos)
            << k.variant << ": " << r.out;
    }
}

TEST(AvailabilityProbes, HarnessScriptsTheChooserAsSelectDoes) {
    TempDir folder;
    // --choose takes comma-separated answers in the Script's format. "DIB :900" is refused, then
    // "MJPG" without a rate is stored as 1000.
    auto r = kx::test::RunProcess({KX_HARNESS, "availability", "--folder", folder.path(), "--choose", "DIB :900,MJPG"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Everything from "codec" to the end of the output is compared, including the closing brace
    // and newline.
    EXPECT_EQ(r.out.substr(r.out.find("\"codec\"")),
              "\"codec\":\"Motion JPEG\",\"fourcc\":\"MJPG\",\"rate\":1000}\n");
    // The refusal of the uncompressed entry is a message box, on stderr here.
    EXPECT_NE(r.err.find("This is not a valid video codec"), std::string::npos) << r.err;
    EXPECT_NE(ReadFile(folder / "Pendrix.ini").find("Codec=\"Motion JPEG\"\r\nRate=1000\r\n"), std::string::npos);

    // A cancel keeps what the file named.
    auto again = kx::test::RunProcess({KX_HARNESS, "availability", "--folder", folder.path(), "--choose", "cancel"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("\"fourcc\":\"MJPG\",\"rate\":1000"), std::string::npos) << again.out;
    // A non-numeric rate in the answer makes the harness exit with status 2; only the exit code is
    // checked.
    auto bad = kx::test::RunProcess({KX_HARNESS, "availability", "--choose", "DIVX:fast"});
    EXPECT_EQ(bad.exitCode, 2);
}

}  // namespace
