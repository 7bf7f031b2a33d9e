// Recording AVI files with kxharness and asking ffprobe and ffmpeg about
// them, shared by the outside checks of the AVI kind.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "avi_reader.h"
#include "media_lengths.h"
#include "testutil.h"

namespace kx::test::avi {

inline std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    return w;
}

inline std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

struct Recording {
    std::string file, json, err;
    int exitCode = -1;
    int64_t Number(const std::string& key) const {
        const auto at = json.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
    }
    std::vector<std::string> Parts() const {
        std::vector<std::string> out;
        const auto at = json.find("\"parts\":[");
        if (at == std::string::npos) return out;
        const auto end = json.find(']', at);
        std::string list = json.substr(at + 9, end - at - 9);
        for (size_t q = list.find('"'); q != std::string::npos; q = list.find('"', q + 1)) {
            const size_t e = list.find('"', q + 1);
            out.push_back(list.substr(q + 1, e - q - 1));
            q = e;
        }
        return out;
    }
};

inline std::string Harness() { return std::string(KX_BIN_DIR) + "/tools/kxharness"; }

inline Recording Record(const TempDir& dir, const std::string& options, const std::string& name = "rec.avi",
                        int timeoutSeconds = 600) {
    Recording r;
    r.file = dir / name;
    std::vector<std::string> argv = {Harness(), "encode", "--kind", "avi", "--out", r.file};
    for (const auto& w : Words(options)) argv.push_back(w);
    auto p = RunProcess(argv, {}, timeoutSeconds);
    r.exitCode = p.exitCode;
    r.json = p.out;
    r.err = p.err;
    return r;
}

inline std::vector<std::map<std::string, std::string>> Streams(const std::string& file) {
    return ProbeStreams(file,
                        "codec_type,codec_name,codec_tag_string,width,height,r_frame_rate,sample_rate,"
                        "channels,bit_rate,nb_frames");
}

// Check 2 of the outside readers, stopping at the first error. A sound-only
// file's byte-counted MP2 makes ffmpeg estimate its duration: not a fault.
inline std::string DecodeWarnings(const std::string& file, bool soundOnly = false,
                                  const std::vector<std::string>& before = {}) {
    std::vector<std::string> argv = {FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-xerror", "-err_detect",
                                     "+crccheck+bitstream+buffer+explode"};
    for (const auto& b : before) argv.push_back(b);
    for (const char* a : {"-i", file.c_str(), "-f", "null", "-"}) argv.push_back(a);
    auto p = RunProcess(argv, {}, 600);
    if (p.exitCode != 0) return "exit " + std::to_string(p.exitCode) + ": " + p.err;
    std::string out;
    std::istringstream in(p.err);
    for (std::string line; std::getline(in, line);) {
        if (soundOnly && line.find("Estimating duration from bitrate") != std::string::npos) continue;
        out += line + "\n";
    }
    return out;
}

// Frame slots ffprobe finds by reading the whole video stream: from the
// first picture's stamp to one past the last, so that empty drop-marker
// chunks count as the slots they hold.
inline int64_t CountedFrames(const std::string& file) { return MeasurePictures(file).slots; }

// The video frames the file's headers state.
inline int64_t HeaderFrames(const std::string& file) {
    const AviView v = ReadAvi(file);
    return v.hasDmlh ? v.dmlhTotalFrames : -1;
}

// A stream's length from its packets: the byte-counted MP2 stream has no
// duration in its header, but each of its packets is one MP2 frame.
inline double StreamSeconds(const std::string& file, const char* stream) {
    auto p = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", stream, "-count_packets",
                         "-show_entries", "stream=codec_type,nb_read_packets,sample_rate,r_frame_rate", "-of",
                         "default=nw=1", file},
                        {}, 600);
    std::map<std::string, std::string> m;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = Trim(line.substr(eq + 1));
    }
    const double packets = std::atof(m["nb_read_packets"].c_str());
    if (m["codec_type"] == "audio") {
        const double rate = std::atof(m["sample_rate"].c_str());
        return rate > 0 ? packets * 1152 / rate : 0;
    }
    const std::string r = m["r_frame_rate"];
    const auto slash = r.find('/');
    const double fps = slash == std::string::npos ? 0 : std::atof(r.c_str()) / std::atof(r.c_str() + slash + 1);
    return fps > 0 ? packets / fps : 0;
}

inline std::string FirstPictureType(const std::string& file) {
    auto p = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                         "-show_entries", "frame=pict_type", "-of", "default=nw=1:nk=1", file});
    return Trim(p.out);
}

inline double FrameRate(const std::string& file) {
    auto p = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=r_frame_rate", "-of", "default=nw=1:nk=1", file});
    const std::string r = Trim(p.out);
    const auto slash = r.find('/');
    return slash == std::string::npos ? std::atof(r.c_str())
                                      : std::atof(r.substr(0, slash).c_str()) / std::atof(r.substr(slash + 1).c_str());
}

// The frames ffprobe counts, the harness's pictures_out and the header
// agree; sound and picture last equally long within `window` frames (and
// so within the MP2 frame the sound is cut into).
inline void ExpectCountsAndLengths(const Recording& r, int window) {
    const int64_t counted = CountedFrames(r.file);
    EXPECT_EQ(counted, r.Number("pictures_out"));
    EXPECT_EQ(counted, HeaderFrames(r.file));
    const double fps = FrameRate(r.file);
    ASSERT_GT(fps, 0);
    const double video = static_cast<double>(counted) / fps;
    const double sound = StreamSeconds(r.file, "a:0");
    EXPECT_LE(std::fabs(video - sound), window / fps) << "video " << video << " s, sound " << sound << " s";
    // And by the decoded sound's samples: within one frame and one MP2 frame.
    const MediaLengths m = MeasureLengths(r.file);
    EXPECT_TRUE(m.error.empty() && m.InStep()) << m.Describe();
}

// The FOURCCs `kxharness codecs` offers.
inline std::vector<std::string> OfferedCodecs() {
    auto p = RunProcess({Harness(), "codecs"});
    std::vector<std::string> out;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("\"fourcc\":\"");
        if (at == std::string::npos) continue;
        out.push_back(line.substr(at + 10, 4));
    }
    return out;
}

}  // namespace kx::test::avi
