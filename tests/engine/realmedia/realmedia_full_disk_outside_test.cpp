// A RealMedia recording cut short by a full disk: the file's header is made
// to say what the file holds (its duration from the packets that reached the
// disk, not the hour the header says before its trailer), and it decodes
// cleanly. A small tmpfs stands in for the full disk (root only).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testutil.h"

namespace {

using namespace kx::test;

double LastLine(const std::string& text) {
    const auto end = text.find_last_not_of('\n');
    if (end == std::string::npos) return -1;
    const auto start = text.find_last_of('\n', end);
    return std::atof(text.c_str() + (start == std::string::npos ? 0 : start + 1));
}

TEST(RealMediaFullDisk, TheHeaderSaysWhatTheCutFileHolds) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs needs root";
    if (!CommandExists("ffmpeg") || !CommandExists("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    const std::string disk = dir / "disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    const std::string out = disk + "/r.rm";
    const ProcessResult r = RunProcess({std::string(KX_BIN_DIR) + "/tools/kxharness", "encode", "--kind", "rm", "--out",
                                        out, "--seconds", "40", "--size", "352x288"},
                                       {}, 600);
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    const ProcessResult format = RunProcess(
        {FindProgram("ffprobe"), "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", out});
    const ProcessResult packets = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0",
                                              "-show_entries", "packet=pts_time", "-of", "csv=p=0", out},
                                             {}, 600);
    const ProcessResult decode =
        RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-i", out, "-f", "null", "-"}, {}, 600);
    ::umount2(disk.c_str(), MNT_DETACH);
    const double duration = std::atof(format.out.c_str()), last = LastLine(packets.out);
    ASSERT_GT(last, 1.0) << "no pictures reached the disk";
    EXPECT_LT(duration, 40.0);
    // The last picture's time plus a frame, give or take the sound's last frame.
    EXPECT_NEAR(duration, last + 0.04, 0.05) << "header " << duration << " s, last picture at " << last << " s";
    EXPECT_EQ(decode.err, "");
}

}  // namespace
