// The engine package Pendrix: its component records, made from the engine's
// component table and chained in its order, which is the order the host
// registers them.
#include <memory>
#include <vector>

#include "engine/engine_components.h"
#include "kestro/qxframework.h"

namespace {

using Records = std::vector<std::unique_ptr<__QXCOMPONENTINFO>>;

// Each record joins the module's chain as it is built.
Records MakeRecords() {
    Records records;
    for (const kx::engine::EngineComponent& c : kx::engine::EngineComponents())
        records.push_back(std::make_unique<__QXCOMPONENTINFO>(QX_DEFAULT_PRIORITY, c.id, c.create, c.init, c.exit));
    return records;
}

const Records g_records = MakeRecords();

}  // namespace

QX_DEFINE_CONNECT_DECORATED()
