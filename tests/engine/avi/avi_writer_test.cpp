// CAviWriter: frame pacing against capture times, sound alignment at the
// start of every part, bounded sound buffering, files with one stream, the
// header bytes, and its failures.
#include "engine/avi/avi_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "avi_reader.h"
#include "engine/engine_components.h"
#include "kestro/ids.h"
#include "testutil.h"

namespace {

using namespace kx::engine;
using kx::test::ReadAvi;

constexpr int64_t kT0 = 10000000;        // first capture time
constexpr int64_t kFrame = 400000;       // at 25 fps
constexpr int32_t kBlock = 1920 * 4;     // 40 ms at 48 kHz
constexpr int32_t kMp2Frame = 1152 * 4;  // PCM bytes per MP2 frame

// `path` must outlive the record.
AviWriterParams Params(const std::string& path, bool video, bool sound) {
    AviWriterParams p{};
    p.fccHandler = KxMakeFourcc('D', 'I', 'V', 'X');
    p.videoBitsRate = 1000;
    p.destWidth = 64;
    p.destHeight = 48;
    p.frameRate = video ? 25000 : 0;
    p.audioSampleRate = sound ? 48000 : 0;
    p.audioBitsRate = 224000;
    p.path = path.c_str();
    return p;
}

class AviWriter : public ::testing::Test {
protected:
    void SetUp() override {
        writer_ = static_cast<CAviWriter*>(CreateEngine<I_OUTPUTWRITER>(kAviWriterId));
        ASSERT_NE(writer_, nullptr);
        frame_.assign(64 * 48 * 3 / 2, 128);
        for (size_t i = 0; i < 64 * 48; ++i) frame_[i] = static_cast<uint8_t>(i * 7);
        pcm_.assign(kBlock, 0);
        for (size_t i = 0; i < pcm_.size(); i += 2) pcm_[i + 1] = static_cast<uint8_t>(i % 64);
    }
    void TearDown() override {
        if (writer_) writer_->Release();
    }
    bool Open(bool video, bool sound, const std::string& name = "a.avi") {
        path_ = tmp_ / name;
        const AviWriterParams p = Params(path_, video, sound);
        return writer_->Open(&p, nullptr);
    }
    bool Frame(int64_t t) { return writer_->WriteVideo(frame_.data(), t); }
    bool Sound(int64_t t, int32_t bytes = kBlock) {
        if (static_cast<size_t>(bytes) > pcm_.size()) pcm_.resize(static_cast<size_t>(bytes), 0);
        return writer_->WriteAudio(pcm_.data(), bytes, t);
    }

