#include "engine/engine_components.h"

#include <mutex>
#include <unordered_map>

#ifndef KX_ENGINE_MPEG_ONLY
#include "engine/availability/encoder_availability.h"
#include "engine/avi/avi_writer.h"
#endif
#include "engine/converter/format_converter.h"
#include "engine/dvd/ifo_writer.h"
#include "engine/engine_notifier.h"
#ifndef KX_ENGINE_MPEG_ONLY
#include "engine/grabber/filter_setup.h"
#include "engine/grabber/sample_grabber.h"
#endif
#include "engine/audio/audio_encoder.h"
#include "engine/pipeline/mpeg_output_job.h"
#include "engine/mpeg/mux/mux_program_stream.h"
#include "engine/pipeline/encode_pipeline.h"
#ifndef KX_ENGINE_MPEG_ONLY
#include "engine/realmedia/realmedia_writer.h"
#include "engine/settings/settings_store.h"
#endif
#include "engine/splitter/output_splitter.h"
#ifndef KX_ENGINE_MPEG_ONLY
#include "engine/wmv/wmv_writer.h"
#endif
#include "kestro/ids.h"

namespace kx::engine {
namespace {

// Every record has the default priority, so the host keeps this order.
constexpr EngineComponent kComponents[] = {
    {kMp2EncoderId, &CreateMp2Encoder, nullptr, nullptr},                  // a new object per query
    {kAc3EncoderId, &CreateAc3Encoder, nullptr, nullptr},                  // shared
    {kProgramStreamMuxerId, &CreateProgramStreamMuxer, nullptr, nullptr},  // shared
    {kx::id::DvdIfoWriter, &CreateDvdIfoWriter, &DvdIfoWriterInit, &DvdIfoWriterExit},  // per query
    {kx::id::EncodePipeline, &CreateEncodePipeline, nullptr, nullptr},                  // shared
    // Shared; its init callback probes the processor.
    {kx::id::FormatConverter, &QxSharedFactory<CFormatConverter>, &FormatConverterInit, &FormatConverterExit},
#ifndef KX_ENGINE_MPEG_ONLY
    {kAviWriterId, &CreateAviWriter, nullptr, nullptr},                             // per query
    {kx::id::EncoderAvailability, &CreateEncoderAvailability, nullptr, nullptr},    // shared
    {kWmvWriterId, &CreateWmvWriter, nullptr, nullptr},                            // per query
    {kx::id::SettingsStore, &CreateSettingsStore, nullptr, nullptr},                // per query
    {kx::id::FilterSetup, &CreateFilterSetup, nullptr, nullptr},                    // per query
    {kRealMediaWriterId, &CreateRealMediaWriter, nullptr, nullptr},               // per query
    {kx::id::SampleGrabber, &QxSharedFactory<CSampleGrabber>, nullptr, nullptr},    // shared
#endif
    {kx::id::OutputSplitter, &CreateOutputSplitter, nullptr, nullptr},              // per query
    {kMpegOutputJobId, &CreateMpegOutputJob, nullptr, nullptr},                     // shared
    {kEngineNoticesId, &CreateEngineNotices, nullptr, nullptr},                     // shared
};

std::mutex g_overrideLock;
std::unordered_map<uint32_t, QXFACTORYPROC>& Overrides() {
    static std::unordered_map<uint32_t, QXFACTORYPROC> map;
    return map;
}

}  // namespace

std::span<const EngineComponent> EngineComponents() { return kComponents; }

void SetEngineComponentOverride(uint32_t id, QXFACTORYPROC factory) {
    std::lock_guard<std::mutex> lock(g_overrideLock);
    if (factory)
        Overrides()[id] = factory;
    else
        Overrides().erase(id);
}

I_QXUNKNOWN* CreateEngineComponent(uint32_t id) {
    {
        std::lock_guard<std::mutex> lock(g_overrideLock);
        auto it = Overrides().find(id);
        if (it != Overrides().end()) return it->second();
    }
    if (QxHostServices()) {
        if (I_QXUNKNOWN* c = QxCreateComponent(id)) return c;
        // A component of this library whose record the host does not list
        // (yet): made here, so the job does not depend on registration order.
    }
    for (const EngineComponent& c : kComponents) {
        if (c.id != id) continue;
        // A host runs the init callback once; here it runs per creation,
        // which only repeats the processor probe.
        if (c.init && !c.init()) return nullptr;
        return c.create();
    }
    return nullptr;  // not of this library: the outside preview, say
}

}  // namespace kx::engine
