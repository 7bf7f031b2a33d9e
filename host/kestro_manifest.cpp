// Kestro's own components, registered before any package, in this order.
#include "kestro/ids.h"
#include "kestro/qxframework.h"

I_QXUNKNOWN* CreateVideoWindow();

namespace {
bool initTrue() { return true; }
void exitNothing() {}
// Built by later work; until then the records exist and create nothing.
I_QXUNKNOWN* notYetBuilt() { return nullptr; }

__QXCOMPONENTINFO g_multiLangInfo(QX_DEFAULT_PRIORITY, kx::id::MultiLang, notYetBuilt, initTrue,
                                  exitNothing);
__QXCOMPONENTINFO g_xcoreInfo(QX_DEFAULT_PRIORITY, kx::id::XCore, notYetBuilt, initTrue,
                              exitNothing);
__QXCOMPONENTINFO g_videoWindowInfo(QX_DEFAULT_PRIORITY, kx::id::VideoWindow, CreateVideoWindow,
                                    initTrue, exitNothing);
}  // namespace
