// Skin.ini under mutation, applied by the skin engine to a form like the main
// window, fresh and over a skin it already shows: nothing crashes; a skin is
// applied whole or ends with the error of a bad value (EConvertError), a file
// (EFOpenError) or a bitmap (EInvalidGraphic); no control is ever placed or
// sized where a widget cannot be; controls whose lines the damage did not reach
// end as the unmutated skin leaves them; and a line the engine refuses, left
// whole, still ends the skin. Besides a good skin, the seeds hold numbers at
// the ends of 32 bits and of a control's range (docs/fuzzing.md).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/SeSkin.h"
#include "foundation/Wqbutton.h"
#include "foundation/Wqform.h"
#include "foundation/Wqnumber.h"
#include "foundation/Wqtrackbar.h"
#include "mutator.h"
#include "platform/win32.h"
#include "testutil.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace {
using namespace kx::fuzz;
using kx::foundation::CSkinEngine;
using kx::foundation::TwqLinkButton;
using kx::foundation::TwqSkinButton;
using kx::foundation::TwqSkinForm;
using kx::foundation::TwqSkinNumber;
using kx::foundation::TwqSkinTrackBar;
using kx::test::ReadFile;
using kx::test::WriteFile;
using vcl::MaxControlCoord;

std::string Folder() { return std::string(std::getenv("KX_TEST_TMP")) + "/skin"; }
std::string IniPath() { return Folder() + "/Skin.ini"; }

// A strip of frames, each w x h, with magenta corners as skins draw them.
vcl::TBitmap Strip(int frames, int w, int h) {
    vcl::TBitmap b;
    b.SetSize(frames * w, h);
    for (int k = 0; k < frames; ++k) {
        b.Canvas()->Brush.Color = vcl::RGB(30 * k + 10, 200 - 15 * k, 90);
        b.Canvas()->FillRect(vcl::Rect(k * w, 0, k * w + w, h));
        b.Canvas()->Brush.Color = 0xFF00FF;
        b.Canvas()->FillRect(vcl::Rect(k * w, 0, k * w + 2, 2));
    }
    return b;
}

// The main window's kinds of controls, by name; KeyPanel holds C1BM, which the
// engine never visits.
struct SkinWnd {
    vcl::TForm* form;
    std::vector<vcl::TControl*> controls;  // directly on the form, C1BM last
    SkinWnd() {
        form = vcl::Create<vcl::TForm>(nullptr);
        form->SetName("MainWnd");
        form->SetBounds(0, 0, 400, 300);
        Add<TwqSkinForm>("MainSkinForm");
        Add<TwqSkinButton>("StartBM");
        Add<TwqSkinButton>("StopBM");
        Add<TwqLinkButton>("WebBM");
        Add<TwqSkinNumber>("HourNum1");
        Add<TwqSkinNumber>("DHour1Num");
        Add<TwqSkinNumber>("VolNum");
        Add<TwqSkinTrackBar>("VolBar");
        Add<vcl::TLabel>("MsgLB")->SetCaption("Ready");
        Add<vcl::TImage>("TypeIMG");
        auto* panel = Add<vcl::TPanel>("KeyPanel");
        auto* inner = new TwqSkinButton(form);
        inner->SetName("C1BM");
        inner->SetParent(panel);
        inner->SetBounds(3, 4, 50, 30);
        controls.push_back(inner);
    }
    ~SkinWnd() { form->Free(); }
    template <class T>
    T* Add(const char* name) {
        auto* c = new T(form);
        c->SetName(name);
        c->SetParent(form);
        controls.push_back(c);
        return c;
    }

