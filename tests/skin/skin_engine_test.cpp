// The Skin.ini reader and the skin engine: value formats, the INI rules,
// placement, the skinned classes, and skins that fail part way.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/SeSkin.h"
#include "foundation/Seinireader.h"
#include "foundation/Wqbutton.h"
#include "foundation/Wqform.h"
#include "foundation/Wqnumber.h"
#include "foundation/Wqtrackbar.h"
#include "skin_support.h"
#include "testutil.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

using namespace vcl;
using namespace kx::foundation;

namespace {
// Tests the Skin.ini reader and the skin engine that applies a skin folder to a form. The SkinIni
// tests feed CSEIniReader hand-written files and check how rectangles, points, "file, count"
// entries and flags are parsed, and which inputs fall back to a default or throw EConvertError.
// The SkinEngineTest fixture builds a form named MainWnd with one control of each skinned class
// plus plain controls, and writes strip bitmaps into a temporary folder; Load then runs a fresh
// CSkinEngine over that folder, and the tests compare each control's place, size, frame count and
// mask with the [MainWnd] entries. Loading is expected to stop at the first bad entry, with
// earlier controls changed and later ones left as they were. SameRect compares all four edges of
// two rectangles.
bool SameRect(const TRect& a, const TRect& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}
}  // namespace

TEST(SkinIni, RectanglePointAndSkinEntryFormats) {
    kx::test::TempDir dir;
    std::string ini = dir / "Skin.ini";
    // The file mixes a comment line, CRLF line ends and a final bare LF, and repeats Four in a
    // second section that must not leak into [MainWnd].
    kx::test::WriteFile(ini,
                        "; a skin\r\n"
                        "[MainWnd]\r\n"
                        "Four=10, 20, 110, 45\r\n"
                        "Three=10, 20, 110\r\n"
                        "Blanks =  1 ,2 , 3,  4  \r\n"
                        "Quoted=\"5,6,7,8\"\r\n"
                        "Five=1,2,3,4,5\r\n"
                        "Letter=1,x,3,4\r\n"
                        "Hex=$10,2,3,4\r\n"
                        "Point=5, 6\r\n"
                        "Alone=5\r\n"
                        "PointThree=5,6,7\r\n"
                        "Entry= digits.bmp , 11\r\n"
                        "NoCount=digits.bmp\r\n"
                        "BadCount=digits.bmp, ten\r\n"
                        ";Commented=1,2,3,4\r\n"
                        "[other]\r\n"
                        "Four=0,0,0,0\n");
    CSEIniReader r(ini);
    const TRect def = Rect(-1, -2, -3, -4);
    // A rectangle needs exactly four integers. Three values, a missing key or a commented-out key
    // give the default, while blanks around the numbers, surrounding quotes, a section or key in
    // another case, and a $ hex prefix ($10 is 16) are accepted.
    struct RectCase {
        const char* key;
        TRect want;
    } rects[] = {{"Four", Rect(10, 20, 110, 45)},   {"Three", def},         {"Blanks", Rect(1, 2, 3, 4)},
                 {"Quoted", Rect(5, 6, 7, 8)},      {"Missing", def},       {"Commented", def},
                 {"four", Rect(10, 20, 110, 45)},   {"Hex", Rect(16, 2, 3, 4)}};
    for (const auto& c : rects) EXPECT_TRUE(SameRect(r.ReadRect("MAINWND", c.key, def), c.want)) << c.key;
    // Five values or a non-number throw instead of falling back, unlike the three-value case.
    for (const char* bad : {"Five", "Letter"}) EXPECT_THROW(r.ReadRect("MainWnd", bad, def), EConvertError) << bad;

    TPoint p = r.ReadPoint("MainWnd", "Point", Point(0, 0));
    EXPECT_EQ(p.X, 5);
    EXPECT_EQ(p.Y, 6);
    // A point needs two values: a single value gives the whole default, and three values throw.
    EXPECT_EQ(r.ReadPoint("MainWnd", "Alone", Point(3, 4)).X, 3);
    EXPECT_EQ(r.ReadPoint("MainWnd", "Missing", Point(3, 4)).Y, 4);
    EXPECT_THROW(r.ReadPoint("MainWnd", "PointThree", Point(0, 0)), EConvertError);

    std::string file = "kept";
    // For "file, count" entries, a missing count or a missing key gives 0 and leaves file
    // unchanged; spaces around the name are trimmed, and a count that is not a number throws.
    EXPECT_EQ(r.ReadSkinEntry("MainWnd", "NoCount", file), 0);
    EXPECT_EQ(file, "kept");
    EXPECT_EQ(r.ReadSkinEntry("MainWnd", "Missing", file), 0);
    EXPECT_EQ(r.ReadSkinEntry("MainWnd", "Entry", file), 11);
    EXPECT_EQ(file, "digits.bmp");
    EXPECT_THROW(r.ReadSkinEntry("MainWnd", "BadCount", file), EConvertError);
}

