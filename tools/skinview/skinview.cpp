// kxskinview: puts skinned controls on a borderless form on the screen, for
// the X11 tests and for anyone checking a skin. Prints "ready" once the form
// is painted; runs until the form is closed.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SeSkin.h"
#include "foundation/Wqbutton.h"
#include "foundation/Wqform.h"
#include "foundation/Wqnumber.h"
#include "foundation/Wqtrackbar.h"
#include "foundation/mainwnd_controls.h"
#include "platform/cmdline.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"
#include "vcl/sysutils.h"

using namespace kx::foundation;

namespace {

// The first form places loose controls on a given background; the second loads a whole skin folder
// onto the main window's controls.
const char* kUsage =
    "usage: kxskinview [--at X,Y] --form GLYPH.bmp\n"
    "         [--button FILE,FRAMES,X,Y[,disabled]]... [--number FILE,FRAMES,VALUE,X,Y]...\n"
    "         [--trackbar BAR,SLIDER,FRAMES,X,Y,MIN,MAX,POS]...\n"
    "       kxskinview [--at X,Y] --skin FOLDER [--kind K] [--value NAME=V]...\n";

// Usage errors and load errors are separate types so that main can print the usage text and exit
// with 1 for the first and exit with 2 for the second.
struct UsageError {
    std::string text;
};
struct LoadError {
    std::string text;
};

// Splits on every comma and keeps empty fields: "1,,2" gives three fields and an empty value gives
// one empty field. The count must lie between least and most.
std::vector<std::string> Fields(const std::string& value, size_t least, size_t most, const std::string& option) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        out.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (out.size() < least || out.size() > most) throw UsageError{option + " " + value + ": wrong number of fields"};
    return out;
}

int Number(const std::string& text, const std::string& option) {
    int v = 0;
    if (!vcl::TryStrToInt(text, v)) throw UsageError{option + ": '" + text + "' is not a number"};
    return v;
}

// A bitmap file: loaded here, so that a bad one ends the run before a window shows.
vcl::TBitmap Load(const std::string& file) {
    vcl::TBitmap b;
    try {
        b.LoadFromFile(file);
    } catch (const vcl::Exception& e) {
        throw LoadError{file + ": " + e.Message()};
    }
    return b;
}

// Returns the picture it filled, so that the call can be passed straight to SetSliderSkin.
vcl::TPicture& Into(vcl::TPicture& picture, const vcl::TBitmap& bitmap) {
    picture.Bitmap()->Assign(bitmap);
    return picture;
}

class TSkinViewWnd : public vcl::TForm {
public:
    explicit TSkinViewWnd(vcl::TComponent* owner) : TForm(owner) {
        SetName("SkinViewWnd");
        SetCaption("kxskinview");
    }
};

struct Options {
    int x = 0, y = 0;
    std::string form, skin;
    // Passed to MainBackgroundFor and ShowMainControlsForKind when no --kind is given.
    int kind = 1;
    std::vector<std::string> buttons, numbers, trackbars, values;
};

// Declared ahead because Parse checks --value names before the definition further down.
bool IsDigitName(const std::string& name);

Options Parse(const std::vector<std::string>& args) {
    Options o;
    // Starts at 1 to skip the program name. Options with a single value keep the last one given;
    // the list options gather every occurrence.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return args[++i];
        };
        if (a == "--at") {
            auto f = Fields(next(), 2, 2, a);
            o.x = Number(f[0], a);
            o.y = Number(f[1], a);
        } else if (a == "--form") o.form = next();
        else if (a == "--skin") o.skin = next();
        else if (a == "--kind") o.kind = Number(next(), a);
        else if (a == "--button") o.buttons.push_back(next());
        else if (a == "--number") o.numbers.push_back(next());
        else if (a == "--trackbar") o.trackbars.push_back(next());
        else if (a == "--value") o.values.push_back(next());
        else throw UsageError{"unknown option " + a};
    }
    // True both when both are empty and when both are set, so exactly one of the two must be
    // given.
    if (o.form.empty() == o.skin.empty()) throw UsageError{"give either --form or --skin"};
    // Every --value is checked here, before any window exists; ApplyMainSkin later splits and
    // converts them without checking again.
    for (const auto& v : o.values) {
        size_t eq = v.find('=');
        int value = 0;
        if (eq == std::string::npos || !IsDigitName(v.substr(0, eq)) || !vcl::TryStrToInt(v.substr(eq + 1), value))
            throw UsageError{"--value " + v + ": give a digit display's name and a number"};
    }
    return o;
}

