// How the engine reaches its own components. Inside a host every component
// comes from the host's CreateComponent; a program that links the engine
// without a host (tests, kxharness, benchmarks) gets them from the engine's
// own table, so that both run the same code. The table also answers when a
// host does not list a component that this library holds.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

namespace kx::engine {

constexpr uint32_t kMpegOutputJobId = 0x417FA19;       // CMpegOutputJob
constexpr uint32_t kStreamMuxerId = 0x2AA3ECA;         // CProgramStreamMuxer
constexpr uint32_t kAviWriterId = 0x5148499;           // CAviWriter
constexpr uint32_t kWmvWriterId = 0x515F384;           // CWmvWriter
constexpr uint32_t kRealMediaWriterId = 0x50B861A;     // CRealMediaWriter

I_QXUNKNOWN* CreateEngineComponent(uint32_t id);

template <class I>
I* CreateEngine(uint32_t id) {
    return static_cast<I*>(CreateEngineComponent(id));
}

// Tests: answer `factory` for `id` (null removes the override).
void SetEngineComponentOverride(uint32_t id, QXFACTORYPROC factory);

}  // namespace kx::engine
