// The scheduler package Tavrel: its one component record and the connect export.
#include "kestro/ids.h"
#include "kestro/qxframework.h"
#include "scheduler/tavrel.h"

static __QXCOMPONENTINFO g_tavrelRecord(
    QX_DEFAULT_PRIORITY, kx::id::Tavrel, &QxPerQueryFactory<kx::sched::CTavrel>, [] { return true; }, [] {});

QX_DEFINE_CONNECT_PLAIN()
