// Kestro's own components, registered before any package, in this order, and
// its own texts.
#include "core/cxcore.h"
#include "core/kestro_texts.h"
#include "host/multilang.h"
#include "kestro/ids.h"
#include "kestro/qxframework.h"

I_QXUNKNOWN* CreateVideoWindow();

namespace {
bool initTrue() { return true; }
void exitNothing() {}

__QXCOMPONENTINFO g_multiLangInfo(QX_DEFAULT_PRIORITY, kx::id::MultiLang,
                                  &QxSharedFactory<kx::host::CMultiLang>, initTrue, exitNothing);
__QXCOMPONENTINFO g_xcoreInfo(QX_DEFAULT_PRIORITY, kx::id::XCore, &kx::host::CreateXCore,
                              initTrue, exitNothing);
__QXCOMPONENTINFO g_videoWindowInfo(QX_DEFAULT_PRIORITY, kx::id::VideoWindow, CreateVideoWindow,
                                    initTrue, exitNothing);
}  // namespace

namespace kx::host {
QXMULTILANG TxtOverwriteFirst(u8"文件");
QXMULTILANG TxtOverwriteLast(u8"已存在,是否覆盖？");
QXMULTILANG TxtAuthorFailed("The DVD folder could not be authored:");
QXMULTILANG TxtAuthorAgain("The recording is kept. The folder can be authored again once the cause is removed (for example, once the disk has room).");
QXMULTILANG TxtAuthorCaption("Warning");
}  // namespace kx::host
