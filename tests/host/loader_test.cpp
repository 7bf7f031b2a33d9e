// The real loader and the real host programs, run in temporary program folders
// with test packages built for the purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "testutil.h"

namespace {
using kx::test::ReadLines;
using kx::test::RunProcess;
using kx::test::TempDir;
namespace fs = std::filesystem;

// Both paths come from build-time macros: kPackages holds the test packages, and kProbe is the
// loader_probe program that prints the registry.
const std::string kPackages = std::string(KX_BUILD_DIR) + "/tests/packages/";
const std::string kProbe = std::string(KX_BUILD_DIR) + "/tests/kx_loader_probe";

// A program folder: a copy of the program, our libraries beside it, and packages.
std::string makeProgramFolder(const TempDir& dir, const std::string& program,
                              const std::vector<std::pair<std::string, std::string>>& packages) {
    std::string name = fs::path(program).filename().string();
    // The program is copied rather than linked, so the loader treats the temporary folder as its
    // own; lib is linked to the installed libraries beside it.
    kx::test::CopyFile(program, dir / name);
    fs::create_directory_symlink(KX_BIN_DIR "/lib", dir / "lib");
    // Each package is copied under the second name of its pair, so a test can choose the file
    // names and the case of their suffix.
    for (const auto& [from, to] : packages) kx::test::CopyFile(kPackages + from, dir / to);
    return dir / name;
}

std::vector<std::string> probeLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits on '\n'. A final newline adds no empty line, because the loop stops once start
    // reaches the end, but blank lines in between keep their place: "a\n\nb\n" gives a, an empty
    // line and b.
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(Loader, InitRunsNewestFirstHostRecordsLastAndExitRunsBackwards) {
    TempDir dir;
    auto probe = makeProgramFolder(dir, kProbe, {{"PkgA.so", "PkgA.so"}, {"PkgB.so", "PkgB.so"}});
    auto log = dir / "log.txt";
    auto r = RunProcess({probe}, {"KX_TEST_LOG=" + log});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = probeLines(r.out);
    // Checked before lines[0] to lines[4] are read, so short output fails the test instead of
    // indexing past the end.
    ASSERT_GE(lines.size(), 5u);
    // The probe calls LoadPackages twice and prints 1 when the second call returns true.
    EXPECT_EQ(lines[0], "again 1");
    // B1, A2, A1, then Kestro's own records from the last registered to the first.
    EXPECT_EQ(lines[1], "order b1 a2 a1 553c234 50f5728 5794d7");
    EXPECT_EQ(lines[2], "package PkgA.so");
    EXPECT_EQ(lines[3], "package PkgB.so");
    EXPECT_EQ(lines[4], "unloaded 1");
    // The packages write these lines to the file named by KX_TEST_LOG; the exits run in the
    // reverse of the init order.
    EXPECT_EQ(ReadLines(log), (std::vector<std::string>{"init B1", "init A2", "init A1", "exit A1",
                                                         "exit A2", "exit B1"}));
}

TEST(Loader, LibraryWithoutExportIsDroppedAndDecoratedNameWins) {
    TempDir dir;
    auto probe = makeProgramFolder(
        dir, kProbe, {{"PkgNoExport.so", "NoExport.so"}, {"PkgBoth.so", "Both.so"}});
    // A folder and a file with another suffix sit among the packages, and the run must still end
    // with exit code 0.
    fs::create_directory(dir / "folder.so");  // not a regular file
    kx::test::WriteFile(dir / "readme.txt", "not a package");
    auto log = dir / "log.txt";
    auto r = RunProcess({probe}, {"KX_TEST_LOG=" + log});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = probeLines(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "package Both.so"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "package NoExport.so"), 0);
    auto logged = ReadLines(log);
    // Both.so logs which of its two entry points ran; exactly one decorated call and no plain call
    // are expected.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "both: decorated"), 1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "both: plain"), 0);
    // Loaded (its start-up code ran) and unloaded again at once.
    auto loaded = std::find(logged.begin(), logged.end(), "loaded noexport");
    auto unloaded = std::find(logged.begin(), logged.end(), "unloaded noexport");
    ASSERT_NE(loaded, logged.end());
    ASSERT_NE(unloaded, logged.end());
    // Comparing the iterators checks that the load line comes before the unload line in the log.
    EXPECT_LT(loaded, unloaded);
}

