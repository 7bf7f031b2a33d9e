// The records that describe one recording and travel by address between the
// capture application, the recording core and the engine package, plus the
// task file records. The byte-exact ones hold no pointers; their layout is
// natural alignment on little-endian x86-64, checked below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// ---------------------------------------------------------------------------
// Enumerations (stored as int32 in the records)

enum class EncoderKind : int32_t { NONE = 0, MPEG = 1, AVI = 2, WMV = 3, RM = 4 };

enum class MpegKind : int32_t {
    MPEG1 = 0,
    MPEG2 = 1,
    NULLVCD = 2,  // non-standard VCD
    VCD = 3,
    SVCD = 4,
    DVD = 5,
    MINIDVD = 6,
};

// The kinds as stored in a record's int32 field (task records keep plain numbers).
constexpr int32_t KindCode(EncoderKind k) { return static_cast<int32_t>(k); }
constexpr int32_t KindCode(MpegKind k) { return static_cast<int32_t>(k); }
constexpr bool IsMpegKind(int32_t code) { return code >= KindCode(MpegKind::MPEG1) && code <= KindCode(MpegKind::MINIDVD); }
constexpr bool IsEncoderKind(int32_t code) { return code >= KindCode(EncoderKind::MPEG) && code <= KindCode(EncoderKind::RM); }
// The kinds that write a DVD-Video folder (VOB files, authored at stop).
constexpr bool IsDvdKind(MpegKind k) { return k == MpegKind::DVD || k == MpegKind::MINIDVD; }

// MPEG frame_rate_code of the target television standard.
enum class FrameCode : int32_t { AUTO = -1, PAL = 3, NTSC = 4 };

// MPEG-2 aspect_ratio_information of a DVD output.
enum class AspectCode : int32_t { AUTO = -1, RATIO_4_3 = 2, RATIO_16_9 = 3 };

// Stored in MpegEncodeParams.quaty as level + 2.
enum class QuatyLevel : int32_t { Highest = 0, Higher = 1, Medium = 2, Lower = 3, Lowest = 4 };

enum class SourcePixelFormat : int32_t { RGB24 = 0, RGB32 = 1, YUY2 = 2, YV12 = 3 };

enum class RmAudience : int32_t {
    MODEM_28K = 0,
    MODEM_56K = 1,
    SINGLE_ISDN = 2,
    DUAL_ISDN = 3,
    LAN_LOW = 4,
    LAN_HIGH = 5,
    DSL_CABLE_256 = 6,
    DSL_CABLE_384 = 7,
    DSL_CABLE_512 = 8,
};

enum class RmVideoMode : int32_t { NORMAL = 0, SMOOTH = 1, SHARP = 2, SLIDESHOW = 3 };
enum class RmAudioMode : int32_t { VOICE = 0, BACKMUSIC = 1, MUSIC = 2, MUSIC_STEREO = 3 };

// Sample codes of AudioFormat.sourceBits.
namespace kx::samplecode {
constexpr int32_t Compressed = 0;
constexpr int32_t U8 = 8;
constexpr int32_t S16 = 16;
constexpr int32_t S24 = 24;
constexpr int32_t S32 = 32;
constexpr int32_t Float = 64;    // 32-bit float
constexpr int32_t Double = 128;  // 64-bit float
}  // namespace kx::samplecode

// Fixed text width of the records: at most 259 bytes and a terminating zero.
constexpr size_t KX_TEXT_FIELD = 260;

// ---------------------------------------------------------------------------
// Picture and sound formats

struct VideoFormat {
    int32_t sourceWidth;
    int32_t sourceHeight;
    SourcePixelFormat pixelFormat;
    int32_t sourceStride;  // source row pitch in bytes
    int32_t clipTop;       // first source row kept
    int32_t clipBottom;    // end row (exclusive); 0 = no clipping
    int32_t clipLeft;      // first source column kept
    int32_t clipRight;     // end column (exclusive); 0 = no clipping
    int32_t destWidth;
    int32_t destHeight;
    int32_t adjustHeight;  // picture band in percent of destHeight (the converter's copy: rows)
    int32_t blur;          // 1 = soften
    int32_t overTurn;      // 1 = upside down
};

