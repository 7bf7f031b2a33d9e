// Test media for the multiplexer: video elementary streams made by ffmpeg and
// cut into coded pictures, MP2/AC-3 frames from our encoders, and a driver
// that feeds both to the multiplexer the way the output job does.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/ac3_encoder.h"
#include "engine/audio/mp2_encoder.h"
#include "engine/mpeg/mux/mux_program_stream.h"
#include "testutil.h"

namespace kx::test::mux {

struct EsPicture {
    size_t offset = 0, size = 0;
    int type = 0;         // 1 I, 2 P, 3 B
    int temporalRef = 0;
    bool gopStart = false;
};

// Cuts an elementary stream into coded pictures; sequence and GOP headers go
// with the picture after them, the sequence end code with the last picture.
inline std::vector<EsPicture> SplitPictures(const std::string& es) {
    std::vector<EsPicture> pics;
    size_t pendingStart = std::string::npos;
    bool pendingGop = false;
    for (size_t i = 0; i + 6 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        const uint8_t code = uint8_t(es[i + 3]);
        if (code == 0xB3 || code == 0xB8) {
            if (pendingStart == std::string::npos) pendingStart = i;
            if (code == 0xB8) pendingGop = true;
        } else if (code == 0x00) {
            const size_t start = pendingStart != std::string::npos ? pendingStart : i;
            if (!pics.empty()) pics.back().size = start - pics.back().offset;
            EsPicture p;
            p.offset = start;
            p.temporalRef = (uint8_t(es[i + 4]) << 2) | (uint8_t(es[i + 5]) >> 6);
            p.type = (uint8_t(es[i + 5]) >> 3) & 7;
            p.gopStart = pendingGop;
            pics.push_back(p);
            pendingStart = std::string::npos;
            pendingGop = false;
        }
    }
    if (!pics.empty()) pics.back().size = es.size() - pics.back().offset;
    return pics;
}

struct VideoSource {
    bool mpeg2 = true;
    std::string size = "720x576";
    int seconds = 3;
    std::string bitrate = "4000k";
    std::string maxrate;  // empty: none
    std::string bufsize = "1835008";
    bool closedGop = false;
    std::string aspect = "4:3";
};

// Encodes testsrc2 at 25 frames per second with ffmpeg into dir/name.
inline std::string MakeVideoEs(const std::string& dir, const std::string& name, const VideoSource& v) {
    const std::string path = dir + "/" + name;
    std::vector<std::string> argv = {FindProgram("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + v.size + ":rate=25,noise=alls=6:allf=t",
                                     "-t", std::to_string(v.seconds), "-c:v", v.mpeg2 ? "mpeg2video" : "mpeg1video",
                                     "-b:v", v.bitrate, "-bufsize", v.bufsize, "-g", "12", "-bf", "2",
                                     "-aspect", v.aspect, "-pix_fmt", "yuv420p"};
    if (!v.maxrate.empty()) argv.insert(argv.end(), {"-maxrate", v.maxrate});
    if (v.closedGop) argv.insert(argv.end(), {"-flags", "+cgop", "-sc_threshold", "1000000000"});
    argv.insert(argv.end(), {"-f", v.mpeg2 ? "mpeg2video" : "mpeg1video", path});
    auto r = RunProcess(argv, {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return path;
}

struct AudioSource {
    bool ac3 = false;
    int sampleRate = 44100;
    int bitRate = 224000;
};

// Coded audio frames of a 440 Hz stereo tone, seconds long.
inline std::vector<std::string> MakeAudioFrames(const AudioSource& a, double seconds) {
    using namespace kx::engine;
    I_AUDIOENCODER* enc = static_cast<I_AUDIOENCODER*>(a.ac3 ? CreateAc3Encoder() : CreateMp2Encoder());
    int32_t answer = enc->Open(a.bitRate, a.sampleRate, 2);
    EXPECT_GT(answer, 0);
    const int samples = a.ac3 ? answer / 4 : answer;
    const int frames = int(seconds * a.sampleRate / samples) + 1;
    std::vector<std::string> out;
    std::vector<uint8_t> pcm(size_t(samples) * 4), coded(kAc3OutputRoom);
    int64_t t = 0;
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < samples; ++i, ++t) {
            int16_t s = int16_t(std::lround(10000.0 * std::sin(2.0 * M_PI * 440.0 * double(t) / a.sampleRate)));
            for (int c = 0; c < 2; ++c) {
                pcm[(size_t(i) * 2 + c) * 2] = uint8_t(s & 0xFF);
                pcm[(size_t(i) * 2 + c) * 2 + 1] = uint8_t((s >> 8) & 0xFF);
            }
        }
        int n = enc->Encode(pcm.data(), coded.data());
        EXPECT_GT(n, 0);
        out.emplace_back(reinterpret_cast<const char*>(coded.data()), size_t(n));
    }
    QxRelease(enc);
    return out;
}

struct FeedResult {
    int pictures = 0;
    int audioFrames = 0;
    std::string audioEs;  // every committed frame, in order
};

constexpr int64_t kFrame27 = 1080000;  // 25 frames per second

// Feeds pictures in coded order with the job's time stamps (27 MHz, starting
// at 1) and audio frames a little ahead of the pictures. onPicture runs
// before each picture (file switches).
template <class OnPicture>
FeedResult Feed(kx::engine::I_PROGRAMSTREAMMUXER* mux, const std::string& es, int audioSlot,
                const std::vector<std::string>& audio, int sampleRate, int samplesPerFrame, OnPicture onPicture) {
    FeedResult result;
    auto pics = SplitPictures(es);
    const int64_t base = 1;
    int gopBase = 0;
    size_t nextAudio = 0;
    auto audioPts = [&](size_t i) {
        return base + kFrame27 + int64_t(i) * samplesPerFrame * 27000000 / sampleRate;
    };
    for (size_t n = 0; n < pics.size(); ++n) {
        const EsPicture& p = pics[n];
        if (p.gopStart) gopBase = int(n);
        const int display = gopBase + p.temporalRef;
        const int64_t pts = base + kFrame27 * (display + 1);
        const int64_t dts = base + kFrame27 * int64_t(n);
        while (audioSlot > 0 && nextAudio < audio.size() && audioPts(nextAudio) <= dts + 13500000) {
            uint8_t* place = mux->GetStreamBuffer(audioSlot);
            const std::string& f = audio[nextAudio];
            std::copy(f.begin(), f.end(), place);
            EXPECT_TRUE(mux->CommitStreamData(audioSlot, int32_t(f.size()), audioPts(nextAudio)));
            result.audioEs += f;
            ++nextAudio;
            ++result.audioFrames;
        }
        onPicture(int(n), p);
        mux->PutVideoUnit(reinterpret_cast<const uint8_t*>(es.data()) + p.offset, int32_t(p.size), p.type,
                          p.temporalRef, pts, dts);
        ++result.pictures;
    }
    // The sound ends with the picture.
    const int64_t end = base + kFrame27 * int64_t(pics.size() + 1);
    while (audioSlot > 0 && nextAudio < audio.size() && audioPts(nextAudio) < end) {
        uint8_t* place = mux->GetStreamBuffer(audioSlot);
        const std::string& f = audio[nextAudio];
        std::copy(f.begin(), f.end(), place);
        EXPECT_TRUE(mux->CommitStreamData(audioSlot, int32_t(f.size()), audioPts(nextAudio)));
        result.audioEs += f;
        ++nextAudio;
        ++result.audioFrames;
    }
    return result;
}

}  // namespace kx::test::mux
