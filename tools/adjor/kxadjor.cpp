// kxadjor: drives the encoder settings component for scripts. It loads the
// packages of its folder as Kestro does, prepares the dialog as the options
// dialog does, acts on named controls through the scripted user, and prints
// the job that GetEncoderSettings fills (fill) or shows the dialog (show).
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/qxhost.h"
#include "tools/json_text.h"
#include "kestro/I_XENCADJOR.h"
#include "kestro/ids.h"
#include "platform/cmdline.h"
#include "platform/win32.h"
#include "vcl/forms.h"
#include "vcl/uiscript.h"

namespace {

// Printed by Usage after the reason line.
const char kUsage[] =
    "usage: kxadjor fill|show --kind avi|wmv|rm|mpeg1|mpeg2|nsvcd|vcd|svcd|dvd|minidvd [--lock 0|1]\n"
    "       [--source WxH] [--type NAME=TEXT] [--paste NAME=TEXT] [--pick NAME=ITEM] [--click NAME]\n"
    "       [--ok] [--screenshot FILE]\n";

// Defaults: fill mode, lock on, and a source size of 0, meaning none was given. A kind of NONE is
// refused at the end of Parse.
struct Options {
    bool fill = true;
    EncoderKind kind = EncoderKind::NONE;
    MpegKind mpegKind = MpegKind::MPEG1;
    bool lock = true;
    int sourceWidth = 0, sourceHeight = 0;
    std::vector<std::string> actions;  // scripted-user lines
    bool ok = false;
    std::string screenshot;
};

// Exits with status 2, kept apart from the status 1 that main returns when a run fails.
[[noreturn]] void Usage(const std::string& why) {
    std::fprintf(stderr, "kxadjor: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

// Non-MPEG kinds still set mpegKind to MPEG1, so main always writes a defined value into
// kind.mpeg.mpegKind. An unknown name leaves o unchanged and returns false.
bool ParseKind(const std::string& k, Options& o) {
    static const struct {
        const char* name;
        EncoderKind kind;
        MpegKind mpeg;
    } kinds[] = {
        {"avi", EncoderKind::AVI, MpegKind::MPEG1},      {"wmv", EncoderKind::WMV, MpegKind::MPEG1},
        {"rm", EncoderKind::RM, MpegKind::MPEG1},        {"mpeg1", EncoderKind::MPEG, MpegKind::MPEG1},
        {"mpeg2", EncoderKind::MPEG, MpegKind::MPEG2},   {"nsvcd", EncoderKind::MPEG, MpegKind::NULLVCD},
        {"vcd", EncoderKind::MPEG, MpegKind::VCD},       {"svcd", EncoderKind::MPEG, MpegKind::SVCD},
        {"dvd", EncoderKind::MPEG, MpegKind::DVD},       {"minidvd", EncoderKind::MPEG, MpegKind::MINIDVD},
    };
    for (const auto& e : kinds)
        if (k == e.name) {
            o.kind = e.kind;
            o.mpegKind = e.mpeg;
            return true;
        }
    return false;
}

// NAME=VALUE; the name is a control's (letters, digits, underscore).
bool SplitPair(const std::string& arg, std::string& name, std::string& value) {
    size_t eq = arg.find('=');
    // An empty name (eq == 0) is refused. The value may be empty and may hold further '=' signs,
    // so "Bitrate=a=b" gives the name Bitrate and the value "a=b".
    if (eq == std::string::npos || eq == 0) return false;
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    // Line breaks are refused because each action becomes one line of the script file.
    return value.find('\n') == std::string::npos && value.find('\r') == std::string::npos;
}

// argv[1] is the mode and the flags follow in any order. A repeated flag overwrites the earlier
// one, except the actions, which keep their command-line order.
Options Parse(int argc, char** argv) {
    Options o;
    if (argc < 2) Usage("no mode");
    std::string mode = argv[1];
    if (mode == "fill") o.fill = true;
    else if (mode == "show") o.fill = false;
    else Usage("unknown mode " + mode);
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument by advancing i, or exits through Usage when none is left.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(a + " needs a value");
            return argv[++i];
        };
        std::string name, text;
        if (a == "--kind") {
            if (!ParseKind(value(), o)) Usage("unknown kind");
        } else if (a == "--lock") {
            std::string v = value();
            if (v != "0" && v != "1") Usage("--lock takes 0 or 1");
            o.lock = v == "1";
        } else if (a == "--source") {
            std::string v = value();
            unsigned w = 0, h = 0;
            char extra = 0;
            // The trailing %c makes anything after the height count as a third field, so
            // "640x480p" returns 3 and is refused. Each side must lie in 1..8192.
            if (std::sscanf(v.c_str(), "%ux%u%c", &w, &h, &extra) != 2 || w == 0 || h == 0 || w > 8192 || h > 8192)
                Usage("--source takes WxH");
            o.sourceWidth = int(w);
            o.sourceHeight = int(h);
        } else if (a == "--type" || a == "--paste" || a == "--pick") {
            if (!SplitPair(value(), name, text)) Usage(a + " takes NAME=TEXT");
            // The three flags become script lines aimed at controls of AdjorWnd, and a pick puts
            // "=" before the item.
            if (a == "--type") o.actions.push_back("type AdjorWnd." + name + " " + text);
            else if (a == "--paste") o.actions.push_back("paste AdjorWnd." + name + " " + text);
            else o.actions.push_back("choose AdjorWnd." + name + " =" + text);
        } else if (a == "--click") {
            std::string n = value();
            // The name is checked by SplitPair with an empty value appended, so the same character
            // rule applies as for the other actions.
            if (!SplitPair(n + "=", name, text)) Usage("--click takes a control's name");
            o.actions.push_back("click AdjorWnd." + name);
        } else if (a == "--ok") {
            o.ok = true;
        } else if (a == "--screenshot") {
            o.screenshot = value();
        } else {
            Usage("unknown argument " + a);
        }
    }
    if (o.kind == EncoderKind::NONE) Usage("--kind is required");
    return o;
}

// Debug lines and message boxes go to stderr.
HWND StderrViewer() { return 1; }
// The window handle and the last argument are ignored. Every line is flushed at once, so it
// interleaves in order with the scripted user's output.
bool StderrSend(HWND, const char* text, uint32_t) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    return true;
}
// The caption and text are converted from code page 936 to UTF-8 for the log, and the box is
// always answered OK so that a modal box never stalls the run.
int AnswerOk(const kx::win::MessageBoxCall& c) {
    std::fprintf(stderr, "box %s | %s -> ok\n", kx::win::Cp936ToUtf8(c.caption).c_str(),
                 kx::win::Cp936ToUtf8(c.text).c_str());
    std::fflush(stderr);
    return kx::win::IDOK;
}

