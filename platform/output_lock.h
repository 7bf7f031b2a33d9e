// An advisory lock on a recording's output, a file or the folder of a disc,
// held from before it is opened until it is closed (and a disc authored). A
// second writer of the same output is refused instead of interleaving with
// the first. Kestro and kxharness both take it, so they see each other.
#pragma once
#include <string>

namespace kx::win {

class OutputLock {
public:
    OutputLock() = default;
    ~OutputLock() { Release(); }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    // A folder is made when missing; a file is created empty when missing and
    // never cut here. False, with a message naming the output, when another
    // writer holds it or it cannot be opened.
    bool Take(const std::string& path, bool folder, std::string* error);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;  // what Take made itself, to remove when left empty
    bool folder_ = false;
};

}  // namespace kx::win
