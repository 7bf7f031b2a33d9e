// AVI recordings read by ffmpeg and ffprobe at a point in time and for their
// picture shape: every sound chunk is a key frame, so a reader seeks in the
// sound (and a sound-only file at all); the pixel shape of the job reaches the
// codec's own headers and the OpenDML video properties (MP42 has only these).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "avi_support.h"
#include "testutil.h"

namespace {
using namespace kx::test;
using namespace kx::test::avi;

// The first packet time of a stream when ffprobe starts reading at `at` s.
double FirstPacketAfterSeek(const std::string& file, const char* stream, double at) {
    auto p = RunProcess({FindProgram("ffprobe"), "-v", "error", "-read_intervals", std::to_string(at) + "%+#1",
                         "-select_streams", stream, "-show_entries", "packet=pts_time", "-of", "csv=p=0", file},
                        {}, 120);
    return p.out.empty() ? -1 : std::atof(p.out.c_str());
}

TEST(AviSeekOutside, FfmpegSeeksToFiveSecondsWithAndWithoutPicture) {
    struct Case {
        const char* name;
        const char* options;
        bool picture;
    } cases[] = {{"picture and sound", "--seconds 10", true}, {"sound alone", "--seconds 10 --in none", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Recording r = Record(dir, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.json;
        // Input seeking: ffmpeg must find its place, then 5 of 10 s remain.
        auto p = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-ss", "5", "-i", r.file, "-f",
                             "framecrc", "-"},
                            {}, 300);
        ASSERT_EQ(p.exitCode, 0) << p.err;
        EXPECT_EQ(p.err.find("could not seek"), std::string::npos) << p.err;
        // Every sound chunk is a seek point: reading starts within one MP2
        // frame (24 ms) of the time asked.
        const double sound = FirstPacketAfterSeek(r.file, "a:0", 5.0);
        EXPECT_GE(sound, 5.0 - 0.05);
        EXPECT_LE(sound, 5.0 + 0.05);
        if (c.picture) {
            // The picture lands on a key frame at or before the time asked.
            const double picture = FirstPacketAfterSeek(r.file, "v:0", 5.0);
            EXPECT_GE(picture, 0.0);
            EXPECT_LE(picture, 5.0 + 0.05);
        }
    }
}

// ffprobe's sample and display aspect of the first video stream.
std::pair<std::string, std::string> Shape(const std::string& file) {
    auto p = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=sample_aspect_ratio,display_aspect_ratio", "-of", "default=nw=1", file},
                        {}, 120);
    std::map<std::string, std::string> m;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = Trim(line.substr(eq + 1));
    }
    return {m["sample_aspect_ratio"], m["display_aspect_ratio"]};
}

TEST(AviShapeOutside, CodecsCarryTheJobsPictureShape) {
    struct Case {
        const char* codec;
        const char* size;
        const char* aspect;
        const char* sar;
        const char* dar;
    } cases[] = {
        {"DIVX", "720x576", "16:9", "64:45", "16:9"}, {"DIVX", "720x576", "4:3", "16:15", "4:3"},
        {"XVID", "720x480", "16:9", "32:27", "16:9"}, {"FFV1", "960x576", "16:9", "16:15", "16:9"},
        {"MP42", "720x576", "16:9", "64:45", "16:9"}, {"DIVX", "1024x576", "16:9", "1:1", "16:9"},
        {"H264", "720x576", "16:9", "64:45", "16:9"}, {"MJPG", "720x576", "4:3", "16:15", "4:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.size + " " + c.aspect);
        TempDir dir;
        const Recording r = Record(dir, std::string("--seconds 1 --audio none --codec ") + c.codec + " --size " +
                                            c.size + " --aspect " + c.aspect);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.json;
        const auto [sar, dar] = Shape(r.file);
        EXPECT_EQ(sar, c.sar);
        EXPECT_EQ(dar, c.dar);
        EXPECT_EQ(DecodeWarnings(r.file), "");
    }
}

}  // namespace
