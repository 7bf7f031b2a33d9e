// The user-interface package Sennix: its component records, in the order the
// host must see them. Components join as they are built.
#include "app/Xencadjordef.h"
#include "app/Xoptdef.h"
#include "foundation/xreg.h"
#include "kestro/ids.h"
#include "kestro/qxframework.h"

// CxReg, a new object per query.
static __QXCOMPONENTINFO g_xregRecord(QX_DEFAULT_PRIORITY, kx::id::XReg,
                                      &kx::foundation::CreateXReg);

// CXEncAdjor, a new object per query; all share the one dialog.
static __QXCOMPONENTINFO g_xencadjorRecord(QX_DEFAULT_PRIORITY, kx::id::XEncAdjor, &kx::app::CreateXEncAdjor,
                                           [] { return true; }, [] {});

// CxOPT, a new object per query; all share the one dialog and store.
static __QXCOMPONENTINFO g_xoptRecord(QX_DEFAULT_PRIORITY, kx::id::XOpt, &kx::app::CreateXOpt, [] { return true; },
                                      [] {});

QX_DEFINE_CONNECT_PLAIN()
