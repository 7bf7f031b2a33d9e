// kxharness codecs: one JSON line per chooser entry for the 720x480 YV12 probe.
// kxharness compress --fourcc F --out PATH [--in SRC] [--size WxH] [--fps R]
//   [--frames N] [--key N] [--rate KBps]: frames through the compressor layer,
//   wrapped by libavformat's avi muxer under the FOURCC (a check of the layer
//   alone; recordings use our own RIFF writer).
// kxharness availability [--folder DIR] [--choose LIST]: the encoder
//   availability component with DIR as the program's folder; LIST scripts the
//   chooser ("FOURCC[:rate]" or "cancel", comma-separated) and runs
//   ChooseAviCodec, then GetAviCodec, as the settings dialog's "Select" does.
#include "tools/harness/codecs.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/availability/encoder_availability.h"
#include "engine/engine_components.h"
#include "kestro/ids.h"
#include "neighbours/vfw/vfw.h"
#include "tools/harness/feed_support.h"
#include "tools/harness/options.h"
#include "tools/harness/sources.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace kx::harness {
namespace {

// Reports a runtime failure and answers 1. Usage answers 2 for bad command lines.
int Fail(const std::string& why) {
    std::fprintf(stderr, "kxharness: %s\n", why.c_str());
    return 1;
}

int Usage(const std::string& why) {
    std::fprintf(stderr,
                 "kxharness: %s\n"
                 "usage: kxharness codecs\n"
                 "       kxharness compress --fourcc F --out PATH [--in noise|motion|interlaced|I420FILE]\n"
                 "                [--size WxH] [--fps R] [--frames N] [--key N] [--rate KBps]\n"
                 "       kxharness availability [--folder DIR] [--choose FOURCC[:rate]|cancel,...]\n",
                 why.c_str());
    return 2;
}

int Codecs() {
    // Without arguments, KxProbePicture gives the probe picture. Each chooser offer for it prints
    // one line.
    BITMAPINFO probe = KxProbePicture();
    for (const KxChooserOffer& o : KxChooserOffers(&probe))
        std::printf("{\"fourcc\":\"%s\",\"name\":\"%s\",\"description\":\"%s\",\"encoder\":\"%s\"}\n",
                    JsonEscape(KxFourccText(o.fccHandler)).c_str(), JsonEscape(o.name).c_str(),
                    JsonEscape(o.description).c_str(), JsonEscape(o.encoder).c_str());
    return 0;
}

struct CompressArgs {
    std::string fourcc, out, in = "noise";
    // Defaults: 720x576 at 25/1 frames per second, 50 frames, the compressor's own key interval,
    // and 1000 KB/s.
    int width = 720, height = 576;
    int rateNum = 25, rateDen = 1;
    long long frames = 50;
    int key = 0;   // 0: the compressor's default
    int rate = 1000;
};

bool ParseRational(const std::string& s, int* num, int* den) {
    unsigned long long n = 0, d = 1;
    char extra = 0;
    // The trailing %c catches extra text: "30000/1001" gives 30000 and 1001. For "25", the first
    // scan stops at the missing '/' and returns 1, and the second scan returns 1 with d set to 1.
    // "25x" makes either scan return 2 and is refused. Each part must lie between 1 and 1000000.
    if (std::sscanf(s.c_str(), "%llu/%llu%c", &n, &d, &extra) == 2 ||
        (std::sscanf(s.c_str(), "%llu%c", &n, &extra) == 1 && (d = 1))) {
        if (n == 0 || d == 0 || n > 1000000 || d > 1000000) return false;
        *num = static_cast<int>(n);
        *den = static_cast<int>(d);
        return true;
    }
    return false;
}

bool ParseCompress(int argc, char** argv, CompressArgs* a, std::string* why) {
    for (int i = 2; i < argc; ++i) {
        std::string k = argv[i];
        // Every option takes a value, so an option given last with nothing after it is an error.
        if (i + 1 >= argc) {
            *why = k + " needs a value";
            return false;
        }
        std::string v = argv[++i];
        bool ok = true;
        char extra = 0;
        // The FOURCC text must have 1 to 4 characters. The trailing %c rejects "720x576p" and
        // "50f".
        if (k == "--fourcc") a->fourcc = v, ok = !v.empty() && v.size() <= 4;
        else if (k == "--out") a->out = v;
        else if (k == "--in") a->in = v;
        else if (k == "--size")
            ok = std::sscanf(v.c_str(), "%dx%d%c", &a->width, &a->height, &extra) == 2 && a->width > 0 &&
                 a->height > 0 && a->width <= 8192 && a->height <= 8192;
        else if (k == "--fps") ok = ParseRational(v, &a->rateNum, &a->rateDen);
        else if (k == "--frames") ok = std::sscanf(v.c_str(), "%lld%c", &a->frames, &extra) == 1 && a->frames > 0;
        else if (k == "--key") ok = std::sscanf(v.c_str(), "%d%c", &a->key, &extra) == 1 && a->key >= 0;
        else if (k == "--rate") ok = std::sscanf(v.c_str(), "%d%c", &a->rate, &extra) == 1 && a->rate > 0;
        else {
            *why = "unknown option " + k;
            return false;
        }
        if (!ok) {
            *why = "bad value for " + k + ": " + v;
            return false;
        }
    }
    if (a->fourcc.empty() || a->out.empty()) {
        *why = "--fourcc and --out are required";
        return false;
    }
    return true;
}

struct Muxer {
    // Owns the muxer's state for Compress's early returns. The trailer is written only once the
    // header has been written, then the output is closed, and the context is freed last.
    AVFormatContext* fmt = nullptr;
    AVStream* stream = nullptr;
    bool headerWritten = false;
    ~Muxer() {
        if (!fmt) return;
        if (headerWritten) av_write_trailer(fmt);
        if (fmt->pb) avio_closep(&fmt->pb);
        avformat_free_context(fmt);
    }
};

int Compress(int argc, char** argv) {
    CompressArgs a;
    std::string why;
    if (!ParseCompress(argc, argv, &a, &why)) return Usage(why);
    av_log_set_level(AV_LOG_WARNING);  // the encoders' statistics are no message
    const DWORD fcc = KxFourccFromText(a.fourcc.c_str());
    ICINFO info{};
    // Refuses a FOURCC before any file or source is opened when no compressor is registered for
    // it.
    if (!ICInfo(ICTYPE_VIDEO, fcc, &info)) return Fail("no compressor for \"" + a.fourcc + "\" on this machine");
    PictureSource source;
    const double fps = static_cast<double>(a.rateNum) / a.rateDen;
    if (!source.Open(a.in, a.width, a.height, fps, &why)) return Fail(why);

    COMPVARS cv{};
    cv.cbSize = sizeof cv;
    cv.dwFlags = ICMF_COMPVARS_VALID;
    cv.fccType = ICTYPE_VIDEO;
    cv.fccHandler = fcc;
    cv.hic = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_COMPRESS);
    if (!cv.hic) return Fail("the compressor does not open");
    // With --key 0 or absent, the compressor's default key-frame interval is used.
    cv.lKey = a.key > 0 ? a.key : static_cast<LONG>(ICGetDefaultKeyFrameRate(cv.hic));
    cv.lDataRate = a.rate;
    cv.lQ = ICQUALITY_DEFAULT;
    ICCOMPRESSFRAMES frames{};
    frames.dwRate = static_cast<DWORD>(a.rateNum);
    frames.dwScale = static_cast<DWORD>(a.rateDen);
    // The frame rate is passed as rate over scale (25 over 1) before compression starts.
    ICSendMessage(cv.hic, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<uintptr_t>(&frames), sizeof frames);
    BITMAPINFO in = KxProbePicture(a.width, a.height);
    if (!ICSeqCompressFrameStart(&cv, &in)) {
        ICCompressorFree(&cv);
        // A compressor that refuses the YV12 input is freed here, since the loop below never runs.
        return Fail("the compressor refuses " + std::to_string(a.width) + "x" + std::to_string(a.height) + " YV12");
    }

