// Every translatable form of Kestro, the task manager and the burner, built
// with the shipped English language file: every caption is named and keyed,
// nothing reads in Chinese, the file needs no key added, and at the default
// font every text fits its control and no two sibling controls overlap.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Fm_adjor.h"
#include "app/Fm_option.h"
#include "app/Xencadjordef.h"
#include "app/fm_about.h"
#include "app/fm_cent.h"
#include "burner/Fm_burn.h"
#include "burner/Fm_scandevicewait.h"
#include "engine/settings/settings_store.h"
#include "fake_engine.h"
#include "host/multilang.h"
#include "host/qxhost.h"
#include "kestro/I_MULTILANG.h"
#include "kestro/ids.h"
#include "platform/win32.h"
#include "scheduler/fm_taskmgr.h"
#include "testutil.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/services.h"
#include "vcl/stdctrls.h"
#include "vcl/winseam.h"

namespace {
using kx::test::TempDir;
namespace fs = std::filesystem;
namespace win = kx::win;

// The records these forms look up by id, registered from this binary: the settings store, the
// language service, and the fake burner engine and locator.
__QXCOMPONENTINFO g_storeRecord(QX_DEFAULT_PRIORITY, kx::id::SettingsStore, &kx::engine::CreateSettingsStore);
__QXCOMPONENTINFO g_multiLangRecord(QX_DEFAULT_PRIORITY, kx::id::MultiLang,
                                    &QxSharedFactory<kx::host::CMultiLang>);
__QXCOMPONENTINFO g_engineRecord(QX_DEFAULT_PRIORITY, kx::id::DiscBurnEngine, &kx::test::CreateFakeEngine);
__QXCOMPONENTINFO g_locatorRecord(QX_DEFAULT_PRIORITY, kx::id::ExternalBurnerLocator,
                                  &kx::test::CreateFakeLocator);

// Reads in binary mode, so comparisons are byte for byte. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program folder with the shipped language file, loaded before any form
// exists, as the application does.
class LanguageEnvironment : public ::testing::Environment {
public:
    // The order matters. The ini is copied into Language under the temporary folder before that
    // folder becomes the host folder and packages load. The language is then loaded and refreshed
    // before any test builds a form.
    void SetUp() override {
        fs::create_directories(folder.path() + "/Language");
        fs::copy_file(KX_ENGLISH_INI, IniPath());
        kx::host::SetHostFolderForTesting(folder.path());
        kx::host::LoadPackages();
        multiLang = QxCreate<I_MULTILANG>(kx::id::MultiLang);
        // A failure here ends SetUp early, and multiLang stays null for TearDown's check.
        ASSERT_NE(multiLang, nullptr);
        multiLang->LoadLanguage(IniPath().c_str());
        multiLang->Refresh();
    }
    void TearDown() override {
        // KX_LANGUAGE_DUMP=path keeps the file as the run left it, keys added included.
        if (const char* dump = getenv("KX_LANGUAGE_DUMP"))
            fs::copy_file(IniPath(), dump, fs::copy_options::overwrite_existing);
        // The language object is released before the packages are unloaded.
        if (multiLang) multiLang->Release();
        kx::host::UnloadPackages();
    }
    std::string IniPath() const { return folder.path() + "/Language/English.ini"; }

