// The AVIFile functions of the Video for Windows stand-in: files and streams
// over our own OpenDML RIFF writer (avifile_riff.h). Writing only: a file is
// created, its streams get their headers and formats, chunks are appended as
// they come, and the last release writes the indexes and the true counts.
// One lock per file: the capture threads write its streams concurrently.
#pragma once
#include <cstdint>

#include "kestro/wintypes.h"
#include "vfw.h"  // AVIIF_KEYFRAME and the FOURCC helpers

#define KXAVIFILE_API __attribute__((visibility("default")))

using AVIRESULT = int32_t;

struct KxAviFile;
struct KxAviStream;
using PAVIFILE = KxAviFile*;
using PAVISTREAM = KxAviStream*;

constexpr AVIRESULT AVIERR_OK = 0;
constexpr AVIRESULT AVIERR_UNSUPPORTED = static_cast<AVIRESULT>(0x80044065u);
constexpr AVIRESULT AVIERR_BADFORMAT = static_cast<AVIRESULT>(0x80044066u);
constexpr AVIRESULT AVIERR_MEMORY = static_cast<AVIRESULT>(0x80044067u);
constexpr AVIRESULT AVIERR_BADPARAM = static_cast<AVIRESULT>(0x8004406Au);
constexpr AVIRESULT AVIERR_FILEWRITE = static_cast<AVIRESULT>(0x8004406Eu);
constexpr AVIRESULT AVIERR_FILEOPEN = static_cast<AVIRESULT>(0x80044073u);
constexpr AVIRESULT AVIERR_READONLY = static_cast<AVIRESULT>(0x80044072u);
constexpr AVIRESULT AVIERR_NOCOMPRESSOR = static_cast<AVIRESULT>(0x80044071u);

// Open modes of AVIFileOpenA.
constexpr UINT AVIFILE_OF_WRITE = 0x0001;
constexpr UINT AVIFILE_OF_CREATE = 0x1000;

constexpr DWORD AVICOMPRESSF_INTERLEAVE = 0x01;
constexpr DWORD AVICOMPRESSF_DATARATE = 0x02;
constexpr DWORD AVICOMPRESSF_KEYFRAMES = 0x04;
constexpr DWORD AVICOMPRESSF_VALID = 0x08;

struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    struct {
        LONG left, top, right, bottom;
    } rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};

struct AVICOMPRESSOPTIONS {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwKeyFrameEvery;
    DWORD dwQuality;
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    void* lpFormat;
    DWORD cbFormat;
    void* lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
};

KXAVIFILE_API void AVIFileInit();
KXAVIFILE_API void AVIFileExit();
// Only writing is offered: mode must hold AVIFILE_OF_WRITE.
KXAVIFILE_API AVIRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, void* handler);
KXAVIFILE_API AVIRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info);
// A stream that compresses into `source` with the options' codec. Setting its
// format stores the codec's output format in `source`.
KXAVIFILE_API AVIRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source,
                                                const AVICOMPRESSOPTIONS* options, void* handler);
KXAVIFILE_API AVIRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, const void* format, LONG bytes);
// Appends one chunk; `start` is where the caller thinks it goes, the chunk
// always goes at the end.
KXAVIFILE_API AVIRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* data, LONG bytes,
                                       DWORD flags, LONG* samplesWritten, LONG* bytesWritten);
KXAVIFILE_API AVIRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size);
KXAVIFILE_API uint32_t AVIStreamAddRef(PAVISTREAM stream);
KXAVIFILE_API uint32_t AVIStreamRelease(PAVISTREAM stream);
KXAVIFILE_API uint32_t AVIFileAddRef(PAVIFILE file);
// The last reference (streams hold one each) finishes the file.
KXAVIFILE_API uint32_t AVIFileRelease(PAVIFILE file);

// Tests: files created from now on start a new RIFF after `bytes` (0: the
// standard 1 GiB), to reach the OpenDML layout without gigabytes.
KXAVIFILE_API void KxAviSetRiffLimitForTest(uint64_t bytes);