// What the loader passes over it names, with the file and the reason, on
// stderr and to the debug viewer; a library that is no package (it exports
// no connect call, as the engines beside the packages do) only to the
// viewer. Everything else still loads.
TEST(Loader, PackagesPassedOverAndTwiceRegisteredIdsAreReported) {
    TempDir dir;
    auto probe = makeProgramFolder(dir, kProbe,
                                   {{"PkgA.so", "PkgA.so"},
                                    {"PkgNeedsAbsent.so", "NeedsAbsent.so"},
                                    {"PkgNoExport.so", "NoExport.so"},
                                    {"PkgDup.so", "Dup.so"},
                                    {"PkgB.so", "PkgB.so"}});
    kx::test::WriteFile(dir / "Garbage.so", "not a shared library at all");
    auto log = dir / "log.txt";
    auto r = RunProcess({probe}, {"KX_TEST_LOG=" + log, "KX_TEST_VIEWER=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    struct Report {
        const char* what;
        // Every part must occur within a single line of the output, so a report split over several
        // lines does not count.
        std::vector<std::string> parts;  // all in one line
        bool onStderr = true;
    } reports[] = {
        {"library that cannot load", {dir / "Garbage.so", "not loaded"}},
        {"library whose dependency is missing", {dir / "NeedsAbsent.so", "not loaded", "libkxtestabsent.so"}},
        {"library without connect export", {dir / "NoExport.so", "no package", "QX_ConnectPackage"}, false},
        {"id registered twice", {"0xA1", "twice", dir / "PkgA.so", dir / "Dup.so"}},
    };
    auto stderrLines = probeLines(r.err);
    std::vector<std::string> debugLines;
    for (const auto& line : probeLines(r.out))
        if (line.rfind("debug ", 0) == 0) debugLines.push_back(line.substr(6));
    for (const auto& rep : reports) {
        for (const auto* lines : {&stderrLines, &debugLines}) {
            // For the library that is no package, stderr must not mention its path at all;
            // parts[0] is that path.
            if (lines == &stderrLines && !rep.onStderr) {
                EXPECT_EQ(r.err.find(rep.parts[0]), std::string::npos) << rep.what << " on stderr:\n" << r.err;
                continue;
            }
            const bool seen = std::any_of(lines->begin(), lines->end(), [&](const std::string& line) {
                return std::all_of(rep.parts.begin(), rep.parts.end(),
                                   [&](const std::string& p) { return line.find(p) != std::string::npos; });
            });
            // On failure, the whole stream is printed, either stderr or the probe's output, to
            // show what was reported instead.
            EXPECT_TRUE(seen) << rep.what << (lines == &stderrLines ? " on stderr:\n" + r.err : " to the viewer:\n" + r.out);
        }
    }
    // The probe prefixes each viewer text with "debug ", which is removed above. One viewer line
    // per report means nothing else was sent to the viewer.
    EXPECT_EQ(debugLines.size(), std::size(reports)) << r.out;

    // The rest loads and runs as usual.
    auto lines = probeLines(r.out);
    // Dup.so stays a package even though its id repeats PkgA's.
    for (const char* kept : {"package PkgA.so", "package PkgB.so", "package Dup.so"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kept), 1) << kept << "\n" << r.out;
    for (const char* dropped : {"package Garbage.so", "package NeedsAbsent.so", "package NoExport.so"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), dropped), 0) << dropped;
    auto logged = ReadLines(log);
    // These inits still run once each after the dropped libraries and the duplicate id have been
    // reported.
    for (const char* init : {"init A1", "init A1 again", "init B1"})
        EXPECT_EQ(std::count(logged.begin(), logged.end(), init), 1) << init;
}

