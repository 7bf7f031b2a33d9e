// CMultiLang and the form translator in one process, wired as a host wires
// them: this program is the host module, the settings store one of its records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/settings/settings_store.h"
#include "foundation/multilang_form.h"
#include "foundation/qxtext.h"
#include "host/multilang.h"
#include "host/qxhost.h"
#include "kestro/ids.h"
#include "platform/win32.h"
#include "testutil.h"
#include "vcl/comctrls.h"
#include "vcl/dialogs.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

namespace {
using kx::foundation::MultiLangAutoForm;
using kx::test::ReadFile;
using kx::test::TempDir;
using kx::test::WriteFile;
using namespace kx::win;

// Namespace-scope records exist before any test runs, so the store is registered by the time
// HostEnvironment loads the packages and CMultiLang asks for it.
__QXCOMPONENTINFO g_storeRecord(QX_DEFAULT_PRIORITY, kx::id::SettingsStore,
                                &kx::engine::CreateSettingsStore);
// The shared factory hands every query the same CMultiLang while any reference to it is held;
// OneObjectPerProcessUntilTheLastRelease depends on this.
__QXCOMPONENTINFO g_multiLangRecord(QX_DEFAULT_PRIORITY, kx::id::MultiLang,
                                    &QxSharedFactory<kx::host::CMultiLang>);

// The Refresh test expects these three texts in the Strings section in exactly this definition
// order. Tests change their translations and reset them with SetText(nullptr), because the globals
// outlive each test.
QXMULTILANG g_file(u8"文件");
QXMULTILANG g_abc("abc");
QXMULTILANG g_twoLines(u8"第一行\n第二行");

// Loads the (empty) program folder once, which connects this module.
class HostEnvironment : public ::testing::Environment {
public:
    // The host folder must be set before LoadPackages, which reads it; the folder is an empty
    // temporary directory.
    void SetUp() override {
        kx::host::SetHostFolderForTesting(folder_.path());
        kx::host::LoadPackages();
    }
    // Packages are unloaded here, before folder_ is destroyed with the environment, so the folder
    // outlives its use.
    void TearDown() override { kx::host::UnloadPackages(); }

private:
    TempDir folder_;
};
// Initialising a namespace-scope variable registers the environment before RUN_ALL_TESTS; gtest
// owns and deletes it. The pointer itself is never read.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// Each call queries by id, so while one result is still held a second call yields the same object.
QxPtr<I_MULTILANG> multiLang() {
    return QxPtr<I_MULTILANG>(QxCreate<I_MULTILANG>(kx::id::MultiLang));
}

// The keys of a section, in file order.
std::vector<std::string> keysOf(const std::string& file, const char* section) {
    // With a null key the profile call fills the buffer with every key of the section, each ending
    // in NUL. n counts the characters before the final terminator, so a list longer than 64 KiB
    // comes back cut short.
    std::vector<char> buffer(65536);
    DWORD n = GetPrivateProfileStringA(section, nullptr, "", buffer.data(),
                                       static_cast<DWORD>(buffer.size()), file.c_str());
    std::vector<std::string> keys;
    // The loop steps past each key and its NUL. For "a\0bc\0\0", n is 5: "a" is read at 0, "bc" at
    // 2, and i reaches 5 and stops.
    for (DWORD i = 0; i < n;) {
        std::string key(buffer.data() + i);
        keys.push_back(key);
        i += static_cast<DWORD>(key.size()) + 1;
    }
    return keys;
}

std::string valueOf(const std::string& file, const char* section, const std::string& key) {
    char buffer[1024];
    // The "<missing>" default keeps an absent key apart from a key with an empty value (see the
    // empty menu hint below). Values longer than 1023 bytes come back truncated.
    GetPrivateProfileStringA(section, key.c_str(), "<missing>", buffer, sizeof buffer, file.c_str());
    return buffer;
}

void setValue(const std::string& file, const char* section, const char* key, const char* value) {
    // A null value deletes the key, which the Refresh test uses to make a translated text go
    // missing.
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, file.c_str()));
}

