// Built-in picture sources of the harness: deterministic synthetic video,
// generated in-process, or a raw I420 file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kx::harness {

class PictureSource {
public:
    // kind: "noise", "motion", "interlaced" or a path to a raw I420 file.
    bool Open(const std::string& kind, int width, int height, double fps, std::string* error);
    // Fills an I420 frame (Y, U, V); false at the end of a file.
    bool Next(std::vector<uint8_t>& i420);
    // The same in YV12 order (Y, V, U); a file is read straight into place.
    bool NextYv12(std::vector<uint8_t>& yv12);
    bool interlaced() const { return kind_ == Kind::Interlaced; }

private:
    enum class Kind { Noise, Motion, Interlaced, File };
    void Render(double t, std::vector<uint8_t>& i420, int fieldParity);
    Kind kind_ = Kind::Noise;
    int width_ = 0, height_ = 0;
    double fps_ = 25;
    int64_t index_ = 0;
    uint32_t seed_ = 12345;
    FILE* file_ = nullptr;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> i420_;
};

}  // namespace kx::harness