    TempDir folder;
    I_MULTILANG* multiLang = nullptr;
};
// Added while statics are set up, so gtest calls SetUp once before any test. Tests reach the ini
// path and the language object through g_env.
auto* g_env = static_cast<LanguageEnvironment*>(::testing::AddGlobalTestEnvironment(new LanguageEnvironment));

// Text is kept in code page 936. It is converted to UTF-16 units and checked against CJK radicals
// through the unified ideographs (2E80–9FFF), the compatibility ideographs (F900–FAFF) and the
// full-width forms (FF00–FFEF).
bool HasCjk(const std::string& cp936) {
    QString text = QString::fromUtf8(win::Cp936ToUtf8(cp936));
    for (QChar c : text) {
        ushort u = c.unicode();
        if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
    }
    return false;
}

// The \x01 default tells a missing key from a present one, so a key with an empty value still
// counts as present.
bool KeyInFile(const std::string& section, const std::string& key) {
    char buffer[4096];
    win::GetPrivateProfileStringA(section.c_str(), key.c_str(), "\x01", buffer, sizeof buffer,
                                  g_env->IniPath().c_str());
    return std::string(buffer) != "\x01";
}

// A control that has no widget is measured in the default font.
QFontMetrics Metrics(vcl::TControl* c) {
    QWidget* w = c->Widget();
    return QFontMetrics(w ? w->font() : QFont());
}

// Ampersands are removed as accelerator marks and the widest line wins. For example, "&Open\nSave
// all" measures "Open" and "Save all" and returns the larger width.
int TextWidth(vcl::TControl* c, const std::string& text) {
    QString q = vcl::sys::ToQ(text);
    q.remove('&');
    int widest = 0;
    for (const QString& line : q.split('\n')) widest = std::max(widest, Metrics(c).horizontalAdvance(line));
    return widest;
}

// Builds a path such as Panel1/Button2 "Caption". An unnamed control shows its class in angle
// brackets, and an unnamed parent shows a question mark.
std::string Where(vcl::TControl* c) {
    std::string path = c->Name().empty() ? "<" + std::string(c->ClassName()) + ">" : c->Name();
    for (vcl::TControl* p = c->Parent(); p; p = p->Parent()) path = (p->Name().empty() ? "?" : p->Name()) + "/" + path;
    return path + " \"" + win::Cp936ToUtf8(c->Caption()) + "\"";
}

// Room a control leaves its caption beside its own drawing.
int CaptionRoom(vcl::TControl* c) {
    if (c->InheritsFrom("TCheckBox") || c->InheritsFrom("TRadioButton")) return c->Width() - 22;
    if (c->InheritsFrom("TGroupBox") || c->InheritsFrom("TRadioGroup")) return c->Width() - 18;
    if (c->InheritsFrom("TButton") || c->InheritsFrom("TSpeedButton")) return c->Width() - 6;
    return c->Width();
}

// Each list holds one line of text per problem, and CheckForm prints each list under its own
// heading.
struct Findings {
    std::vector<std::string> unnamed, cjk, cut, overlaps;
};

// Four kinds of check run on one control. Its caption must be keyed as Name.Caption in the form's
// section. No text may read in Chinese. Its text must fit. It must stay inside its parent.
void CheckControl(vcl::TControl* c, const std::string& section, Findings& f) {
    const std::string caption = c->Caption();
    // A radio group's buttons are its items, not components of the form. A
    // form's caption is set in code once its translator has run.
    bool item = c->InheritsFrom("TGroupButton");
    // An empty section, meaning a form without a translator, skips the key check. Only a published
    // Caption can be keyed.
    if (!item && !section.empty() && !c->InheritsFrom("TCustomForm") && !caption.empty() && c->Publishes("Caption")) {
        if (c->Name().empty())
            f.unnamed.push_back(Where(c));
        else if (!KeyInFile(section, c->Name() + ".Caption"))
            f.unnamed.push_back(Where(c) + " has no key");
    }
    for (const std::string& t : {caption, c->Hint()})
        if (HasCjk(t)) f.cjk.push_back(Where(c) + " " + win::Cp936ToUtf8(t));
    if (auto* view = dynamic_cast<vcl::TListView*>(c)) {
        for (int i = 0; i < view->Columns()->Count(); ++i) {
            vcl::TListColumn* col = view->Columns()->Items(i);
            if (HasCjk(col->Caption())) f.cjk.push_back(Where(c) + " column " + win::Cp936ToUtf8(col->Caption()));
            // A column's caption must fit in its width less 12 pixels.
            if (TextWidth(c, col->Caption()) > col->Width() - 12)
                f.cut.push_back(Where(c) + " column \"" + win::Cp936ToUtf8(col->Caption()) + "\"");
        }
    }
    if (auto* combo = dynamic_cast<vcl::TComboBox*>(c))
        for (int i = 0; i < combo->Items()->Count(); ++i)
            if (HasCjk(combo->Items()->Strings(i))) f.cjk.push_back(Where(c) + " item");
    if (auto* group = dynamic_cast<vcl::TRadioGroup*>(c))
        for (int i = 0; i < group->Items()->Count(); ++i)
            if (HasCjk(group->Items()->Strings(i))) f.cjk.push_back(Where(c) + " item");
    if (auto* page = dynamic_cast<vcl::TTabSheet*>(c); page && HasCjk(page->Caption()))
        f.cjk.push_back(Where(c));

    // Fit: text inside its control (a wrapped label: its lines inside its box),
    // and the control inside its parent.
    if (!caption.empty() && !item && !c->InheritsFrom("TTabSheet") && !c->InheritsFrom("TEdit") &&
        !c->InheritsFrom("TMemo") && !c->InheritsFrom("TCustomForm") && !c->InheritsFrom("TPanel")) {
        auto* label = dynamic_cast<vcl::TLabel*>(c);
        if (label && label->WordWrap()) {
            // A wrapped label is laid out at its own width in a 10000-high box, and the height it
            // needs is compared with its own height.
            QRect need = Metrics(c).boundingRect(QRect(0, 0, c->Width(), 10000), Qt::TextWordWrap,
                                                 vcl::sys::ToQ(caption));
            if (need.height() > c->Height()) f.cut.push_back(Where(c) + " wraps below its box");
        } else if (TextWidth(c, caption) > CaptionRoom(c)) {
            f.cut.push_back(Where(c) + " needs " + std::to_string(TextWidth(c, caption)) + " of " +
                            std::to_string(CaptionRoom(c)));
        }
    }
    // Controls placed directly on a form, and tab sheets, are not checked against their parent's
    // client area.
    vcl::TWinControl* parent = c->Parent();
    if (parent && !parent->InheritsFrom("TCustomForm") && !c->InheritsFrom("TTabSheet") &&
        (c->Left() + c->Width() > parent->ClientWidth() || c->Top() + c->Height() > parent->ClientHeight()))
        f.cut.push_back(Where(c) + " reaches out of its parent");
}

// Only visible controls are compared, leaving out tab sheets and radio group buttons, and each
// pair is compared once. Rectangles that only touch count as apart, for example a.Right 50 and
// b.Left 50.
void CheckSiblings(vcl::TWinControl* parent, Findings& f) {
    std::vector<vcl::TControl*> shown;
    for (int i = 0; i < parent->ControlCount(); ++i) {
        vcl::TControl* c = parent->Controls(i);
        if (c->Visible() && !c->InheritsFrom("TTabSheet") && !c->InheritsFrom("TGroupButton")) shown.push_back(c);
    }
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            vcl::TRect a = shown[i]->BoundsRect(), b = shown[j]->BoundsRect();
            bool apart = a.Right <= b.Left || b.Right <= a.Left || a.Bottom <= b.Top || b.Bottom <= a.Top;
            if (!apart) f.overlaps.push_back(Where(shown[i]) + " and " + Where(shown[j]));
        }
}

