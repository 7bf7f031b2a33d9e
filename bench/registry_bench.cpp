// Registry hives of many keys: a read after another process changed the hive
// (the whole file parsed again) and a write (parse, change, write, rename).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32.h"

namespace {
using namespace kx::win;

// Reads and writes go to HKCU.reg inside ConfigFolder(); main points XDG_CONFIG_HOME at a new
// temporary folder before any benchmark runs.
std::string HivePath() { return ConfigFolder() + "/HKCU.reg"; }

// A hive of n keys with one text each, as a program's settings grow.
std::string HiveText(int n) {
    // Key i goes under group i % 100, so i = 1234 gives Group034\Key001234 with the value "text
    // 1234".
    std::string text = "REGEDIT4\n";
    char line[160];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line,
                      "\n[HKEY_CURRENT_USER\\Software\\Harlun\\Bench\\Group%03d\\Key%06d]\n\"Value\"=\"text %d\"\n",
                      i % 100, i, i);
        text += line;
    }
    return text;
}

void WriteHive(const std::string& text) {
    std::filesystem::create_directories(ConfigFolder());
    // The whole file is truncated and replaced; the folder is created first because the temporary
    // config folder starts empty.
    std::ofstream(HivePath(), std::ios::trunc | std::ios::binary) << text;
}

void BM_ReadAfterChange(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    // The two texts differ only by a trailing comment line, so alternating them changes the file
    // on every write.
    std::string texts[2] = {HiveText(n), HiveText(n) + "; changed\n"};
    char name[96];
    // Names the last key, n - 1; for n = 1000 that is Group099\Key000999.
    std::snprintf(name, sizeof name, "Software\\Harlun\\Bench\\Group%03d\\Key%06d", (n - 1) % 100, n - 1);
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // turn goes 1, 0, 1, ..., and the write is kept out of the timing, so only the open and
        // query after the change are measured.
        WriteHive(texts[turn ^= 1]);
        state.ResumeTiming();
        HKEY key = 0;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, name, &key) != ERROR_SUCCESS) state.SkipWithError("no key");
        char buf[64];
        DWORD size = sizeof buf;
        if (RegQueryValueExA(key, "Value", nullptr, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
            state.SkipWithError("no value");
        RegCloseKey(key);
    }
    // n feeds Complexity() so the library fits time against hive size.
    state.SetComplexityN(n);
}

void BM_Write(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    WriteHive(HiveText(n));
    HKEY key = 0;
    // The key is created once, before timing; each iteration then stores a new count, so every
    // write differs from the one before.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Harlun\\Bench\\Group000\\New", &key) != ERROR_SUCCESS)
        state.SkipWithError("no key");
    DWORD v = 0;
    for (auto _ : state) {
        ++v;
        if (RegSetValueExA(key, "Count", REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
            state.SkipWithError("write failed");
    }
    RegCloseKey(key);
    state.SetComplexityN(n);
}

BENCHMARK(BM_ReadAfterChange)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_Write)->Arg(1000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

int main(int argc, char** argv) {
    // Never the user's own hives.
    std::string base = std::filesystem::temp_directory_path().string() + "/kxbench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place; if it fails, nothing runs and the exit code is 1.
    if (!mkdtemp(base.data())) return 1;
    setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing at exit.
    std::filesystem::remove_all(base, ec);
    return 0;
}
