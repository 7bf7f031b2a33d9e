// Test packages append what happens to them to the file named by KX_TEST_LOG.
#pragma once
#include <cstdio>
#include <cstdlib>

inline void TestLog(const char* line) {
    const char* path = std::getenv("KX_TEST_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}