TEST(SkinIni, FlagsAreReadLeniently) {
    kx::test::TempDir dir;
    std::string ini = dir / "Skin.ini";
    kx::test::WriteFile(ini, "[F]\nOne=1\nZero=0\nSeven=7\nWord=yes\nLead=2x\nEmpty=\n");
    CSEIniReader r(ini);
    // A value that starts with a nonzero number reads as true ("7", "2x"), "0" and a word such as
    // "yes" read as false, and an empty value or missing key gives the default; section "f"
    // matches "[F]".
    struct Case {
        const char* key;
        bool def, want;
    } cases[] = {{"One", false, true},  {"Zero", true, false}, {"Seven", false, true}, {"Word", true, false},
                 {"Lead", false, true}, {"Empty", true, true}, {"Missing", true, true}, {"Missing", false, false}};
    for (const auto& c : cases) EXPECT_EQ(r.ReadBool("f", c.key, c.def), c.want) << c.key << " " << c.def;
}

namespace {
// A form like the main window: a background, buttons, a link button, digits,
// a track bar, a label and a panel with a button inside.
struct SkinEngineTest : ::testing::Test {
    // The form is named MainWnd so its controls are looked up in the [MainWnd] section; StartBM,
    // StopBM and HourNum1 are added in that order, which is the order the error tests expect them
    // to be reached.
    void SetUp() override {
        form = Create<TForm>(nullptr);
        form->SetName("MainWnd");
        back = Add<TwqSkinForm>("MainSkinForm");
        start = Add<TwqSkinButton>("StartBM");
        stop = Add<TwqSkinButton>("StopBM");
        link = Add<TwqLinkButton>("WebBM");
        hour = Add<TwqSkinNumber>("HourNum1");
        vol = Add<TwqSkinNumber>("VolNum");
        bar = Add<TwqSkinTrackBar>("VolBar");
        label = Add<TLabel>("MsgLB");
        panel = Add<TPanel>("KeyPanel");
        // inner's parent is the panel, not the form, so it is not among the controls the engine
        // places.
        inner = new TwqSkinButton(form);
        inner->SetName("C1BM");
        inner->SetParent(panel);
        inner->SetBounds(3, 4, 50, 30);
        // Each strip is a row of frames: start.bmp is 3 frames of 20 (60 wide), stop.bmp 4 of 30
        // (120 wide), digits.bmp 11 of 12, and slider.bmp 2 of 10.
        kx::test::Strip(3, 20, 16, true).SaveToFile(dir / "start.bmp");
        kx::test::Strip(4, 30, 18).SaveToFile(dir / "stop.bmp");
        kx::test::Strip(11, 12, 20).SaveToFile(dir / "digits.bmp");
        kx::test::Solid(300, 200, clBlue).SaveToFile(dir / "back.bmp");
        kx::test::Solid(120, 8, clGreen).SaveToFile(dir / "bar.bmp");
        kx::test::Strip(2, 10, 14).SaveToFile(dir / "slider.bmp");
    }
    // The form owns every control created with it, so freeing it frees them all.
    void TearDown() override { form->Free(); }
    template <class T>
    T* Add(const char* name) {
        auto* c = new T(form);
        c->SetName(name);
        c->SetParent(form);
        return c;
    }
    // Each call replaces the whole file, always under a [MainWnd] header.
    void Ini(const std::string& body) { kx::test::WriteFile(dir / "Skin.ini", "[MainWnd]\r\n" + body); }
    // A new engine is made for each call, so only the controls themselves carry state from one
    // load to the next.
    bool Load() { return CSkinEngine(form).LoadSkin(dir.path()); }

