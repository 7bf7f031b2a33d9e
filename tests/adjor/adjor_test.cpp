// The encoder settings dialog and CXEncAdjor in process (offscreen), behind a
// stand-in host whose folder holds the test's "Pendrix.ini".
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTimer>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/Fm_adjor.h"
#include "app/Xencadjordef.h"
#include "kestro/I_ENCODERAVAILABILITY.h"
#include "kestro/ids.h"
#include "platform/win32.h"
#include "testutil.h"
#include "vcl/forms.h"
#include "vcl/inifiles.h"

using namespace kx::app;
namespace fs = std::filesystem;

namespace {

// ---- the stand-in host ---------------------------------------------------------
std::string g_folder;
// Holds every line the host's debug-print entry receives, already formatted. SetUp clears it, and
// the save-failure tests compare its last entry with the exact write-failure text.
std::vector<std::string> g_debug;

// The encoder availability component as the dialog sees it.
struct FakeAvailability : QxPerQuery<I_ENCODERAVAILABILITY> {
    // The create service makes a new FakeAvailability for each request, so the tests set behaviour
    // and read results through these statics rather than through an instance. SetUp resets all of
    // them except the two counters.
    static inline bool chooses = true;
    static inline int32_t rate = 0;  // 0: no codec yet
    static inline uint32_t fourcc = 0;
    static inline std::string name;
    // Never reset, so they count across the whole run. A test compares them to show that every
    // instance the dialog asked for was released again.
    static inline int created = 0, released = 0;
    FakeAvailability() { ++created; }
    ~FakeAvailability() override { ++released; }
    bool Init() override { return true; }
    // Copies name into the caller's buffer, bounded by kAviCodecNameSize, and returns rate. The
    // first AVI job takes its bit rate from this return value.
    int32_t GetAviCodec(char* out) override {
        std::snprintf(out, kAviCodecNameSize, "%s", name.c_str());
        return rate;
    }
    // Stands for the codec picker. A cancel (chooses false) returns false and leaves rate, fourcc
    // and name as they were. Otherwise it sets the fixed 1500 and name that
    // SelectAndTheCodecOfAFirstAviJob reads back from the dialog.
    bool ChooseAviCodec() override {
        if (!chooses) return false;
        rate = 1500;
        fourcc = 0x34363258;  // "X264"
        name = "x264 codec";
        return true;
    }
    uint32_t GetAviCodecFourcc() override { return fourcc; }
    bool IsWmvAvailable() override { return false; }
    bool IsRealMediaAvailable() override { return false; }
};
// When false, the create entry returns null even for the availability id, as if no such component
// were installed.
bool g_haveAvailability = true;

// The host the module connects to. Creation serves only the availability id, debug output goes to
// g_debug, and the folder entry returns g_folder, so the module finds Pendrix.ini in the test's
// temporary folder. The other entries do nothing, or return their argument unchanged.
QXHOSTSERVICES g_services{
    [](__QXCOMPONENTINFO*) {},
    [](uint32_t id) -> I_QXUNKNOWN* {
        // Any other id, or the availability id while g_haveAvailability is false, yields null.
        if (id == kx::id::EncoderAvailability && g_haveAvailability) return new FakeAvailability();
        return nullptr;
    },
    [](const char* format, va_list args) -> int32_t {
        // vsnprintf truncates anything past 1023 characters. The entry always reports 1 whatever
        // was written.
        char buf[1024];
        std::vsnprintf(buf, sizeof buf, format, args);
        g_debug.emplace_back(buf);
        return 1;
    },
    [] { return g_folder.c_str(); },
    [](QXMULTILANG*) {},
    [](QXMULTILANG** head) { return head; },
};

// Sends a single key press, with no release, straight to the widget. Its key filter therefore sees
// both the key code and the text.
void Key(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &e);
}

// A user's typing: select all, each character as a key, then leave the edit.
void TypeInto(NumEdit& n, const std::string& text) {
    // Selecting all and deleting empties the edit, so the typed text replaces the old value
    // instead of joining it.
    n.ed->SelectAll();
    Key(n.ed, Qt::Key_Delete, QString());
    // A digit maps to its own key code, for example '7' becomes Key_0 + 7. Every other character
    // goes as Key_A carrying its own text, so the filter decides on the text. DoExit then runs the
    // edit's leave handler, which applies the range rule.
    for (char c : text) Key(n.ed, c >= '0' && c <= '9' ? Qt::Key_0 + (c - '0') : Qt::Key_A, QString(QChar(c)));
    n.ed->DoExit();
}

