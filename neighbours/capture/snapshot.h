// Snapshots of the current picture as 24-bit BMP files.
#pragma once
#include <cstdint>
#include <string>

namespace kx::capture {

// Writes a BGRx picture (rows top-down, `stride` bytes apart) as a bottom-up
// 24-bit BMP. Writes to a temporary name and renames, so a failed write
// leaves no half file and an existing file is replaced whole.
bool WriteBmp24(const std::string& path, const uint8_t* bgrx, int32_t width, int32_t height,
                int32_t stride);

}  // namespace kx::capture
