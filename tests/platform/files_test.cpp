// The file helpers writers share: SameFile, FolderHolding, WriteTarget and
// KeepDamagedCopy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "testutil.h"

namespace {
namespace fs = std::filesystem;
using kx::test::ReadFile;
using kx::test::TempDir;
using kx::test::WriteFile;

// SameFile compares which file two paths name, not what they hold: a path through "sub/..", a
// symbolic link and a hard link all count as a, while b holds the same byte and still differs. Two
// paths to a file that does not exist compare false.
TEST(Files, SameFileSeesThroughLinksDotsAndSecondNames) {
    TempDir d;
    const std::string a = d / "a", b = d / "b";
    WriteFile(a, "a");
    WriteFile(b, "a");  // equal bytes, another file
    fs::create_directories(d / "sub");
    fs::create_symlink(a, d / "link");
    fs::create_hard_link(a, d / "hard");
    EXPECT_TRUE(kx::win::SameFile(a, a));
    EXPECT_TRUE(kx::win::SameFile(d / "sub/../a", a));
    EXPECT_TRUE(kx::win::SameFile(d / "link", a));
    EXPECT_TRUE(kx::win::SameFile(d / "hard", a));
    EXPECT_FALSE(kx::win::SameFile(b, a));
    EXPECT_FALSE(kx::win::SameFile(d / "missing", d / "missing")) << "no file, nothing to lose";
}

// FolderHolding returns the index in the list of the folder that holds the path, or -1 for none.
// Here inner/x.iso lies below top, which is entry 1 of {other, top}.
TEST(Files, FolderHoldingWalksUpFromTheDeepestFolderThatExists) {
    TempDir d;
    const std::string top = d / "top", inner = d / "top/inner", other = d / "other";
    fs::create_directories(inner);
    fs::create_directories(other);
    fs::create_directory_symlink(inner, d / "into");
    EXPECT_EQ(kx::win::FolderHolding(inner + "/x.iso", {other, top}), 1);
    // Folders that are not made yet do not matter: the path is judged by inner, the deepest folder
    // of it that exists, so the answer is entry 0.
    EXPECT_EQ(kx::win::FolderHolding(inner + "/not/made/x.iso", {inner}), 0);
    // The link "into" is followed to inner before comparing, so inner at index 1 matches even
    // though the path spells no part of it.
    EXPECT_EQ(kx::win::FolderHolding(d / "into/x.iso", {other, inner}), 1);
    EXPECT_EQ(kx::win::FolderHolding(d / "other/../top/x.iso", {top}), 0);
    // d/x.iso lies beside top and inner, not inside either, so no entry matches and the result is
    // -1.
    EXPECT_EQ(kx::win::FolderHolding(d / "x.iso", {top, inner}), -1);
    EXPECT_EQ(kx::win::FolderHolding(top, {top}), -1) << "the folder itself is not inside itself";
}

// WriteTarget follows a relative link from the link's own folder, follows a chain of two links,
// and gives a dangling link's target as it stands. A path that is no link, made or not, comes back
// unchanged.
TEST(Files, WriteTargetFollowsLinksAlsoToFilesNotMadeYet) {
    TempDir d;
    fs::create_directories(d / "store");
    const std::string real = d / "store/real";
    WriteFile(real, "x");
    fs::create_symlink("store/real", d / "rel");
    fs::create_symlink(d / "rel", d / "chain");
    fs::create_symlink(d / "store/later", d / "dangling");
    EXPECT_EQ(kx::win::WriteTarget(d / "rel"), real);
    EXPECT_EQ(kx::win::WriteTarget(d / "chain"), real);
    EXPECT_EQ(kx::win::WriteTarget(d / "dangling"), d / "store/later");
    EXPECT_EQ(kx::win::WriteTarget(real), real);
    EXPECT_EQ(kx::win::WriteTarget(d / "plain"), d / "plain");
}

// The first copy takes the name ".damaged" and the next free number follows; text equal to a copy
// already kept makes no new copy and leaves kept empty.
TEST(Files, DamagedCopiesAreNumberedAndNeverReplaced) {
    TempDir d;
    const std::string file = d / "Pask.data";
    std::string kept, error;
    ASSERT_TRUE(kx::win::KeepDamagedCopy(file, "first", 0644, &kept, &error)) << error;
    EXPECT_EQ(kept, file + ".damaged");
    ASSERT_TRUE(kx::win::KeepDamagedCopy(file, "second", 0644, &kept, &error));
    EXPECT_EQ(kept, file + ".damaged.2");
    ASSERT_TRUE(kx::win::KeepDamagedCopy(file, "first", 0644, &kept, &error));
    EXPECT_EQ(kept, "") << "kept already";
    // A copy that cannot be read is not taken for a free name.
    fs::create_symlink(d / "nowhere", file + ".damaged.3");
    // The dangling link at ".damaged.3" cannot be read yet still holds its name, so the third text
    // goes to ".damaged.4".
    ASSERT_TRUE(kx::win::KeepDamagedCopy(file, "third", 0600, &kept, &error));
    EXPECT_EQ(kept, file + ".damaged.4");
    EXPECT_EQ(ReadFile(file + ".damaged"), "first");
    EXPECT_EQ(ReadFile(file + ".damaged.2"), "second");
    EXPECT_EQ(ReadFile(file + ".damaged.4"), "third");
    struct stat st {};
    // The mode passed for the copy is the one it gets: 0600 here, not the 0644 of the earlier
    // copies.
    ASSERT_EQ(stat((file + ".damaged.4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
