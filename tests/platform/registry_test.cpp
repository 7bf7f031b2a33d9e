// The registry: values, names, sizes, the hive files and the Run key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "child.h"
#include "platform/win32.h"
#include "testutil.h"

using namespace kx::win;

namespace {

std::string QueryString(HKEY key, const char* name, LONG* rc = nullptr) {
    char buf[512];
    DWORD type = 0, size = sizeof buf;
    LONG r = RegQueryValueExA(key, name, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (rc) *rc = r;
    if (r != ERROR_SUCCESS || type != REG_SZ) return "<none>";
    return std::string(buf, size - 1);
}

// SetString stores the text together with its terminating zero, so the size is the length plus 1.
LONG SetString(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

// SetDword always passes the four bytes of the value.
LONG SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

// SetUp deletes the config folder and makes it again, so every test starts with no hive files.
// Hive reads one of those files as text.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(ConfigFolder());
        std::filesystem::create_directories(ConfigFolder());
    }
    static std::string Hive(const char* name) { return kx::test::ReadFile(ConfigFolder() + "/" + name); }
};

// A key that did not exist comes back with REG_CREATED_NEW_KEY. The strings hold quotes,
// backslashes and CRLF, so the hive file must escape them and read them back unchanged.
TEST_F(Registry, ValuesRoundTripWithTypesAndSizes) {
    HKEY key = 0;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Harlun\\Kestro", &key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(SetString(key, "CaptureDir", "/home/u/Videos \"x\" \\y"), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key, "Count", 0xDEADBEEF), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "Empty", ""), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "Lines", "one\r\ntwo"), ERROR_SUCCESS);

    EXPECT_EQ(QueryString(key, "CaptureDir"), "/home/u/Videos \"x\" \\y");
    EXPECT_EQ(QueryString(key, "Empty"), "");
    EXPECT_EQ(QueryString(key, "Lines"), "one\r\ntwo");
    DWORD type = 0, value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Count", &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_EQ(size, 4u);

    // The size alone; then a buffer one byte short gets "more data" and the size.
    size = 0;
    // The stored text has 21 characters, so the size alone comes back as 22. The 8-byte buffer
    // then gets ERROR_MORE_DATA, and smallSize is set to that same 22.
    EXPECT_EQ(RegQueryValueExA(key, "CaptureDir", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, std::strlen("/home/u/Videos \"x\" \\y") + 1);
    char small[8];
    DWORD smallSize = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "CaptureDir", &type, reinterpret_cast<BYTE*>(small), &smallSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, size);
    DWORD tiny = 3;
    // A DWORD needs 4 bytes; a 3-byte buffer gets ERROR_MORE_DATA and the size 4.
    EXPECT_EQ(RegQueryValueExA(key, "Count", nullptr, reinterpret_cast<BYTE*>(&value), &tiny), ERROR_MORE_DATA);
    EXPECT_EQ(tiny, 4u);

    // A DWORD must be four bytes; a value replaced changes its type.
    EXPECT_EQ(RegSetValueExA(key, "Bad", REG_DWORD, reinterpret_cast<const BYTE*>("ab"), 2), ERROR_INVALID_PARAMETER);
    // Writing text under the name of a DWORD replaces the value and its type, so it reads back as
    // text.
    EXPECT_EQ(SetString(key, "Count", "now text"), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key, "Count"), "now text");

    // Deleting "count" removes "Count", because value names ignore case. The second delete finds
    // nothing.
    EXPECT_EQ(RegDeleteValueA(key, "count"), ERROR_SUCCESS);
    LONG rc = 0;
    QueryString(key, "Count", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "Count"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A handle closed once is invalid after that: closing it again and querying through it both
    // give ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "Empty", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    HKEY key = 0;
    // The path starts with a backslash and mixes case; both are accepted when the key is made.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\software\\Microsoft\\Windows\\CurrentVersion\\Run", &key),
              ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "MixedCase", "1"), ERROR_SUCCESS);
    // MIXEDCASE names the same value as MixedCase and replaces it; the hive check below shows that
    // the first spelling of the name is kept.
    EXPECT_EQ(SetString(key, "MIXEDCASE", "2"), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key, "mixedcase"), "2");
    RegCloseKey(key);

    HKEY again = 0;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\microsoft\\windows\\currentversion\\run", &again,
                              &disposition),
              ERROR_SUCCESS);
    // A path that differs only in case opens the same key, which now exists.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(QueryString(again, "MixedCase"), "2");
    // A new key below keeps the spelling of the parts that exist.
    HKEY child = 0;
    ASSERT_EQ(RegCreateKeyExA(again, "Child", &child), ERROR_SUCCESS);
    SetDword(child, "X", 1);
    RegCloseKey(child);
    RegCloseKey(again);

    std::string text = Hive("HKLM.reg");
    // The hive file starts with the REGEDIT4 header, and the file written here has LF line ends.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u) << text;
    // The key path keeps the spelling of the first create, even though it was reopened as
    // SOFTWARE\\...\\run.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\software\\Microsoft\\Windows\\CurrentVersion\\Run]\n\"MixedCase\"=\"2\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\software\\Microsoft\\Windows\\CurrentVersion\\Run\\Child]\n\"X\"=dword:00000001\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(Hive("HKCU.reg"), "");  // the other hive is untouched

    // Parents of a key exist; keys never written do not.
    HKEY parent = 0;
    // A parent of a written key exists without ever being made itself. "Micro" is no key, since a
    // part of a name does not match, and the HKCU hive holds none of the HKLM keys.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft", &parent), ERROR_SUCCESS);
    RegCloseKey(parent);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Micro", &parent), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft", &parent), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, HiveWrittenByHandIsReadAndAnotherProcessSeesOurWrites) {
    // The hand-made hive has CRLF line ends, backslashes doubled inside quotes, @ for the unnamed
    // value, dword:0000002a (42), and a hex list carried onto the next line by a trailing
    // backslash.
    kx::test::WriteFile(ConfigFolder() + "/HKCU.reg",
                        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\ViViz]\r\n"
                        "\"Path\"=\"C:\\\\Program Files\\\\x\"\r\n@=\"default\"\r\n"
                        "\"Num\"=dword:0000002a\r\n\"Bin\"=hex:01,02,\\\r\n  03\r\n");
    kx::test::WriteFile(ConfigFolder() + "/HKLM.reg", "");
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\viviz", &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key, "Path"), "C:\\Program Files\\x");
    // A null name reads the value written as @.
    EXPECT_EQ(QueryString(key, nullptr), "default");
    DWORD type = 0, num = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "num", &type, reinterpret_cast<BYTE*>(&num), &size), ERROR_SUCCESS);
    EXPECT_EQ(num, 42u);
    BYTE bin[8];
    size = sizeof bin;
    EXPECT_EQ(RegQueryValueExA(key, "Bin", &type, bin, &size), ERROR_SUCCESS);
    // The hex value reads as type 3 with the three bytes 01, 02 and 03.
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(size, 3u);

    // Our write goes to the file at once; a fresh process reads it, and we read its write.
    EXPECT_EQ(SetString(key, "Written", "by test"), ERROR_SUCCESS);
    // The peer opens the key spelled with a leading backslash and asks for "written" in lower
    // case; it finds the value because our write was already in the file.
    auto r = kx::test::RunProcess({kx::test::PeerProgram(), "reg-read", "\\Software\\ViViz", "written"});
    EXPECT_EQ(r.out, "value by test\n");
    r = kx::test::RunProcess({kx::test::PeerProgram(), "reg-writer", "Software\\ViViz", "Peer", "1"});
    EXPECT_EQ(r.exitCode, 0);
    DWORD peer = 99;
    size = 4;
    // PEER0 finds the peer's Peer0 through the handle opened before the peer ran, so a read picks
    // up what another process wrote since.
    EXPECT_EQ(RegQueryValueExA(key, "PEER0", nullptr, reinterpret_cast<BYTE*>(&peer), &size), ERROR_SUCCESS);
    EXPECT_EQ(peer, 0u);
    EXPECT_EQ(QueryString(key, "Path"), "C:\\Program Files\\x");  // kept through both rewrites
    RegCloseKey(key);
}