// The form itself is not shown here: its controls are what a user would see.
// A picture of the form as laid out, for a look: build/artifacts/lang_FORM[_PAGE].png.
void Keep(vcl::TCustomForm* form, const std::string& page = {}) {
    // A form without a widget has nothing to grab, so no picture is written.
    if (!form || !form->Widget()) return;
    fs::create_directories(KX_BUILD_DIR "/artifacts");
    std::string name = KX_BUILD_DIR "/artifacts/lang_" + form->Name() + (page.empty() ? "" : "_" + page) + ".png";
    form->Widget()->grab().save(QString::fromStdString(name));
}

// A page is seen when its tab is chosen: it is laid out then. A control parked
// wholly outside its parent (the burner's sliding panel) is not seen.
void Walk(vcl::TControl* c, const std::string& section, Findings& f) {
    // Controls that are not visible are skipped along with their children, but forms and tab
    // sheets are walked even when not visible.
    if (!c->Visible() && !c->InheritsFrom("TCustomForm") && !c->InheritsFrom("TTabSheet")) return;
    // A control that starts at or past its parent's right or bottom client edge, or ends at or
    // left of 0, is skipped with its children.
    if (vcl::TWinControl* p = c->Parent();
        p && (c->Left() >= p->ClientWidth() || c->Top() >= p->ClientHeight() || c->Left() + c->Width() <= 0))
        return;
    // Activating the page and pumping events lays it out before it is checked. Any other page of
    // the same control that is still visible is reported as lying under it.
    if (auto* page = dynamic_cast<vcl::TTabSheet*>(c); page && page->PageControl()) {
        page->PageControl()->SetActivePage(page);
        QCoreApplication::processEvents();
        vcl::TPageControl* pages = page->PageControl();
        for (int i = 0; i < pages->PageCount(); ++i)
            if (pages->Pages(i) != page && pages->Pages(i)->Widget()->isVisible())
                f.overlaps.push_back(Where(pages->Pages(i)) + " shows under " + Where(page));
        Keep(page->ParentForm(), page->Name());
    }
    // Each control is checked before its children. Then the siblings directly inside each
    // container are compared, and every child is walked in turn.
    CheckControl(c, section, f);
    if (auto* w = dynamic_cast<vcl::TWinControl*>(c)) {
        CheckSiblings(w, f);
        for (int i = 0; i < w->ControlCount(); ++i) Walk(w->Controls(i), section, f);
    }
}

