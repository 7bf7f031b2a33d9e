// Helpers of the picture tests: frames whose last byte sits right before an
// unreadable page, so that any read past the end faults.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace kx::test {

class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (size + page - 1) / page + 1;
        mapped_ = (dataPages + 1) * page;
        void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_ + dataPages * page, page, PROT_NONE);
        data_ = base_ + dataPages * page - size;
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data_, data_ + size_); }
    void assign(const std::vector<uint8_t>& v) {
        if (size_) std::memcpy(data_, v.data(), size_);
    }

private:
    size_t size_, mapped_;
    uint8_t* base_;
    uint8_t* data_;
};

// Random bytes, or (pattern 1) only 0 and 255, (pattern 2) a flat 255.
inline std::vector<uint8_t> TestBytes(size_t n, uint32_t seed, int pattern = 0) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        uint32_t r = rng();
        b = pattern == 0 ? static_cast<uint8_t>(r) : pattern == 1 ? ((r & 1) ? 255 : 0) : 255;
    }
    return v;
}

}  // namespace kx::test
