// The multiplexer with synthetic pictures and audio frames, read back by the
// system-layer checker.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <type_traits>

#include "engine/engine_notifier.h"
#include "engine/mpeg/mux/mux_program_stream.h"
#include "platform/output_lock.h"
#include "tests/engine/support/ps_checker.h"
#include "testutil.h"

using namespace kx::engine;
using namespace kx::test;

namespace {

constexpr int64_t kFrame = 1080000;  // 25 frames per second, 27 MHz

// Builds one coded picture: optional sequence and GOP headers, then a picture start code followed
// by the 10-bit temporal reference and the 3-bit coding type (1 for I, 2 for P, 3 for B here). The
// result is padded with 0x55 up to size; a size below the header length leaves it unpadded.
std::string Picture(int type, int tr, size_t size, bool sequence) {
    std::string p;
    if (sequence) {
        // 720x576, 4:3, 25 frames per second; a closed GOP header.
        const unsigned char seq[] = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0xFF, 0xFF, 0xE0, 0x18,
                                     0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40};
        p.assign(reinterpret_cast<const char*>(seq), sizeof seq);
    }
    const unsigned char pic[] = {0, 0, 1, 0, uint8_t(tr >> 2), uint8_t(((tr & 3) << 6) | (type << 3)), 0xFF, 0xF8};
    p.append(reinterpret_cast<const char*>(pic), sizeof pic);
    if (p.size() < size) p.append(size - p.size(), char(0x55));
    return p;
}

// One test picture: its bytes, type, temporal reference and the 27 MHz stamps handed to
// PutVideoUnit.
struct Pic {
    std::string bytes;
    int type, tr;
    int64_t pts, dts;
};

// GOPs of 12 in coded order I P B B P B B ...: closed, display = gop + tr.
std::vector<Pic> Gops(int count, size_t iSize, size_t pSize, size_t bSize) {
    std::vector<Pic> pics;
    // n counts pictures in coded order and sets the decode time, while the display time comes from
    // the GOP base plus the temporal reference. For example, the P picture with tr 3 is second in
    // coded order, so it gets dts 1 + kFrame and pts 1 + 4·kFrame.
    int n = 0;
    for (int g = 0; g < count; ++g) {
        const int base = g * 12;
        auto add = [&](int type, int tr, size_t size) {
            pics.push_back(Pic{Picture(type, tr, size, type == 1), type, tr, 1 + kFrame * (base + tr + 1),
                               1 + kFrame * n});
            ++n;
        };
        add(1, 0, iSize);
        // For a = 3, 6 and 9 it adds a P with tr a, then B pictures with a−2 and a−1; at a = 12
        // only B 10 and 11 follow. That gives 12 pictures: I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 B10 B11.
        for (int a = 3; a <= 12; a += 3) {
            if (a < 12) add(2, a, pSize);
            add(3, a - 2, bSize);
            add(3, a - 1, bSize);
        }
    }
    return pics;
}

// The video elementary stream the muxer must reproduce byte for byte: all pictures in coded order.
std::string Es(const std::vector<Pic>& pics) {
    std::string es;
    for (const auto& p : pics) es += p.bytes;
    return es;
}

