// Package A: records A1 and A2, plain connect name.
#include "kestro/qxframework.h"
#include "testlog.h"

namespace {
struct Thing : QxPerQuery<I_QXUNKNOWN> {
    bool Init() override { return true; }
};
// Two records with different ids share one package. Their init and exit procs write to the test
// log, so a test can read the order in which the host calls them.
__QXCOMPONENTINFO g_a1(QX_DEFAULT_PRIORITY, 0xA1, QxPerQueryFactory<Thing>,
                       [] { TestLog("init A1"); return true; }, [] { TestLog("exit A1"); });
__QXCOMPONENTINFO g_a2(QX_DEFAULT_PRIORITY, 0xA2, QxPerQueryFactory<Thing>,
                       [] { TestLog("init A2"); return true; }, [] { TestLog("exit A2"); });
// A text record built along with the package's other globals.
QXMULTILANG g_textA("text of A");
}  // namespace

QX_DEFINE_CONNECT_PLAIN()
