// The package KxOutputPreview: one component, the output preview.
#include "kestro/ids.h"
#include "kestro/qxframework.h"
#include "neighbours/preview/output_preview.h"

static __QXCOMPONENTINFO g_outputPreviewRecord(QX_DEFAULT_PRIORITY, kx::id::OutputPreview,
                                               &QxPerQueryFactory<kx::preview::OutputPreview>);

QX_DEFINE_CONNECT_PLAIN()
