// The AVIFile functions on our RIFF writer: OpenDML layout, indexes, header
// bytes, one lock per file, and what a failing disk leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <thread>
#include <vector>

#include "avi_reader.h"
#include "neighbours/vfw/avifile.h"
#include "testutil.h"

namespace {

using kx::test::ReadAvi;

// Packs four characters into a DWORD with the first in the low byte, so Fcc("vids") has 'v' in
// bits 0–7 and 's' in bits 24–31, which is their order on disk when the value is stored
// little-endian.
constexpr DWORD Fcc(const char (&s)[5]) {
    return static_cast<DWORD>(static_cast<uint8_t>(s[0])) | static_cast<DWORD>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(s[2])) << 16 | static_cast<DWORD>(static_cast<uint8_t>(s[3])) << 24;
}

// Builds a 40-byte bitmap info header with size, width, height, one plane, bit count and
// compression at offsets 0, 4, 8, 12, 14 and 16; every later field stays zero, and memcpy copies
// the values in host byte order.
std::vector<uint8_t> BitmapHeader(int32_t w, int32_t h, DWORD compression, uint16_t bits) {
    std::vector<uint8_t> b(40, 0);
    const uint32_t size = 40;
    const uint16_t planes = 1;
    std::memcpy(&b[0], &size, 4);
    std::memcpy(&b[4], &w, 4);
    std::memcpy(&b[8], &h, 4);
    std::memcpy(&b[12], &planes, 2);
    std::memcpy(&b[14], &bits, 2);
    std::memcpy(&b[16], &compression, 4);
    return b;
}

// A file with a picture stream (odd chunk sizes, every third a key frame)
// and a byte-counted sound stream.
struct TwoStreams {
    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr, audio = nullptr;
    // Creates the file and both streams and sets both formats before any data is written, because
    // once chunks follow the headers the writer refuses format changes and new streams (see
    // HeadersGoInAsGiven).
    explicit TwoStreams(const std::string& path) {
        EXPECT_EQ(AVIFileOpenA(&file, path.c_str(), AVIFILE_OF_WRITE | AVIFILE_OF_CREATE, nullptr), AVIERR_OK);
        AVISTREAMINFOA vi{};
        vi.fccType = Fcc("vids");
        vi.fccHandler = Fcc("TEST");
        vi.dwScale = 1000;
        // 25000 / 1000 gives 25 frames per second.
        vi.dwRate = 25000;
        vi.dwQuality = 0xFFFFFFFFu;
        EXPECT_EQ(AVIFileCreateStreamA(file, &video, &vi), AVIERR_OK);
        const auto bih = BitmapHeader(64, 48, Fcc("TEST"), 12);
        EXPECT_EQ(AVIStreamSetFormat(video, 0, bih.data(), 40), AVIERR_OK);
        AVISTREAMINFOA ai{};
        ai.fccType = Fcc("auds");
        ai.dwScale = 1;
        ai.dwRate = 28000;
        // With a sample size of 1 the stream length counts bytes, so each 672-byte chunk adds 672
        // to it.
        ai.dwSampleSize = 1;
        std::strcpy(ai.szName, "Audio Stream");
        EXPECT_EQ(AVIFileCreateStreamA(file, &audio, &ai), AVIERR_OK);
        // An 18-byte format block whose first four bytes are set and whose rest is zero;
        // HeadersGoInAsGiven checks its size.
        const uint8_t wave[18] = {0x50, 0, 2, 0};
        EXPECT_EQ(AVIStreamSetFormat(audio, 0, wave, sizeof wave), AVIERR_OK);
    }
    // Writes frame n as 1001 + n % 7 bytes (1001 to 1007) filled with n's low byte, marks it a key
    // frame when n is a multiple of 3, and succeeds only if the writer reports every byte written.
    bool Frame(int n) {
        std::vector<uint8_t> data(1001 + n % 7, static_cast<uint8_t>(n));
        LONG bytes = 0;
        return AVIStreamWrite(video, n, 1, data.data(), static_cast<LONG>(data.size()), n % 3 == 0 ? AVIIF_KEYFRAME : 0,
                              nullptr, &bytes) == AVIERR_OK &&
               bytes == static_cast<LONG>(data.size());
    }
    // Writes one 672-byte chunk filled with n's low byte; unlike Frame, it does not ask how many
    // bytes were written.
    bool Sound(int n) {
        std::vector<uint8_t> data(672, static_cast<uint8_t>(n));
        return AVIStreamWrite(audio, n, 1, data.data(), 672, 0, nullptr, nullptr) == AVIERR_OK;
    }
    // The streams are released before the file that owns them.
    void Release() {
        AVIStreamRelease(video);
        AVIStreamRelease(audio);
        AVIFileRelease(file);
    }
};

