/*
 * Produces raw 4:2:0 frames for the harness, either read in order from a raw I420 file or drawn in
 * memory for a synthetic kind. Open fixes the kind, size and rate and must come first. Each Next
 * call then hands out one I420 frame and advances a frame counter that sets the drawn scene's
 * time; NextYv12 gives the same pictures with the two chroma planes swapped. Render draws one
 * whole frame at a given time, and the interlaced kind builds each frame from two renders half a
 * frame apart. The noise seed and the file handle carry over from call to call.
 */
#include "tools/harness/sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kx::harness {

bool PictureSource::Open(const std::string& kind, int width, int height, double fps, std::string* error) {
    width_ = width;
    height_ = height;
    fps_ = fps;
    index_ = 0;
    if (kind == "noise") kind_ = Kind::Noise;
    else if (kind == "motion") kind_ = Kind::Motion;
    else if (kind == "interlaced") kind_ = Kind::Interlaced;
    else {
        kind_ = Kind::File;
        // A device, a folder or a file shorter than one frame gives no picture.
        struct stat st;
        // A frame is the Y plane plus two quarter-size chroma planes: 720x576 gives 414720 + 2 x
        // 103680 = 622080 bytes. A zero width or height gives 0 and is refused below; only the
        // file kind checks the size at all.
        const uint64_t frameBytes = static_cast<uint64_t>(width) * height * 3 / 2;
        if (::stat(kind.c_str(), &st) != 0) {
            *error = "--in " + kind + ": no such file";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = "--in " + kind + ": not a regular file";
            return false;
        }
        if (frameBytes == 0 || static_cast<uint64_t>(st.st_size) < frameBytes) {
            *error = "--in " + kind + ": holds less than one " + std::to_string(width) + "x" +
                     std::to_string(height) + " I420 frame";
            return false;
        }
        file_ = std::fopen(kind.c_str(), "rb");
        if (!file_) {
            *error = "--in " + kind + ": cannot be opened";
            return false;
        }
    }
    return true;
}

bool PictureSource::Next(std::vector<uint8_t>& f) {
    const size_t ySize = static_cast<size_t>(width_) * height_;
    f.resize(ySize * 3 / 2);
    if (kind_ == Kind::File) {
        // A short read ends the file source: the handle is closed and false is returned, so a
        // trailing partial frame is dropped.
        if (std::fread(f.data(), 1, f.size(), file_) != f.size()) {
            std::fclose(file_);
            file_ = nullptr;
            return false;
        }
        return true;
    }
    // The counter is the frame number, so the scene's time runs on the frame grid: frame 50 at 25
    // fps draws t = 2.0 s.
    const double t = static_cast<double>(index_++) / fps_;
    if (kind_ == Kind::Interlaced) {
        // Two fields from two instants, top field first.
        Render(t, f, 0);
        scratch_.resize(f.size());
        // The second render lies half a frame later, 20 ms at 25 fps. Its odd rows replace those
        // of the first, so moving objects show combing.
        Render(t + 0.5 / fps_, scratch_, 1);
        for (int y = 1; y < height_; y += 2)
            std::memcpy(&f[static_cast<size_t>(y) * width_], &scratch_[static_cast<size_t>(y) * width_], width_);
        const int cw = width_ / 2;
        // Each chroma plane is a quarter of the luma size, so U starts at ySize and V at ySize +
        // ySize/4. The odd chroma rows also come from the later render.
        for (int p = 0; p < 2; ++p) {
            size_t base = ySize + static_cast<size_t>(p) * (ySize / 4);
            for (int y = 1; y < height_ / 2; y += 2)
                std::memcpy(&f[base + static_cast<size_t>(y) * cw], &scratch_[base + static_cast<size_t>(y) * cw], cw);
        }
        return true;
    }
    Render(t, f, -1);
    return true;
}

