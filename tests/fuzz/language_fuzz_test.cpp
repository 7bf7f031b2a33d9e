// Language files under mutation, read as the program reads them: CMultiLang
// fills the texts of the "Strings" section, the form translator a form from its
// own section. Texts whose lines the damage did not reach get their
// translation; what the run writes back (missing keys) changes no value that
// was there, and no line of the file is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/settings/settings_store.h"
#include "foundation/multilang_form.h"
#include "foundation/qxtext.h"
#include "host/multilang.h"
#include "host/qxhost.h"
#include "kestro/ids.h"
#include "mutator.h"
#include "platform/win32.h"
#include "testutil.h"
#include "vcl/comctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace {
using namespace kx::fuzz;
using kx::foundation::MultiLangAutoForm;
using kx::test::ReadFile;
using kx::test::TempDir;
using kx::test::WriteFile;

// Records tying the settings store and multi-language ids to their factories; the test asks
// QxCreate for kx::id::MultiLang below.
__QXCOMPONENTINFO g_storeRecord(QX_DEFAULT_PRIORITY, kx::id::SettingsStore, &kx::engine::CreateSettingsStore);
__QXCOMPONENTINFO g_multiLangRecord(QX_DEFAULT_PRIORITY, kx::id::MultiLang, &QxSharedFactory<kx::host::CMultiLang>);

// Texts of several shapes: non-ASCII letters, an embedded line break and printf-style fields.
// Translate reads their ids and texts, and the end of the test clears them.
QXMULTILANG g_texts[] = {QXMULTILANG(u8"文件"), QXMULTILANG("Record"), QXMULTILANG(u8"第一行\n第二行"),
                         QXMULTILANG("The destination folder is full"), QXMULTILANG("%s of %d")};

// Points the host at a temporary folder before loading packages, once for the whole test program.
class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        kx::host::SetHostFolderForTesting(folder_.path());
        kx::host::LoadPackages();
    }
    void TearDown() override { kx::host::UnloadPackages(); }

private:
    TempDir folder_;
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// The name given here is the first part of the keys the form translator looks up, such as
// OkBtn.Caption.
template <class T>
T* make(vcl::TComponent* owner, const char* name, vcl::TWinControl* parent) {
    T* c = new T(owner);
    c->SetName(name);
    c->SetParent(parent);
    return c;
}

struct FuzzWnd {
    vcl::TForm* form;
    vcl::TButton* ok;
    vcl::TLabel* label;
    vcl::TListView* lv;
    FuzzWnd() {
        form = new vcl::TForm(nullptr);
        form->SetName("FuzzWnd");
        form->SetCaption("Fuzz window");
        ok = make<vcl::TButton>(form, "OkBtn", form);
        ok->SetCaption("OK");
        label = make<vcl::TLabel>(form, "Label1", form);
        label->SetCaption("two\nlines");
        lv = make<vcl::TListView>(form, "LV1", form);
        for (const char* c : {"Name", "Size"}) lv->Columns()->Add()->SetCaption(c);
    }
    ~FuzzWnd() { form->Free(); }
    // What the translation gave each key of the form.
    std::map<std::string, std::string> Texts() const {
        // List view columns are keyed by their index, and the font size comes back as decimal text
        // so every value compares as a string.
        return {{"FuzzWnd.Caption", form->Caption()},
                {"OkBtn.Caption", ok->Caption()},
                {"Label1.Caption", label->Caption()},
                {"LV1.Columns.Items[0].Caption", lv->Columns()->Items(0)->Caption()},
                {"LV1.Columns.Items[1].Caption", lv->Columns()->Items(1)->Caption()},
                {"FuzzWnd.FontSize", std::to_string(form->Font()->Size())}};
    }
};

// "<missing>" as the default tells an absent key apart from an empty one; a value longer than the
// 64 KiB buffer comes back cut.
std::string Get(const std::string& file, const std::string& section, const std::string& key) {
    std::vector<char> buffer(65536);
    kx::win::GetPrivateProfileStringA(section.c_str(), key.c_str(), "<missing>", buffer.data(),
                                      DWORD(buffer.size()), file.c_str());
    return buffer.data();
}

// header and line index the seed lines of the section header and of the key's line; the damage
// check needs both to be untouched.
struct Entry {
    std::string section, key, value;
    size_t header = 0, line = 0;
};

// Loads the file and translates every text and the form, as the program does.
std::map<std::string, std::string> Translate(I_MULTILANG* ml, const std::string& file) {
    ml->LoadLanguage(file.c_str());
    ml->Refresh();
    std::map<std::string, std::string> got;
    for (auto& t : g_texts) {
        char id[12];
        t.GetId(id);
        // Keyed as section|key, the same shape the entries use, so each text meets the entry of
        // its id.
        got[std::string("Strings|") + id] = t.GetText();
    }
    // A fresh window per call starts from the untranslated captions, so nothing of an earlier
    // translation carries over.
    FuzzWnd wnd;
    MultiLangAutoForm translator(wnd.form, "FuzzWnd");
    for (auto& [k, v] : wnd.Texts()) got["FuzzWnd|" + k] = v;
    return got;
}

