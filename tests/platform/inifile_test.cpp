// INI profile functions with the Windows rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "child.h"
#include "platform/win32.h"
#include "testutil.h"

using namespace kx::win;

namespace {

// The sample mixes CRLF and LF line ends and holds a second section whose name differs from [Main]
// only by case and blanks, so reads and writes must pick the first match.
const char* kSample =
    "; a comment line\r\n"
    "[Main]\r\n"
    "  Name =  Value with spaces  \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Half=\"abc\r\n"
    "Empty=\r\n"
    ";Commented=1\r\n"
    "Int1= 42 \n"
    "Int2=-7\n"
    "Int3=0x1F\n"
    "Int4=12abc\n"
    "Int5=abc\n"
    "Int6=\"  +8\"\n"
    "Inline=a ; stays\n"
    "\n"
    "[ main ]\n"
    "Dup=second section of the name\n"
    "[Other]\n"
    "Name=other\n";

// Every test gets its own temporary folder and a fresh copy of the sample.
class Ini : public ::testing::Test {
protected:
    kx::test::TempDir dir;
    std::string file = dir / "sample.ini";
    void SetUp() override { kx::test::WriteFile(file, kSample); }
    // The buffer is one byte longer than the size passed in and filled with '#', and the string is
    // cut at the returned count rather than at a zero, so the count itself is what the checks
    // compare.
    std::string Get(const char* section, const char* key, const char* def = "<default>", DWORD size = 256) {
        std::vector<char> buf(size + 1, '#');
        DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, file.c_str());
        return std::string(buf.data(), n);
    }
};

TEST_F(Ini, ReadsByTheWindowsRules) {
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"MAIN", "name", "Value with spaces"},   // case, blanks around name and value
        {"Main", "Quoted", "  padded  "},         // one pair of quotes removed
        {"Main", "Single", "x"},
        {"Main", "Half", "\"abc"},                // unmatched quote stays
        {"Main", "Empty", ""},                    // present and empty: not the default
        {"Main", "Commented", "<default>"},       // ';' line is a comment
        {"Main", "Inline", "a ; stays"},          // only whole lines are comments
        {"Main", "Missing", "<default>"},
        {"Main", "Dup", "<default>"},             // only the first section of a name counts
        {"Other", "NAME", "other"},
        {"Nowhere", "Name", "<default>"},
    };
    // Each case goes through Get with the default "<default>", so a miss shows as that text and a
    // present empty value as "".
    for (const auto& c : cases) EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;

    EXPECT_EQ(Get("Main", "Missing", "trailing   "), "trailing");  // the default loses trailing blanks
    // A null default reads as an empty default, not as a crash or a count of the null.
    EXPECT_EQ(Get("Main", "Missing", nullptr), "");
    // A buffer of 4 holds three characters and the zero, so "Value with spaces" comes back as
    // "Val" with a count of 3.
    EXPECT_EQ(Get("Main", "Name", "", 4), "Val");  // cut to the buffer, count without the zero
}

// The number is read from the value after blanks and one pair of quotes are removed: a 0x prefix
// reads as hex (0x1F is 31), digits stop at the first other character (12abc is 12), no digits
// give 0, and a negative value wraps to UINT. An empty or missing key gives the default 99.
TEST_F(Ini, IntegersParseLikeTheOriginal) {
    struct Case {
        const char* key;
        UINT expected;
    } cases[] = {
        {"Int1", 42u}, {"Int2", static_cast<UINT>(-7)}, {"Int3", 31u}, {"Int4", 12u},
        {"Int5", 0u},  {"Int6", 8u},  {"Empty", 99u},  {"Missing", 99u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetPrivateProfileIntA("main", c.key, 99, file.c_str()), c.expected) << c.key;
    // A file that does not exist gives the default as well.
    EXPECT_EQ(GetPrivateProfileIntA("main", "Int1", 5, (dir / "absent.ini").c_str()), 5u);
}

TEST_F(Ini, ListsSectionsAndKeys) {
    char buf[64];
    // With no section, the buffer gets every section name, each ending in a zero; "Main" and
    // "main" both appear because the list keeps duplicate names, and the count leaves out the last
    // zero.
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, file.c_str());
    EXPECT_EQ(std::string(buf, n), std::string("Main\0main\0Other\0", 16));
    n = GetPrivateProfileStringA("other", nullptr, "", buf, sizeof buf, file.c_str());
    // With a section and no key, the key names come back the same way; n + 1 takes in the second
    // zero that ends the list.
    EXPECT_EQ(std::string(buf, n + 1), std::string("Name\0\0", 6));
    // With a buffer of 7, only "Main" and its zero fit before the closing zeros, and the count is
    // 7 - 2 = 5.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, 7, file.c_str());
    EXPECT_EQ(n, 5u);  // cut: size - 2
    EXPECT_EQ(std::string(buf, 7), std::string("Main\0\0\0", 7));
    // With 9 bytes, "main" is cut to "ma" to leave room for two zeros: "Main\0ma\0" counts 7,
    // which is 9 - 2.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, 9, file.c_str());
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::string(buf, 9), std::string("Main\0ma\0\0", 9));
}

