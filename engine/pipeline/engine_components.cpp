#include "engine/pipeline/engine_components.h"

#include <mutex>
#include <unordered_map>

#include "engine/converter/format_converter.h"
#include "engine/dvd/ifo_writer.h"
#include "engine/mpeg/audio_encoder.h"
#include "engine/mpeg/mpeg_output_job.h"
#include "engine/mpeg/mux_program_stream.h"
#include "engine/pipeline/encode_pipeline.h"
#include "engine/splitter/output_splitter.h"
#include "kestro/ids.h"

namespace kx::engine {
namespace {

std::mutex g_overrideLock;
std::unordered_map<uint32_t, QXFACTORYPROC>& Overrides() {
    static std::unordered_map<uint32_t, QXFACTORYPROC> map;
    return map;
}

I_QXUNKNOWN* CreateConverter() {
    // The host runs the record's init callback once; here it runs per creation,
    // which only repeats the processor probe.
    FormatConverterInit();
    return QxSharedFactory<CFormatConverter>();
}

}  // namespace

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
    switch (id) {
        case kMp2EncoderId: return CreateMp2Encoder();
        case kAc3EncoderId: return CreateAc3Encoder();
        case kx::id::FormatConverter: return CreateConverter();
        case kx::id::OutputSplitter: return CreateOutputSplitter();
        case kx::id::EncodePipeline: return CreateEncodePipeline();
        case kMpegOutputJobId: return CreateMpegOutputJob();
        case kStreamMuxerId: return CreateProgramStreamMuxer();
        case kx::id::DvdIfoWriter: return CreateDvdIfoWriter();
        default: return nullptr;  // components not built yet, and the outside preview
    }
}

}  // namespace kx::engine