    // What a skin can change of each control.
    std::map<std::string, std::string> State() const {
        std::map<std::string, std::string> s;
        for (vcl::TControl* c : controls) {
            std::string v = std::to_string(c->Left()) + "," + std::to_string(c->Top()) + " " +
                            std::to_string(c->Width()) + "x" + std::to_string(c->Height());
            const std::string cls = c->ClassName();
            if (auto* b = dynamic_cast<TwqSkinButton*>(c))
                v += " frames " + std::to_string(b->DivNum()) + " skin " + std::to_string(b->Skin()->Width()) +
                     " mask " + std::to_string(b->Mask());
            if (auto* n = dynamic_cast<TwqSkinNumber*>(c))
                v += " range " + std::to_string(n->Min()) + ".." + std::to_string(n->Max()) + " mask " +
                     std::to_string(n->Mask());
            if (auto* t = dynamic_cast<TwqSkinTrackBar*>(c))
                v += " bar " + std::to_string(t->BarSkin()->Width()) + " slider " +
                     std::to_string(t->SliderDivNum());
            if (auto* f = dynamic_cast<TwqSkinForm*>(c))
                v += " glyph " + std::to_string(f->Glyph()->Width()) + " form " +
                     std::to_string(form->ClientWidth()) + "x" + std::to_string(form->ClientHeight());
            s[c->Name()] = v;
        }
        return s;
    }

    // Every control lies where a widget can: no edge of it leaves 32 bits.
    void ExpectInRange() const {
        for (vcl::TControl* c : controls) {
            EXPECT_LE(std::abs(c->Left()), MaxControlCoord) << c->Name();
            EXPECT_LE(std::abs(c->Top()), MaxControlCoord) << c->Name();
            EXPECT_TRUE(c->Width() >= 0 && c->Width() <= MaxControlCoord) << c->Name() << " " << c->Width();
            EXPECT_TRUE(c->Height() >= 0 && c->Height() <= MaxControlCoord) << c->Name() << " " << c->Height();
        }
    }
};

// Applies the skin folder: "" when applied, else the class of its error.
std::string Apply(SkinWnd& wnd) {
    try {
        return CSkinEngine(wnd.form).LoadSkin(Folder()) ? "" : "no Skin.ini";
    } catch (const vcl::EConvertError&) {
        return "EConvertError";
    } catch (const vcl::EFOpenError&) {
        return "EFOpenError";
    } catch (const vcl::EInvalidGraphic&) {
        return "EInvalidGraphic";
    } catch (const std::exception& e) {
        return std::string("unexpected error: ") + e.what();
    }
}

// The good skin: every key of every class, written by the platform's INI writer.
const char* kGood[][2] = {
    {"MainWnd", "back.bmp"},
    {"MainSkinFormPos", "0, 0"},
    {"StartBMRect", "10, 20, 60, 50"},
    {"StartBMSkin", "start.bmp, 3"},
    {"StopBMPos", "70, 20"},
    {"StopBMSkin", "stop.bmp, 4"},
    {"WebBMPos", "130, 20"},
    {"WebBMSkin", "start.bmp, 3"},
    {"HourNum1Pos", "20, 100"},
    {"HourNum1Skin", "digits.bmp, 11"},
    {"HourNum1Mask", "1"},
    {"DHour1NumPos", "40, 100"},
    {"DHour1NumSkin", "digits.bmp, 11"},
    {"VolNumRect", "60, 100, 80, 130"},
    {"VolNumSkin", "vol.bmp, 15"},
    {"VolNumMask", "0"},
    {"VolBarPos", "20, 150"},
    {"VolBarSkin", "bar.bmp"},
    {"VolBarSliderSkin", "slider.bmp, 2"},
    {"MsgLBPos", "100, 100"},
    {"TypeIMGRect", "200, 100, 260, 140"},
    {"KeyPanelPos", "150, 150"},
    {"C1BMPos", "5, 5"},
};

// Numbers at the ends of 32 bits and of a control's range, each planted alone
// in the good skin. refused: the engine ends the skin there.
struct Extreme {
    const char* key;
    const char* value;
    bool refused;
};
const Extreme kExtremes[] = {
    {"TypeIMGRect", "-2147483648, 48, 2147483647, 72", true},
    {"DHour1NumPos", "2147483647, 222", true},
    {"StartBMRect", "0, 0, 2147483647, 30", true},
    {"VolNumRect", "2147483647, -2147483648, -2147483648, 2147483647", true},
    {"MsgLBPos", "-2147483648, -1", true},
    {"KeyPanelPos", "0, 16777216", true},
    {"TypeIMGRect", "-16777215, 0, 16777215, 30", true},
    {"StopBMRect", "0x7FFFFFFF, 0, 1, 1", true},
    {"WebBMPos", "-$80000000, 0", true},
    {"HourNum1Skin", "digits.bmp, -2147483648", true},
    {"StopBMSkin", "stop.bmp, 2147483647", false},
    {"VolBarSliderSkin", "slider.bmp, -2147483648", false},
    {"VolNumSkin", "vol.bmp, -2147483647", false},
    {"KeyPanelPos", "16777215, -16777215", false},
    {"TypeIMGRect", "-16777215, -16777215, 0, 0", false},
    {"HourNum1Rect", "0, 0, 16777215, 16777215", false},
    {"StopBMRect", "16777215, 16777215, -16777215, -16777215", false},
};

