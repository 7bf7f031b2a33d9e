// CxReg on the test's own registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "foundation/xreg.h"
#include "platform/win32.h"
#include "testutil.h"

namespace {
using namespace kx::win;
using kx::foundation::CxReg;

// Tests the indexed settings table behind I_XREG against the registry calls of platform/win32.h,
// all under one key of HKEY_CURRENT_USER. Each test makes a table with makeReg and binds its
// entries to registry values with Define. It then compares three views of a value: the table's own
// copy through CxReg::Entry, the raw registry text through registryText, and what GetString and
// the typed getters return. Alloc must come before Define, and Define before an entry is read or
// set. The tests share the one key and never delete it, so values written by one test are still
// there for later ones.
constexpr const char* kKey = "Software\\Harlun\\Kestro";

// Creates the object through CreateXReg and gives it count entries; a failed Alloc is reported,
// but the pointer is still returned, so the caller's own checks fail next.
QxPtr<I_XREG> makeReg(int count) {
    QxPtr<I_XREG> reg(static_cast<I_XREG*>(kx::foundation::CreateXReg()));
    EXPECT_TRUE(reg->Alloc(count));
    return reg;
}

// Reads a value straight from the registry, bypassing the table. Each failure comes back as a
// bracketed marker ("<no key>", "<missing>", "<type N>") that can never equal an expected text, so
// a failed comparison shows which step went wrong.
std::string registryText(const char* key, const char* name) {
    HKEY k = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, &k) != ERROR_SUCCESS) return "<no key>";
    char buffer[1024];
    DWORD type = 0, size = sizeof buffer;
    LONG rc = RegQueryValueExA(k, name, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return "<missing>";
    // Only REG_SZ is returned as text; a REG_DWORD value, for example, reads as "<type 4>".
    if (type != REG_SZ) return "<type " + std::to_string(type) + ">";
    return buffer;
}

// Creates the key if it is absent and writes raw bytes, so a test can plant values, including
// non-text types, before the table reads them; size counts the terminator, e.g. 5 for "Blue".
void setRegistry(const char* key, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY k = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, name, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
}

std::string get(I_XREG* reg, int index) {
    char buffer[kXRegTextSize];
    // Filling the buffer with 'x' first means a GetString that leaves it untouched or unterminated
    // shows up as x's, instead of passing on leftover zeros.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(reg->GetString(index, buffer));
    return buffer;
}

// Skin already holds "Blue" in the registry, so Define keeps it over the default; CapturePath is
// absent, so its default goes into the table and is also written to the registry, even with
// write-back off.
TEST(XReg, DefineWritesMissingDefaultsAndKeepsStoredTexts) {
    setRegistry(kKey, "Skin", REG_SZ, "Blue", 5);
    auto reg = makeReg(2);
    ASSERT_TRUE(reg->Define(0, kKey, "Skin", "Default", true));
    ASSERT_TRUE(reg->Define(1, kKey, "CapturePath", "/home/video", false));
    auto* table = static_cast<CxReg*>(reg.get());
    EXPECT_STREQ(table->Entry(0)->value, "Blue");  // the registry wins over the default
    EXPECT_STREQ(table->Entry(1)->value, "/home/video");
    EXPECT_EQ(registryText(kKey, "CapturePath"), "/home/video");
    EXPECT_EQ(get(reg.get(), 0), "Blue");
    EXPECT_EQ(get(reg.get(), 1), "/home/video");
}

TEST(XReg, SetsWriteBackOnlyWhenAsked) {
    auto reg = makeReg(3);
    ASSERT_TRUE(reg->Define(0, kKey, "Count", "0", true));
    ASSERT_TRUE(reg->Define(1, kKey, "Flag", "0", true));
    ASSERT_TRUE(reg->Define(2, kKey, "Kept", "older", false));
    // Each row pairs a stored text with what the integer getters and GetBool should make of it: a
    // sign, leading blanks and a numeric prefix are read ("12abc" gives 12, " +7" gives 7), text
    // with no number gives 0, and only "1" reads as true.
    struct {
        const char* stored;
        int32_t asInt;
        bool asBool;
    } numbers[] = {{"-5", -5, false}, {"1", 1, true}, {"2", 2, false}, {"abc", 0, false},
                   {"12abc", 12, false}, {" +7", 7, false}, {"", 0, false}};
    for (const auto& c : numbers) {
        ASSERT_TRUE(reg->SetString(0, c.stored));
        EXPECT_EQ(registryText(kKey, "Count"), c.stored);
        // The outputs start at 99 and at the opposite of the expected flag, so a getter that
        // writes nothing cannot pass by accident.
        int32_t i = 99, l = 99;
        bool b = !c.asBool;
        EXPECT_TRUE(reg->GetInt(0, &i));
        EXPECT_TRUE(reg->GetLong(0, &l));
        EXPECT_TRUE(reg->GetBool(0, &b));
        EXPECT_EQ(i, c.asInt) << c.stored;
        EXPECT_EQ(l, c.asInt) << c.stored;
        EXPECT_EQ(b, c.asBool) << c.stored;
    }
    ASSERT_TRUE(reg->SetInt(0, -5));
    EXPECT_EQ(registryText(kKey, "Count"), "-5");
    ASSERT_TRUE(reg->SetBool(1, true));
    bool b = false;
    EXPECT_TRUE(reg->GetBool(1, &b));
    EXPECT_TRUE(b);
    EXPECT_EQ(registryText(kKey, "Flag"), "1");

    // Without write-back the table changes, the registry and the next read do not.
    ASSERT_TRUE(reg->SetString(2, "newer"));
    // Entry 2 was defined with write-back off, so SetString changes only the table copy, while
    // GetString still answers from the registry, which keeps "older".
    EXPECT_STREQ(static_cast<CxReg*>(reg.get())->Entry(2)->value, "newer");
    EXPECT_EQ(get(reg.get(), 2), "older");
    EXPECT_EQ(registryText(kKey, "Kept"), "older");
}

