// Package B: record B1, decorated connect name; its init fails on request.
#include <cstdlib>

#include "kestro/qxframework.h"
#include "testlog.h"

namespace {
struct Thing : QxPerQuery<I_QXUNKNOWN> {
    bool Init() override { return true; }
};
__QXCOMPONENTINFO g_b1(
    QX_DEFAULT_PRIORITY, 0xB1, QxPerQueryFactory<Thing>,
    [] {
        TestLog("init B1");
        return std::getenv("KX_TEST_B1_FAILS") == nullptr;
    },
    [] { TestLog("exit B1"); });
}  // namespace

QX_DEFINE_CONNECT_DECORATED()