std::vector<uint8_t> V(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Checker limits per output type: the two VCD types and SVCD use 2324-byte packs and all others
// 2048; the three MPEG-2 types get the larger video buffer.
PsCheckOptions OptionsFor(int type) {
    const MuxOutputType t = MuxOutputType(type);
    const bool vcd = t == MuxOutputType::VcdNonStandard || t == MuxOutputType::VcdPadded;
    PsCheckOptions o;
    o.mpeg2 = t == MuxOutputType::Mpeg2Program || t == MuxOutputType::Svcd || t == MuxOutputType::DvdVob;
    o.packSize = vcd || t == MuxOutputType::Svcd ? 2324 : 2048;
    o.videoBufferBytes = o.mpeg2 ? 232 * 1024 : 46 * 1024;
    o.audioBufferBytes = 4096;
    o.maxZeroTail = vcd ? 20 : 0;
    return o;
}

// An MPEG-1 Layer II frame header for 44.1 kHz at 224 kbit/s, then filler.
std::string AudioFrame(int index, size_t size = 731) {
    std::string f = {char(0xFF), char(0xFD), char(0xB0), char(0x04)};
    // The filler letter cycles with the index, so a lost, doubled or reordered frame changes the
    // compared audio stream.
    f.append(size - 4, char('a' + index % 26));
    return f;
}

// Keeps every notice under a lock, so notices can arrive from more than one thread.
class Recorder : public IEngineNotifier {
public:
    struct Notice {
        NoticeLevel level;
        std::string caption, text;
    };
    void Notify(NoticeLevel level, const char* caption, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        notices.push_back(Notice{level, caption, text});
    }
    std::vector<Notice> notices;

private:
    std::mutex mutex_;
};

// Holds a muxer from the factory; the destructor closes it before releasing, so each test scope
// ends with the file finished before the checker reads it.
struct Muxer {
    CProgramStreamMuxer* m = static_cast<CProgramStreamMuxer*>(CreateProgramStreamMuxer());
    ~Muxer() {
        m->Close();
        m->Release();
    }
    CProgramStreamMuxer* operator->() { return m; }
    void Put(const Pic& p) {
        m->PutVideoUnit(reinterpret_cast<const uint8_t*>(p.bytes.data()), int32_t(p.bytes.size()), p.type, p.tr, p.pts,
                        p.dts);
    }
    // Copies the frame into the slot's staging buffer from GetStreamBuffer, then commits its
    // length and stamp; the answer is false when the commit is refused.
    bool Audio(int slot, const std::string& frame, int64_t pts) {
        std::copy(frame.begin(), frame.end(), m->GetStreamBuffer(slot));
        return m->CommitStreamData(slot, int32_t(frame.size()), pts);
    }
};

}  // namespace

// Compile-time check that GetBytesWritten answers a 64-bit count.
static_assert(std::is_same_v<decltype(std::declval<I_PROGRAMSTREAMMUXER&>().GetBytesWritten()), int64_t>);

TEST(ProgramStreamMuxer, Mpeg2WithoutAudioHasASystemHeaderPackAtEveryIPicture) {
    TempDir dir;
    auto pics = Gops(3, 30000, 9000, 3000);
    {
        Muxer mux;
        ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), 4));
        for (const auto& p : pics) mux.Put(p);
        mux->Flush();
    }
    const std::string file = ReadFile(dir / "a.mpg");
    PsCheckOptions o = OptionsFor(4);
    o.systemHeaderAtSequence = true;
    PsReport rep = CheckProgramStream(V(file), o);
    EXPECT_TRUE(rep.ok()) << rep.Summary();
    EXPECT_EQ(rep.systemHeaders, 3u);
    EXPECT_EQ(rep.streams.size(), 1u);
    EXPECT_EQ(rep.streams[0xE0].es, V(Es(pics)));
    // Each system header has length 9 (no audio entry) and a padding packet to the pack's end.
    size_t headers = 0;
    // Walks the file in 2048-byte packs; a system header pack has the 14-byte pack header followed
    // by the system header start code with length 9.
    for (size_t k = 0; k < file.size() / 2048; ++k) {
        const std::string pack = file.substr(k * 2048, 2048);
        if (pack.compare(14, 6, std::string("\0\0\1\xBB\0\x09", 6)) != 0) continue;
        ++headers;
        // The padding packet starts at 14 + 6 + 9 = 29, and its length field at bytes 33–34 counts
        // the rest of the pack: 2048 − 35 = 2013.
        EXPECT_EQ(pack.compare(29, 4, std::string("\0\0\1\xBE", 4)), 0);
        EXPECT_EQ((uint8_t(pack[33]) << 8 | uint8_t(pack[34])), 2048 - 35);
    }
    EXPECT_EQ(headers, 3u);
    // Between I pictures only video packs (and the end).
    EXPECT_EQ(rep.paddingPacks, 4u);  // three system header packs, one end pack
}

TEST(ProgramStreamMuxer, EveryPictureKeepsItsTimeStampsThroughTheCarry) {
    TempDir dir;
    // Small pictures wait in the carry and share packs.
    auto pics = Gops(2, 3000, 100, 50);
    int64_t offset = 0;
    {
        Muxer mux;
        ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), 4));
        // GetStartDelay is added to every input stamp; dividing by 300 turns 27 MHz ticks into the
        // 90 kHz stamps the stream carries.
        offset = mux->GetStartDelay();
        for (const auto& p : pics) mux.Put(p);
        mux->Flush();
    }
    PsReport rep = CheckProgramStreamFile(dir / "a.mpg", OptionsFor(4));
    EXPECT_TRUE(rep.ok()) << rep.Summary();
    ASSERT_EQ(rep.pictures.size(), pics.size());
    int stamped = 0;
    for (size_t i = 0; i < pics.size(); ++i) {
        // Pictures whose packets carry no stamp are skipped, but at least four must carry one.
        if (rep.pictures[i].pts < 0) continue;
        ++stamped;
        EXPECT_EQ(rep.pictures[i].pts, (pics[i].pts + offset) / 300) << i;
        EXPECT_EQ(rep.pictures[i].dts, (pics[i].dts + offset) / 300) << i;
    }
    EXPECT_GE(stamped, 4);
    EXPECT_EQ(rep.streams[0xE0].es, V(Es(pics)));
}

