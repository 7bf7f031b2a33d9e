// The settings store on a temporary INI folder and the test's own registry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/settings/settings_store.h"
#include "kestro/ids.h"
#include "platform/win32.h"
#include "testutil.h"

namespace {
using kx::engine::CSettingsStore;
using kx::test::ReadFile;
using kx::test::TempDir;
using kx::test::WriteFile;
using namespace kx::win;

struct Store {
    QxPtr<I_SETTINGSSTORE> p{static_cast<I_SETTINGSSTORE*>(kx::engine::CreateSettingsStore())};
    I_SETTINGSSTORE* operator->() const { return p.get(); }
};

std::string getString(I_SETTINGSSTORE* s, const char* key, bool* found) {
    char buffer[kSettingsTextSize];
    std::memset(buffer, 'x', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    *found = s->GetString(key, buffer);
    return buffer;
}

TEST(SettingsStoreIni, ReadsAsTheProfileFunctionsWithTheMissingMarker) {
    TempDir dir;
    std::string file = dir / "store.ini";
    WriteFile(file,
              "[Default]\r\nmarker=!%$DefaultError$%!\r\nempty=\r\nplain=  text  \r\n"
              "quoted=\"  kept  \"\r\nletters=abc\r\nmixed=12abc\r\nnegative=-7\r\nhex=0x10\r\n");
    Store s;
    s->Open(false, file.c_str());
    struct {
        const char* key;
        bool found;
        const char* text;
    } strings[] = {
        {"marker", false, ""},   // the marker itself reads as missing
        {"absent", false, ""},
        {"empty", true, ""},     // present and empty is not missing
        {"plain", true, "text"},
        {"quoted", true, "  kept  "},
        {"MIXED", true, "12abc"},
    };
    for (const auto& c : strings) {
        bool found = !c.found;
        EXPECT_EQ(getString(s.p.get(), c.key, &found), c.text) << c.key;
        EXPECT_EQ(found, c.found) << c.key;
    }
    struct {
        const char* key;
        int32_t in, out;
    } ints[] = {
        {"letters", 99, 0}, {"mixed", 99, 12}, {"negative", 99, -7},
        {"hex", 99, 16},    {"absent", 99, 99}, {"empty", 42, 42},
    };
    for (const auto& c : ints) {
        int32_t v = c.in;
        EXPECT_TRUE(s->GetInt(c.key, &v)) << c.key;
        EXPECT_EQ(v, c.out) << c.key;
    }
}

TEST(SettingsStoreIni, WritesQuotedTextsAndDecimalNumbersIntoTheCurrentSection) {
    TempDir dir;
    std::string file = dir / "new.ini";
    Store s;
    s->Open(false, file.c_str());
    EXPECT_TRUE(s->SetString("Name", "  two blanks  "));
    EXPECT_TRUE(s->SetInt("Count", -5));
    s->SetSection("Strings");
    EXPECT_TRUE(s->SetString("STR_0302AF", "say \"hi\""));
    EXPECT_EQ(ReadFile(file),
              "[Default]\r\nName=\"  two blanks  \"\r\nCount=-5\r\n\r\n"
              "[Strings]\r\nSTR_0302AF=\"say \"hi\"\"\r\n");
    bool found = false;
    EXPECT_EQ(getString(s.p.get(), "STR_0302AF", &found), "say \"hi\"");
    EXPECT_TRUE(found);
    // Open goes back to "Default".
    s->Open(false, file.c_str());
    EXPECT_EQ(getString(s.p.get(), "Name", &found), "  two blanks  ");
    int32_t v = 0;
    EXPECT_TRUE(s->GetInt("Count", &v));
    EXPECT_EQ(v, -5);
    // A line break cannot stand in one line of the file: refused, nothing written.
    EXPECT_FALSE(s->SetString("Broken", "a\nb"));
    EXPECT_EQ(getString(s.p.get(), "Broken", &found), "");
    EXPECT_FALSE(found);
    // The longest text that fits its quotes is kept whole; a longer one is refused.
    std::string longest(4093, 'a');
    EXPECT_TRUE(s->SetString("Long", longest.c_str()));
    EXPECT_FALSE(s->SetString("Long", (longest + "b").c_str()));
    EXPECT_NE(ReadFile(file).find("Long=\"" + longest + "\"\r\n"), std::string::npos);
}

TEST(SettingsStoreIni, WithoutAFileNothingIsReadOrCreated) {
    TempDir dir;
    Store s;
    int32_t v = 3;
    bool found = true;
    EXPECT_TRUE(s->GetInt("a", &v));  // never opened: no file at all
    EXPECT_EQ(v, 3);
    EXPECT_EQ(getString(s.p.get(), "a", &found), "");
    EXPECT_FALSE(found);
    EXPECT_FALSE(s->SetString("a", "b"));
    // A path too long for the store names no file rather than a shorter one.
    std::string tooLong = dir / std::string(300, 'p');
    s->Open(false, tooLong.c_str());
    EXPECT_FALSE(s->SetInt("a", 1));
    // A missing file in an existing folder is made by the first write.
    std::string file = dir / "made.ini";
    s->Open(false, file.c_str());
    EXPECT_EQ(getString(s.p.get(), "a", &found), "");
    EXPECT_FALSE(found);
    EXPECT_TRUE(s->SetInt("a", 1));
    EXPECT_EQ(ReadFile(file), "[Default]\r\na=1\r\n");
}

TEST(SettingsStoreRegistry, TextsUpToTheBufferAndNumbersRoundTrip) {
    Store s;
    s->Open(true, "Software\\Harlun\\StoreTest");
    std::string fits(259, 'f');
    std::string tooLong(300, 'g');
    EXPECT_EQ(s->SetString("Fits", fits.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(s->SetString("TooLong", tooLong.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(s->SetInt("Number", -5), ERROR_SUCCESS);
    struct {
        const char* key;
        bool found;
        std::string text;
    } cases[] = {
        {"Fits", true, fits},
        {"TooLong", false, std::string(259, 'x')},  // missing; the buffer is left alone
        {"Number", false, std::string(259, 'x')},   // a number is no text
        {"Absent", false, std::string(259, 'x')},
    };
    for (const auto& c : cases) {
        bool found = !c.found;
        EXPECT_EQ(getString(s.p.get(), c.key, &found), c.text) << c.key;
        EXPECT_EQ(found, c.found) << c.key;
    }
    int32_t v = 0;
    EXPECT_TRUE(s->GetInt("Number", &v));
    EXPECT_EQ(v, -5);
    v = 77;
    EXPECT_FALSE(s->GetInt("Fits", &v));  // a text is no number: untouched
    EXPECT_EQ(v, 77);
    EXPECT_FALSE(s->GetInt("Absent", &v));
    EXPECT_EQ(v, 77);
    // The values lie where the registry keeps them, with their types.
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Harlun\\StoreTest", &key), ERROR_SUCCESS);
    DWORD type = 0, raw = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Number", &type, reinterpret_cast<BYTE*>(&raw), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(raw, 0xFFFFFFFBu);
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Fits", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 260u);
    RegCloseKey(key);
}

TEST(SettingsStoreRegistry, SectionsAreIgnoredAndAMissingKeyReadsNothing) {
    Store s;
    s->Open(true, "Software\\Harlun\\Sections");
    s->SetSection("One");
    s->SetString("Shared", "first");
    s->SetSection("Two");
    bool found = false;
    EXPECT_EQ(getString(s.p.get(), "Shared", &found), "first");
    EXPECT_TRUE(found);
    s->SetString("Shared", "second");
    s->SetSection("One");
    EXPECT_EQ(getString(s.p.get(), "Shared", &found), "second");

    Store missing;
    missing->Open(true, "Software\\Harlun\\NeverMade");
    int32_t v = 12;
    EXPECT_FALSE(missing->GetInt("x", &v));
    EXPECT_EQ(v, 12);
    EXPECT_EQ(getString(missing.p.get(), "x", &found), std::string(259, 'x'));
    EXPECT_FALSE(found);
    HKEY key = 0;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Harlun\\NeverMade", &key),
              ERROR_FILE_NOT_FOUND);
    // Without a key path nothing lands in the root of the hive.
    Store none;
    none->Open(true, "");
    EXPECT_NE(none->SetString("x", "y"), ERROR_SUCCESS);
    EXPECT_NE(none->SetInt("x", 1), ERROR_SUCCESS);
}

TEST(SettingsStoreRegistry, AFailedWriteIsReportedAsFailure) {
    Store s;
    s->Open(true, "Software\\Harlun\\Failing");
    // The key can be made, the value cannot: a name the hive cannot hold.
    EXPECT_EQ(s->SetString("two\nlines", "x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(s->SetInt("two\nlines", 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(s->SetString("fine", "x"), ERROR_SUCCESS);
    EXPECT_EQ(s->SetInt("fine", 1), ERROR_SUCCESS);
}

// The engine package registers the store in its place among its records.
std::vector<__QXCOMPONENTINFO*> g_registered;

TEST(SettingsStoreRecord, ThePackageRegistersItBetweenConverterAndSplitter) {
    void* module = dlopen(KX_BIN_DIR "/Pendrix.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto connect = reinterpret_cast<void (*)(QXHOSTSERVICES*)>(dlsym(module, "_QX_ConnectPackage_4"));
    ASSERT_NE(connect, nullptr);
    QXHOSTSERVICES services{
        [](__QXCOMPONENTINFO* r) { g_registered.push_back(r); },
        [](uint32_t) -> I_QXUNKNOWN* { return nullptr; },
        [](const char*, va_list) { return 0; },
        [] { return "."; },
        [](QXMULTILANG*) {},
        [](QXMULTILANG** head) { return head; },
    };
    connect(&services);
    std::vector<uint32_t> ids;
    for (auto* r : g_registered) ids.push_back(r->id);
    auto at = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    ASSERT_LT(at(kx::id::SettingsStore), static_cast<long>(ids.size()));
    EXPECT_LT(at(kx::id::FormatConverter), at(kx::id::SettingsStore));
    EXPECT_LT(at(kx::id::SettingsStore), at(kx::id::OutputSplitter));
    __QXCOMPONENTINFO* record = g_registered[static_cast<size_t>(at(kx::id::SettingsStore))];
    EXPECT_EQ(record->priority, QX_DEFAULT_PRIORITY);
    // A new object per query, answering Init and usable after Open.
    I_QXUNKNOWN* a = record->factory();
    I_QXUNKNOWN* b = record->factory();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    a->AddRef();
    a->Release();  // destroyed: AddRef counts nothing
    b->Release();
    dlclose(module);
}

}  // namespace