TEST(XReg, ADeletedValueReadsAsTheTableAndIsWrittenBack) {
    auto reg = makeReg(1);
    ASSERT_TRUE(reg->Define(0, kKey, "Snapshot", "/home/snap", false));
    ASSERT_TRUE(reg->SetString(0, "/tmp/table"));  // the table only
    HKEY k = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, &k), ERROR_SUCCESS);
    // Once the registry value is deleted, GetString falls back to the table's "/tmp/table" and
    // writes it back into the registry, as registryText then shows.
    ASSERT_EQ(RegDeleteValueA(k, "Snapshot"), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(get(reg.get(), 0), "/tmp/table");
    EXPECT_EQ(registryText(kKey, "Snapshot"), "/tmp/table");
}

TEST(XReg, LongTextsAreCutAndOtherTypesCountAsMissing) {
    std::string longText(300, 'L');
    // The 300-character text is written with its terminator (301 bytes); only its first 259
    // characters should reach the table and GetString.
    setRegistry(kKey, "LongText", REG_SZ, longText.c_str(), 301);
    DWORD number = 42;
    // A REG_DWORD value counts as missing: Define replaces it with the text default "7", which
    // GetInt then reads back as 7.
    setRegistry(kKey, "Number", REG_DWORD, &number, 4);
    auto reg = makeReg(2);
    ASSERT_TRUE(reg->Define(0, kKey, "LongText", "short", false));
    ASSERT_TRUE(reg->Define(1, kKey, "Number", "7", false));
    EXPECT_EQ(get(reg.get(), 0), std::string(259, 'L'));
    EXPECT_EQ(std::string(static_cast<CxReg*>(reg.get())->Entry(0)->value), std::string(259, 'L'));
    // The number is replaced by the default, as for a missing value.
    EXPECT_EQ(registryText(kKey, "Number"), "7");
    int32_t v = 0;
    EXPECT_TRUE(reg->GetInt(1, &v));
    EXPECT_EQ(v, 7);
    // A default longer than the field is cut, as every text of the table.
    auto more = makeReg(1);
    ASSERT_TRUE(more->Define(0, kKey, "LongDefault", longText.c_str(), true));
    EXPECT_EQ(get(more.get(), 0), std::string(259, 'L'));
}

TEST(XReg, IndexesOutsideTheTableAndNullTextsFail) {
    QxPtr<I_XREG> none(static_cast<I_XREG*>(kx::foundation::CreateXReg()));
    char buffer[kXRegTextSize];
    int32_t v = 0;
    // A freshly created object has no table, so even index 0 fails until Alloc succeeds.
    EXPECT_FALSE(none->GetString(0, buffer));  // no table yet
    EXPECT_FALSE(none->Alloc(-1));
    auto reg = makeReg(2);
    // Valid indexes run from 0 to count - 1, so 2 on a two-entry table fails, and so does -1.
    EXPECT_FALSE(reg->GetInt(2, &v));  // index equal to the count
    EXPECT_FALSE(reg->GetInt(-1, &v));
    EXPECT_FALSE(reg->SetString(2, "x"));
    EXPECT_FALSE(reg->Define(0, nullptr, "a", "b", true));
    EXPECT_FALSE(reg->Define(0, kKey, "a", nullptr, true));
    ASSERT_TRUE(reg->Define(0, kKey, "Null", "d", true));
    // A null text is refused and leaves the entry's earlier value "d" in place.
    EXPECT_FALSE(reg->SetString(0, nullptr));
    EXPECT_EQ(get(reg.get(), 0), "d");
}

TEST(XReg, DefineFailsWhenTheKeyCannotBeMade) {
    kx::test::TempDir dir;
    kx::test::WriteFile(dir / "plain", "a file, not a folder");
    // The test expects the registry calls to keep their data below XDG_CONFIG_HOME; pointing that
    // below a plain file means no folder, and so no key, can be created. The old value is saved so
    // it can be restored at the end.
    std::string saved = getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", (dir / "plain/config").c_str(), 1);
    auto reg = makeReg(1);
    EXPECT_FALSE(reg->Define(0, kKey, "Skin", "Default", true));
    // Reads still answer, with nothing.
    char buffer[kXRegTextSize] = "x";
    // After the failed Define the entry still answers, writing an empty string over the "x".
    EXPECT_TRUE(reg->GetString(0, buffer));
    EXPECT_STREQ(buffer, "");
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(XReg, TestShowsItsBox) {
    std::vector<MessageBoxCall> calls;
    // The responder stands in for the message box: it records each call and answers IDOK, so Test
    // runs without showing anything.
    SetMessageBoxResponder([&](const MessageBoxCall& c) {
        calls.push_back(c);
        return IDOK;
    });
    auto reg = makeReg(0);
    EXPECT_TRUE(reg->Test());
    // The responder is removed before the assertions, so an ASSERT that returns early cannot leave
    // it installed for later tests.
    SetMessageBoxResponder(nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "CxReg::test");
    EXPECT_EQ(calls[0].caption, "RoZazarez");
    EXPECT_EQ(calls[0].flags, MB_ICONINFORMATION | MB_TASKMODAL);
    EXPECT_EQ(calls[0].owner, 0u);
}

}  // namespace