class Adjor : public ::testing::Test {
protected:
    // Every test gets a fresh folder and reconnects the module, so the host folder and the fake's
    // state never carry over from an earlier test.
    void SetUp() override {
        g_folder = dir_.path();
        g_debug.clear();
        g_haveAvailability = true;
        FakeAvailability::chooses = true;
        FakeAvailability::rate = 0;
        FakeAvailability::fourcc = 0;
        FakeAvailability::name.clear();
        QxConnectModule(&g_services);
    }
    // Releases every component still held, then checks that the shared dialog pointer is null. The
    // dialog must be gone once its last user lets go.
    void TearDown() override {
        for (auto* c : components_) c->Release();
        components_.clear();
        ASSERT_EQ(AdjorWnd, nullptr);
    }
    // Keeps each component so TearDown can release it. The tests then reach the dialog through
    // AdjorWnd.
    I_XENCADJOR* Make() {
        auto* c = static_cast<I_XENCADJOR*>(CreateXEncAdjor());
        components_.push_back(c);
        return c;
    }
    // c must be a pointer Make returned and not yet dropped. Removing it from the list keeps
    // TearDown from releasing it a second time.
    void Drop(I_XENCADJOR* c) {
        components_.erase(std::find(components_.begin(), components_.end(), c));
        c->Release();
    }
    std::string Ini() const { return dir_ / "Pendrix.ini"; }
    void WriteIni(const std::string& text) { kx::test::WriteFile(Ini(), text); }
    // A job as the options dialog fills it.
    CaptureJob Fill(I_XENCADJOR* c, EncoderKind kind, MpegKind mpeg = MpegKind::MPEG1, bool lock = true,
                    bool* ok = nullptr) {
        CaptureJob job{};
        job.params.encoderKind = kind;
        job.params.kind.mpeg.mpegKind = mpeg;
        bool r = c->GetEncoderSettings(&job.params, &job.spliteSize, &job.chapterLength, lock ? 1 : 0);
        if (ok) *ok = r;
        else EXPECT_TRUE(r);
        return job;
    }
    TAdjorWnd* W() { return AdjorWnd; }

    kx::test::TempDir dir_;
    std::vector<I_XENCADJOR*> components_;
};

}  // namespace

// Each case is clamped to min..max and then rounded down to a multiple of step. For example, 500
// becomes 496 (31×16) and 999 becomes 960. When rounding lands below the minimum, the next
// multiple up is used: 120 rounds down to 112, which is under 120, so 128. The 2^40 case shows a
// 64-bit value clamps to 32767 without overflow.
TEST(AdjorRules, RangeRule) {
    struct Case {
        int64_t value;
        int min, max, step, want;
    } cases[] = {
        {999, 176, 960, 16, 960}, {100, 176, 960, 16, 176}, {500, 176, 960, 16, 496},
        {2, 5, 4000, 1, 5},       {4001, 5, 4000, 1, 4000}, {0, 0, 100, 1, 0},
        // Rounded below the minimum: the smallest multiple of the step above it.
        {120, 120, 240, 16, 128}, {100, 120, 240, 16, 128}, {241, 120, 240, 16, 240},
        {-7, 1, 5, 1, 1},         {int64_t(1) << 40, 10, 32767, 1, 32767},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RangeRule(c.value, c.min, c.max, c.step), c.want) << c.value << " in " << c.min << ".." << c.max;
    // Empty text gives 0 here, not the fallback 42. Surrounding spaces are ignored. Text that is
    // no number, or a number too large to parse, gives the fallback. "-5" parses and is clamped up
    // to the minimum 5.
    EXPECT_EQ(RangeRuleText("", 0, 100, 1, 42), 0);
    EXPECT_EQ(RangeRuleText(" 77 ", 0, 100, 1, 42), 77);
    EXPECT_EQ(RangeRuleText("abc", 0, 100, 1, 42), 42);
    EXPECT_EQ(RangeRuleText("99999999999", 0, 100, 1, 42), 42);
    EXPECT_EQ(RangeRuleText("-5", 5, 4000, 1, 650), 5);
}

TEST(AdjorRules, RealMediaTextsAreCutAtACharacterBoundary) {
    std::string wide = "\xD6\xD0";  // one character of code page 936
    // Text of single bytes is cut at the limit: 300 bytes give 259.
    EXPECT_EQ(CutCp936(std::string(300, 'a'), 259).size(), 259u);
    // 258 single bytes and one double-byte character: the character would end at 260.
    std::string text = std::string(258, 'a') + wide + "b";
    // The double-byte character would need bytes 259 and 260, so it is dropped whole, and the 'b'
    // after it goes too.
    EXPECT_EQ(CutCp936(text, 259), std::string(258, 'a'));
    // 257 + 2 is exactly 259, so the character fits and is kept whole.
    EXPECT_EQ(CutCp936(std::string(257, 'a') + wide, 259), std::string(257, 'a') + wide);
    EXPECT_EQ(CutCp936("ab\xD6", 259), "ab\xD6");  // a lone lead byte at the end stays one byte
}

TEST_F(Adjor, KeyFilterPassesDigitsAndBackspaceOnly) {
    Make();
    NumEdit& n = W()->AVISizeW;
    n.ed->SelectAll();
    // Of 1, x, - and 2, only the digits pass, giving "12". A backspace (character 8) then removes
    // one.
    Key(n.ed, Qt::Key_1, "1");
    Key(n.ed, Qt::Key_X, "x");
    Key(n.ed, Qt::Key_Minus, "-");
    Key(n.ed, Qt::Key_2, "2");
    EXPECT_EQ(n.ed->Text(), "12");
    Key(n.ed, Qt::Key_Backspace, QString(QChar(8)));
    EXPECT_EQ(n.ed->Text(), "1");
    // The clipboard's shortcut arrives as ^V and is dropped with it.
    QApplication::clipboard()->setText("999");
    Key(n.ed, Qt::Key_V, QString(QChar(22)), Qt::ControlModifier);
    EXPECT_EQ(n.ed->Text(), "1");
    // Typing stops at the edit's length; the disc capacity lists filter too.
    Key(n.ed, Qt::Key_2, "2");
    Key(n.ed, Qt::Key_3, "3");
    Key(n.ed, Qt::Key_4, "4");
    EXPECT_EQ(n.ed->Text(), "123");
    // The capacity list is enabled first so it takes keys, and its text is selected so that the 7
    // replaces it. The letter is filtered just as in the edit.
    vcl::TComboBox* disk = W()->PageOf(MpegKind::DVD).DiskCB;
    disk->SetEnabled(true);
    disk->lineEdit()->selectAll();
    Key(disk, Qt::Key_A, "a");
    Key(disk, Qt::Key_7, "7");
    EXPECT_EQ(disk->Text(), "7");
}

