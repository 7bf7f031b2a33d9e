// The register-held sink against the plain PutBits path of the video bit
// writer: the same bytes, counts and dropped words for any run of codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/mpeg/video/video_bitwriter.h"

using namespace kx::engine;

namespace {

struct Code {
    uint64_t value;
    int len;
};

struct Case {
    const char* name;
    size_t capacity;  // 0: never allocated
    bool ensureRoom;  // grow before each run as the encoder does per macroblock
};

std::vector<uint8_t> Bytes(VideoBitWriter& w) {
    w.Flush();
    if (!w.data()) return {};
    // Only the bytes actually stored: a writer that dropped words holds fewer.
    const size_t stored = std::min(w.byteCount(), w.capacity() >= 8 ? w.capacity() - 8 : 0);
    return {w.data(), w.data() + stored};
}

TEST(VideoBitWriter, SinkWritesWhatPutBitsWrites) {
    const Case cases[] = {
        {"grows from a small buffer", 64, true},
        {"runs out of room and drops words", 512, false},
        {"never allocated", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(42);
        VideoBitWriter plain, sink;
        if (c.capacity) {
            ASSERT_TRUE(plain.Allocate(c.capacity));
            ASSERT_TRUE(sink.Allocate(c.capacity));
        }
        for (int run = 0; run < 300; ++run) {
            if (c.ensureRoom) {
                ASSERT_TRUE(plain.EnsureRoom(VideoBitSink::kMaxBytes));
                ASSERT_TRUE(sink.EnsureRoom(VideoBitSink::kMaxBytes));
            }
            // Every length 0..kMaxPut (the plain path takes the long ones in
            // two parts), sometimes long stretches of one length so each bit
            // offset meets each word boundary; up to 1000 bytes a run.
            std::vector<Code> codes;
            int total = 0;
            const int count = static_cast<int>(rng() % 300);
            constexpr int kLens = VideoBitSink::kMaxPut + 1;
            const int fixed = (run % 3 == 0) ? static_cast<int>(rng() % kLens) : -1;
            for (int i = 0; i < count && total < 8000 - VideoBitSink::kMaxPut; ++i) {
                const int len = fixed >= 0 ? fixed : static_cast<int>(rng() % kLens);
                const uint64_t v = (uint64_t{rng()} << 32 | rng()) & ((uint64_t{1} << len) - 1);
                codes.push_back({v, len});
                total += len;
            }
            for (const Code& k : codes) {
                if (k.len > 32) plain.PutBits(static_cast<uint32_t>(k.value >> 32), k.len - 32);
                plain.PutBits(static_cast<uint32_t>(k.value), std::min(k.len, 32));
            }
            {
                VideoBitSink s(sink);
                for (const Code& k : codes) s.Put(k.value, k.len);
            }
            ASSERT_EQ(plain.bitCount(), sink.bitCount()) << run;
            // The writer carries on where the sink stopped.
            if (run % 7 == 0) {
                plain.AlignBits();
                sink.AlignBits();
                plain.PutBits(0x1B3, 32);
                sink.PutBits(0x1B3, 32);
            }
            if (run % 50 == 0) {
                ASSERT_EQ(Bytes(plain), Bytes(sink)) << run;
            }
        }
        EXPECT_EQ(Bytes(plain), Bytes(sink));
        EXPECT_EQ(plain.bitCount(), sink.bitCount());
        EXPECT_EQ(plain.overflowed(), sink.overflowed());
        if (c.capacity && !c.ensureRoom) {
            EXPECT_TRUE(sink.overflowed());
        }
        if (c.ensureRoom) {
            EXPECT_GT(sink.capacity(), c.capacity);
        }
    }
}

}  // namespace