TEST(ProgramStreamMuxer, APictureOfExactlyTheRoomFillsOnePack) {
    TempDir dir;
    // First packet: 14 pack + 9 packet + 10 stamps + 3 buffer size = 36 bytes of header.
    Pic i{Picture(1, 0, 2048 - 14 - 22, true), 1, 0, 1 + kFrame, 1};
    // Later packets with both stamps: 14 + 19.
    Pic p{Picture(2, 1, 2048 - 14 - 19, false), 2, 1, 1 + 2 * kFrame, 1 + kFrame};
    {
        Muxer mux;
        ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), 4));
        mux.Put(i);
        mux.Put(p);
        mux->Flush();
    }
    PsReport rep = CheckProgramStreamFile(dir / "a.mpg", OptionsFor(4));
    EXPECT_TRUE(rep.ok()) << rep.Summary();
    EXPECT_EQ(rep.packs, 4u);  // system header, I, P, end
    // Each picture fills its pack exactly, so neither is split over two packets.
    EXPECT_EQ(rep.streams[0xE0].packets, 2u);
    EXPECT_EQ(rep.streams[0xE0].es, V(i.bytes + p.bytes));
}

TEST(ProgramStreamMuxer, ThreeSecondsOrNinetyNinePicturesWait) {
    TempDir dir;
    Muxer mux;
    ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), 4));
    // 25 frames per second, no reordering: pictures less than 3 s after the
    // oldest wait.
    std::vector<Pic> pics;
    for (int n = 0; n < 100; ++n) {
        const int type = n % 12 == 0 ? 1 : 2;
        pics.push_back(Pic{Picture(type, n % 12, type == 1 ? 5000 : 2000, type == 1), type, n % 12,
                           1 + kFrame * (n + 1), 1 + kFrame * n});
    }
    for (int n = 0; n < 75; ++n) mux.Put(pics[n]);
    // All 75 pictures are still queued, so no pack has been written.
    EXPECT_EQ(mux->GetPackCount(), 0);
    mux.Put(pics[75]);  // 3 s after the first
    EXPECT_GT(mux->GetPackCount(), 0);
    mux->Close();

    // At 100 pictures per second the count limit comes first.
    ASSERT_TRUE(mux->Open((dir / "b.mpg").c_str(), 4));
    // Stamps 270,000 ticks (10 ms) apart, so 100 pictures span under 1 s and the count, not the
    // time, releases output.
    auto fast = [&](int n) {
        Pic p = pics[n];
        p.pts = 1 + 270000 * (n + 1);
        p.dts = 1 + 270000 * n;
        return p;
    };
    for (int n = 0; n < 99; ++n) mux.Put(fast(n));
    EXPECT_EQ(mux->GetPackCount(), 0);
    mux.Put(fast(99));
    EXPECT_GT(mux->GetPackCount(), 0);
}

