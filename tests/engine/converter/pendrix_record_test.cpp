// The engine package hands the host the converter's record: loaded as the
// host loads it, with a host services table of our own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "kestro/I_FORMATCONVERTER.h"
#include "kestro/ids.h"

namespace {

// Collects every record the package passes to Register, in registration order; both Create and the
// test search it by id.
std::vector<__QXCOMPONENTINFO*> g_records;

void Register(__QXCOMPONENTINFO* r) { g_records.push_back(r); }
// Returns what the first matching record's factory makes, or null when no record with a factory
// has the id, so two calls show whether the factory hands out one shared object.
I_QXUNKNOWN* Create(uint32_t id) {
    for (auto* r : g_records)
        if (r->id == id && r->factory) return r->factory();
    return nullptr;
}
int32_t Print(const char*, va_list) { return 0; }
const char* Folder() { return "."; }
void AddTexts(QXMULTILANG*) {}
QXMULTILANG** GetTexts(QXMULTILANG** head) { return head; }

// The package is found from the test's own path: for build/tests/x the first erase leaves
// build/tests and the second keeps build/, giving build/bin/Pendrix.so; a failed readlink returns
// an empty path, which makes dlopen fail below.
std::string PackagePath() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string path(exe, static_cast<size_t>(n));
    path.erase(path.rfind('/'));           // build/tests
    path.erase(path.rfind('/') + 1);       // build/
    return path + "bin/Pendrix.so";
}

TEST(PendrixRecord, TheConverterIsRegisteredSharedWithItsProbe) {
    std::string path = PackagePath();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Connect = void (*)(QXHOSTSERVICES*);
    auto connect = reinterpret_cast<Connect>(dlsym(module, "_QX_ConnectPackage_4"));
    ASSERT_NE(connect, nullptr);
    // Aggregate order must follow the QXHOSTSERVICES fields; only Register and Create do real
    // work, the rest are stubs.
    QXHOSTSERVICES services{Register, Create, Print, Folder, AddTexts, GetTexts};
    connect(&services);

    __QXCOMPONENTINFO* record = nullptr;
    for (auto* r : g_records)
        if (r->id == kx::id::FormatConverter) record = r;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->priority, 0x80000000u);
    ASSERT_NE(record->initProc, nullptr);
    ASSERT_NE(record->exitProc, nullptr);
    // initProc and exitProc each run once here, before any object is created through Create.
    EXPECT_TRUE(record->initProc());
    record->exitProc();

    auto* a = static_cast<I_FORMATCONVERTER*>(Create(kx::id::FormatConverter));
    auto* b = static_cast<I_FORMATCONVERTER*>(Create(kx::id::FormatConverter));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b) << "one converter per process";
    AudioFormat f{};
    f.sourceSampleRate = 48000;
    f.sourceChannels = 1;
    f.sourceBits = 16;
    f.audioSampleRate = 48000;
    EXPECT_TRUE(a->SetAudioFormat(&f));
    int16_t mono[2] = {7, -7};
    // Four bytes in are two 16-bit mono samples; the 8 bytes read back through b show that a and b
    // share the conversion state.
    a->ConvertAudio(mono, 4);
    const uint8_t* out = nullptr;
    EXPECT_EQ(b->GetAudio(&out), 8);
    // Each Create added a reference, so the first Release leaves 1 and the second leaves 0.
    EXPECT_EQ(b->Release(), 1);
    EXPECT_EQ(a->Release(), 0);
    dlclose(module);
}

}  // namespace
