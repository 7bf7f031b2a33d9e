/*
 * Keeps the options component's shared state in two package globals, the settings store
 * optSettings and the dialog OptionWnd, which every CxOPT instance uses and which the destructor
 * of any instance frees. Init defines the eight settings with their defaults. CreateOptions builds
 * the dialog and passes the settings through it while the core reopens its devices. ShowOptions
 * and GetJobSettings act only once ready is set and the dialog exists. GetJobSettings copies the
 * dialog's job and refuses two cases: a capture folder too long for the names that encoding makes,
 * and an RM or WMV job whose encoder is missing. The free functions map the ten encode formats and
 * the TV standard names to their codes.
 */
#include "app/Xoptdef.h"

#include <cstring>

#include "app/Fm_option.h"
#include "app/Xencadjordef.h"
#include "kestro/I_ENCODERAVAILABILITY.h"
#include "kestro/I_XREG.h"
#include "kestro/ids.h"
#include "kestro/output_names.h"
#include "platform/win32.h"
#include "vcl/forms.h"
#include "vcl/services.h"

namespace kx::app {

QXMULTILANG OPT_ASK_START_TASKMGR(u8"任务管理器没有运行,现在要执行它吗?");
QXMULTILANG OPT_REGISTRY_READ(u8"无法读取系统注册表!");
QXMULTILANG OPT_DEVICE_START(u8"启动捕捉设备失败!");
QXMULTILANG OPT_SAVE(u8"保存设置失败!");
QXMULTILANG OPT_LOAD(u8"装载设置失败!");
QXMULTILANG OPT_NO_CHANNEL(u8"没有可用频道!");
QXMULTILANG OPT_TASKMGR_START(u8"不能启动任务管理器!");
QXMULTILANG OPT_NO_RM_ENCODER(u8"因为系统没有检测到 Real Media 编码器,无法继续编码作业!");
QXMULTILANG OPT_NO_WMV_ENCODER(u8"因为系统没有检测到 Windows Media Video 编码器,无法继续编码作业!");
QXMULTILANG OPT_DIR_TOO_LONG(u8"目录路径太长,请选择较短的目录!");
// The same wording as the main window's, so one translation serves both.
QXMULTILANG OPT_OPEN_FAILED("The desktop has no program that opens this:");
QXMULTILANG OPT_TASK_LENGTH(u8"任务的执行时间长度必须在1秒到24小时之间!");
QXMULTILANG OPT_TASK_NOT_STORED(u8"任务管理器没有保存这个任务!");
QXMULTILANG OPT_NAME_NOT_CP936(
    "Kestro cannot use this folder: its name has a character outside code page 936, the Chinese character set "
    "Kestro keeps its texts in (shown below as its code). The setting keeps its folder. Rename the folder or "
    "choose another one:");
// FolderRoomText puts the byte limit in place of the %s.
QXMULTILANG OPT_DIR_ROOM(
    "Kestro adds the names of the files it makes to the folder's path, and a whole path may have at most 259 "
    "bytes: the folder's path may have at most %s bytes.");
QXMULTILANG OPT_RECORD_DIR_TOO_LONG(
    "The recording cannot start: the path of the capture folder is too long for the files it would make there. "
    "Choose a shorter capture folder in Options:");

// Every CxOPT instance shares these. Whichever instance is destroyed first clears and frees both,
// and Init and CreateOptions create them again while they are null.
I_XREG* optSettings = nullptr;
TOptionWnd* OptionWnd = nullptr;

EOptRegistryRead::EOptRegistryRead() : EEyeError(OPT_REGISTRY_READ.GetText()) {}

// The bits rise with the index. TVStandardFromName walks this table in order.
const TVStandardName kTVStandards[20] = {
    {"None", 0},          {"NTSC_M", 0x1},       {"NTSC_M_J", 0x2},     {"NTSC_433", 0x4},
    {"PAL_B", 0x10},      {"PAL_D", 0x20},       {"PAL_H", 0x80},       {"PAL_I", 0x100},
    {"PAL_M", 0x200},     {"PAL_N", 0x400},      {"PAL_60", 0x800},     {"SECAM_B", 0x1000},
    {"SECAM_D", 0x2000},  {"SECAM_G", 0x4000},   {"SECAM_H", 0x8000},   {"SECAM_K", 0x10000},
    {"SECAM_K1", 0x20000}, {"SECAM_L", 0x40000}, {"SECAM_L1", 0x80000}, {"PAL_N_COMBO", 0x100000},
};

namespace {

struct Format {
    EncoderKind kind;
    MpegKind mpeg;
};
// Indexed by encode format number: 0 is AVI, 1 is WMV, 2 is RM, and 3 to 9 are MPEG of each kind,
// so format 8 is MPEG with MpegKind::DVD.
const Format kFormats[10] = {
    {EncoderKind::AVI, MpegKind::MPEG1},  {EncoderKind::WMV, MpegKind::MPEG1},
    {EncoderKind::RM, MpegKind::MPEG1},   {EncoderKind::MPEG, MpegKind::MPEG1},
    {EncoderKind::MPEG, MpegKind::MPEG2}, {EncoderKind::MPEG, MpegKind::NULLVCD},
    {EncoderKind::MPEG, MpegKind::VCD},   {EncoderKind::MPEG, MpegKind::SVCD},
    {EncoderKind::MPEG, MpegKind::DVD},   {EncoderKind::MPEG, MpegKind::MINIDVD},
};

// The box has no owner window but is task-modal, so it still blocks the thread's windows; the
// caption is the dialog's while the dialog exists.
void OwnerlessBox(const std::string& text) {
    vcl::MessageBox(0, text, OptionWnd ? OptionWnd->Caption() : std::string("Options"),
                    kx::win::MB_TASKMODAL | kx::win::MB_ICONWARNING);
}
void OwnerlessBox(const QXMULTILANG& text) { OwnerlessBox(std::string(text.GetText())); }

}  // namespace

// ---- free functions ---------------------------------------------------------------
bool ChooseFolder(HWND owner, const char* title, char* buffer) {
    // Null arguments fail before the browser opens, so buffer keeps its content.
    if (!title || !buffer) return false;
    std::string folder;
    // A name code page 936 cannot hold is not handed over (vcl::SelectDirectory).
    if (!vcl::SelectDirectory(title, folder, owner)) return false;
    // The copy needs one byte more for the terminator, so a path of KX_TEXT_FIELD bytes or longer
    // is refused and buffer stays untouched.
    if (folder.size() >= KX_TEXT_FIELD) return false;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

std::string FolderRoomText(size_t room) {
    std::string text = OPT_DIR_ROOM.GetText();
    const std::string n = std::to_string(room);
    // Only the first %s is replaced. A text without one gets the number appended after a space.
    // With room 180, the original text ends "the folder's path may have at most 180 bytes."
    const size_t at = text.find("%s");
    return at == std::string::npos ? text + " " + n : text.replace(at, 2, n);
}

bool FreeDiskSpace(const char* root, int64_t* freeMb, int64_t* totalMb) {
    if (!root || !freeMb || !totalMb) return false;
    uint64_t avail = 0, total = 0, totalFree = 0;
    // avail is the space free to the caller. Both results are truncated to whole MiB, so 1.5 MiB
    // free reads as 1.
    if (!kx::win::GetDiskFreeSpaceExA(root, &avail, &total, &totalFree)) return false;
    *freeMb = int64_t(avail / 1024 / 1024);
    *totalMb = int64_t(total / 1024 / 1024);
    return true;
}

int32_t EncoderKindFromFormat(int32_t format) {
    // A negative format or one above 9 gives 0.
    return format >= 0 && format <= 9 ? int32_t(kFormats[format].kind) : 0;
}

int32_t MpegKindFromFormat(int32_t format) {
    // Only formats 4 to 9 yield their table's MPEG kind; every other number gives 0.
    return format >= 4 && format <= 9 ? int32_t(kFormats[format].mpeg) : 0;
}

// Returns the first matching index. (WMV, any kind) gives 1, (MPEG, DVD) gives 8, and (MPEG,
// MPEG1) gives 3, not 4. An MPEG kind absent from the table gives -1.
int32_t FormatFromEncoderKind(int32_t encoderKind, int32_t mpegKind) {
    for (int32_t i = 0; i < 10; ++i) {
        if (int32_t(kFormats[i].kind) != encoderKind) continue;
        // A task of the other kinds carries no MPEG kind worth comparing.
        if (encoderKind != int32_t(EncoderKind::MPEG) || int32_t(kFormats[i].mpeg) == mpegKind) return i;
    }
    return -1;
}

int32_t TVStandardFromName(const std::string& text) {
    for (const auto& s : kTVStandards) {
        // Names are compared with exact case, and the None entry matches only TV_FORMAT_NONE. So
        // TV_FORMAT_PAL_I gives 0x100, and an unknown text gives 0, the same as None.
        std::string full = std::string("TV_FORMAT_") + s.name;
        if (s.bit == 0) full = "TV_FORMAT_NONE";
        if (text == full) return s.bit;
    }
    return 0;
}

int32_t TextToInt(const std::string& text) {
    // Only a truly empty text returns early; whitespace is trimmed and the rest goes to
    // vcl::StrToInt as is.
    if (text.empty()) return 0;
    return vcl::StrToInt(vcl::Trim(text));
}

// ---- the component ------------------------------------------------------------------
CxOPT::~CxOPT() {
    // Each global is cleared before it is freed, so code run by Free or Release finds it null.
    if (OptionWnd) {
        TOptionWnd* w = OptionWnd;
        OptionWnd = nullptr;
        w->Free();
    }
    if (optSettings) {
        I_XREG* s = optSettings;
        optSettings = nullptr;
        s->Release();
    }
}

// ready is set while the settings are defined and cleared only when all eight succeed;
// CreateOptions sets it again once the dialog has loaded.
bool CxOPT::Init() {
    ready = true;
    if (!optSettings) optSettings = QxCreate<I_XREG>(kx::id::XReg);
    if (!optSettings) throw EComponentLost();
    // Eight slots, one per OptSetting index. defs below follows that same order, so i is the enum
    // value of the setting it defines.
    if (!optSettings->Alloc(8)) return false;
    // The settings hold texts in code page 936; the program's folder is named
    // as the file system names it.
    std::string folder = kx::win::Utf8ToCp936(HostFolder()) + "/";
    struct Def {
        const char* name;
        std::string def;
    } defs[8] = {{"DefTVChannel", "0"}, {"DefVideoDevice", "0"},  {"DefAudioDevice", "0"},
                 {"CaptureDir", folder + "Videos/"}, {"SnapshotDir", folder + "Photos/"},
                 {"EncordFormat", "8"},  {"TVFormat", "0"},       {"Preview", "1"}};
    for (int32_t i = 0; i < 8; ++i)
        if (!optSettings->Define(i, kOptKey, defs[i].name, defs[i].def.c_str(), true)) return false;
    ready = false;
    return true;
}

bool CxOPT::CreateOptions(I_XCORE* core) {
    if (!core) throw EComponentLost();
    if (!OptionWnd) OptionWnd = vcl::Create<TOptionWnd>(nullptr);
    if (!OptionWnd) return false;
    OptionWnd->SetCore(core);
    // Loading and then saving writes every setting back, defaults included, before the core
    // reopens its devices. A failed reopen only warns, and the second load reads the settings
    // again after the reopen.
    if (!OptionWnd->LoadOptions()) return false;
    if (!OptionWnd->SaveOptions()) return false;
    if (!core->ReopenDevices()) OwnerlessBox(OPT_DEVICE_START);
    if (!OptionWnd->LoadOptions()) return false;
    ready = true;
    return true;
}

bool CxOPT::ShowOptions() {
    // ShowOptions needs both the ready flag and the dialog, and ResetForShow runs before every
    // modal show.
    if (!ready || !OptionWnd) return false;
    OptionWnd->ResetForShow();
    OptionWnd->ShowModal();
    return true;
}

bool CxOPT::GetJobSettings(CaptureJob* job) {
    if (!ready || !job || !OptionWnd || !OptionWnd->Job()) return false;
    // The dialog's state is saved first, with the result not checked, and the job is a copy of the
    // dialog's.
    OptionWnd->SaveOptions();
    *job = *OptionWnd->Job();
    EncoderKind kind = job->params.encoderKind;
    // A capture folder too long for the names this kind makes in it (a setting
    // from an older file, a timed task) is said with its reason; the core
    // would refuse it too, and a folder whose path does not even fit the job
    // reaches the core empty.
    const bool dvd = kind == EncoderKind::MPEG && IsDvdKind(job->params.kind.mpeg.mpegKind);
    const std::string folder = OptionWnd->CapDirED->Text();
    const size_t room = kx::names::MaxCaptureFolderBytes(dvd);
    if (kx::names::FolderBytes(kx::win::Cp936ToUtf8(folder)) > room) {
        OwnerlessBox(std::string(OPT_RECORD_DIR_TOO_LONG.GetText()) + "\n" + folder + "\n" + FolderRoomText(room));
        return false;
    }
    // Only RM and WMV need an encoder check; every other kind is accepted here.
    if (kind != EncoderKind::RM && kind != EncoderKind::WMV) return true;
    auto* a = QxCreate<I_ENCODERAVAILABILITY>(kx::id::EncoderAvailability);
    if (!a) return false;
    bool there = kind == EncoderKind::RM ? a->IsRealMediaAvailable() : a->IsWmvAvailable();
    // The availability component is released before any box opens; a missing encoder returns false
    // after the warning.
    a->Release();
    if (!there) OwnerlessBox(kind == EncoderKind::RM ? OPT_NO_RM_ENCODER : OPT_NO_WMV_ENCODER);
    return there;
}

void CxOPT::DisableAddTask() {
    // Does nothing before the dialog exists.
    if (OptionWnd) OptionWnd->AddTaskBM->SetEnabled(false);
}

bool CxOPT::SelectPresetAndOk(int32_t encoderKind, int32_t mpegKind) {
    if (!OptionWnd) return false;
    // Runs the dialog's own Ok handler as if its button were pressed, so the preset goes through
    // the same path as a user's Ok.
    OptionWnd->SelectEncodeFormat(FormatFromEncoderKind(encoderKind, mpegKind));
    OptionWnd->OkBMClick(OptionWnd->OkBM);
    return true;
}

I_QXUNKNOWN* CreateXOpt() { return QxPerQueryFactory<CxOPT>(); }

}  // namespace kx::app