void WalkMenus(vcl::TComponent* form, Findings& f) {
    // Held in a std::function so the lambda can call itself for submenus at any depth.
    std::function<void(vcl::TMenuItem*)> item = [&](vcl::TMenuItem* m) {
        if (HasCjk(m->Caption()) || HasCjk(m->Hint())) f.cjk.push_back("menu " + m->Name());
        for (int i = 0; i < m->Count(); ++i) item(m->Items(i));
    };
    // Menus are searched through their item trees, and open dialogs only by their title.
    for (int i = 0; i < form->ComponentCount(); ++i)
        if (auto* menu = dynamic_cast<vcl::TMenu*>(form->Components(i))) item(menu->Items());
        else if (auto* dialog = dynamic_cast<vcl::TOpenDialog*>(form->Components(i)); dialog && HasCjk(dialog->Title()))
            f.cjk.push_back("dialog " + dialog->Name());
}

// Each finding goes on its own indented line under the failure message.
std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "\n  " + x;
    return s;
}

// translated: the form has a translator (the About box has none).
void CheckForm(vcl::TForm* form, bool translated = true) {
    // The form's Name is both the trace label and the section its keys live in.
    SCOPED_TRACE(form->Name());
    // Shown (offscreen), so page controls and aligned controls have their sizes.
    form->Show();
    QCoreApplication::processEvents();
    Findings f;
    if (HasCjk(form->Caption())) f.cjk.push_back("caption of " + form->Name());
    Keep(form);
    // Without a translator the section is empty, which turns off the key check in CheckControl.
    Walk(form, translated ? form->Name() : std::string(), f);
    WalkMenus(form, f);
    // The form is hidden before the expectations, so it is hidden whichever of them fails.
    form->Hide();
    EXPECT_TRUE(f.unnamed.empty()) << "captions the translator cannot reach:" << Join(f.unnamed);
    EXPECT_TRUE(f.cjk.empty()) << "Chinese after translation:" << Join(f.cjk);
    EXPECT_TRUE(f.cut.empty()) << "texts that do not fit:" << Join(f.cut);
    EXPECT_TRUE(f.overlaps.empty()) << "sibling controls on each other:" << Join(f.overlaps);
}

class EnglishForms : public ::testing::Test {
protected:
    // The ini is snapshotted for EXPECT_FILE_UNCHANGED. The world gets the single drive z, sleeps
    // return at once, and every message box answers OK, so no form waits.
    void SetUp() override {
        before = ReadAll(g_env->IniPath());
        kx::test::World().Reset();
        kx::test::World().drives['z'] = {"Image recorder", 0x11, 21120};
        vcl::Services().sleep = [](DWORD) {};
        win::SetMessageBoxResponder([](const win::MessageBoxCall&) { return win::IDOK; });
    }
    void TearDown() override {
        // Services and the message box responder go back to their defaults, so nothing leaks into
        // the next test.
        vcl::ResetServices();
        win::SetMessageBoxResponder(nullptr);
    }
    std::string before;
};

