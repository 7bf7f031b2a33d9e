// The real Kestro on the X server, walked window by window by the scripted
// user: each window's texts are read with `texts` and checked (every text
// inside its control, no two texts of siblings on top of each other, no
// Chinese left in the English program, no control reaching out of its
// parent), and a picture of each is kept under
// build/artifacts/walk-*.png. Every finding fails the walk; they are also
// listed in build/artifacts/walk-findings.txt.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "kestro_run.h"
#include "screen_app.h"

namespace {
using namespace kestrorun;

struct Text {
    std::string control, kind, text;
    QRect rect;
};
struct Control {
    std::string parent;
    QRect rect;
};
struct Window {
    std::string shot;  // picture file under build/artifacts
    std::map<std::string, Control> controls;
    std::vector<Text> texts;
};

bool HasCjk(const std::string& utf8) {
    for (uint32_t c : QString::fromStdString(utf8).toUcs4())
        if ((c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF)) return true;
    return false;
}

// The control and text lines between "texts FORM" and the line's ok.
Window Parse(const std::string& err, int lineNo, const std::string& form) {
    Window w;
    const std::string start = "ui-script: texts " + form + "\n";
    const std::string end = "ui-script: " + std::to_string(lineNo) + " ok texts " + form;
    size_t to = err.find(end);
    if (to == std::string::npos) return w;
    size_t from = err.rfind(start, to);
    if (from == std::string::npos) return w;
    std::istringstream in(err.substr(from, to - from));
    std::string line;
    const std::string prefix = "ui-script: ";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream words(line.substr(prefix.size()));
        std::string what, name;
        words >> what >> name;
        name = name.substr(name.find('.') + 1);
        if (what == "control") {
            Control c;
            int x, y, wd, h;
            words >> c.parent >> x >> y >> wd >> h;
            c.rect = QRect(x, y, wd, h);
            w.controls[name] = c;
        } else if (what == "text") {
            Text t;
            t.control = name;
            int x, y, wd, h;
            words >> t.kind >> x >> y >> wd >> h;
            t.rect = QRect(x, y, wd, h);
            size_t bar = line.find(" | ");
            t.text = bar == std::string::npos ? "" : line.substr(bar + 3);
            w.texts.push_back(t);
        }
    }
    return w;
}

std::string Describe(const Text& t) { return t.control + " " + t.kind + " \"" + t.text + "\""; }

// What the window gets wrong, one finding a line.
std::vector<std::string> Check(const std::string& name, const Window& w) {
    std::vector<std::string> found;
    for (const Text& t : w.texts)
        if (HasCjk(t.text)) found.push_back(name + ": Chinese text: " + Describe(t));
    // A control reaching out of its parent is cut there, and its texts with it.
    for (const auto& [control, c] : w.controls) {
        auto parent = w.controls.find(c.parent);
        if (parent == w.controls.end()) continue;
        if (!parent->second.rect.adjusted(-1, -1, 1, 1).contains(c.rect))
            found.push_back(name + ": control reaches out of " + c.parent + ": " + control);
    }
    std::vector<const Text*> placed;
    // Texts drawn at a place of their own: not an edit's contents, not the window's title.
    for (const Text& t : w.texts)
        if (!t.rect.isEmpty() && t.kind != "text" && w.controls.count(t.control) &&
            w.controls.at(t.control).parent != "-")
            placed.push_back(&t);
    for (const Text* t : placed) {
        QRect box = w.controls.at(t->control).rect.adjusted(-1, -1, 1, 1);
        if (!box.contains(t->rect)) found.push_back(name + ": text outside its control: " + Describe(*t));
    }
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const Text& a = *placed[i];
            const Text& b = *placed[j];
            bool siblings = a.control == b.control ||
                            w.controls.at(a.control).parent == w.controls.at(b.control).parent;
            if (!siblings) continue;
            if (a.rect.adjusted(1, 1, -1, -1).intersects(b.rect.adjusted(1, 1, -1, -1)))
                found.push_back(name + ": texts overlap: " + Describe(a) + " and " + Describe(b));
        }
    return found;
}