    kx::test::TempDir tmp_;
    CAviWriter* writer_ = nullptr;
    std::string path_;
    std::vector<uint8_t> frame_, pcm_;
};

// Every frame slot of the capture clock holds one chunk: a picture late by
// whole slots leaves empty chunks (drop markers) before it, one that falls
// into a slot already taken is dropped; the header and index count both.
TEST_F(AviWriter, EverySlotHoldsAPictureOrADropMarker) {
    struct Case {
        int64_t offset;  // of the second frame's time from when it is due
        int32_t slots;   // in the file after it
    };
    for (Case c : {Case{1300000, 5}, Case{1100000, 5}, Case{190000, 2}, Case{0, 2}, Case{-190000, 2},
                   Case{-210000, 1}}) {
        SCOPED_TRACE(c.offset);
        ASSERT_TRUE(Open(true, false));
        ASSERT_TRUE(Frame(kT0));
        const int64_t due = kT0 + kFrame;
        EXPECT_EQ(writer_->NextVideoTime(), due);
        EXPECT_TRUE(Frame(due + c.offset));
        EXPECT_EQ(writer_->VideoSamples(), c.slots);
        EXPECT_EQ(writer_->NextVideoTime(), kT0 + c.slots * kFrame);
        writer_->Close();
        const auto v = ReadAvi(path_);
        ASSERT_TRUE(v.ok) << v.error;
        ASSERT_EQ(v.streams.size(), 1u);
        EXPECT_EQ(v.streams[0].Length(), static_cast<uint32_t>(c.slots));
        ASSERT_EQ(v.streams[0].indexed.size(), static_cast<size_t>(c.slots));
        EXPECT_GT(v.streams[0].indexed.front().size, 0u);
        EXPECT_GT(v.streams[0].indexed.back().size, 0u);
        for (int i = 1; i + 1 < c.slots; ++i) EXPECT_EQ(v.streams[0].indexed[i].size, 0u) << i;
    }
}

// Sound follows the capture clock like the pictures: a gap in it is filled
// with silence, sound delivered twice is cut. At the end sound that stopped
// first is carried on to the pictures' end, and sound after the last picture
// (a capture stops its threads one after the other) is left out.
TEST_F(AviWriter, SoundGapsAndTheEndKeepPictureAndSoundInStep) {
    ASSERT_TRUE(Open(true, true));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Frame(kT0 + i * kFrame));
        ASSERT_TRUE(Sound(kT0 + i * kFrame));
    }
    // 0.2 s of sound lost, then a block that repeats the last 30 ms.
    ASSERT_TRUE(Sound(kT0 + 15 * kFrame));
    ASSERT_TRUE(Sound(kT0 + 16 * kFrame - 3 * kFrame / 4));
    EXPECT_EQ(writer_->AudioClock(), kT0 + 16 * kFrame + kFrame / 4);
    int64_t samples = 16 * kBlock / 4 + kBlock / 16;
    EXPECT_EQ(writer_->AudioSamples() * 1152 + writer_->PcmHeld() / 4, samples);
    // Pictures stop at 10 slots, sound runs on to 2 s.
    for (int i = 17; i < 50; ++i) ASSERT_TRUE(Sound(kT0 + i * kFrame));
    writer_->Close();
    auto v = ReadAvi(path_);
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_EQ(v.streams.size(), 2u);
    // The sound ends with the MP2 frame that reaches past the last picture.
    EXPECT_EQ(v.streams[0].Length(), 10u);
    EXPECT_EQ(v.streams[1].indexed.size(), static_cast<size_t>((10 * 1920 + 1151) / 1152));

    // Sound that stopped first gets silence to the pictures' end.
    ASSERT_TRUE(Open(true, true, "b.avi"));
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(Frame(kT0 + i * kFrame));
        if (i < 10) {
            ASSERT_TRUE(Sound(kT0 + i * kFrame));
        }
    }
    writer_->Close();
    v = ReadAvi(path_);
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_EQ(v.streams[0].Length(), 50u);
    EXPECT_EQ(v.streams[1].indexed.size(), static_cast<size_t>((50 * 1920 + 576) / 1152));
}

// The recording's first sound is aligned to its first picture: sound before
// it is dropped (a block that straddles it keeps its later part), sound that
// starts later is preceded by silence.
TEST_F(AviWriter, TheFirstSoundIsAlignedToTheFirstPicture) {
    for (bool straddles : {false, true}) {
        SCOPED_TRACE(straddles ? "a block across the picture" : "a block after it");
        ASSERT_TRUE(Open(true, true));
        const int64_t t = kT0;
        // Before the picture: held, then dropped once the picture comes.
        EXPECT_TRUE(Sound(t - 400000));
        EXPECT_EQ(writer_->AudioSamples(), 0);
        ASSERT_TRUE(Frame(t));
        EXPECT_EQ(writer_->PcmHeld(), 0);
        int32_t fed;
        if (straddles) {
            // Starts 10 ms before the picture: its last 30 ms stay.
            EXPECT_TRUE(Sound(t - 100000));
            fed = kBlock - 480 * 4;
        } else {
            // 0.5 s after the picture: 96,000 bytes of silence come first.
            EXPECT_TRUE(Sound(t + 5000000));
            fed = 96000 + kBlock;
        }
        // The sound waits for the pictures; once they are past it, whole MP2
        // frames of it are in the file.
        EXPECT_EQ(writer_->AudioSamples() * kMp2Frame + writer_->PcmHeld(), fed);
        for (int i = 1; i <= 14; ++i) ASSERT_TRUE(Frame(t + i * kFrame));
        EXPECT_EQ(writer_->AudioSamples(), fed / kMp2Frame);
        EXPECT_EQ(writer_->PcmHeld(), fed % kMp2Frame);
        writer_->Close();
    }
}