// The base supplies the store and next fields that CMultiLang sets when it links and unlinks
// clients; Translate only counts its calls.
struct CountingClient : MultiLangAutoFormBase {
    int translated = 0;
    void Translate() override { ++translated; }
};

TEST(Texts, IdsFollowLengthAndWeightedSumOfTheCodePageBytes) {
    struct {
        std::string text;
        const char* id;
    } cases[] = {
        {"abc", "STR_0302AF"},
        {"\xCE\xC4\xBC\xFE", "STR_040950"},  // 文件
        {QxUtf8ToCp936(reinterpret_cast<const char*>(u8"已存在,是否覆盖？")), "STR_117080"},
        {std::string(256, 'a'), "STR_00B0E1"},  // the length keeps its low byte
        {"\xFF\xFE", "STR_0203FA"},             // bytes count as unsigned
        {std::string(300, '\xFF'), "STR_2CAEA1"},  // the sum keeps its low 16 bits
        {"", "STR_000000"},
    };
    for (const auto& c : cases) {
        // An id is "STR_" plus six hex digits and a NUL, 11 bytes in all, so 12 is enough.
        char id[12];
        QxMakeTextId(c.text.c_str(), id);
        EXPECT_STREQ(id, c.id) << c.text.size();
    }
    // A record built from UTF-8 keeps the code page's bytes, and its id is theirs.
    EXPECT_STREQ(g_file.defaultText, "\xCE\xC4\xBC\xFE");
    char id[12];
    g_file.GetId(id);
    EXPECT_STREQ(id, "STR_040950");
}

TEST(Texts, LineBreaksTravelAsBackslashN) {
    // \n, \r\n and a lone \r each become backslash-n, and a backslash already in the text stays as
    // it is. Only backslash-n is undone: in "\\\\n" the first backslash stays, and the second one
    // with its n becomes a line break, while \t is left alone.
    EXPECT_EQ(QxEscapeLineBreaks("a\nb\r\nc\rd\\e"), "a\\nb\\nc\\nd\\e");
    EXPECT_EQ(QxUnescapeLineBreaks("a\\nb\\\\n\\t"), "a\nb\\\n\\t");
    QXMULTILANG* text = &g_abc;
    // SetText unescapes what it receives; SetText(nullptr) drops the translation, so GetText
    // returns defaultText again and g_abc is back to "abc" for later tests.
    text->SetText("one\\ntwo \\x");
    EXPECT_STREQ(text->GetText(), "one\ntwo \\x");
    text->SetText(nullptr);
    EXPECT_STREQ(text->GetText(), "abc");
}

TEST(MultiLang, RefreshFillsTheStringsSectionAndReadsItBack) {
    TempDir dir;
    std::string file = dir / "English.ini";
    // The empty file exists before LoadLanguage, so the first Refresh has to fill it.
    WriteFile(file, "");
    auto ml = multiLang();
    ASSERT_TRUE(ml);
    ml->LoadLanguage(file.c_str());
    ml->Refresh();  // no client: only the texts
    // Written in chain order, with the built-in wording in code page 936.
    EXPECT_EQ(keysOf(file, "Strings"),
              (std::vector<std::string>{"STR_040950", "STR_0302AF", g_twoLines.id}));
    EXPECT_EQ(valueOf(file, "Strings", "STR_040950"), "\xCE\xC4\xBC\xFE");
    EXPECT_EQ(valueOf(file, "Strings", "STR_0302AF"), "abc");
    // One line per value: the line break goes in as backslash-n and comes back.
    EXPECT_EQ(valueOf(file, "Strings", g_twoLines.id),
              QxUtf8ToCp936(reinterpret_cast<const char*>(u8"第一行\\n第二行")));
    // Checked in the raw bytes as well, so no line break is hidden by the profile reader.
    EXPECT_EQ(ReadFile(file).find("\n\xB5\xDA"), std::string::npos);

    // Surrounding quotes are stripped on reading, so GetText gives File.
    setValue(file, "Strings", "STR_040950", "\"File\"");
    setValue(file, "Strings", "STR_0302AF", "first\\nsecond");
    ml->Refresh();
    EXPECT_STREQ(g_file.GetText(), "File");
    EXPECT_STREQ(g_abc.GetText(), "first\nsecond");
    // A value left as written equals the default, so the text keeps defaultText.
    EXPECT_STREQ(g_twoLines.GetText(), g_twoLines.defaultText);
    // A translated text that goes missing is written back with its translation.
    setValue(file, "Strings", "STR_040950", nullptr);
    ml->Refresh();
    // The value written back is the current translation, not the default.
    EXPECT_EQ(valueOf(file, "Strings", "STR_040950"), "File");
    // The globals are reset so later tests see the defaults.
    g_file.SetText(nullptr);
    g_abc.SetText(nullptr);
    g_twoLines.SetText(nullptr);
}

