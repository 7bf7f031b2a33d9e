// KestroAgent's own component. The agent has no texts of its own.
#include "host/multilang.h"
#include "kestro/ids.h"
#include "kestro/qxframework.h"

namespace {
bool initTrue() { return true; }
void exitNothing() {}

__QXCOMPONENTINFO g_multiLangInfo(QX_DEFAULT_PRIORITY, kx::id::MultiLang,
                                  &QxSharedFactory<kx::host::CMultiLang>, initTrue, exitNothing);
}  // namespace
