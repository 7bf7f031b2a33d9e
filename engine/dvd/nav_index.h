// DVD navigation: the navigation index side file that the multiplexer writes
// beside the first VOB of each title, and the navigation pack bodies.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/mpeg/picture_type.h"

namespace kx::engine {

constexpr uint32_t kDvdSector = 2048;
constexpr uint32_t kNavMagic = 0x4143334E;  // "N3CA"
constexpr uint32_t kNavRecordBytes = 28;
constexpr uint32_t kNavTrailerBytes = 44;
constexpr uint32_t kPciBodyBytes = 979;
constexpr uint32_t kDsiBodyBytes = 1017;
// Offsets of the packet bodies inside a navigation pack.
constexpr uint32_t kPciBodyOffset = 45;
constexpr uint32_t kDsiStartOffset = 1024;
constexpr uint32_t kDsiBodyOffset = 1031;

// One VOBU. Sectors count from the first pack of the title's first VOB file;
// time stamps are 27 MHz ticks as written in the stream.
struct NavRecord {
    int32_t navPackSector = 0;
    int64_t firstPts = 0;  // first picture in display order
    int32_t audioSector = 0;  // 0: no audio pack in the VOBU
    int32_t ref1EndSector = 0;  // 0: not recorded
    int32_t ref2EndSector = 0;
    int32_t ref3EndSector = 0;
};

struct NavTrailer {
    uint32_t magic = kNavMagic;
    int32_t audioChannels = 2;  // 0: the title has no sound
    int32_t frameRateCode = 3;
    int32_t gopLength = 12;
    int32_t aspectCode = 0;
    int32_t pulldown = 0;
    int32_t recordCount = 0;
    int64_t firstPts = 0;
    int64_t lastPts = 0;
};

void EncodeNavRecord(const NavRecord& r, uint8_t out[kNavRecordBytes]);
NavRecord DecodeNavRecord(const uint8_t in[kNavRecordBytes]);
void EncodeNavTrailer(const NavTrailer& t, uint8_t out[kNavTrailerBytes]);
NavTrailer DecodeNavTrailer(const uint8_t in[kNavTrailerBytes]);

// "VTS_01_1.VOB" -> "VTS_01_1.VOB.nav"
std::string NavIndexPath(const std::string& vobPath);

struct NavIndex {
    std::vector<NavRecord> records;
    NavTrailer trailer;
    // The recording was cut short (full disk, killed process): the file ends
    // without a trailer, and the trailer holds only defaults.
    bool cut = false;
};

// Reads and checks a navigation index file. False with a reason when it is
// missing, damaged or holds no VOBU. The IFO writer deletes the file once its
// title set is built, so a failed run can be repeated.
bool ReadNavIndex(const std::string& path, NavIndex* out, std::string* error);

// Reads the whole records of an index whose trailer was never written. False
// when the file ends with a trailer (then it is damaged, not cut) or holds no
// whole record.
bool ReadCutNavIndex(const std::string& path, NavIndex* out, std::string* error);

// The greatest time stamp a navigation index may carry: 2^33 ticks of 90 kHz.
constexpr int64_t kMaxNavPts = (int64_t{1} << 33) * 300;

// Writes the navigation index file of one title while the multiplexer runs,
// and follows the pictures and packs of each VOBU to fill its record.
class CNavIndexWriter {
public:
    CNavIndexWriter() = default;
    ~CNavIndexWriter();
    CNavIndexWriter(const CNavIndexWriter&) = delete;
    CNavIndexWriter& operator=(const CNavIndexWriter&) = delete;

    // Starts the file of a title (the VOB path; ".nav" is appended). The
    // trailer fields set by SetInfo carry over from title to title.
    bool Open(const std::string& vobPath);
    // Writes the last record and the trailer. hasAudio false declares no sound.
    void Finish(bool hasAudio);
    // The VOB data stopped reaching the disk: no later record may be written,
    // and the file is left without a trailer so that readers see it cut.
    void Freeze() { frozen_ = true; }
    // Forces what was written to the disk (the end of every part).
    void Sync();
    bool IsOpen() const { return fd_ >= 0; }
    void ResetInfo() { info_ = NavTrailer{}; }
    void SetInfo(int32_t audioChannels, int32_t frameRateCode, int32_t gopLength, int32_t pulldown,
                 int32_t aspectCode);

    // A picture enters the multiplexer (in coding order), with its size.
    void NotePicture(PictureType type, uint32_t size, int display, int64_t pts);
    // The navigation pack of a new VOBU goes out at this sector.
    void BeginVobu(uint32_t sector, int64_t iPicturePts);
    // A pack with `videoBytes` bytes of video goes out at this sector.
    void NoteVideoPack(uint32_t videoBytes, uint32_t sector);
    void NoteAudioPack(uint32_t sector);

    int32_t VobuCount() const { return vobuCount_; }
    const NavRecord& Current() const { return record_; }

    // The PCI and DSI bodies of a navigation pack as the multiplexer writes them.
    static void FillPci(uint8_t body[kPciBodyBytes], uint32_t sector);
    static void FillDsi(uint8_t body[kDsiBodyBytes], uint32_t sector, int64_t scr);

private:
    void AppendRecord();
    static constexpr int kQueue = 256;
    struct Pending {
        PictureType type;
        uint32_t left;
    };

    // Unbuffered: each record is in the file as soon as its VOBU is.
    int fd_ = -1;
    bool frozen_ = false;
    std::string path_;
    NavTrailer info_;
    NavRecord record_;
    bool recordOpen_ = false;
    int32_t vobuCount_ = 0;
    int32_t written_ = 0;
    bool firstSeen_ = false;
    Pending pending_[kQueue] = {};
    int pendingHead_ = 0, pendingCount_ = 0;
};

}  // namespace kx::engine
