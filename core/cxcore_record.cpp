// CXCore: recording, output folders, snapshot and DVD authoring.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/cxcore.h"
#include "core/kestro_texts.h"
#include "core/output_folder.h"
#include "host/qxhost.h"
#include "kestro/I_XENCADJOR.h"
#include "kestro/ids.h"
#include "kestro/output_names.h"
#include "platform/win32.h"

namespace kx::host {

namespace {

// The splitter of the running recording, read by OnPipelineProgress on the
// engine's feeding thread. One recording runs per process.
std::atomic<I_OUTPUTSPLITTER*> g_recordingSplitter{nullptr};

const char* extensionOf(const EncodeParams& params, bool* dvd) {
    *dvd = false;
    switch (params.encoderKind) {
        case EncoderKind::MPEG: {
            const MpegKind kind = params.kind.mpeg.mpegKind;
            if (!IsMpegKind(KindCode(kind))) return nullptr;
            if (!IsDvdKind(kind)) return ".mpg";
            *dvd = true;
            return ".VOB";
        }
        case EncoderKind::AVI: return ".avi";
        case EncoderKind::WMV: return ".wmv";
        case EncoderKind::RM: return ".rm";
        default: return nullptr;
    }
}

bool fits(const std::string& text) { return text.size() <= KX_TEXT_FIELD - 1; }

}  // namespace

int CXCore::PathKind(const char* path) {
    if (!path || !*path) return kPathNone;
    struct stat st {};
    if (::stat(path, &st) != 0) return kPathNone;
    return S_ISDIR(st.st_mode) ? kPathFolder : kPathFile;
}

bool CXCore::EnsureFolder(const char* path) {
    if (!path || !*path || strnlen(path, KX_TEXT_FIELD) > KX_TEXT_FIELD - 1) return false;
    if (FolderProblem(path) != FolderNameProblem::None) return false;  // never a '?' for a lost letter
    int kind = PathKind(path);
    if (kind == kPathFolder) return true;
    if (kind == kPathFile) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    // An existing folder reports no creation; what counts is that it is there now.
    return PathKind(path) == kPathFolder;
}

bool CXCore::ConfirmOverwrite(HWND owner, const char* path) {
    if (PathKind(path) != kPathFile) return true;
    std::string text = TxtOverwriteFirst.GetText();
    text += "\n";
    text += win::Utf8ToCp936(path);  // the box shows the whole text as code page 936
    text += ".\n";
    text += TxtOverwriteLast.GetText();
    int answer = win::MessageBoxA(owner, text.c_str(), "Application question",
                                  win::MB_YESNO | win::MB_ICONQUESTION | win::MB_TASKMODAL);
    return answer == win::IDYES;
}

void CXCore::ReleaseSplitter() {
    g_recordingSplitter.store(nullptr);
    if (splitter_) splitter_->Release();
    splitter_ = nullptr;
}

void CXCore::ReleaseRecordingComponents() {
    ReleaseSplitter();
    if (pipeline_) pipeline_->Release();
    pipeline_ = nullptr;
}

void CXCore::FreeSplitState() {
    if (!splitState_) return;
    OutputFolderNode* node = splitState_->firstFolder;
    while (node) {
        OutputFolderNode* next = node->next;
        delete node;
        node = next;
    }
    delete splitState_;
    splitState_ = nullptr;
}

bool CXCore::StartRecording(CaptureJob* job) {
    if (state_ != XCoreState::Previewing || !engine_ || !job) return false;
    DVCommand(DVTransportCommand::Play);
    if (!engine_->GetCaptureFormat(captureFormat_)) return false;

    // Everything the recording names is composed and checked before the job
    // changes or a folder is made.
    bool dvd = false;
    const char* extension = extensionOf(job->params, &dvd);
    if (!extension) return false;
    std::string dir(FixedText(job->outputDir));
    if (dir.empty()) return false;
    if (dir.back() != '/') dir += '/';
    if (!UsableOutputFolder(ownerWindow_, dir, names::MaxCaptureFolderBytes(dvd))) return false;
    std::string title(FixedText(job->title));
    std::string audioTs;
    const std::string titleFolder = dir + title;
    if (dvd) {
        dir += title + "/DISK_0/";
        audioTs = dir + "AUDIO_TS/";
        dir += "VIDEO_TS/";
        title = "VTS_01_1";
    }
    std::string fullPath = dir + title + extension;
    if (!fits(dir) || !fits(audioTs) || !fits(fullPath)) return false;

    const CaptureFormat& cf = *captureFormat_;
    EncodeParams& p = job->params;
    // A rate chosen on the encoder settings' Encode page stays; AUTO left 0.
    if (p.frameRate == 0) p.frameRate = cf.frameRate;
    p.video.sourceWidth = cf.width;
    p.video.sourceHeight = cf.height;
    p.video.pixelFormat = cf.pixelFormat;
    p.video.sourceStride = cf.stride;
    if (p.video.overTurn != 1) p.video.overTurn = cf.overTurn;
    p.audio.sourceSampleRate = cf.sampleRate;
    p.audio.sourceChannels = cf.channels;
    p.audio.sourceBits = cf.bitsPerSample;
    p.audio.audioReserved = cf.audioReserved;
    // Interlaced sources are coded as fields in the kinds that can carry them.
    p.fieldOrder = cf.fieldOrder >= 0 && cf.fieldOrder <= 2 ? static_cast<uint8_t>(cf.fieldOrder) : 0;
    // Without a sound device the engine delivers no sound: record the picture alone.
    if (cf.sampleRate <= 0 || cf.channels <= 0) p.hasAudio = 0;
    if (p.encoderKind == EncoderKind::MPEG && (p.kind.mpeg.aspectX == 0 || p.kind.mpeg.aspectY == 0)) {
        p.kind.mpeg.aspectX = cf.aspectX;
        p.kind.mpeg.aspectY = cf.aspectY;
    }
    if (p.encoderKind == EncoderKind::AVI && (p.kind.avi.aspectX == 0 || p.kind.avi.aspectY == 0)) {
        p.kind.avi.aspectX = cf.aspectX;
        p.kind.avi.aspectY = cf.aspectY;
    }
    // The clip and the source-sized outputs are known only now that the real
    // source size is in the job.
    if (auto* adjor = static_cast<I_XENCADJOR*>(CreateComponent(kx::id::XEncAdjor))) {
        adjor->ApplySourceFormat(&p);
        adjor->Release();
    }
    (void)SetFixedText(job->extension, extension);
    (void)SetFixedText(job->outputDir, dir);
    (void)SetFixedText(job->title, title);

    if (dvd && !EnsureFolder(audioTs.c_str())) return false;
    if (!EnsureFolder(dir.c_str())) return false;
    (void)SetFixedText(job->fullPath, fullPath);
    if (!ConfirmOverwrite(ownerWindow_, job->fullPath)) return false;
    // A second recording into the same output would interleave with this one.
    std::string lockError;
    if (!outputLock_.Take(dvd ? titleFolder : fullPath, dvd, &lockError)) {
        win::MessageBoxA(ownerWindow_, win::Utf8ToCp936(lockError).c_str(), "Application error",
                         win::MB_OK | win::MB_ICONERROR | win::MB_TASKMODAL);
        return false;
    }

    FreeSplitState();
    splitState_ = new SplitState{};
    auto* first = new OutputFolderNode{};
    (void)SetFixedText(first->folder, dir);
    first->next = nullptr;
    splitState_->firstFolder = first;
    splitState_->lastFolder = first;
    splitState_->dvd = dvd ? 1 : 0;
    splitState_->discFolders = p.encoderKind == EncoderKind::MPEG ? p.kind.mpeg.constSize : 0;
    (void)SetFixedText(splitState_->basePath, dvd ? dir : fullPath);
    splitState_->sizeLimit = job->spliteSize;

    auto fail = [this](bool previewChanged) {
        job_ = nullptr;  // the caller frees a job that did not start
        ReleaseRecordingComponents();
        FreeSplitState();
        outputLock_.Release();
        if (previewChanged && engine_) engine_->EnablePreview(true);
        return false;
    };

    pipeline_ = static_cast<I_ENCODEPIPELINE*>(CreateComponent(kx::id::EncodePipeline));
    if (!pipeline_) return fail(false);
    splitState_->pipeline = pipeline_;
    splitter_ = static_cast<I_OUTPUTSPLITTER*>(CreateComponent(kx::id::OutputSplitter));
    if (!splitter_) return fail(false);
    g_recordingSplitter.store(splitter_);

    engine_->EnablePreview(previewWhileRecording_);
    if (!pipeline_->Open(&p, job->fullPath)) return fail(true);
    (void)SetFixedText(splitState_->currentPath, fullPath);
    job_ = job;
    // The first frame may arrive as soon as the capture starts: it must find the callback.
    pipeline_->SetCallback(&CXCore::OnPipelineProgress, splitState_);
    if (!engine_->StartCapture(pipeline_)) return fail(true);
    state_ = XCoreState::Recording;
    return true;
}

bool CXCore::OnPipelineProgress(I_ENCODEPIPELINE* pipeline, void* user) {
    auto* state = static_cast<SplitState*>(user);
    I_OUTPUTSPLITTER* splitter = g_recordingSplitter.load();
    // DVD kinds are checked even without a split size: no VOB may pass 1 GiB.
    if (!splitter || !state || (state->sizeLimit == 0 && !state->dvd)) return true;
    int64_t bytes = pipeline ? pipeline->GetBytesWritten() : 0;
    return splitter->CheckSplit(static_cast<uint64_t>(bytes), state->currentPath, state);
}

void CXCore::OnIfoProgress(int32_t percent, void* user) {
    auto* core = static_cast<CXCore*>(user);
    if (!core) return;
    win::SendMessageA(core->progressWindow_, core->progressMessage_, static_cast<WPARAM>(percent),
                      static_cast<LPARAM>(percent));
}

bool CXCore::StopRecording(HWND progressWindow, bool authorDvd) {
    if (!engine_) return false;
    DVCommand(DVTransportCommand::Stop);
    if (state_ < XCoreState::Recording) return true;
    engine_->StopCapture();
    bool result = true;
    if (pipeline_) {
        if (authorDvd) {
            SetProgressWindow(progressWindow);
            pipeline_->Close();
            ifoWriter_ = static_cast<I_DVDIFOWRITER*>(CreateComponent(kx::id::DvdIfoWriter));
            if (!ifoWriter_ || !splitState_ || !job_) {
                result = false;
            } else {
                std::string failures;
                for (OutputFolderNode* node = splitState_->firstFolder; node; node = node->next) {
                    if (ifoWriter_->WriteIfoFiles(node->folder, &CXCore::OnIfoProgress, this,
                                                  job_->chapterLength))
                        continue;
                    const char* why = ifoWriter_->GetErrorText();
                    failures += std::string("\n\n") + node->folder + "\n" + (why ? why : "");
                }
                // The progress box closes at 100; the writer reports only the patching.
                OnIfoProgress(100, this);
                // The recording itself stopped: the folder stays as written, to be authored again.
                if (!failures.empty()) {
                    const std::string text = std::string(TxtAuthorFailed.GetText()) + failures + "\n\n" +
                                             TxtAuthorAgain.GetText();
                    win::MessageBoxA(ownerWindow_, text.c_str(), TxtAuthorCaption.GetText(),
                                     win::MB_OK | win::MB_TASKMODAL | win::MB_ICONWARNING);
                }
            }
            if (ifoWriter_) ifoWriter_->Release();
            ifoWriter_ = nullptr;
        } else {
            pipeline_->Close();
        }
    }
    ReleaseRecordingComponents();
    FreeSplitState();
    outputLock_.Release();
    job_ = nullptr;
    engine_->EnablePreview(true);
    state_ = XCoreState::Previewing;
    return result;
}

bool CXCore::Snapshot(const char* folder, const char* path) {
    if (!folder || !path) return false;
    if (!UsableOutputFolder(ownerWindow_, folder, names::MaxSnapshotFolderBytes())) return false;
    if (!EnsureFolder(folder)) return false;
    if (!ConfirmOverwrite(ownerWindow_, path)) return false;
    if (engine_) engine_->Snapshot(path);
    return true;
}

}  // namespace kx::host