// At a switch the part's sound ends with its last picture: the sound captured
// after it (delivered ahead of the pictures) is held and begins the next
// part, with the rest of the last MP2 frame, so nothing is dropped or added.
TEST_F(AviWriter, SoundAfterAPartsLastPictureBeginsTheNextPart) {
    ASSERT_TRUE(Open(true, true));
    int64_t t = kT0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Frame(t + i * kFrame));
        ASSERT_TRUE(Sound(t + i * kFrame));  // a block lasts one frame
    }
    // Two blocks ahead of the pictures.
    ASSERT_TRUE(Sound(t + 10 * kFrame));
    ASSERT_TRUE(Sound(t + 11 * kFrame));
    EXPECT_EQ(writer_->AudioSamples(), 10 * kBlock / kMp2Frame);
    ASSERT_TRUE(writer_->SwitchFile((tmp_ / "b.avi").c_str()));
    EXPECT_FALSE(writer_->PartClosing());
    EXPECT_EQ(writer_->PcmHeld(), 10 * kBlock % kMp2Frame + 2 * kBlock);
    for (int i = 10; i < 22; ++i) {
        ASSERT_TRUE(Frame(t + i * kFrame));
        if (i >= 12) {
            ASSERT_TRUE(Sound(t + i * kFrame));
        }
    }
    // The pictures are neither dropped nor doubled.
    EXPECT_EQ(writer_->VideoSamples(), 12);
    EXPECT_EQ(writer_->NextVideoTime(), t + 22 * kFrame);
    writer_->Close();
    const auto a = ReadAvi(path_), b = ReadAvi(tmp_ / "b.avi");
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    EXPECT_EQ(a.streams.at(1).indexed.size(), static_cast<size_t>(10 * kBlock / kMp2Frame));
    EXPECT_EQ(a.streams.at(1).indexed.size() + b.streams.at(1).indexed.size(),
              static_cast<size_t>(22 * kBlock / kMp2Frame));
}

// The sound thread behind the pictures at a switch: the part stays open for
// the sound up to its last picture, which goes into it, the rest into the next.
TEST_F(AviWriter, APartWaitsForTheSoundOfItsLastPictures) {
    ASSERT_TRUE(Open(true, true));
    const int64_t t = kT0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Frame(t + i * kFrame));
        if (i < 7) {
            ASSERT_TRUE(Sound(t + i * kFrame));
        }
    }
    ASSERT_TRUE(writer_->SwitchFile((tmp_ / "b.avi").c_str()));
    EXPECT_TRUE(writer_->PartClosing());
    for (int i = 10; i < 20; ++i) ASSERT_TRUE(Frame(t + i * kFrame));
    for (int i = 7; i < 20; ++i) ASSERT_TRUE(Sound(t + i * kFrame));
    EXPECT_FALSE(writer_->PartClosing());
    writer_->Close();
    const auto a = ReadAvi(path_), b = ReadAvi(tmp_ / "b.avi");
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    EXPECT_EQ(a.streams.at(1).indexed.size(), static_cast<size_t>(10 * kBlock / kMp2Frame));
    EXPECT_EQ(a.streams.at(1).indexed.size() + b.streams.at(1).indexed.size(),
              static_cast<size_t>(20 * kBlock / kMp2Frame));
}

// A gap far beyond the PCM buffer, and blocks larger than it, go out as MP2
// frames while they are appended: the buffer stays bounded and the sound
// keeps its length.
TEST_F(AviWriter, LongGapsAndLargeBlocksStayBoundedAndInStep) {
    ASSERT_TRUE(Open(true, true));
    const int64_t t = kT0;
    ASSERT_TRUE(Frame(t));
    ASSERT_TRUE(Sound(t + 100000000));  // 10 s later
    int64_t fed = 1920000 + kBlock;
    EXPECT_EQ(writer_->AudioSamples() * int64_t{kMp2Frame} + writer_->PcmHeld(), fed);
    EXPECT_LE(writer_->PcmHeld(), CAviWriter::kPcmBufferBytes);
    // Three megabytes in one block.
    const int32_t big = 3 * 1024 * 1024;
    ASSERT_TRUE(Sound(t + 100000000 + 400000, big));
    fed += big;
    EXPECT_EQ(writer_->AudioSamples() * int64_t{kMp2Frame} + writer_->PcmHeld(), fed);
    EXPECT_LE(writer_->PcmHeld(), CAviWriter::kPcmBufferBytes);
    // The sound clock moved by exactly what was received.
    EXPECT_NEAR(static_cast<double>(writer_->AudioClock()),
                static_cast<double>(t + 100000000 + 400000 + int64_t{big} * 2500000 / 48000), 10.0);
    // At the close the sound past the last picture is left out: what the
    // full buffer had to give up stays.
    const int32_t coded = writer_->AudioSamples();
    writer_->Close();
    const auto v = ReadAvi(path_);
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_EQ(v.streams.size(), 2u);
    EXPECT_EQ(v.streams[1].indexed.size(), static_cast<size_t>(coded));
}

