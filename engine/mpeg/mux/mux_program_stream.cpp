#include "mux_program_stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <limits>
#include <new>

#include "engine/engine_notifier.h"
#include "engine/mpeg/video/mpeg_video_params.h"
#include "engine/write_failure.h"

namespace kx::engine {
namespace {

struct TypeRow {
    uint32_t packSize;
    uint32_t muxRate;      // units of 50 bytes/s
    uint32_t timingBytes;  // bytes per pack for the clock
    int64_t startDelay;    // 90 kHz units
};

// Index: MuxOutputType.
constexpr TypeRow kRows[7] = {
    {0, 0, 0, 0},
    {2048, 4150, 2048, 28750},
    {2324, 3528, 2352, 28750},
    {2324, 3528, 2352, 28750},
    {2048, 25200, 2048, 17044},
    {2324, 6972, 2324, 39876},
    {2048, 25200, 2048, 17044},
};

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kAnyTime = std::numeric_limits<int64_t>::min();
constexpr int64_t kQueueSpan = 81000000;  // 3 s of pictures wait before multiplexing
constexpr uint32_t kVcdAudioTail = 20;    // zero bytes that end a VCD audio pack

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool IsEmptyFile(FILE* f) {
    struct stat st;
    return f && ::fstat(fileno(f), &st) == 0 && st.st_size == 0;
}

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Opens a file of the recording for writing, emptied. A DVD's VOB files are
// locked as the output's advisory lock locks a file (platform/output_lock),
// before anything is cut: a second recording into a VOB of a folder being
// recorded is refused, whichever of the two began first. *busy tells that
// case from the others (errno holds the reason).
FILE* OpenOutputFile(const char* path, bool lock, bool* busy) {
    *busy = false;
    if (!lock) return std::fopen(path, "wb+");
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0 || ::ftruncate(fd, 0) != 0) {
        const int why = errno;
        *busy = rc != 0 && why == EWOULDBLOCK;
        ::close(fd);
        errno = why;
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "wb+");  // the lock lives as long as the stream
    if (!f) {
        const int why = errno;
        ::close(fd);
        errno = why;
    }
    return f;
}

void ReportBusyVob(const char* path) {
    const std::string text = "The DVD file " + std::string(path) +
                             " is being written by another recording: a second recording into it is refused.";
    NotifyUser(NoticeLevel::Stop, "STOP", text.c_str());
}

}  // namespace

