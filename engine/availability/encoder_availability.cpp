/*
 * Picks the AVI video compressor to encode with and probes two optional encoder libraries. Init
 * reads the codec name and rate from the settings store and takes the first installed compressor
 * whose name contains that text, with two fallback names. It then loads each library only to check
 * its exports. GetAviCodec warns and opens the chooser while no codec is set, and the destructor
 * stores a chosen codec back.
 */
#include "engine/availability/encoder_availability.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/engine_components.h"
#include "kestro/ids.h"
#include "neighbours/vfw/vfw.h"
#include "platform/win32.h"

namespace kx::engine {

const char* const kInstallHintText =
    "You should install Divx/Xivd AVI codec to encode AVI file, just visit http://www.divx.com to get it free.";
const char* const kNotAVideoCodecText =
    "This is not a valid video codec, please choose another codec, for example: DivX or Xvid codec";

namespace {

constexpr int32_t kDefaultRate = 1000;
constexpr const char* kDefaultCodec = "DIVX";

std::mutex g_folderLock;
bool g_haveTestFolder = false;
std::string g_testFolder;

// The first 16 characters of a short name, each the low byte of its 16-bit character.
void ShortName(const ICINFO& info, char out[17]) {
    // Only the low byte of each wide character is kept, and longer names are cut at 16 characters.
    for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(info.szName[i] & 0xFF);
    out[16] = '\0';
}

std::string Upper(const char* s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// "Rate" as written by hand too: anything but a positive number is the default.
int32_t ParseRate(const char* text) {
    // " 1500 " gives 1500, while "12kb", "0", "-5" or an out-of-range number all give the default
    // of 1000.
    if (!text) return kDefaultRate;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE) return kDefaultRate;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end || v <= 0 || v > INT32_MAX) return kDefaultRate;
    return static_cast<int32_t>(v);
}

}  // namespace

void CEncoderAvailability::SetFolderForTesting(const char* folder) {
    std::lock_guard lock(g_folderLock);
    g_haveTestFolder = folder != nullptr;
    // A null folder clears the override, so ProgramFolder asks the host again.
    g_testFolder = folder ? folder : "";
}

std::string CEncoderAvailability::ProgramFolder() {
    {
        std::lock_guard lock(g_folderLock);
        if (g_haveTestFolder) return g_testFolder;
    }
    QXHOSTSERVICES* s = QxHostServices();
    // Without host services or the folder function, the folder is empty. Init then skips the
    // library beside the program and reads "/Pendrix.ini".
    const char* folder = s && s->GetHostFolder ? s->GetHostFolder() : nullptr;
    return folder ? folder : "";
}

bool CEncoderAvailability::Init() {
    const std::string folder = ProgramFolder();
    store_ = CreateEngine<I_SETTINGSSTORE>(kx::id::SettingsStore);
    if (store_) {
        store_->Open(false, (folder + "/Pendrix.ini").c_str());
        store_->SetSection("AVICompressor");
        char name[kSettingsTextSize] = {};
        // A missing or empty name falls back to the default name; the rate is parsed on its own.
        if (!store_->GetString("Codec", name) || !name[0]) std::strcpy(name, kDefaultCodec);
        char rateText[kSettingsTextSize] = {};
        const int32_t rate = store_->GetString("Rate", rateText) ? ParseRate(rateText) : kDefaultRate;
        // The configured name is tried first, then the two built-in names. When none matches, the
        // rate stays 0 and the codec counts as unset.
        if (!LookUp(name, rate) && !LookUp("DIVX", rate)) LookUp("XVID", rate);
    }
    using namespace kx::win;
    // The build engine counts only beside the program, wherever else one lies.
    if (!folder.empty()) {
        if (HANDLE lib = LoadLibraryA((folder + "/rmbe3260.DLL").c_str())) {
            // Both exports must be present. The library is freed at once, and only the flag is
            // kept.
            if (GetProcAddress(lib, "RMACreateRMBuildEngine") && GetProcAddress(lib, "SetDLLAccessPath"))
                realMediaAvailable_ = 1;
            FreeLibrary(lib);
        }
    }
    if (HANDLE lib = LoadLibraryA("WMVCORE.DLL")) {
        if (GetProcAddress(lib, "WMCreateWriter")) wmvAvailable_ = 1;
        FreeLibrary(lib);
    }
    return true;
}

