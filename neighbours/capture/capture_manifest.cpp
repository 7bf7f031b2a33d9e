// The package KxCaptureEngine: one component, the capture engine.
#include "kestro/ids.h"
#include "kestro/qxframework.h"
#include "neighbours/capture/capture_engine.h"

static __QXCOMPONENTINFO g_captureEngineRecord(QX_DEFAULT_PRIORITY, kx::id::CaptureEngine,
                                               &kx::capture::CreateCaptureEngine);

QX_DEFINE_CONNECT_DECORATED()
