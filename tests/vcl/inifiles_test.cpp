// TIniFile over the platform's INI functions, and its one-update saves.
#include <gtest/gtest.h>

#include <filesystem>

#include "testutil.h"
#include "vcl/inifiles.h"

using namespace vcl;

// Keys and sections match whatever their case, values lose their surrounding spaces, and 0x hex is
// read. A value that is not a whole integer gives the default rather than its leading digits.
TEST(IniFile, ReadsAndWritesAsTheVcl) {
    kx::test::TempDir dir;
    std::string path = dir / "a.ini";
    kx::test::WriteFile(path, "[S]\nText = hello \nNum=0x10\nBad=12abc\nOn=7\nOff=0\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("s", "text", "d"), "hello");
    EXPECT_EQ(ini.ReadString("S", "Missing", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("S", "Num", 1), 16);
    EXPECT_EQ(ini.ReadInteger("S", "Bad", 5), 5);  // no integer: the default
    // A nonzero number such as 7 reads as true and 0 as false, and a missing key gives the
    // default.
    EXPECT_TRUE(ini.ReadBool("S", "On", false));
    EXPECT_FALSE(ini.ReadBool("S", "Off", true));
    EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
    ini.WriteBool("New", "Flag", true);
    ini.WriteInteger("New", "N", -3);
    // WriteBool stores true as the text "1".
    EXPECT_EQ(ini.ReadString("New", "Flag", ""), "1");
    EXPECT_EQ(ini.ReadInteger("New", "N", 0), -3);
    EXPECT_TRUE(ini.ValueExists("new", "n"));
    EXPECT_TRUE(ini.SectionExists("S"));
    EXPECT_FALSE(ini.SectionExists("None"));
    TStrings names;
    ini.ReadSections(&names);
    // The two sections are "S" from the file and "New" from the writes above.
    EXPECT_EQ(names.Count(), 2);

    // A directory sits at the INI path, so reads fall back to their defaults and a write throws
    // EIniFileException naming the path.
    std::filesystem::create_directory(dir / "folder.ini");
    TIniFile refused(dir / "folder.ini");
    EXPECT_EQ(refused.ReadString("S", "K", "d"), "d");
    try {
        refused.WriteString("S", "K", "v");
        FAIL() << "a write into a folder went through";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + (dir / "folder.ini"));
    }
}

// Shows how a batch between BeginUpdate and EndUpdate behaves. Reads see the batched writes at
// once, the file is untouched until EndUpdate, and EndUpdate then rewrites the file with comments,
// spacing and line endings kept byte for byte.
TEST(IniFile, AnUpdateIsOneWriteThatKeepsEveryOtherByte) {
    kx::test::TempDir dir;
    std::string path = dir / "b.ini";
    const std::string before = "; note\n[Ours]\nA = 1\n;inner\nForeign=  x  \n\n[Theirs]\r\nB=2\r\n";
    kx::test::WriteFile(path, before);
    TIniFile ini(path);
    ini.BeginUpdate();
    // Writing the value the file already holds leaves the "A = 1" line with its spaces, as the
    // expected text below shows.
    ini.WriteString("Ours", "A", "1");  // unchanged: its line stays as it is
    ini.WriteString("Ours", "C", "3");
    ini.WriteString("New", "D", "4");
    EXPECT_EQ(ini.ReadString("Ours", "C", ""), "3");  // reads see the gathered writes
    EXPECT_EQ(kx::test::ReadFile(path), before);       // nothing reached the file yet
    ini.EndUpdate();
    // A new key goes after the last line of its section, so "C=3" lands before the blank line that
    // precedes [Theirs], and a new section is appended after a blank line.
    EXPECT_EQ(kx::test::ReadFile(path),
              "; note\n[Ours]\nA = 1\n;inner\nForeign=  x  \nC=3\n\n[Theirs]\r\nB=2\r\n\n[New]\nD=4\n");

    // One refused entry: the whole update is refused and the file stays whole.
    std::string now = kx::test::ReadFile(path);
    ini.BeginUpdate();
    ini.WriteString("Ours", "A", "9");
    // A value holding a line break cannot be stored, so EndUpdate throws. The change to A made in
    // the same batch is dropped too, the file keeps its bytes, and the batch is closed.
    ini.WriteString("Ours", "E", "two\nlines");
    EXPECT_THROW(ini.EndUpdate(), EIniFileException);
    EXPECT_EQ(kx::test::ReadFile(path), now);
    EXPECT_FALSE(ini.Updating());
    EXPECT_EQ(ini.ReadString("Ours", "A", ""), "1");
}