TEST_F(AviWriter, FilesWithOneStream) {
    // Pictures only: no sound stream at all.
    ASSERT_TRUE(Open(true, false, "video.avi"));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Frame(kT0 + i * kFrame));
    EXPECT_TRUE(Sound(kT0));  // nothing to do
    writer_->Close();
    auto v = ReadAvi(tmp_ / "video.avi");
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_EQ(v.streams.size(), 1u);
    EXPECT_EQ(v.streams[0].Type(), "vids");
    EXPECT_EQ(v.streams[0].Length(), 10u);

    // Sound only: pictures are taken without work, and sound never waits
    // for a picture, also after a switch; the sound held carries over.
    ASSERT_TRUE(Open(false, true, "sound.avi"));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Sound(kT0 + i * 400000));
    EXPECT_TRUE(Frame(kT0));
    EXPECT_EQ(writer_->VideoSamples(), 0);
    const int32_t held = writer_->PcmHeld();
    ASSERT_TRUE(writer_->SwitchFile((tmp_ / "sound2.avi").c_str()));
    EXPECT_EQ(writer_->PcmHeld(), held);
    for (int i = 10; i < 20; ++i) ASSERT_TRUE(Sound(kT0 + i * 400000));
    EXPECT_EQ(writer_->AudioSamples(), (held + 10 * kBlock) / kMp2Frame);
    writer_->Close();
    for (const char* name : {"sound.avi", "sound2.avi"}) {
        v = ReadAvi(tmp_ / name);
        ASSERT_TRUE(v.ok) << name << v.error;
        ASSERT_EQ(v.streams.size(), 1u) << name;
        EXPECT_EQ(v.streams[0].Type(), "auds");
        EXPECT_GT(v.streams[0].indexed.size(), 0u) << name;
    }
    // Neither stream: nothing to record.
    EXPECT_FALSE(Open(false, false));
}

TEST_F(AviWriter, StreamHeadersAndFormats) {
    ASSERT_TRUE(Open(true, true));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Frame(kT0 + i * kFrame));
        ASSERT_TRUE(Sound(kT0 + i * kFrame));
    }
    writer_->Close();
    const auto v = ReadAvi(tmp_ / "a.avi");
    ASSERT_TRUE(v.ok) << v.error;
    ASSERT_EQ(v.streams.size(), 2u);
    const auto& video = v.streams[0];
    EXPECT_EQ(video.Type(), "vids");
    EXPECT_EQ(video.U32(4), KxMakeFourcc('D', 'I', 'V', 'X'));
    EXPECT_EQ(video.Scale(), 1000u);
    EXPECT_EQ(video.Rate(), 25000u);
    EXPECT_EQ(video.U32(40), 0xFFFFFFFFu);  // quality: the codec's default
    EXPECT_EQ(video.Length(), 5u);
    ASSERT_GE(video.strf.size(), 40u);
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, video.strf.data(), 40);
    EXPECT_EQ(bih.biCompression, KxMakeFourcc('D', 'I', 'V', 'X'));  // the codec's output format
    EXPECT_EQ(bih.biWidth, 64);
    EXPECT_EQ(bih.biHeight, 48);
    EXPECT_TRUE(video.indexed.at(0).key);

    const auto& audio = v.streams[1];
    EXPECT_EQ(audio.Type(), "auds");
    EXPECT_EQ(audio.U32(4), 0u);
    EXPECT_EQ(audio.Scale(), 1u);
    EXPECT_EQ(audio.Rate(), 28000u);
    EXPECT_EQ(audio.U32(40), 0xFFFFFFFFu);
    EXPECT_EQ(audio.U32(44), 1u);
    EXPECT_EQ(audio.name, "Audio Stream");
    const std::vector<uint8_t> wave = {
        0x50, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x60, 0x6D, 0x00, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x16, 0x00, 0x02, 0x00, 0x00, 0x6B, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00,
        0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(audio.strf, wave);
    // Byte-counted: the length is the MP2 bytes written.
    uint32_t bytes = 0;
    for (const auto& e : audio.indexed) bytes += e.size;
    EXPECT_EQ(audio.Length(), bytes);
    EXPECT_GT(bytes, 0u);
}

