// CxOPT: the options component (registry settings, the options dialog and the
// settings of each new recording), and the helpers the encoder settings
// dialog shares.
#pragma once
#include <cstdint>
#include <string>

#include "app/appstate.h"
#include "kestro/I_XOPT.h"
#include "kestro/wintypes.h"
#include "vcl/sysutils.h"

struct I_XREG;

namespace kx::app {

class TOptionWnd;

// The texts of the options dialog, in their order.
extern QXMULTILANG OPT_ASK_START_TASKMGR;
extern QXMULTILANG OPT_REGISTRY_READ;
extern QXMULTILANG OPT_DEVICE_START;
extern QXMULTILANG OPT_SAVE;
extern QXMULTILANG OPT_LOAD;
extern QXMULTILANG OPT_NO_CHANNEL;
extern QXMULTILANG OPT_TASKMGR_START;
extern QXMULTILANG OPT_NO_RM_ENCODER;
extern QXMULTILANG OPT_NO_WMV_ENCODER;
extern QXMULTILANG OPT_DIR_TOO_LONG;
extern QXMULTILANG OPT_OPEN_FAILED;  // the desktop cannot open the help
extern QXMULTILANG OPT_TASK_LENGTH;
extern QXMULTILANG OPT_TASK_NOT_STORED;
extern QXMULTILANG OPT_NAME_NOT_CP936;  // a chosen folder's name code page 936 cannot hold
extern QXMULTILANG OPT_DIR_ROOM;        // why a folder is too long, with the limit for %s
extern QXMULTILANG OPT_RECORD_DIR_TOO_LONG;  // a recording into a capture folder too long for its names

// A setting the dialog cannot read: the text OPT_REGISTRY_READ.
class EOptRegistryRead : public EEyeError {
public:
    EOptRegistryRead();
};

// Indexes of the option settings.
enum OptSetting : int32_t {
    kOptTVChannel = 0,
    kOptVideoDevice = 1,
    kOptAudioDevice = 2,
    kOptCaptureDir = 3,
    kOptSnapshotDir = 4,
    kOptEncodeFormat = 5,
    kOptTVFormat = 6,
    kOptPreview = 7,
};
constexpr const char* kOptKey = "Software\\Harlun\\Kestro";
// The mpegKind of a task whose kind has none.
constexpr int32_t kTaskNoMpegKind = 9;

// The package's option state.
extern I_XREG* optSettings;
extern TOptionWnd* OptionWnd;

class CxOPT : public QxPerQuery<I_XOPT> {
public:
    ~CxOPT() override;
    bool Init() override;
    bool CreateOptions(I_XCORE* core) override;
    bool ShowOptions() override;
    bool GetJobSettings(CaptureJob* job) override;
    void DisableAddTask() override;
    bool SelectPresetAndOk(int32_t encoderKind, int32_t mpegKind) override;

private:
    bool ready = false;
};

I_QXUNKNOWN* CreateXOpt();

// The folder browser; false when cancelled, on a null argument or when the
// path does not fit the 260-byte buffer.
bool ChooseFolder(HWND owner, const char* title, char* buffer);
// OPT_DIR_ROOM with the number of bytes a folder's path may have.
std::string FolderRoomText(size_t room);
// Megabytes free to us and in all on the volume mounted at `root`; false (the
// outputs untouched) when it cannot be asked.
bool FreeDiskSpace(const char* root, int64_t* freeMb, int64_t* totalMb);
int32_t EncoderKindFromFormat(int32_t format);
int32_t MpegKindFromFormat(int32_t format);
// -1 for a pair of no format; the MPEG kind counts only for MPEG.
int32_t FormatFromEncoderKind(int32_t encoderKind, int32_t mpegKind);
// "TV_FORMAT_" and a standard's name to its bit; 0 for any other text.
int32_t TVStandardFromName(const std::string& text);
// 0 for the empty text; else the trimmed decimal (EConvertError otherwise).
int32_t TextToInt(const std::string& text);

// The TV standard names, "None" first, and their bits, in rising bit order.
struct TVStandardName {
    const char* name;
    int32_t bit;
};
extern const TVStandardName kTVStandards[20];

}  // namespace kx::app
