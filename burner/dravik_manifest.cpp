// The burner package Dravik: one component, CDravik.
#include "burner/dravik.h"
#include "kestro/ids.h"
#include "kestro/qxframework.h"

// Registers CDravik under kx::id::Dravik, with CreateDravik as its factory and the package's start
// and stop hooks.
static __QXCOMPONENTINFO g_dravikRecord(QX_DEFAULT_PRIORITY, kx::id::Dravik,
                                        &kx::dravik::CreateDravik, &kx::dravik::DravikInit,
                                        &kx::dravik::DravikExit);

QX_DEFINE_CONNECT_PLAIN()