std::string UpperCaseFileName(const std::string& path) {
    std::string out = path;
    size_t slash = out.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    for (size_t i = start; i < out.size(); ++i) out[i] = char(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

// ---- buffer model ----

void CProgramStreamMuxer::BufferModel::Reset(uint32_t bufferSize) {
    if (!units) {
        cap = 8192;
        units.reset(new Unit[cap]);
    }
    head = count = 0;
    total = 0;
    size = bufferSize;
}

void CProgramStreamMuxer::BufferModel::Push(int64_t removal, uint32_t bytes) {
    if (!units || bytes == 0) return;
    if (count > 0) {
        Unit& last = units[(head + count - 1) % cap];
        if (last.removal == removal) {
            last.bytes += bytes;
            total += bytes;
            return;
        }
    }
    if (count == cap) {  // keep the newest; the model only grows more lenient
        total -= units[head].bytes;
        head = (head + 1) % cap;
        --count;
    }
    units[(head + count) % cap] = Unit{removal, bytes};
    ++count;
    total += bytes;
}

// A unit counts as gone one 90 kHz period after its decoding time, so the
// time stamps' coarser clock never lets a reader see it still in the buffer.
constexpr int64_t kRemovalSlack = 300;

void CProgramStreamMuxer::BufferModel::Expire(int64_t now) {
    while (count > 0 && units[head].removal + kRemovalSlack <= now) {
        total -= units[head].bytes;
        head = (head + 1) % cap;
        --count;
    }
}

int64_t CProgramStreamMuxer::BufferModel::FreeTime(uint32_t n) const {
    if (total + n <= size) return kAnyTime;
    uint64_t left = total;
    for (uint32_t i = 0; i < count; ++i) {
        const Unit& u = units[(head + i) % cap];
        left -= u.bytes;
        if (left + n <= size) return u.removal + kRemovalSlack;
    }
    return count ? units[(head + count - 1) % cap].removal + kRemovalSlack : kAnyTime;
}

// ---- component ----

CProgramStreamMuxer::CProgramStreamMuxer() = default;

CProgramStreamMuxer::~CProgramStreamMuxer() { Close(); }

bool CProgramStreamMuxer::Init() {
    Close();
    ResetFields();
    return true;
}

void CProgramStreamMuxer::ResetFields() {
    packsInFile_ = 0;
    muxRate_ = 0;
    muxRateFixed_ = false;
    scr_ = scrStep_ = 0;
    packSize_ = timingBytes_ = 0;
    heldPts_ = heldDts_ = 0;
    SetOutputType(MuxOutputType::None);
    ended_ = writeFailed_ = false;
    marked_ = 0;
    timeOffset_ = 0;
    lateUnits_ = lateReported_ = 0;
    queueHead_ = queueCount_ = unitWritePos_ = 0;
    carryLen_ = 0;
    carrySegCount_ = 0;
    sector_ = 0;
    outputPath_.clear();
    navInfo_ = NavInfo{};
    nav_.ResetInfo();
}

void CProgramStreamMuxer::SetOutputType(MuxOutputType type) {
    muxType_ = type;
    isMpeg2_ = type == MuxOutputType::Mpeg2Program || type == MuxOutputType::Svcd || type == MuxOutputType::DvdVob;
    isVcd_ = type == MuxOutputType::VcdNonStandard || type == MuxOutputType::VcdPadded;
    isPaddedVcd_ = type == MuxOutputType::VcdPadded;
    isDvd_ = type == MuxOutputType::DvdVob;
    isPlainMpeg1_ = type == MuxOutputType::Mpeg1System;
}

I_QXUNKNOWN* CreateProgramStreamMuxer() { return QxSharedFactory<CProgramStreamMuxer>(); }

bool CProgramStreamMuxer::Open(const char* path, int32_t type) {
    if (IsOpen()) Close();
    if (type < int32_t(MuxOutputType::Mpeg1System) || type > int32_t(MuxOutputType::DvdVob) || !path) return false;
    const TypeRow& row = kRows[type];
    if (!unitBuffer_) unitBuffer_ = AllocateLargeBuffer(kUnitRingBytes + 1024);
    if (!unitBuffer_) return false;
    bool busy = false;
    FILE* f = OpenOutputFile(path, type == int32_t(MuxOutputType::DvdVob), &busy);
    if (!f && busy) {
        ReportBusyVob(path);
        ResetFields();
        return false;
    }
    if (!f) {
        const int why = errno;
        const std::string folder = FolderOf(path);
        const std::string text = "The destination MPEG/DVD file " + std::string(path) +
                                 " can not be created (" + std::strerror(why) + "): make sure the folder " +
                                 folder + " exists and its disk " + DiskOfFolder(folder) + " can be written.";
        NotifyUser(NoticeLevel::Stop, "STOP", text.c_str());
        ResetFields();
        return false;
    }
    ResetFields();
    output_ = f;
    outputPath_ = path;
    SetOutputType(MuxOutputType(type));
    packSize_ = row.packSize;
    timingBytes_ = row.timingBytes;
    muxRate_ = row.muxRate;
    // The plain MPEG-1 kind has no fixed channel: its rate is taken from the
    // data once the first pictures are queued.
    muxRateFixed_ = !isPlainMpeg1_;
    scrStep_ = CeilDiv(int64_t(timingBytes_) * 540000, muxRate_);
    if (!isMpeg2_) scrStep_ = CeilDiv(scrStep_, 300) * 300;
    pack_.Configure(packSize_, isMpeg2_, isVcd_);
    timeOffset_ = row.startDelay * 300;
    scr_ = 1;
    if (isDvd_) nav_.Open(path);

    Stream& v = streams_[0];
    v.type = MuxStreamType::Video;
    v.number = 0;
    v.lead = row.startDelay * 300;
    v.firstPacket = true;
    v.model.Reset(VideoBufferBytes());
    for (int i = 1; i < 7; ++i) {
        streams_[i].type = MuxStreamType::None;
        streams_[i].ring.Free();
    }
    return true;
}

void CProgramStreamMuxer::Close() {
    if (!IsOpen()) return;
    if (isDvd_) DvdClose();
    // A part begun after the disk filled holds nothing: it goes; so does the
    // file of an output that never began (a job whose open failed after the
    // multiplexer's: closed without a flush, nothing written).
    const bool empty = (writeFailed_ || !ended_) && IsEmptyFile(output_);
    const bool titleEmpty = empty && isDvd_ && sector_ == 0;
    if (output_) std::fclose(output_);
    if (empty) std::remove(outputPath_.c_str());
    if (titleEmpty) std::remove(NavIndexPath(outputPath_).c_str());
    output_ = nullptr;
    DropPendingFiles();
    for (auto& s : streams_) {
        s.type = MuxStreamType::None;
        s.ring.Free();
        s.overflowReported = false;
    }
    unitBuffer_.reset();
    ResetFields();
}

void CProgramStreamMuxer::DropPendingFiles() {
    for (PendingFile& p : pending_) {
        std::fclose(p.file);
        std::remove(p.path.c_str());  // created by us and never written
    }
    pending_.clear();
    marked_ = 0;
}

int64_t CProgramStreamMuxer::QueuedBytesOfLastFile() const {
    // The last file asked for begins with the last marked picture; with none
    // asked for, everything queued goes into the current file.
    uint32_t from = 0;
    int64_t fromPts = 0;
    if (!pending_.empty()) {
        for (uint32_t i = queueCount_; i-- > 0;) {
            const QueuedUnit& q = queue_[(queueHead_ + i) % (kMaxQueued + 1)];
            if (q.newFile) {
                from = i;
                fromPts = q.pts;
                break;
            }
        }
    }
    uint64_t video = pending_.empty() ? carryLen_ : 0;
    int64_t firstTime = 0, lastTime = 0;
    for (uint32_t i = from; i < queueCount_; ++i) {
        const QueuedUnit& q = queue_[(queueHead_ + i) % (kMaxQueued + 1)];
        video += q.size;
        const int64_t t = q.dts ? q.dts : q.pts;
        if (i == from) firstTime = t;
        lastTime = t;
    }
    uint64_t audio = 0;
    for (int i = 1; i < 7; ++i) {
        const Stream& s = streams_[i];
        if (s.type == MuxStreamType::None) continue;
        const uint64_t all = s.ring.Available();
        audio += fromPts ? all - std::min(all, s.ring.BytesBeforePts(fromPts)) : all;
    }
    // Each pack carries its headers besides the data.
    const uint64_t payload = packSize_ > 64 ? packSize_ - 40 : packSize_;
    int64_t bytes = static_cast<int64_t>((video + audio + payload - 1) / payload) * packSize_;
    if (isPaddedVcd_ && queueCount_ > from) {
        // The constant-rate VCD fills idle time with padding: its files grow
        // with the time the pictures span, not with their data.
        const int64_t span = std::max<int64_t>(0, lastTime - (pending_.empty() ? scr_ : firstTime));
        bytes = std::max<int64_t>(bytes, span * int64_t(muxRate_) * 50 / 27000000);
    }
    return bytes;
}

int64_t CProgramStreamMuxer::GetBytesWritten() {
    // A file asked for whose first picture has not come yet: nothing to say
    // of it (and the file being ended must not be asked for again).
    if (marked_ < pending_.size()) return 0;
    // What is written, and what the queue still holds for the file: counting
    // only what is written let a part run over its size by the seconds of
    // pictures the queue holds.
    const int64_t written = pending_.empty() ? int64_t(packSize_) * int64_t(packsInFile_) : 0;
    return written + QueuedBytesOfLastFile();
}

int32_t CProgramStreamMuxer::NextOutputFile(const char* path) {
    if (!IsOpen() || !path || !*path || writeFailed_) return 0;
    // A second request before the next I picture: the newer path wins.
    const bool replace = marked_ < pending_.size();
    if (replace && pending_.back().path == path) return 1;  // asked for already
    if (!replace && pending_.size() >= kMaxPendingFiles) return 0;
    bool busy = false;
    FILE* f = OpenOutputFile(path, isDvd_, &busy);
    if (!f) {
        if (busy) ReportBusyVob(path);
        return 0;
    }
    if (replace) {
        PendingFile& last = pending_.back();
        std::fclose(last.file);
        if (last.path != path) std::remove(last.path.c_str());
        pending_.pop_back();
    }
    pending_.push_back(PendingFile{f, path});
    return 1;
}

int32_t CProgramStreamMuxer::AddStream(int32_t type, int32_t bitRate) {
    if (!IsOpen()) return 0;
    if (type != int32_t(MuxStreamType::MpegAudio) && type != int32_t(MuxStreamType::Ac3)) return 0;
    if (bitRate < 8000) return 0;  // the lead divides by bitRate / 8,000
    int slot = 0;
    int32_t number = 0;
    for (int i = 1; i < 7; ++i) {
        if (streams_[i].type == MuxStreamType(type)) number = std::max(number, streams_[i].number + 1);
        if (slot == 0 && streams_[i].type == MuxStreamType::None) slot = i;
    }
    if (slot == 0) return 0;
    Stream& s = streams_[slot];
    if (!s.ring.Allocate()) return 0;
    const uint32_t packHeader = isMpeg2_ ? 14 : 12;
    uint32_t packetHeader;
    if (type == int32_t(MuxStreamType::Ac3)) packetHeader = isMpeg2_ ? 18 : 15;
    else if (isPlainMpeg1_) packetHeader = 11;
    else if (isVcd_) packetHeader = 13 + kVcdAudioTail;
    else packetHeader = 14;
    s.payload = packSize_ - packHeader - packetHeader;
    s.lead = 108000000LL / (bitRate / 8000);
    s.bitRate = bitRate;
    s.number = number;
    s.firstPacket = true;
    s.overflowReported = false;
    s.model.Reset(type == int32_t(MuxStreamType::Ac3) ? 58 * 1024 : 32 * 128);
    s.type = MuxStreamType(type);
    return slot;
}

uint8_t* CProgramStreamMuxer::GetStreamBuffer(int32_t slot) {
    if (slot < 1 || slot > 6 || streams_[slot].type == MuxStreamType::None) return nullptr;
    return streams_[slot].ring.Staging();
}

bool CProgramStreamMuxer::CommitStreamData(int32_t slot, int32_t bytes, int64_t ts) {
    if (slot < 1 || slot > 6 || bytes <= 0) return false;
    Stream& s = streams_[slot];
    if (s.type == MuxStreamType::None) return false;
    if (!s.ring.Commit(uint32_t(bytes), ts != 0 ? ts + timeOffset_ : 0)) {
        if (!s.overflowReported) NotifyUser(NoticeLevel::Warning, "Warning", "Audio stream data overflow");
        s.overflowReported = true;
        return false;
    }
    s.overflowReported = false;
    return true;
}

// ---- picture queue ----

bool CProgramStreamMuxer::FindPlace(uint32_t size, uint32_t* offset) const {
    if (size > kUnitRingBytes) return false;
    if (queueCount_ == 0) {
        *offset = 0;
        return true;
    }
    const uint32_t oldest = queue_[queueHead_].offset;
    if (unitWritePos_ > oldest) {
        if (unitWritePos_ + size <= kUnitRingBytes) {
            *offset = unitWritePos_;
            return true;
        }
        if (size <= oldest) {
            *offset = 0;
            return true;
        }
        return false;
    }
    if (unitWritePos_ + size <= oldest) {
        *offset = unitWritePos_;
        return true;
    }
    return false;
}

bool CProgramStreamMuxer::PutVideoUnit(const uint8_t* data, int32_t size, int32_t pictureType, int32_t displayIndex,
                                       int64_t pts, int64_t dts) {
    if (!IsOpen() || ended_ || writeFailed_ || !data || size <= 0) return false;
    const PictureType type = PictureType(pictureType);
    if (pts != 0) pts += timeOffset_;
    if (dts != 0) dts += timeOffset_;
    // A requested switch begins the next file with the first I picture that
    // arrives after the request; what is queued before it ends the old file.
    const bool newFile = marked_ < pending_.size() && type == PictureType::I;
    if (newFile) ++marked_;
    for (;;) {
        uint32_t offset = 0;
        const bool fits = queueCount_ < kMaxQueued && FindPlace(uint32_t(size), &offset);
        if (fits) {
            const int64_t oldestPts = queueCount_ ? queue_[queueHead_].pts : 0;
            if (queueCount_ == 0 || pts < oldestPts || pts - oldestPts < kQueueSpan) {
                std::memcpy(unitBuffer_.get() + offset, data, size_t(size));
                QueuedUnit& q = queue_[(queueHead_ + queueCount_) % (kMaxQueued + 1)];
                q = QueuedUnit{offset, uint32_t(size), pts, dts, type, uint16_t(displayIndex), newFile};
                ++queueCount_;
                unitWritePos_ = offset + uint32_t(size);
                return true;
            }
        }
        if (queueCount_ == 0) {
            // Larger than the whole queue: multiplex it straight away.
            MuxPicture(data, uint32_t(size), type, pts, dts, newFile, displayIndex);
            return true;
        }
        MuxOldest();
    }
}

// The first group of pictures of a new file cannot show its leading B
// pictures when it is open: their forward reference stayed in the old file.
// Mark the link as broken so decoders skip them instead of showing garbage.
static void MarkBrokenLink(uint8_t* data, uint32_t size) {
    for (uint32_t i = 0; i + 8 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (data[i + 3] == 0x00) return;  // the picture begins: no GOP header
        if (data[i + 3] == 0xB8) {
            if ((data[i + 7] & 0x40) == 0) data[i + 7] |= 0x20;  // open GOP: broken_link
            return;
        }
    }
}

void CProgramStreamMuxer::MuxOldest() {
    const QueuedUnit q = queue_[queueHead_];
    // A DVD title plays on across its parts: only a new title breaks the link.
    if (q.newFile && !pending_.empty() && (!isDvd_ || DvdStartsTitle(pending_.front().path)))
        MarkBrokenLink(unitBuffer_.get() + q.offset, q.size);
    MuxPicture(unitBuffer_.get() + q.offset, q.size, q.type, q.pts, q.dts, q.newFile, q.display);
    queueHead_ = (queueHead_ + 1) % (kMaxQueued + 1);
    --queueCount_;
    if (queueCount_ == 0) unitWritePos_ = 0;
}

void CProgramStreamMuxer::Flush() {
    if (!IsOpen() || ended_) return;
    while (queueCount_ > 0) MuxOldest();
    WriteVideoTail();
    DrainAudio();
    WriteEndPack();
    ReportLateness();
    ended_ = true;
    // The recording ended before the next I picture: no part to begin.
    DropPendingFiles();
    if (output_ && std::fflush(output_) != 0) WriteFailed();
}

void CProgramStreamMuxer::GetScr(int64_t* scr) {
    if (scr) *scr = scr_;
}

int32_t CProgramStreamMuxer::GetPackCount() { return int32_t(sector_); }

void CProgramStreamMuxer::SetNavInfo(int32_t audioChannels, int32_t frameRateCode, int32_t gopLength,
                                     int32_t pulldown, int32_t aspectCode) {
    navInfo_ = NavInfo{audioChannels, frameRateCode, gopLength, pulldown, aspectCode};
    nav_.SetInfo(audioChannels, frameRateCode, gopLength, pulldown, aspectCode);
}

// ---- multiplexing ----

uint32_t CProgramStreamMuxer::VideoBufferBytes() const {
    // The plain MPEG-1 kind has no rate target and no size limit: its
    // pictures need the largest buffer MPEG-1 allows (the encoder declares
    // the same). VCD keeps the constrained 46 KiB.
    if (isMpeg2_) return 232 * 1024;
    return isPlainMpeg1_ ? kMpeg1OpenVbvBytes : 46 * 1024;
}

uint32_t CProgramStreamMuxer::AudioStreamCount() const {
    uint32_t n = 0;
    for (int i = 1; i < 7; ++i)
        if (streams_[i].type == MuxStreamType::MpegAudio || streams_[i].type == MuxStreamType::Ac3) ++n;
    return n;
}

PStdBuffer CProgramStreamMuxer::FirstPacketPStd(int slot) {
    Stream& s = streams_[slot];
    if (!isMpeg2_ || !s.firstPacket) return {};
    if (s.type == MuxStreamType::Video) return PStdBuffer{true, true, 232};
    if (s.type == MuxStreamType::Ac3) return PStdBuffer{true, true, 58};
    return PStdBuffer{true, false, 32};
}

void CProgramStreamMuxer::WritePack() {
    const uint8_t* data = pack_.Finish();
    if (output_ && !writeFailed_ && std::fwrite(data, 1, packSize_, output_) != packSize_) WriteFailed();
    ++packsInFile_;
    ++sector_;
    scr_ += scrStep_;
}

void CProgramStreamMuxer::WriteFailed() {
    // Reported once; nothing more is written, so what is on the disk stays
    // as it was at the failure.
    if (writeFailed_) return;
    const int why = errno;
    writeFailed_ = true;
    // The parts still waiting in the queue would never get data: their
    // files go now rather than be left empty behind the one cut short.
    DropPendingFiles();
    const std::string folder = FolderOf(outputPath_);
    std::string text = "The destination MPEG/DVD file can not be written: the disk " + DiskOfFolder(folder) +
                       " that holds the folder " + folder + " refuses the data (" + std::strerror(why) +
                       "). The recording stops; what was written so far stays playable.";
    NotifyUser(NoticeLevel::Stop, "STOP", text.c_str());
}

void CProgramStreamMuxer::WritePaddingPack() {
    pack_.BeginPack(scr_, muxRate_);
    pack_.PaddingTo(packSize_);
    WritePack();
}

void CProgramStreamMuxer::AdvanceTo(int64_t time) {
    if (time == kAnyTime || time <= scr_) return;
    if (isPaddedVcd_) {
        while (scr_ < time) WritePaddingPack();
    } else if (!isMpeg2_) {
        // MPEG-1 pack headers carry 90 kHz: stay on that grid (1 mod 300),
        // so the written clock never moves less than a pack's time.
        scr_ += CeilDiv(time - scr_, 300) * 300;
    } else {
        scr_ = time;
    }
}

void CProgramStreamMuxer::WriteEndPack() {
    static const uint8_t kEndCode[4] = {0x00, 0x00, 0x01, 0xB9};
    pack_.BeginPack(scr_, muxRate_);
    pack_.PaddingTo(packSize_ - 4);
    pack_.Append(kEndCode, 4);
    WritePack();
}

void CProgramStreamMuxer::WriteMpeg1SystemPacks() {
    pack_.BeginPack(scr_, muxRate_);
    pack_.SystemHeaderMpeg1(false, muxRate_, VideoBufferBytes() / 1024);
    pack_.PaddingTo(packSize_);
    WritePack();
    bool mpegAudio = false;
    for (int i = 1; i < 7; ++i) mpegAudio |= streams_[i].type == MuxStreamType::MpegAudio;
    if (!mpegAudio) return;
    pack_.BeginPack(scr_, muxRate_);
    pack_.SystemHeaderMpeg1(true, muxRate_);
    // A VCD sector of the audio stream ends with 20 zero bytes.
    pack_.PaddingTo(packSize_ - (isVcd_ ? kVcdAudioTail : 0));
    WritePack();
}

void CProgramStreamMuxer::WriteMpeg2SystemPack() {
    pack_.BeginPack(scr_, muxRate_);
    pack_.SystemHeaderMpeg2(muxRate_, int(AudioStreamCount()), isDvd_);
    pack_.PaddingTo(packSize_);
    WritePack();
}

void CProgramStreamMuxer::WriteVideoPack(const CarrySegment* segs, int count, CarrySegment partial) {
    Stream& v = streams_[0];
    v.model.Expire(scr_);
    for (int i = 0; i < count; ++i) {
        v.model.Push(segs[i].removal, segs[i].bytes);
        // Each segment holds the last byte of its picture; it must be in the
        // buffer by the picture's decoding time.
        if (scr_ > segs[i].removal) ++lateUnits_;
    }
    // The head of a picture that goes on in the next pack.
    v.model.Push(partial.removal, partial.bytes);
    v.firstPacket = false;
    if (isDvd_) nav_.NoteVideoPack(PackVideoBytes(segs, count, partial), sector_);
    WritePack();
}

void CProgramStreamMuxer::WriteVideoTail() {
    const uint32_t padMin = pack_.PaddingMinimum();
    uint32_t done = 0;
    int seg = 0;
    uint32_t segUsed = 0;  // bytes of carrySegs_[seg] already written
    while (done < carryLen_) {
        const PStdBuffer pstd = FirstPacketPStd(0);
        streams_[0].model.Expire(scr_);
        AdvanceTo(streams_[0].model.FreeTime(carryLen_ - done));
        pack_.BeginPack(scr_, muxRate_);
        pack_.BeginVideoPacket(heldPts_, heldDts_, 0, pstd);
        uint32_t r = pack_.Room();
        uint32_t left = carryLen_ - done;
        uint32_t n = left;
        if (left >= r) {
            n = r;
        } else if (r - left < padMin) {
            if (pack_.Mpeg2() && r - left <= 16) {
                // Fill the pack exactly with stuffing in the packet header.
                pack_.BeginPack(scr_, muxRate_);
                pack_.BeginVideoPacket(heldPts_, heldDts_, r - left, pstd);
            } else {
                n = r - padMin;  // the rest goes into one more pack
            }
        }
        pack_.Append(carry_ + done, n);
        pack_.EndPacket();
        if (pack_.Room() >= padMin) pack_.PaddingTo(packSize_);
        // Split the written bytes over the pictures they belong to.
        CarrySegment parts[256];
        CarrySegment partial{0, 0};
        int count = 0;
        uint32_t need = n;
        while (need > 0 && seg < carrySegCount_) {
            uint32_t take = std::min(need, carrySegs_[seg].bytes - segUsed);
            parts[count] = CarrySegment{carrySegs_[seg].removal, take};
            segUsed += take;
            need -= take;
            if (segUsed == carrySegs_[seg].bytes) {
                ++count;
                ++seg;
                segUsed = 0;
            } else {
                partial = parts[count];
            }
        }
        WriteVideoPack(parts, count, partial);
        heldPts_ = heldDts_ = 0;
        done += n;
    }
    carryLen_ = 0;
    carrySegCount_ = 0;
    heldPts_ = heldDts_ = 0;
}

bool CProgramStreamMuxer::Schedule(int64_t t, bool videoWaiting, bool draining) {
    // Each stream may go from its release time on (its lead before its time
    // stamp, once its decoder buffer has room). Of the streams released, the
    // one whose time stamp comes first goes; ties go to video, then to the
    // lower slot. When none is released the clock moves to the first release.
    int64_t release[7], deadline[7];
    bool wants[7] = {};
    if (videoWaiting) {
        Stream& v = streams_[0];
        v.model.Expire(scr_);
        release[0] = std::max(t - v.lead, v.model.FreeTime(packSize_ - 30));
        deadline[0] = t;
        wants[0] = true;

    }
    for (int i = 1; i < 7; ++i) {
        Stream& s = streams_[i];
        if (s.type == MuxStreamType::None) continue;
        const uint64_t avail = s.ring.Available();
        if (avail == 0) continue;
        const uint32_t n = uint32_t(std::min<uint64_t>(avail, s.payload));
        const int64_t ts = s.ring.FirstPtsWithin(n);
        s.model.Expire(scr_);
        if (!draining && avail < s.payload) {
            // A short chunk waits for more sound, but not past its lead: sound
            // that stopped before the picture still reaches the decoder in time.
            const int64_t due = ts != 0 ? ts : s.ring.ReadPts();
            if (due == 0) continue;
            release[i] = std::max(due - s.lead, s.model.FreeTime(n));
            deadline[i] = due;
            wants[i] = true;
            continue;
        }
        release[i] = std::max(ts != 0 ? ts - s.lead : kAnyTime, s.model.FreeTime(n));
        // A chunk without a frame start continues a frame already due.
        deadline[i] = ts != 0 ? ts : kAnyTime;
        wants[i] = true;
    }
    int pick = -1;
    for (int i = 0; i < 7; ++i)
        if (wants[i] && release[i] <= scr_ && (pick < 0 || deadline[i] < deadline[pick])) pick = i;
    if (pick < 0) {
        for (int i = 0; i < 7; ++i)
            if (wants[i] && (pick < 0 || release[i] < release[pick])) pick = i;
        if (pick < 0) return true;
        if (isPaddedVcd_) {
            // Constant-rate VCD: the channel never idles.
            WritePaddingPack();
            return false;
        }
        AdvanceTo(release[pick]);
    }
    if (pick == 0) return true;
    WriteAudioPack(pick, 0);
    return false;
}

void CProgramStreamMuxer::WriteAudioPack(int slot, uint32_t limit) {
    Stream& s = streams_[slot];
    const PStdBuffer pstd = FirstPacketPStd(slot);
    const uint32_t tail = isVcd_ && s.type == MuxStreamType::MpegAudio ? kVcdAudioTail : 0;
    const uint32_t padMin = pack_.PaddingMinimum();
    // The header has the same size with or without a time stamp.
    pack_.BeginPack(scr_, muxRate_);
    pack_.BeginPacket(s.type, s.number, 1, pstd);
    const uint32_t room = pack_.Room() - tail;
    uint64_t avail = s.ring.Available();
    if (limit != 0) avail = std::min<uint64_t>(avail, limit);
    uint32_t n = uint32_t(std::min<uint64_t>(avail, room));
    if (n < room && room - n < padMin) n = room - padMin;
    const int64_t pts = s.ring.FirstPtsWithin(n);
    pack_.BeginPack(scr_, muxRate_);
    pack_.BeginPacket(s.type, s.number, pts, pstd);
    if (s.type == MuxStreamType::Ac3) {
        uint32_t first = 0;
        const uint32_t frames = s.ring.FrameStartsWithin(n, &first);
        pack_.SetAc3Units(frames, first + 1);
    }
    uint8_t bytes[kMaxPackSize];
    s.ring.Peek(bytes, n);
    pack_.Append(bytes, n);
    pack_.EndPacket();
    if (pack_.Room() - tail >= padMin) pack_.PaddingTo(packSize_ - tail);
    CAudioRing::Segment segs[64];
    const int count = s.ring.Consume(n, segs, 64);
    s.model.Expire(scr_);
    for (int i = 0; i < count; ++i) {
        s.model.Push(segs[i].pts, segs[i].bytes);
        if (segs[i].pts != 0 && scr_ > segs[i].pts) ++lateUnits_;
    }
    s.firstPacket = false;
    if (isDvd_) nav_.NoteAudioPack(sector_);
    WritePack();
}

void CProgramStreamMuxer::DrainAudioUntil(int64_t cut) {
    for (int i = 1; i < 7; ++i) {
        Stream& s = streams_[i];
        if (s.type == MuxStreamType::None) continue;
        uint64_t left = cut == kAnyTime ? s.ring.BytesToNextFrame() : s.ring.BytesBeforePts(cut);
        while (left > 0) {
            s.model.Expire(scr_);
            AdvanceTo(s.model.FreeTime(uint32_t(std::min<uint64_t>(left, s.payload))));
            const uint64_t before = s.ring.Available();
            WriteAudioPack(i, uint32_t(std::min<uint64_t>(left, 0xFFFFFFFFu)));
            left -= before - s.ring.Available();
        }
    }
}

void CProgramStreamMuxer::DrainAudio() {
    for (;;) {
        bool any = false;
        for (int i = 1; i < 7; ++i) any |= streams_[i].type != MuxStreamType::None && streams_[i].ring.Available() > 0;
        if (!any) return;
        Schedule(kNever, false, true);
    }
}

void CProgramStreamMuxer::SwitchNow(int64_t cut) {
    // Taken first: a write failing below drops the files still waiting.
    const PendingFile next = pending_.front();
    pending_.pop_front();
    if (marked_ > 0) --marked_;
    WriteVideoTail();
    // Every file ends its sound with its last picture and the next one
    // starts with both, also where a DVD title runs on into its next VOB
    // file (whose clock simply goes on).
    const bool newProgram = !isDvd_ || DvdStartsTitle(next.path);
    const int64_t resume = scr_;
    DrainAudioUntil(cut);
    if (newProgram) WriteEndPack();
    ReportLateness();
    if (output_ && std::fclose(output_) != 0) WriteFailed();
    output_ = next.file;
    outputPath_ = next.path;
    packsInFile_ = 0;
    for (auto& s : streams_) s.firstPacket = true;
    if (newProgram) {
        // The new file's decoder starts empty, and its clock where the old
        // file's stood before the old file's last sound: that sound went
        // ahead of its time, which the new file's first picture must not pay.
        scr_ = resume;
        streams_[0].model.Reset(VideoBufferBytes());
        for (int i = 1; i < 7; ++i)
            if (streams_[i].type != MuxStreamType::None)
                streams_[i].model.Reset(streams_[i].type == MuxStreamType::Ac3 ? 58 * 1024 : 32 * 128);
    }
    if (isDvd_) DvdFileSwitched();
}

void CProgramStreamMuxer::ReportLateness() {
    if (lateUnits_ <= lateReported_) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%lld pictures or audio frames reached the decoder after their time: the data rate exceeds "
                  "the channel",
                  static_cast<long long>(lateUnits_ - lateReported_));
    NotifyUser(NoticeLevel::Log, "Multiplexer", text);
    lateReported_ = lateUnits_;
}

void CProgramStreamMuxer::FixMpeg1MuxRate(const uint8_t*, uint32_t size, int64_t dts, int64_t pts) {
    muxRateFixed_ = true;
    // Peak one-second video rate over the queued pictures (and this one).
    struct P {
        int64_t t;
        uint32_t bytes;
    };
    P pics[kMaxQueued + 2];
    int n = 0;
    pics[n++] = P{dts ? dts : pts, size};
    for (uint32_t i = 0; i < queueCount_; ++i) {
        const QueuedUnit& q = queue_[(queueHead_ + i) % (kMaxQueued + 1)];
        pics[n++] = P{q.dts ? q.dts : q.pts, q.size};
    }
    int64_t first = pics[0].t, last = pics[0].t;
    for (int i = 0; i < n; ++i) first = std::min(first, pics[i].t), last = std::max(last, pics[i].t);
    double videoBytesPerSecond = 0;
    const int64_t second = 27000000;
    if (n >= 2 && last - first >= second) {
        for (int i = 0; i < n; ++i) {
            uint64_t sum = 0;
            for (int j = 0; j < n; ++j)
                if (pics[j].t >= pics[i].t && pics[j].t < pics[i].t + second) sum += pics[j].bytes;
            videoBytesPerSecond = std::max(videoBytesPerSecond, double(sum));
        }
    } else {
        uint64_t sum = 0;
        for (int i = 0; i < n; ++i) sum += pics[i].bytes;
        // Less than a second queued: take its span plus one picture.
        const double span = n >= 2 ? double(last - first) * n / (n - 1) : 1080000.0;
        videoBytesPerSecond = double(sum) * double(second) / std::max(span, 1.0);
    }
    double packsPerSecond = videoBytesPerSecond / double(packSize_ - 30);
    for (int i = 1; i < 7; ++i)
        if (streams_[i].type != MuxStreamType::None)
            packsPerSecond += streams_[i].bitRate / 8.0 / double(streams_[i].payload);
    // A quarter more than the data needs leaves room for its peaks.
    const double bytesPerSecond = packsPerSecond * packSize_ * 1.25;
    const uint32_t rate = uint32_t(bytesPerSecond / 50.0) + 1;
    const uint32_t floor = kRows[int(MuxOutputType::Mpeg1System)].muxRate;
    muxRate_ = std::min<uint32_t>(std::max<uint32_t>(rate, floor), (1u << 22) - 1);
    scrStep_ = CeilDiv(CeilDiv(int64_t(timingBytes_) * 540000, muxRate_), 300) * 300;
}

void CProgramStreamMuxer::MuxPicture(const uint8_t* data, uint32_t size, PictureType type, int64_t pts,
                                     int64_t dts, bool newFile, int display) {
    if (!muxRateFixed_) FixMpeg1MuxRate(data, size, dts, pts);
    if (type == PictureType::I) {
        if (newFile && !pending_.empty()) {
            // The old file's pictures are shown up to the first picture of
            // the new one: the I picture or the B pictures coded after it
            // that are shown before it.
            int64_t cut = pts;
            for (uint32_t i = 1; i < queueCount_; ++i) {
                const QueuedUnit& q = queue_[(queueHead_ + i) % (kMaxQueued + 1)];
                if (q.type != PictureType::B) break;
                if (q.pts != 0) cut = std::min(cut, q.pts);
            }
            SwitchNow(cut);
        }
        if (isMpeg2_) {
            // Every group of pictures starts a pack of its own; a file
            // begins with the system header.
            WriteVideoTail();
            if (packsInFile_ > 0) Schedule(pts, true, false);
            if (isDvd_) WriteNavPack(pts);  // every VOB file opens with a navigation pack
            else WriteMpeg2SystemPack();
        } else if (heldPts_ != 0) {
            // A picture already starts in the pending packet and its header
            // has room for one time stamp: the I picture begins a packet of
            // its own, so that it carries its time.
            WriteVideoTail();
        }
    }
    if (isDvd_ && type != PictureType::None) nav_.NotePicture(type, size, display, pts);
    if (!isMpeg2_ && packsInFile_ == 0) WriteMpeg1SystemPacks();

    const int64_t removal = dts ? dts : pts;
    int64_t t = heldDts_ ? heldDts_ : heldPts_ ? heldPts_ : dts ? dts : pts;
    if (heldPts_ == 0) {
        heldPts_ = pts;
        heldDts_ = dts;
    }
    while (!Schedule(t, true, false)) {
    }
    PStdBuffer pstd = FirstPacketPStd(0);
    pack_.BeginPack(scr_, muxRate_);
    pack_.BeginVideoPacket(heldPts_, heldDts_, 0, pstd);
    uint32_t r = pack_.Room();
    if (carryLen_ + size < r && carrySegCount_ < 255) {
        std::memcpy(carry_ + carryLen_, data, size);
        carryLen_ += size;
        carrySegs_[carrySegCount_++] = CarrySegment{removal, size};
        pack_.Discard();
        return;
    }
    if (carryLen_ + size < r) {
        // Too many tiny pictures in one pack: write what is carried first.
        pack_.Discard();
        WriteVideoTail();
        heldPts_ = pts;
        heldDts_ = dts;
        MuxPicture(data, size, PictureType::None, pts, dts);
        return;
    }
    pack_.Append(carry_, carryLen_);
    uint32_t first = r - carryLen_;
    pack_.Append(data, first);
    pack_.EndPacket();
    CarrySegment segs[257];
    int count = 0;
    for (int i = 0; i < carrySegCount_; ++i) segs[count++] = carrySegs_[i];
    CarrySegment partial{0, 0};
    if (first == size) segs[count++] = CarrySegment{removal, first};
    else partial = CarrySegment{removal, first};
    WriteVideoPack(segs, count, partial);
    uint32_t pos = first;
    carryLen_ = 0;
    carrySegCount_ = 0;
    heldPts_ = heldDts_ = 0;
    const int64_t step = 1800000000LL / int64_t(size);

    while (!Schedule(t, true, false)) {
    }
    pack_.BeginPack(scr_, muxRate_);
    pack_.BeginVideoPacket(0, 0, 0);
    r = pack_.Room();
    while (size - pos >= r) {
        pack_.Append(data + pos, r);
        pack_.EndPacket();
        pos += r;
        if (pos == size) {
            CarrySegment last{removal, r};
            WriteVideoPack(&last, 1, CarrySegment{0, 0});
        } else {
            WriteVideoPack(nullptr, 0, CarrySegment{removal, r});
        }
        t += step;
        while (!Schedule(t, true, false)) {
        }
        pack_.BeginPack(scr_, muxRate_);
        pack_.BeginVideoPacket(0, 0, 0);
        r = pack_.Room();
    }
    pack_.Discard();
    if (pos < size) {
        std::memcpy(carry_, data + pos, size - pos);
        carryLen_ = size - pos;
        carrySegs_[0] = CarrySegment{removal, size - pos};
        carrySegCount_ = 1;
    }
}

}  // namespace kx::engine
