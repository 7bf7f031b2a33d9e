// The scripted user over sample forms (offscreen): lines run from the event
// loop, also inside a modal dialog; user-only events fire once; boxes and
// folder choosers are answered; a failed line ends the script, not the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <sstream>
#include <stdlib.h>

#include "platform/win32.h"
#include "testutil.h"
#include "uiscript_sample.h"
#include "vcl/uiscript.h"

using namespace vcl;

namespace {

class UiScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        sample::Events().clear();
        main_ = Create<sample::TSampleMain>(nullptr);
        main_->Show();
    }
    void TearDown() override {
        uiscript::Stop();
        if (main_) main_->Free();
    }

    // Runs a script to its end; returns its lines.
    std::vector<std::string> Run(const std::string& script, int waitMs = 5000, bool failHidden = false) {
        kx::test::WriteFile(dir_ / "script.txt", script);
        std::vector<std::string> out;
        uiscript::Options o;
        o.waitMs = waitMs;
        o.failHiddenOrDisabled = failHidden;
        o.output = [&out](const std::string& line) { out.push_back(line); };
        uiscript::Start(dir_ / "script.txt", o);
        QElapsedTimer t;
        t.start();
        while (uiscript::Running() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(uiscript::Running());
        return out;
    }

    static int Count(const std::vector<std::string>& v, const std::string& prefix) {
        return int(std::count_if(v.begin(), v.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
    static bool Has(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }

    kx::test::TempDir dir_;
    sample::TSampleMain* main_ = nullptr;
};

TEST_F(UiScriptTest, EveryKindOfLineActsAsAUser) {
    auto out = Run(sample::FullScript());
    std::string all;
    for (auto& l : out) all += l + "\n";
    SCOPED_TRACE(all);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "done");
    for (auto& l : out) EXPECT_EQ(l.find("failed"), std::string::npos) << l;

    // Every line is reported in order, the modal dialog's lines while it runs.
    std::vector<int> oks;
    for (auto& l : out)
        if (l.find(" ok ") != std::string::npos) oks.push_back(std::stoi(l));
    EXPECT_TRUE(std::is_sorted(oks.begin(), oks.end()));
    EXPECT_EQ(oks.size(), 27u);
    EXPECT_TRUE(Has(out, "4 ok click SampleMain.OptionsBM"));
    EXPECT_TRUE(Has(out, "6 ok choose SampleOptions.QualityCB =High"));

    QPoint g = main_->mapToGlobal(QPoint(0, 0));
    EXPECT_TRUE(Has(out, "rect SampleMain " + std::to_string(g.x()) + " " + std::to_string(g.y()) + " 460 360"));
    EXPECT_TRUE(Has(out, "box Confirm | Delete the file? -> yes"));
    EXPECT_TRUE(Has(out, "box Confirm | Delete the file? -> no"));  // no answer queued: no
    for (const char* get : {"get SampleMain.NameED Text = new name", "get SampleMain.OptionsBM Caption = Options...",
                            "get SampleMain.FormatCB ItemIndex = 1", "get SampleMain.FormatCB Count = 3",
                            "get SampleMain.DeinterlaceCB Checked = 1", "get SampleMain.OffBM Enabled = 0",
                            "get SampleMain.OffBM Visible = 0", "get SampleMain.HiddenTS TabVisible = 0",
                            "get SampleMain.PagesPC ItemIndex = 1"})
        EXPECT_TRUE(Has(out, get)) << get;

    const auto& ev = sample::Events();
    std::string events;
    for (auto& e : ev) events += e + "\n";
    SCOPED_TRACE(events);
    // The dialog's choice happened while it was modal, before ShowModal returned.
    EXPECT_TRUE(Has(ev, "options closed 1 quality 2"));
    EXPECT_EQ(Count(ev, "QualityCB change"), 1);
    EXPECT_EQ(Count(ev, "FormatCB change"), 1);
    EXPECT_TRUE(Has(ev, "FormatCB change 1"));
    EXPECT_EQ(Count(ev, "ModeRG click"), 1);
    EXPECT_TRUE(Has(ev, "ModeRG click 2"));
    EXPECT_TRUE(Has(ev, "NameED exit new name"));
    EXPECT_TRUE(Has(ev, "FilesLV select b.mpg"));
    EXPECT_TRUE(Has(ev, "DeleteMI click"));
    EXPECT_EQ(Count(ev, "PlayMI"), 0);
    EXPECT_TRUE(Has(ev, "ask yes"));
    EXPECT_TRUE(Has(ev, "ask no"));
    EXPECT_TRUE(Has(ev, "folder /data/video"));
    // The check box lay on a page that was not chosen: the page was chosen first, as by a user.
    EXPECT_TRUE(Has(ev, "PagesPC change 1"));
    EXPECT_TRUE(Has(ev, "DeinterlaceCB on"));
}

TEST_F(UiScriptTest, AFailedLineEndsTheScriptAndTheProgramGoesOn) {
    auto out = Run("wait SampleMain\nclick SampleMain.NoSuchBM\nclick SampleMain.AskBM\n", 300);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "1 ok wait SampleMain");
    EXPECT_EQ(out[1], "2 failed click SampleMain.NoSuchBM: no control NoSuchBM on SampleMain");
    EXPECT_EQ(out[2], "done");
    EXPECT_TRUE(sample::Events().empty());  // the line after it never ran
    // The form lives on and the responder stays: a box gets the cautious answer.
    EXPECT_TRUE(main_->isVisible());
    EXPECT_EQ(kx::win::MessageBoxA(0, "Stop?", "Kestro", kx::win::MB_YESNO), kx::win::IDNO);
}

// A wait with its own limit outlasts the run's, and only that line's.
TEST_F(UiScriptTest, AWaitMayHaveALimitOfItsOwn) {
    main_->Hide();
    QTimer::singleShot(600, [this] { main_->Show(); });
    auto out = Run("wait SampleMain 30000\nwait NoSuchForm\n", 200);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "1 ok wait SampleMain 30000");
    EXPECT_EQ(out[1], "2 failed wait NoSuchForm: no form NoSuchForm");
}

