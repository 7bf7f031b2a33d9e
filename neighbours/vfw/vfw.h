// The video compressor functions and records of the platform, over libavcodec
// (libkxvfw.so, one per process). Compressors are libavcodec encoders known by
// FOURCC; the names and records follow the platform's so that callers read as
// they would there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestro/wintypes.h"

#define KXVFW_API __attribute__((visibility("default")))

using WCHAR = char16_t;  // the records' texts are 16-bit characters
using HIC = uintptr_t;    // 0: no compressor

constexpr DWORD KxMakeFourcc(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<uint8_t>(a)) | (static_cast<DWORD>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<DWORD>(static_cast<uint8_t>(c)) << 16) | (static_cast<DWORD>(static_cast<uint8_t>(d)) << 24);
}
// "DIVX" -> its FOURCC; shorter texts are padded with blanks.
KXVFW_API DWORD KxFourccFromText(const char* text);
KXVFW_API std::string KxFourccText(DWORD fourcc);

constexpr DWORD ICTYPE_VIDEO = KxMakeFourcc('v', 'i', 'd', 'c');
constexpr DWORD ICTYPE_AUDIO = KxMakeFourcc('a', 'u', 'd', 'c');
constexpr DWORD KX_FOURCC_YV12 = KxMakeFourcc('Y', 'V', '1', '2');
constexpr DWORD KX_FOURCC_I420 = KxMakeFourcc('I', '4', '2', '0');
constexpr DWORD KX_FOURCC_IYUV = KxMakeFourcc('I', 'Y', 'U', 'V');
constexpr DWORD KX_FOURCC_DIB = KxMakeFourcc('D', 'I', 'B', ' ');  // "Full frames (uncompressed)"
constexpr DWORD BI_RGB = 0;

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
    DWORD biSize;  // 40, or 40 + the codec's extradata in an output format
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct ICINFO {
    DWORD dwSize;  // sizeof(ICINFO)
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;  // VIDCF_*
    DWORD dwVersion;
    DWORD dwVersionICM;
    WCHAR szName[16];  // short name, at most 16 characters, not always terminated
    WCHAR szDescription[128];
    WCHAR szDriver[128];  // the libavcodec encoder
};

constexpr DWORD VIDCF_QUALITY = 0x0001;
constexpr DWORD VIDCF_CRUNCH = 0x0002;  // has a data rate
constexpr DWORD VIDCF_TEMPORAL = 0x0004;
constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;
constexpr DWORD ICVERSION = 0x0104;

// Sequence compression state (the platform's COMPVARS).
struct COMPVARS {
    LONG cbSize;  // sizeof(COMPVARS)
    DWORD dwFlags;  // ICMF_COMPVARS_VALID
    HIC hic;
    DWORD fccType;
    DWORD fccHandler;
    BITMAPINFO* lpbiIn;   // set by ICSeqCompressFrameStart (a copy)
    BITMAPINFO* lpbiOut;  // set by ICSeqCompressFrameStart (a copy)
    void* lpBitsOut;
    void* lpBitsPrev;
    LONG lFrame;
    LONG lKey;       // key frame every lKey frames; 0: only the first
    LONG lDataRate;  // KB/s; 0: the codec's quality decides
    LONG lQ;         // 0..10000, -1 (ICQUALITY_DEFAULT): the codec's default
    LONG lKeyCount;
    void* lpState;
    LONG cbState;
};
constexpr DWORD ICMF_COMPVARS_VALID = 0x0001;

// ICCompressorChoose flags.
constexpr UINT ICMF_CHOOSE_KEYFRAME = 0x0001;
constexpr UINT ICMF_CHOOSE_DATARATE = 0x0002;
constexpr UINT ICMF_CHOOSE_PREVIEW = 0x0004;
constexpr UINT ICMF_CHOOSE_ALLCOMPRESSORS = 0x0008;

// ICOpen modes.
constexpr UINT ICMODE_COMPRESS = 1;
constexpr UINT ICMODE_DECOMPRESS = 2;
constexpr UINT ICMODE_FASTDECOMPRESS = 3;
constexpr UINT ICMODE_QUERY = 4;
constexpr UINT ICMODE_FASTCOMPRESS = 5;
constexpr UINT ICMODE_DRAW = 8;

constexpr LONG ICQUALITY_LOW = 0;
constexpr LONG ICQUALITY_HIGH = 10000;
constexpr LONG ICQUALITY_DEFAULT = -1;

// Results.
constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_INTERNAL = -4;
constexpr LRESULT ICERR_BADFLAGS = -5;
constexpr LRESULT ICERR_BADPARAM = -6;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;
constexpr LRESULT ICERR_ERROR = -100;