struct SeedFile {
    std::string text;
    std::vector<std::string> lines;
    const Extreme* extreme = nullptr;
    size_t header = 0, extremeLine = 0;
    std::map<std::string, std::vector<size_t>> keyLines;  // control name: the lines of its keys
    std::map<std::string, std::string> expected;           // what it gives a fresh form, when it applies
};

SeedFile MakeSeed(const Extreme* extreme, const std::vector<std::string>& names) {
    const std::string path = IniPath();
    std::remove(path.c_str());
    for (const auto& kv : kGood) {
        EXPECT_TRUE(kx::win::WritePrivateProfileStringA("MainWnd", kv[0], kv[1], path.c_str()));
    }
    EXPECT_TRUE(kx::win::WritePrivateProfileStringA("Other", "StartBMPos", "1, 2", path.c_str()));
    if (extreme) {
        EXPECT_TRUE(kx::win::WritePrivateProfileStringA("MainWnd", extreme->key, extreme->value, path.c_str()));
    }
    SeedFile s;
    s.text = ReadFile(path);
    s.lines = Lines(s.text);
    s.extreme = extreme;
    for (size_t i = 0; i < s.lines.size(); ++i) {
        const std::string line = Lower(s.lines[i]);
        if (line.rfind("[mainwnd]", 0) == 0) s.header = i;
        if (extreme && line.rfind(Lower(extreme->key) + "=", 0) == 0) s.extremeLine = i;
        for (const std::string& name : names)
            if (line.rfind(Lower(name), 0) == 0) s.keyLines[name].push_back(i);
    }
    // The background's key is the form's own name.
    for (size_t i = 0; i < s.lines.size(); ++i)
        if (Lower(s.lines[i]).rfind("mainwnd=", 0) == 0) s.keyLines["MainSkinForm"].push_back(i);
    return s;
}