TEST_F(UiScriptTest, LinesThatCannotRunSayWhy) {
    struct Case {
        std::string line, why;
    } cases[] = {
        {"click SampleMain.OffBM", "OffBM is not showing"},
        {"choose SampleMain.FormatCB 7", "no item 7"},
        {"choose SampleMain.NameED 0", "NameED is no combo box, radio group, list view or page control"},
        {"choose SampleMain.PagesPC =Hidden", "page 2 is hidden"},
        {"menu SampleMain.FilesPM NoSuchMI", "no item NoSuchMI in FilesPM"},
        {"popup SampleMain.NameED", "NameED is no popup menu"},
        {"texts SampleMain.FilesPM", "the menu FilesPM is not open"},
        {"close SampleMain.FilesPM", "the menu FilesPM is not open"},
        {"get SampleMain.NameED Checked", "NameED has no Checked"},
        {"get SampleMain.NameED Colour", "unknown property Colour"},
        {"wait NoSuchForm", "no form NoSuchForm"},
        {"wait SampleMain soon", "wait takes FORM [MS]"},
        {"answer maybe", "answer takes yes, no or ok"},
        {"frobnicate SampleMain", "unknown command frobnicate"},
    };
    for (const Case& c : cases) {
        auto out = Run(c.line + "\n", 200);
        ASSERT_EQ(out.size(), 2u) << c.line;
        EXPECT_EQ(out[0], "1 failed " + c.line + ": " + c.why);
        EXPECT_EQ(out[1], "done");
    }
    EXPECT_TRUE(sample::Events().empty());
    auto out = Run("", 200);
    EXPECT_EQ(out, std::vector<std::string>{"done"});
}

TEST_F(UiScriptTest, PasteGoesPastTheKeyFilter) {
    main_->NameED->OnKeyPress = [](vcl::TObject*, char& key) {
        if (key < '0' || key > '9') key = 0;
    };
    auto out = Run("wait SampleMain\ntype SampleMain.NameED a1b2\nget SampleMain.NameED Text\n"
                   "paste SampleMain.NameED x y\nget SampleMain.NameED Text\n");
    EXPECT_TRUE(Has(out, "get SampleMain.NameED Text = 12"));
    EXPECT_TRUE(Has(out, "get SampleMain.NameED Text = x y"));
    EXPECT_TRUE(Has(sample::Events(), "NameED exit x y"));  // it leaves the edit as "type" does
}