// Messages.
constexpr UINT ICM_USER = 0x4000;
constexpr UINT ICM_RESERVED = 0x5000;
constexpr UINT ICM_GETSTATE = ICM_RESERVED + 0;        // dw1 buffer (0: ask the size), dw2 its size
constexpr UINT ICM_SETSTATE = ICM_RESERVED + 1;        // dw1 buffer, dw2 size; answers the bytes used, 0 refused
constexpr UINT ICM_GETINFO = ICM_RESERVED + 2;         // dw1 ICINFO*, dw2 its size
constexpr UINT ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;      // dw1 DWORD* or 0 (then the answer)
constexpr UINT ICM_GETQUALITY = ICM_RESERVED + 31;
constexpr UINT ICM_SETQUALITY = ICM_RESERVED + 32;
constexpr UINT ICM_GETDEFAULTKEYFRAMERATE = ICM_USER + 42;    // dw1 DWORD* or 0 (then the answer)
constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;  // dw1 in, dw2 out (0: ask the size)
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;    // dw1 in, dw2 out: the largest frame
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;       // dw1 in, dw2 out or 0
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;       // dw1 in, dw2 out
constexpr UINT ICM_COMPRESS = ICM_USER + 8;             // dw1 ICCOMPRESS*, dw2 its size
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
constexpr UINT ICM_COMPRESS_FRAMES_INFO = ICM_USER + 70;  // dw1 ICCOMPRESSFRAMES*, dw2 its size

constexpr DWORD ICCOMPRESS_KEYFRAME = 0x0001;
constexpr DWORD AVIIF_KEYFRAME = 0x0010;

struct ICCOMPRESS {
    DWORD dwFlags;  // ICCOMPRESS_KEYFRAME: make this a key frame
    BITMAPINFOHEADER* lpbiOutput;  // in: the format; out: biSizeImage = the frame's bytes
    void* lpOutput;                // at least ICM_COMPRESS_GET_SIZE bytes
    BITMAPINFOHEADER* lpbiInput;   // must be the size given to ICM_COMPRESS_BEGIN
    void* lpInput;
    DWORD* lpckid;
    DWORD* lpdwFlags;  // out: AVIIF_KEYFRAME for a key frame
    LONG lFrameNum;
    DWORD dwFrameSize;  // wanted size in bytes, 0: none
    DWORD dwQuality;
    BITMAPINFOHEADER* lpbiPrev;
    void* lpPrev;
};

// Sent before ICM_COMPRESS_BEGIN or ICSeqCompressFrameStart: the frame rate
// (dwRate / dwScale per second, 25 when never sent) that turns a data rate
// into bits per frame. lKeyRate, lDataRate (bytes per second) and lQuality
// apply to ICM_COMPRESS_BEGIN; the sequence functions take theirs from COMPVARS.
struct ICCOMPRESSFRAMES {
    DWORD dwFlags;
    BITMAPINFOHEADER* lpbiOutput;
    LPARAM lOutput;
    BITMAPINFOHEADER* lpbiInput;
    LPARAM lInput;
    LONG lStartFrame;
    LONG lFrameCount;
    LONG lQuality;
    LONG lDataRate;
    LONG lKeyRate;
    DWORD dwRate;
    DWORD dwScale;
    DWORD dwOverheadPerFrame;
    DWORD dwReserved2;
    void* GetData;
    void* PutData;
};

// ---- functions ---------------------------------------------------------------
// Entry i of the compressors of fccType (0 or "vidc"); false past the last.
// With a FOURCC instead of an index: that compressor's entry.
KXVFW_API BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info);
KXVFW_API HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode);
KXVFW_API LRESULT ICClose(HIC hic);
// Bytes copied into info (at most cb), 0 for a bad handle.
KXVFW_API LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD cb);
KXVFW_API LRESULT ICSendMessage(HIC hic, UINT msg, uintptr_t dw1, uintptr_t dw2);

inline LRESULT ICCompressQuery(HIC hic, const BITMAPINFO* in, const BITMAPINFO* out) {
    return ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out));
}
inline LRESULT ICCompressGetFormatSize(HIC hic, const BITMAPINFO* in) {
    return ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<uintptr_t>(in), 0);
}
inline LRESULT ICCompressGetFormat(HIC hic, const BITMAPINFO* in, BITMAPINFO* out) {
    return ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out));
}
inline LRESULT ICCompressGetSize(HIC hic, const BITMAPINFO* in, const BITMAPINFO* out) {
    return ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out));
}
inline DWORD ICGetDefaultKeyFrameRate(HIC hic) {
    DWORD v = 0;
    ICSendMessage(hic, ICM_GETDEFAULTKEYFRAMERATE, reinterpret_cast<uintptr_t>(&v), 0);
    return v;
}
inline DWORD ICGetDefaultQuality(HIC hic) {
    DWORD v = 0;
    ICSendMessage(hic, ICM_GETDEFAULTQUALITY, reinterpret_cast<uintptr_t>(&v), sizeof v);
    return v;
}
inline LRESULT ICGetStateSize(HIC hic) { return ICSendMessage(hic, ICM_GETSTATE, 0, 0); }
inline LRESULT ICGetState(HIC hic, void* buf, DWORD cb) {
    return ICSendMessage(hic, ICM_GETSTATE, reinterpret_cast<uintptr_t>(buf), cb);
}
inline LRESULT ICSetState(HIC hic, const void* buf, DWORD cb) {
    return ICSendMessage(hic, ICM_SETSTATE, reinterpret_cast<uintptr_t>(buf), cb);
}