// Key and section names match without regard to case; a null value deletes one key, a new section
// is appended at the end, and a null key deletes a whole section.
TEST_F(Ini, WritesReplaceInPlaceAppendAndDelete) {
    EXPECT_TRUE(WritePrivateProfileStringA("main", "NAME", "new", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "Added", "\"  kept  \"", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Other", "Name", nullptr, file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Fresh", "Key", "1", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA(" main ", nullptr, nullptr, file.c_str()));  // the first one goes

    std::string expected =
        "; a comment line\r\n"
        "[ main ]\r\n"
        "Dup=second section of the name\r\n"
        "[Other]\r\n"
        "\r\n"
        "[Fresh]\r\n"
        "Key=1\r\n";
    // The first [Main] went with its lines; what is left is written with CRLF.
    EXPECT_EQ(kx::test::ReadFile(file), expected);

    // The sample is written again to see where a replaced value and a new key land when nothing is
    // deleted.
    kx::test::WriteFile(file, kSample);
    EXPECT_TRUE(WritePrivateProfileStringA("main", "NAME", "new", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "Added", "\"  kept  \"", file.c_str()));
    std::string text = kx::test::ReadFile(file);
    EXPECT_NE(text.find("[Main]\r\nName=new\r\nQuoted="), std::string::npos) << text;  // in place, its spelling
    EXPECT_NE(text.find("Inline=a ; stays\r\nAdded=\"  kept  \"\r\n\r\n[ main ]\r\n"), std::string::npos) << text;
    // The quotes written as part of the value are taken off again when it is read.
    EXPECT_EQ(Get("Main", "Added"), "  kept  ");
}

// The byte order mark is skipped when [First] is matched and put back at the front when the file
// is rewritten.
TEST_F(Ini, ByteOrderMarkIsNoPartOfTheFirstSection) {
    kx::test::WriteFile(file, "\xEF\xBB\xBF[First]\nKey=1\n");
    EXPECT_EQ(Get("first", "key"), "1");
    EXPECT_TRUE(WritePrivateProfileStringA("First", "Key", "2", file.c_str()));
    EXPECT_EQ(kx::test::ReadFile(file), "\xEF\xBB\xBF[First]\r\nKey=2\r\n");
}

TEST_F(Ini, RefusesLineBreaksAndMissingFiles) {
    std::string before = kx::test::ReadFile(file);
    for (const char* bad : {"a\r\n[Evil]\r\nx=1", "a\nb", "a\rb"})
        EXPECT_FALSE(WritePrivateProfileStringA("Main", "Name", bad, file.c_str())) << bad;
    // A line break in a key or a section name is refused like one in a value, since it would start
    // a new line in the file.
    EXPECT_FALSE(WritePrivateProfileStringA("Main", "Na\nme", "v", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("Ma\nin", "Name", "v", file.c_str()));
    EXPECT_EQ(kx::test::ReadFile(file), before);

    // An empty path is no file: reads miss, writes fail, nothing is made.
    char buf[32];
    // The default "d" is copied and its length, 1, is returned.
    EXPECT_EQ(GetPrivateProfileStringA("Main", "Name", "d", buf, sizeof buf, ""), 1u);
    EXPECT_STREQ(buf, "d");
    EXPECT_FALSE(WritePrivateProfileStringA("Main", "Name", "v", ""));
    EXPECT_FALSE(WritePrivateProfileStringA("Main", "Name", "v", nullptr));

    // The file is made, its folder is not.
    std::string fresh = dir / "new.ini";
    // A new file gets the section header and the key, both ending in CRLF.
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", fresh.c_str()));
    EXPECT_EQ(kx::test::ReadFile(fresh), "[S]\r\nk=v\r\n");
    std::string deep = dir / "missing/folder/x.ini";
    // The write fails when the folder is missing, and no folder is made for it.
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", deep.c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Two peer processes each write 60 keys into one file at the same time, and every key must then
// read back as i * 3, so no write of either writer may drop a key the other wrote.
TEST_F(Ini, WritersInTwoProcessesLoseNothing) {
    std::string shared = dir / "shared.ini";
    kx::test::Child a({kx::test::PeerProgram(), "ini-writer", shared, "Race", "A", "60"});
    kx::test::Child b({kx::test::PeerProgram(), "ini-writer", shared, "Race", "B", "60"});
    EXPECT_EQ(a.Wait(60000), 0);
    EXPECT_EQ(b.Wait(60000), 0);
    for (const char* prefix : {"A", "B"})
        for (int i = 0; i < 60; ++i) {
            std::string key = prefix + std::to_string(i);
            EXPECT_EQ(GetPrivateProfileIntA("Race", key.c_str(), -1, shared.c_str()), static_cast<UINT>(i * 3))
                << key;
        }
}

}  // namespace
