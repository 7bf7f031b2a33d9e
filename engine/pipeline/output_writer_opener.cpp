/*
 * Creates and opens the output writer for AVI, WMV or RealMedia encodes: the encoder kind picks a
 * component id and its open function, the component is created, then opened at the path. A build
 * with KX_ENGINE_MPEG_ONLY answers false for every kind.
 */
#include "engine/pipeline/output_writer_opener.h"

#ifndef KX_ENGINE_MPEG_ONLY
#include "engine/avi/avi_opener.h"
#include "engine/avi/avi_writer.h"
#include "engine/engine_components.h"
#include "engine/realmedia/realmedia_opener.h"
#include "engine/realmedia/realmedia_writer.h"
#include "engine/wmv/wmv_opener.h"
#include "engine/wmv/wmv_writer.h"
#endif

namespace kx::engine {

bool OpenOutputWriter(const EncodeParams& params, const char* path, I_OUTPUTWRITER** writer) {
    *writer = nullptr;
#ifdef KX_ENGINE_MPEG_ONLY
    (void)params;
    (void)path;
    return false;
#else
    uint32_t id = 0;
    bool (*open)(I_OUTPUTWRITER*, const EncodeParams&, const char*) = nullptr;
    switch (params.encoderKind) {
        case EncoderKind::AVI: id = kAviWriterId, open = &OpenAviWriter; break;
        case EncoderKind::WMV: id = kWmvWriterId, open = &OpenWmvWriter; break;
        case EncoderKind::RM: id = kRealMediaWriterId, open = &OpenRealMediaWriter; break;
        default: return false;
    }
    *writer = CreateEngine<I_OUTPUTWRITER>(id);
    // Open runs only on a created writer; should it fail, the writer stays in *writer.
    return *writer && open(*writer, params, path);
#endif
}

}  // namespace kx::engine