    kx::test::TempDir dir;
    TForm* form = nullptr;
    TwqSkinForm* back;
    TwqSkinButton *start, *stop, *inner;
    TwqLinkButton* link;
    TwqSkinNumber *hour, *vol;
    TwqSkinTrackBar* bar;
    TLabel* label;
    TPanel* panel;
};
}  // namespace

TEST_F(SkinEngineTest, PlacesControlsAndLoadsEverySkinnedClass) {
    start->SetBounds(1, 2, 50, 30);
    Ini("MainWnd=back.bmp\r\n"
        "MainSkinFormPos=0,0\r\n"
        "StartBMRect=10, 20, 110, 45\r\n"       // size 100 x 25, then the skin sizes it
        "StopBMRect=10, 20, 110, 45\r\n"
        "StopBMPos=200, 210\r\n"                // the place of Pos wins, Rect's size stays
        "MsgLBRect=10, 20, 110\r\n"             // two commas: unchanged
        "MsgLBPos=140, 29\r\n"
        "StartBMSkin=start.bmp, 3\r\n"
        "WebBMSkin=start.bmp, 3\r\n"            // a link button is not skinned
        "WebBMPos=7, 8\r\n"
        "HourNum1Skin=digits.bmp, 11\r\n"
        "VolNumSkin=digits.bmp, 10\r\n"
        "VolNumMask=0\r\n"
        "VolBarSkin=bar.bmp\r\n"
        "VolBarSliderSkin=slider.bmp, 2\r\n"
        "VolBarPos=20, 150\r\n"
        "C1BMPos=90, 90\r\n"                    // inside a panel: not visited
        "C1BMSkin=start.bmp, 3\r\n");
    // The label's width is saved to show that a three-value Rect leaves it alone while Pos still
    // moves it.
    int labelWidth = label->Width();
    ASSERT_TRUE(Load());

    // The background bitmap sets the form's client width to 300 and uses magenta as its
    // transparent colour.
    EXPECT_EQ(back->Glyph()->Width(), 300);
    EXPECT_EQ(back->TransparentColor(), 0xFF00FF);
    EXPECT_EQ(form->ClientWidth(), 300);

    // Rect places StartBM at 10, 20, and the skin then resizes it to one frame: 60 / 3 = 20.
    EXPECT_EQ(start->Left(), 10);
    EXPECT_EQ(start->Top(), 20);
    EXPECT_EQ(start->Width(), 20);  // one frame of the strip
    EXPECT_EQ(start->DivNum(), 3);
    EXPECT_TRUE(start->Mask());

    EXPECT_EQ(stop->Left(), 200);
    EXPECT_EQ(stop->Top(), 210);
    // StopBM has no Skin entry, so it keeps the 100 x 25 size from Rect and gets no graphic.
    EXPECT_EQ(stop->Width(), 100);
    EXPECT_EQ(stop->Height(), 25);
    EXPECT_EQ(stop->Skin()->Graphic(), nullptr);

    EXPECT_EQ(label->Left(), 140);
    EXPECT_EQ(label->Top(), 29);
    EXPECT_EQ(label->Width(), labelWidth);

    // The link button is moved by Pos, but its Skin entry is ignored.
    EXPECT_EQ(link->Left(), 7);
    EXPECT_EQ(link->Skin()->Graphic(), nullptr);
    EXPECT_FALSE(link->Mask());

    // A digit display's Max is the count minus one, so 11 frames give 10, and its width is one
    // 12-pixel frame.
    EXPECT_EQ(hour->Max(), 10);
    EXPECT_EQ(hour->Width(), 12);
    EXPECT_TRUE(hour->Mask());   // no Mask key: on
    EXPECT_EQ(vol->Min(), 0);
    EXPECT_EQ(vol->Max(), 9);    // count 10
    EXPECT_FALSE(vol->Mask());

    // The track bar takes its width from the 120-pixel bar bitmap; its slider is one of 2 frames,
    // 20 / 2 = 10 wide.
    EXPECT_EQ(bar->Width(), 120);
    EXPECT_EQ(bar->SliderDivNum(), 2);
    EXPECT_EQ(bar->Slider()->Width(), 10);
    EXPECT_EQ(bar->Left(), 20);

    // Controls inside the panel are not visited, so C1BM keeps the bounds set in SetUp.
    EXPECT_EQ(inner->Left(), 3);
    EXPECT_EQ(inner->Top(), 4);
    EXPECT_EQ(inner->Skin()->Graphic(), nullptr);
}