// TypeInto ends with DoExit, so each typed value passes the range rule. The AVI width behaves like
// the 176..960 step-16 RangeRule cases, an empty clip edit becomes 0, and the RM height 150 rounds
// down to 144.
TEST_F(Adjor, LeavingAnEditBringsItsTextIntoRange) {
    Make();
    struct Case {
        NumEdit TAdjorWnd::*edit;
        const char* typed;
        const char* left;
    } cases[] = {
        {&TAdjorWnd::AVISizeW, "999", "960"}, {&TAdjorWnd::AVISizeW, "100", "176"},
        {&TAdjorWnd::AVISizeW, "500", "496"}, {&TAdjorWnd::ClipLeft, "", "0"},
        {&TAdjorWnd::RMSizeH, "150", "144"},
    };
    for (const Case& c : cases) {
        TypeInto(W()->*c.edit, c.typed);
        EXPECT_EQ((W()->*c.edit).ed->Text(), c.left) << c.typed;
    }
    Fill(components_[0], EncoderKind::MPEG, MpegKind::MINIDVD);  // constant quality: the split edit is on
    NumEdit& split = W()->PageOf(MpegKind::MINIDVD).Splite;
    // 2 rises to 5 and 4001 falls to 4000, the same as the 5..4000 RangeRule cases.
    for (auto [typed, left] : {std::pair{"2", "5"}, std::pair{"4001", "4000"}}) {
        TypeInto(split, typed);
        EXPECT_EQ(split.ed->Text(), left);
    }
    // Pasted text that is no number falls back to the up-down's position.
    NumEdit& w = W()->AVISizeW;
    // The up-down's position is the value DoExit falls back to when the text is no number.
    w.ud->SetPosition(352);
    w.ed->SelectAll();
    // insert bypasses the key filter, which sees only key events, so the letters really do reach
    // the edit.
    w.ed->insert("abc");  // what the context menu's Paste does
    EXPECT_EQ(w.ed->Text(), "abc");
    w.ed->DoExit();
    EXPECT_EQ(w.ed->Text(), "352");
    // An edit never changed keeps whatever it shows.
    NumEdit& top = W()->ClipTop;
    top.ed->SetText("500");
    // Clearing the tag after SetText marks the edit as not changed by the user, so DoExit leaves
    // its text alone.
    top.ed->SetTag(0);
    top.ed->DoExit();
    EXPECT_EQ(top.ed->Text(), "500");
}

// Making the component writes no file. The first Fill writes every key of all eleven sections, and
// the counts match the key lists in the kxadjor test.
TEST_F(Adjor, NoFileGivesTheDefaultsAndTheFirstSaveWritesEveryKey) {
    I_XENCADJOR* c = Make();
    EXPECT_EQ(W()->AVISizeW.ed->Text(), "512");
    EXPECT_EQ(W()->AVISizeH.ed->Text(), "384");
    EXPECT_TRUE(W()->AVISpliteKB->Checked());
    EXPECT_EQ(W()->AVISplite.ed->Text(), "650");
    EXPECT_EQ(W()->PageOf(MpegKind::DVD).Splite.ed->Text(), "1013");  // no "1,013"
    EXPECT_EQ(W()->PageOf(MpegKind::DVD).ChapterSec.ed->Text(), "150");
    // The list shows 4300 while the file stores DiskSize=3. Together with the load test (9 becomes
    // index 3), this shows the key holds the list position, not the capacity.
    EXPECT_EQ(W()->PageOf(MpegKind::DVD).DiskCB->Text(), "4300");
    EXPECT_EQ(W()->PageOf(MpegKind::VCD).DiskCB->Text(), "650");
    EXPECT_EQ(W()->WMVEncCB->Text(), "WMV8 DVD Quality Encoder");
    EXPECT_FALSE(fs::exists(Ini()));
    Fill(c, EncoderKind::MPEG, MpegKind::DVD);
    vcl::TIniFile ini(Ini());
    std::map<std::string, size_t> keys = {{"Encode", 10}, {"AVI", 9},      {"WMV", 7},  {"RM", 12},
                                          {"MPEG1", 12},  {"MPEG2", 12},   {"UNSTDVCD", 9}, {"SVCD", 8},
                                          {"VCD", 8},     {"DVD", 13},     {"miniDVD", 13}};
    for (const auto& [section, count] : keys) {
        vcl::TStrings names;
        ini.ReadSection(section, &names);
        EXPECT_EQ(size_t(names.Count()), count) << section;
        // The capture application locks constant size off: every page at constant quality.
        if (section != "Encode" && section != "AVI" && section != "WMV" && section != "RM") {
            EXPECT_EQ(ini.ReadString(section, "ConstQuaty", ""), "1") << section;
        }
    }
    EXPECT_EQ(ini.ReadString("DVD", "SpliteSize", ""), "1013");
    EXPECT_EQ(ini.ReadString("DVD", "DiskSize", ""), "3");
}