void BuildControls(TSkinViewWnd* f, const Options& o) {
    // The background control is created first, from the --form bitmap.
    auto* back = new TwqSkinForm(f);
    back->SetName("SkinForm");
    back->SetParent(f);
    back->Glyph()->Assign(Load(o.form));
    // One counter runs across buttons, numbers and trackbars, so every control gets a distinct
    // name such as Button1 or Number2.
    int n = 0;
    for (const auto& spec : o.buttons) {
        auto v = Fields(spec, 4, 5, "--button");
        if (v.size() == 5 && v[4] != "disabled") throw UsageError{"--button " + spec + ": last field is 'disabled'"};
        // The bitmap is loaded before the control is created, so that a bad file ends the run
        // before the control exists.
        vcl::TBitmap skin = Load(v[0]);
        auto* b = new TwqSkinButton(f);
        b->SetName("Button" + std::to_string(++n));
        b->SetParent(f);
        b->SetDivNum(Number(v[1], "--button"));
        b->Skin()->Bitmap()->Assign(skin);
        b->SetMask(true);
        b->SetLeft(Number(v[2], "--button"));
        b->SetTop(Number(v[3], "--button"));
        if (v.size() == 5) b->SetEnabled(false);
    }
    for (const auto& spec : o.numbers) {
        auto v = Fields(spec, 5, 5, "--number");
        vcl::TBitmap skin = Load(v[0]);
        auto* d = new TwqSkinNumber(f);
        d->SetName("Number" + std::to_string(++n));
        d->SetParent(f);
        d->SetMin(0);
        // Values run from 0 to FRAMES - 1, one per frame of the strip.
        d->SetMax(Number(v[1], "--number") - 1);
        d->Skin()->Bitmap()->Assign(skin);
        d->SetMask(true);
        d->SetValue(Number(v[2], "--number"));
        d->SetLeft(Number(v[3], "--number"));
        d->SetTop(Number(v[4], "--number"));
    }
    for (const auto& spec : o.trackbars) {
        auto v = Fields(spec, 8, 8, "--trackbar");
        vcl::TBitmap bar = Load(v[0]), slider = Load(v[1]);
        auto* t = new TwqSkinTrackBar(f);
        t->SetName("TrackBar" + std::to_string(++n));
        t->SetParent(f);
        t->SetSliderDivNum(Number(v[2], "--trackbar"));
        vcl::TPicture sliderSkin;
        t->SetSliderSkin(Into(sliderSkin, slider));
        t->BarSkin()->Bitmap()->Assign(bar);
        t->SetLeft(Number(v[3], "--trackbar"));
        t->SetTop(Number(v[4], "--trackbar"));
        t->SetMin(Number(v[5], "--trackbar"));
        t->SetMax(Number(v[6], "--trackbar"));
        // The position is set last, after the minimum and maximum it lies between.
        t->SetPosition(Number(v[7], "--trackbar"));
    }
}

// ---- a whole skin on the main window's controls -----------------------------------
bool IsDigitName(const std::string& name) { return IsMainDigitName(name); }

void BuildMainWindow(TSkinViewWnd* f) {
    f->SetName("MainWnd");
    BuildMainWindowControls(f);
}