TEST_F(SkinEngineTest, EntriesWithoutACountOrAKeyChangeNothing) {
    stop->SetDivNum(2);
    Ini("StopBMSkin=stop.bmp\r\n"
        "HourNum1Skin=digits.bmp\r\n");
    ASSERT_TRUE(Load());
    // Without a count, the Skin entry loads nothing: StopBM keeps its 2 frames and no graphic, and
    // HourNum1 keeps its Max of 9.
    EXPECT_EQ(stop->DivNum(), 2);
    EXPECT_EQ(stop->Skin()->Graphic(), nullptr);
    EXPECT_FALSE(stop->Mask());
    EXPECT_EQ(hour->Max(), 9);
    EXPECT_EQ(hour->Skin()->Graphic(), nullptr);
    EXPECT_TRUE(hour->Mask());  // the flag is read in any case
}

TEST_F(SkinEngineTest, AButtonCountOutsideOneToFourKeepsTheOldCount) {
    Ini("StopBMSkin=stop.bmp, 5\r\n");
    ASSERT_TRUE(Load());
    // A count of 5 is refused and the old count of 3 is kept, yet the bitmap still loads, so the
    // 120-pixel strip is split into 3 frames of 40.
    EXPECT_EQ(stop->DivNum(), 3);
    EXPECT_EQ(stop->Width(), 120 / 3);
    EXPECT_TRUE(stop->Mask());
}

TEST_F(SkinEngineTest, NoSkinIniChangesNothing) {
    start->SetBounds(1, 2, 50, 30);
    EXPECT_FALSE(Load());
    EXPECT_EQ(start->Left(), 1);
    // Only Skin.ini itself is read, so a file with a similar name is ignored; a folder that does
    // not exist also makes LoadSkin return false.
    kx::test::WriteFile(dir / "Skin.ini.bak", "[MainWnd]\r\nStartBMPos=9,9\r\n");
    EXPECT_FALSE(CSkinEngine(form).LoadSkin(dir / "missing"));
    EXPECT_EQ(start->Left(), 1);
}

TEST_F(SkinEngineTest, TheFirstErrorEndsTheSkinAndNamesWhereItHappened) {
    start->SetBounds(1, 2, 50, 30);
    hour->SetBounds(5, 5, 24, 40);
    Ini("StartBMPos=30, 40\r\n"
        "StopBMRect=1, 2, x, 4\r\n"
        "HourNum1Pos=70, 80\r\n");
    // The bad Rect value throws out of Load, and the message must name the section, the key and
    // the file.
    try {
        Load();
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        std::string m = e.Message();
        EXPECT_NE(m.find("[MainWnd]"), std::string::npos) << m;
        EXPECT_NE(m.find("StopBMRect"), std::string::npos) << m;
        EXPECT_NE(m.find(dir / "Skin.ini"), std::string::npos) << m;
    }
    // StartBMPos comes before the bad StopBMRect and is applied, while HourNum1Pos after it is
    // never reached.
    EXPECT_EQ(start->Left(), 30);  // before the error: changed
    EXPECT_EQ(hour->Left(), 5);    // after it: as it was
}