// Every standard index entry names a chunk of its stream with the listed
// size; idx1 lists exactly the first RIFF's chunks.
void ExpectConsistentIndexes(const std::string& path, const kx::test::AviView& v, size_t firstRiffChunks) {
    // Standard index entries hold absolute file offsets, so each one is read straight back and
    // must name this stream's chunk id and the listed size.
    for (const auto& s : v.streams) {
        for (const auto& e : s.indexed) {
            uint32_t id = 0, size = 0;
            ASSERT_TRUE(kx::test::ChunkAt(path, e.offset, &id, &size));
            EXPECT_EQ(id, s.chunkId);
            EXPECT_EQ(size, e.size);
        }
    }
    // idx1 offsets are relative to the first movi list, so they are rebased before the same check.
    EXPECT_EQ(v.idx1.size(), firstRiffChunks);
    for (const auto& e : v.idx1) {
        uint32_t id = 0, size = 0;
        ASSERT_TRUE(kx::test::ChunkAt(path, v.firstMoviFcc + e.offset + 8, &id, &size));
        EXPECT_EQ(id, e.id);
        EXPECT_EQ(size, e.size);
    }
}

TEST(AviFile, OpenDmlLayoutIndexesEveryRiff) {
    kx::test::TempDir tmp;
    const std::string path = tmp / "odml.avi";
    // 64 KiB per RIFF; 300 frame-and-sound pairs come to about 500 KB, enough for several RIFFs.
    const uint64_t limit = 64 * 1024;
    // The limit is set only around the open and cleared right after it, so the file has to keep
    // the value it saw when it was created.
    KxAviSetRiffLimitForTest(limit);
    TwoStreams f(path);
    KxAviSetRiffLimitForTest(0);
    const int frames = 300;
    for (int n = 0; n < frames; ++n) {
        ASSERT_TRUE(f.Frame(n));
        ASSERT_TRUE(f.Sound(n));
    }
    f.Release();

    const auto v = ReadAvi(path);
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_GE(v.riffTypes.size(), 4u);
    // Every RIFF after the first must be an AVIX list, the OpenDML extension.
    for (size_t i = 1; i < v.riffTypes.size(); ++i) EXPECT_EQ(v.riffTypes[i], "AVIX");
    // A RIFF size excludes its 8-byte header, so size + 8 is the whole list on disk.
    for (uint64_t size : v.riffSizes) EXPECT_LE(size + 8, limit);
    ASSERT_EQ(v.streams.size(), 2u);
    const auto& video = v.streams[0];
    const auto& audio = v.streams[1];
    // One standard index per RIFF and stream, reaching every chunk.
    EXPECT_EQ(video.super.size(), v.riffTypes.size());
    EXPECT_EQ(audio.super.size(), v.riffTypes.size());
    ASSERT_EQ(video.indexed.size(), static_cast<size_t>(frames));
    ASSERT_EQ(audio.indexed.size(), static_cast<size_t>(frames));
    uint32_t duration = 0;
    // The super index durations, added together, must cover every frame whichever RIFF holds it.
    for (const auto& e : video.super) duration += e.duration;
    EXPECT_EQ(duration, static_cast<uint32_t>(frames));
    for (int n = 0; n < frames; ++n) {
        EXPECT_EQ(video.indexed[n].key, n % 3 == 0) << n;
        EXPECT_EQ(video.indexed[n].size, 1001u + n % 7) << n;
    }
    // Sound chunks are key frames whatever the caller says: readers seek in them.
    for (const auto& e : audio.indexed) EXPECT_TRUE(e.key);
    for (const auto& e : v.idx1)
        if (e.id == audio.chunkId) EXPECT_EQ(e.flags & 0x10u, 0x10u);
    // The counts: every frame in dmlh and strh, the first RIFF's in avih.
    EXPECT_TRUE(v.hasDmlh);
    EXPECT_EQ(v.dmlhTotalFrames, static_cast<uint32_t>(frames));
    EXPECT_EQ(video.Length(), static_cast<uint32_t>(frames));
    EXPECT_EQ(audio.Length(), 672u * frames);  // sample size 1: bytes
    ASSERT_TRUE(v.hasIdx1);
    size_t firstVideo = 0;
    for (const auto& e : v.idx1) firstVideo += e.id == video.chunkId;
    // avih counts only the first RIFF's frames, which are the video entries in idx1; there are
    // fewer than 300 because the file was split.
    EXPECT_EQ(v.avihTotalFrames, firstVideo);
    EXPECT_LT(firstVideo, static_cast<size_t>(frames));
    // For each stream, the first standard index's size minus its 32-byte header, divided by 8
    // bytes per entry, counts that stream's chunks in the first RIFF (a size of 352 means 40
    // chunks); the two counts together are what idx1 must hold.
    ExpectConsistentIndexes(path, v, video.super.empty() ? 0 : (video.super[0].size - 32) / 8 + (audio.super[0].size - 32) / 8);
}

