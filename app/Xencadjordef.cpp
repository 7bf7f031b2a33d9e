/*
 * Implements the encoder settings component. One shared TAdjorWnd dialog stays alive while any
 * CXEncAdjor whose Init ran still exists, and g_dialogUsers counts those objects.
 * GetEncoderSettings reads the dialog's controls into a copy of the caller's EncodeParams through
 * Fill. Fill sets the common video fields, then the fields of one encoder kind (AVI, WMV, RM, or
 * MPEG through FillMpeg), plus the split size and chapter length. The caller's structure is
 * written only when no conversion error was thrown. ApplySourceFormat recomputes only the clip
 * rectangle and, for WMV profiles that follow the source, the destination size. The helpers cover
 * the host folder, the settings path, debug output and cutting text on CP936 character boundaries.
 */
#include "app/Xencadjordef.h"

#include <cstdarg>
#include <cstdio>

#include "app/Fm_adjor.h"
#include "kestro/I_ENCODERAVAILABILITY.h"
#include "kestro/ids.h"
#include "vcl/forms.h"
#include "vcl/sysutils.h"

namespace kx::app {

// The same wording as the main window's, so one translation serves both.
QXMULTILANG ADJ_OPEN_FAILED("The desktop has no program that opens this:");

using namespace vcl;

namespace {

// Counts CXEncAdjor objects that went through Init; the shared dialog is freed when this drops
// back to zero.
int g_dialogUsers = 0;

// Bytes per megabyte for split sizes, so an edit holding 650 gives a split of 681,574,400 bytes.
constexpr int64_t kMegabyte = 1048576;

// Value texts of the dialog: empty is 0, else a trimmed decimal integer
// (EConvertError otherwise).
int ToInt(const std::string& text) {
    std::string t = Trim(text);
    return t.empty() ? 0 : StrToInt(t);
}

// An empty control text falls back to the default, so "" with "44100" yields 44100; a non-empty
// text that is not an integer still throws EConvertError.
int TextOr(const TControl* c, const char* fallback) {
    std::string t = c->Text();
    return ToInt(t.empty() ? std::string(fallback) : t);
}

// No selection (-1) is read as index 0, which the FromIndex mappings below treat as AUTO.
int Index(const TComboBox* cb) { return std::max(0, cb->ItemIndex()); }
int Index(const TRadioGroup* rg) { return std::max(0, rg->ItemIndex()); }

// Index 1 is PAL and 2 is NTSC; any other index is AUTO.
FrameCode FrameCodeFromIndex(int i) { return i == 1 ? FrameCode::PAL : i == 2 ? FrameCode::NTSC : FrameCode::AUTO; }
AspectCode AspectCodeFromIndex(int i) {
    return i == 1 ? AspectCode::RATIO_4_3 : i == 2 ? AspectCode::RATIO_16_9 : AspectCode::AUTO;
}
// Index 1 gives 4:3 and 2 gives 16:9; any other index leaves both at 0.
void SourceAspectFromIndex(int i, int32_t& x, int32_t& y) {
    x = i == 1 ? 4 : i == 2 ? 16 : 0;
    y = i == 1 ? 3 : i == 2 ? 9 : 0;
}
// AUTO (and anything unknown) is 0: the recording core takes the capture's rate.
int32_t SourceFrameRateFromIndex(int i) { return i >= 1 && i <= 21 ? i * 1000 + 9000 : 0; }

// Clipping and the WMV source-size profiles both depend on this: both dimensions must be positive.
bool SourceKnown(const EncodeParams& p) { return p.video.sourceWidth > 0 && p.video.sourceHeight > 0; }

// The clip rectangle from the Encode page's percentages; none without a
// source size or when it would be empty.
void ComputeClip(TAdjorWnd* w, EncodeParams& p) {
    VideoFormat& v = p.video;
    // All four edges are cleared first, so every early return below leaves the rectangle empty.
    v.clipLeft = v.clipRight = v.clipTop = v.clipBottom = 0;
    if (!SourceKnown(p)) return;
    // The percentages are scaled in 64 bits before dividing; for example, left 10 and right 90 on
    // a width of 720 give 72 and 648.
    int64_t sw = v.sourceWidth, sh = v.sourceHeight;
    int32_t left = int32_t(ToInt(w->ClipLeft.ed->Text()) * sw / 100);
    int32_t right = int32_t(ToInt(w->ClipRight.ed->Text()) * sw / 100);
    int32_t top = int32_t(ToInt(w->ClipTop.ed->Text()) * sh / 100);
    int32_t bottom = int32_t(ToInt(w->ClipBottom.ed->Text()) * sh / 100);
    // An inverted or zero-width or zero-height rectangle keeps the zeros set above.
    if (left >= right || top >= bottom) return;
    v.clipLeft = left;
    v.clipRight = right;
    v.clipTop = top;
    v.clipBottom = bottom;
}

// The Windows Media profiles whose size edits are off take the source's size.
bool WmvTakesSourceSize(int profile) { return profile >= 2 && profile <= 14; }

void FillMpeg(TAdjorWnd* w, EncodeParams& p, int64_t& split, int32_t& chapter, bool lock) {
    MpegEncodeParams& m = p.kind.mpeg;
    int32_t kind = int32_t(m.mpegKind);
    // Kinds outside the seven pages leave the MPEG fields and the split as Fill left them.
    if (kind < 0 || kind > 6) return;
    MpegPage& pg = w->Mpeg[size_t(kind)];
    bool bySize = pg.SizeRB->Checked();
    // Constant size holds only when the caller does not lock it and the quality option is not
    // checked.
    m.constSize = !lock && !pg.QuatyRB->Checked() ? 1 : 0;
    // Quality values start at 2 for the first combo entry.
    m.quaty = Index(pg.QuatyCB) + 2;
    m.bySpeed = Index(pg.BySpeedCB) == 0 ? 1 : 0;
    m.diskTotal = 0;
    // For sizing by disc, the split is one disc and diskTotal is the disc count times its size:
    // disc 700 with 2 discs gives 1400 and a split of 734,003,200 bytes.
    if (bySize) {
        int disk = ToInt(pg.DiskCB->Text());
        m.diskTotal = ToInt(pg.Pie.ed->Text()) * disk;
        split = int64_t(disk) * kMegabyte;
    } else if (pg.SpliteKB->Checked()) {
        split = int64_t(ToInt(pg.Splite.ed->Text())) * kMegabyte;
    }
    m.frameCode = FrameCodeFromIndex(Index(pg.FrameCodeRB));
    bool ntsc = m.frameCode == FrameCode::NTSC;
    // Destination sizes are fixed per disc format, with the height chosen by NTSC or not. Only DVD
    // and MINIDVD read the aspect, AC3 passthrough and chapter length.
    switch (pg.kind) {
        case MpegKind::MPEG1:
        case MpegKind::MPEG2:
            p.video.destWidth = ToInt(pg.SizeW.ed->Text());
            p.video.destHeight = ToInt(pg.SizeH.ed->Text());
            p.audio.audioSampleRate = TextOr(pg.AudioSmpCB, "44100");
            m.audioBitsRate = TextOr(pg.AudioBitCB, "224000");
            break;
        case MpegKind::NULLVCD:
        case MpegKind::VCD:
            p.video.destWidth = 352;
            p.video.destHeight = ntsc ? 240 : 288;
            // Some VCD pages have no audio bitrate box; those pages use 224000.
            m.audioBitsRate = pg.AudioBitCB ? TextOr(pg.AudioBitCB, "224000") : 224000;
            break;
        case MpegKind::SVCD:
            p.video.destWidth = 480;
            p.video.destHeight = ntsc ? 480 : 576;
            m.audioBitsRate = 224000;
            break;
        case MpegKind::DVD:
        case MpegKind::MINIDVD:
            p.video.destWidth = 720;
            p.video.destHeight = ntsc ? 480 : 576;
            m.audioBitsRate = TextOr(pg.AudioBitCB, "224000");
            m.aspectCode = AspectCodeFromIndex(Index(pg.AspectCodeRB));
            m.directAC3 = pg.DirectAC3KB->Checked() ? 1 : 0;
            if (pg.ChapterKB->Checked()) chapter = ToInt(pg.ChapterSec.ed->Text());
            break;
    }
}

// Everything GetEncoderSettings writes, computed into the caller's copies.
void Fill(TAdjorWnd* w, EncodeParams& p, int64_t& split, int32_t& chapter, bool lock) {
    // Both outputs start at 0, so kinds that never set them report no split and no chapters.
    split = 0;
    chapter = 0;
    if (p.encoderKind == EncoderKind::MPEG) p.kind.mpeg.constSize = 0;
    ComputeClip(w, p);
    // The destination defaults to the source size; kinds that read their own size edits overwrite
    // it.
    p.video.destWidth = p.video.sourceWidth;
    p.video.destHeight = p.video.sourceHeight;
    // When the checkbox is off, the height adjustment is 100.
    p.video.adjustHeight = w->AdjHeightKB->Checked() ? w->AdjHeightTB->Position() : 100;
    p.frameRate = SourceFrameRateFromIndex(Index(w->SrcFrameCodeCB));
    if (p.encoderKind == EncoderKind::MPEG)
        SourceAspectFromIndex(Index(w->SrcAspectCodeCB), p.kind.mpeg.aspectX, p.kind.mpeg.aspectY);
    p.video.blur = w->BlurKB->Checked() ? 1 : 0;
    p.video.overTurn = w->OverturnKB->Checked() ? 1 : 0;

    switch (p.encoderKind) {
        case EncoderKind::AVI: {
            // AVIEncBM's Tag holds the codec's rate and AVIEncED's Tag its FOURCC. A zero rate
            // means no codec has been read yet, so the availability component is asked once. The
            // name is written only into an empty edit.
            if (w->AVIEncBM->Tag() == 0) {
                AviCodecs codecs;
                if (codecs.Ok()) {
                    std::string name;
                    w->AVIEncBM->SetTag(codecs.GetCodec(name));
                    if (w->AVIEncED->Text().empty()) w->AVIEncED->SetText(name);
                    if (w->AVIEncED->Tag() == 0) w->AVIEncED->SetTag(intptr_t(codecs.Fourcc()));
                }
            }
            AviEncodeParams& a = p.kind.avi;
            a.fccHandler = uint32_t(w->AVIEncED->Tag());
            a.videoBitsRate = int32_t(w->AVIEncBM->Tag());
            p.video.destWidth = ToInt(w->AVISizeW.ed->Text());
            p.video.destHeight = ToInt(w->AVISizeH.ed->Text());
            a.audioBitsRate = TextOr(w->AVIAudioBitCB, "192000");
            p.audio.audioSampleRate = TextOr(w->AVIAudioSmpCB, "44100");
            if (w->AVISpliteKB->Checked()) split = int64_t(ToInt(w->AVISplite.ed->Text())) * kMegabyte;
            break;
        }
        case EncoderKind::WMV: {
            WmvEncodeParams& v = p.kind.wmv;
            // The profile comes from the dialog; the size edits are read only when they are
            // enabled or the source size is unknown.
            v.encoderProfile = w->WmvProfileIndex();
            // Without a source size a profile that takes the source's keeps the
            // page's size until the recording knows the real one.
            if (w->WMVSizeW.ed->Enabled() || !SourceKnown(p)) {
                p.video.destWidth = ToInt(w->WMVSizeW.ed->Text());
                p.video.destHeight = ToInt(w->WMVSizeH.ed->Text());
            }
            v.quaty = w->WMVQuatyTB->Position();
            p.audio.audioSampleRate = TextOr(w->WMVAudioSmpCB, "44100");
            if (w->WMVSpliteKB->Checked()) split = int64_t(ToInt(w->WMVSplite.ed->Text())) * kMegabyte;
            break;
        }
        case EncoderKind::RM: {
            RmEncodeParams& r = p.kind.rm;
            r.quaty = RmAudience(Index(w->RMQuatyCB));
            p.audio.audioSampleRate = TextOr(w->RMAudioSmpCB, "44100");
            r.videoMode = RmVideoMode(Index(w->RMVModeCB));
            r.audioMode = RmAudioMode(Index(w->RMAModeCB));
            p.video.destWidth = ToInt(w->RMSizeW.ed->Text());
            p.video.destHeight = ToInt(w->RMSizeH.ed->Text());
            // Each text is cut to KX_TEXT_FIELD - 1 bytes on a CP936 boundary before it goes into
            // the fixed field.
            CutFixedText(r.title, CutCp936(w->RMTitleED->Text(), KX_TEXT_FIELD - 1));
            CutFixedText(r.author, CutCp936(w->RMAuthorED->Text(), KX_TEXT_FIELD - 1));
            CutFixedText(r.copyRight, CutCp936(w->RMCopyRightED->Text(), KX_TEXT_FIELD - 1));
            CutFixedText(r.comment, CutCp936(w->RMCommentED->Text(), KX_TEXT_FIELD - 1));
            break;
        }
        case EncoderKind::MPEG: FillMpeg(w, p, split, chapter, lock); break;
        default: break;
    }
}

}  // namespace

// ---- helpers -------------------------------------------------------------------------
std::string HostFolder() {
    // Falls back to the current directory when there are no host services, no folder callback, or
    // an empty folder.
    QXHOSTSERVICES* s = QxHostServices();
    const char* folder = s && s->GetHostFolder ? s->GetHostFolder() : nullptr;
    return folder && *folder ? std::string(folder) : std::string(".");
}

std::string SettingsFilePath() { return HostFolder() + "/Pendrix.ini"; }

void DebugLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Without a host (tests, tools) the line goes to stderr.
    if (!QxDebugLineV(format, args)) {
        va_end(args);
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
    va_end(args);
}

// A lead byte from 0x81 to 0xFE with a following byte counts as a two-byte pair, and a pair is
// never split. With limit 3 and "a", one pair, "b", the cut ends after the pair at 3 bytes. A lead
// byte at the very end counts as one byte.
std::string CutCp936(const std::string& text, size_t limit) {
    size_t end = 0;
    while (end < text.size()) {
        auto b = static_cast<unsigned char>(text[end]);
        size_t len = b >= 0x81 && b <= 0xFE && end + 1 < text.size() ? 2 : 1;
        if (end + len > limit) break;
        end += len;
    }
    return text.substr(0, end);
}

// The component may be null; each method below checks it.
AviCodecs::AviCodecs() { component_ = QxCreate<I_ENCODERAVAILABILITY>(kx::id::EncoderAvailability); }
AviCodecs::~AviCodecs() { QxRelease(component_); }
bool AviCodecs::Choose() { return component_ && component_->ChooseAviCodec(); }
int32_t AviCodecs::GetCodec(std::string& name) {
    if (!component_) return 0;
    // The buffer is zeroed and its last byte forced to a terminator, so the name stays bounded
    // however much the component writes.
    char buffer[KX_TEXT_FIELD] = {};
    int32_t rate = component_->GetAviCodec(buffer);
    buffer[sizeof buffer - 1] = '\0';
    name = buffer;
    return rate;
}
uint32_t AviCodecs::Fourcc() { return component_ ? component_->GetAviCodecFourcc() : 0; }

// ---- the component --------------------------------------------------------------------
int CXEncAdjor::DialogUsers() { return g_dialogUsers; }

bool CXEncAdjor::Init() {
    // The dialog is created only when none exists; each call adds one user.
    if (!AdjorWnd) AdjorWnd = vcl::Create<TAdjorWnd>(nullptr);
    ++g_dialogUsers;
    holdsDialog_ = true;
    return true;
}

CXEncAdjor::~CXEncAdjor() {
    // Objects whose Init never ran leave the shared count alone.
    if (!holdsDialog_) return;
    if (--g_dialogUsers == 0 && AdjorWnd) {
        // The global is cleared before Free, so nothing reaches a window that is being destroyed.
        TAdjorWnd* w = AdjorWnd;
        AdjorWnd = nullptr;
        w->Free();
    }
}

bool CXEncAdjor::ShowModal(HWND owner, const char*) {
    if (!AdjorWnd) return false;
    // The owner holds for this showing only.
    struct OwnerForCall {
        HWND before = Application->Handle();
        explicit OwnerForCall(HWND owner) {
            if (owner) Application->SetHandle(owner);
        }
        ~OwnerForCall() { Application->SetHandle(before); }
    } ownerForCall(owner);
    AdjorWnd->ShowModal();
    return true;
}

bool CXEncAdjor::GetEncoderSettings(EncodeParams* params, int64_t* spliteSize, int32_t* chapterLength,
                                    uint8_t lockConstSize) {
    if (!params || !AdjorWnd) return false;
    TAdjorWnd* w = AdjorWnd;
    // The dialog is switched to the caller's kind and page first, because Fill reads whichever
    // controls that page uses.
    w->SetOutputKind(params->encoderKind, params->kind.mpeg.mpegKind);
    w->ShowFormatPage(lockConstSize != 0);
    // The work is done on a copy, so a conversion error leaves the caller's params untouched.
    EncodeParams p = *params;
    int64_t split = 0;
    int32_t chapter = 0;
    try {
        Fill(w, p, split, chapter, lockConstSize != 0);
    } catch (const vcl::Exception& e) {
        DebugLine("Encoder settings: %s", e.what());
        return false;
    }
    *params = p;
    if (spliteSize) *spliteSize = split;
    if (chapterLength) *chapterLength = chapter;
    // A settings file that cannot be written never stops a recording.
    try {
        w->SaveSettings();
    } catch (const vcl::Exception& e) {
        DebugLine("%s", e.what());
    }
    return true;
}

// Without a dialog, the value comes from the DVD section of the settings file and defaults to
// false.
bool CXEncAdjor::GetDirectAC3() {
    if (AdjorWnd) return AdjorWnd->PageOf(MpegKind::DVD).DirectAC3KB->Checked();
    TIniFile ini(SettingsFilePath());
    return ini.ReadBool("DVD", "DirectAC3", false);
}

// Runs after the source size is known. It updates only the clip and, for WMV profiles 2 to 14,
// copies the source size into the destination.
bool CXEncAdjor::ApplySourceFormat(EncodeParams* params) {
    if (!params || !AdjorWnd) return false;
    EncodeParams p = *params;
    try {
        ComputeClip(AdjorWnd, p);
    } catch (const vcl::Exception& e) {
        DebugLine("Encoder settings: %s", e.what());
        return false;
    }
    if (p.encoderKind == EncoderKind::WMV && WmvTakesSourceSize(p.kind.wmv.encoderProfile) && SourceKnown(p)) {
        p.video.destWidth = p.video.sourceWidth;
        p.video.destHeight = p.video.sourceHeight;
    }
    *params = p;
    return true;
}

// Each query gets a new CXEncAdjor; the shared dialog is made in Init, not here.
I_QXUNKNOWN* CreateXEncAdjor() { return QxPerQueryFactory<CXEncAdjor>(); }

}  // namespace kx::app