TEST(MultiLang, OneObjectPerProcessUntilTheLastRelease) {
    auto first = multiLang();
    auto second = multiLang();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    CountingClient client;
    first->AddClient(&client);
    // AddClient hands the client a store even though no language file was loaded.
    EXPECT_NE(client.store, nullptr);
    first.reset();
    EXPECT_NE(client.store, nullptr);
    second.reset();
    // Releasing the last reference clears the store of every client still linked.
    EXPECT_EQ(client.store, nullptr);  // a client left behind keeps no released store
    // This is a fresh object, so no client from before is linked to it.
    auto third = multiLang();
    ASSERT_TRUE(third);
    EXPECT_EQ(static_cast<kx::host::CMultiLang*>(third.get())->FirstClient(), nullptr);
}

TEST(MultiLang, ClientsAreTranslatedOnceEachInOrderAndOnlyWithAFile) {
    TempDir dir;
    auto ml = multiLang();
    CountingClient a, b;
    // Without a language file nothing is read or written.
    ml->AddClient(&a);
    ml->Refresh();
    EXPECT_EQ(a.translated, 0);
    std::string file = dir / "English.ini";
    ml->LoadLanguage(file.c_str());
    // With a file loaded, AddClient calls Translate at once.
    ml->AddClient(&b);  // translated at once
    EXPECT_EQ(b.translated, 1);
    EXPECT_NE(b.store, nullptr);
    ml->AddClient(&b);  // a second time: ignored
    EXPECT_EQ(b.translated, 1);
    // Refresh walks the chain from its head in the order clients were added, a before b, each
    // once.
    ml->Refresh();
    EXPECT_EQ(a.translated, 1);
    EXPECT_EQ(b.translated, 2);
    auto* impl = static_cast<kx::host::CMultiLang*>(ml.get());
    EXPECT_EQ(impl->FirstClient(), &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, nullptr);
    CountingClient stranger;
    // Removing a client that was never added changes nothing.
    ml->RemoveClient(&stranger);
    // Removing the head makes b the first client, and a is not translated again.
    ml->RemoveClient(&a);
    EXPECT_EQ(impl->FirstClient(), &b);
    ml->Refresh();
    EXPECT_EQ(a.translated, 1);
    EXPECT_EQ(b.translated, 3);
    ml->RemoveClient(&b);
    EXPECT_EQ(impl->FirstClient(), nullptr);
}

TEST(MultiLang, TestPrints) {
    auto ml = multiLang();
    testing::internal::CaptureStdout();
    // Test prints one fixed line and returns true.
    EXPECT_TRUE(ml->Test());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CMultiLang test running\n");
}

// ---- the form translator ------------------------------------------------------

class TMainMenu : public vcl::TMenu {
    VCL_CLASS(TMainMenu, vcl::TMenu)
public:
    using vcl::TMenu::TMenu;
};

class THeaderControl : public vcl::TQtControl<QWidget, vcl::TWinControl>,
                       public kx::foundation::THeaderSectionsAccess {
    // The translator reaches the section texts only through the three overrides below; at() throws
    // on an index out of range.
    VCL_CLASS(THeaderControl, vcl::TWinControl, "Hint", "Sections")
public:
    explicit THeaderControl(vcl::TComponent* owner) : TQtControl(owner) {}
    int SectionCount() const override { return int(sections.size()); }
    std::string SectionText(int i) const override { return sections.at(size_t(i)); }
    void SetSectionText(int i, const std::string& t) override { sections.at(size_t(i)) = t; }
    std::vector<std::string> sections{"Left", "Right"};
};

