// Every recording kind of kxharness on a disk that fills up: the run exits
// non-zero, and its JSON error and stderr name the folder, the disk and the
// system's reason. A small tmpfs stands in for the full disk (root only).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using namespace kx::test;

struct Kind {
    const char* name;
    std::vector<std::string> args;  // after "encode"; OUT stands for the output
    const char* out;                // file or folder name on the small disk
};

// A tmpfs of `megabytes` mounted on a fresh folder, unmounted at the end.
class SmallDisk {
public:
    SmallDisk(const TempDir& dir, int megabytes) : path_(dir / "disk") {
        if (::mkdir(path_.c_str(), 0755) != 0) return;
        const std::string size = "size=" + std::to_string(megabytes) + "m";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, size.c_str()) == 0) mounted_ = true;
        else why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

private:
    std::string path_, why_;
    bool mounted_ = false;
};

class HarnessFullDisk : public ::testing::TestWithParam<Kind> {};

TEST_P(HarnessFullDisk, FailsNamingFolderDiskAndReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs needs root";
    TempDir dir;
    SmallDisk disk(dir, 1);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why();
    const std::string out = disk.path() + "/" + GetParam().out;
    std::vector<std::string> argv = {std::string(KX_BIN_DIR) + "/tools/kxharness", "encode"};
    for (const std::string& a : GetParam().args) argv.push_back(a == "OUT" ? out : a);
    const ProcessResult r = RunProcess(argv, {}, 600);
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    const std::string reason = std::strerror(ENOSPC);
    for (const std::string* text : {&r.out, &r.err}) {
        SCOPED_TRACE(*text);
        EXPECT_NE(text->find("disk " + disk.path()), std::string::npos);
        EXPECT_NE(text->find("folder " + disk.path() + "/"), std::string::npos);
        EXPECT_NE(text->find(reason), std::string::npos);
    }
    EXPECT_NE(r.out.find("\"error\":\"The destination"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HarnessFullDisk,
    ::testing::Values(
        Kind{"avi", {"--kind", "avi", "--out", "OUT", "--seconds", "20", "--bitrate", "2000"}, "a.avi"},
        Kind{"avi_sound_only", {"--kind", "avi", "--out", "OUT", "--in", "none", "--seconds", "60"}, "s.avi"},
        Kind{"wmv", {"--kind", "wmv", "--out", "OUT", "--seconds", "30", "--quality", "100"}, "w.wmv"},
        Kind{"rm", {"--kind", "rm", "--out", "OUT", "--seconds", "40", "--size", "352x288"}, "r.rm"},
        Kind{"mpeg1", {"--kind", "mpeg1", "--out", "OUT", "--seconds", "10"}, "m.mpg"},
        Kind{"dvd", {"--kind", "dvd", "--out", "OUT", "--seconds", "10"}, "d"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
