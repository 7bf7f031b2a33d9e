// A recording past 5 GB in one file (no split), with a cheap lossless codec:
// OpenDML keeps every frame indexed. The file lives in a temporary folder
// and is deleted at the end.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <string>

#include "avi_support.h"
#include "testutil.h"

namespace {
using namespace kx::test;
using namespace kx::test::avi;

constexpr uint64_t kFourGiB = uint64_t{4} << 30;

TEST(AviLarge, FiveGigabytesStayIndexed) {
    TempDir dir;
    struct statvfs fs{};
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    if (static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < (uint64_t{7} << 30))
        GTEST_SKIP() << "needs 7 GB free under " << dir.path();

    // Noise keeps HFYU near 106 KB a frame at this size: about 5.3 GB.
    const Recording r = Record(dir, "--codec HFYU --size 352x288 --seconds 2000", "big.avi", 1500);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.json;
    const int64_t pictures = r.Number("pictures_out");
    ASSERT_GT(r.Number("bytes"), int64_t{5000000000}) << r.json;

    // ffprobe counts every frame, as many as the headers state.
    EXPECT_EQ(CountedFrames(r.file), pictures);
    const AviView v = ReadAvi(r.file);
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_EQ(v.dmlhTotalFrames, pictures);
    ASSERT_EQ(v.streams.size(), 2u);
    const AviStreamView& video = v.streams[0];
    EXPECT_EQ(static_cast<int64_t>(video.indexed.size()), pictures);
    // The super index reaches standard indexes past 4 GiB.
    uint64_t farthest = 0;
    for (const auto& e : video.super) farthest = std::max(farthest, e.offset);
    EXPECT_GT(farthest, kFourGiB);
    EXPECT_EQ(video.super.size(), v.riffTypes.size());
    for (uint64_t size : v.riffSizes) EXPECT_LE(size, uint64_t{1} << 30);
    // The last frame's index entry names its chunk.
    uint32_t id = 0, size = 0;
    ASSERT_TRUE(ChunkAt(r.file, video.indexed.back().offset, &id, &size));
    EXPECT_EQ(id, video.chunkId);
    EXPECT_EQ(size, video.indexed.back().size);
    // idx1 lists exactly the first RIFF's chunks.
    size_t firstRiff = 0;
    for (const auto& s : v.streams)
        if (!s.super.empty()) firstRiff += (s.super[0].size - 32) / 8;
    EXPECT_EQ(v.idx1.size(), firstRiff);
    EXPECT_EQ(v.avihTotalFrames, (video.super[0].size - 32) / 8);

    // A seek near the end decodes cleanly.
    const double seconds = static_cast<double>(pictures) / 25.0;
    EXPECT_EQ(DecodeWarnings(r.file, false, {"-ss", std::to_string(seconds - 2)}), "");
}

}  // namespace
