// The engine package Pendrix: its component records, in the order the host
// must see them. Components join as they are built.
#include "engine/converter/format_converter.h"
#include "engine/dvd/ifo_writer.h"
#include "engine/mpeg/mpeg_output_job.h"
#include "engine/pipeline/encode_pipeline.h"
#include "engine/pipeline/engine_components.h"
#include "engine/splitter/output_splitter.h"
#include "kestro/ids.h"
#include "kestro/qxframework.h"

// The records chain in the order they are defined here, which is the order
// the host registers them. The package's records stand in this order:
//   1 CMp2Encoder, 2 CAc3Encoder, 3 CProgramStreamMuxer, 4 CDvdIfoWriter,
//   5 CEncodePipeline, 6 CFormatConverter, 7 CAviWriter, 8 CWmvWriter,
//   9 CEncoderAvailability, 10 CSettingsStore, 11 CFilterSetup,
//   12 CRealMediaWriter, 13 CSampleGrabber, 14 COutputSplitter,
//   15 CMpegOutputJob.
// Every record has the default priority. Records 1 to 5 go above the
// converter's as they land, the others below it, each in its place.

// 4: the DVD IFO writer, a new object per query.
static __QXCOMPONENTINFO g_dvdIfoWriterRecord(QX_DEFAULT_PRIORITY, kx::id::DvdIfoWriter,
                                              &kx::engine::CreateDvdIfoWriter, &kx::engine::DvdIfoWriterInit,
                                              &kx::engine::DvdIfoWriterExit);

// 5: the encode pipeline, shared.
static __QXCOMPONENTINFO g_encodePipelineRecord(QX_DEFAULT_PRIORITY, kx::id::EncodePipeline,
                                                &kx::engine::CreateEncodePipeline);

// 6: the format converter, shared; its init callback probes the processor.
static __QXCOMPONENTINFO g_formatConverterRecord(QX_DEFAULT_PRIORITY, kx::id::FormatConverter,
                                                 &QxSharedFactory<kx::engine::CFormatConverter>,
                                                 &kx::engine::FormatConverterInit,
                                                 &kx::engine::FormatConverterExit);

// 14: the output splitter, a new object per query.
static __QXCOMPONENTINFO g_outputSplitterRecord(QX_DEFAULT_PRIORITY, kx::id::OutputSplitter,
                                                &kx::engine::CreateOutputSplitter);

// 15: the MPEG output job, shared.
static __QXCOMPONENTINFO g_mpegOutputJobRecord(QX_DEFAULT_PRIORITY, kx::engine::kMpegOutputJobId,
                                               &kx::engine::CreateMpegOutputJob);

QX_DEFINE_CONNECT_DECORATED()