TEST(ProgramStreamMuxer, AddStreamNumbersStreamsAndRefusesWhatItCannotTake) {
    TempDir dir;
    Muxer mux;
    EXPECT_EQ(mux->AddStream(2, 224000), 0);  // not open
    ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), 4));
    // AddStream answers the new slot number, or 0 when it refuses.
    EXPECT_EQ(mux->AddStream(2, 7999), 0);  // below 8,000 bit/s
    EXPECT_EQ(mux->AddStream(1, 224000), 0);  // video is stream 0 already
    EXPECT_EQ(mux->GetStreamBuffer(1), nullptr);
    EXPECT_EQ(mux->AddStream(2, 224000), 1);
    EXPECT_EQ(mux->AddStream(2, 128000), 2);
    // Two streams of type 2 took slots 1 and 2, so the type 3 streams fill slots 3–6. Slot 0 is
    // the video and CommitStreamData refuses it.
    for (int slot = 3; slot <= 6; ++slot) EXPECT_EQ(mux->AddStream(3, 192000), slot);
    EXPECT_EQ(mux->AddStream(2, 224000), 0);  // six streams at most
    EXPECT_NE(mux->GetStreamBuffer(6), nullptr);
    EXPECT_EQ(mux->GetStreamBuffer(7), nullptr);
    EXPECT_FALSE(mux->CommitStreamData(0, 10, 1));
    // Both MPEG audio streams come out under their own ids.
    auto pics = Gops(1, 5000, 2000, 1000);
    for (int f = 0; f < 20; ++f) {
        // Both MPEG audio slots get frames, with different sizes, and come out as stream ids 0xC0
        // and 0xC1.
        EXPECT_TRUE(mux.Audio(1, AudioFrame(f), 1 + kFrame + f * 705600));
        EXPECT_TRUE(mux.Audio(2, AudioFrame(f, 418), 1 + kFrame + f * 705600));
    }
    for (const auto& p : pics) mux.Put(p);
    mux->Flush();
    mux->Close();
    PsReport rep = CheckProgramStreamFile(dir / "a.mpg", OptionsFor(4));
    EXPECT_EQ(rep.streams.count(0xC0), 1u);
    EXPECT_EQ(rep.streams.count(0xC1), 1u);
}

// Runs the switch test once for each output type 1 to 5.
class MuxerSwitch : public ::testing::TestWithParam<int> {};

TEST_P(MuxerSwitch, ASwitchWaitsForTheNextIPictureAndLosesNothing) {
    const int type = GetParam();
    TempDir dir;
    auto pics = Gops(3, 20000, 6000, 2000);
    std::string audioEs;
    {
        Muxer mux;
        ASSERT_TRUE(mux->Open((dir / "part.mpg").c_str(), type));
        const int slot = mux->AddStream(2, 224000);
        size_t nextAudio = 0;
        for (size_t n = 0; n < pics.size(); ++n) {
            // Keeps the audio about 10,000,000 ticks (0.37 s at 27 MHz) ahead of each picture's
            // decode time.
            while (1 + kFrame + int64_t(nextAudio) * 705600 < pics[n].dts + 10000000) {
                std::string f = AudioFrame(int(nextAudio));
                ASSERT_TRUE(mux.Audio(slot, f, 1 + kFrame + int64_t(nextAudio) * 705600));
                audioEs += f;
                ++nextAudio;
            }
            if (n == 5) {
                EXPECT_NE(mux->NextOutputFile((dir / "first_try.mpg").c_str()), 0);
                // The 3 s queue still holds every picture, so nothing is written yet. The request
                // at picture 7 then replaces this one, and first_try.mpg is never created.
                EXPECT_EQ(mux->GetBytesWritten(), 0);
            }
            if (n == 7) {
                EXPECT_NE(mux->NextOutputFile((dir / "part_2.mpg").c_str()), 0);  // this one wins
            }
            mux.Put(pics[n]);
        }
        mux->Flush();
        EXPECT_GT(mux->GetBytesWritten(), 0);
    }
    EXPECT_FALSE(std::ifstream(dir / "first_try.mpg").good());
    PsCheckOptions o = OptionsFor(type);
    PsReport one = CheckProgramStreamFile(dir / "part.mpg", o);
    PsReport two = CheckProgramStreamFile(dir / "part_2.mpg", o);
    EXPECT_TRUE(one.ok()) << one.Summary();
    EXPECT_TRUE(two.ok()) << two.Summary();
    // The queue holds 3 s, so the switch lands on an I picture after the request.
    ASSERT_FALSE(two.pictures.empty());
    EXPECT_EQ(two.pictures[0].type, 1);
    EXPECT_EQ(one.pictures.size() % 12, 0u);
    EXPECT_EQ(one.pictures.size() + two.pictures.size(), pics.size());
    // The two parts joined must give back the whole video and audio streams, with no byte lost or
    // doubled at the switch.
    std::vector<uint8_t> video = one.streams[0xE0].es;
    video.insert(video.end(), two.streams[0xE0].es.begin(), two.streams[0xE0].es.end());
    EXPECT_EQ(video, V(Es(pics)));
    std::vector<uint8_t> audio = one.streams[0xC0].es;
    const auto& audio2 = two.streams[0xC0].es;
    ASSERT_GE(audio2.size(), 2u);
    EXPECT_EQ(audio2[0], 0xFF);  // the second part starts on a frame
    EXPECT_EQ(audio2[1], 0xFD);
    audio.insert(audio.end(), audio2.begin(), audio2.end());
    EXPECT_EQ(audio, V(audioEs));
}