struct AudioFormat {
    int32_t sourceSampleRate;
    int32_t sourceChannels;
    int32_t sourceBits;  // kx::samplecode
    int32_t audioReserved;
    int32_t audioSampleRate;  // written rate
};

// ---------------------------------------------------------------------------
// Per-kind encoder parameters; all four share one place in EncodeParams.

struct MpegEncodeParams {
    MpegKind mpegKind;
    uint8_t constSize;  // 1 = constant video size
    uint8_t directAC3;  // 1 = write captured AC-3 unchanged (DVD)
    uint8_t bySpeed;    // 1 = by speed, 0 = by quality
    int32_t quaty;      // QuatyLevel + 2 (2..6)
    int32_t totalFrames;
    int32_t diskTotal;  // MB when constSize, else 0
    int32_t aspectX;
    int32_t aspectY;
    FrameCode frameCode;
    AspectCode aspectCode;
    int32_t audioBitsRate;  // bit/s
};

struct AviEncodeParams {
    uint32_t fccHandler;    // compressor FOURCC
    int32_t videoBitsRate;  // KB/s
    int32_t audioBitsRate;  // bit/s of the MP2 sound
    // Display shape of the picture (4:3, 16:9); 0: square pixels. Records
    // written before these fields read 0 here.
    int32_t aspectX;
    int32_t aspectY;
};

struct WmvEncodeParams {
    int32_t encoderProfile;  // index 0..16 of the Windows Media profile list
    int32_t quaty;           // 0..100
};

struct RmEncodeParams {
    RmAudience quaty;
    RmVideoMode videoMode;
    RmAudioMode audioMode;
    char title[KX_TEXT_FIELD];
    char author[KX_TEXT_FIELD];
    char copyRight[KX_TEXT_FIELD];
    char comment[KX_TEXT_FIELD];
};

union EncodeKindParams {
    MpegEncodeParams mpeg;
    AviEncodeParams avi;
    WmvEncodeParams wmv;
    RmEncodeParams rm;
};

struct EncodeParams {
    EncoderKind encoderKind;
    uint8_t hasAudio;
    // Field order of the source: 0 progressive, 1 top field first, 2 bottom
    // field first. It sits in what was padding, so the layout is unchanged.
    uint8_t fieldOrder;
    int32_t frameRate;  // frames per second x 1000
    VideoFormat video;
    AudioFormat audio;
    EncodeKindParams kind;  // the part for encoderKind
    int32_t previewParam1;
    int32_t previewParam2;
};

// One recording. Created zero-filled by whoever creates it.
struct CaptureJob {
    int32_t taskNumber;  // 0 = Start button; else the scheduler's task number
    EncodeParams params;
    int64_t spliteSize;     // bytes per output part; 0 = one file
    int32_t chapterLength;  // seconds between DVD chapter marks; 0 = none
    double duration;        // seconds to record; 0 = until stopped
    char outputDir[KX_TEXT_FIELD];  // with a trailing separator
    char title[KX_TEXT_FIELD];
    int32_t reserved;
    char extension[KX_TEXT_FIELD];
    char fullPath[KX_TEXT_FIELD];  // outputDir + title + extension
};

static_assert(sizeof(VideoFormat) == 52);
static_assert(sizeof(AudioFormat) == 20);
static_assert(sizeof(MpegEncodeParams) == 40);
static_assert(offsetof(MpegEncodeParams, quaty) == 8);
static_assert(sizeof(AviEncodeParams) == 20);
static_assert(sizeof(WmvEncodeParams) == 8);
static_assert(sizeof(RmEncodeParams) == 1052);
static_assert(sizeof(EncodeKindParams) == sizeof(RmEncodeParams));
static_assert(offsetof(EncodeParams, hasAudio) == 4);
static_assert(offsetof(EncodeParams, fieldOrder) == 5);
static_assert(offsetof(EncodeParams, frameRate) == 8);
static_assert(offsetof(EncodeParams, video) == 12);
static_assert(offsetof(EncodeParams, audio) == 64);
static_assert(offsetof(EncodeParams, kind) == 84);
static_assert(offsetof(EncodeParams, previewParam1) == 1136);
static_assert(sizeof(EncodeParams) == 1144);
static_assert(offsetof(CaptureJob, params) == 4);
static_assert(offsetof(CaptureJob, spliteSize) == 1152);
static_assert(offsetof(CaptureJob, chapterLength) == 1160);
static_assert(offsetof(CaptureJob, duration) == 1168);
static_assert(offsetof(CaptureJob, outputDir) == 1176);
static_assert(offsetof(CaptureJob, title) == 1436);
static_assert(offsetof(CaptureJob, reserved) == 1696);
static_assert(offsetof(CaptureJob, extension) == 1700);
static_assert(offsetof(CaptureJob, fullPath) == 1960);
static_assert(sizeof(CaptureJob) == 2224);