TEST_F(SkinEngineTest, ABitmapThatFailsLeavesItsControlAsItWas) {
    // outside.bmp really exists in the parent folder, so the "../outside.bmp" case shows that an
    // existing file outside the skin folder still fails to open.
    kx::test::Solid(30, 30, clRed).SaveToFile(dir / "../outside.bmp");
    std::string whole = kx::test::ReadFile(dir / "stop.bmp");
    // cut.bmp is stop.bmp without its last 100 bytes.
    kx::test::WriteFile(dir / "cut.bmp", whole.substr(0, whole.size() - 100));
    kx::test::WriteFile(dir / "text.bmp", "not a bitmap");
    struct Case {
        const char* entry;
        bool invalid;  // EInvalidGraphic, else EFOpenError
    } cases[] = {{"missing.bmp", false},    {"../outside.bmp", false}, {"sub/stop.bmp", false},
                 {"sub\\stop.bmp", false},  {"C:stop.bmp", false},     {"/etc/stop.bmp", false},
                 {"..", false},             {"cut.bmp", true},         {"text.bmp", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // StartBM gets a skin first; StopBM's bitmap fails; VolNum after it is not reached.
        stop->SetDivNum(2);
        stop->Skin()->Bitmap()->Assign(kx::test::Strip(2, 25, 10));
        const TRect before = stop->BoundsRect();
        start->Skin()->Clear();
        Ini(std::string("StartBMSkin=start.bmp, 3\r\nStopBMSkin=") + c.entry + ", 4\r\nVolNumSkin=digits.bmp, 11\r\n");
        std::string message;
        bool invalid = false;
        try {
            Load();
        } catch (const EInvalidGraphic& e) {
            message = e.Message();
            invalid = true;
        } catch (const EFOpenError& e) {
            message = e.Message();
        }
        ASSERT_FALSE(message.empty());
        EXPECT_EQ(invalid, c.invalid);
        EXPECT_NE(message.find("[MainWnd] StopBMSkin"), std::string::npos) << message;
        EXPECT_NE(message.find(dir / "Skin.ini"), std::string::npos) << message;
        // After the failure, StopBM keeps its 2 frames, its 50-pixel skin, its mask and its
        // bounds; StartBM, which comes before it, has its 60-pixel strip, and VolNum, which comes
        // after it, has none.
        EXPECT_EQ(stop->DivNum(), 2);
        EXPECT_EQ(stop->Skin()->Width(), 50);
        EXPECT_FALSE(stop->Mask());
        EXPECT_TRUE(SameRect(stop->BoundsRect(), before));
        EXPECT_EQ(start->Skin()->Width(), 60);
        EXPECT_EQ(vol->Skin()->Graphic(), nullptr);
    }
}

TEST_F(SkinEngineTest, ABackgroundThatFailsKeepsTheFormsShape) {
    Ini("MainWnd=back.bmp\r\n");
    ASSERT_TRUE(Load());
    // The window mask made from back.bmp is kept for comparison.
    QRegion shape = form->Widget()->mask();
    Ini("MainWnd=missing.bmp\r\n");
    EXPECT_THROW(Load(), EFOpenError);
    EXPECT_EQ(back->Glyph()->Width(), 300);
    // The XOR of the two regions is empty only if the mask is unchanged after the failed load.
    EXPECT_TRUE(form->Widget()->mask().xored(shape).isEmpty());
}

// Numbers at the ends of 32 bits: every sum and difference of a skin is
// checked, and a place a control cannot take (outside Qt's widget range) is
// refused as a bad number is: EConvertError naming the key, the control as it was.
TEST_F(SkinEngineTest, PlacesAndCountsOutOfRangeAreRefusedAsBadNumbers) {
    // TypeIMG and DHour1Num exist only in this test, as a plain image and a second digit display.
    auto* type = Add<TImage>("TypeIMG");
    auto* dhour = Add<TwqSkinNumber>("DHour1Num");
    // MaxControlCoord bounds every coordinate and size a control may take; max and min are its
    // text forms, used to build lines.
    const std::string max = std::to_string(MaxControlCoord), min = std::to_string(-MaxControlCoord);
    // Each case names the control its line affects, so a refused line can be shown to leave that
    // control's bounds as they were.
    struct Case {
        std::string line;
        TControl* control;  // the control the line is about
        bool refused;
    } cases[] = {
        {"TypeIMGRect=-2147483648, 48, 2147483647, 72", type, true},   // right - left leaves 32 bits
        {"DHour1NumPos=2147483647, 222", dhour, true},                 // x + width leaves 32 bits
        {"TypeIMGRect=0, 0, 2147483647, 30", type, true},
        {"TypeIMGRect=2147483647, 0, 2147483647, 30", type, true},
        {"TypeIMGRect=0, -2147483648, 10, -2147483648", type, true},
        {"TypeIMGRect=" + min + ", 0, " + max + ", 30", type, true},    // 2 x the widest control
        {"TypeIMGRect=0, " + max + ", 1, -" + max, type, false},        // negative height: 0, as before
        {"TypeIMGRect=0x7FFFFFFF, 0, 1, 1", type, true},               // hex numbers count too
        {"TypeIMGRect=-$80000000, 0, 1, 1", type, true},
        {"TypeIMGRect=2147483648, 0, 1, 1", type, true},               // no 32-bit integer at all
        {"TypeIMGRect=" + min + ", " + min + ", 0, 0", type, false},    // the widest control there is
        {"StartBMPos=-2147483648, -2147483648", start, true},
        {"StartBMPos=" + max + ", 0", start, false},
        {"StartBMPos=0, " + std::to_string(MaxControlCoord + 1), start, true},
        {"MsgLBPos=" + min + ", " + max, label, false},
        {"DHour1NumSkin=digits.bmp, -2147483648", dhour, true},        // Max = count - 1 leaves 32 bits
        {"DHour1NumSkin=digits.bmp, 2147483647", dhour, false},        // Max 2147483646: no usable strip
        {"DHour1NumSkin=digits.bmp, -2147483647", dhour, false},       // Max below Min: the placeholder
        {"StopBMSkin=stop.bmp, -2147483648", stop, false},             // frames outside 1..4: kept
        {"VolBarSliderSkin=slider.bmp, 2147483647", bar, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // key is the text before "=", which the error message must name after "[MainWnd] ".
        const std::string key = c.line.substr(0, c.line.find('='));
        const TRect before = c.control->BoundsRect();
        // The form is not rebuilt between cases, so accepted lines add up, and the checks after
        // the loop see the last accepted value for each control.
        Ini(c.line + "\r\n");
        if (c.refused) {
            try {
                Load();
                ADD_FAILURE() << "accepted";
            } catch (const EConvertError& e) {
                EXPECT_NE(e.Message().find("[MainWnd] " + key), std::string::npos) << e.Message();
            }
            EXPECT_TRUE(SameRect(c.control->BoundsRect(), before));
        } else {
            EXPECT_NO_THROW(Load());
        }
        // Whatever was accepted or refused, every control on the form must stay within plus or
        // minus MaxControlCoord and have a size between 0 and MaxControlCoord.
        for (int i = 0; i < form->ControlCount(); ++i) {
            TControl* x = form->Controls(i);
            EXPECT_LE(std::abs(x->Left()), MaxControlCoord) << x->Name();
            EXPECT_LE(std::abs(x->Top()), MaxControlCoord) << x->Name();
            EXPECT_GE(x->Width(), 0) << x->Name();
            EXPECT_LE(x->Width(), MaxControlCoord) << x->Name();
            EXPECT_GE(x->Height(), 0) << x->Name();
            EXPECT_LE(x->Height(), MaxControlCoord) << x->Name();
        }
    }
    // What the accepted lines did.
    EXPECT_EQ(type->Left(), -MaxControlCoord);
    EXPECT_EQ(type->Width(), MaxControlCoord);
    EXPECT_EQ(start->Left(), MaxControlCoord);
    EXPECT_EQ(label->Left(), -MaxControlCoord);
    EXPECT_EQ(label->Top(), MaxControlCoord);
    // DHour1Num's last accepted count, -2147483647, gives Max = count - 1 = INT32_MIN, which lies
    // below Min.
    EXPECT_EQ(dhour->Min(), 0);
    EXPECT_EQ(dhour->Max(), INT32_MIN);
    EXPECT_EQ(dhour->Width(), 24);  // the placeholder
    // Neither out-of-range frame count was taken, so StopBM and the slider both keep 3.
    EXPECT_EQ(stop->DivNum(), 3);
    EXPECT_EQ(bar->SliderDivNum(), 3);
    // The refusal reads as the author's error.
    Ini("TypeIMGRect=-2147483648, 48, 2147483647, 72\r\n");
    try {
        Load();
        FAIL() << "accepted";
    } catch (const EConvertError& e) {
        // -2147483648 already lies outside -MaxControlCoord..MaxControlCoord, so the message
        // reports that number before any difference is taken, then names the section, key and file
        // in parentheses.
        EXPECT_EQ(e.Message(), "'-2147483648, 48, 2147483647, 72' is not a valid rectangle: -2147483648 lies outside " +
                                   min + ".." + max + " ([MainWnd] TypeIMGRect in " + (dir / "Skin.ini") + ")");
    }
    Ini("TypeIMGRect=" + min + ", 0, " + max + ", 30\r\n");
    try {
        Load();
        FAIL() << "accepted";
    } catch (const EConvertError& e) {
        // Both ends are in range here, but right - left = 2 x MaxControlCoord is wider than any
        // control may be, so the width is what gets reported.
        EXPECT_NE(e.Message().find("its width (right - left) is out of range"), std::string::npos) << e.Message();
    }
}