INSTANTIATE_TEST_SUITE_P(Types, MuxerSwitch, ::testing::Values(1, 2, 3, 4, 5));

TEST(ProgramStreamMuxer, OpenFailuresAreReportedThroughTheNotifier) {
    Recorder rec;
    ScopedEngineNotifier scoped(&rec);
    TempDir dir;
    Muxer mux;
    // Opening into a folder that does not exist fails and gives exactly one Stop notice.
    EXPECT_FALSE(mux->Open((dir / "missing/a.mpg").c_str(), 4));
    ASSERT_EQ(rec.notices.size(), 1u);
    EXPECT_EQ(rec.notices[0].level, NoticeLevel::Stop);
    EXPECT_EQ(rec.notices[0].caption, "STOP");
    // The notice names the folder, never another system.
    EXPECT_NE(rec.notices[0].text.find(dir / "missing/"), std::string::npos) << rec.notices[0].text;
    EXPECT_EQ(rec.notices[0].text.find("Windows"), std::string::npos) << rec.notices[0].text;
    // Types 0 and 7 are refused, as are NextOutputFile calls on a closed muxer or into a missing
    // folder. None of these adds a notice.
    for (int type : {0, 7}) EXPECT_FALSE(mux->Open((dir / "a.mpg").c_str(), type)) << type;
    EXPECT_EQ(mux->NextOutputFile((dir / "b.mpg").c_str()), 0);  // closed
    ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), 4));
    EXPECT_EQ(mux->NextOutputFile((dir / "missing/b.mpg").c_str()), 0);
    EXPECT_EQ(rec.notices.size(), 1u);
}

// The VOB files of a DVD recording are locked as an output is: a second
// recording into one is refused, whichever began first, and the file the
// other recording holds keeps its bytes.
TEST(ProgramStreamMuxer, DvdFilesAreLockedAgainstASecondRecording) {
    Recorder rec;
    ScopedEngineNotifier scoped(&rec);
    TempDir dir;
    const std::string vob = dir / "VTS_01_1.VOB", next = dir / "VTS_01_2.VOB";
    std::string why;
    {
        Muxer mux;
        ASSERT_TRUE(mux->Open(vob.c_str(), 6));
        // While the muxer holds the VOB, a plain OutputLock cannot take it, and the reason it
        // gives names another recording.
        kx::win::OutputLock plain;
        EXPECT_FALSE(plain.Take(vob, false, &why));
        EXPECT_NE(why.find("another recording"), std::string::npos) << why;
        // A part asked for is locked from then on.
        EXPECT_NE(mux->NextOutputFile(next.c_str()), 0);
        EXPECT_FALSE(plain.Take(next, false, &why));
    }
    // Once the muxer is gone, the file is rewritten and another lock takes it first. The refused
    // Open must then leave "held" untouched and give a notice naming the other recording.
    WriteFile(vob, "held");
    kx::win::OutputLock other;
    ASSERT_TRUE(other.Take(vob, false, &why)) << why;
    Muxer mux;
    EXPECT_FALSE(mux->Open(vob.c_str(), 6));
    EXPECT_EQ(ReadFile(vob), "held");
    ASSERT_FALSE(rec.notices.empty());
    EXPECT_NE(rec.notices.back().text.find("is being written by another recording"), std::string::npos)
        << rec.notices.back().text;
}

TEST(ProgramStreamMuxer, AudioOverflowWarnsOnceAndKeepsWhatIsQueued) {
    Recorder rec;
    ScopedEngineNotifier scoped(&rec);
    TempDir dir;
    std::string audioEs;
    {
        Muxer mux;
        ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), 4));
        const int slot = mux->AddStream(2, 224000);
        int f = 0;
        while (mux.Audio(slot, AudioFrame(f), 1 + kFrame + f * 705600)) audioEs += AudioFrame(f++);
        // The ring takes as many whole 731-byte frames as kDefaultCapacity allows.
        EXPECT_EQ(audioEs.size(), CAudioRing::kDefaultCapacity / 731 * 731);
        EXPECT_FALSE(mux.Audio(slot, AudioFrame(f), 1 + kFrame + f * 705600));
        // The second refused commit adds no second warning.
        ASSERT_EQ(rec.notices.size(), 1u);
        EXPECT_EQ(rec.notices[0].level, NoticeLevel::Warning);
        EXPECT_EQ(rec.notices[0].caption, "Warning");
        EXPECT_EQ(rec.notices[0].text, "Audio stream data overflow");
        auto pics = Gops(1, 5000, 2000, 1000);
        for (const auto& p : pics) mux.Put(p);
        mux->Flush();
    }
    PsReport rep = CheckProgramStreamFile(dir / "a.mpg", OptionsFor(4));
    // Everything queued before the overflow still reaches the file.
    EXPECT_EQ(rep.streams[0xC0].es, V(audioEs));
}