TEST(SkinFuzz, MutatedSkinsApplyWholeOrEndWithTheErrorOfABadValue) {
    const RunPlan plan = Plan(600);
    std::filesystem::create_directories(Folder());
    Strip(3, 20, 16).SaveToFile(Folder() + "/start.bmp");
    Strip(4, 30, 18).SaveToFile(Folder() + "/stop.bmp");
    Strip(11, 12, 20).SaveToFile(Folder() + "/digits.bmp");
    Strip(15, 8, 14).SaveToFile(Folder() + "/vol.bmp");
    Strip(1, 300, 200).SaveToFile(Folder() + "/back.bmp");
    Strip(1, 120, 8).SaveToFile(Folder() + "/bar.bmp");
    Strip(2, 10, 14).SaveToFile(Folder() + "/slider.bmp");
    WriteFile(Folder() + "/notes.bmp", "not a bitmap");

    std::vector<std::string> names;
    {
        SkinWnd probe;
        for (vcl::TControl* c : probe.controls) names.push_back(c->Name());
    }
    std::vector<SeedFile> seeds{MakeSeed(nullptr, names)};
    for (const Extreme& e : kExtremes) seeds.push_back(MakeSeed(&e, names));

    // What the good skin gives a fresh form; each planted number, whole.
    {
        WriteFile(IniPath(), seeds[0].text);
        SkinWnd wnd;
        ASSERT_EQ(Apply(wnd), "");
        seeds[0].expected = wnd.State();
        EXPECT_EQ(seeds[0].expected["StartBM"], "10,20 20x16 frames 3 skin 60 mask 1");
        EXPECT_EQ(seeds[0].expected["C1BM"], "3,4 50x30 frames 3 skin 0 mask 0");
    }
    for (size_t i = 1; i < seeds.size(); ++i) {
        SCOPED_TRACE(std::string(seeds[i].extreme->key) + "=" + seeds[i].extreme->value);
        WriteFile(IniPath(), seeds[i].text);
        SkinWnd wnd;
        EXPECT_EQ(Apply(wnd), seeds[i].extreme->refused ? "EConvertError" : "");
        wnd.ExpectInRange();
        if (!seeds[i].extreme->refused) seeds[i].expected = wnd.State();
        SkinWnd skinned;  // the same over a skin already shown
        WriteFile(IniPath(), seeds[0].text);
        ASSERT_EQ(Apply(skinned), "");
        WriteFile(IniPath(), seeds[i].text);
        EXPECT_EQ(Apply(skinned), seeds[i].extreme->refused ? "EConvertError" : "");
        skinned.ExpectInRange();
    }
    if (::testing::Test::HasFailure()) return;

    MutatorOptions options;
    options.tokens = {"[MainWnd]\r\n", "[Other]\r\n", "=", ",", ", ", "\r\n", ";", "\"", "Rect=", "Pos=",
                      "Skin=", "Mask=", "2147483647", "-2147483648", "2147483648", "4294967295", "16777215",
                      "-16777215", "16777216", "0x7FFFFFFF", "$FFFFFFFF", "-$80000000", "0", "-1", "99999999999",
                      "start.bmp", "digits.bmp, ", "notes.bmp", "../back.bmp", "missing.bmp"};
    for (uint64_t c = 0; c < plan.cases; ++c) {
        if (plan.only >= 0 && c != uint64_t(plan.only)) continue;
        Rng rng(CaseSeed(plan.seed, "skin", c));
        // Half the cases start from the good skin, half from one with a planted number.
        const SeedFile& seed = rng.OneIn(2) ? seeds[0] : seeds[1 + rng.Below(seeds.size() - 1)];
        const std::string mutated = Mutate(seed.text, rng, options);
        SCOPED_TRACE("KX_FUZZ_SEED=" + std::to_string(plan.seed) + " KX_FUZZ_CASE=" + std::to_string(c) +
                     "\nfile:\n" + Escaped(mutated));
        const std::vector<std::string> after = Lines(mutated);
        const Damage d = Diff(seed.lines, after);
        const std::string damaged = DamagedText(after, d);
        const bool sectionReached = damaged.find("mainwnd") != std::string::npos;

        // A fresh form.
        WriteFile(IniPath(), mutated);
        SkinWnd wnd;
        const std::string result = Apply(wnd);
        EXPECT_EQ(result.find("unexpected"), std::string::npos) << result;
        wnd.ExpectInRange();
        if (seed.extreme && seed.extreme->refused && !sectionReached &&
            d.SpanUntouched(seed.header, seed.extremeLine) &&
            damaged.find(Lower(seed.extreme->key)) == std::string::npos) {
            EXPECT_NE(result, "") << "the refused line is whole, yet the skin applied";
        }
        if (!seed.expected.empty() && result.empty() && !sectionReached) {
            const std::map<std::string, std::string> got = wnd.State();
            for (const std::string& name : names) {
                bool reached = damaged.find(Lower(name)) != std::string::npos;
                auto lines = seed.keyLines.find(name);
                if (lines != seed.keyLines.end())
                    for (size_t line : lines->second) reached = reached || !d.SpanUntouched(seed.header, line);
                if (!reached) {
                    EXPECT_EQ(got.at(name), seed.expected.at(name)) << name;
                }
            }
        }

        // Over the good skin, as a skin chosen while the program runs.
        SkinWnd skinned;
        WriteFile(IniPath(), seeds[0].text);
        EXPECT_EQ(Apply(skinned), "");
        WriteFile(IniPath(), mutated);
        const std::string over = Apply(skinned);
        EXPECT_EQ(over.find("unexpected"), std::string::npos) << over;
        skinned.ExpectInRange();
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