    Muxer m;
    if (avformat_alloc_output_context2(&m.fmt, nullptr, "avi", a.out.c_str()) < 0 || !m.fmt) return Fail("no avi muxer");
    m.stream = avformat_new_stream(m.fmt, nullptr);
    std::string driver;
    for (WCHAR c : info.szDriver) {
        // szDriver is narrowed character by character up to its first zero. The result is then
        // looked up as a libavcodec encoder name to give the stream its codec id.
        if (!c) break;
        driver += static_cast<char>(c);
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(driver.c_str());
    if (!m.stream || !codec) return Fail("cannot describe the stream");
    AVCodecParameters* par = m.stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = codec->id;
    par->codec_tag = fcc;
    par->width = a.width;
    par->height = a.height;
    // --rate is in KB/s, so 1000 gives 1000 × 1024 × 8 = 8192000 bits per second.
    par->bit_rate = static_cast<int64_t>(a.rate) * 1024 * 8;
    const BITMAPINFOHEADER& outHeader = cv.lpbiOut->bmiHeader;
    par->bits_per_coded_sample = outHeader.biBitCount;
    // Header bytes beyond a plain BITMAPINFOHEADER are copied as the stream's extradata, with
    // libavcodec's zeroed padding after them.
    if (outHeader.biSize > sizeof(BITMAPINFOHEADER)) {
        const size_t n = outHeader.biSize - sizeof(BITMAPINFOHEADER);
        par->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(par->extradata, reinterpret_cast<const uint8_t*>(cv.lpbiOut) + sizeof(BITMAPINFOHEADER), n);
        par->extradata_size = static_cast<int>(n);
    }
    m.stream->time_base = AVRational{a.rateDen, a.rateNum};
    m.stream->avg_frame_rate = AVRational{a.rateNum, a.rateDen};
    if (avio_open(&m.fmt->pb, a.out.c_str(), AVIO_FLAG_WRITE) < 0) return Fail("cannot create " + a.out);
    // avformat_write_header may change the stream's time_base, which is why each packet is
    // rescaled below.
    if (avformat_write_header(m.fmt, nullptr) < 0) return Fail("the avi muxer refuses the stream");
    m.headerWritten = true;

    const double cpu0 = ProcessCpu();
    const auto wall0 = std::chrono::steady_clock::now();
    double encodeCpu = 0;
    long long fed = 0, out = 0, keys = 0;
    int64_t bytes = 0;
    // The YV12 buffer holds one frame. At 720x576, ySize is 414720 bytes and each chroma plane
    // (cSize) is 103680 bytes, 622080 bytes in all.
    std::vector<uint8_t> i420, yv12(static_cast<size_t>(a.width) * a.height * 3 / 2);
    const size_t ySize = static_cast<size_t>(a.width) * a.height, cSize = ySize / 4;
    AVPacket* pkt = av_packet_alloc();
    int rc = 0;
    while (fed < a.frames && source.Next(i420)) {
        // The layer takes YV12: V before U.
        std::memcpy(yv12.data(), i420.data(), ySize);
        std::memcpy(yv12.data() + ySize, i420.data() + ySize + cSize, cSize);
        std::memcpy(yv12.data() + ySize + cSize, i420.data() + ySize, cSize);
        ++fed;
        BOOL key = 0;
        LONG size = 0;
        const double t0 = ProcessCpu();
        // encodeCpu counts only the compress call. cpu_seconds below also includes the source,
        // copies and muxing.
        void* data = ICSeqCompressFrame(&cv, 0, yv12.data(), &key, &size);
        encodeCpu += ProcessCpu() - t0;
        if (!data) {
            rc = Fail("frame " + std::to_string(fed - 1) + " was not compressed");
            break;
        }
        av_packet_unref(pkt);
        if (av_new_packet(pkt, size) < 0) {
            rc = Fail("out of memory");
            break;
        }
        std::memcpy(pkt->data, data, static_cast<size_t>(size));
        // Timestamps count frames from 0, one frame per packet, in units of rateDen over rateNum.
        pkt->pts = pkt->dts = fed - 1;
        pkt->duration = 1;
        pkt->stream_index = 0;
        if (key) pkt->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(pkt, AVRational{a.rateDen, a.rateNum}, m.stream->time_base);
        if (av_write_frame(m.fmt, pkt) < 0) {
            rc = Fail("writing " + a.out + " failed");
            break;
        }
        ++out;
        keys += key ? 1 : 0;
        bytes += size;
    }
    av_packet_free(&pkt);
    // The compressor is ended and freed whether the loop finished or broke. The Muxer still writes
    // the trailer when rc is set.
    ICSeqCompressFrameEnd(&cv);
    ICCompressorFree(&cv);
    if (rc) return rc;
    if (fed == 0) return Fail("--in " + a.in + " gave no picture");
    const double cpu = ProcessCpu() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf(
        "{\"kind\":\"compress\",\"fourcc\":\"%s\",\"frames_in\":%lld,\"pictures_out\":%lld,\"key_frames\":%lld,"
        "\"bytes\":%lld,\"cpu_seconds\":%.3f,\"wall_seconds\":%.3f,\"encode_cpu_seconds\":%.3f,\"width\":%d,"
        "\"height\":%d}\n",
        JsonEscape(KxFourccText(fcc)).c_str(), fed, out, keys, static_cast<long long>(bytes), cpu, wall, encodeCpu,
        a.width, a.height);
    return 0;
}

int Availability(int argc, char** argv) {
    std::string folder = ProgramFolder();  // the one above the harness's own
    // The answers are consumed in order by the chooser responder below.
    std::deque<std::string> answers;
    bool choose = false;
    for (int i = 2; i < argc; ++i) {
        std::string k = argv[i];
        if (i + 1 >= argc) return Usage(k + " needs a value");
        std::string v = argv[++i];
        if (k == "--folder") folder = v;
        else if (k == "--choose") {
            choose = true;
            size_t start = 0;
            for (;;) {
                size_t comma = v.find(',', start);
                // "DIVX:800,cancel" splits into "DIVX:800" and "cancel". A trailing comma leaves
                // an empty answer, which the check below refuses.
                answers.push_back(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else
            return Usage("unknown option " + k);
    }
    for (const std::string& s : answers) {
        int rate = 0;
        char extra = 0;
        // An answer is accepted when it is cancel, a bare FOURCC of 1 to 4 characters, or, when
        // longer than 5 characters, a FOURCC of up to 4 characters, a colon and a whole number. So
        // "DIVX:800" passes, while "XVID:" and "DIVX:8k" are refused.
        const bool good = s == "cancel" || (s.size() >= 1 && s.size() <= 4 && s.find(':') == std::string::npos) ||
                          (s.size() > 5 && s.find(':') <= 4 &&
                           std::sscanf(s.c_str() + s.find(':') + 1, "%d%c", &rate, &extra) == 1);
        if (!good) return Usage("bad chooser answer \"" + s + "\"");
    }
    // The chooser's script: each showing takes the next answer; past the end, cancel.
    KxSetChooserResponder([&answers](const KxChooserRequest&) {
        KxChooserAnswer r;
        if (answers.empty()) return r;
        std::string s = answers.front();
        answers.pop_front();
        if (s == "cancel") return r;
        size_t colon = s.find(':');
        r.chosen = true;
        r.fccHandler = KxFourccFromText(s.substr(0, colon).c_str());
        // Without a colon, the answer leaves dataRate as the answer's default.
        if (colon != std::string::npos) r.dataRate = std::atoi(s.c_str() + colon + 1);
        return r;
    });
    // The folder must be set before the component is created, since it stands for the program's
    // folder.
    kx::engine::CEncoderAvailability::SetFolderForTesting(folder.c_str());
    auto* a = kx::engine::CreateEngine<I_ENCODERAVAILABILITY>(kx::id::EncoderAvailability);
    if (!a) return Fail("the encoder availability component is missing");
    // ChooseAviCodec runs only when --choose was given.
    if (choose) a->ChooseAviCodec();
    // With no codec this shows the install hint and the chooser (cancelled
    // at once when nothing scripts it), as the settings dialog would.
    char name[260] = {};
    const int32_t rate = a->GetAviCodec(name);
    const uint32_t fcc = a->GetAviCodecFourcc();
    std::printf("{\"wmv\":%s,\"rm\":%s,\"codec\":\"%s\",\"fourcc\":\"%s\",\"rate\":%d}\n",
                a->IsWmvAvailable() ? "true" : "false", a->IsRealMediaAvailable() ? "true" : "false",
                JsonEscape(name).c_str(), fcc ? JsonEscape(KxFourccText(fcc)).c_str() : "", rate);
    a->Release();
    // Clears the responder, because it holds a reference to answers, a local that goes away on
    // return.
    KxSetChooserResponder({});
    return 0;
}

}  // namespace

int CodecCommand(int argc, char** argv) {
    // Answers -1, apart from the exit codes the commands use, when argv[1] is missing or names
    // none of codecs, compress or availability.
    if (argc < 2) return -1;
    const std::string cmd = argv[1];
    if (cmd == "codecs") return Codecs();
    if (cmd == "compress") return Compress(argc, argv);
    if (cmd == "availability") return Availability(argc, argv);
    return -1;
}

}  // namespace kx::harness