TEST(ProgramStreamMuxer, ConstantRateVcdPadsUntilDataIsDue) {
    TempDir dir;
    {
        Muxer mux;
        ASSERT_TRUE(mux->Open((dir / "a.vcd").c_str(), 3));
        const int slot = mux->AddStream(2, 224000);
        // Sound that starts 2 s after the picture.
        for (int f = 0; f < 40; ++f) ASSERT_TRUE(mux.Audio(slot, AudioFrame(f), 54000000 + f * 705600));
        auto pics = Gops(1, 9000, 3000, 1000);
        for (const auto& p : pics) mux.Put(p);
        mux->Flush();
    }
    const std::string file = ReadFile(dir / "a.vcd");
    ASSERT_EQ(file.size() % 2324, 0u);
    // Every pack follows the last by one CD sector at 75 sectors per second.
    int64_t prev = -1;
    for (size_t k = 0; k < file.size() / 2324; ++k) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data()) + k * 2324;
        // Rebuilds the 33-bit clock reference from the MPEG-1 pack header, skipping its marker
        // bits.
        const int64_t scr = (int64_t(p[4] >> 1) & 7) << 30 | int64_t(p[5]) << 22 | int64_t(p[6] >> 1) << 15 |
                            int64_t(p[7]) << 7 | int64_t(p[8] >> 1);
        if (prev >= 0) {
            // 90,000 ticks per second / 75 packs = 1200 ticks per pack.
            ASSERT_EQ(scr - prev, 1200) << "pack " << k;
        }
        prev = scr;
    }
    PsReport rep = CheckProgramStream(V(file), OptionsFor(3));
    EXPECT_TRUE(rep.ok()) << rep.Summary();
    EXPECT_GT(rep.paddingPacks, 100u);  // about 1.5 s of clock before the sound is due
}

// Sound that stops long before the picture: its last chunk, shorter than a
// pack, still reaches the decoder before its time, not at the final flush.
TEST(ProgramStreamMuxer, SoundThatStopsEarlyIsNotLate) {
    for (int type : {1, 3, 4, 5}) {
        TempDir dir;
        {
            Muxer mux;
            ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), type));
            const int slot = mux->AddStream(2, 224000);
            // Thirty frames from tick 1, all due early in the first GOP, while the pictures run on
            // for five GOPs.
            for (int f = 0; f < 30; ++f) ASSERT_TRUE(mux.Audio(slot, AudioFrame(f), 1 + f * 705600));
            for (const auto& p : Gops(5, 9000, 3000, 1000)) mux.Put(p);
            mux->Flush();
            // Both the muxer's own count and the checker must find no unit late for its decode
            // time.
            EXPECT_EQ(mux->LateUnits(), 0) << "type " << type;
        }
        PsReport rep = CheckProgramStream(V(ReadFile(dir / "a.mpg")), OptionsFor(type));
        EXPECT_TRUE(rep.ok()) << "type " << type << ": " << rep.Summary();
        EXPECT_EQ(rep.lateUnits, 0u) << "type " << type;
    }
}

TEST(ProgramStreamMuxer, UpperCaseFileNameLeavesFoldersAlone) {
    // Only the last path component is upper-cased; a path that ends in a slash comes back
    // unchanged.
    EXPECT_EQ(UpperCaseFileName("/home/ann/Disk_0/video_ts/vts_01_2.vob"), "/home/ann/Disk_0/video_ts/VTS_01_2.VOB");
    EXPECT_EQ(UpperCaseFileName("vts_01_1.vob"), "VTS_01_1.VOB");
    EXPECT_EQ(UpperCaseFileName("/mixed/Case/"), "/mixed/Case/");
}

