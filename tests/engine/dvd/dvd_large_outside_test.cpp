// A DVD recording of more than 1 GiB without a split size: the DVD kinds keep
// every VOB file under 1 GiB on their own, and the parts still author as one
// title of the whole length.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {
using kx::test::FindProgram;
using kx::test::RunProcess;

constexpr uintmax_t kGiB = 1073741824ull;

TEST(DvdLarge, VobFilesStayUnderOneGibWithoutASplitSize) {
    kx::test::TempDir dir;
    std::error_code ec;
    const fs::space_info room = fs::space(dir.path(), ec);
    if (ec || room.available < 3 * kGiB)
        GTEST_SKIP() << "needs 3 GiB free beside " << dir.path() << " for a recording of 1.1 GB";
    // 1,000 s of noise at the DVD's 9 Mbit/s come to about 1.13 GB.
    const std::string out = dir / "disc";
    auto r = RunProcess({std::string(KX_BIN_DIR) + "/tools/kxharness", "encode", "--kind", "dvd", "--out", out,
                         "--in", "noise", "--seconds", "1000", "--author"},
                        {}, 3000);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const fs::path videoTs = fs::path(out) / "DISK_0" / "VIDEO_TS";
    uintmax_t total = 0;
    int vobs = 0;
    for (int n = 1; n <= 9; ++n) {
        const fs::path vob = videoTs / ("VTS_01_" + std::to_string(n) + ".VOB");
        if (!fs::exists(vob)) break;
        ++vobs;
        const uintmax_t size = fs::file_size(vob);
        EXPECT_LE(size, kGiB) << vob;
        total += size;
    }
    EXPECT_GT(total, kGiB) << "the recording should pass 1 GiB";
    EXPECT_GE(vobs, 2);
    EXPECT_FALSE(fs::exists(fs::path(out) / "DISK_1")) << "one title, one disc folder";

    auto lsdvd = RunProcess({FindProgram("lsdvd"), (fs::path(out) / "DISK_0").string()});
    ASSERT_EQ(lsdvd.exitCode, 0) << lsdvd.err;
    EXPECT_NE(lsdvd.out.find("Longest track: 01"), std::string::npos) << lsdvd.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lsdvd.out, m, std::regex(R"(Title: 01, Length: (\d+):(\d+):(\d+)\.(\d+))")))
        << lsdvd.out;
    const double seconds = std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stoi(m[3]);
    EXPECT_NEAR(seconds, 1000, 2) << lsdvd.out;
    EXPECT_EQ(lsdvd.out.find("Title: 02"), std::string::npos) << lsdvd.out;
}

}  // namespace