// After the save, Drop releases the only user so the dialog is destroyed. A fresh Make then has to
// rebuild every control from the file alone.
TEST_F(Adjor, SaveThenLoadGivesBackEveryControl) {
    I_XENCADJOR* c = Make();
    TAdjorWnd* w = W();
    w->ClipLeft.ed->SetText("10");
    w->AdjHeightKB->SetChecked(true);
    w->AdjHeightTB->SetPosition(80);
    // Index 16 of the frame-code list reads back as "25", and index 2 of the aspect list as
    // "16:9".
    w->SrcFrameCodeCB->SetItemIndex(16);
    w->SrcAspectCodeCB->SetItemIndex(2);
    w->BlurKB->SetChecked(true);
    w->AVIEncED->SetText("DivX 5.1 Codec");
    // The AVI codec's fourcc and bit rate live in the Tag of the name edit and of the select
    // button, not in any visible text. They must survive the round trip as numbers.
    w->AVIEncED->SetTag(0x58564944);
    w->AVIEncBM->SetTag(1200);
    w->AVIAudioBitCB->SetItemIndex(0);
    w->WMVEncCB->SetItemIndex(1);
    // The test runs the profile change handler itself. After the reload, profile 1's width of 320
    // appears.
    w->WMVEncCBChange(w->WMVEncCB);
    w->RMTitleED->SetText("\xD6\xD0 title");
    w->RMQuatyCB->SetItemIndex(4);
    MpegPage& dvd = w->PageOf(MpegKind::DVD);
    dvd.DiskCB->SetItemIndex(1);
    dvd.FrameCodeRB->SetItemIndex(2);
    dvd.AspectCodeRB->SetItemIndex(1);
    dvd.ChapterKB->SetChecked(false);
    dvd.ChapterSec.ed->SetText("600");
    w->PageOf(MpegKind::MPEG2).SizeW.ed->SetText("704");
    w->SaveSettings();
    std::string saved = kx::test::ReadFile(Ini());
    Drop(c);
    ASSERT_EQ(AdjorWnd, nullptr);
    Make();
    w = W();
    EXPECT_EQ(w->ClipLeft.ed->Text(), "10");
    EXPECT_TRUE(w->AdjHeightKB->Checked());
    // Loading the checked box must also enable the track bar, not just set its position.
    EXPECT_TRUE(w->AdjHeightTB->Enabled());
    EXPECT_EQ(w->AdjHeightTB->Position(), 80);
    EXPECT_EQ(w->SrcFrameCodeCB->Text(), "25");
    EXPECT_EQ(w->SrcAspectCodeCB->Text(), "16:9");
    EXPECT_TRUE(w->BlurKB->Checked());
    EXPECT_EQ(w->AVIEncED->Text(), "DivX 5.1 Codec");
    EXPECT_EQ(w->AVIEncED->Tag(), 0x58564944);
    EXPECT_EQ(w->AVIEncBM->Tag(), 1200);
    EXPECT_EQ(w->AVIAudioBitCB->Text(), "128000");
    EXPECT_EQ(w->WMVEncCB->ItemIndex(), 1);
    EXPECT_EQ(w->WMVSizeW.ed->Text(), "320");
    EXPECT_EQ(w->RMTitleED->Text(), "\xD6\xD0 title");
    EXPECT_EQ(w->RMQuatyCB->Text(), "LAN_LOW");
    MpegPage& back = w->PageOf(MpegKind::DVD);
    EXPECT_EQ(back.DiskCB->Text(), "5000");
    EXPECT_EQ(back.FrameCodeRB->ItemIndex(), 2);
    EXPECT_EQ(back.AspectCodeRB->ItemIndex(), 1);
    EXPECT_FALSE(back.ChapterKB->Checked());
    // An unchecked chapter box disables the seconds edit, yet its 600 is still saved and loaded.
    EXPECT_FALSE(back.ChapterSec.ed->Enabled());
    EXPECT_EQ(back.ChapterSec.ed->Text(), "600");
    EXPECT_EQ(w->PageOf(MpegKind::MPEG2).SizeW.ed->Text(), "704");
    // Saving what was loaded changes nothing.
    w->SaveSettings();
    // The second save must be byte-for-byte the first, so loading and saving lose or reorder
    // nothing.
    EXPECT_EQ(kx::test::ReadFile(Ini()), saved);
}