TEST_F(AviWriter, BytesWrittenAddASixtyFourthAndPass4GiB) {
    EXPECT_EQ(CAviWriter::ReportedBytes(6400000), 6500000);
    EXPECT_EQ(CAviWriter::ReportedBytes(int64_t{5} << 30), (int64_t{5} << 30) + (int64_t{5} << 24));
    ASSERT_TRUE(Open(true, true));
    // Twelve frames hold twenty whole MP2 frames: the end adds nothing.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(Frame(kT0 + i * kFrame));
        ASSERT_TRUE(Sound(kT0 + i * kFrame));
    }
    const auto v0 = writer_->GetBytesWritten();
    EXPECT_GT(v0, 0);
    writer_->Close();
    const auto v = ReadAvi(tmp_ / "a.avi");
    int64_t payload = 0;
    for (const auto& s : v.streams)
        for (const auto& e : s.indexed) payload += e.size;
    EXPECT_EQ(v0, CAviWriter::ReportedBytes(payload));
}

// An MP2 encoder that answers a frame size of 0.
struct RefusingMp2 : QxPerQuery<I_AUDIOENCODER> {
    bool Init() override { return true; }
    int32_t Open(int32_t, int32_t, int32_t) override { return 0; }
    int32_t Encode(const uint8_t*, uint8_t*) override { return 0; }
};

TEST_F(AviWriter, OpenFailures) {
    // A refusing sound encoder fails the open instead of spinning later.
    SetEngineComponentOverride(kMp2EncoderId, &QxPerQueryFactory<RefusingMp2>);
    EXPECT_FALSE(Open(true, true));
    SetEngineComponentOverride(kMp2EncoderId, nullptr);
    writer_->Close();
    // No such codec; no such folder; odd sizes.
    const std::string ok = tmp_ / "x.avi", missing = tmp_ / "no/folder.avi";
    AviWriterParams p = Params(ok, true, true);
    p.fccHandler = KxMakeFourcc('N', 'O', 'N', 'E');
    EXPECT_FALSE(writer_->Open(&p, nullptr));
    p = Params(missing, true, true);
    EXPECT_FALSE(writer_->Open(&p, nullptr));
    EXPECT_FALSE(Frame(kT0));
    EXPECT_FALSE(Sound(kT0));
    p = Params(ok, true, true);
    p.destWidth = 63;
    EXPECT_FALSE(writer_->Open(&p, nullptr));
    // A size the codec refuses once the file is made: the file goes again.
    p = Params(ok, true, true);
    p.destWidth = p.destHeight = 8192;
    EXPECT_FALSE(writer_->Open(&p, nullptr));
    EXPECT_NE(::access(ok.c_str(), F_OK), 0) << "a failed open left " << ok;
    writer_->Close();
    EXPECT_NE(::access(ok.c_str(), F_OK), 0);
    EXPECT_FALSE(Frame(kT0));  // closed
}

// After a switch that could not create its file, writes answer false and
// never reach the released streams; the earlier part stays whole.
TEST_F(AviWriter, FailedSwitchLeavesNoStreamToWrite) {
    ASSERT_TRUE(Open(true, true));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Frame(kT0 + i * kFrame));
        ASSERT_TRUE(Sound(kT0 + i * kFrame));
    }
    EXPECT_FALSE(writer_->SwitchFile((tmp_ / "no/folder/b.avi").c_str()));
    EXPECT_FALSE(Frame(kT0 + 5 * kFrame));
    EXPECT_FALSE(Sound(kT0 + 5 * kFrame));
    EXPECT_EQ(writer_->GetBytesWritten(), 0);
    writer_->Close();
    const auto v = ReadAvi(tmp_ / "a.avi");
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_EQ(v.streams.at(0).Length(), 5u);
}

// Both capture threads at once, with switches from the picture thread as
// the pipeline makes them.
TEST_F(AviWriter, BothThreadsAndSwitches) {
    ASSERT_TRUE(Open(true, true));
    std::atomic<bool> stop{false};
    std::thread sound([&] {
        for (int i = 0; !stop.load(); ++i) {
            Sound(kT0 + int64_t{i} * 400000);  // a free-running thread may get far ahead
            std::this_thread::yield();
        }
    });
    int parts = 1;
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(Frame(kT0 + i * kFrame));
        if (i % 50 == 49) {
            EXPECT_TRUE(writer_->SwitchFile((tmp_ / ("p" + std::to_string(parts++) + ".avi")).c_str()));
        }
    }
    stop.store(true);
    sound.join();
    writer_->Close();
    const auto v = ReadAvi(tmp_ / "p1.avi");
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_GT(v.streams.at(0).Length(), 0u);
}

}  // namespace