// One frame through an open compressor; ICERR_OK or an error.
KXVFW_API LRESULT ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* outFormat, void* outData,
                             BITMAPINFOHEADER* inFormat, void* inData, DWORD* ckid, DWORD* outFlags,
                             LONG frameNum, DWORD frameSize, DWORD quality, BITMAPINFOHEADER* prevFormat,
                             void* prev);

// Sequence compression: pc->hic (open), fccHandler, lKey, lDataRate, lQ, and
// lpState/cbState (applied through ICM_SETSTATE) come from the caller.
KXVFW_API BOOL ICSeqCompressFrameStart(COMPVARS* pc, const BITMAPINFO* in);
// One frame in, one out; the data stays valid until the next call or the end.
// Null when the frame cannot be compressed.
KXVFW_API void* ICSeqCompressFrame(COMPVARS* pc, UINT flags, const void* bits, BOOL* key, LONG* size);
KXVFW_API void ICSeqCompressFrameEnd(COMPVARS* pc);

// The chooser: the compressors that accept `in` (all when null) and "Full
// frames (uncompressed)". On OK, pc holds the choice: hic open (0 for "DIB "),
// fccHandler, lKey, lDataRate (never 0), lQ. Cancel: false, pc unchanged.
KXVFW_API BOOL ICCompressorChoose(HWND owner, UINT flags, const void* in, void* data, COMPVARS* pc,
                                  const char* title);
// Closes pc->hic and frees what the sequence compression allocated.
KXVFW_API void ICCompressorFree(COMPVARS* pc);

// ---- our own additions -----------------------------------------------------
// One entry of the chooser as a responder sees it.
struct KxChooserOffer {
    DWORD fccHandler;         // KX_FOURCC_DIB for the uncompressed entry
    std::string name;         // short name (ASCII)
    std::string description;
    std::string encoder;      // the libavcodec encoder, "" for "DIB "
};
struct KxChooserAnswer {
    bool chosen = false;  // false: cancel
    DWORD fccHandler = 0;
    LONG keyFrames = 0;   // 0: the compressor's default
    LONG dataRate = 0;    // KB/s; 0: 1000
    LONG quality = ICQUALITY_DEFAULT;
};
struct KxChooserRequest {
    std::vector<KxChooserOffer> offers;  // in the dialog's order, "DIB " first
    DWORD current;                       // pc->fccHandler on entry
    LONG keyFrames;                      // shown defaults
    LONG dataRate;
    std::string title;
};
using KxChooserResponder = std::function<KxChooserAnswer(const KxChooserRequest&)>;
// Process-wide: tests and scripts answer the chooser in place of the dialog
// (an empty function restores the dialog). With neither a responder nor a
// screen, the chooser answers cancel at once.
KXVFW_API void KxSetChooserResponder(KxChooserResponder responder);
// The offers ICCompressorChoose would show for `in` (all when null).
KXVFW_API std::vector<KxChooserOffer> KxChooserOffers(const BITMAPINFO* in);

// The registry: FOURCC -> libavcodec encoder.
struct KxCodecEntry {
    DWORD fourcc;
    const char* name;         // our short name, at most 16 characters
    const char* description;
    const char* encoder;      // libavcodec's name
};
// Every entry the layer knows, present on this machine or not.
KXVFW_API std::vector<KxCodecEntry> KxKnownCodecs();

// Tests: an extra compressor listed before the real ones, answering
// ICM_COMPRESS_QUERY with `accepts` and everything else like the encoder the
// entry names. The entry's texts must outlive it (literals).
using KxQueryHook = std::function<bool(const BITMAPINFOHEADER& in)>;
KXVFW_API void KxAddTestCompressor(const KxCodecEntry& entry, KxQueryHook accepts);
KXVFW_API void KxClearTestCompressors();
// Tests: list only the test compressors, as on a machine without codecs.
KXVFW_API void KxSetTestCompressorsOnly(bool only);

// The probe picture of the codec tests: 720x480 YV12.
inline BITMAPINFO KxProbePicture(LONG width = 720, LONG height = 480) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 12;
    bi.bmiHeader.biCompression = KX_FOURCC_YV12;
    bi.bmiHeader.biSizeImage = static_cast<DWORD>(width * height / 2 * 3);
    return bi;
}