std::string JsonText(const std::string& utf8) { return kx::tools::JsonString(utf8); }

// Bytes are taken lowest first, so 0x64636261 gives "abcd". Zero gives an empty string rather than
// four NUL characters.
std::string Fourcc(uint32_t f) {
    if (f == 0) return JsonText("");
    std::string s;
    for (int i = 0; i < 4; ++i) s += char((f >> (8 * i)) & 0xFF);
    return JsonText(kx::win::Cp936ToUtf8(s));
}

std::string Field(const char* name, int64_t v) { return std::string("\"") + name + "\":" + std::to_string(v); }
std::string Field(const char* name, const std::string& json) { return std::string("\"") + name + "\":" + json; }

// The fields shared by every kind come first, then only the union member that matches encoderKind,
// then the preview and split fields. The result is one line of JSON with no spaces.
std::string JobJson(const CaptureJob& job) {
    const EncodeParams& p = job.params;
    const VideoFormat& v = p.video;
    const AudioFormat& a = p.audio;
    std::vector<std::string> f = {
        Field("encoderKind", int32_t(p.encoderKind)), Field("hasAudio", p.hasAudio),
        Field("fieldOrder", p.fieldOrder),            Field("frameRate", p.frameRate),
        Field("sourceWidth", v.sourceWidth),          Field("sourceHeight", v.sourceHeight),
        Field("pixelFormat", int32_t(v.pixelFormat)), Field("sourceStride", v.sourceStride),
        Field("clipTop", v.clipTop),                  Field("clipBottom", v.clipBottom),
        Field("clipLeft", v.clipLeft),                Field("clipRight", v.clipRight),
        Field("destWidth", v.destWidth),              Field("destHeight", v.destHeight),
        Field("adjustHeight", v.adjustHeight),        Field("blur", v.blur),
        Field("overTurn", v.overTurn),                Field("sourceSampleRate", a.sourceSampleRate),
        Field("sourceChannels", a.sourceChannels),    Field("sourceBits", a.sourceBits),
        Field("audioReserved", a.audioReserved),      Field("audioSampleRate", a.audioSampleRate),
    };
    switch (p.encoderKind) {
        case EncoderKind::MPEG: {
            const MpegEncodeParams& m = p.kind.mpeg;
            for (auto& s : {Field("mpegKind", int32_t(m.mpegKind)), Field("constSize", m.constSize),
                            Field("directAC3", m.directAC3), Field("bySpeed", m.bySpeed), Field("quaty", m.quaty),
                            Field("totalFrames", m.totalFrames), Field("diskTotal", m.diskTotal),
                            Field("aspectX", m.aspectX), Field("aspectY", m.aspectY),
                            Field("frameCode", int32_t(m.frameCode)), Field("aspectCode", int32_t(m.aspectCode)),
                            Field("audioBitsRate", m.audioBitsRate)})
                f.push_back(s);
            break;
        }
        case EncoderKind::AVI:
            f.push_back(Field("fccHandler", Fourcc(p.kind.avi.fccHandler)));
            f.push_back(Field("videoBitsRate", p.kind.avi.videoBitsRate));
            f.push_back(Field("audioBitsRate", p.kind.avi.audioBitsRate));
            break;
        case EncoderKind::WMV:
            f.push_back(Field("encoderProfile", p.kind.wmv.encoderProfile));
            f.push_back(Field("quaty", p.kind.wmv.quaty));
            break;
        case EncoderKind::RM: {
            const RmEncodeParams& r = p.kind.rm;
            // Each fixed-size text field is cut at its end by FixedText, then converted from code
            // page 936 before quoting.
            auto text = [](const char(&field)[KX_TEXT_FIELD]) {
                return JsonText(kx::win::Cp936ToUtf8(std::string(kx::FixedText(field))));
            };
            f.push_back(Field("quaty", int32_t(r.quaty)));
            f.push_back(Field("videoMode", int32_t(r.videoMode)));
            f.push_back(Field("audioMode", int32_t(r.audioMode)));
            f.push_back(Field("title", text(r.title)));
            f.push_back(Field("author", text(r.author)));
            f.push_back(Field("copyRight", text(r.copyRight)));
            f.push_back(Field("comment", text(r.comment)));
            break;
        }
        default: break;
    }
    f.push_back(Field("previewParam1", p.previewParam1));
    f.push_back(Field("previewParam2", p.previewParam2));
    f.push_back(Field("spliteSize", job.spliteSize));
    f.push_back(Field("chapterLength", job.chapterLength));
    std::string out = "{";
    // A comma goes before every field except the first.
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
    return out + "}";
}