TEST(AviFile, HeadersGoInAsGiven) {
    kx::test::TempDir tmp;
    const std::string path = tmp / "hdr.avi";
    TwoStreams f(path);
    ASSERT_TRUE(f.Frame(0));
    ASSERT_TRUE(f.Sound(0));
    // The room in the header is fixed once data follows it.
    const auto other = BitmapHeader(32, 32, Fcc("TEST"), 12);
    // After data has been written, a header of another size is refused, and so is a late stream,
    // whose pointer must stay null.
    EXPECT_NE(AVIStreamSetFormat(f.video, 0, other.data(), 40), AVIERR_OK);
    AVISTREAMINFOA info{};
    PAVISTREAM late = nullptr;
    EXPECT_NE(AVIFileCreateStreamA(f.file, &late, &info), AVIERR_OK);
    EXPECT_EQ(late, nullptr);
    f.Release();

    const auto v = ReadAvi(path);
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_EQ(v.streams.size(), 2u);
    EXPECT_EQ(v.streams[0].Type(), "vids");
    // U32(4) reads the handler field of the stream header.
    EXPECT_EQ(v.streams[0].U32(4), Fcc("TEST"));
    EXPECT_EQ(v.streams[0].Scale(), 1000u);
    EXPECT_EQ(v.streams[0].Rate(), 25000u);
    EXPECT_EQ(v.streams[0].strf, BitmapHeader(64, 48, Fcc("TEST"), 12));
    // The video stream was created without a name, so no name chunk is expected.
    EXPECT_FALSE(v.streams[0].hasName);
    EXPECT_EQ(v.streams[1].Type(), "auds");
    EXPECT_EQ(v.streams[1].U32(44), 1u);  // sample size
    EXPECT_EQ(v.streams[1].Rate(), 28000u);
    EXPECT_EQ(v.streams[1].strf.size(), 18u);
    EXPECT_EQ(v.streams[1].name, "Audio Stream");
}

TEST(AviFile, Refusals) {
    kx::test::TempDir tmp;
    // Preset to a non-null value so the check below proves that a failed open writes nullptr.
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenA(&file, (tmp / "no/such/folder.avi").c_str(), AVIFILE_OF_WRITE | AVIFILE_OF_CREATE, nullptr),
              AVIERR_FILEOPEN);
    EXPECT_EQ(file, nullptr);
    // Without the write flag the open is refused.
    EXPECT_NE(AVIFileOpenA(&file, (tmp / "read.avi").c_str(), 0, nullptr), AVIERR_OK);
    // The write flag alone, without create, still opens a path that does not exist yet.
    ASSERT_EQ(AVIFileOpenA(&file, (tmp / "x.avi").c_str(), AVIFILE_OF_WRITE, nullptr), AVIERR_OK);
    AVISTREAMINFOA vi{};
    vi.fccType = Fcc("vids");
    PAVISTREAM s = nullptr;
    EXPECT_EQ(AVIFileCreateStreamA(file, &s, &vi), AVIERR_BADPARAM);  // no rate
    vi.dwScale = vi.dwRate = 1;
    ASSERT_EQ(AVIFileCreateStreamA(file, &s, &vi), AVIERR_OK);
    const uint8_t data[4] = {};
    EXPECT_EQ(AVIStreamWrite(s, 0, 1, data, 4, 0, nullptr, nullptr), AVIERR_BADFORMAT);  // no format yet
    // No format is set here either, yet a null buffer gives BADPARAM, so the argument check comes
    // before the format check.
    EXPECT_EQ(AVIStreamWrite(s, 0, 1, nullptr, 4, 0, nullptr, nullptr), AVIERR_BADPARAM);
    AVIStreamRelease(s);
    AVIFileRelease(file);
}

