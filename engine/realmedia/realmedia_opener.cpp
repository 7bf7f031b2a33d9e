/*
 * Builds a RealMedia open record from a job's EncodeParams and opens the given writer with it.
 */
#include "engine/realmedia/realmedia_opener.h"

#include "engine/realmedia/realmedia_writer.h"

namespace kx::engine {

bool OpenRealMediaWriter(I_OUTPUTWRITER* writer, const EncodeParams& params, const char* path) {
    if (!writer || !path) return false;
    const RmEncodeParams& rmp = params.kind.rm;
    RealMediaWriterParams p{};
    p.path = path;
    p.destWidth = params.video.destWidth;
    p.destHeight = params.video.destHeight;
    // The job's rate is in thousandths of a frame per second, while the record takes frames per
    // second: 29970 becomes 29.97.
    p.frameRate = static_cast<float>(params.frameRate * 0.001);
    p.title = rmp.title;
    p.author = rmp.author;
    p.copyRight = rmp.copyRight;
    p.comment = rmp.comment;
    p.quaty = static_cast<int32_t>(rmp.quaty);
    p.videoMode = static_cast<int32_t>(rmp.videoMode);
    // A job without sound would leave a sound stream that never gets data.
    p.audioMode = params.hasAudio ? static_cast<int32_t>(rmp.audioMode) : kRmNoStream;
    p.audioSampleRate = params.audio.audioSampleRate;
    // The record points into params' texts, and Open copies only the path, so those texts are read
    // before this call returns.
    return writer->Open(&p, nullptr);
}

}  // namespace kx::engine