// The dialog's client area as the screen shows it (the widget's own picture
// where the platform has no screen to grab).
bool SaveScreenshot(const std::string& path) {
    // Takes the first visible form named AdjorWnd. If there is none, nothing is saved and false is
    // returned.
    for (int i = 0; i < vcl::Screen->FormCount(); ++i) {
        vcl::TCustomForm* f = vcl::Screen->Forms(i);
        if (f->Name() != "AdjorWnd" || !f->isVisible()) continue;
        // Lets pending paints finish so that the grab shows the state left by the last action.
        QApplication::processEvents();
        QPixmap shot;
        if (QScreen* screen = f->screen()) {
            QPoint at = f->mapToGlobal(QPoint(0, 0));
            shot = screen->grabWindow(0, at.x(), at.y(), f->width(), f->height());
        }
        // The offscreen platform has no real screen pixels, so the widget renders itself instead.
        if (shot.isNull() || QGuiApplication::platformName() == "offscreen") shot = f->grab();
        return shot.save(QString::fromStdString(path), "PNG");
    }
    return false;
}

// Runs one script to its end inside the current (modal) loop's timers.
class ScriptRun {
public:
    // Set when any output line of the script contains " failed ", and read by main after the modal
    // loop ends.
    bool failed = false;
    void Start(const std::vector<std::string>& lines, const std::string& path) {
        // The file is truncated on every start, so the same path serves both phases of a run.
        std::ofstream out(path, std::ios::trunc);
        for (const auto& l : lines) out << l << "\n";
        out.close();
        vcl::uiscript::Options opt;
        // Acting on a hidden or disabled control counts as a failure, and each wait may last up to
        // 30 seconds.
        opt.failHiddenOrDisabled = true;
        opt.waitMs = 30000;
        opt.output = [this](const std::string& line) {
            if (line.find(" failed ") != std::string::npos) failed = true;
            std::fprintf(stderr, "ui-script: %s\n", line.c_str());
            std::fflush(stderr);
        };
        vcl::uiscript::Start(path, opt);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Arguments are checked first, so a bad command line exits with status 2 before any package is
    // loaded.
    Options o = Parse(argc, argv);
    // With no display variable at all, the offscreen platform is chosen so that fill runs work
    // without a screen.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kx::platform::SetCommandLine(argc, argv);
    // Both hooks are installed before LoadPackages, so messages raised while loading also reach
    // stderr.
    kx::host::SetDebugSink({StderrViewer, StderrSend});
    kx::win::SetMessageBoxResponder(AnswerOk);
    if (!kx::host::LoadPackages()) {
        std::fprintf(stderr, "kxadjor: the packages could not be loaded\n");
        return 1;
    }
    int rc = 0;
    {
        QxPtr<I_XENCADJOR> adjor(QxCreate<I_XENCADJOR>(kx::id::XEncAdjor));
        // The host's own CreateComponent: this program is the host.
        if (!adjor) adjor.reset(static_cast<I_XENCADJOR*>(kx::host::CreateComponent(kx::id::XEncAdjor)));
        if (!adjor) {
            std::fprintf(stderr, "kxadjor: no encoder settings component in %s\n", kx::host::GetHostFolder());
            kx::host::UnloadPackages();
            return 1;
        }
        // As the options dialog: its own job, the kind written first, then filled.
        CaptureJob prepared{};
        // The first call mirrors the options dialog preparing the component. A refusal here is
        // only logged and does not change rc.
        prepared.params.encoderKind = o.kind;
        prepared.params.kind.mpeg.mpegKind = o.mpegKind;
        if (!adjor->GetEncoderSettings(&prepared.params, &prepared.spliteSize, &prepared.chapterLength,
                                       o.lock ? 1 : 0))
            std::fprintf(stderr, "kxadjor: GetEncoderSettings refused the options dialog's job\n");

        // show with nothing scripted gets no timer, and the dialog waits for a real user.
        bool interactive = !o.fill && o.actions.empty() && !o.ok && o.screenshot.empty();
        // fill with no actions and no --ok skips the dialog altogether.
        if (!o.fill || !o.actions.empty() || o.ok) {
            std::string dir = std::filesystem::temp_directory_path().string();
            std::string script = dir + "/kxadjor-" + std::to_string(getpid()) + ".ui";
            // The script waits for the window, runs the actions in order, then sleeps 200 ms
            // before the timer sees it end.
            std::vector<std::string> first = {"wait AdjorWnd"};
            first.insert(first.end(), o.actions.begin(), o.actions.end());
            first.push_back("sleep 200");
            ScriptRun run;
            bool shotFailed = false;
            int phase = 0;
            // Phase 0 waits for the first script to end, takes the screenshot, then starts a
            // second script that clicks OK or closes the window. Phase 1 waits for that script and
            // stops polling. ShowModal returns once the window closes.
            QTimer poll;
            if (!interactive) {
                poll.setInterval(50);
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    if (vcl::uiscript::Running()) return;
                    if (phase == 0) {
                        phase = 1;
                        if (!o.screenshot.empty() && !run.failed && !SaveScreenshot(o.screenshot)) shotFailed = true;
                        vcl::uiscript::Stop();
                        // OK is clicked only when --ok was given and the actions did not fail.
                        // Otherwise the window is closed.
                        run.Start({o.ok && !run.failed ? "click AdjorWnd.OKBM" : "close AdjorWnd"}, script);
                    } else {
                        poll.stop();
                    }
                });
                run.Start(first, script);
                poll.start();
            }
            // The timer and the scripted user both run inside this modal loop.
            adjor->ShowModal(0, "Kestro");
            poll.stop();
            vcl::uiscript::Stop();
            kx::win::SetMessageBoxResponder(AnswerOk);
            std::remove(script.c_str());
            if (run.failed) rc = 1;
            if (shotFailed) {
                std::fprintf(stderr, "kxadjor: the screenshot could not be saved to %s\n", o.screenshot.c_str());
                rc = 1;
            }
        }
        // The job is read again after the dialog, so it reflects whatever the script changed. It
        // is skipped once the dialog phase has failed.
        if (o.fill && rc == 0) {
            CaptureJob job{};
            job.params.encoderKind = o.kind;
            job.params.kind.mpeg.mpegKind = o.mpegKind;
            if (!adjor->GetEncoderSettings(&job.params, &job.spliteSize, &job.chapterLength, o.lock ? 1 : 0)) {
                std::fprintf(stderr, "kxadjor: GetEncoderSettings failed\n");
                rc = 1;
            } else {
                if (o.sourceWidth > 0) {
                    // As the recording core: the capture's size reaches the job, then the component.
                    job.params.video.sourceWidth = o.sourceWidth;
                    job.params.video.sourceHeight = o.sourceHeight;
                    // The capture size is written into the job before the component sees it, for
                    // example --source 640x480 sets 640 and 480 first.
                    adjor->ApplySourceFormat(&job.params);
                }
                // The JSON is the only output on stdout, since the logs and boxes all go to
                // stderr.
                std::printf("%s\n", JobJson(job).c_str());
                std::fflush(stdout);
            }
        }
    }
    // The inner block ends first, so adjor is released before its packages are unloaded.
    kx::host::UnloadPackages();
    return rc;
}