bool PictureSource::NextYv12(std::vector<uint8_t>& f) {
    const size_t ySize = static_cast<size_t>(width_) * height_, cSize = ySize / 4;
    f.resize(ySize + 2 * cSize);
    if (kind_ != Kind::File) {
        if (!Next(i420_)) return false;
        std::memcpy(f.data(), i420_.data(), ySize);
        // I420 keeps U before V and YV12 keeps V before U, so the two chroma copies cross over.
        std::memcpy(f.data() + ySize, i420_.data() + ySize + cSize, cSize);
        std::memcpy(f.data() + ySize + cSize, i420_.data() + ySize, cSize);
        return true;
    }
    if (!file_) return false;
    // Y, then U into the second chroma place, then V into the first.
    const bool whole = std::fread(f.data(), 1, ySize, file_) == ySize &&
                       std::fread(f.data() + ySize + cSize, 1, cSize, file_) == cSize &&
                       std::fread(f.data() + ySize, 1, cSize, file_) == cSize;
    // A short read of any of the three planes closes the file, and the frame is reported missing.
    if (!whole) {
        std::fclose(file_);
        file_ = nullptr;
    }
    return whole;
}

// A scene with edges, gradients and moving objects: bars, a sliding box, a
// rotating wave pattern; "noise" adds camera noise that changes every frame.
void PictureSource::Render(double t, std::vector<uint8_t>& f, int) {
    const int w = width_, h = height_;
    uint8_t* Y = f.data();
    uint8_t* U = Y + static_cast<size_t>(w) * h;
    uint8_t* V = U + static_cast<size_t>(w / 2) * (h / 2);
    const bool smooth = kind_ == Kind::Motion;
    // The box is a fifth of the width and slides at 60 pixels a second. Its left edge wraps so the
    // box stays inside: at w = 720 it starts at 72, wraps modulo 576, and never passes the right
    // border.
    const int boxX = static_cast<int>(w * 0.1 + t * 60.0) % std::max(1, w - w / 5);
    // The box bobs 40 rows around 30% of the height. At h = 576 its top swings between about 132
    // and 212, and its 96 rows stay inside the frame.
    const int boxY = static_cast<int>(h * 0.3 + 40.0 * std::sin(t * 1.3));
    const double pan = t * 23.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v;
            if (smooth) {
                double xs = (x + pan) * 0.031, ys = y * 0.027;
                v = 128 + 55 * std::sin(xs + 0.7 * std::sin(ys + t * 0.9)) + 40 * std::cos(ys * 1.7 - t * 0.6 + xs * 0.3);
            } else if (y < h / 3) {
                // Top third: eight vertical bars, brightness 40 to 215 in steps of 25, scrolled by
                // the pan.
                int bar = ((x + static_cast<int>(pan)) * 8 / w) & 7;
                v = 40 + bar * 25;
            } else {
                // Lower part: a diagonal ramp that wraps every 256 steps, scaled into 16..220.
                v = 16 + ((x * 2 + y + static_cast<int>(pan * 2)) & 255) * 0.8;
            }
            if (x >= boxX && x < boxX + w / 5 && y >= boxY && y < boxY + h / 6) v = 235 - ((x - boxX) / 8 % 2) * 100;
            if (kind_ != Kind::Motion) {
                // A linear congruential step per pixel. For every kind but motion, its top byte
                // adds -8..+8 of noise, and seed_ keeps running across frames so each frame's
                // noise differs.
                seed_ = seed_ * 1664525u + 1013904223u;
                v += static_cast<int>((seed_ >> 24) % 17) - 8;
            }
            Y[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            double u = 128 + 50 * std::sin((x + pan) * 0.02 + t), vv = 128 + 50 * std::cos(y * 0.03 - t * 0.5);
            // Each chroma sample covers 2x2 luma pixels, so the box test uses doubled coordinates
            // and paints the box one fixed colour.
            if (2 * x >= boxX && 2 * x < boxX + w / 5 && 2 * y >= boxY && 2 * y < boxY + h / 6) {
                u = 60;
                vv = 200;
            }
            U[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(std::clamp(u, 0.0, 255.0));
            V[static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(std::clamp(vv, 0.0, 255.0));
        }
}

}  // namespace kx::harness