// Every part is owned by the form, so form->Free destroys it. Only controls get a parent: menus,
// items and dialogs have none, so if constexpr skips SetParent for them.
template <class T>
T* make(vcl::TComponent* owner, const char* name, vcl::TWinControl* parent = nullptr) {
    T* c = new T(owner);
    c->SetName(name);
    if constexpr (std::is_base_of_v<vcl::TControl, T>) c->SetParent(parent);
    return c;
}

vcl::TMenuItem* item(vcl::TComponent* owner, vcl::TMenuItem* parent, const char* name,
                     const char* caption, const char* hint = "") {
    auto* i = make<vcl::TMenuItem>(owner, name);
    i->SetCaption(caption);
    i->SetHint(hint);
    // The item hangs under parent, which sets the menu path used in its key.
    parent->Add(i);
    return i;
}

struct TestWnd {
    vcl::TForm* form;
    vcl::TButton *ok, *nameless, *empty;
    vcl::TListView* lv;
    vcl::TMenuItem *file, *exit, *recent;
    vcl::TLabel* label;
    vcl::TOpenDialog* dialog;
    THeaderControl* header;

    TestWnd() {
        form = new vcl::TForm(nullptr);
        form->SetName("TestWnd");
        form->SetCaption("Test window");
        ok = make<vcl::TButton>(form, "OkBtn", form);
        ok->SetCaption("OK");
        // A part without a name gets no key and is never translated.
        nameless = make<vcl::TButton>(form, "", form);
        nameless->SetCaption("Nameless");
        nameless->SetHint("nameless hint");
        lv = make<vcl::TListView>(form, "LV1", form);
        for (const char* c : {"Name", "Size", "Date"}) lv->Columns()->Add()->SetCaption(c);
        auto* mainMenu = make<TMainMenu>(form, "MainMenu1");
        file = item(form, mainMenu->Items(), "File1", "&File");
        // The "-" separator gets no key, although it has a name.
        item(form, file, "N1", "-");
        exit = item(form, file, "Exit1", "E&xit", "Leave");
        // Items of the popup menu get no keys, so recent.mpg stays as it is.
        auto* media = make<vcl::TPopupMenu>(form, "OpenMediaMenu");
        recent = item(form, media->Items(), "Recent1", "recent.mpg");
        auto* panel = make<vcl::TPanel>(form, "Panel1", form);
        // Empty captions, here and on EmptyBtn, get no key.
        panel->SetCaption("");
        label = make<vcl::TLabel>(form, "Label1", panel);
        label->SetCaption("two\nlines");
        dialog = make<vcl::TOpenDialog>(form, "OpenDialog1");
        dialog->SetTitle("Open");
        header = make<THeaderControl>(form, "Header1", form);
        empty = make<vcl::TButton>(form, "EmptyBtn", form);
        empty->SetCaption("");
    }
    // Free destroys the form together with every part it owns.
    ~TestWnd() { form->Free(); }
};

