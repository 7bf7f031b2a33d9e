// The audio ring between the audio thread (writer) and the multiplexer
// (reader): wrap and overflow cases, full against empty, and a two-thread run
// that ThreadSanitizer can judge (build with -DKX_SANITIZE=thread).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/mpeg/mux/audio_ring.h"

using kx::engine::CAudioRing;

namespace {

// Frame f holds bytes (f * 7 + i) & 0xFF.
void WriteFrame(CAudioRing& ring, int f, uint32_t size) {
    uint8_t* p = ring.Staging();
    for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t((f * 7 + int(i)) & 0xFF);
}

std::vector<uint8_t> Take(CAudioRing& ring, uint32_t n, std::vector<CAudioRing::Segment>* segs = nullptr) {
    std::vector<uint8_t> out(n);
    ring.Peek(out.data(), n);
    CAudioRing::Segment s[64];
    int count = ring.Consume(n, s, 64);
    if (segs) segs->assign(s, s + count);
    return out;
}

}  // namespace

TEST(AudioRing, FullIsNotEmptyAndOverflowLeavesTheReaderAlone) {
    CAudioRing ring;
    ASSERT_TRUE(ring.Allocate(1000, 16));
    EXPECT_EQ(ring.Available(), 0u);
    for (int f = 0; f < 4; ++f) {
        WriteFrame(ring, f, 250);
        ASSERT_TRUE(ring.Commit(250, 1000 + f));
    }
    EXPECT_EQ(ring.Available(), 1000u);  // exactly full, not mistaken for empty
    WriteFrame(ring, 9, 1);
    EXPECT_FALSE(ring.Commit(1, 5));  // one byte more does not fit
    EXPECT_EQ(ring.Available(), 1000u);
    EXPECT_EQ(ring.FirstPtsWithin(1000), 1000);
    auto bytes = Take(ring, 250);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[249], uint8_t(249));
    EXPECT_EQ(ring.Available(), 750u);
    Take(ring, 750);
    EXPECT_EQ(ring.Available(), 0u);
    WriteFrame(ring, 4, 1000);
    EXPECT_TRUE(ring.Commit(1000, 2000));  // a whole-ring frame fits an empty ring
}

TEST(AudioRing, FramesWrapAcrossTheEndIntact) {
    CAudioRing ring;
    ASSERT_TRUE(ring.Allocate(1000, 16));
    // Overflow in every position of the writer against the reader.
    struct Step {
        uint32_t write;  // frame size to commit (0: none)
        bool fits;
        uint32_t read;  // bytes to consume after it
    };
    const Step steps[] = {
        {300, true, 0},  {300, true, 0}, {300, true, 0},  // 900 used, writer at 900
        {300, false, 0},                                    // 1,200 > 1,000
        {0, true, 500},                                     // reader at 500, 400 used
        {300, true, 0},                                     // wraps: 900..1,000 and 0..200
        {301, false, 0},                                    // writer behind the reader, one byte too many
        {300, true, 0},                                     // writer meets the reader: full
        {1, false, 0},                                      //
        {0, true, 400},                                     // reader at 900, 600 used
        {401, false, 0},                                    //
        {400, true, 0},                                     // full again, writer at the reader
    };
    int frame = 0;
    std::vector<int> committed;
    for (const auto& s : steps) {
        if (s.write) {
            WriteFrame(ring, frame, s.write);
            EXPECT_EQ(ring.Commit(s.write, frame + 1), s.fits) << "frame " << frame;
            if (s.fits) committed.push_back(frame);
            ++frame;
        }
        if (s.read) Take(ring, s.read);
    }
    EXPECT_EQ(ring.Available(), 1000u);
    // What is left: the wrapped frame and the two after it.
    std::vector<CAudioRing::Segment> segs;
    auto rest = Take(ring, 1000, &segs);
    ASSERT_EQ(segs.size(), 3u);
    ASSERT_EQ(committed.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(segs[i].pts, committed[3 + i] + 1);
    EXPECT_EQ(segs[0].bytes, 300u);
    EXPECT_EQ(segs[1].bytes, 300u);
    EXPECT_EQ(segs[2].bytes, 400u);
    // Byte pattern of the last frame survived the wrap.
    const int last = committed.back();
    for (uint32_t i = 0; i < 400; ++i) ASSERT_EQ(rest[600 + i], uint8_t((last * 7 + int(i)) & 0xFF));
}

TEST(AudioRing, FrameRecordsRunOutBeforeBytes) {
    CAudioRing ring;
    ASSERT_TRUE(ring.Allocate(1000, 2));
    WriteFrame(ring, 0, 10);
    EXPECT_TRUE(ring.Commit(10, 1));
    EXPECT_TRUE(ring.Commit(10, 2));
    EXPECT_FALSE(ring.Commit(10, 3));
    EXPECT_EQ(ring.QueuedFrames(), 2u);
    Take(ring, 10);
    EXPECT_TRUE(ring.Commit(10, 3));
}

TEST(AudioRing, SegmentsFollowFrameStarts) {
    CAudioRing ring;
    ASSERT_TRUE(ring.Allocate(4096, 64));
    for (int f = 0; f < 5; ++f) {
        WriteFrame(ring, f, 100);
        ASSERT_TRUE(ring.Commit(100, 500 + f));
    }
    EXPECT_EQ(ring.FirstPtsWithin(50), 500);
    std::vector<CAudioRing::Segment> segs;
    Take(ring, 150, &segs);  // frame 0 and half of frame 1
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].pts, 500);
    EXPECT_EQ(segs[1].pts, 501);
    EXPECT_EQ(segs[1].bytes, 50u);
    EXPECT_EQ(ring.FirstPtsWithin(51), 502);  // the next start lies 50 bytes on
    EXPECT_EQ(ring.FirstPtsWithin(50), 0);
    EXPECT_EQ(ring.BytesToNextFrame(), 50u);
    Take(ring, 20, &segs);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].pts, 501);  // still inside frame 1
}