TEST(EngineNotifier, DefaultLogsAndScopedNotifiersNest) {
    Recorder outer, inner;
    // Scoped notifiers nest: the innermost gets the notices, and leaving a scope restores the one
    // before, down to the default.
    EXPECT_EQ(&GetEngineNotifier(), &DefaultEngineNotifier());
    {
        ScopedEngineNotifier a(&outer);
        {
            ScopedEngineNotifier b(&inner);
            NotifyUser(NoticeLevel::Log, "x", "y");
        }
        NotifyUser(NoticeLevel::Warning, "Warning", "z");
    }
    EXPECT_EQ(&GetEngineNotifier(), &DefaultEngineNotifier());
    ASSERT_EQ(inner.notices.size(), 1u);
    ASSERT_EQ(outer.notices.size(), 1u);
    EXPECT_EQ(outer.notices[0].text, "z");
}

// The audio thread fills the ring while the video thread multiplexes; the
// interleaving varies from run to run, the streams never do.
TEST(ProgramStreamMuxer, AudioAndVideoThreadsRunTogether) {
    TempDir dir;
    auto pics = Gops(4, 12000, 4000, 1500);
    std::string audioEs;
    for (int f = 0; f < 300; ++f) audioEs += AudioFrame(f);
    {
        Muxer mux;
        ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), 4));
        const int slot = mux->AddStream(2, 224000);
        std::thread audio([&] {
            for (int f = 0; f < 300; ++f) {
                // A failed ASSERT here only returns from the thread's lambda; the stream
                // comparison below then fails.
                ASSERT_TRUE(mux.Audio(slot, AudioFrame(f), 1 + kFrame + int64_t(f) * 705600));
                if (f % 10 == 0) std::this_thread::yield();
            }
        });
        // Pictures go in on this thread while the audio thread is still committing frames.
        for (const auto& p : pics) mux.Put(p);
        audio.join();
        mux->Flush();
    }
    PsReport rep = CheckProgramStreamFile(dir / "a.mpg", OptionsFor(4));
    EXPECT_EQ(rep.streams[0xE0].es, V(Es(pics)));
    EXPECT_EQ(rep.streams[0xC0].es, V(audioEs));
}

TEST(ProgramStreamMuxer, AFullDiskIsReportedOnce) {
    // /dev/full opens, but every write fails for lack of space. Many failed writes must still give
    // only one Stop notice.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Recorder rec;
    ScopedEngineNotifier scoped(&rec);
    Muxer mux;
    ASSERT_TRUE(mux->Open("/dev/full", 4));
    for (const auto& p : Gops(2, 30000, 9000, 3000)) mux.Put(p);
    mux->Flush();
    ASSERT_EQ(rec.notices.size(), 1u);
    EXPECT_EQ(rec.notices[0].level, NoticeLevel::Stop);
    EXPECT_EQ(rec.notices[0].caption, "STOP");
}

TEST(ProgramStreamMuxer, AnOpenGopThatBeginsAFileGetsItsBrokenLinkFlag) {
    TempDir dir;
    auto pics = Gops(3, 9000, 3000, 1000);
    for (auto& p : pics)
        if (p.type == 1) p.bytes[19] = 0x00;  // open GOPs: closed_gop 0
    {
        Muxer mux;
        ASSERT_TRUE(mux->Open((dir / "a.mpg").c_str(), 4));
        for (size_t n = 0; n < pics.size(); ++n) {
            if (n == 3) {
                EXPECT_NE(mux->NextOutputFile((dir / "b.mpg").c_str()), 0);
            }
            mux.Put(pics[n]);
        }
        mux->Flush();
    }
    PsReport one = CheckProgramStreamFile(dir / "a.mpg", OptionsFor(4));
    PsReport two = CheckProgramStreamFile(dir / "b.mpg", OptionsFor(4));
    std::string expected = Es(pics);
    size_t splitAt = 0;
    for (int n = 0; n < 12; ++n) splitAt += pics[n].bytes.size();
    ASSERT_EQ(one.streams[0xE0].es, V(expected.substr(0, splitAt)));
    std::string rest = expected.substr(splitAt);
    // The first GOP in the second file gets 0x20 here, the broken-link mark, and later GOPs keep
    // 0x00.
    rest[19] = 0x20;  // only the first GOP of the new file is marked
    EXPECT_EQ(two.streams[0xE0].es, V(rest));
}