// Each bad value has its own outcome. 250 falls to 100, 500 to 100, and 999 to 960. An unknown
// frame code selects nothing, and 2 rises to 5. Radio indices 7 and -1 both become 0, rather than
// being clamped to the nearest end. ChapterLength 5 rises to 10 and DiskCount 0 to 1, and an
// out-of-list DiskSize 9 becomes index 3.
TEST_F(Adjor, HandEditedValuesAreValidatedAtLoad) {
    WriteIni(
        "[Encode]\nClipLeft=250\nClipTop=abc\nAdjustHeight=500\nSourceFrameCode=31\n"
        "[AVI]\nDestWidth=999\nDestHeight=abc\nSpliteSize=2\n"
        "[WMV]\nEncoderProfile=Color Pocket PCs (150 Kbps)\nDestWidth=640\nDestHeight=120\n"
        "[MPEG1]\nAudioBitsRate=999\n"
        "[DVD]\nDiskSize=9\nFrameCode=7\nAspectCode=-1\nChapterLength=5\nDiskCount=0\n"
        "[VCD]\nDiskSize=3\n");
    I_XENCADJOR* c = Make();
    TAdjorWnd* w = W();
    EXPECT_EQ(w->ClipLeft.ed->Text(), "100");
    EXPECT_EQ(w->ClipTop.ed->Text(), "0");  // not a number: the default
    EXPECT_EQ(w->AdjHeightTB->Position(), 100);
    EXPECT_EQ(w->SrcFrameCodeCB->ItemIndex(), -1);
    EXPECT_EQ(w->AVISizeW.ed->Text(), "960");
    EXPECT_EQ(w->AVISizeH.ed->Text(), "384");
    EXPECT_EQ(w->AVISplite.ed->Text(), "5");
    // Against the Pocket PC profile's ranges.
    EXPECT_EQ(w->WMVSizeW.ed->Text(), "320");
    EXPECT_EQ(w->WMVSizeH.ed->Text(), "128");
    MpegPage& dvd = w->PageOf(MpegKind::DVD);
    EXPECT_EQ(dvd.DiskCB->ItemIndex(), 3);
    EXPECT_EQ(dvd.FrameCodeRB->ItemIndex(), 0);
    EXPECT_EQ(dvd.AspectCodeRB->ItemIndex(), 0);
    EXPECT_EQ(dvd.ChapterSec.ed->Text(), "10");
    EXPECT_EQ(dvd.Pie.ed->Text(), "1");
    // VCD DiskSize=3 shows the same 650 as with no file at all.
    EXPECT_EQ(w->PageOf(MpegKind::VCD).DiskCB->Text(), "650");
    EXPECT_EQ(w->PageOf(MpegKind::MPEG1).AudioBitCB->ItemIndex(), -1);
    CaptureJob mpeg1 = Fill(c, EncoderKind::MPEG, MpegKind::MPEG1);
    // The MPEG1 audio list selects nothing, yet the job still carries 224000.
    EXPECT_EQ(mpeg1.params.kind.mpeg.audioBitsRate, 224000);
    EXPECT_EQ(mpeg1.params.frameRate, 0);  // a rate the list does not hold counts as AUTO
    vcl::TIniFile ini(Ini());
    // Validation also reaches the file: the corrected values are written back on the next save.
    EXPECT_EQ(ini.ReadString("AVI", "DestWidth", ""), "960");
    EXPECT_EQ(ini.ReadString("WMV", "DestHeight", ""), "128");
    EXPECT_EQ(ini.ReadString("DVD", "DiskSize", ""), "3");
}

// Comments, other sections, unknown keys and the odd spacing around "=" must all survive a save.
// "DestWidth = 640" is found verbatim, so a key whose value is unchanged keeps its original line.
TEST_F(Adjor, ASaveIsOneUpdateThatKeepsWhatIsNotOurs) {
    const std::string foreign =
        "; kept by hand\n[AVICompressor]\nCodec=\"XviD MPEG-4 Codec\"\nRate=1800\n\n"
        "[AVI]\n;  a comment inside our section\nDestWidth = 640\nPrivate=  mine  \n\n[Other]\nx=1\n";
    WriteIni(foreign);
    I_XENCADJOR* c = Make();
    Fill(c, EncoderKind::AVI);
    std::string after = kx::test::ReadFile(Ini());
    for (const char* kept : {"; kept by hand\n[AVICompressor]\nCodec=\"XviD MPEG-4 Codec\"\nRate=1800\n\n[AVI]\n",
                             ";  a comment inside our section\nDestWidth = 640\nPrivate=  mine  \n",
                             "[Other]\nx=1\n"})
        EXPECT_NE(after.find(kept), std::string::npos) << kept;
    EXPECT_EQ(after.find('\r'), std::string::npos);  // the file's own line ends
    // A write that is refused changes nothing at all.
    W()->RMTitleED->SetText("two\nlines");
    W()->AVISizeW.ed->SetText("704");
    EXPECT_THROW(W()->SaveSettings(), vcl::EIniFileException);
    EXPECT_EQ(kx::test::ReadFile(Ini()), after);
}

