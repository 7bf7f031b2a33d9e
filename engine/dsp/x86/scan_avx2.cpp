// The zero test, then one byte shuffle per source lane and output half: a
// byte per coefficient is moved straight to its scan position, and the sign
// bits give the mask. No table of the natural mask's bytes is needed.
#include <immintrin.h>

#include <array>

#include "engine/dsp/scan.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace kx::engine {

namespace {

// After packs_epi16 of the zero tests, coefficient c sits in register c / 32
// (0: coefficients 0..31, 1: 32..63), lane (c / 8) & 1, byte c % 8 + 8 (c / 16 & 1).
// Controls by output half h (scan 0..31, 32..63), source register g and
// whether the source lanes are swapped (s); 0x80 clears the byte.
struct Controls {
    alignas(32) uint8_t of[2][2][2][32];
};

constexpr Controls MakeControls() {
    Controls t{};
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 2; ++g)
            for (int s = 0; s < 2; ++s)
                for (int k = 0; k < 32; ++k) t.of[h][g][s][k] = 0x80;
    for (int p = 0; p < 64; ++p) {
        const int c = dsp::kScanOrder[p];
        const int h = p / 32, outLane = (p / 16) & 1, k = p % 16;
        const int g = c / 32, c32 = c % 32, inLane = (c32 / 8) & 1;
        const int byte = c32 % 8 + 8 * (c32 / 16);
        const int s = inLane != outLane;
        t.of[h][g][s][outLane * 16 + k] = static_cast<uint8_t>(byte);
    }
    return t;
}

constexpr Controls kControls = MakeControls();

inline __m256i Ctl(int h, int g, int s) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kControls.of[h][g][s]));
}

}  // namespace

uint64_t ZigzagMaskAvx2(const int16_t* block) {
    const __m256i zero = _mm256_setzero_si256();
    auto load = [&](int i) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * i)); };
    // 0xFF bytes where the coefficient is zero.
    const __m256i p = _mm256_packs_epi16(_mm256_cmpeq_epi16(load(0), zero), _mm256_cmpeq_epi16(load(1), zero));
    const __m256i q = _mm256_packs_epi16(_mm256_cmpeq_epi16(load(2), zero), _mm256_cmpeq_epi16(load(3), zero));
    const __m256i ps = _mm256_permute4x64_epi64(p, 0x4E);
    const __m256i qs = _mm256_permute4x64_epi64(q, 0x4E);
    uint64_t zeros = 0;
    for (int h = 0; h < 2; ++h) {
        const __m256i r = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(p, Ctl(h, 0, 0)), _mm256_shuffle_epi8(ps, Ctl(h, 0, 1))),
            _mm256_or_si256(_mm256_shuffle_epi8(q, Ctl(h, 1, 0)), _mm256_shuffle_epi8(qs, Ctl(h, 1, 1))));
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(r))) << (32 * h);
    }
    return ~zeros;
}

}  // namespace kx::engine

#pragma GCC pop_options
