// The package KxBurner: the burning engine and the external burner locator.
#include "kestro/ids.h"
#include "kestro/qxframework.h"
#include "neighbours/burner/disc_burn_engine.h"

// Registers the burning engine with its create function and its init and exit hooks; the exit hook
// stops any running burn before libburn and libisofs are shut down.
static __QXCOMPONENTINFO g_engineRecord(QX_DEFAULT_PRIORITY, kx::id::DiscBurnEngine,
                                        &kx::burner::CreateDiscBurnEngine,
                                        &kx::burner::EngineInit, &kx::burner::EngineExit);
// The locator registers only a create function: it keeps no shared state to set up or tear down.
static __QXCOMPONENTINFO g_locatorRecord(QX_DEFAULT_PRIORITY, kx::id::ExternalBurnerLocator,
                                         &kx::burner::CreateExternalBurnerLocator);

QX_DEFINE_CONNECT_PLAIN()
