// DVD test media: MPEG-2 video made by ffmpeg, AC-3 from our encoder, fed
// through the multiplexer as a DVD recording would (parts, disc folders).
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "../mpeg/mux/mux_test_media.h"
#include "engine/mpeg/mux/mux_program_stream.h"

namespace kx::test::dvd {

using kx::test::mux::EsPicture;

struct DvdRecipe {
    bool ntsc = false;
    bool wide = false;  // 16:9
    bool audio = true;
    double seconds = 4;
    std::string size;  // empty: 720x576 or 720x480
    // Picture numbers from which the recording asks for a new file, and the
    // path (relative to the recording folder) of that file. The multiplexer
    // holds up to 3 s of pictures, so a switch happens that much later.
    std::vector<std::pair<int, std::string>> switches;
};

inline int64_t FrameTicks(const DvdRecipe& s) { return s.ntsc ? 900900 : 1080000; }

// Encodes the video of the recipe into dir/video.m2v and answers its bytes.
inline std::string MakeDvdVideo(const std::string& dir, const DvdRecipe& s) {
    const std::string path = dir + "/video.m2v";
    const std::string size = !s.size.empty() ? s.size : s.ntsc ? "720x480" : "720x576";
    const std::string rate = s.ntsc ? "30000/1001" : "25";
    std::vector<std::string> argv = {FindProgram("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=" + rate, "-t", std::to_string(s.seconds),
                                     "-c:v", "mpeg2video", "-b:v", "3000k", "-maxrate", "6000k", "-bufsize",
                                     "1835008", "-g", s.ntsc ? "15" : "12", "-bf", "2", "-aspect",
                                     s.wide ? "16:9" : "4:3", "-pix_fmt", "yuv420p", "-f", "mpeg2video", path};
    auto r = RunProcess(argv, {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(path);
}

// Writes a DVD recording below root: root/VIDEO_TS/VTS_01_1.VOB and the
// files the switches name. Answers the number of pictures fed.
inline int WriteDvdRecording(const std::string& root, const std::string& firstVob, const DvdRecipe& s) {
    using namespace kx::engine;
    const std::string es = MakeDvdVideo(root, s);
    auto pics = mux::SplitPictures(es);
    std::vector<std::string> audio;
    if (s.audio) audio = mux::MakeAudioFrames(mux::AudioSource{true, 48000, 192000}, s.seconds + 1);
    auto* mux = static_cast<I_PROGRAMSTREAMMUXER*>(CreateProgramStreamMuxer());
    EXPECT_TRUE(mux->Open((root + "/" + firstVob).c_str(), 6));
    mux->SetNavInfo(2, s.ntsc ? 4 : 3, s.ntsc ? 15 : 12, 0, s.wide ? 3 : 2);
    const int slot = s.audio ? mux->AddStream(3, 192000) : 0;
    const int64_t frame = FrameTicks(s);
    const int64_t base = 1;
    int gopBase = 0;
    size_t nextAudio = 0;
    auto audioPts = [&](size_t i) { return base + frame + int64_t(i) * 864000; };
    auto commitAudio = [&](int64_t until) {
        while (slot > 0 && nextAudio < audio.size() && audioPts(nextAudio) < until) {
            const std::string& f = audio[nextAudio];
            std::copy(f.begin(), f.end(), mux->GetStreamBuffer(slot));
            EXPECT_TRUE(mux->CommitStreamData(slot, int32_t(f.size()), audioPts(nextAudio)));
            ++nextAudio;
        }
    };
    size_t nextSwitch = 0;
    for (size_t n = 0; n < pics.size(); ++n) {
        const EsPicture& p = pics[n];
        if (p.gopStart) gopBase = int(n);
        const int64_t pts = base + frame * (gopBase + p.temporalRef + 1);
        const int64_t dts = base + frame * int64_t(n);
        commitAudio(dts + 13500000);
        // Like the splitter, ask again only once the last switch has happened.
        if (nextSwitch < s.switches.size() && s.switches[nextSwitch].first <= int(n) && mux->GetBytesWritten() > 0) {
            const std::string path = root + "/" + s.switches[nextSwitch].second;
            EXPECT_NE(mux->NextOutputFile(path.c_str()), 0) << path;
            ++nextSwitch;
        }
        mux->PutVideoUnit(reinterpret_cast<const uint8_t*>(es.data()) + p.offset, int32_t(p.size), p.type,
                          p.temporalRef, pts, dts);
    }
    commitAudio(base + frame * int64_t(pics.size() + 1));
    mux->Flush();
    mux->Close();
    mux->Release();
    std::remove((root + "/video.m2v").c_str());
    return int(pics.size());
}

inline void MakeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty()) ::mkdir(cur.c_str(), 0755);
        }
        if (i < path.size()) cur += path[i];
    }
}

}  // namespace kx::test::dvd
