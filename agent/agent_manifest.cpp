// KestroAgent's own component.
#include "kestro/ids.h"
#include "kestro/qxframework.h"

namespace {
bool initTrue() { return true; }
void exitNothing() {}
I_QXUNKNOWN* notYetBuilt() { return nullptr; }

__QXCOMPONENTINFO g_multiLangInfo(QX_DEFAULT_PRIORITY, kx::id::MultiLang, notYetBuilt, initTrue,
                                  exitNothing);
}  // namespace