// The file lacks no key: a run that opens every form writes nothing to it.
#define EXPECT_FILE_UNCHANGED() \
    EXPECT_EQ(ReadAll(g_env->IniPath()), before) << "the forms added keys to the language file"

// A second Refresh must write nothing to the file. Every text in the host's string chain must read
// without Chinese, there must be more than 40 of them, and no value may start with one of the
// listed misspellings.
TEST_F(EnglishForms, StringsHaveTheirEnglishWording) {
    // A second refresh finds every text of every module in the file.
    g_env->multiLang->Refresh();
    EXPECT_FILE_UNCHANGED();
    QXMULTILANG* head = nullptr;
    QxHostServices()->GetStringChain(&head);
    int texts = 0;
    for (QXMULTILANG* t = head; t; t = t->next, ++texts)
        EXPECT_FALSE(HasCjk(t->GetText())) << t->id << " " << win::Cp936ToUtf8(t->GetText());
    EXPECT_GT(texts, 40);
    // Only a quoted value that begins with the misspelling counts.
    for (const char* typo : {"Snashot", "infomation", "settting", "captureing", "Refurbish", "Nomal"})
        EXPECT_EQ(ReadAll(g_env->IniPath()).find(std::string("=\"") + typo), std::string::npos) << typo;
}

// The TVTAB page is made visible, so its controls are walked too.
TEST_F(EnglishForms, OptionsDialog) {
    auto* form = vcl::Create<kx::app::TOptionWnd>(nullptr);
    form->TVTAB->SetTabVisible(true);
    CheckForm(form);
    form->Free();
    EXPECT_FILE_UNCHANGED();
}

TEST_F(EnglishForms, EncoderSettingsDialogOnEveryPage) {
    auto* form = vcl::Create<kx::app::TAdjorWnd>(nullptr);
    // Walk activates each tab sheet in turn, so every page of the dialog is laid out and checked.
    CheckForm(form);
    form->Free();
    EXPECT_FILE_UNCHANGED();
}

// The About box is checked with no section, because it has no translator.
TEST_F(EnglishForms, ProgressAndAboutBoxes) {
    auto* cent = vcl::Create<kx::app::TCentWnd>(nullptr);
    CheckForm(cent);
    cent->Free();
    auto* about = vcl::Create<kx::app::TAboutWnd>(nullptr);
    CheckForm(about, false);
    about->Free();
    EXPECT_FILE_UNCHANGED();
}

TEST_F(EnglishForms, TaskManagerAndItsNotice) {
    auto* form = vcl::Create<kx::sched::TTaskMgrWnd>(nullptr);
    CheckForm(form);
    // Its title is how the options dialog and a second agent find it.
    EXPECT_EQ(form->Caption(), kx::sched::TASKMGR_TITLE);
    // The tree's top items are filled in code, not from the form, so they are checked here.
    for (int i = 0; i < form->TreeView1->Items()->TopCount(); ++i)
        EXPECT_FALSE(HasCjk(form->TreeView1->Items()->Top(i)->Text()));
    form->Free();
    auto* notice = vcl::Create<kx::sched::TForm1>(nullptr);
    CheckForm(notice);
    notice->Free();
    EXPECT_FILE_UNCHANGED();
}

// The burner is checked twice: once in its first view, and again after ShowBurnView, because Walk
// skips controls parked outside their parent.
TEST_F(EnglishForms, BurnerInBothViews) {
    auto* form = vcl::Create<kx::dravik::TBurn>(nullptr);
    CheckForm(form);
    form->ShowBurnView();
    CheckForm(form);
    form->Free();
    // The wait dialog gets its own form and its own full check.
    auto* wait = vcl::Create<kx::dravik::TScanDeviceWait>(nullptr);
    CheckForm(wait);
    wait->Free();
    EXPECT_FILE_UNCHANGED();
}

}  // namespace