TEST(LanguageFuzz, MutatedLanguageFilesTranslateWhatTheyStillSay) {
    const RunPlan plan = Plan(400);
    TempDir dir;
    const std::string file = dir / "Fuzz.ini";
    QxPtr<I_MULTILANG> ml(QxCreate<I_MULTILANG>(kx::id::MultiLang));
    ASSERT_TRUE(ml);

    // The seed: what a first run writes, then a translation of every key.
    WriteFile(file, "");
    // The first run against an empty file writes the keys that are listed below.
    Translate(ml.get(), file);
    std::vector<Entry> entries;
    std::vector<char> keys(65536);
    for (const char* section : {"Strings", "FuzzWnd"}) {
        // With a null key the call lists the section's key names, each ending in a NUL; n counts
        // the characters copied, and the loop steps over one name and its NUL at a time.
        DWORD n = kx::win::GetPrivateProfileStringA(section, nullptr, "", keys.data(), DWORD(keys.size()),
                                                   file.c_str());
        for (DWORD i = 0; i < n;) {
            std::string key(keys.data() + i);
            i += DWORD(key.size()) + 1;
            // Every text key gets an escaped line break, e.g. Label1.Caption becomes
            // T:Label1.Caption\nsecond, which the translation must turn into two lines.
            Entry e{section, key, key.find("FontSize") != std::string::npos ? "9" : "T:" + key + "\\nsecond"};
            if (key == "OkBtn.Caption") e.value = std::string(250, 'w');  // near the store's text size
            ASSERT_TRUE(kx::win::WritePrivateProfileStringA(section, key.c_str(), e.value.c_str(), file.c_str()));
            entries.push_back(e);
        }
    }
    ASSERT_GE(entries.size(), std::size(g_texts) + 5);
    const std::string seed = ReadFile(file);
    const std::vector<std::string> seedLines = Lines(seed);
    // Each entry keeps the last line that opens its section and the last later line that starts
    // with its key and '='.
    for (auto& e : entries)
        for (size_t i = 0; i < seedLines.size(); ++i) {
            if (seedLines[i].rfind("[" + e.section + "]", 0) == 0) e.header = i;
            if (seedLines[i].rfind(e.key + "=", 0) == 0 && i > e.header) e.line = i;
        }

    MutatorOptions options;
    options.tokens = {"[Strings]\r\n", "[FuzzWnd]\r\n", "\\n", "\\", "=", "\r\n", "FuzzWnd.FontSize=",
                      "2147483647", "-1", std::string(300, 'x'), "\"", ";"};
    for (uint64_t c = 0; c < plan.cases; ++c) {
        if (plan.only >= 0 && c != uint64_t(plan.only)) continue;
        // The reader name keeps these cases apart from other readers' cases under one seed.
        Rng rng(CaseSeed(plan.seed, "language", c));
        const std::string mutated = Mutate(seed, rng, options);
        SCOPED_TRACE("KX_FUZZ_SEED=" + std::to_string(plan.seed) + " KX_FUZZ_CASE=" + std::to_string(c) +
                     "\nfile:\n" + Escaped(mutated));
        WriteFile(file, mutated);
        std::map<std::string, std::string> present;
        // A number that reads as -1 (also an empty one) stands for a missing
        // one: the translator writes the current number in its place.
        std::vector<std::string> rewritten;
        for (const auto& e : entries) {
            // Taken before the translation, since that run may write to the file.
            present[e.section + "|" + e.key] = Get(file, e.section, e.key);
            if ((e.key.ends_with("FontSize") || e.key.ends_with("FontCharset")) &&
                kx::win::GetPrivateProfileIntA(e.section.c_str(), e.key.c_str(), -1, file.c_str()) == UINT(-1))
                rewritten.push_back(Lower(e.key));
        }
        auto isRewritten = [&](const std::string& key) {
            return std::find(rewritten.begin(), rewritten.end(), Lower(key)) != rewritten.end();
        };

        std::map<std::string, std::string> got = Translate(ml.get(), file);

        const std::vector<std::string> after = Lines(mutated);
        const Damage d = Diff(seedLines, after);
        const std::string damaged = DamagedText(after, d);
        for (const auto& e : entries) {
            const std::string id = e.section + "|" + e.key;
            auto translated = got.find(id);
            // Checked only when the lines from the section header down to the key lie wholly
            // outside the damage and no damaged line names the key or the section, since such a
            // line could add a duplicate key or section.
            if (translated != got.end() && d.SpanUntouched(e.header, e.line) &&
                damaged.find(Lower(e.key)) == std::string::npos && damaged.find(Lower(e.section)) == std::string::npos) {
                // The seed value is cut to kSettingsTextSize-1 characters and then unescaped; this
                // covers the long OkBtn caption.
                EXPECT_EQ(translated->second, QxUnescapeLineBreaks(e.value.substr(0, kSettingsTextSize - 1))) << id;
            }
            // A key the file held keeps its value; only missing ones are written.
            if (present[id] != "<missing>" && !isRewritten(e.key)) {
                EXPECT_EQ(Get(file, e.section, e.key), present[id]) << id;
            }
        }
        std::string kept;
        for (const std::string& line : Lines(mutated)) {
            // A line's key is what precedes its first '=' (the whole line if there is none),
            // trimmed and lower-cased; every line not of a rewritten key must still stand in the
            // file, in order.
            const std::string key = Lower(line.substr(0, line.find('=')));
            if (!isRewritten(std::string(kx::fuzz::Trim(key)))) kept += line + "\n";
        }
        EXPECT_TRUE(LinesKept(kept, ReadFile(file)))
            << "a line of the language file was lost:\n" << Escaped(ReadFile(file));
        // Stopping at the first failing case keeps the report to one file.
        if (HasFailure()) break;
    }
    for (auto& t : g_texts) t.SetText(nullptr);
}

}  // namespace
