/*
 * Drives an external RealMedia build engine as an output writer. Init finds the engine's create
 * and access-path functions, from the test hooks or from a library in the host's folder, and hands
 * the engine a block of folder paths. Open then creates an engine and finds its audio and video
 * pins by MIME type. It sets the clip texts, target settings and pin formats, prepares encoding
 * and makes one reusable media sample for each stream that is on. WriteVideo and WriteAudio wrap
 * the caller's buffers in those samples, and Close finishes the file. The test hooks and folder
 * overrides are process-wide and guarded by one mutex.
 */
#include "engine/realmedia/realmedia_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "engine/write_failure.h"
#include "platform/win32.h"

namespace kx::engine {
namespace {

// Guards the test hooks and folder overrides below; Init and both folder functions read them under
// this lock.
std::mutex g_testLock;
rm::CreateBuildEngineFn g_testCreate = nullptr;
rm::SetDllAccessPathFn g_testSetPath = nullptr;
bool g_haveFolders = false;
std::string g_programFolder, g_executableFolder;

// Gives the host's folder, or an empty text when the host services or their folder call are
// absent; an empty result makes Init load no library.
std::string ProgramFolder() {
    {
        std::lock_guard lock(g_testLock);
        if (g_haveFolders) return g_programFolder;
    }
    QXHOSTSERVICES* s = QxHostServices();
    const char* folder = s && s->GetHostFolder ? s->GetHostFolder() : nullptr;
    return folder ? folder : "";
}

std::string ExecutableFolder() {
    {
        std::lock_guard lock(g_testLock);
        if (g_haveFolders) return g_executableFolder;
    }
    std::error_code ec;
    // Reads the executable's link and keeps its folder, so /opt/app/bin/tool gives /opt/app/bin;
    // on any error the folder is ".", so Init can still build a block.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

// Nulls the pointer after releasing it, so a second call does nothing; ReleaseAll depends on this
// when it runs again after a failed Open.
template <class T>
void Drop(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Turns a null text into an empty one for the clip setters and the folder overrides.
const char* Text(const char* s) { return s ? s : ""; }

}  // namespace

void CRealMediaWriter::SetEngineForTesting(rm::CreateBuildEngineFn create, rm::SetDllAccessPathFn setPath) {
    std::lock_guard lock(g_testLock);
    g_testCreate = create;
    g_testSetPath = setPath;
}

void CRealMediaWriter::SetFoldersForTesting(const char* programFolder, const char* executableFolder) {
    std::lock_guard lock(g_testLock);
    // A null program folder turns the overrides off, and both folders come from the host and the
    // process again even if executableFolder was given.
    g_haveFolders = programFolder != nullptr;
    g_programFolder = Text(programFolder);
    g_executableFolder = Text(executableFolder);
}

// The block is zeroed first, so every entry's terminator and the final one are already in place,
// and entries are packed one after another. With "/opt/app" the folder becomes "/opt/app/", and
// "DT_Plugins=/opt/app/" fills bytes 0 to 19, so the next entry starts at 21.
bool CRealMediaWriter::MakeAccessPathBlock(const std::string& folder, char (&block)[rm::kAccessPathBlockSize]) {
    std::memset(block, 0, sizeof block);
    std::string value = folder;
    // An empty folder becomes "/".
    if (value.empty() || value.back() != '/') value += '/';
    size_t at = 0;
    for (const char* name : {"DT_Plugins", "DT_Codecs", "DT_EncSDK", "DT_Common"}) {
        const std::string entry = std::string(name) + "=" + value;
        // The entry, its zero, and the block's closing zero must all fit.
        if (at + entry.size() + 2 > sizeof block) {
            // Zeroed again, so a half-written block never reaches the engine.
            std::memset(block, 0, sizeof block);
            return false;
        }
        std::memcpy(block + at, entry.data(), entry.size());
        at += entry.size() + 1;
    }
    return true;
}

// Always returns true: a missing library or export, or a folder too long for the block, only
// leaves createEngine_ null, and then every Open fails.
bool CRealMediaWriter::Init() {
    rm::CreateBuildEngineFn create = nullptr;
    rm::SetDllAccessPathFn setPath = nullptr;
    {
        std::lock_guard lock(g_testLock);
        create = g_testCreate;
        setPath = g_testSetPath;
    }
    // A test create function takes precedence; the library is loaded only when none is set.
    if (!create) {
        const std::string folder = ProgramFolder();
        if (folder.empty()) return true;
        library_ = kx::win::LoadLibraryA((folder + "/rmbe3260.DLL").c_str());
        if (!library_) return true;
        create = reinterpret_cast<rm::CreateBuildEngineFn>(kx::win::GetProcAddress(library_, rm::kCreateBuildEngineExport));
        setPath = reinterpret_cast<rm::SetDllAccessPathFn>(kx::win::GetProcAddress(library_, rm::kSetDllAccessPathExport));
    }
    if (!create || !setPath) return true;  // Open fails without an engine
    char block[rm::kAccessPathBlockSize];
    if (!MakeAccessPathBlock(ExecutableFolder(), block)) {
        std::fprintf(stderr, "RealMedia: the program's folder is too long for the build engine's paths\n");
        return true;
    }
    // The access path is set before any engine exists, because createEngine_ is assigned only
    // after this call.
    setPath(block);
    createEngine_ = create;
    return true;
}

// Close finishes an open file first, and every interface taken from the engine is released before
// the library is freed.
CRealMediaWriter::~CRealMediaWriter() {
    Close();
    ReleaseAll();
    if (library_) kx::win::FreeLibrary(library_);
}

void CRealMediaWriter::ReleaseAll() {
    Drop(audioSample_);
    Drop(videoSample_);
    Drop(audioPin_);
    Drop(videoPin_);
}

// The path argument is ignored: the record must be a RealMediaWriterParams carrying its own path.
// A frame rate that is not positive or not finite becomes 25.
bool CRealMediaWriter::Open(const void* openRecord, const char*) {
    if (open_) Close();
    ReleaseAll();
    if (!openRecord || !createEngine_) return false;
    RealMediaWriterParams p = *static_cast<const RealMediaWriterParams*>(openRecord);
    if (!p.path) return false;
    p.frameRate = RealMediaFrameRate(p.frameRate);
    // Open counts from a prepared engine on: Close then finishes it.
    open_ = 0;
    if (rm::Failed(createEngine_(&buildEngine_)) || !buildEngine_) {
        buildEngine_ = nullptr;
        return false;
    }
    // The record is repointed at the kept copy, since the caller's text may not outlive Open; the
    // error report and the file removal both use path_.
    path_ = p.path;
    p.path = path_.c_str();
    failed_.store(false);
    params_ = p;
    videoOn_ = p.videoMode != kRmNoStream;
    audioOn_ = p.audioMode != kRmNoStream;
    if (OpenEngine(p)) return true;
    // Nothing half-made stays behind: the engine is finished and its file removed.
    const bool prepared = open_ != 0;
    ReleaseAll();
    if (buildEngine_) {
        if (prepared) buildEngine_->DoneEncoding();
        buildEngine_->Release();
        buildEngine_ = nullptr;
    }
    open_ = 0;
    std::remove(path_.c_str());
    return false;
}

// Runs its steps in order: pins, output types, clip properties, target settings, pin formats,
// PrepareToEncode, then samples. It returns false at the first required step that fails, and Open
// undoes whatever was made.
bool CRealMediaWriter::OpenEngine(const RealMediaWriterParams& p) {
    using namespace rm;
    rm::IBuildEngine* e = buildEngine_;
    IPinEnumerator* pins = nullptr;
    if (Failed(e->GetPinEnumerator(&pins)) || !pins) return false;
    IInputPin* pin = nullptr;
    // Ends at NO_MORE_PINS, at a failure or at a null pin. Only the first audio pin and the first
    // video pin are taken, and only for streams that are on. A kept pin gets its own AddRef, so
    // after the loop's Release it still holds one reference.
    for (RESULT r = pins->First(&pin); r != NO_MORE_PINS && !Failed(r) && pin; r = pins->Next(&pin)) {
        IPinProperties* props = nullptr;
        if (Failed(pin->GetPinProperties(&props)) || !props) {
            pin->Release();
            break;
        }
        // Passing 256 into a 257-byte buffer keeps a terminating zero even when the engine fills
        // all 256 bytes.
        char mime[257] = {};
        props->GetPinMimeType(mime, 256);
        if (audioOn_ && !audioPin_ && std::strcmp(mime, kMimeAudio) == 0) {
            audioPin_ = pin;
            pin->AddRef();
        } else if (videoOn_ && !videoPin_ && std::strcmp(mime, kMimeVideo) == 0) {
            videoPin_ = pin;
            pin->AddRef();
        }
        props->Release();
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    // A stream that is on but has no matching pin fails the open.
    if ((audioOn_ && !audioPin_) || (videoOn_ && !videoPin_)) return false;

    e->SetDoOutputMimeType(kMimeAudio, audioOn_);
    e->SetDoOutputMimeType(kMimeVideo, videoOn_);
    e->SetDoOutputMimeType(kMimeEvent, 0);
    e->SetDoOutputMimeType(kMimeImageMap, 0);
    e->SetRealTimeEncoding(1);
    e->SetDoMultiRateEncoding(0);

    IClipProperties* clip = nullptr;
    // Starts as FAIL, so absent clip properties fail the open, though only after the target
    // settings below are applied.
    RESULT named = FAIL;
    if (!Failed(e->GetClipProperties(&clip)) && clip) {
        clip->SetTitle(Text(p.title));
        clip->SetAuthor(Text(p.author));
        clip->SetCopyright(Text(p.copyRight));
        clip->SetComment(Text(p.comment));
        clip->SetSelectiveRecord(1);
        clip->SetMobilePlay(1);
        clip->SetPerfectPlay(0);
        clip->SetKeywords(0);
        clip->SetDoOutputServerFile(1);
        named = clip->SetOutputFilename(p.path);
        clip->Release();
    }
    IUnknown* target = nullptr;
    if (!Failed(e->GetTargetSettings(&target)) && target) {
        IBasicTargetSettings* basic = nullptr;
        if (!Failed(target->QueryInterface(IID_BasicTargetSettings, reinterpret_cast<void**>(&basic))) && basic) {
            if (videoOn_) basic->SetVideoQuality(static_cast<uint32_t>(p.videoMode));
            if (audioOn_) basic->SetAudioContent(static_cast<uint32_t>(p.audioMode));
            basic->RemoveAllTargetAudiences();
            // A quaty outside 0..8 leaves the engine with no target audience.
            if (p.quaty >= 0 && p.quaty <= 8) basic->AddTargetAudience(static_cast<uint32_t>(p.quaty));
            basic->Release();
        }
        target->Release();
    }
    if (Failed(named)) return false;

    if (videoOn_) {
        // A YV12 picture is one full-size plane plus two quarter-size planes: 720x576 gives
        // 720*576/2*3 = 622080 bytes, the size WriteVideo hands over for each frame.
        frameBytes_ = p.destWidth * p.destHeight / 2 * 3;
        IPinProperties* props = nullptr;
        IVideoPinProperties* vp = nullptr;
        if (!Failed(videoPin_->GetPinProperties(&props)) && props) {
            if (!Failed(props->QueryInterface(IID_VideoPinProperties, reinterpret_cast<void**>(&vp))) && vp) {
                vp->SetFrameSize(static_cast<uint32_t>(p.destWidth), static_cast<uint32_t>(p.destHeight));
                vp->SetVideoFormat(kVideoFormatYV12);
                vp->SetCroppingEnabled(0);
                vp->SetFrameRate(p.frameRate);
                vp->Release();
            }
            props->Release();
        }
    }
    if (audioOn_) {
        IPinProperties* props = nullptr;
        IAudioPinProperties* ap = nullptr;
        if (!Failed(audioPin_->GetPinProperties(&props)) && props) {
            if (!Failed(props->QueryInterface(IID_AudioPinProperties, reinterpret_cast<void**>(&ap))) && ap) {
                // Sound is always 16-bit stereo at the record's rate, so the PCM passed to
                // WriteAudio must match that layout.
                ap->SetNumChannels(2);
                ap->SetSampleRate(static_cast<uint32_t>(p.audioSampleRate));
                ap->SetSampleSize(16);
                ap->Release();
            }
            props->Release();
        }
    }
    // From here the engine may have made the file: a failure below is undone by DoneEncoding.
    if (Failed(e->PrepareToEncode())) return false;
    // From here Open's cleanup and Close both call DoneEncoding, even when creating the samples
    // below fails.
    open_ = 1;
    IClassFactory* factory = nullptr;
    if (Failed(e->QueryInterface(IID_ClassFactory, reinterpret_cast<void**>(&factory))) || !factory) return false;
    bool made = true;
    // Samples come from the engine's class factory and are reused for every write on their stream.
    if (videoOn_)
        made = !Failed(factory->CreateInstance(CLSID_MediaSample, IID_MediaSample, reinterpret_cast<void**>(&videoSample_))) &&
               videoSample_;
    if (made && audioOn_)
        made = !Failed(factory->CreateInstance(CLSID_MediaSample, IID_MediaSample, reinterpret_cast<void**>(&audioSample_))) &&
               audioSample_;
    factory->Release();
    return made;
}

// With video off, frames are accepted and dropped. The time is in 100 ns units, so 400000 reaches
// the engine as 40 ms.
bool CRealMediaWriter::WriteVideo(const uint8_t* frame, int64_t time) {
    if (!videoOn_) return true;
    if (!open_ || !videoSample_ || !videoPin_ || !frame) return false;
    if (rm::Failed(videoSample_->SetBuffer(frame, static_cast<uint32_t>(frameBytes_), RealMediaTimeMs(time), 0)))
        return false;
    // Only a FAIL result is reported to the user as a write failure; other failures just return
    // false.
    if (const rm::RESULT r = videoPin_->Encode(videoSample_); rm::Failed(r)) {
        if (r == rm::FAIL) WriteFailed();
        return false;
    }
    // Counts only the pictures the pin accepted.
    ++picturesHanded_;
    return true;
}

bool CRealMediaWriter::WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) {
    if (!audioOn_) return true;
    // A negative byte count is refused, while zero is passed on to the engine.
    if (!open_ || !audioSample_ || !audioPin_ || !pcm || bytes < 0) return false;
    if (rm::Failed(audioSample_->SetBuffer(pcm, static_cast<uint32_t>(bytes), RealMediaTimeMs(time), 0))) return false;
    const rm::RESULT r = audioPin_->Encode(audioSample_);
    if (r == rm::FAIL) WriteFailed();
    return !rm::Failed(r);
}

// Shares failed_ with OutputFailed, so the pipeline sees the same state that the report set.
void CRealMediaWriter::WriteFailed() { WriteFailedOnce(failed_, "RealMedia", path_); }

// Does nothing when not open, so a second call is harmless.
void CRealMediaWriter::Close() {
    if (!open_) return;
    if (buildEngine_) {
        // The engine finishes the file here: a refused trailer is a failed recording.
        if (buildEngine_->DoneEncoding() == rm::FAIL && !failed_.load()) WriteFailed();
        buildEngine_->Release();
        buildEngine_ = nullptr;
    }
    open_ = 0;
}

I_QXUNKNOWN* CreateRealMediaWriter() { return QxPerQueryFactory<CRealMediaWriter>(); }

}  // namespace kx::engine