TEST(AudioRing, OneWriterOneReaderThread) {
    CAudioRing ring;
    ASSERT_TRUE(ring.Allocate(3000, 32));  // small: the threads wrap and fill it constantly
    constexpr int kFrames = 20000;
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        uint32_t seed = 12345;
        for (int f = 0; f < kFrames; ++f) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t size = 1 + (seed >> 16) % 700;
            WriteFrame(ring, f, size);
            while (!ring.Commit(size, f + 1)) std::this_thread::yield();  // full: wait for the reader
        }
        writerDone.store(true, std::memory_order_release);
    });
    // The reader checks every byte and every frame start.
    uint32_t seed = 12345;
    int frame = 0;
    uint32_t frameSize = 0, inFrame = 0;
    auto nextFrame = [&] {
        seed = seed * 1103515245u + 12345u;
        frameSize = 1 + (seed >> 16) % 700;
        inFrame = 0;
    };
    nextFrame();
    uint32_t chunkSeed = 99;
    std::vector<uint8_t> buf(3000);
    bool ok = true;
    while (ok && frame < kFrames) {
        const uint64_t avail = ring.Available();
        if (avail == 0) {
            if (writerDone.load(std::memory_order_acquire) && ring.Available() == 0) break;
            std::this_thread::yield();
            continue;
        }
        chunkSeed = chunkSeed * 1103515245u + 12345u;
        const uint32_t n = uint32_t(std::min<uint64_t>(avail, 1 + (chunkSeed >> 16) % 2500));
        ring.Peek(buf.data(), n);
        CAudioRing::Segment segs[64];
        const int count = ring.Consume(n, segs, 64);
        uint32_t at = 0;
        for (int s = 0; s < count && ok; ++s) {
            if (inFrame == 0 && segs[s].pts != frame + 1) ok = false;
            for (uint32_t i = 0; i < segs[s].bytes && ok; ++i, ++at) {
                if (buf[at] != uint8_t((frame * 7 + int(inFrame)) & 0xFF)) ok = false;
                if (++inFrame == frameSize) {
                    ++frame;
                    nextFrame();
                }
            }
        }
    }
    writer.join();
    EXPECT_TRUE(ok) << "stream broken at frame " << frame;
    EXPECT_EQ(frame, kFrames);
    EXPECT_EQ(ring.Available(), 0u);
}

// The frames a pack's payload holds come from the commits, never from the
// bytes: frames full of AC-3 sync words count once each.
TEST(AudioRing, FrameStartsWithinCountsCommittedFrames) {
    CAudioRing ring;
    ASSERT_TRUE(ring.Allocate(1000, 16));
    for (int f = 0; f < 3; ++f) {
        uint8_t* p = ring.Staging();
        for (int i = 0; i < 200; i += 2) p[i] = 0x0B, p[i + 1] = 0x77;
        ASSERT_TRUE(ring.Commit(200, 100 + f));
    }
    struct Case {
        uint32_t skip, n, frames, first;
    };
    // skip: bytes consumed before asking; frames within the next n bytes.
    const Case cases[] = {
        {0, 1, 1, 0},     // a frame starts at the read position
        {0, 200, 1, 0},   // the next one starts just past the window
        {0, 201, 2, 0},   //
        {0, 600, 3, 0},   //
        {50, 100, 0, 0},  // inside a frame: none
        {0, 151, 1, 150}, // reader at 50: the next frame 150 bytes on
        {150, 200, 1, 0}, // reader at 200 again
        {0, 201, 2, 0},
    };
    for (const Case& c : cases) {
        if (c.skip) Take(ring, c.skip);
        uint32_t first = 12345;
        EXPECT_EQ(ring.FrameStartsWithin(c.n, &first), c.frames) << c.skip << "+" << c.n;
        EXPECT_EQ(first, c.frames ? c.first : 12345u) << c.skip << "+" << c.n;
    }
}