TEST(FormTranslator, FirstRunWritesTheKeysSecondRunAppliesThem) {
    TempDir dir;
    std::string file = dir / "English.ini";
    WriteFile(file, "");
    auto ml = multiLang();
    ml->LoadLanguage(file.c_str());
    {
        TestWnd wnd;
        // The translator fills the empty TestWnd section at construction. Leaving the block
        // removes it as a client, as the check at the end shows.
        MultiLangAutoForm translator(wnd.form, "TestWnd");
        ASSERT_NE(translator.multiLang, nullptr);
    }
    // Child menu items come before their parent; the form's font keys and caption come after all
    // its parts. A menu item's hint is written even when it is empty.
    const std::vector<std::string> keys{
        "OkBtn.Caption",
        "LV1.Columns.Items[0].Caption",
        "LV1.Columns.Items[1].Caption",
        "LV1.Columns.Items[2].Caption",
        "MainMenu1.File1.Exit1",
        "MainMenu1.File1.Exit1.Hint",
        "MainMenu1.File1",
        "MainMenu1.File1.Hint",
        "Label1.Caption",
        "OpenDialog1.Title",
        "Header1.Sections.Items[0].Text",
        "Header1.Sections.Items[1].Text",
        "TestWnd.FontName",
        "TestWnd.FontSize",
        "TestWnd.FontCharset",
        "TestWnd.Caption",
    };
    EXPECT_EQ(keysOf(file, "TestWnd"), keys);
    EXPECT_EQ(valueOf(file, "TestWnd", "OkBtn.Caption"), "OK");
    EXPECT_EQ(valueOf(file, "TestWnd", "MainMenu1.File1.Exit1.Hint"), "Leave");
    EXPECT_EQ(valueOf(file, "TestWnd", "MainMenu1.File1.Hint"), "");
    // The caption's line break is stored as backslash-n.
    EXPECT_EQ(valueOf(file, "TestWnd", "Label1.Caption"), "two\\nlines");
    EXPECT_EQ(valueOf(file, "TestWnd", "TestWnd.FontSize"), "8");

    const char* s = "TestWnd";
    setValue(file, s, "OkBtn.Caption", "Okay");
    setValue(file, s, "LV1.Columns.Items[1].Caption", "Bytes");
    setValue(file, s, "MainMenu1.File1.Exit1", "Quit");
    setValue(file, s, "MainMenu1.File1.Exit1.Hint", "Ends the program");
    setValue(file, s, "Label1.Caption", "one\\ntwo");
    setValue(file, s, "OpenDialog1.Title", "Pick");
    setValue(file, s, "Header1.Sections.Items[0].Text", "L");
    setValue(file, s, "TestWnd.FontName", "WenQuanYi Micro Hei");
    setValue(file, s, "TestWnd.FontSize", "9");
    setValue(file, s, "TestWnd.FontCharset", "134");
    setValue(file, s, "TestWnd.Caption", "Translated");
    // The snapshot is taken after this Refresh, so the final comparison sees only what the second
    // translator writes.
    ml->Refresh();  // no client now: only "Strings" is filled
    std::string before = ReadFile(file);
    {
        TestWnd wnd;
        MultiLangAutoForm translator(wnd.form, "TestWnd");
        EXPECT_EQ(wnd.ok->Caption(), "Okay");
        EXPECT_EQ(wnd.nameless->Caption(), "Nameless");
        EXPECT_EQ(wnd.nameless->Hint(), "nameless hint");
        EXPECT_EQ(wnd.lv->Columns()->Items(1)->Caption(), "Bytes");
        EXPECT_EQ(wnd.exit->Caption(), "Quit");
        EXPECT_EQ(wnd.exit->Hint(), "Ends the program");
        // A value left as the translator wrote it gives the same caption.
        EXPECT_EQ(wnd.file->Caption(), "&File");
        EXPECT_EQ(wnd.recent->Caption(), "recent.mpg");
        EXPECT_EQ(wnd.label->Caption(), "one\ntwo");
        EXPECT_EQ(wnd.dialog->Title(), "Pick");
        EXPECT_EQ(wnd.header->sections, (std::vector<std::string>{"L", "Right"}));
        EXPECT_EQ(wnd.form->Font()->Name(), "WenQuanYi Micro Hei");
        EXPECT_EQ(wnd.form->Font()->Size(), 9);
        EXPECT_EQ(wnd.form->Font()->Charset(), 134);
        // Applying a font from the file turns ParentFont off.
        EXPECT_FALSE(wnd.form->ParentFont());
        EXPECT_EQ(wnd.form->Caption(), "Translated");
        EXPECT_EQ(wnd.empty->Caption(), "");
        // A refresh translates the living form again from the file.
        setValue(file, s, "OkBtn.Caption", "Fine");
        ml->Refresh();
        EXPECT_EQ(wnd.ok->Caption(), "Fine");
        // The old value is put back so the file matches before.
        setValue(file, s, "OkBtn.Caption", "Okay");
    }
    // Every key was already present, so the second translator added nothing.
    EXPECT_EQ(ReadFile(file), before);  // nothing new to write
    EXPECT_EQ(static_cast<kx::host::CMultiLang*>(ml.get())->FirstClient(), nullptr);
}

}  // namespace
