// How the engine reaches its own components. Inside a host every component
// comes from the host's CreateComponent; a program that links the engine
// without a host (tests, kxharness, benchmarks) gets them from the engine's
// own table, so that both run the same code. The table also answers when a
// host does not list a component that this library holds.
#pragma once
#include <cstdint>
#include <span>

#include "kestro/qxframework.h"

namespace kx::engine {

constexpr uint32_t kMpegOutputJobId = 0x417FA19;  // CMpegOutputJob

// One component of the package: the host's record and the engine's own
// locator are both made from it.
struct EngineComponent {
    uint32_t id;
    QXFACTORYPROC create;
    QXINITPROC init;  // null: nothing to prepare
    QXEXITPROC exit;
};

// The package's components, in the order the host registers them.
std::span<const EngineComponent> EngineComponents();

I_QXUNKNOWN* CreateEngineComponent(uint32_t id);

template <class I>
I* CreateEngine(uint32_t id) {
    return static_cast<I*>(CreateEngineComponent(id));
}

// Tests: answer `factory` for `id` (null removes the override).
void SetEngineComponentOverride(uint32_t id, QXFACTORYPROC factory);

}  // namespace kx::engine