// Builds the script: `texts FORM` lines remember their number and the picture's name.
struct Script {
    std::string text;
    int lines = 0;
    struct Stop {
        int line;
        std::string form, shot;
    };
    std::vector<Stop> stops;
    void Add(const std::string& line) {
        text += line + "\n";
        ++lines;
    }
    void Texts(const std::string& form, const std::string& shot) {
        Add("texts " + form);
        stops.push_back({lines, form, shot});
        Add("sleep 2500");  // the test grabs the screen meanwhile
    }
};

// Runs Kestro (or, with agent set, KestroAgent from the same folder) through the script.
// With optional set, a window the walk does not reach is reported as a finding
// naming the line that failed, rather than with the whole output.
void Walk(const std::string& device, const Script& script, std::vector<std::string>& findings, bool agent = false,
          bool optional = false, const std::vector<std::string>& extraEnv = {}) {
    TempDir dir;
    auto program = skinnedProgram(dir, device);
    // The About box is laid out around the shipped picture.
    kx::test::CopyFile(KX_BIN_DIR "/about.bmp", dir / "prog/about.bmp");
    if (agent) {
        program = dir / "prog/KestroAgent";
        kx::test::CopyFile(KX_BIN_DIR "/KestroAgent", program);
        fs::permissions(program, fs::perms::owner_all);
    }
    auto env = virtualEnvironment(dir, script.text + "sleep 30000\n");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    Running k(program, env, dir / "kestro.err");
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    for (const auto& stop : script.stops) {
        SCOPED_TRACE(stop.shot);
        const std::string ok = "ui-script: " + std::to_string(stop.line) + " ok texts " + stop.form;
        if (!k.Said(ok)) {
            if (optional) {
                std::smatch m;
                std::string err = k.Err();
                std::regex failedLine("ui-script: \\d+ failed [^\n]*");
                findings.push_back(stop.shot + ": the walk did not reach it" +
                                   (std::regex_search(err, m, failedLine) ? " (" + m.str() + ")" : ""));
            }
            else ADD_FAILURE() << "the walk did not reach " << stop.shot << "\n" << k.Err();
            break;
        }
        Window w = Parse(k.Err(), stop.line, stop.form);
        // An open menu (FORM.MENU) is read as a form named as the menu.
        const std::string self = stop.form.substr(stop.form.rfind('.') + 1);
        ASSERT_TRUE(w.controls.count(self)) << k.Err();
        QRect r = w.controls.at(self).rect;
        QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
        EXPECT_TRUE(shot.save(QString(KX_BUILD_DIR "/artifacts/walk-") + QString::fromStdString(stop.shot) + ".png",
                              "PNG"));
        EXPECT_GT(w.texts.size(), 0u);
        for (auto& f : Check(stop.shot, w)) findings.push_back(f);
    }
    if (!optional) {
        EXPECT_FALSE(contains(k.Err(), " failed ")) << k.Err();
    }
    RunProcess({KX_BIN_DIR "/tools/kxsend", "--title", "Tovana Capture", "--message", "16"}, {}, 60);
    k.Exit();
}