TEST_F(Registry, EveryDamagedOriginalIsKeptAsANumberedCopy) {
    std::string hive = ConfigFolder() + "/HKCU.reg";
    // The last line cannot be parsed as a value; the "ok" line before it must still be read.
    std::string first = "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"ok\"=\"1\"\nthis is not a value\n";
    kx::test::WriteFile(hive, first);
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key, "ok"), "1");
    // Opening an existing key writes nothing, so it keeps nothing either.
    HKEY same = 0;
    // Opening a key that already exists changes nothing, so the file is not rewritten and no
    // damaged copy is made.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "A", &same), ERROR_SUCCESS);
    RegCloseKey(same);
    EXPECT_FALSE(std::filesystem::exists(hive + ".damaged"));

    // The first write that rewrites the hive keeps the original bytes as ".damaged".
    EXPECT_EQ(SetString(key, "new", "2"), ERROR_SUCCESS);
    EXPECT_EQ(kx::test::ReadFile(hive + ".damaged"), first);

    // A second damaged line later gets a copy of its own; the first stays.
    std::string second = kx::test::ReadFile(hive) + "\"half\"=dword:zz\n";
    kx::test::WriteFile(hive, second);
    // The rewrite keeps the bad line that was added, under a new number, without touching
    // ".damaged"; every value that parsed survives.
    EXPECT_EQ(SetString(key, "newer", "3"), ERROR_SUCCESS);
    EXPECT_EQ(kx::test::ReadFile(hive + ".damaged"), first);
    EXPECT_EQ(kx::test::ReadFile(hive + ".damaged.2"), second);
    for (const char* name : {"ok", "new", "newer"}) EXPECT_NE(QueryString(key, name), "<none>") << name;
    // The hive is free of bad lines by now, so this write keeps no copy at all.
    EXPECT_EQ(SetString(key, "clean", "4"), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(hive + ".damaged.3"));
    RegCloseKey(key);
}