// ---------------------------------------------------------------------------
// Split state of a recording, shared by address between the recording core and
// the output splitter. In-memory only.

struct I_ENCODEPIPELINE;

struct OutputFolderNode {
    char folder[KX_TEXT_FIELD];  // ends with a separator
    OutputFolderNode* next;
};

struct SplitState {
    OutputFolderNode* firstFolder;
    OutputFolderNode* lastFolder;
    uint8_t dvd;          // MPEG with DVD or MINIDVD
    uint8_t discFolders;  // copy of MpegEncodeParams.constSize
    char basePath[KX_TEXT_FIELD];
    int64_t sizeLimit;  // bytes per part or disc; 0 = never split
    I_ENCODEPIPELINE* pipeline;
    char currentPath[KX_TEXT_FIELD];
};

static_assert(offsetof(SplitState, sizeLimit) % 8 == 0);

// ---------------------------------------------------------------------------
// Task file "Pask.data": one header, then `count` records. Also the payload of
// the task WM_COPYDATA messages.

struct TaskFileHeader {
    char signature[KX_TEXT_FIELD];  // "Kestro TaskMgr", zero-filled
    int32_t count;
};

struct TaskRecord {
    int32_t taskNumber;   // 1-based position in the list
    int32_t encoderKind;  // EncoderKind
    int32_t mpegKind;     // MpegKind; 9 = none
    int32_t reserved1;
    double duration;  // whole seconds
    char outputDir[KX_TEXT_FIELD];
    int32_t reserved2;
    double startTime;  // local days since 1899-12-30
    int32_t status;    // 1 waiting, 0 done
    int32_t reserved3;
};

static_assert(offsetof(TaskFileHeader, count) == 260);
static_assert(sizeof(TaskFileHeader) == 264);
static_assert(offsetof(TaskRecord, duration) == 16);
static_assert(offsetof(TaskRecord, outputDir) == 24);
static_assert(offsetof(TaskRecord, startTime) == 288);
static_assert(offsetof(TaskRecord, status) == 296);
static_assert(sizeof(TaskRecord) == 304);

namespace kx {

// Fills a fixed text field with `text` and a terminator. A text that does not
// fit (N - 1 bytes or more) is refused: the field is left unchanged and the
// result is false, so a cut path never names another file.
template <size_t N>
[[nodiscard]] bool SetFixedText(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    if (text.size() > N - 1 || text.find('\0') != std::string_view::npos) return false;
    std::memcpy(field, text.data(), text.size());
    std::memset(field + text.size(), 0, N - text.size());
    return true;
}

// Appends `text` to the text already in the field; refused (field unchanged)
// when the whole would not fit.
template <size_t N>
[[nodiscard]] bool AppendFixedText(char (&field)[N], std::string_view text) {
    size_t used = strnlen(field, N);
    if (used >= N) return false;  // not terminated: nothing sane to append to
    if (text.size() > N - 1 - used || text.find('\0') != std::string_view::npos) return false;
    std::memcpy(field + used, text.data(), text.size());
    field[used + text.size()] = '\0';
    return true;
}

// For texts that are not paths (clip information): keeps the first N - 1
// bytes. Returns whether the text was whole.
template <size_t N>
bool CutFixedText(char (&field)[N], std::string_view text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
    return n == text.size();
}

// The text of a field that may lack its terminator (read from a file).
template <size_t N>
std::string_view FixedText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

}  // namespace kx