TEST(KestroWalk, EveryWindowShowsItsTextsInsideItsControls) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    ScreenApp app;
    std::vector<std::string> findings;

    // The camera: the main window and its context menu, About, every page of
    // Options, the encoder settings of every output kind and the burner with
    // its scan box.
    Script camera;
    camera.Add("wait MainWnd");
    camera.Add("wait VideoWnd");
    camera.Texts("MainWnd", "main-camera");
    camera.Add("popup MainWnd.PopupMenu1");
    camera.Texts("MainWnd.PopupMenu1", "main-menu");
    camera.Add("close MainWnd.PopupMenu1");
    camera.Add("menu MainWnd.PopupMenu1 About1");
    camera.Add("wait AboutWnd");
    camera.Texts("AboutWnd", "about");
    camera.Add("close AboutWnd");
    camera.Add("click MainWnd.OptionBM");
    camera.Add("wait OptionWnd");
    for (const char* page : {"Devices", "Encode", "Storage"}) {
        camera.Add(std::string("choose OptionWnd.OptPG =") + page);
        camera.Texts("OptionWnd", std::string("options-") + page);
    }
    const char* kinds[] = {"avi", "wmv", "rm", "mpeg1", "mpeg2", "nsvcd", "vcd", "svcd", "dvd", "minidvd"};
    for (int kind = 0; kind <= 9; ++kind) {
        camera.Add("choose OptionWnd.EncFmtRB " + std::to_string(kind));
        camera.Add("click OptionWnd.EncFmtBM");
        camera.Add("wait AdjorWnd");
        camera.Texts("AdjorWnd", std::string("encoder-") + kinds[kind]);
        camera.Add("close AdjorWnd");
    }
    camera.Add("close OptionWnd");
    camera.Add("click MainWnd.BurnBM");
    // The scan box shows for about 2 s while the burner looks for drives; texts waits for it.
    camera.Texts("ScanDeviceWait", "burner-scan");
    camera.Add("wait Burn");
    camera.Texts("Burn", "burner");
    camera.Add("close Burn");
    Walk("0", camera, findings);

    // The TV tuner: its main window and its Options page.
    Script tv;
    tv.Add("wait MainWnd");
    tv.Texts("MainWnd", "main-tv");
    tv.Add("click MainWnd.OptionBM");
    tv.Add("wait OptionWnd");
    tv.Add("choose OptionWnd.OptPG =TV");
    tv.Texts("OptionWnd", "options-TV");
    tv.Add("close OptionWnd");
    Walk("1", tv, findings);

    Script dv;
    dv.Add("wait MainWnd");
    dv.Texts("MainWnd", "main-dv");
    Walk("2", dv, findings);

    // A short DVD recording: the progress box while the folder is authored.
    Script dvd;
    dvd.Add("wait MainWnd");
    dvd.Add("wait VideoWnd");
    dvd.Add("click MainWnd.StartBM");
    dvd.Add("sleep 4000");
    dvd.Add("click MainWnd.StopBM");
    dvd.Add("wait CentWnd 20000");
    dvd.Texts("CentWnd", "dvd-progress");
    Walk("0", dvd, findings, false, true);

    // A burn of a DVD folder to the image recorder: the burner while it burns.
    {
        TempDir media;
        auto made = RunProcess({KX_BIN_DIR "/tools/kxharness", "encode", "--kind", "dvd", "--out", media / "rec",
                                "--seconds", "2", "--author"},
                               {}, 300);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        Script burn;
        burn.Add("wait MainWnd");
        burn.Add("click MainWnd.BurnBM");
        burn.Add("wait Burn");
        burn.Add("folder " + (media / "rec/DISK_0"));
        burn.Add("menu Burn.ToolBarMenu BurnDVDMenu");
        burn.Add("choose Burn.BurnDevice =z::Kestro image recorder");
        burn.Add("click Burn.StartButton");
        burn.Add("wait Burn 120000");
        burn.Texts("Burn", "burner-burning");
        Walk("0", burn, findings, false, true, {"KX_BURN_IMAGE=" + (media / "disc.iso")});
        if (!fs::exists(media / "disc.iso")) findings.push_back("burner-burning: no image was written");
    }

    // The agent's task manager (it shows at once where there is no
    // notification area) and the notice its close button brings up.
    Script agent;
    agent.Add("wait TaskMgrWnd");
    agent.Texts("TaskMgrWnd", "task-manager");
    agent.Add("close TaskMgrWnd");
    agent.Add("wait Form1");
    agent.Texts("Form1", "task-manager-notice");
    Walk("0", agent, findings, true);

    std::ofstream out(KX_BUILD_DIR "/artifacts/walk-findings.txt");
    for (auto& f : findings) out << f << "\n";
    for (auto& f : findings) ADD_FAILURE() << f;
}

}  // namespace