TEST_F(UiScriptTest, HiddenOrDisabledControlsCanFailAtOnce) {
    // Without the option the line waits and then says "is not showing".
    auto out = Run("click SampleMain.OffBM\n", 60000, true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "1 failed click SampleMain.OffBM: OffBM is hidden");
}

TEST_F(UiScriptTest, AnUnreadableScriptIsReported) {
    std::vector<std::string> out;
    uiscript::Options o;
    o.output = [&out](const std::string& line) { out.push_back(line); };
    uiscript::Start(dir_ / "missing.txt", o);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].rfind("0 failed " + (dir_ / "missing.txt") + ": ", 0), 0u) << out[0];
    EXPECT_EQ(out[1], "done");
}

}  // namespace

// `texts` names every visible control with its rectangle and every text it shows;
// hidden controls and hidden pages' texts are left out, menu items are listed.
TEST_F(UiScriptTest, TextsListsEveryVisibleControlAndItsTexts) {
    main_->FilesLV->SetHint("Recorded files|The files of this run");
    main_->FilesLV->Columns()->Add()->SetCaption("A caption far too long for its column");
    auto out = Run("texts SampleMain\n");
    std::string all;
    for (auto& l : out) all += l + "\n";
    SCOPED_TRACE(all);
    EXPECT_TRUE(Has(out, "texts SampleMain"));
    EXPECT_EQ(out.back(), "done");
    QPoint g = main_->mapToGlobal(QPoint(0, 0));
    auto rect = [](QPoint p, int w, int h) {
        return std::to_string(p.x()) + " " + std::to_string(p.y()) + " " + std::to_string(w) + " " + std::to_string(h);
    };
    EXPECT_TRUE(Has(out, "control SampleMain.SampleMain - " + rect(g, 460, 360)));
    EXPECT_TRUE(Has(out, "control SampleMain.NameED SampleMain " + rect(g + QPoint(10, 45), 150, 22)));
    EXPECT_TRUE(Has(out, "control SampleMain.ModeRG SampleMain " + rect(g + QPoint(10, 80), 150, 100)));
    EXPECT_TRUE(Has(out, "text SampleMain.SampleMain caption " + rect(g, 460, 360) + " | Scripted Sample"));
    EXPECT_TRUE(Has(out, "text SampleMain.NameED text " + rect(g + QPoint(10, 45), 150, 22) + " | old"));
    EXPECT_TRUE(Has(out, "text SampleMain.FormatCB item 0 0 0 0 | NTSC"));
    EXPECT_TRUE(Has(out, "text SampleMain.FilesLV item 0 0 0 0 | b.mpg"));
    EXPECT_TRUE(Has(out, "text SampleMain.FilesLV hint 0 0 0 0 | Recorded files|The files of this run"));
    EXPECT_TRUE(Has(out, "text SampleMain.PlayMI menu 0 0 0 0 | PlayMI"));
    // The radio group's unnamed buttons are named after the group.
    EXPECT_EQ(Count(out, "text SampleMain.ModeRG#"), 3);
    // Hidden: the Off button, the hidden page's tab, the other pages' controls.
    EXPECT_EQ(all.find("OffBM"), std::string::npos);
    EXPECT_EQ(all.find("| Hidden"), std::string::npos);
    EXPECT_EQ(all.find("Deinterlace"), std::string::npos);
    EXPECT_EQ(Count(out, "text SampleMain.PagesPC tab "), 2);

    // A text's rectangle is as wide as the text: the long column caption
    // reaches past its control, the OK-sized caption lies inside its button.
    std::vector<int> col, ok, okText;
    for (auto& l : out) {
        if (l.find("FilesLV column") != std::string::npos && l.find("too long") != std::string::npos) {
            std::istringstream in(l.substr(l.find("column") + 6));
            int x, y, w, h;
            in >> x >> y >> w >> h;
            col = {x, y, w, h};
        }
        if (l.rfind("control SampleMain.OptionsBM ", 0) == 0) {
            std::istringstream in(l.substr(std::string("control SampleMain.OptionsBM SampleMain ").size()));
            int x, y, w, h;
            in >> x >> y >> w >> h;
            ok = {x, y, w, h};
        }
        if (l.rfind("text SampleMain.OptionsBM caption ", 0) == 0) {
            std::istringstream in(l.substr(std::string("text SampleMain.OptionsBM caption ").size()));
            int x, y, w, h;
            in >> x >> y >> w >> h;
            okText = {x, y, w, h};
        }
    }
    ASSERT_EQ(col.size(), 4u);
    ASSERT_EQ(ok.size(), 4u);
    ASSERT_EQ(okText.size(), 4u);
    QRect lvRect(g + QPoint(170, 80), QSize(200, 100));
    EXPECT_GT(col[0] + col[2], lvRect.right());
    EXPECT_TRUE(QRect(ok[0], ok[1], ok[2], ok[3]).contains(QRect(okText[0], okText[1], okText[2], okText[3])));
}

