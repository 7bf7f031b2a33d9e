// How long a file's picture and sound last, as ffprobe reads them: the
// picture in frame slots (from the first picture's time stamp to the end of
// the last, so that AVI's empty drop-marker chunks, which carry no packet,
// count as the slots they stand for), the sound in samples (the sum of its
// decoded frames). Shared by the checks that picture and sound stay in step.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "testutil.h"

namespace kx::test {

struct MediaLengths {
    int64_t pictures = 0;    // pictures ffprobe decodes
    int64_t slots = 0;       // frame slots from the first time stamp to the end of the last picture
    int64_t rateNum = 0, rateDen = 1;  // the stream's frame rate
    int64_t samples = 0;     // decoded sound samples per channel from the first picture on
    int64_t soundBeforePicture = 0;  // decoded samples that lie before the first picture
    double pictureStart = 0;  // seconds
    int64_t sampleRate = 0;
    int64_t soundFrame = 0;  // the largest decoded sound frame: the sound's block
    std::string error;

    // Picture and sound last equally long within one frame time plus one
    // sound block, compared in whole numbers: |slots / fps - samples / rate|
    // <= 1 / fps + block / rate, each side times rate x fps.
    bool InStep() const {
        const __int128 picture = static_cast<__int128>(slots) * sampleRate * rateDen;
        const __int128 sound = static_cast<__int128>(samples) * rateNum;
        const __int128 apart = picture > sound ? picture - sound : sound - picture;
        return apart <= static_cast<__int128>(sampleRate) * rateDen + static_cast<__int128>(soundFrame) * rateNum;
    }
    std::string Describe() const {
        std::ostringstream o;
        o << pictures << " pictures in " << slots << " slots at " << rateNum << "/" << rateDen << " fps, " << samples
          << " samples at " << sampleRate << " Hz (blocks of " << soundFrame << ", " << soundBeforePicture
          << " before the first picture)";
        if (!error.empty()) o << "; " << error;
        return o.str();
    }
};

// The picture half of MeasureLengths.
inline MediaLengths MeasurePictures(const std::string& file) {
    MediaLengths m;
    const std::string probe = FindProgram("ffprobe");
    auto lines = [](const std::string& text, auto&& each) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line != "\r") each(line);
    };
    // The frame rate and the time base the stamps count in.
    auto head = RunProcess({probe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=r_frame_rate,time_base", "-of", "default=nw=1", file},
                           {}, 600);
    int64_t tbNum = 0, tbDen = 1;
    lines(head.out, [&](const std::string& l) {
        long long a = 0, b = 1;
        if (std::sscanf(l.c_str(), "r_frame_rate=%lld/%lld", &a, &b) == 2) m.rateNum = a, m.rateDen = b;
        if (std::sscanf(l.c_str(), "time_base=%lld/%lld", &a, &b) == 2) tbNum = a, tbDen = b;
    });
    if (m.rateNum <= 0 || m.rateDen <= 0 || tbNum <= 0 || tbDen <= 0) {
        m.error = "no video stream: " + head.err;
        return m;
    }
    // Every decoded picture's stamp (a program stream stamps only some
    // pictures: the decoder fills in the rest): slots run from the earliest
    // to one past the latest.
    auto packets = RunProcess({probe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "frame=best_effort_timestamp,best_effort_timestamp_time", "-of", "csv=p=0", file},
                              {}, 600);
    int64_t first = INT64_MAX, last = INT64_MIN;
    lines(packets.out, [&](const std::string& l) {
        ++m.pictures;
        if (l.rfind("N/A", 0) == 0) return;
        const int64_t pts = std::atoll(l.c_str());
        if (pts < first) {
            first = pts;
            const size_t comma = l.find(',');
            if (comma != std::string::npos) m.pictureStart = std::atof(l.c_str() + comma + 1);
        }
        last = std::max(last, pts);
    });
    if (m.pictures == 0 || first > last) {
        m.error = "no picture: " + packets.err;
        return m;
    }
    // (last - first) time-base units in frames, to the nearest: stamps in
    // milliseconds are rounded.
    const __int128 num = static_cast<__int128>(last - first) * tbNum * m.rateNum;
    const __int128 den = static_cast<__int128>(tbDen) * m.rateDen;
    m.slots = static_cast<int64_t>((2 * num + den) / (2 * den)) + 1;
    return m;
}

inline MediaLengths MeasureLengths(const std::string& file) {
    MediaLengths m = MeasurePictures(file);
    if (!m.error.empty()) return m;
    const std::string probe = FindProgram("ffprobe");
    auto lines = [](const std::string& text, auto&& each) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line != "\r") each(line);
    };
    auto sound = RunProcess({probe, "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=sample_rate:frame=pts_time,nb_samples", "-of", "default=nw=1", file},
                            {}, 600);
    // A kind may keep sound from before the first picture (Windows Media
    // does): only the sound from the first picture on is compared.
    double at = 0;
    bool stamped = false;
    lines(sound.out, [&](const std::string& l) {
        long long v = 0;
        double t = 0;
        if (std::sscanf(l.c_str(), "sample_rate=%lld", &v) == 1) m.sampleRate = v;
        // (wmav2's first frame primes its decoder and stands before zero)
        if (std::sscanf(l.c_str(), "pts_time=%lf", &t) == 1) at = t, stamped = true;
        if (std::sscanf(l.c_str(), "nb_samples=%lld", &v) == 1) {
            m.soundFrame = std::max<int64_t>(m.soundFrame, v);
            int64_t before = 0;
            if (m.sampleRate > 0 && stamped && at < m.pictureStart)
                before = std::min<int64_t>(v, static_cast<int64_t>((m.pictureStart - at) * m.sampleRate));
            m.samples += v - before;
            m.soundBeforePicture += before;
        }
    });
    if (m.sampleRate <= 0 || m.samples == 0) m.error = "no sound: " + sound.err;
    return m;
}

}  // namespace kx::test
