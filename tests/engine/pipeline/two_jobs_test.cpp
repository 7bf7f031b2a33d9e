// Two MPEG output jobs encoding on two threads at once write, byte for byte,
// the files each writes alone: no coding state is shared between jobs. Run
// this one under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/pipeline/mpeg_output_job.h"
#include "engine/mpeg/mux/mux_program_stream.h"
#include "engine/pipeline/mpeg_presets.h"
#include "engine/engine_components.h"
#include "tests/engine/support/mpeg_job.h"
#include "testutil.h"

namespace {
using namespace kx::engine;

// The multiplexer component's factory hands out one shared instance; each
// job here gets one of its own.
I_QXUNKNOWN* OwnMuxer() {
    auto* m = new CProgramStreamMuxer();
    m->AddRef();
    if (m->Init()) return m;
    m->Release();
    return nullptr;
}

struct Source {
    MpegKind kind;
    int frames;
    int seed;  // tells the pictures and sound of one source from another's
};

// Every file of a folder by name.
using Files = std::map<std::string, std::string>;

Files FolderFiles(const std::string& folder) {
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files[e.path().filename().string()] = kx::test::ReadFile(e.path().string());
    return files;
}

// One recording from one thread: moving pictures and a sound block every
// 20 ms on the same clock. With a gate, starts once every thread has come.
Files Record(const Source& s, const std::string& folder, std::atomic<int>* gate, int gateCount) {
    std::filesystem::create_directories(folder);
    EncodeParams params = kx::test::MpegJob(s.kind, 176, 144, 4);
    MpegVideoParams video;
    MpegMuxParams mux{};
    if (!BuildMpegPresets(&params, &video, &mux)) {
        ADD_FAILURE() << "no presets for kind " << static_cast<int>(s.kind);
        return {};
    }
    // Made directly: the component factory hands out one shared job.
    auto* job = new CMpegOutputJob();
    job->AddRef();
    const std::string path = folder + "/rec.mpg";
    if (!job->Init() || !job->Open(&video, &mux, path.c_str())) {
        ADD_FAILURE() << "kind " << static_cast<int>(s.kind) << " did not open";
        job->Release();
        return {};
    }
    const int w = video.destWidth, h = video.destHeight;
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2);
    const int32_t blockSamples = mux.audioSampleRate / 50;
    std::vector<uint8_t> pcm(static_cast<size_t>(blockSamples) * 4);
    if (gate) {
        gate->fetch_add(1);
        while (gate->load() < gateCount) std::this_thread::yield();
    }
    const int64_t t0 = 10000000;
    int64_t sample = 0;
    for (int i = 0; i < s.frames; ++i) {
        // A diagonal ramp sliding right and a bright square sliding down.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool square = x >= 40 && x < 88 && y >= 3 * i && y < 3 * i + 48;
                frame[static_cast<size_t>(y) * w + x] =
                    square ? 235 : static_cast<uint8_t>(x + y + 4 * i + 50 * s.seed);
            }
        for (size_t c = static_cast<size_t>(w) * h; c < frame.size(); ++c)
            frame[c] = static_cast<uint8_t>(128 + ((c / 7 + i + s.seed) & 15));
        const int64_t t = t0 + i * int64_t{400000};
        job->WriteVideo(frame.data(), t, 0, nullptr);
        for (int b = 0; b < 2; ++b) {
            for (int32_t k = 0; k < blockSamples; ++k, ++sample) {
                const int16_t v = static_cast<int16_t>(((sample * (37 + s.seed)) & 0x7FF) - 0x400);
                for (int ch = 0; ch < 2; ++ch) {
                    pcm[static_cast<size_t>(k) * 4 + ch * 2] = static_cast<uint8_t>(v & 0xFF);
                    pcm[static_cast<size_t>(k) * 4 + ch * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
                }
            }
            job->WriteAudio(pcm.data(), static_cast<int32_t>(pcm.size()), t + b * 200000);
        }
    }
    job->Close();
    job->Release();
    return FolderFiles(folder);
}

TEST(TwoJobs, EncodingAtOnceWritesWhatEachWritesAlone) {
    // A DVD (MPEG-2, AC-3, navigation packs) and a VCD (MPEG-1 at a
    // constant rate under rate control, MPEG audio). The VCD's pictures are a
    // quarter of the DVD's, so it takes more of them to run as long.
    const Source sources[2] = {{MpegKind::DVD, 50, 1}, {MpegKind::VCD, 150, 2}};
    SetEngineComponentOverride(kProgramStreamMuxerId, &OwnMuxer);
    kx::test::TempDir dir;
    Files alone[2], together[2];
    for (int i = 0; i < 2; ++i) alone[i] = Record(sources[i], dir / ("alone_" + std::to_string(i)), nullptr, 0);
    std::atomic<int> gate{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            together[i] = Record(sources[i], dir / ("together_" + std::to_string(i)), &gate, 2);
        });
    for (auto& t : threads) t.join();
    SetEngineComponentOverride(kProgramStreamMuxerId, nullptr);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(static_cast<int>(sources[i].kind));
        ASSERT_FALSE(alone[i].empty());
        for (const auto& [name, bytes] : alone[i]) {
            SCOPED_TRACE(name);
            if (name == "rec.mpg") {
                // A program stream of many packs, not an empty shell.
                ASSERT_GT(bytes.size(), 100u * 1024);
                EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x01\xBA", 4));
            }
            const auto other = together[i].find(name);
            ASSERT_NE(other, together[i].end());
            EXPECT_EQ(other->second.size(), bytes.size());
            EXPECT_TRUE(other->second == bytes) << "the files differ";
        }
        EXPECT_EQ(together[i].size(), alone[i].size());
    }
    // The two sources really differ: equal files would prove nothing.
    EXPECT_TRUE(alone[0]["rec.mpg"] != alone[1]["rec.mpg"]);
}

}  // namespace