TEST_F(Adjor, ASaveFailureNeverStopsARecording) {
    // A folder where the file should be makes every write fail, so the defaults are all that can
    // be used.
    fs::create_directory(Ini());  // a folder in the file's place
    I_XENCADJOR* c = Make();
    EXPECT_EQ(W()->AVISizeW.ed->Text(), "512");
    bool ok = false;
    CaptureJob job = Fill(c, EncoderKind::AVI, MpegKind::MPEG1, true, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(job.params.video.destWidth, 512);
    // Sizes are kept in MB and handed to the job in bytes: 650 × 1048576.
    EXPECT_EQ(job.spliteSize, 650 * 1048576LL);
    ASSERT_FALSE(g_debug.empty());
    EXPECT_EQ(g_debug.back(), "Unable to write to " + Ini());
    // OK shows it in a box and closes all the same.
    std::vector<std::string> boxes;
    // Answers every message box with IDOK and records its text. OK must show exactly one box, with
    // the failure message inside it.
    kx::win::SetMessageBoxResponder([&](const kx::win::MessageBoxCall& b) {
        boxes.push_back(b.text);
        return kx::win::IDOK;
    });
    W()->OKBMClick(W()->OKBM);
    // Reset so that later tests get the default message-box behaviour back.
    kx::win::SetMessageBoxResponder(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Unable to write to " + Ini()), std::string::npos);
}

TEST_F(Adjor, AValueThatDoesNotConvertLeavesTheBlockUntouched) {
    I_XENCADJOR* c = Make();
    W()->AVISizeW.ed->SelectAll();
    // The edit keeps "x" because it was never left, so the range rule never ran on it.
    W()->AVISizeW.ed->insert("x");  // pasted, never left
    CaptureJob job{};
    job.params.encoderKind = EncoderKind::AVI;
    job.params.video.destWidth = 1234;
    job.spliteSize = 77;
    // The call fails and leaves destWidth 1234 and spliteSize 77 as they were. A value that does
    // not convert writes nothing, not even the fields it could have filled.
    EXPECT_FALSE(c->GetEncoderSettings(&job.params, &job.spliteSize, &job.chapterLength, 1));
    EXPECT_EQ(job.params.video.destWidth, 1234);
    EXPECT_EQ(job.spliteSize, 77);
    // A null parameter block also fails.
    EXPECT_FALSE(c->GetEncoderSettings(nullptr, &job.spliteSize, &job.chapterLength, 1));
}

TEST_F(Adjor, JobsByKind) {
    // MPEG2 in the file asks for constant size, with a split of 700 and two discs. AVI asks for a
    // 4000 MB split, and RM for a split with title "t".
    WriteIni("[MPEG2]\nConstQuaty=0\nSplite=1\nSpliteSize=700\nDiskCount=2\nDiskSize=2\n"
             "[AVI]\nSpliteSize=4000\n[RM]\nSplite=1\nTitle=t\n[Encode]\nSourceFrameCode=25\n");
    I_XENCADJOR* c = Make();
    // Locked: constant quality whatever the file said; the split box decides.
    CaptureJob locked = Fill(c, EncoderKind::MPEG, MpegKind::MPEG2, true);
    EXPECT_EQ(locked.params.kind.mpeg.constSize, 0);
    EXPECT_EQ(locked.params.kind.mpeg.diskTotal, 0);
    // Splite=1 with SpliteSize=700 gives 700 MB in bytes. SourceFrameCode 25 becomes frameRate
    // 25000.
    EXPECT_EQ(locked.spliteSize, 700 * 1048576LL);
    EXPECT_EQ(locked.params.frameRate, 25000);
    EXPECT_EQ(locked.params.video.destWidth, 320);
    // Unlocked with "Constant video size", 2 discs of 700.
    MpegPage& pg = W()->PageOf(MpegKind::MPEG2);
    // SizeRB is disabled while locked, so it is enabled by hand before being checked. The unlocked
    // Fill then takes the size branch.
    pg.SizeRB->SetEnabled(true);
    pg.SizeRB->SetChecked(true);
    pg.QuatyRB->SetChecked(false);
    CaptureJob sized = Fill(c, EncoderKind::MPEG, MpegKind::MPEG2, false);
    EXPECT_EQ(sized.params.kind.mpeg.constSize, 1);
    EXPECT_EQ(sized.params.kind.mpeg.diskTotal, 1400);
    EXPECT_EQ(sized.spliteSize, 700 * 1048576LL);

    CaptureJob avi = Fill(c, EncoderKind::AVI);
    // 4000 × 1048576 is 4194304000, past 32 bits, so the split size needs a 64-bit field.
    EXPECT_EQ(avi.spliteSize, 4194304000LL);
    EXPECT_EQ(avi.params.kind.avi.audioBitsRate, 192000);
    CaptureJob rm = Fill(c, EncoderKind::RM);
    // RM carries no split size even with Splite=1 in the file.
    EXPECT_EQ(rm.spliteSize, 0);
    EXPECT_STREQ(rm.params.kind.rm.title, "t");
    EXPECT_EQ(rm.params.kind.rm.quaty, RmAudience::DSL_CABLE_512);

    struct Dvd {
        int frameCode;
        int height;
        FrameCode code;
    };
    // The DVD width stays at 720. Frame code index 0 (AUTO) and index 1 give height 576, and index
    // 2 gives 480. The chapter length default of 150 and direct AC3 hold on each pass.
    for (Dvd d : {Dvd{0, 576, FrameCode::AUTO}, Dvd{1, 576, FrameCode::PAL}, Dvd{2, 480, FrameCode::NTSC}}) {
        W()->PageOf(MpegKind::DVD).FrameCodeRB->SetItemIndex(d.frameCode);
        CaptureJob dvd = Fill(c, EncoderKind::MPEG, MpegKind::DVD);
        EXPECT_EQ(dvd.params.video.destWidth, 720);
        EXPECT_EQ(dvd.params.video.destHeight, d.height);
        EXPECT_EQ(dvd.params.kind.mpeg.frameCode, d.code);
        EXPECT_EQ(dvd.chapterLength, 150);
        EXPECT_EQ(dvd.params.kind.mpeg.directAC3, 1);
    }
    // AUTO leaves the rate and the aspect to the capture.
    W()->SrcFrameCodeCB->SetItemIndex(0);
    CaptureJob autoRate = Fill(c, EncoderKind::MPEG, MpegKind::VCD);
    EXPECT_EQ(autoRate.params.frameRate, 0);
    EXPECT_EQ(autoRate.params.kind.mpeg.aspectX, 0);
    EXPECT_EQ(autoRate.params.kind.mpeg.audioBitsRate, 224000);
}

// The clip values are percentages of the source, given as edge positions. With 720×576, left 10
// becomes 72, right 90 becomes 648, top 20 becomes 115 (115.2 truncated), and bottom 100 becomes
// 576.
TEST_F(Adjor, SourceSizeMeetsClipAndWindowsMediaSize) {
    WriteIni("[Encode]\nClipLeft=10\nClipRight=90\nClipTop=20\nClipBottom=100\n"
             "[WMV]\nEncoderProfile=Broadband (PAL, 384 Kbps)\nDestWidth=352\nDestHeight=288\n");
    I_XENCADJOR* c = Make();
    // No source size yet: no clip, and the profile keeps the page's size.
    CaptureJob job = Fill(c, EncoderKind::WMV);
    const VideoFormat& v = job.params.video;
    EXPECT_EQ(v.clipLeft + v.clipRight + v.clipTop + v.clipBottom, 0);
    EXPECT_EQ(v.destWidth, 352);
    EXPECT_EQ(v.destHeight, 288);
    // The profile is found by its name in the file and handed over as its list index.
    EXPECT_EQ(job.params.kind.wmv.encoderProfile, 13);
    // The recording core puts the real size in, then asks the component.
    job.params.video.sourceWidth = 720;
    job.params.video.sourceHeight = 576;
    ASSERT_TRUE(c->ApplySourceFormat(&job.params));
    EXPECT_EQ(v.clipLeft, 72);
    EXPECT_EQ(v.clipRight, 648);
    EXPECT_EQ(v.clipTop, 115);
    EXPECT_EQ(v.clipBottom, 576);
    EXPECT_EQ(v.destWidth, 720);
    EXPECT_EQ(v.destHeight, 576);
    // An empty rectangle is no clip.
    W()->ClipRight.ed->SetText("5");
    ASSERT_TRUE(c->ApplySourceFormat(&job.params));
    EXPECT_EQ(v.clipLeft + v.clipRight + v.clipTop + v.clipBottom, 0);
    EXPECT_FALSE(c->ApplySourceFormat(nullptr));
}

TEST_F(Adjor, QualityOrSizeOnEveryMpegPage) {
    I_XENCADJOR* c = Make();
    // The seven MPEG kinds by their enum values, 0 to 6. Only VCD has no constant-size choice.
    for (int k = 0; k < 7; ++k) {
        MpegKind kind = MpegKind(k);
        SCOPED_TRACE(k);
        MpegPage& p = W()->PageOf(kind);
        bool vcd = kind == MpegKind::VCD;
        // Unlocked, constant size (not on VCD).
        Fill(c, EncoderKind::MPEG, kind, false);
        EXPECT_EQ(p.SizeRB->Enabled(), !vcd);
        if (!vcd) {
            p.SizeRB->SetChecked(true);
            EXPECT_FALSE(p.QuatyRB->Checked());
            EXPECT_FALSE(p.QuatyCB->Enabled());
            EXPECT_FALSE(p.SpliteKB->Enabled());
            EXPECT_FALSE(p.Splite.ed->Enabled());
            EXPECT_TRUE(p.Pie.ed->Enabled() && p.Pie.ud->Enabled() && p.DiskCB->Enabled());
        }
        // Constant quality: the split edit follows its box.
        p.QuatyRB->SetChecked(true);
        EXPECT_EQ(p.QuatyCB->Enabled(), !vcd);
        EXPECT_TRUE(p.SpliteKB->Enabled());
        for (bool split : {false, true}) {
            p.SpliteKB->SetChecked(split);
            EXPECT_EQ(p.Splite.ed->Enabled(), split);
            EXPECT_EQ(p.Splite.ud->Enabled(), split);
        }
        // Constant quality disables the disc count and the capacity list whatever the split box
        // says.
        EXPECT_FALSE(p.Pie.ed->Enabled() || p.Pie.ud->Enabled() || p.DiskCB->Enabled());
        // Locked: size cannot be chosen and quality is on, whatever was checked.
        if (!vcd) p.SizeRB->SetChecked(true);
        Fill(c, EncoderKind::MPEG, kind, true);
        EXPECT_TRUE(p.QuatyRB->Checked());
        EXPECT_FALSE(p.SizeRB->Checked() || p.SizeRB->Enabled());
        EXPECT_FALSE(p.Pie.ed->Enabled() || p.DiskCB->Enabled());
        // Only the Encode tab and this page's tab show; this page is active.
        for (int i = 0; i < W()->EncPG->PageCount(); ++i) {
            vcl::TTabSheet* page = W()->EncPG->Pages(i);
            EXPECT_EQ(page->TabVisible(), page == W()->EncodeTS || page == p.sheet) << page->Name();
        }
        EXPECT_EQ(W()->EncPG->ActivePage(), p.sheet);
    }
    // Kind NONE leaves no encoder page to show, so Encode becomes the active page.
    Fill(c, EncoderKind::NONE);
    EXPECT_EQ(W()->EncPG->ActivePage(), W()->EncodeTS);
}

// Preparing a WMV job must not overwrite the size the user typed with the profile's.
TEST_F(Adjor, TheUsersWindowsMediaSizeSurvivesPreparing) {
    I_XENCADJOR* c = Make();
    TAdjorWnd* w = W();
    TypeInto(w->WMVSizeW, "352");
    TypeInto(w->WMVSizeH, "288");
    CaptureJob job = Fill(c, EncoderKind::WMV);
    EXPECT_EQ(job.params.video.destWidth, 352);
    EXPECT_EQ(w->WMVSizeW.ed->Text(), "352");
    // Choosing a profile brings its size; preparing keeps the user's within its ranges.
    w->WMVEncCB->SetItemIndex(0);
    w->WMVEncCBChange(w->WMVEncCB);
    // Choosing profile 0 brings its 320×240 and disables the quality bar.
    EXPECT_EQ(w->WMVSizeW.ed->Text(), "320");
    EXPECT_EQ(w->WMVSizeH.ed->Text(), "240");
    EXPECT_FALSE(w->WMVQuatyTB->Enabled());
    TypeInto(w->WMVSizeH, "200");
    Fill(c, EncoderKind::WMV);
    // 200 is brought into the profile's range on Fill, rounded down to 192 (12×16).
    EXPECT_EQ(w->WMVSizeH.ed->Text(), "192");
    // Profile 13 fixes its size: the width edit is disabled and shows 320.
    w->WMVEncCB->SetItemIndex(13);
    w->WMVEncCBChange(w->WMVEncCB);
    EXPECT_FALSE(w->WMVSizeW.ed->Enabled());
    EXPECT_EQ(w->WMVSizeW.ed->Text(), "320");
    w->WMVEncCB->SetItemIndex(16);
    w->WMVEncCBChange(w->WMVEncCB);
    EXPECT_TRUE(w->WMVSizeW.ed->Enabled() && w->WMVQuatyTB->Enabled());
    EXPECT_EQ(w->WMVSizeW.ed->Text(), "640");
    EXPECT_EQ(w->WMVSizeH.ed->Text(), "480");
}

TEST_F(Adjor, HeightTrackBarAndItsLabel) {
    Make();
    TAdjorWnd* w = W();
    w->AdjHeightKB->SetChecked(true);
    EXPECT_TRUE(w->AdjHeightTB->Enabled());
    // Checking the box enables the bar at 99. Unchecking it disables the bar and puts it back to
    // 100.
    EXPECT_EQ(w->AdjHeightTB->Position(), 99);
    w->AdjHeightTB->SetPosition(60);
    EXPECT_EQ(w->AdjHeightLB->Caption(), "60");
    w->AdjHeightKB->SetChecked(false);
    EXPECT_FALSE(w->AdjHeightTB->Enabled());
    EXPECT_EQ(w->AdjHeightTB->Position(), 100);
    // The WMV quality label adds " %", where the height label shows the bare number.
    w->WMVQuatyTB->SetPosition(70);
    EXPECT_EQ(w->WMVQuatyLB->Caption(), "70 %");
}

TEST_F(Adjor, SelectAndTheCodecOfAFirstAviJob) {
    I_XENCADJOR* c = Make();
    TAdjorWnd* w = W();
    // No codec chosen yet: the first job asks the component.
    FakeAvailability::rate = 1000;
    FakeAvailability::fourcc = 0x58564944;
    FakeAvailability::name = "DivX 5.1 Codec";
    CaptureJob job = Fill(c, EncoderKind::AVI);
    EXPECT_EQ(job.params.kind.avi.fccHandler, 0x58564944u);
    EXPECT_EQ(job.params.kind.avi.videoBitsRate, 1000);
    EXPECT_EQ(w->AVIEncED->Text(), "DivX 5.1 Codec");
    // Cancelled: nothing changes.
    FakeAvailability::chooses = false;
    // A cancelled choice leaves the button's Tag, and with it the rate, at 1000.
    w->AVIEncBMClick(w->AVIEncBM);
    EXPECT_EQ(w->AVIEncBM->Tag(), 1000);
    FakeAvailability::chooses = true;
    w->AVIEncBMClick(w->AVIEncBM);
    EXPECT_EQ(w->AVIEncED->Text(), "x264 codec");
    EXPECT_EQ(w->AVIEncBM->Tag(), 1500);
    EXPECT_EQ(FakeAvailability::created, FakeAvailability::released);
    // Without the component the values stay as the dialog holds them.
    g_haveAvailability = false;
    // Without the component the click changes nothing, and the job keeps 1500.
    w->AVIEncBMClick(w->AVIEncBM);
    EXPECT_EQ(Fill(c, EncoderKind::AVI).params.kind.avi.videoBitsRate, 1500);
}

// Each component made adds a user of one shared dialog. Dropping one leaves the dialog to the
// other.
TEST_F(Adjor, InstancesShareOneDialogAndTheOwnerHoldsForOneShowing) {
    Make();
    TAdjorWnd* first = W();
    ASSERT_NE(first, nullptr);
    I_XENCADJOR* second = Make();
    EXPECT_EQ(W(), first);
    EXPECT_EQ(CXEncAdjor::DialogUsers(), 2);
    Drop(second);  // the recording core lets go; the options dialog's stays
    EXPECT_EQ(W(), first);
    EXPECT_TRUE(first->PageOf(MpegKind::DVD).DirectAC3KB->Checked());

    // 0x500 is the application handle before the modal run. Inside the run the timer sees the
    // owner passed to ShowModal, and afterwards 0x500 is restored.
    vcl::Application->SetHandle(0x500);
    HWND seen = 0;
    // The single-shot timer fires inside the modal loop. Closing the dialog there is what lets
    // ShowModal return.
    QTimer::singleShot(0, [&] {
        seen = vcl::Application->Handle();
        first->Close();
    });
    EXPECT_TRUE(components_[0]->ShowModal(0x1234, "Kestro"));
    EXPECT_EQ(seen, HWND(0x1234));
    EXPECT_EQ(vcl::Application->Handle(), HWND(0x500));
    vcl::Application->SetHandle(0);
}

TEST_F(Adjor, DirectAC3WithoutTheDialog) {
    // Without Init there is no dialog. GetDirectAC3 still reads the file directly: false with no
    // file, true once DirectAC3=1 is written. Every call that needs the dialog fails.
    auto* c = new CXEncAdjor();  // never initialised: no dialog
    EXPECT_FALSE(c->GetDirectAC3());
    WriteIni("[DVD]\nDirectAC3=1\n");
    EXPECT_TRUE(c->GetDirectAC3());
    EXPECT_FALSE(c->ShowModal(0, nullptr));
    CaptureJob job{};
    EXPECT_FALSE(c->GetEncoderSettings(&job.params, &job.spliteSize, &job.chapterLength, 1));
    EXPECT_FALSE(c->ApplySourceFormat(&job.params));
    c->Release();
}
