#include "engine/avi/avi_opener.h"

#include "engine/avi/avi_writer.h"
#include "engine/engine_components.h"

namespace kx::engine {

bool OpenAviWriter(const EncodeParams& params, const char* path, I_OUTPUTWRITER** writer) {
    AviWriterParams record{};
    record.fccHandler = params.kind.avi.fccHandler;
    record.videoBitsRate = params.kind.avi.videoBitsRate;
    record.destWidth = params.video.destWidth;
    record.destHeight = params.video.destHeight;
    record.frameRate = params.frameRate;
    // A job without sound gets no (empty) sound stream.
    record.audioSampleRate = params.hasAudio ? params.audio.audioSampleRate : 0;
    record.audioBitsRate = params.kind.avi.audioBitsRate;
    record.path = path;
    record.aspectX = params.kind.avi.aspectX;
    record.aspectY = params.kind.avi.aspectY;
    *writer = CreateEngine<I_OUTPUTWRITER>(kAviWriterId);
    if (!*writer) return false;
    return (*writer)->Open(&record, nullptr);
}

}  // namespace kx::engine