TEST(AviFile, BothCaptureThreadsWriteOneFile) {
    kx::test::TempDir tmp;
    const std::string path = tmp / "threads.avi";
    // 256 KiB per RIFF; 2000 pairs of about 1.7 KB each fill several RIFFs while both threads
    // write.
    KxAviSetRiffLimitForTest(256 * 1024);
    TwoStreams f(path);
    KxAviSetRiffLimitForTest(0);
    const int n = 2000;
    // Sound comes from a second thread while frames come from this one, both through the same file
    // object.
    std::thread sound([&] {
        for (int i = 0; i < n; ++i) EXPECT_TRUE(f.Sound(i));
    });
    for (int i = 0; i < n; ++i) EXPECT_TRUE(f.Frame(i));
    sound.join();
    f.Release();
    const auto v = ReadAvi(path);
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_EQ(v.streams.size(), 2u);
    EXPECT_EQ(v.streams[0].indexed.size(), static_cast<size_t>(n));
    EXPECT_EQ(v.streams[1].indexed.size(), static_cast<size_t>(n));
    EXPECT_EQ(v.dmlhTotalFrames, static_cast<uint32_t>(n));
    // How the two threads interleave decides what the first RIFF holds, so idx1's own size is
    // passed and only each entry's chunk is checked.
    ExpectConsistentIndexes(path, v, v.idx1.size());
}

// A file-size limit stands for a full disk: the write that does not fit
// fails, later ones too, and the release still leaves an indexed file whose
// counts match what it holds.
TEST(AviFile, FullDiskLeavesAnIndexedFile) {
    kx::test::TempDir tmp;
    const std::string path = tmp / "full.avi";
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
    // process.
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    // 300 KiB; at about 1.7 KB per frame-and-sound pair, writing stops well before 1000 pairs but
    // after more than 10.
    small.rlim_cur = 300 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int written = 0;
    {
        TwoStreams f(path);
        for (int n = 0; n < 1000; ++n) {
            if (!f.Frame(n)) break;
            ++written;
            // written counts frames, so when a sound write fails, the frame written just before it
            // is still counted.
            if (!f.Sound(n)) break;
        }
        // After a write has failed, the file refuses further writes, even for a frame number far
        // ahead.
        EXPECT_FALSE(f.Frame(5000));  // nothing more goes in
        f.Release();
    }
    // The limit and the handler are restored before the asserts, so a failed check cannot leave
    // them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_GT(written, 10);
    ASSERT_LT(written, 1000);

    const auto v = ReadAvi(path);
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_EQ(v.streams.size(), 2u);
    const auto& video = v.streams[0];
    EXPECT_GT(video.indexed.size(), 10u);
    EXPECT_EQ(video.Length(), video.indexed.size());
    EXPECT_EQ(v.dmlhTotalFrames, video.indexed.size());
    EXPECT_EQ(v.avihTotalFrames, video.indexed.size());
    EXPECT_EQ(v.streams[1].Length(), 672u * v.streams[1].indexed.size());
    // Only one RIFF fits under the limit, and its size must reach the end of the file, so no
    // partly written data is left after it.
    EXPECT_EQ(v.riffSizes[0] + 8, v.fileSize);
    ExpectConsistentIndexes(path, v, video.indexed.size() + v.streams[1].indexed.size());
}

}  // namespace
