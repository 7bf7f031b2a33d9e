/*
 * Implements the write-only AVIFile calls as reference-counted handles over an AviRiffFile. A file
 * handle owns the RIFF writer and a mutex. Each stream holds a reference to its file, and a
 * compressed stream also holds one to its source stream, so the file is finished only when the
 * last handle is released. A stream needs a format before its first write. A compressed stream
 * only turns formats through the codec helpers and forwards them to its source, while chunks go to
 * plain streams. Every call into the writer runs under the file's lock.
 */
#include "avifile.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "avifile_codec.h"
#include "avifile_riff.h"

struct KxAviFile {
    // Starts at 1 for the handle AVIFileOpenA returns.
    std::atomic<uint32_t> refs{1};
    std::mutex lock;  // every stream of the file writes through it
    kx::vfw::AviRiffFile riff;
};

struct KxAviStream {
    std::atomic<uint32_t> refs{1};
    KxAviFile* file = nullptr;
    // A plain stream has index 0 or more and no source; a compressed stream has index -1 and a
    // source, and Release and AVIStreamInfoA branch on exactly this.
    int index = -1;            // in the file; -1 for a compressed stream
    KxAviStream* source = nullptr;  // what a compressed stream writes into
    AVISTREAMINFOA info{};
    // Own copies of the caller's option buffers, so options.lpFormat and lpParms stay valid after
    // the caller frees theirs.
    std::vector<uint8_t> optionFormat, optionParms;
    AVICOMPRESSOPTIONS options{};
};

namespace {

// Zero means no override. It is read only when a file is created, so changing it leaves open files
// as they are.
std::atomic<uint64_t> g_riffLimit{0};

bool Writable(const KxAviStream* s) { return s && s->file; }

}  // namespace

void AVIFileInit() {}
void AVIFileExit() {}

void KxAviSetRiffLimitForTest(uint64_t bytes) { g_riffLimit.store(bytes); }

// *file is cleared first so every failure leaves null. The unique_ptr deletes the half-built file
// if Create fails, and AVIFILE_OF_CREATE is not checked.
AVIRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, void*) {
    if (!file) return AVIERR_BADPARAM;
    *file = nullptr;
    if (!path || !*path) return AVIERR_BADPARAM;
    if (!(mode & AVIFILE_OF_WRITE)) return AVIERR_READONLY;
    auto f = std::make_unique<KxAviFile>();
    if (!f->riff.Create(path)) return AVIERR_FILEOPEN;
    if (const uint64_t limit = g_riffLimit.load()) f->riff.SetRiffLimitForTest(limit);
    *file = f.release();
    return AVIERR_OK;
}

uint32_t AVIFileAddRef(PAVIFILE file) { return file ? ++file->refs : 0; }

uint32_t AVIFileRelease(PAVIFILE file) {
    if (!file) return 0;
    const uint32_t left = --file->refs;
    if (left == 0) {
        {
            std::lock_guard<std::mutex> g(file->lock);
            (void)file->riff.Finish();
        }
        delete file;
    }
    return left;
}

AVIRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info) {
    if (!stream) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (!file || !info) return AVIERR_BADPARAM;
    if (info->dwScale == 0 || info->dwRate == 0) return AVIERR_BADPARAM;
    kx::vfw::AviRiffFile::StreamHeader h;
    h.fccType = info->fccType;
    h.fccHandler = info->fccHandler;
    h.flags = info->dwFlags;
    h.priority = info->wPriority;
    h.language = info->wLanguage;
    h.initialFrames = info->dwInitialFrames;
    h.scale = info->dwScale;
    h.rate = info->dwRate;
    h.start = info->dwStart;
    h.suggestedBufferSize = info->dwSuggestedBufferSize;
    h.quality = info->dwQuality;
    h.sampleSize = info->dwSampleSize;
    // Frame corners are narrowed to int16_t; values outside -32768..32767 wrap.
    h.frame[0] = static_cast<int16_t>(info->rcFrame.left);
    h.frame[1] = static_cast<int16_t>(info->rcFrame.top);
    h.frame[2] = static_cast<int16_t>(info->rcFrame.right);
    h.frame[3] = static_cast<int16_t>(info->rcFrame.bottom);
    // szName need not be terminated; strnlen stops at its 64 bytes.
    const std::string name(info->szName, strnlen(info->szName, sizeof info->szName));
    int index;
    {
        std::lock_guard<std::mutex> g(file->lock);
        index = file->riff.AddStream(h, name);
    }
    // On rejection no stream is allocated and no file reference is taken.
    if (index < 0) return AVIERR_UNSUPPORTED;
    auto* s = new KxAviStream;
    s->file = file;
    s->index = index;
    s->info = *info;
    AVIFileAddRef(file);
    *stream = s;
    return AVIERR_OK;
}

AVIRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS* options,
                                  void*) {
    if (!compressed) return AVIERR_BADPARAM;
    *compressed = nullptr;
    if (!Writable(source) || source->index < 0 || !options) return AVIERR_BADPARAM;
    // Caps the format at 64 KiB and the parameters at 1 MiB, and rejects a nonzero size with a
    // null pointer.
    if (options->cbFormat > 65536 || options->cbParms > (1u << 20) || (options->cbFormat && !options->lpFormat) ||
        (options->cbParms && !options->lpParms))
        return AVIERR_BADPARAM;
    if (!kx::vfw::CompressorExists(options->fccType, options->fccHandler)) return AVIERR_NOCOMPRESSOR;
    auto* s = new KxAviStream;
    s->file = source->file;
    s->source = source;
    AVIStreamAddRef(source);
    AVIFileAddRef(source->file);
    s->info = source->info;
    const auto* f = static_cast<const uint8_t*>(options->lpFormat);
    const auto* p = static_cast<const uint8_t*>(options->lpParms);
    if (options->cbFormat) s->optionFormat.assign(f, f + options->cbFormat);
    if (options->cbParms) s->optionParms.assign(p, p + options->cbParms);
    s->options = *options;
    // Points the copied options at this stream's own buffers, or null when a size was zero.
    s->options.lpFormat = s->optionFormat.empty() ? nullptr : s->optionFormat.data();
    s->options.lpParms = s->optionParms.empty() ? nullptr : s->optionParms.data();
    *compressed = s;
    return AVIERR_OK;
}

AVIRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG, const void* format, LONG bytes) {
    if (!Writable(stream) || !format || bytes <= 0 || bytes > 65536) return AVIERR_BADPARAM;
    if (stream->source) {
        // What goes into the file is what the codec makes of this input.
        std::vector<uint8_t> out;
        if (!kx::vfw::CompressedFormat(stream->options, stream->info.dwRate, stream->info.dwScale, format,
                                       static_cast<size_t>(bytes), &out))
            return AVIERR_BADFORMAT;
        // The source always has an index here, because AVIMakeCompressedStream checked it. A codec
        // output over 65536 bytes fails this inner call with AVIERR_BADPARAM.
        return AVIStreamSetFormat(stream->source, 0, out.data(), static_cast<LONG>(out.size()));
    }
    std::lock_guard<std::mutex> g(stream->file->lock);
    return stream->file->riff.SetFormat(stream->index, format, static_cast<size_t>(bytes)) ? AVIERR_OK
                                                                                           : AVIERR_UNSUPPORTED;
}

AVIRESULT AVIStreamWrite(PAVISTREAM stream, LONG, LONG samples, const void* data, LONG bytes, DWORD flags,
                         LONG* samplesWritten, LONG* bytesWritten) {
    if (samplesWritten) *samplesWritten = 0;
    if (bytesWritten) *bytesWritten = 0;
    if (!Writable(stream) || bytes < 0 || (bytes && !data) || samples < 0) return AVIERR_BADPARAM;
    // Frames reach a compressed stream already compressed by the caller's
    // sequence compressor; writing through it is not offered.
    if (stream->source) return AVIERR_UNSUPPORTED;
    const uint32_t sampleSize = stream->info.dwSampleSize;
    // A stream with a sample size counts in samples of that size.
    const uint32_t units = sampleSize ? static_cast<uint32_t>(bytes) / sampleSize : static_cast<uint32_t>(samples);
    {
        std::lock_guard<std::mutex> g(stream->file->lock);
        if (!stream->file->riff.HasFormat(stream->index)) return AVIERR_BADFORMAT;
        if (!stream->file->riff.WriteChunk(stream->index, data, static_cast<uint32_t>(bytes),
                                           (flags & AVIIF_KEYFRAME) != 0, units))
            return AVIERR_FILEWRITE;
    }
    // The out-counts stay zero on any failure; they are set only after the chunk is written.
    if (samplesWritten) *samplesWritten = static_cast<LONG>(units);
    if (bytesWritten) *bytesWritten = bytes;
    return AVIERR_OK;
}

AVIRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size) {
    if (!Writable(stream) || !info || size < static_cast<LONG>(sizeof *info)) return AVIERR_BADPARAM;
    *info = stream->info;
    // A compressed stream returns the info copied from its source at creation, with no live
    // length.
    if (stream->index >= 0) {
        std::lock_guard<std::mutex> g(stream->file->lock);
        info->dwLength = stream->file->riff.length(stream->index);
    }
    return AVIERR_OK;
}

uint32_t AVIStreamAddRef(PAVISTREAM stream) { return stream ? ++stream->refs : 0; }

uint32_t AVIStreamRelease(PAVISTREAM stream) {
    if (!stream) return 0;
    const uint32_t left = --stream->refs;
    if (left == 0) {
        // The source is released before the file. A compressed stream holds its own file
        // reference, so the file outlives both handles.
        if (stream->source) AVIStreamRelease(stream->source);
        AVIFileRelease(stream->file);
        delete stream;
    }
    return left;
}
