// Exports both names; the host must call only the decorated one.
#include "kestro/qxframework.h"
#include "testlog.h"

QX_EXPORT void _QX_ConnectPackage_4(QXHOSTSERVICES* services) {
    TestLog("both: decorated");
    QxConnectModule(services);
}
QX_EXPORT void QX_ConnectPackage(QXHOSTSERVICES* services) {
    TestLog("both: plain");
    QxConnectModule(services);
}
