#include "engine/pipeline/encode_pipeline.h"

#include <chrono>
#include <cstring>
#include <string>

#include "engine/engine_components.h"
#include "engine/engine_notifier.h"
#include "engine/pipeline/mpeg_presets.h"
#include "engine/pipeline/output_writer_opener.h"
#include "kestro/ids.h"

namespace kx::engine {
namespace {

// Set while this thread is inside PutVideoFrame: a switch asked for from
// there (the core's callback) must not wait for its own frame.
thread_local bool tl_inPutVideo = false;

uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Bytes of a packed 24-bit bitmap (information header, then the rows, each
// padded to four bytes); 0 when the header makes no sense.
size_t OverlayBytes(const void* bitmap) {
    const auto* p = static_cast<const uint8_t*>(bitmap);
    int32_t headerSize, width, height;
    uint16_t bits;
    std::memcpy(&headerSize, p, 4);
    std::memcpy(&width, p + 4, 4);
    std::memcpy(&height, p + 8, 4);
    std::memcpy(&bits, p + 14, 2);
    if (headerSize < 40 || width <= 0 || height == 0 || bits != 24) return 0;
    const int64_t h = height < 0 ? -static_cast<int64_t>(height) : height;
    const int64_t row = (static_cast<int64_t>(width) * 3 + 3) & ~int64_t{3};
    const int64_t total = headerSize + row * h;
    return total > (int64_t{1} << 30) ? 0 : static_cast<size_t>(total);
}

}  // namespace

CEncodePipeline::~CEncodePipeline() { Close(); }

bool CEncodePipeline::Init() {
    ClearFields();
    return true;
}

void CEncodePipeline::ClearFields() {
    callerFrameRate_ = callerAdjustHeight_ = 0;
    callerSourceSampleRate_ = callerSourceChannels_ = callerSourceBits_ = 0;
    std::memset(&params_, 0, sizeof params_);
    std::memset(outputPath_, 0, sizeof outputPath_);
    converter_ = nullptr;
    mpegJob_ = nullptr;
    writer_ = nullptr;
    frameCount_.store(0);
    writerFailed_.store(false);
    failureReported_.store(false);
    callback_.store(nullptr);
    callbackUser_.store(nullptr);
    preview_ = nullptr;
    lastPreviewTick_ = 0;
    open_.store(false);
    previewOn_.store(false);
    previewEveryFrame_.store(false);
}

bool CEncodePipeline::Open(const EncodeParams* params, const char* outputPath) {
    if (open_.load()) Close();
    if (!params || !outputPath) return false;
    open_.store(true);
    params_ = *params;
    callerFrameRate_ = params->frameRate;
    callerAdjustHeight_ = params->video.adjustHeight;
    callerSourceSampleRate_ = params->audio.sourceSampleRate;
    callerSourceChannels_ = params->audio.sourceChannels;
    callerSourceBits_ = params->audio.sourceBits;
    // A cut path would name another file: refused.
    if (!kx::SetFixedText(outputPath_, outputPath)) {
        open_.store(false);
        return false;
    }
    converter_ = CreateEngine<I_FORMATCONVERTER>(kx::id::FormatConverter);
    if (!converter_) {
        open_.store(false);
        return false;
    }
    picturesWritten_.store(0);
    const bool opened = params_.encoderKind == EncoderKind::MPEG ? OpenMpeg() : OpenOtherWriter();
    if (!opened) return false;  // what was created is held until Close

    preview_ = CreateEngine<I_OUTPUTPREVIEW>(kx::id::OutputPreview);
    if (preview_) {
        if (preview_->Open(params_.previewParam1, params_.previewParam2, params_.video.destWidth,
                           params_.video.destHeight, &CEncodePipeline::PreviewClosed)) {
            if (previewOn_.load()) preview_->Show(0, 0, 0, 0);
            lastPreviewTick_ = TickCount();
        } else {
            preview_->Release();
            preview_ = nullptr;
        }
    }
    return true;
}

bool CEncodePipeline::OpenMpeg() {
    MpegVideoParams video;
    MpegMuxParams mux{};
    // Sizes are settled and checked, and the converter prepared, before the
    // job creates any file.
    if (!BuildMpegPresets(&params_, &video, &mux)) return false;
    if (!converter_->SetVideoFormat(&params_.video)) return false;
    if (params_.hasAudio && !converter_->SetAudioFormat(&params_.audio)) return false;
    mpegJob_ = CreateEngine<I_MPEGOUTPUTJOB>(kMpegOutputJobId);
    if (!mpegJob_) return false;
    if (!mpegJob_->Open(&video, &mux, outputPath_)) return false;
    MpegEncodeParams& m = params_.kind.mpeg;
    if (m.mpegKind == MpegKind::DVD && m.directAC3) {
        if (params_.audio.sourceBits == kx::samplecode::Compressed && params_.audio.sourceSampleRate == 48000)
            mpegJob_->SetAudioChannels(params_.audio.sourceChannels);
        else
            m.directAC3 = 0;
    }
    return true;
}

bool CEncodePipeline::OpenOtherWriter() {
    VideoFormat& vf = params_.video;
    // A zero size is the source's; writers take whole macroblock columns.
    if (vf.destWidth <= 0) vf.destWidth = vf.sourceWidth;
    if (vf.destHeight <= 0) vf.destHeight = vf.sourceHeight;
    vf.destWidth = vf.destWidth / 16 * 16;
    vf.destHeight &= ~1;
    if (vf.destWidth < 16 || vf.destHeight < 16) return false;
    if (!converter_->SetVideoFormat(&vf)) return false;
    if (params_.hasAudio && !converter_->SetAudioFormat(&params_.audio)) return false;
    return OpenOutputWriter(params_, outputPath_, &writer_);
}

void CEncodePipeline::Close() {
    if (!open_.exchange(false)) return;
    gate_.WaitIdle();
    QxRelease(converter_);
    QxRelease(preview_);
    if (mpegJob_) {
        // The encoder codes the pictures it still holds as the job closes.
        mpegJob_->Close();
        picturesWritten_.store(mpegJob_->PicturesCoded());
        mpegJob_->Release();
    }
    if (writer_) {
        writer_->Close();
        writer_->Release();
    }
    ClearFields();
}

void CEncodePipeline::SetCallback(PipelineCallback callback, void* user) {
    callbackUser_.store(user);
    callback_.store(callback);
}

bool CEncodePipeline::OutputFailed() {
    // The first failed write ends the recording: nothing more is encoded.
    if (writerFailed_.load()) return true;
    if (mpegJob_ && mpegJob_->OutputFailed()) return true;
    return writer_ && writer_->OutputFailed();
}

int64_t CEncodePipeline::PicturesWritten() {
    if (open_.load() && mpegJob_) return mpegJob_->PicturesCoded();
    return picturesWritten_.load();
}

void CEncodePipeline::ReportOutputFailure() {
    // The multiplexer, the splitter and a failed write name themselves; this
    // covers a writer that refuses without saying why. A writer that failed
    // may still be telling the user on the other thread: its reason, not this
    // one, must be the first STOP, the one Kestro shows.
    if (mpegJob_ || (writer_ && writer_->OutputFailed()) || failureReported_.exchange(true)) return;
    const std::string text = std::string("The output file cannot be written (is the disk full?): ") + outputPath_;
    NotifyUser(NoticeLevel::Stop, "STOP", text.c_str());
}

bool CEncodePipeline::PutVideoFrame(const uint8_t* frame, int64_t time, int32_t progress) {
    if (!open_.load()) return false;
    BusyPass pass(gate_, BusyGate::kVideo, open_);
    if (!pass) return false;
    if (OutputFailed()) {
        ReportOutputFailure();
        return false;
    }
    tl_inPutVideo = true;
    if (mpegJob_) {
        mpegJob_->WriteVideo(frame, time, progress, converter_);
    } else if (writer_) {
        converter_->ConvertVideo(frame);
        if (writer_->WriteVideo(converter_->GetVideo(), time))
            picturesWritten_.fetch_add(1);
        else
            writerFailed_.store(true);
    }
    frameCount_.fetch_add(1);
    if (preview_ && previewOn_.load()) {
        const uint32_t now = TickCount();
        if (previewEveryFrame_.load() || now - lastPreviewTick_ > 1000u) {
            ConstFramePlanes planes;
            converter_->GetPlanes(&planes);
            const uint8_t* list[3] = {planes.y, planes.u, planes.v};
            preview_->ShowFrame(list);
            lastPreviewTick_ = now;
        }
    }
    bool result = false;
    if (PipelineCallback cb = callback_.load()) result = cb(this, callbackUser_.load());
    tl_inPutVideo = false;
    return result;
}

bool CEncodePipeline::PutAudio(const uint8_t* data, int32_t bytes, int64_t time) {
    if (!open_.load()) return false;
    if (bytes == 0) return true;
    if (!params_.hasAudio || !data || bytes < 0) return false;
    BusyPass pass(gate_, BusyGate::kAudio, open_);
    if (!pass) return false;
    if (OutputFailed()) {
        ReportOutputFailure();
        return false;
    }
    converter_->ConvertAudio(data, bytes);
    const uint8_t* out = nullptr;
    const int32_t n = converter_->GetAudio(&out);
    const bool compressed = params_.audio.sourceBits == kx::samplecode::Compressed;
    bool result = false;
    if (mpegJob_) {
        if (params_.kind.mpeg.mpegKind == MpegKind::DVD && params_.kind.mpeg.directAC3) {
            result = mpegJob_->WriteAc3Audio(out, n, time) != 0;
        } else if (!compressed && n > 0) {
            // Held bytes, passed on as they are.
            result = mpegJob_->WriteAudio(out, n, time) != 0;
        }
    } else if (writer_ && !compressed && n > 0) {
        // Compressed sound has no place in a PCM writer.
        result = writer_->WriteAudio(out, n, time);
    }
    return result;
}

int64_t CEncodePipeline::GetBytesWritten() {
    // RealMedia counts no bytes: it cannot switch files, so it is never split.
    if (mpegJob_) return mpegJob_->GetBytesWritten();
    return writer_ ? writer_->GetBytesWritten() : 0;
}

bool CEncodePipeline::SwitchOutputFile(const char* path) {
    if (!path) return false;
    // No sound block (nor, from another thread, frame) may be inside the
    // writer while it changes files.
    gate_.BeginSwitch(tl_inPutVideo);
    const bool result = mpegJob_ ? mpegJob_->SwitchFile(path) : writer_ && writer_->SwitchFile(path);
    gate_.EndSwitch();
    return result;
}

bool CEncodePipeline::GetParams(EncodeParams* params, char* outputPath) {
    if (!open_.load() || !params) return false;
    *params = params_;
    params->frameRate = callerFrameRate_;
    params->video.adjustHeight = callerAdjustHeight_;
    params->audio.sourceSampleRate = callerSourceSampleRate_;
    params->audio.sourceChannels = callerSourceChannels_;
    params->audio.sourceBits = callerSourceBits_;
    if (outputPath) std::memcpy(outputPath, outputPath_, KX_TEXT_FIELD);
    return true;
}

void CEncodePipeline::SetFormats(const VideoFormat* video, const AudioFormat* audio) {
    if (!converter_ || !video || !audio) return;
    converter_->Reset();
    params_.video = *video;
    params_.audio = *audio;
    converter_->SetVideoFormat(&params_.video);
    if (params_.hasAudio) converter_->SetAudioFormat(&params_.audio);
}

void CEncodePipeline::SetPreview(bool on) {
    if (on == previewOn_.load()) return;
    previewOn_.store(on);
    if (!preview_) return;
    if (on)
        preview_->Show(0, 0, 0, 0);
    else
        preview_->Hide();
}

void CEncodePipeline::SetOverlay(const void* bitmap) {
    if (!bitmap || !converter_) return;
    const size_t length = OverlayBytes(bitmap);
    if (length) converter_->SetOverlay(bitmap, length);
}

void CEncodePipeline::PreviewClosed() {
    auto* p = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
    if (!p) return;
    static_cast<CEncodePipeline*>(p)->previewOn_.store(false);
    p->Release();
}

I_QXUNKNOWN* CreateEncodePipeline() { return QxSharedFactory<CEncodePipeline>(); }

}  // namespace kx::engine