bool CEncoderAvailability::LookUp(const char* wanted, int32_t rate) {
    const std::string want = Upper(wanted);
    BITMAPINFO probe = KxProbePicture();
    ICINFO entry;
    // Enumeration ends when ICInfo finds no compressor at the index; compressors that fail to open
    // are skipped.
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &entry); ++i) {
        HIC hic = ICOpen(entry.fccType, entry.fccHandler, ICMODE_QUERY);
        if (!hic) continue;
        // Video compressors that refuse the probe picture as input are passed over.
        if (entry.fccType == ICTYPE_VIDEO && ICCompressQuery(hic, &probe, nullptr) != ICERR_OK) {
            ICClose(hic);
            continue;
        }
        ICINFO info{};
        ICGetInfo(hic, &info, sizeof info);
        ICClose(hic);
        char name[17];
        ShortName(info, name);
        // The match is a case-insensitive substring test on the first 16 characters, and the first
        // match wins. The stored rate comes from the caller, not from the codec.
        if (Upper(name).find(want) == std::string::npos) continue;
        fccHandler_ = entry.fccHandler;
        videoBitsRate_ = rate;
        std::memcpy(codecName_, name, sizeof codecName_);
        return true;
    }
    return false;
}

int32_t CEncoderAvailability::GetAviCodec(char* name) {
    // A rate of 0 means no codec. If the chooser is then cancelled, 0 is returned.
    if (videoBitsRate_ == 0) {
        kx::win::MessageBoxA(0, kInstallHintText, "Warning", kx::win::MB_OK | kx::win::MB_ICONWARNING);
        ChooseAviCodec();
    }
    if (name) std::memcpy(name, codecName_, sizeof codecName_);  // 16 characters and the zero
    return videoBitsRate_;
}

bool CEncoderAvailability::ChooseAviCodec() {
    BITMAPINFO probe = KxProbePicture();
    for (;;) {
        COMPVARS cv{};
        cv.cbSize = sizeof cv;
        // The chooser opens on the codec configured now, not on the first offer.
        if (fccHandler_ != 0 && videoBitsRate_ != 0) {
            cv.dwFlags = ICMF_COMPVARS_VALID;
            cv.fccType = ICTYPE_VIDEO;
            cv.fccHandler = fccHandler_;
            cv.lDataRate = videoBitsRate_;
        }
        // A cancelled chooser returns false and leaves the current codec as it was.
        if (!ICCompressorChoose(0, ICMF_CHOOSE_KEYFRAME, &probe, nullptr, &cv, nullptr)) return false;
        // No handler, or the uncompressed DIB handler, is refused, and the chooser opens again.
        if (cv.fccHandler == 0 || cv.fccHandler == KX_FOURCC_DIB) {
            // Nothing changes until a real codec is chosen, so a cancel after
            // this keeps the earlier one.
            ICCompressorFree(&cv);
            kx::win::MessageBoxA(0, kNotAVideoCodecText, "Warning", kx::win::MB_OK | kx::win::MB_ICONWARNING);
            continue;
        }
        ICINFO info{};
        ICGetInfo(cv.hic, &info, sizeof info);
        fccHandler_ = cv.fccHandler;
        // A chooser rate of zero or less becomes the default of 1000.
        videoBitsRate_ = cv.lDataRate > 0 ? cv.lDataRate : kDefaultRate;
        ShortName(info, codecName_);
        ICCompressorFree(&cv);
        return true;
    }
}

CEncoderAvailability::~CEncoderAvailability() {
    if (!store_) return;
    // Without a codec nothing is written: the next start looks for the stored one again.
    if (videoBitsRate_ != 0) {
        store_->SetString("Codec", codecName_);
        store_->SetInt("Rate", videoBitsRate_);
    }
    store_->Release();
}

I_QXUNKNOWN* CreateEncoderAvailability() { return QxSharedFactory<CEncoderAvailability>(); }

}  // namespace kx::engine
