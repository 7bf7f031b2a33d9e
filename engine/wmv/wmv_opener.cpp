/*
 * Copies the job's encode parameters into the Windows Media writer's open record, then opens the
 * given writer on the path with that record.
 */
#include "engine/wmv/wmv_opener.h"

#include "engine/wmv/wmv_writer.h"

namespace kx::engine {

bool OpenWmvWriter(I_OUTPUTWRITER* writer, const EncodeParams& params, const char* path) {
    if (!writer || !path) return false;
    // The record lives only during this call, and the values are listed in WmvWriterParams field
    // order.
    const WmvWriterParams record{params.kind.wmv.encoderProfile, params.kind.wmv.quaty, params.video.destWidth,
                                 params.video.destHeight,        params.frameRate,      params.audio.audioSampleRate};
    return writer->Open(&record, path);
}

}  // namespace kx::engine
