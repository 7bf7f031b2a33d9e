// The engine package Pendrix: its component records, in the order the host
// must see them. Components join as they are built.
#include "engine/converter/format_converter.h"
#include "engine/dvd/ifo_writer.h"
#include "engine/mpeg/audio_encoder.h"
#include "engine/mpeg/mux_program_stream.h"
#include "engine/grabber/filter_setup.h"
#include "engine/grabber/sample_grabber.h"
#include "engine/settings/settings_store.h"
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
// converter's once they are built, the others below it, each in its place.

namespace {
bool initTrue() { return true; }
}  // namespace

// 1: MP2 encoder, a new object per query; 2: AC-3 encoder, shared;
// 3: the program-stream multiplexer, shared.
static __QXCOMPONENTINFO g_mp2EncoderRecord(QX_DEFAULT_PRIORITY, kx::engine::kMp2EncoderId,
                                            &kx::engine::CreateMp2Encoder, &initTrue);
static __QXCOMPONENTINFO g_ac3EncoderRecord(QX_DEFAULT_PRIORITY, kx::engine::kAc3EncoderId,
                                            &kx::engine::CreateAc3Encoder, &initTrue);
static __QXCOMPONENTINFO g_muxerRecord(QX_DEFAULT_PRIORITY, kx::engine::kProgramStreamMuxerId,
                                       &kx::engine::CreateProgramStreamMuxer, &initTrue);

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

// 10: the settings store, a new object per query.
static __QXCOMPONENTINFO g_settingsStoreRecord(QX_DEFAULT_PRIORITY, kx::id::SettingsStore,
                                              &kx::engine::CreateSettingsStore);

// 11: the filter setup, a new object per query.
static __QXCOMPONENTINFO g_filterSetupRecord(QX_DEFAULT_PRIORITY, kx::id::FilterSetup,
                                             &kx::engine::CreateFilterSetup);

// 13: the sample grabber, shared.
static __QXCOMPONENTINFO g_sampleGrabberRecord(QX_DEFAULT_PRIORITY, kx::id::SampleGrabber,
                                               &QxSharedFactory<kx::engine::CSampleGrabber>);


// 14: the output splitter, a new object per query.
static __QXCOMPONENTINFO g_outputSplitterRecord(QX_DEFAULT_PRIORITY, kx::id::OutputSplitter,
                                                &kx::engine::CreateOutputSplitter);

// 15: the MPEG output job, shared.
static __QXCOMPONENTINFO g_mpegOutputJobRecord(QX_DEFAULT_PRIORITY, kx::engine::kMpegOutputJobId,
                                               &kx::engine::CreateMpegOutputJob);

QX_DEFINE_CONNECT_DECORATED()