// `popup` leaves the menu up: `texts` reads it as a form (the menu, then each
// item with its row), `close` leaves it as Escape does, and no item is chosen.
TEST_F(UiScriptTest, APopupMenuStaysUpToBeReadAndClosesWithoutAChoice) {
    auto out = Run("wait SampleMain\npopup SampleMain.FilesPM\ntexts SampleMain.FilesPM\n"
                   "close SampleMain.FilesPM\nwait SampleMain\n");
    std::string all;
    for (auto& l : out) all += l + "\n";
    SCOPED_TRACE(all);
    EXPECT_EQ(all.find("failed"), std::string::npos);
    EXPECT_EQ(out.back(), "done");
    EXPECT_TRUE(Has(out, "texts SampleMain.FilesPM"));
    EXPECT_TRUE(Has(out, "5 ok wait SampleMain"));  // the menu is gone
    auto rectOf = [&](const std::string& prefix) {
        for (auto& l : out)
            if (l.rfind(prefix, 0) == 0) {
                std::istringstream in(l.substr(prefix.size()));
                int x, y, w, h;
                in >> x >> y >> w >> h;
                return QRect(x, y, w, h);
            }
        return QRect();
    };
    QRect menu = rectOf("control SampleMain.FilesPM - ");
    QRect play = rectOf("control SampleMain.PlayMI FilesPM ");
    QRect del = rectOf("control SampleMain.DeleteMI FilesPM ");
    ASSERT_FALSE(menu.isEmpty());
    ASSERT_FALSE(play.isEmpty());
    ASSERT_FALSE(del.isEmpty());
    EXPECT_TRUE(menu.contains(play));
    EXPECT_TRUE(menu.contains(del));
    EXPECT_LE(play.bottom(), del.top());  // in the menu's order
    auto r = [](const QRect& q) {
        return std::to_string(q.x()) + " " + std::to_string(q.y()) + " " + std::to_string(q.width()) + " " +
               std::to_string(q.height());
    };
    EXPECT_TRUE(Has(out, "text SampleMain.PlayMI caption " + r(play) + " | PlayMI"));
    EXPECT_TRUE(Has(out, "text SampleMain.DeleteMI caption " + r(del) + " | DeleteMI"));
    EXPECT_TRUE(sample::Events().empty());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// The script is this process's own: once read, programs it starts do not inherit it.
TEST_F(UiScriptTest, TheVariableIsClearedOnceTheScriptIsRead) {
    kx::test::WriteFile(dir_ / "env.txt", "wait SampleMain\n");
    setenv("KX_UI_SCRIPT", (dir_ / "env.txt").c_str(), 1);
    uiscript::StartFromEnvironment();
    EXPECT_EQ(getenv("KX_UI_SCRIPT"), nullptr);
    QElapsedTimer t;
    t.start();
    while (uiscript::Running() && t.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(uiscript::Running());
}
