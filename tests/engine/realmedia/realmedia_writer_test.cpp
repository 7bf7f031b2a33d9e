// CRealMediaWriter against a recording fake engine: the calls in order with
// their values, and what the writer does when the engine says no.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_components.h"
#include "engine/realmedia/realmedia_opener.h"
#include "engine/realmedia/realmedia_writer.h"
#include "tests/support/testutil.h"

namespace {

using namespace rm;
using kx::engine::CRealMediaWriter;
using kx::engine::RealMediaWriterParams;

// Holds a text line for every engine call the writer makes, in order. Each flag makes one
// particular engine call fail, or leaves out the audio pin.
struct Fake {
    std::vector<std::string> log;
    std::string block;  // SetDLLAccessPath's block up to its closing zero pair
    bool failPrepare = false, failSample = false, failName = false, noAudioPin = false;
    void Add(const std::string& s) { log.push_back(s); }
};
// The fake engine objects are created by the writer with no context of their own, so they reach
// the current test's Fake through this global. SetUp sets it and TearDown clears it.
Fake* g_fake = nullptr;
// SetOutputFilename logs the word "path" when it is given this name, so the expected log does not
// depend on the temporary folder.
std::string g_path;  // the output file of the current test

std::string Num(double v) {
    char b[32];
    // %g prints six significant digits, so 29.97f (stored as 29.969999...) logs as "29.97" and 25
    // logs as "25".
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// A minimal reference-counted base class. The count starts at 1, so whoever creates an object owns
// its first reference, and the last Release deletes it. QueryInterface refuses every interface
// unless a fake overrides it.
template <class I>
class Obj : public I {
public:
    RESULT QueryInterface(const GUID&, void** out) override {
        *out = nullptr;
        return NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override {
        uint32_t left = --refs;
        if (!left) delete this;
        return left;
    }
    virtual ~Obj() = default;
    uint32_t refs = 1;
};

struct FakeSample : Obj<IMediaSample> {
    RESULT SetBuffer(const void*, uint32_t n, uint32_t ms, uint32_t f) override {
        // The log line shows the byte count, the time in ms and the flags. For example, a 352x288
        // picture at 12,345,678 (100 ns units) logs as "sample 152064 1234ms flags 0".
        g_fake->Add("sample " + std::to_string(n) + " " + std::to_string(ms) + "ms flags " + std::to_string(f));
        return OK;
    }
};
struct FakeVideoProps : Obj<IVideoPinProperties> {
    RESULT SetFrameSize(uint32_t w, uint32_t h) override { return g_fake->Add("frame size " + std::to_string(w) + "x" + std::to_string(h)), OK; }
    RESULT SetVideoFormat(uint32_t f) override { return g_fake->Add("video format " + std::to_string(f)), OK; }
    RESULT SetCroppingEnabled(int32_t on) override { return g_fake->Add("cropping " + std::to_string(on)), OK; }
    RESULT SetFrameRate(float fps) override { return g_fake->Add("frame rate " + Num(fps)), OK; }
};
struct FakeAudioProps : Obj<IAudioPinProperties> {
    RESULT SetNumChannels(uint32_t n) override { return g_fake->Add("channels " + std::to_string(n)), OK; }
    RESULT SetSampleRate(uint32_t hz) override { return g_fake->Add("sample rate " + std::to_string(hz)), OK; }
    RESULT SetSampleSize(uint32_t b) override { return g_fake->Add("sample size " + std::to_string(b)), OK; }
};
struct FakePinProps : Obj<IPinProperties> {
    explicit FakePinProps(bool v) : video(v) {}
    bool video;
    RESULT GetPinMimeType(char* buf, uint32_t size) override {
        // The MIME type alone decides whether the writer treats a pin as video or audio.
        std::snprintf(buf, size, "%s", video ? kMimeVideo : kMimeAudio);
        return OK;
    }
    RESULT QueryInterface(const GUID& iid, void** out) override {
        *out = nullptr;
        // Each successful query returns a new properties object of the pin's own kind, with the
        // caller owning its single reference. Asking for the other kind returns NOINTERFACE.
        if (video && iid == IID_VideoPinProperties) *out = static_cast<IVideoPinProperties*>(new FakeVideoProps);
        if (!video && iid == IID_AudioPinProperties) *out = static_cast<IAudioPinProperties*>(new FakeAudioProps);
        return *out ? OK : NOINTERFACE;
    }
};
struct FakePin : Obj<IInputPin> {
    explicit FakePin(bool v) : video(v) {}
    bool video;
    RESULT GetPinProperties(IPinProperties** out) override {
        *out = new FakePinProps(video);
        return OK;
    }
    RESULT Encode(IMediaSample*) override { return g_fake->Add(std::string(video ? "video" : "audio") + " encode"), OK; }
};
struct FakeEnum : Obj<IPinEnumerator> {
    int next = 0;
    RESULT First(IInputPin** p) override {
        next = 0;
        return Next(p);
    }
    RESULT Next(IInputPin** p) override {
        *p = nullptr;
        // A third pin of another type comes first: it is passed over.
        static const int kinds[] = {2, 1, 0};
        while (next < 3) {
            int k = kinds[next++];
            if (k == 0 && g_fake->noAudioPin) continue;
            *p = k == 2 ? nullptr : new FakePin(k == 1);
            if (k == 2) {
                struct Other : FakePin {
                    Other() : FakePin(true) {}
                    RESULT GetPinProperties(IPinProperties** out) override {
                        struct P : FakePinProps {
                            P() : FakePinProps(true) {}
                            RESULT GetPinMimeType(char* buf, uint32_t size) override {
                                std::snprintf(buf, size, "%s", kMimeEvent);
                                return OK;
                            }
                        };
                        *out = new P;
                        return OK;
                    }
                };
                *p = new Other;
            }
            return OK;
        }
        return NO_MORE_PINS;
    }
};
struct FakeClip : Obj<IClipProperties> {
    RESULT SetTitle(const char* t) override { return g_fake->Add(std::string("title ") + t), OK; }
    RESULT SetAuthor(const char* t) override { return g_fake->Add(std::string("author ") + t), OK; }
    RESULT SetCopyright(const char* t) override { return g_fake->Add(std::string("copyright ") + t), OK; }
    RESULT SetComment(const char* t) override { return g_fake->Add(std::string("comment ") + t), OK; }
    RESULT SetSelectiveRecord(int32_t v) override { return g_fake->Add("selective record " + std::to_string(v)), OK; }
    RESULT SetMobilePlay(int32_t v) override { return g_fake->Add("mobile play " + std::to_string(v)), OK; }
    RESULT SetPerfectPlay(int32_t v) override { return g_fake->Add("perfect play " + std::to_string(v)), OK; }
    RESULT SetKeywords(int32_t v) override { return g_fake->Add("keywords " + std::to_string(v)), OK; }
    RESULT SetDoOutputServerFile(int32_t v) override { return g_fake->Add("server file " + std::to_string(v)), OK; }
    RESULT SetOutputFilename(const char* p) override {
        g_fake->Add(std::string("output file ") + (p == g_path ? "path" : p));
        // The call is logged before the refusal, so the log shows that the writer reached this
        // step.
        return g_fake->failName ? FAIL : OK;
    }
};
struct FakeTarget : Obj<IBasicTargetSettings> {
    // The settings come back from GetTargetSettings as a plain interface. Only a query for
    // IID_BasicTargetSettings succeeds; it adds a reference and returns the same object.
    RESULT QueryInterface(const GUID& iid, void** out) override {
        *out = nullptr;
        if (!(iid == IID_BasicTargetSettings)) return NOINTERFACE;
        AddRef();
        *out = static_cast<IBasicTargetSettings*>(this);
        return OK;
    }
    RESULT SetVideoQuality(uint32_t m) override { return g_fake->Add("video mode " + std::to_string(m)), OK; }
    RESULT SetAudioContent(uint32_t m) override { return g_fake->Add("audio mode " + std::to_string(m)), OK; }
    RESULT RemoveAllTargetAudiences() override { return g_fake->Add("remove audiences"), OK; }
    RESULT AddTargetAudience(uint32_t a) override { return g_fake->Add("add audience " + std::to_string(a)), OK; }
};
struct FakeFactory : Obj<IClassFactory> {
    RESULT CreateInstance(const GUID& clsid, const GUID& iid, void** out) override {
        *out = nullptr;
        g_fake->Add("create sample");
        // Each attempt is logged, even one that fails. Creation fails when failSample is set, or
        // when the class or interface id is not the media sample's.
        if (g_fake->failSample || !(clsid == CLSID_MediaSample) || !(iid == IID_MediaSample)) return FAIL;
        *out = static_cast<IMediaSample*>(new FakeSample);
        return OK;
    }
};
struct FakeEngine : Obj<IBuildEngine> {
    RESULT QueryInterface(const GUID& iid, void** out) override {
        *out = nullptr;
        // Each query for the class factory returns a new factory; any other interface is refused.
        if (!(iid == IID_ClassFactory)) return NOINTERFACE;
        *out = static_cast<IClassFactory*>(new FakeFactory);
        return OK;
    }
    RESULT GetPinEnumerator(IPinEnumerator** out) override {
        *out = new FakeEnum;
        return OK;
    }
    RESULT SetDoOutputMimeType(const char* m, int32_t on) override { return g_fake->Add(std::string("mime ") + m + " " + std::to_string(on)), OK; }
    RESULT SetRealTimeEncoding(int32_t on) override { return g_fake->Add("real time " + std::to_string(on)), OK; }
    RESULT SetDoMultiRateEncoding(int32_t on) override { return g_fake->Add("multi rate " + std::to_string(on)), OK; }
    RESULT GetClipProperties(IClipProperties** out) override {
        *out = new FakeClip;
        return OK;
    }
    RESULT GetTargetSettings(IUnknown** out) override {
        *out = static_cast<IBasicTargetSettings*>(new FakeTarget);
        return OK;
    }
    RESULT PrepareToEncode() override {
        g_fake->Add("prepare");
        if (g_fake->failPrepare) return FAIL;
        // The file appears only once preparation succeeds. So when a later step fails, as in the
        // missing-media-sample case, the writer itself must remove the file for the refusal test
        // to pass.
        std::ofstream(g_path) << "header";  // the engine makes its file here
        return OK;
    }
    RESULT DoneEncoding() override { return g_fake->Add("done"), OK; }
};

RESULT CreateFake(IBuildEngine** out) {
    g_fake->Add("create engine");
    *out = new FakeEngine;
    return OK;
}
RESULT SetPathFake(const char* block) {
    size_t n = 0;
    while (block[n] || block[n + 1]) ++n;
    g_fake->block.assign(block, n + 2);
    return OK;
}

class RealMediaWriter : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake;
        g_path = dir / "out.rm";
        CRealMediaWriter::SetEngineForTesting(&CreateFake, &SetPathFake);
        // The second folder is the one written into the access-path block, as the expected block
        // in the next test shows.
        CRealMediaWriter::SetFoldersForTesting(dir.path().c_str(), "/opt/kestro");
    }
    void TearDown() override {
        CRealMediaWriter::SetEngineForTesting(nullptr, nullptr);
        CRealMediaWriter::SetFoldersForTesting(nullptr, nullptr);
        g_fake = nullptr;
    }
    I_OUTPUTWRITER* Writer() { return kx::engine::CreateEngine<I_OUTPUTWRITER>(kx::engine::kRealMediaWriterId); }
    RealMediaWriterParams Params() {
        // The audience, video mode and sound mode come after the four clip texts; the refusal test
        // shows the audience field is named quaty.
        return RealMediaWriterParams{g_path.c_str(), 352, 288, 29.97f, "T", "A", "C", "N", 8, 1, 3, 44100};
    }
    kx::test::TempDir dir;
    Fake fake;
};

TEST_F(RealMediaWriter, OpenMakesTheCallsInOrder) {
    I_OUTPUTWRITER* w = Writer();
    ASSERT_NE(w, nullptr);
    static const char kBlock[] =
        "DT_Plugins=/opt/kestro/\0DT_Codecs=/opt/kestro/\0DT_EncSDK=/opt/kestro/\0DT_Common=/opt/kestro/\0";
    // The block is already in place before Open is called. Each entry is the second folder with a
    // trailing slash. The literal's own terminating zero supplies the second zero of the closing
    // pair that SetPathFake copies.
    EXPECT_EQ(fake.block, std::string(kBlock, sizeof kBlock));  // the literal's own zero is the extra one
    auto p = Params();
    ASSERT_TRUE(w->Open(&p, nullptr));
    // Preparation comes after every property has been set, and one media sample is created per
    // stream after it. The sound defaults are 2 channels of 16-bit samples.
    const std::vector<std::string> expected = {
        "create engine", "mime audio/x-pn-realaudio 1", "mime video/x-pn-realvideo 1",
        "mime application/x-pn-realevent 0", "mime application/x-pn-imagemap 0", "real time 1", "multi rate 0",
        "title T", "author A", "copyright C", "comment N", "selective record 1", "mobile play 1", "perfect play 0",
        "keywords 0", "server file 1", "output file path", "video mode 1", "audio mode 3", "remove audiences",
        "add audience 8", "frame size 352x288", "video format 6", "cropping 0", "frame rate 29.97", "channels 2",
        "sample rate 44100", "sample size 16", "prepare", "create sample", "create sample"};
    EXPECT_EQ(fake.log, expected);
    fake.log.clear();
    std::vector<uint8_t> frame(352 * 288 * 3 / 2), pcm(4096);
    EXPECT_TRUE(w->WriteVideo(frame.data(), 12345678));
    EXPECT_TRUE(w->WriteAudio(pcm.data(), 4096, 12345678));
    w->Close();
    // The second Close adds nothing, so "done" appears in the log only once.
    w->Close();  // once is enough
    EXPECT_EQ(fake.log, (std::vector<std::string>{"sample 152064 1234ms flags 0", "video encode",
                                                 "sample 4096 1234ms flags 0", "audio encode", "done"}));
    w->Release();
}

// Audio mode 4 turns off the audio MIME type and skips every sound setting. WriteAudio then
// returns true without encoding anything.
TEST_F(RealMediaWriter, ModeFourSkipsThePinAndWritesNothing) {
    fake.noAudioPin = true;  // not needed without sound
    I_OUTPUTWRITER* w = Writer();
    auto p = Params();
    p.audioMode = 4;
    ASSERT_TRUE(w->Open(&p, nullptr));
    for (const std::string& line : fake.log) {
        EXPECT_EQ(line.find("audio mode"), std::string::npos);
        EXPECT_EQ(line.find("channels"), std::string::npos);
    }
    EXPECT_NE(std::find(fake.log.begin(), fake.log.end(), "mime audio/x-pn-realaudio 0"), fake.log.end());
    fake.log.clear();
    std::vector<uint8_t> pcm(64);
    EXPECT_TRUE(w->WriteAudio(pcm.data(), 64, 0));
    EXPECT_TRUE(fake.log.empty());
    w->Release();

    // With sound wanted, a missing sound pin fails the open.
    I_OUTPUTWRITER* again = Writer();
    p.audioMode = 2;
    // Audio mode 2 still needs the audio pin, which noAudioPin leaves out, so this Open must fail.
    EXPECT_FALSE(again->Open(&p, nullptr));
    again->Release();
}

TEST_F(RealMediaWriter, RateThatIsNoPositiveNumberBecomesTwentyFive) {
    // Zero, a negative rate, NaN and infinity each must reach the engine as 25 fps.
    for (float fps : {0.0f, -5.0f, std::nanf(""), INFINITY}) {
        fake.log.clear();
        I_OUTPUTWRITER* w = Writer();
        auto p = Params();
        p.frameRate = fps;
        ASSERT_TRUE(w->Open(&p, nullptr));
        EXPECT_NE(std::find(fake.log.begin(), fake.log.end(), "frame rate 25"), fake.log.end()) << fps;
        w->Release();
    }
}

TEST_F(RealMediaWriter, RefusalsFailTheOpenAndLeaveNoFile) {
    struct Case {
        const char* what;
        // A pointer to one of Fake's fail flags, so each case turns on a different refusal.
        bool Fake::*fail;
        bool done;  // the engine was prepared and must be finished
    } cases[] = {{"prepare refused", &Fake::failPrepare, false},
                 {"no media sample", &Fake::failSample, true},
                 {"output file refused", &Fake::failName, false}};
    for (const Case& k : cases) {
        // Assigning a fresh Fake clears both the log and every flag from the previous case.
        fake = Fake{};
        fake.*(k.fail) = true;
        std::remove(g_path.c_str());
        I_OUTPUTWRITER* w = Writer();
        auto p = Params();
        EXPECT_FALSE(w->Open(&p, nullptr)) << k.what;
        EXPECT_FALSE(std::ifstream(g_path).good()) << k.what;
        // "done" is expected only when preparation had succeeded before the failure, as in the
        // missing-media-sample case.
        EXPECT_EQ(std::find(fake.log.begin(), fake.log.end(), "done") != fake.log.end(), k.done) << k.what;
        std::vector<uint8_t> frame(352 * 288 * 3 / 2);
        EXPECT_FALSE(w->WriteVideo(frame.data(), 0)) << k.what;  // never through a null sample
        w->Release();
    }
    // No audience: none is added (the engine then refuses to prepare).
    fake = Fake{};
    I_OUTPUTWRITER* w = Writer();
    auto p = Params();
    // Audience 9 is out of range; the result of Open is not checked here, only that no "add
    // audience" call was made.
    p.quaty = 9;
    w->Open(&p, nullptr);
    for (const std::string& line : fake.log) EXPECT_EQ(line.find("add audience"), std::string::npos);
    w->Release();
}

TEST_F(RealMediaWriter, AccessPathBlockNeverOverruns) {
    char block[kAccessPathBlockSize];
    // The four names with their '=' take 41 bytes; each entry adds the folder,
    // its slash and a zero, and one zero closes the block: 50 + 4 x 499 = 2,046
    // fits, 50 + 4 x 500 = 2,050 does not.
    ASSERT_TRUE(CRealMediaWriter::MakeAccessPathBlock("/" + std::string(498, 'a'), block));
    // The block for a 499-character folder is 2,046 bytes: index 2044 holds the last entry's zero
    // and index 2045 holds the closing zero.
    EXPECT_EQ(block[2044], 0);  // the last entry's zero
    EXPECT_EQ(block[2043], '/');
    EXPECT_FALSE(CRealMediaWriter::MakeAccessPathBlock("/" + std::string(499, 'a'), block));
    // A refused block is left all zeros rather than partly filled.
    for (char c : block) ASSERT_EQ(c, 0);

    // A program folder too long for the block: the engine is not used.
    CRealMediaWriter::SetFoldersForTesting(dir.path().c_str(), ("/" + std::string(700, 'c')).c_str());
    I_OUTPUTWRITER* w = Writer();
    auto p = Params();
    EXPECT_FALSE(w->Open(&p, nullptr));
    EXPECT_TRUE(fake.log.empty());
    w->Release();
}

// The pipeline's opener: the job's values, and no sound stream for a job without sound.
TEST_F(RealMediaWriter, OpenerFillsTheRecordFromTheJob) {
    // The job's frame rate is given in thousandths, so 29970 must reach the engine as 29.97.
    EncodeParams job{};
    job.encoderKind = EncoderKind::RM;
    // With no sound in the job, the audio MIME type must be off and no audio mode sent, even
    // though MUSIC is set.
    job.hasAudio = 0;
    job.frameRate = 29970;
    job.video.destWidth = 320;
    job.video.destHeight = 240;
    job.audio.audioSampleRate = 32000;
    job.kind.rm.quaty = RmAudience::LAN_HIGH;
    job.kind.rm.videoMode = RmVideoMode::SHARP;
    job.kind.rm.audioMode = RmAudioMode::MUSIC;
    (void)kx::SetFixedText(job.kind.rm.title, "Job Title");
    // Leaving out the audio pin makes the open fail if the opener asks for sound anyway.
    fake.noAudioPin = true;
    I_OUTPUTWRITER* w = Writer();
    ASSERT_TRUE(kx::engine::OpenRealMediaWriter(w, job, g_path.c_str()));
    auto has = [&](const std::string& line) { return std::find(fake.log.begin(), fake.log.end(), line) != fake.log.end(); };
    EXPECT_TRUE(has("mime audio/x-pn-realaudio 0"));
    EXPECT_TRUE(has("title Job Title"));
    EXPECT_TRUE(has("video mode 2"));
    // LAN_HIGH must reach the engine as audience 5, and SHARP as video mode 2.
    EXPECT_TRUE(has("add audience 5"));
    EXPECT_TRUE(has("frame size 320x240"));
    EXPECT_TRUE(has("frame rate 29.97"));
    for (const std::string& line : fake.log) EXPECT_EQ(line.find("audio mode"), std::string::npos) << line;
    w->Release();
}

}  // namespace