TEST(Loader, SuffixInAnyLetterCaseIsFound) {
    TempDir dir;
    // The suffix is written as .So and .SO. The probe prints the names as copied, so the expected
    // lines keep that case.
    auto probe = makeProgramFolder(dir, kProbe, {{"PkgA.so", "PkgA.So"}, {"PkgB.so", "PKGB.SO"}});
    auto r = RunProcess({probe});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = probeLines(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "package PkgA.So"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "package PKGB.SO"), 1);
}

TEST(Loader, AFailedInitLeavesTheRecordUncreatable) {
    TempDir dir;
    auto probe = makeProgramFolder(dir, kProbe, {{"PkgB.so", "PkgB.so"}});
    auto log = dir / "log.txt";
    // KX_TEST_B1_FAILS makes B1's init fail, yet the log must still end with its exit line.
    auto r = RunProcess({probe}, {"KX_TEST_LOG=" + log, "KX_TEST_B1_FAILS=1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Still registered and still given its exit callback.
    EXPECT_EQ(ReadLines(log), (std::vector<std::string>{"init B1", "exit B1"}));
}

TEST(Hosts, KestroWithoutApplicationEndsWithZero) {
    TempDir dir;
    // With no application package, the host runs only PkgA's records: init in registry order, exit
    // reversed, and nothing on stderr.
    auto kestro = makeProgramFolder(dir, KX_BIN_DIR "/Kestro", {{"PkgA.so", "PkgA.so"}});
    auto log = dir / "log.txt";
    auto r = RunProcess({kestro}, {"KX_TEST_LOG=" + log});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadLines(log), (std::vector<std::string>{"init A2", "init A1", "exit A1", "exit A2"}));
}

TEST(Hosts, KestroRunsTheApplicationWithItsIconAndShutsDownInOrder) {
    TempDir dir;
    auto kestro = makeProgramFolder(dir, KX_BIN_DIR "/Kestro", {{"PkgApp.so", "App.so"}});
    auto log = dir / "log.txt";
    auto r = RunProcess({kestro}, {"KX_TEST_LOG=" + log});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The application package logs its run with the icon name, then its release, then its exit
    // callback.
    EXPECT_EQ(ReadLines(log), (std::vector<std::string>{"app runs with icon MAINWINDOW",
                                                         "app released", "exit app"}));
}

TEST(Hosts, AgentRunsTheTaskManager) {
    TempDir dir;
    auto agent = makeProgramFolder(dir, KX_BIN_DIR "/KestroAgent", {{"PkgApp.so", "App.so"}});
    auto log = dir / "log.txt";
    // -mgr is passed on the command line; only the first log line, the one naming the icon, is
    // checked.
    auto r = RunProcess({agent, "-mgr"}, {"KX_TEST_LOG=" + log});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto logged = ReadLines(log);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], "agent runs with icon KESTROAGENT");
}

TEST(Hosts, AnExceptionIsShownAndTheHostStillShutsDownInOrder) {
    struct Case {
        const char* mode;
        const char* text;
        std::vector<std::string> log;
    } cases[] = {
        {"throw-factory", "cannot build the application", {"exit app"}},
        {"throw-run", "the application failed", {"app released", "exit app"}},
    };
    // throw-factory fails before an application exists, so its log lacks "app released". In both
    // modes, stderr must hold the error text and the exit code stays 0.
    for (const auto& c : cases) {
        TempDir dir;
        auto kestro = makeProgramFolder(dir, KX_BIN_DIR "/Kestro", {{"PkgApp.so", "App.so"}});
        auto log = dir / "log.txt";
        // With a screen the host shows its box: the scripted user answers it.
        auto script = dir / "answer.txt";
        kx::test::WriteFile(script, "answer ok\n");
        auto r = RunProcess({kestro}, {"KX_TEST_LOG=" + log, std::string("KX_TEST_APP=") + c.mode,
                                       "KX_UI_SCRIPT=" + script});
        EXPECT_EQ(r.exitCode, 0) << c.mode;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.mode << ": " << r.err;
        EXPECT_EQ(ReadLines(log), c.log) << c.mode;
    }
}

}  // namespace
