// The output lock: one writer per output file or disc folder, in one process
// or across processes (kxharness), and free again once released.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/output_lock.h"
#include "testutil.h"

namespace {
namespace fs = std::filesystem;
using kx::test::ReadFile;
using kx::test::RunProcess;
using kx::test::TempDir;
using kx::test::WriteFile;
using kx::win::OutputLock;

// The same steps run for a file and for a disc folder: Take makes the output if it is missing, a
// second lock on it fails while the first is held, and once the first is released the second can
// take it.
TEST(OutputLock, SecondWriterIsRefusedUntilTheFirstLetsGo) {
    TempDir dir;
    struct Case {
        std::string path;
        bool folder;
    } cases[] = {{dir / "clip.avi", false}, {dir / "disc", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OutputLock first, second;
        std::string error;
        ASSERT_TRUE(first.Take(c.path, c.folder, &error)) << error;
        EXPECT_EQ(fs::is_directory(c.path), c.folder);
        EXPECT_FALSE(second.Take(c.path, c.folder, &error));
        EXPECT_FALSE(second.Held());
        // The refusal names the path and the reason, so a user can tell which output is busy.
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find("another recording is writing it"), std::string::npos) << error;
        first.Release();
        EXPECT_TRUE(second.Take(c.path, c.folder, &error)) << error;
    }
}

// Taking the lock on an existing file keeps what it holds. Taking it in a folder that does not
// exist fails, and the error names that path.
TEST(OutputLock, AFileIsNeverCutByTheLock) {
    TempDir dir;
    std::string file = dir / "kept.mpg";
    WriteFile(file, "recorded before");
    OutputLock lock;
    std::string error;
    ASSERT_TRUE(lock.Take(file, false, &error)) << error;
    EXPECT_EQ(ReadFile(file), "recorded before");
    EXPECT_FALSE(lock.Take(dir / "missing/clip.avi", false, &error));
    EXPECT_NE(error.find("missing/clip.avi"), std::string::npos) << error;
}

// A DVD folder another writer holds: kxharness says so and writes nothing there.
TEST(OutputLock, HarnessRefusesAHeldOutput) {
    // While the test holds the output, kxharness is run to encode into it and must stop with a
    // nonzero code and the same message on stderr.
    TempDir dir;
    const std::string harness = KX_BIN_DIR "/tools/kxharness";
    struct Case {
        const char* kind;
        std::string out;
        bool folder;
    } cases[] = {{"dvd", dir / "dvd", true}, {"vcd", dir / "clip.mpg", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        OutputLock held;
        std::string error;
        ASSERT_TRUE(held.Take(c.out, c.folder, &error)) << error;
        auto r = RunProcess({harness, "encode", "--kind", c.kind, "--seconds", "1", "--out", c.out}, {}, 300);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("another recording is writing it"), std::string::npos) << r.err;
        // The folder stays empty and the file keeps the zero length that Take gave it, so
        // kxharness wrote nothing before it gave up.
        if (c.folder) EXPECT_TRUE(fs::is_empty(c.out));
        else EXPECT_EQ(fs::file_size(c.out), 0u);
    }
}

}  // namespace
