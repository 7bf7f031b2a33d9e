// The user-interface package Sennix: its component records, in the order the
// host must see them, and its translatable texts. Components join as they are built.
#include "app/xeye.h"
#include "app/xeyedef.h"
#include "app/Xencadjordef.h"
#include "app/Xoptdef.h"
#include "foundation/xreg.h"
#include "kestro/ids.h"
#include "kestro/qxframework.h"

namespace {
bool initTrue() { return true; }
void exitNothing() {}
}  // namespace

// CxReg, a new object per query.
static __QXCOMPONENTINFO g_xregRecord(QX_DEFAULT_PRIORITY, kx::id::XReg,
                                      &kx::foundation::CreateXReg);
// CxEYE, the capture application, a new object per query.
static __QXCOMPONENTINFO g_xeyeRecord(QX_DEFAULT_PRIORITY, kx::id::XEye, &kx::app::CreateXEye,
                                      initTrue, exitNothing);
// CxOPT, the option component, a new object per query.
static __QXCOMPONENTINFO g_xoptRecord(QX_DEFAULT_PRIORITY, kx::id::XOpt, &kx::app::CreateXOpt,
                                      initTrue, exitNothing);

// The main window's messages (Xeyedef), in this order.
namespace kx::app {
QXMULTILANG EYE_NO_DEVICE(u8"没有可用设备...");
QXMULTILANG EYE_REGISTRY_READ(u8"无法读取系统注册表 !");
QXMULTILANG EYE_SKIN_LOAD(u8"无法装载皮肤 !");
QXMULTILANG EYE_OPTIONS_START(u8"无法运行设备调节器 !");
QXMULTILANG EYE_DEVICE_SCAN(u8"扫描捕捉设备过程非正常结束 !");
QXMULTILANG EYE_PREVIEW(u8"无法显示视频预览 !");
QXMULTILANG EYE_RECORD(u8"无法记录设备信号,可能是其他任务正在运行或者设备出现错误 !");
QXMULTILANG EYE_STOP(u8"无法中止设备记录过程 !");
QXMULTILANG EYE_SETTINGS_WINDOW(u8"无法显示系统设置窗口 !");
QXMULTILANG EYE_NOTICE_REPEATED("The same notice came %s more times while it was shown.");
QXMULTILANG EYE_WRITE_STOPPED("The recording was stopped: its output cannot be written.");
QXMULTILANG EYE_FOLDER("Folder:");
QXMULTILANG EYE_DISK("Disk:");
QXMULTILANG EYE_DISK_FREE("MB free");
QXMULTILANG EYE_OPEN_FAILED("The desktop has no program that opens this:");
}  // namespace kx::app

// CXEncAdjor, a new object per query; all share the one dialog.
static __QXCOMPONENTINFO g_xencadjorRecord(QX_DEFAULT_PRIORITY, kx::id::XEncAdjor, &kx::app::CreateXEncAdjor,
                                           [] { return true; }, [] {});

QX_DEFINE_CONNECT_PLAIN()