TEST_F(Registry, ValuesNobodyWroteKeepTheirBytesThroughOtherWrites) {
    // Texts stored as bytes with an embedded zero, without a terminator, and
    // with two; a quoted text holding a tab; a number with few digits.
    std::string hive = ConfigFolder() + "/HKCU.reg";
    // hex(1) stores text as raw bytes, so these values may lack a terminator or carry extra zeros,
    // and "short" has only two digits.
    kx::test::WriteFile(hive,
                        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Odd]\n\"nul\"=hex(1):61,00,62,00\n"
                        "\"noterm\"=hex(1):61,62\n\"twoterm\"=hex(1):61,00,00\n\"tab\"=\"a\tb\"\n"
                        "\"short\"=dword:2a\n\"lines\"=hex(1):61,0a,62,00\n");
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
    } cases[] = {
        {"nul", REG_SZ, std::string("a\0b\0", 4)},   {"noterm", REG_SZ, "ab"},
        {"twoterm", REG_SZ, std::string("a\0\0", 3)}, {"tab", REG_SZ, std::string("a\tb\0", 4)},
        {"short", REG_DWORD, std::string("\x2a\0\0\0", 4)}, {"lines", REG_SZ, std::string("a\nb\0", 4)},
    };
    auto check = [&](const char* when) {
        HKEY key = 0;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Odd", &key), ERROR_SUCCESS) << when;
        for (const Case& c : cases) {
            char buf[16];
            DWORD type = 0, size = sizeof buf;
            ASSERT_EQ(RegQueryValueExA(key, c.name, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS)
                << c.name << " " << when;
            EXPECT_EQ(type, c.type) << c.name << " " << when;
            // The bytes are compared up to the returned size, so embedded and trailing zeros
            // count; "short" reads as 2a followed by three zero bytes.
            EXPECT_EQ(std::string(buf, size), c.bytes) << c.name << " " << when;
        }
        RegCloseKey(key);
    };
    check("as written by hand");
    HKEY other = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Odd", &other), ERROR_SUCCESS);
    // Writing one unrelated value rewrites the whole hive, and every other value must keep its
    // exact bytes and type.
    EXPECT_EQ(SetString(other, "unrelated", "x"), ERROR_SUCCESS);
    RegCloseKey(other);
    check("after a write of another value");
    // No damaged copy means every hand-written line parsed. "nul" is written back in its hex(1)
    // form, which keeps the embedded zero.
    EXPECT_FALSE(std::filesystem::exists(hive + ".damaged"));
    EXPECT_NE(Hive("HKCU.reg").find("\"nul\"=hex(1):61,00,62,00\n"), std::string::npos) << Hive("HKCU.reg");
}

