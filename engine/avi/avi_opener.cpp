/*
 * Copies the job's AVI settings, picture size, frame rate and sound rate into the writer's open
 * record.
 */
#include "engine/avi/avi_opener.h"

#include "engine/avi/avi_writer.h"

namespace kx::engine {

bool OpenAviWriter(I_OUTPUTWRITER* writer, const EncodeParams& params, const char* path) {
    if (!writer || !path) return false;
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
    // A null path argument makes the writer take record.path instead.
    return writer->Open(&record, nullptr);
}

}  // namespace kx::engine
