// Registers A1's id a second time.
#include "kestro/qxframework.h"
#include "testlog.h"

namespace {
struct Thing : QxPerQuery<I_QXUNKNOWN> {
    bool Init() override { return true; }
};
__QXCOMPONENTINFO g_again(QX_DEFAULT_PRIORITY, 0xA1, QxPerQueryFactory<Thing>,
                          [] { TestLog("init A1 again"); return true; });
}  // namespace

QX_DEFINE_CONNECT_PLAIN()