TEST_F(Registry, NamesWithControlCharactersAreRefused) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Names", &key), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "ok", "1"), ERROR_SUCCESS);
    std::string before = Hive("HKCU.reg");
    // A line break would start a line of its own in the hive.
    EXPECT_EQ(SetString(key, "two\nlines", "x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetDword(key, "tab\tname", 1), ERROR_INVALID_PARAMETER);
    HKEY bad = 0;
    // A key name with a line break is refused too, and the handle is left at 0.
    EXPECT_EQ(RegCreateKeyExA(key, "Sub\nKey", &bad), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(bad, 0u);
    // None of the refused calls wrote to the hive.
    EXPECT_EQ(Hive("HKCU.reg"), before);
    RegCloseKey(key);
}

// Temporary files are named after the hive, then ".kxtmp", then a process id. A write removes the
// one whose process has ended and keeps the one whose process lives, along with any whose suffix
// is not a number.
TEST_F(Registry, TemporaryFilesOfDeadWritersAreRemoved) {
    // A child that has ended is a writer killed before its rename; our parent is alive.
    pid_t dead = 0;
    {
        kx::test::Child gone({"/bin/true"});
        dead = gone.pid();
        gone.Wait();
    }
    std::string hive = ConfigFolder() + "/HKCU.reg";
    std::string stale = hive + ".kxtmp" + std::to_string(dead);
    std::string live = hive + ".kxtmp" + std::to_string(getppid());
    std::string unrelated = hive + ".kxtmpnotapid";
    for (const auto& f : {stale, live, unrelated}) kx::test::WriteFile(f, "REGEDIT4\n");
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Temps", &key), ERROR_SUCCESS);
    EXPECT_EQ(SetString(key, "v", "1"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
}

TEST_F(Registry, AutoShowUnderTheRunKeyWritesAndRemovesTheAutostartEntry) {
    // XDG_CONFIG_HOME has to be set for this test; the entry is the autostart file for the HKLM
    // Run key.
    std::string entry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/kestro-hklm-autoshow.desktop";
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\software\\Microsoft\\windows\\CurrentVersion\\Run", &key),
              ERROR_SUCCESS);
    // A Run value under any other name makes no autostart entry.
    EXPECT_EQ(SetString(key, "Other", "/bin/true"), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(SetString(key, "AutoShow", "/opt/Kes tro/KestroAgent"), ERROR_SUCCESS);
    std::string text = kx::test::ReadFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    // A program path with a space is quoted in the Exec line.
    EXPECT_NE(text.find("\nExec=\"/opt/Kes tro/KestroAgent\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // Deleting AutoShow, in any case, removes the entry file.
    EXPECT_EQ(RegDeleteValueA(key, "autoshow"), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(entry));
    RegCloseKey(key);
}

TEST_F(Registry, AutoShowCommandsAreEscapedAsDesktopEntriesWant) {
    // The HKCU Run key gets an autostart file of its own.
    std::string entry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/kestro-hkcu-autoshow.desktop";
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", &key),
              ERROR_SUCCESS);
    struct {
        std::string value;
        const char* exec;  // the Exec line as it stands in the file
    } cases[] = {
        {"\"/opt/k/KestroAgent\" -mgr 100%", "Exec=/opt/k/KestroAgent -mgr 100%%"},
        {"\"/opt/k/Kestro Agent\" \"50% off\"", "Exec=\"/opt/k/Kestro Agent\" \"50%% off\""},
        {"\"/opt/k/KestroAgent\" \"a\\\"b\" $HOME `x`", "Exec=/opt/k/KestroAgent \"a\\\\\"b\" \"\\\\$HOME\" \"\\\\`x\\\\`\""},
        {"\"/opt/k/KestroAgent\" back\\slash", "Exec=/opt/k/KestroAgent \"back\\\\\\\\slash\""},
        {"\"C:\\Kestro\\KestroAgent.exe\" -mgr", "Exec=C:/Kestro/KestroAgent.exe -mgr"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(SetString(key, "AutoShow", c.value), ERROR_SUCCESS) << c.value;
        std::string text = kx::test::ReadFile(entry);
        EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << c.value << "\n" << text;
        // Writing AutoShow again replaces the Exec line rather than adding a second one.
        EXPECT_EQ(text.find("\nExec=", text.find("\nExec=") + 1), std::string::npos) << text;  // one Exec line
    }
    // A control character is refused: neither the value nor the entry changes.
    std::string kept = kx::test::ReadFile(entry);
    // A line break, a tab or DEL in the command is refused. The entry file and the stored value
    // both stay as the last good write left them.
    for (const std::string& bad : {std::string("/opt/k/KestroAgent\nExec=/bin/evil"), std::string("/opt/k/Agent\tx"),
                                  std::string("/opt/k/Agent\x7f")}) {
        EXPECT_EQ(SetString(key, "AutoShow", bad), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(kx::test::ReadFile(entry), kept);
        EXPECT_EQ(QueryString(key, "AutoShow"), "\"C:\\Kestro\\KestroAgent.exe\" -mgr");
    }
    RegCloseKey(key);
}

// Two peer processes each write 60 DWORDs under one key at the same time; all 120 must then read
// back with their own numbers.
TEST_F(Registry, WritersInTwoProcessesLoseNothing) {
    kx::test::Child a({kx::test::PeerProgram(), "reg-writer", "Software\\Race", "A", "60"});
    kx::test::Child b({kx::test::PeerProgram(), "reg-writer", "Software\\Race", "B", "60"});
    EXPECT_EQ(a.Wait(60000), 0);
    EXPECT_EQ(b.Wait(60000), 0);
    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Race", &key), ERROR_SUCCESS);
    for (const char* prefix : {"A", "B"})
        for (int i = 0; i < 60; ++i) {
            DWORD v = 12345, size = 4;
            std::string name = prefix + std::to_string(i);
            ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS)
                << name;
            EXPECT_EQ(v, static_cast<DWORD>(i));
        }
    RegCloseKey(key);
}

}  // namespace