// Returns false when a step of the skin failed (said on stderr).
bool ApplyMainSkin(TSkinViewWnd* f, const Options& o) {
    bool ok = true;
    auto report = [&](const std::string& text) {
        std::fprintf(stderr, "kxskinview: %s\n", text.c_str());
        ok = false;
    };
    std::string folder = o.skin;
    // Files are found by appending their names to the folder, so it must end in a slash.
    if (folder.empty() || folder.back() != '/') folder += '/';
    try {
        // The engine lives only inside the try; a false return or an exception is reported, and
        // the steps below still run.
        CSkinEngine engine(f);
        if (!engine.LoadSkin(folder)) report("no Skin.ini in " + folder);
    } catch (const vcl::Exception& e) {
        report(e.Message());
    }
    // The background of the device's kind, as the main window loads it.
    const char* background = MainBackgroundFor(o.kind);
    try {
        // The background is loaded on its own, by the kind's file name, onto the control named
        // MainSkinForm; if no such control exists, this is skipped without a word.
        if (auto* back = dynamic_cast<TwqSkinForm*>(f->FindComponent("MainSkinForm")))
            back->Glyph()->LoadFromFile(folder + background);
    } catch (const vcl::Exception& e) {
        report(e.Message());
    }
    ShowMainControlsForKind(f, o.kind);
    if (auto* msg = dynamic_cast<vcl::TLabel*>(f->FindComponent("MsgLB"))) msg->SetCaption("");
    if (auto* type = dynamic_cast<vcl::TImage*>(f->FindComponent("TypeIMG"))) type->Picture()->Clear();
    // Returns null for a name that is not a TwqSkinNumber, and each use below then skips that
    // name.
    auto digit = [&](const std::string& name) { return dynamic_cast<TwqSkinNumber*>(f->FindComponent(name)); };
    for (const char* n : {"ListChara1", "ListChara2", "DListChara1", "DListChara2"})
        if (auto* d = digit(n)) d->SetValue(10);
    if (auto* d = digit("VolNum")) d->SetValue(7);
    for (const auto& v : o.values) {
        size_t eq = v.find('=');
        // Parse has already checked both the name and the number; values given afterwards override
        // the defaults above.
        if (auto* d = digit(v.substr(0, eq))) d->SetValue(vcl::StrToInt(v.substr(eq + 1)));
    }
    return ok;
}

// Says "ready" once the form has been painted on the server.
class ReadyWatch : public QObject {
public:
    explicit ReadyWatch(QWidget* form) : form_(form) { form->installEventFilter(this); }

protected:
    // On the first paint only, a check is scheduled for 150 ms later. If by then the window is
    // exposed, "ready" is printed; otherwise painted_ is cleared and another paint is asked for,
    // so the check runs again. Returning false lets every paint go through as usual.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            // After this paint has been flushed to the server.
            QTimer::singleShot(150, this, [this] {
                if (form_ && form_->windowHandle() && form_->windowHandle()->isExposed()) {
                    std::printf("ready\n");
                    std::fflush(stdout);
                } else {
                    painted_ = false;
                    if (form_) form_->update();
                }
            });
        }
        return false;
    }

private:
    // A QPointer becomes null if the form is destroyed, which the timer's check tests before use.
    QPointer<QWidget> form_;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    kx::platform::SetCommandLine(argc, argv);
    std::vector<std::string> args(argv, argv + argc);
    Options o;
    try {
        // Options are parsed before the application is initialised, so a usage error exits with 1
        // without touching the display.
        o = Parse(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kxskinview: %s\n%s", e.text.c_str(), kUsage);
        return 1;
    }
    vcl::Application->Initialize();
    vcl::Application->SetTitle("kxskinview");
    TSkinViewWnd* form = nullptr;
    try {
        form = vcl::Create<TSkinViewWnd>(vcl::Application);
        vcl::Application->SetMainForm(form);
        if (o.skin.empty()) {
            BuildControls(form, o);
        } else {
            // A skin that fails is reported; the form shows what was applied.
            BuildMainWindow(form);
            // Its result is not used: failures have already been printed, and the form is shown
            // anyway.
            ApplyMainSkin(form, o);
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kxskinview: %s\n%s", e.text.c_str(), kUsage);
        return 1;
    } catch (const LoadError& e) {
        std::fprintf(stderr, "kxskinview: cannot load %s\n", e.text.c_str());
        return 2;
    }
    form->SetLeft(o.x);
    form->SetTop(o.y);
    // The watch must outlive Run, since its timer and filter act during the event loop.
    ReadyWatch watch(form);
    vcl::Application->Run();
    form->Free();
    return 0;
}
