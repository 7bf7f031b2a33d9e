/*
 * Builds the encoder options dialog entirely in code: an Encode page shared by all formats, pages
 * for AVI, WMV and RM, and seven MPEG pages, where each number is an edit paired with an up-down.
 * One table of Key records ties each settings-file entry (section, name, kind letter, default) to
 * its control, and LoadSettings and SaveSettings both walk that table, so reading and writing stay
 * symmetric. Numbers pass through RangeRule, which clamps to a range and snaps to a step. Handlers
 * keep enabled states in line with check boxes and radio buttons, and ApplyDependents replays them
 * after loading. A caller calls SetOutputKind, then ShowFormatPage.
 */
#include "app/Fm_adjor.h"
#include "app/form_build.h"

#include <algorithm>

#include "app/Xencadjordef.h"
#include "platform/win32.h"
#include "vcl/services.h"
#include "vcl/sysutils.h"

namespace kx::app {

using namespace vcl;

TAdjorWnd* AdjorWnd = nullptr;

namespace {

// The 'L' keys store these lists' entries as text, so each key default such as "192000", "44100",
// "Medium" or "MUSIC_STEREO" must be one of these strings, spelled the same.
const std::vector<std::string> kAudioBits = {"128000", "160000", "192000", "224000"};
const std::vector<std::string> kSampleRates = {"44100", "48000"};
const std::vector<std::string> kQuality = {"Highest", "Higher", "Medium", "Lower", "Lowest"};
// The disk-capacity lists are stored by index through 'I' keys rather than by text, so reordering
// or inserting entries changes what an index already saved in the file means.
const std::vector<std::string> kDvdDisks = {"8500", "5000", "4700", "4300", "3850"};
const std::vector<std::string> kCdDisks = {"800", "750", "700", "650", "600", "300"};
const std::vector<std::string> kAudience = {"28K_MODEM",     "56K_MODEM",     "SINGLE_ISDN",
                                            "DUAL_ISDN",     "LAN_LOW",       "LAN_HIGH",
                                            "256_DSL_CABLE", "384_DSL_CABLE", "512_DSL_CABLE"};
const std::vector<std::string> kVideoModes = {"NORMAL", "SMOOTH", "SHARP", "SLIDESHOW"};
const std::vector<std::string> kAudioModes = {"VOICE", "BACKMUSIC", "MUSIC", "MUSIC_STEREO"};

// Per-kind names and defaults: prefix starts every control name on the page, sheet and caption
// name the tab, section is the settings-file section, and the last four are the defaults of the
// ConstQuaty, DiskCount, Splite and SpliteSize keys.
struct MpegPageTraits {
    const char* prefix;
    const char* sheet;
    const char* caption;
    const char* section;
    bool constQuaty;
    int diskCount;
    bool splite;
    int spliteSize;
};
// In MpegKind order.
const MpegPageTraits kMpegPages[7] = {
    {"Mpeg1", "Mpeg1TS", "Mpeg1", "MPEG1", true, 2, false, 650},
    {"Mpeg2", "Mpeg2TS", "Mpeg2", "MPEG2", true, 2, false, 650},
    {"NoStdVCD", "UnStdVcdTS", "Non-StdVCD", "UNSTDVCD", false, 2, true, 650},
    {"VCD", "VCDTS", "VCD", "VCD", false, 2, true, 650},
    {"SVCD", "SVCDTS", "SVCD", "SVCD", false, 3, true, 650},
    {"DVD", "DVDTS", "DVD", "DVD", false, 1, true, 1013},
    {"miniDVD", "MiniDVDTS", "miniDVD", "miniDVD", false, 4, true, 650},
};

// Owner and parent are passed separately so every control is owned by the form while it sits
// inside a group box or tab sheet.
TLabel* Label(TWinControl* parent, TComponent* owner, const std::string& name, const std::string& caption, int x,
              int y) {
    auto* l = new TLabel(owner);
    l->SetName(name);
    l->SetParent(parent);
    l->SetCaption(caption);
    l->SetLeft(x);
    l->SetTop(y);
    return l;
}

// Fills a fixed-height drop-down with items and preselects index; editable gives csDropDown so a
// value outside the list can be typed, otherwise csDropDownList limits the choice to the items.
TComboBox* List(TWinControl* parent, TComponent* owner, const std::string& name, int x, int y, int w,
                const std::vector<std::string>& items, int index, bool editable = false) {
    auto* c = Make<TComboBox>(parent, owner, name, x, y, w, 21);
    c->SetStyle(editable ? csDropDown : csDropDownList);
    for (const auto& i : items) c->Items()->Add(i);
    c->SetItemIndex(index);
    return c;
}

// Serves both TCheckBox and TRadioButton, which are made the same way here with a fixed height of
// 17.
template <class T>
T* Check(TWinControl* parent, TComponent* owner, const std::string& name, const std::string& caption, int x, int y,
         int w) {
    auto* c = Make<T>(parent, owner, name, x, y, w, 17);
    c->SetCaption(caption);
    return c;
}

// The first item is selected at once, so a group never starts with no choice.
TRadioGroup* Radios(TWinControl* parent, TComponent* owner, const std::string& name, const std::string& caption,
                    int x, int y, int w, int h, const std::vector<std::string>& items) {
    auto* g = Make<TRadioGroup>(parent, owner, name, x, y, w, h);
    g->SetCaption(caption);
    for (const auto& i : items) g->Items()->Add(i);
    g->SetItemIndex(0);
    return g;
}

// Names an up-down after its edit by replacing the last two characters with "UD": "ClipLeftED"
// becomes "ClipLeftUD".
std::string WithUD(const std::string& edName) { return edName.substr(0, edName.size() - 2) + "UD"; }

}  // namespace

// Clamps value into min..max; for a step above 1 it then rounds down to a multiple of step, the
// double modulo keeping the remainder non-negative. If rounding falls below min, min is rounded up
// to the next multiple, and max is enforced again. With 176..960 step 16: 500 loses its remainder
// 4 and gives 496, 1000 clamps to 960. With min 170, 175 rounds down to 160, below min, so (170 +
// 15) / 16 * 16 = 176.
int RangeRule(int64_t value, int min, int max, int step) {
    int64_t v = value;
    if (v > max) v = max;
    else if (v < min) v = min;
    if (step > 1) {
        v -= ((v % step) + step) % step;
        if (v < min) v = (int64_t(min) + step - 1) / step * step;
        if (v > max) v = max;
    }
    return int(v);
}

int RangeRuleText(const std::string& text, int min, int max, int step, int fallback) {
    std::string t = Trim(text);
    // Blank text counts as 0, which lands on the lowest allowed value: 0 for 0..100, 176 for
    // 176..960 in steps of 16.
    if (t.empty()) return RangeRule(0, min, max, step);
    int v;
    // Text that is not an integer returns fallback as given, without clamping or snapping, so
    // callers must pass a fallback that already fits the range.
    if (!TryStrToInt(t, v)) return fallback;
    return RangeRule(v, min, max, step);
}

// Built once on the first call. The indexes carry meaning elsewhere: ApplyWmvProfile treats 0 and
// 1 as pocket profiles and 15 and above as DVD quality, and BuildWmvPage preselects 15, the key
// default "WMV8 DVD Quality Encoder", so entries must keep this order.
const std::vector<std::string>& WmvProfileNames() {
    static const std::vector<std::string> names = {
        "Color Pocket PCs (225 Kbps)",
        "Color Pocket PCs (150 Kbps)",
        "Dial-up Modems or Single-channel ISDN (28.8 to 56 Kbps)",
        "LAN, Cable Modem, or xDSL (100 to 768 Kbps)",
        "Dial-up Modems or LAN (28.8 to 100 Kbps)",
        "Dial-up Modems (28.8 Kbps)",
        "Dial-up Modems (56 Kbps)",
        "Local Area Network (100 Kbps)",
        "Local Area Network (256 Kbps)",
        "Local Area Network (384 Kbps)",
        "Local Area Network (768 Kbps)",
        "Broadband (NTSC, 700 Kbps)",
        "Broadband (NTSC, 1400 Kbps)",
        "Broadband (PAL, 384 Kbps)",
        "Broadband (PAL, 700 Kbps)",
        "WMV8 DVD Quality Encoder",
        "WMV9 DVD Quality Encoder",
    };
    return names;
}

// One key of the settings file and the control it meets.
//  E edit with up-down, L list by text, I list by index, B check or radio
//  button, Q "Constant video quality" (its partner set to the opposite),
//  T track bar, G radio group, S plain edit, N a control's tag.
struct TAdjorWnd::Key {
    std::string section, name;
    // One of the letters listed above; LoadSettings and SaveSettings each switch on it, so a new
    // letter needs a case in both.
    char kind;
    // Used for every kind except 'E', whose keys leave it null.
    TControl* control;
    // Set only for 'E' keys; its up-down gives the minimum, maximum and step applied when loading,
    // and its edit's text is what gets saved.
    NumEdit* num;
    // Kept as text for all kinds; numeric kinds convert it with StrToInt, and 'B' and 'Q' treat
    // only "1" as true.
    std::string def;
    // Set only by 'Q' keys: the radio button that LoadSettings checks opposite to the key's value.
    TControl* partner = nullptr;
};

// ---- building -----------------------------------------------------------------
TAdjorWnd::TAdjorWnd(TComponent* owner) : TForm(owner) {
    SetName("AdjorWnd");
    SetBorderStyle(bsDialog);
    SetBorderIcons(biSystemMenu);
    SetPosition(poDesktopCenter);
    Font()->SetName("MS Sans Serif");
    SetClientWidth(450);
    SetClientHeight(457);

    // EncodeTS is the first sheet given to EncPG, so it sits at index 0, the one tab
    // ShowFormatPage never hides.
    EncPG = Make<TPageControl>(this, this, "EncPG", 4, 4, 442, 414);
    EncodeTS = new TTabSheet(this);
    EncodeTS->SetName("EncodeTS");
    EncodeTS->SetCaption("Encode");
    EncodeTS->SetPageControl(EncPG);
    AVITS = new TTabSheet(this);
    AVITS->SetName("AVITS");
    AVITS->SetCaption("AVI");
    AVITS->SetPageControl(EncPG);
    WMVTS = new TTabSheet(this);
    WMVTS->SetName("WMVTS");
    WMVTS->SetCaption("WMV");
    WMVTS->SetPageControl(EncPG);
    RMTS = new TTabSheet(this);
    RMTS->SetName("RMTS");
    RMTS->SetCaption("RM");
    RMTS->SetPageControl(EncPG);
    // Every control is built before the handlers below are attached; the loops after this reach
    // into every registered NumEdit and every MPEG page and need them all to exist.
    BuildEncodePage();
    BuildAviPage();
    BuildWmvPage();
    BuildRmPage();
    // Page order as the tabs: Mpeg1, Mpeg2, Non-StdVCD, SVCD, VCD, DVD, miniDVD.
    for (MpegKind k : {MpegKind::MPEG1, MpegKind::MPEG2, MpegKind::NULLVCD, MpegKind::SVCD, MpegKind::VCD,
                       MpegKind::DVD, MpegKind::MINIDVD})
        BuildMpegPage(k);

    // As the default button, Enter triggers OK and so saves through OKBMClick.
    OKBM = Make<TButton>(this, this, "OKBM", 286, 426, 75, 25);
    OKBM->SetCaption("OK");
    OKBM->SetDefault(true);
    HekpBM = Make<TButton>(this, this, "HekpBM", 368, 426, 75, 25);
    HekpBM->SetCaption("Help");
    HideInactivePages(EncPG);

    // The numeric edits' rules, in the order of their table.
    for (NumEdit* n : numEdits_) {
        // Tag 0 marks an edit as untouched; NumEDChange sets 1, and NumEDExit only normalises
        // edits whose tag is not 0.
        n->ed->SetTag(0);
        n->ed->OnChange = Method(this, &TAdjorWnd::NumEDChange);
        n->ed->OnExit = Method(this, &TAdjorWnd::NumEDExit);
        // Every numeric edit, and below each page's editable disk-capacity list, shares the
        // digit-only key filter, so a minus sign or letter cannot be typed.
        n->ed->OnKeyPress = [this](TObject* s, char& k) { ClipLeftEDKeyPress(s, k); };
    }
    for (auto& p : Mpeg) {
        p.DiskCB->OnKeyPress = [this](TObject* s, char& k) { ClipLeftEDKeyPress(s, k); };
        p.SpliteKB->OnClick = Method(this, &TAdjorWnd::MpegSpliteKBClick);
        p.QuatyRB->OnClick = Method(this, &TAdjorWnd::MpegQuatyRBClick);
        p.SizeRB->OnClick = Method(this, &TAdjorWnd::MpegQuatyRBClick);
        // ChapterKB exists only on pages where BuildMpegPage made one (those IsDvdKind accepts),
        // hence the test.
        if (p.ChapterKB) p.ChapterKB->OnClick = Method(this, &TAdjorWnd::ChapterKBClick);
    }
    // The three split boxes share one handler, which tells them apart by sender.
    AVISpliteKB->OnClick = WMVSpliteKB->OnClick = RMSpliteKB->OnClick = Method(this, &TAdjorWnd::SpliteKBClick);
    AdjHeightKB->OnClick = Method(this, &TAdjorWnd::AdjHeightKBClick);
    AdjHeightTB->OnChange = Method(this, &TAdjorWnd::AdjHeightTBChange);
    WMVQuatyTB->OnChange = Method(this, &TAdjorWnd::WMVQuatyTBChange);
    WMVEncCB->OnChange = Method(this, &TAdjorWnd::WMVEncCBChange);
    AVIEncBM->OnClick = Method(this, &TAdjorWnd::AVIEncBMClick);
    OKBM->OnClick = Method(this, &TAdjorWnd::OKBMClick);
    HekpBM->OnClick = Method(this, &TAdjorWnd::HekpBMClick);
    // FormCreate opens the settings file and loads it; FormDestroy releases it.
    OnCreate = Method(this, &TAdjorWnd::FormCreate);
    OnDestroy = Method(this, &TAdjorWnd::FormDestroy);
}

// Registers n by address in numEdits_, so n must be a form member that lives as long as the form.
// The up-down sits just right of the edit, takes the step as its increment and the given range and
// start, and has thousands separators off so the edit it drives shows plain digits that
// TryStrToInt accepts.
void TAdjorWnd::MakeNum(NumEdit& n, TWinControl* parent, const std::string& edName, int x, int y, int w, int min,
                        int max, int step, int maxLength, int position) {
    numEdits_.push_back(&n);
    n.step = step;
    n.ed = Make<TEdit>(parent, this, edName, x, y, w, 21);
    n.ed->SetMaxLength(maxLength);
    n.ud = Make<TUpDown>(parent, this, WithUD(edName), x + w, y, 16, 21);
    n.ud->SetThousands(false);
    n.ud->SetIncrement(step);
    n.ud->SetMax(max);
    n.ud->SetMin(min);
    n.ud->SetPosition(position);
    n.ud->SetAssociate(n.ed);
}

void TAdjorWnd::BuildEncodePage() {
    TWinControl* p = EncodeTS;
    auto* clip = Group(p, this, "EncodeGroupBox1", "Picture clip", 8, 8, 200, 128);
    const char* labels[] = {"Left(%):", "Top(%):", "Right(%):", "Bottom(%):"};
    NumEdit* edits[] = {&ClipLeft, &ClipTop, &ClipRight, &ClipBottom};
    const char* names[] = {"ClipLeftED", "ClipTopED", "ClipRightED", "ClipBottomED"};
    for (int i = 0; i < 4; ++i) {
        Label(clip, this, "EncodeLabel" + std::to_string(i + 1), labels[i], 14, 26 + i * 24);
        // Clip edits run 0..100 in steps of 1 with at most three characters, starting at 0; each
        // label and edit share a row, 24 pixels below the last.
        MakeNum(*edits[i], clip, names[i], 90, 22 + i * 24, 50, 0, 100, 1, 3, 0);
    }
    auto* rate = Group(p, this, "EncodeGroupBox2", "Source frame rate", 216, 8, 208, 56);
    std::vector<std::string> rates = {"AUTO"};
    // The list holds "AUTO" and then "10" through "30", 22 entries in all; the key stores the
    // chosen text.
    for (int r = 10; r <= 30; ++r) rates.push_back(std::to_string(r));
    SrcFrameCodeCB = List(rate, this, "SrcFrameCodeCB", 12, 22, 180, rates, 0);
    auto* aspect = Group(p, this, "EncodeGroupBox3", "Source aspect ratio", 216, 72, 208, 56);
    SrcAspectCodeCB = List(aspect, this, "SrcAspectCodeCB", 12, 22, 180, {"AUTO", "4:3", "16:9"}, 0);
    auto* adjust = Group(p, this, "EncodeGroupBox4", "Adjust height", 8, 144, 416, 84);
    AdjHeightKB = Check<TCheckBox>(adjust, this, "AdjHeightKB", "Adjust aspect ratio for pictures:", 12, 20, 260);
    AdjHeightTB = Make<TTrackBar>(adjust, this, "AdjHeightTB", 12, 40, 320, 36);
    AdjHeightTB->SetMax(100);
    AdjHeightTB->SetMin(0);
    AdjHeightTB->SetFrequency(5);
    AdjHeightTB->SetPosition(100);
    // Starts at 100 and disabled; AdjHeightKBClick enables it and narrows it to 1..99 once the box
    // is checked.
    AdjHeightTB->SetEnabled(false);
    AdjHeightLB = Label(adjust, this, "AdjHeightLB", "100", 340, 48);
    Label(adjust, this, "EncodeLabel5", "%", 372, 48);
    BlurKB = Check<TCheckBox>(p, this, "BlurKB", "Soften picture", 16, 240, 240);
    OverturnKB = Check<TCheckBox>(p, this, "OverturnKB", "Make upside-down picture", 16, 264, 240);
}

void TAdjorWnd::BuildAviPage() {
    TWinControl* p = AVITS;
    auto* enc = Group(p, this, "AVIGroupBox1", "Encoder", 8, 8, 416, 56);
    // Read-only; the name is filled only by the codec chooser in AVIEncBMClick.
    AVIEncED = Make<TEdit>(enc, this, "AVIEncED", 12, 22, 300, 21);
    AVIEncED->SetReadOnly(true);
    AVIEncBM = Make<TButton>(enc, this, "AVIEncBM", 324, 20, 75, 25);
    AVIEncBM->SetCaption("Select");
    auto* size = Group(p, this, "AVIGroupBox2", "Picture size", 8, 72, 200, 84);
    Label(size, this, "AVILabel1", "Width:", 14, 26);
    // Width 176..960 and height 144..576 both move in steps of 16; the start of 512 by 384 matches
    // the DestWidth and DestHeight defaults.
    MakeNum(AVISizeW, size, "AVISizeWED", 80, 22, 60, 176, 960, 16, 3, 512);
    Label(size, this, "AVILabel2", "Height:", 14, 54);
    MakeNum(AVISizeH, size, "AVISizeHED", 80, 50, 60, 144, 576, 16, 3, 384);
    auto* bits = Group(p, this, "AVIGroupBox3", "Audio bitrate", 216, 72, 208, 52);
    // Index 2 is "192000" and index 0 of kSampleRates is "44100", the two key defaults.
    AVIAudioBitCB = List(bits, this, "AVIAudioBitCB", 12, 20, 180, kAudioBits, 2);
    auto* smp = Group(p, this, "AVIGroupBox4", "Audio sample rate", 216, 132, 208, 52);
    AVIAudioSmpCB = List(smp, this, "AVIAudioSmpCB", 12, 20, 180, kSampleRates, 0);
    auto* out = Group(p, this, "AVIGroupBox5", "Output setting", 8, 192, 416, 56);
    AVISpliteKB = Check<TCheckBox>(out, this, "AVISpliteKB", "Split the output file", 12, 24, 180);
    MakeNum(AVISplite, out, "AVISpliteED", 200, 20, 60, 5, 4000, 1, 4, 650);
    Label(out, this, "AVILabel3", "(MB)", 284, 24);
    // Split size stays disabled until SpliteKBClick finds the box checked.
    AVISplite.ed->SetEnabled(false);
    AVISplite.ud->SetEnabled(false);
}

void TAdjorWnd::BuildWmvPage() {
    TWinControl* p = WMVTS;
    auto* enc = Group(p, this, "WMVGroupBox1", "Encoder", 8, 8, 416, 56);
    // Index 15 preselects "WMV8 DVD Quality Encoder", the profile key's default.
    WMVEncCB = List(enc, this, "WMVEncCB", 12, 22, 390, WmvProfileNames(), 15);
    auto* size = Group(p, this, "WMVGroupBox2", "Picture size", 8, 72, 200, 84);
    Label(size, this, "WMVLabel1", "Width:", 14, 26);
    MakeNum(WMVSizeW, size, "WMVSizeWED", 80, 22, 60, 176, 960, 16, 3, 320);
    Label(size, this, "WMVLabel2", "Height:", 14, 54);
    MakeNum(WMVSizeH, size, "WMVSizeHED", 80, 50, 60, 144, 576, 16, 3, 240);
    auto* q = Group(p, this, "WMVGroupBox3", "Quality", 216, 72, 208, 84);
    WMVQuatyTB = Make<TTrackBar>(q, this, "WMVQuatyTB", 8, 24, 140, 36);
    WMVQuatyTB->SetMax(100);
    WMVQuatyTB->SetMin(0);
    WMVQuatyTB->SetFrequency(5);
    // Shows "0 %" until WMVQuatyTBChange runs, which ApplyDependents does after loading.
    WMVQuatyLB = Label(q, this, "WMVQuatyLB", "0 %", 156, 32);
    auto* smp = Group(p, this, "WMVGroupBox4", "Audio sample rate", 8, 164, 200, 52);
    WMVAudioSmpCB = List(smp, this, "WMVAudioSmpCB", 12, 20, 170, kSampleRates, 0);
    auto* out = Group(p, this, "WMVGroupBox5", "Output setting", 8, 224, 416, 56);
    WMVSpliteKB = Check<TCheckBox>(out, this, "WMVSpliteKB", "Split the output file", 12, 24, 180);
    MakeNum(WMVSplite, out, "WMVSpliteED", 200, 20, 60, 5, 4000, 1, 4, 650);
    Label(out, this, "WMVLabel3", "(MB)", 284, 24);
    WMVSplite.ed->SetEnabled(false);
    WMVSplite.ud->SetEnabled(false);
}

void TAdjorWnd::BuildRmPage() {
    TWinControl* p = RMTS;
    // Indexes 8, 0 and 3 preselect "512_DSL_CABLE", "NORMAL" and "MUSIC_STEREO", matching the key
    // defaults.
    RMQuatyCB = List(Group(p, this, "RMGroupBox1", "Quality", 8, 8, 200, 52), this, "RMQuatyCB", 12, 20, 170, kAudience, 8);
    RMVModeCB = List(Group(p, this, "RMGroupBox2", "Video mode", 8, 64, 200, 52), this, "RMVModeCB", 12, 20, 170, kVideoModes, 0);
    RMAModeCB = List(Group(p, this, "RMGroupBox3", "Audio mode", 8, 120, 200, 52), this, "RMAModeCB", 12, 20, 170, kAudioModes, 3);
    auto* size = Group(p, this, "RMGroupBox4", "Picture size", 216, 8, 208, 84);
    Label(size, this, "RMLabel1", "Width:", 14, 26);
    MakeNum(RMSizeW, size, "RMSizeWED", 80, 22, 60, 176, 960, 16, 3, 640);
    Label(size, this, "RMLabel2", "Height:", 14, 54);
    MakeNum(RMSizeH, size, "RMSizeHED", 80, 50, 60, 144, 576, 16, 3, 480);
    RMAudioSmpCB = List(Group(p, this, "RMGroupBox5", "Audio sample rate", 216, 100, 208, 52), this, "RMAudioSmpCB", 12, 20, 180,
                        kSampleRates, 0);
    auto* info = Group(p, this, "RMGroupBox6", "Media infomation", 8, 180, 416, 128);
    const char* labels[] = {"Title:", "Author:", "Copyright:", "Comment:"};
    const char* names[] = {"RMTitleED", "RMAuthorED", "RMCopyRightED", "RMCommentED"};
    TEdit** edits[] = {&RMTitleED, &RMAuthorED, &RMCopyRightED, &RMCommentED};
    for (int i = 0; i < 4; ++i) {
        Label(info, this, "RMLabel" + std::to_string(i + 3), labels[i], 14, 26 + i * 24);
        *edits[i] = Make<TEdit>(info, this, names[i], 90, 22 + i * 24, 310, 21);
    }
    RMSpliteGB = Group(p, this, "RMGroupBox7", "Output setting", 8, 314, 416, 56);
    RMSpliteKB = Check<TCheckBox>(RMSpliteGB, this, "RMSpliteKB", "Split the output file", 12, 24, 180);
    RMSpliteKB->SetEnabled(false);
    MakeNum(RMSplite, RMSpliteGB, "RMSpliteED", 200, 20, 60, 5, 4000, 1, 4, 650);
    Label(RMSpliteGB, this, "RMLabel7", "(MB)", 284, 24);
    RMSplite.ed->SetEnabled(false);
    RMSplite.ud->SetEnabled(false);
    // The split group is hidden and its box disabled, yet its Splite and SpliteSize keys are still
    // loaded and saved.
    RMSpliteGB->SetVisible(false);
}

void TAdjorWnd::BuildMpegPage(MpegKind kind) {
    // Both the traits and the page slot are picked by the kind's numeric value, so kMpegPages and
    // Mpeg follow MpegKind order whatever order the constructor builds the tabs in.
    const MpegPageTraits& s = kMpegPages[size_t(kind)];
    MpegPage& pg = Mpeg[size_t(kind)];
    const std::string P = s.prefix;
    pg.kind = kind;
    pg.prefix = P;
    pg.section = s.section;
    pg.sheet = new TTabSheet(this);
    pg.sheet->SetName(s.sheet);
    pg.sheet->SetCaption(s.caption);
    pg.sheet->SetPageControl(EncPG);
    TWinControl* p = pg.sheet;
    bool dvd = IsDvdKind(kind);

    auto* out = Group(p, this, P + "GroupBox1", "Output setting", 8, 8, 416, 160);
    pg.QuatyRB = Check<TRadioButton>(out, this, P + "QuatyRB", "Constant video quality", 12, 20, 200);
    Label(out, this, P + "Label1", "Quality:", 30, 44);
    pg.QuatyCB = List(out, this, P + "QuatyCB", 110, 40, 100, kQuality, 2);
    pg.SpliteKB = Check<TCheckBox>(out, this, P + "SpliteKB",
                                   kind == MpegKind::SVCD ? "Split the dest file" : "Split the output file", 30, 70,
                                   160);
    Label(out, this, P + "Label2", "Size:", 200, 70);
    // Split size runs 5..4000 MB in steps of 1, starting at the kind's default: 1013 for DVD, 650
    // for the rest.
    MakeNum(pg.Splite, out, P + "SpliteED", 240, 66, 56, 5, 4000, 1, kind == MpegKind::VCD ? 44 : 4, s.spliteSize);
    Label(out, this, P + "Label3", "(MB)", 318, 70);
    pg.SizeRB = Check<TRadioButton>(out, this, P + "SizeRB", "Constant video size", 12, 98, 200);
    Label(out, this, P + "Label4", "Number of discs:", 30, 126);
    // Disc count runs 1..5, starting at the kind's default count from the traits.
    MakeNum(pg.Pie, out, P + "PieED", 130, 122, 36, 1, 5, 1, kind == MpegKind::SVCD ? 11 : 1, s.diskCount);
    Label(out, this, P + "Label5", "Disk capacity:", 196, 126);
    // Kinds that IsDvdKind accepts get DVD capacities and others CD ones; index 3 picks "4300" or
    // "650", matching the DiskSize default of 3.
    pg.DiskCB = List(out, this, P + "DiskCB", 280, 122, 80, dvd ? kDvdDisks : kCdDisks, 3, true);
    Label(out, this, P + "Label6", "(MB)", 366, 126);
    // Pages start in constant-quality mode with split size, disc count and capacity disabled until
    // the handlers decide; VCD also locks its quality list and, like MPEG1 and MPEG2, its size
    // mode.
    pg.QuatyRB->SetChecked(true);
    if (kind == MpegKind::VCD) pg.QuatyCB->SetEnabled(false);
    pg.Splite.ed->SetEnabled(false);
    pg.Splite.ud->SetEnabled(false);
    if (kind == MpegKind::MPEG1 || kind == MpegKind::MPEG2 || kind == MpegKind::VCD) pg.SizeRB->SetEnabled(false);
    pg.Pie.ed->SetEnabled(false);
    pg.Pie.ud->SetEnabled(false);
    pg.DiskCB->SetEnabled(false);

    pg.FrameCodeRB = Radios(p, this, P + "FrameCodeRB", "Target format", 8, 176, 200, 88, {"AUTO", "PAL", "NTSC"});
    auto* pref = Group(p, this, P + "GroupBox2", "Preference:", 216, 176, 208, 52);
    pg.BySpeedCB = List(pref, this, P + "BySpeedCB", 12, 20, 180, {"By speed", "By quality"}, 0);

    // Only MPEG1 and MPEG2 get picture size and sample rate; Keys checks SizeW.ed and AudioSmpCB
    // before adding those keys.
    if (kind == MpegKind::MPEG1 || kind == MpegKind::MPEG2) {
        auto* size = Group(p, this, P + "GroupBox3", "Picture size", 8, 272, 200, 84);
        Label(size, this, P + "Label7", "Width:", 14, 26);
        MakeNum(pg.SizeW, size, P + "SizeWED", 80, 22, 60, 176, 960, 16, 3, 320);
        Label(size, this, P + "Label8", "Height:", 14, 54);
        MakeNum(pg.SizeH, size, P + "SizeHED", 80, 50, 60, 144, 576, 16, 3, 240);
        pg.AudioSmpCB = List(Group(p, this, P + "GroupBox4", "Audio sample rate", 216, 292, 208, 52), this, P + "AudioSmpCB", 12, 20,
                             180, kSampleRates, 0);
    }
    // Audio bitrate exists for MPEG1, MPEG2, Non-StdVCD and any kind IsDvdKind accepts.
    if (kind == MpegKind::MPEG1 || kind == MpegKind::MPEG2 || kind == MpegKind::NULLVCD || dvd)
        pg.AudioBitCB = List(Group(p, this, P + "GroupBox5", "Audio bitrate", 216, 236, 208, 52), this, P + "AudioBitCB", 12, 20, 180,
                             kAudioBits, 2);
    if (dvd) {
        pg.AspectCodeRB =
            Radios(p, this, P + "AspectCodeRB", "Aspect ratio", 8, 272, 200, 88, {"AUTO", "4:3", "16:9"});
        pg.DirectAC3KB = Check<TCheckBox>(p, this, P + "DirectAC3KB", "Enabled DirectAC3", 224, 296, 190);
        // Checked and disabled: a loaded value can still change the mark, but the user cannot.
        pg.DirectAC3KB->SetChecked(true);
        pg.DirectAC3KB->SetEnabled(false);
        auto* chap = Group(p, this, P + "GroupBox6", "Output setting", 216, 318, 208, 56);
        pg.ChapterKB = Check<TCheckBox>(chap, this, P + "ChapterKB", "Set chapter length", 8, 14, 190);
        // Chapter length runs 10..32767 seconds, starting at 150, disabled until ChapterKBClick
        // sees its box checked.
        MakeNum(pg.ChapterSec, chap, P + "ChapterSecED", 8, 32, 60, 10, 32767, 1, 5, 150);
        Label(chap, this, P + "Label9", "(Second)", 96, 36);
        pg.ChapterSec.ed->SetEnabled(false);
        pg.ChapterSec.ud->SetEnabled(false);
    }
}

// ---- the key table ----------------------------------------------------------------
const std::vector<TAdjorWnd::Key>& TAdjorWnd::Keys() {
    // Built once and cached; it holds control pointers, so its first call must come after the
    // constructor has made every control.
    if (!keys_.empty()) return keys_;
    auto add = [this](const std::string& sec, const std::string& name, char kind, TControl* c, NumEdit* n,
                      const std::string& def, TControl* partner = nullptr) {
        keys_.push_back(Key{sec, name, kind, c, n, def, partner});
    };
    add("Encode", "ClipLeft", 'E', nullptr, &ClipLeft, "0");
    add("Encode", "ClipRight", 'E', nullptr, &ClipRight, "0");
    add("Encode", "ClipTop", 'E', nullptr, &ClipTop, "0");
    add("Encode", "ClipBottom", 'E', nullptr, &ClipBottom, "0");
    add("Encode", "EnableAdjust", 'B', AdjHeightKB, nullptr, "0");
    add("Encode", "AdjustHeight", 'T', AdjHeightTB, nullptr, "100");
    add("Encode", "SourceFrameCode", 'L', SrcFrameCodeCB, nullptr, "AUTO");
    add("Encode", "SourceAspectCode", 'L', SrcAspectCodeCB, nullptr, "AUTO");
    add("Encode", "Blur", 'B', BlurKB, nullptr, "0");
    add("Encode", "OverTurn", 'B', OverturnKB, nullptr, "0");

    // 'N' keys keep numbers in control tags: the codec rate on the Select button and the codec's
    // four-character code on the encoder edit, both set by AVIEncBMClick.
    add("AVI", "VideoBitsRate", 'N', AVIEncBM, nullptr, "0");
    add("AVI", "EncoderName", 'S', AVIEncED, nullptr, "");
    add("AVI", "fccHandler", 'N', AVIEncED, nullptr, "0");
    add("AVI", "DestWidth", 'E', nullptr, &AVISizeW, "512");
    add("AVI", "DestHeight", 'E', nullptr, &AVISizeH, "384");
    add("AVI", "AudioBitsRate", 'L', AVIAudioBitCB, nullptr, "192000");
    add("AVI", "AudioSampleRate", 'L', AVIAudioSmpCB, nullptr, "44100");
    add("AVI", "Splite", 'B', AVISpliteKB, nullptr, "1");
    add("AVI", "SpliteSize", 'E', nullptr, &AVISplite, "650");

    // The profile key precedes DestWidth and DestHeight so LoadSettings applies the profile's
    // ranges before those sizes are clamped.
    add("WMV", "EncoderProfile", 'L', WMVEncCB, nullptr, "WMV8 DVD Quality Encoder");
    add("WMV", "DestWidth", 'E', nullptr, &WMVSizeW, "320");
    add("WMV", "DestHeight", 'E', nullptr, &WMVSizeH, "240");
    add("WMV", "Quaty", 'T', WMVQuatyTB, nullptr, "90");
    add("WMV", "AudioSampleRate", 'L', WMVAudioSmpCB, nullptr, "44100");
    add("WMV", "Splite", 'B', WMVSpliteKB, nullptr, "1");
    add("WMV", "SpliteSize", 'E', nullptr, &WMVSplite, "650");

    add("RM", "Quaty", 'L', RMQuatyCB, nullptr, "512_DSL_CABLE");
    add("RM", "DestWidth", 'E', nullptr, &RMSizeW, "640");
    add("RM", "DestHeight", 'E', nullptr, &RMSizeH, "480");
    add("RM", "AudioSampleRate", 'L', RMAudioSmpCB, nullptr, "44100");
    add("RM", "VideoMode", 'L', RMVModeCB, nullptr, "NORMAL");
    add("RM", "AudioMode", 'L', RMAModeCB, nullptr, "MUSIC_STEREO");
    add("RM", "Title", 'S', RMTitleED, nullptr, "");
    add("RM", "Author", 'S', RMAuthorED, nullptr, "");
    add("RM", "CopyRight", 'S', RMCopyRightED, nullptr, "");
    add("RM", "Comment", 'S', RMCommentED, nullptr, "");
    add("RM", "Splite", 'B', RMSpliteKB, nullptr, "0");
    add("RM", "SpliteSize", 'E', nullptr, &RMSplite, "650");

    // The sections in file order: MPEG1, MPEG2, UNSTDVCD, SVCD, VCD, DVD, miniDVD.
    for (MpegKind k : {MpegKind::MPEG1, MpegKind::MPEG2, MpegKind::NULLVCD, MpegKind::SVCD, MpegKind::VCD,
                       MpegKind::DVD, MpegKind::MINIDVD}) {
        MpegPage& p = Mpeg[size_t(k)];
        const MpegPageTraits& s = kMpegPages[size_t(k)];
        const std::string& sec = p.section;
        // ConstQuaty is tied to the quality radio button, with the size radio button set opposite
        // on load.
        add(sec, "ConstQuaty", 'Q', p.QuatyRB, nullptr, s.constQuaty ? "1" : "0", p.SizeRB);
        add(sec, "Quaty", 'L', p.QuatyCB, nullptr, "Medium");
        add(sec, "SpeedMode", 'L', p.BySpeedCB, nullptr, "By speed");
        add(sec, "DiskCount", 'E', nullptr, &p.Pie, std::to_string(s.diskCount));
        // Stored as an index into the page's capacity list rather than as text.
        add(sec, "DiskSize", 'I', p.DiskCB, nullptr, "3");
        add(sec, "Splite", 'B', p.SpliteKB, nullptr, s.splite ? "1" : "0");
        add(sec, "SpliteSize", 'E', nullptr, &p.Splite, std::to_string(s.spliteSize));
        add(sec, "FrameCode", 'G', p.FrameCodeRB, nullptr, "0");
        // The optional keys follow the controls BuildMpegPage created for this kind, so a section
        // never carries keys for controls its page lacks.
        if (p.SizeW.ed) {
            add(sec, "DestWidth", 'E', nullptr, &p.SizeW, "320");
            add(sec, "DestHeight", 'E', nullptr, &p.SizeH, "240");
        }
        if (p.AspectCodeRB) add(sec, "AspectCode", 'G', p.AspectCodeRB, nullptr, "0");
        if (p.AudioBitCB) add(sec, "AudioBitsRate", 'L', p.AudioBitCB, nullptr, "192000");
        if (p.AudioSmpCB) add(sec, "AudioSampleRate", 'L', p.AudioSmpCB, nullptr, "44100");
        if (p.DirectAC3KB) {
            add(sec, "DirectAC3", 'B', p.DirectAC3KB, nullptr, "1");
            add(sec, "MutilChapter", 'B', p.ChapterKB, nullptr, "1");
            add(sec, "ChapterLength", 'E', nullptr, &p.ChapterSec, "150");
        }
    }
    return keys_;
}

void TAdjorWnd::LoadSettings() {
    // Without a settings file the controls keep the values they were built with.
    if (!ini_) return;
    for (const Key& k : Keys()) {
        switch (k.kind) {
            case 'E': {
                // A hand-edited value is brought into the range here, so what the
                // edit shows is always what a recording gets.
                int def = StrToInt(k.def);
                std::string text = Trim(ini_->ReadString(k.section, k.name, k.def));
                int v;
                // Text that is not an integer falls back to the default; then the up-down's range
                // and step apply, so "333" for a 176..960 step 16 width becomes 320.
                if (!TryStrToInt(text, v)) v = def;
                v = RangeRule(v, k.num->ud->Min(), k.num->ud->Max(), k.num->step);
                k.num->ud->SetPosition(v);
                k.num->ed->SetText(IntToStr(v));
                break;
            }
            case 'L': {
                auto* cb = static_cast<TComboBox*>(k.control);
                // Text matching no entry gives IndexOf -1 and leaves no selection; for the WMV
                // list, WmvProfileIndex then reads that as profile 0.
                cb->SetItemIndex(cb->Items()->IndexOf(ini_->ReadString(k.section, k.name, k.def)));
                if (cb == WMVEncCB) ApplyWmvProfile(false);  // the sizes below meet this profile's ranges
                break;
            }
            case 'I':
            case 'G': {
                int def = StrToInt(k.def);
                int v = ini_->ReadInteger(k.section, k.name, def);
                if (auto* cb = dynamic_cast<TComboBox*>(k.control)) {
                    // An index outside the list or group falls back to the default, 3 for disk
                    // size and 0 for radio groups.
                    if (v < 0 || v >= cb->Items()->Count()) v = def;
                    cb->SetItemIndex(v);
                } else if (auto* rg = dynamic_cast<TRadioGroup*>(k.control)) {
                    if (v < 0 || v >= rg->Items()->Count()) v = def;
                    rg->SetItemIndex(v);
                }
                break;
            }
            case 'B':
            case 'Q': {
                bool v = ini_->ReadBool(k.section, k.name, k.def == "1");
                if (auto* kb = dynamic_cast<TCheckBox*>(k.control)) kb->SetChecked(v);
                else if (auto* rb = dynamic_cast<TRadioButton*>(k.control)) rb->SetChecked(v);
                // Only 'Q' keys have a partner; for 'B' keys the cast yields null and nothing more
                // happens.
                if (auto* other = dynamic_cast<TRadioButton*>(k.partner)) other->SetChecked(!v);
                break;
            }
            case 'T':
                static_cast<TTrackBar*>(k.control)->SetPosition(ini_->ReadInteger(k.section, k.name, StrToInt(k.def)));
                break;
            case 'S': k.control->SetText(ini_->ReadString(k.section, k.name, k.def)); break;
            case 'N':
                // The stored int is taken as unsigned 32 bits, so the tag holds the same bit
                // pattern that SaveSettings turns back into a signed value.
                k.control->SetTag(intptr_t(uint32_t(ini_->ReadInteger(k.section, k.name, StrToInt(k.def)))));
                break;
        }
    }
    // Replays the dependent-state handlers so enabled states, labels and the WMV ranges match the
    // values just loaded.
    ApplyDependents();
}

void TAdjorWnd::SaveSettings() {
    if (!ini_) return;
    // Writes are batched between BeginUpdate and EndUpdate; if any write throws, CancelUpdate is
    // called and the exception goes on to the caller, so EndUpdate is not reached.
    ini_->BeginUpdate();
    try {
        for (const Key& k : Keys()) {
            switch (k.kind) {
                // Numeric edits are saved as their text, which NumEDExit brings into range once
                // the user leaves an edited field.
                case 'E': ini_->WriteString(k.section, k.name, k.num->ed->Text()); break;
                case 'L': ini_->WriteString(k.section, k.name, k.control->Text()); break;
                case 'I':
                    // Written as a string of the index; loading parses it back with ReadInteger.
                    ini_->WriteString(k.section, k.name, IntToStr(static_cast<TComboBox*>(k.control)->ItemIndex()));
                    break;
                case 'G': {
                    int v = static_cast<TRadioGroup*>(k.control)->ItemIndex();
                    // A group with no selection is stored as 0.
                    ini_->WriteInteger(k.section, k.name, v < 0 ? 0 : v);
                    break;
                }
                case 'B':
                case 'Q': {
                    bool v = false;
                    if (auto* kb = dynamic_cast<TCheckBox*>(k.control)) v = kb->Checked();
                    else if (auto* rb = dynamic_cast<TRadioButton*>(k.control)) v = rb->Checked();
                    ini_->WriteBool(k.section, k.name, v);
                    break;
                }
                case 'T': ini_->WriteInteger(k.section, k.name, static_cast<TTrackBar*>(k.control)->Position()); break;
                case 'S': ini_->WriteString(k.section, k.name, k.control->Text()); break;
                // The tag goes through uint32_t to int32_t so the file always holds a signed
                // 32-bit value.
                case 'N': ini_->WriteInteger(k.section, k.name, int32_t(uint32_t(k.control->Tag()))); break;
            }
        }
    } catch (...) {
        ini_->CancelUpdate();
        throw;
    }
    ini_->EndUpdate();
}

// The enabled states that follow loaded check boxes and radio buttons.
void TAdjorWnd::ApplyDependents() {
    AdjHeightKBClick(AdjHeightKB);
    AdjHeightTBChange(AdjHeightTB);
    WMVQuatyTBChange(WMVQuatyTB);
    SpliteKBClick(AVISpliteKB);
    SpliteKBClick(WMVSpliteKB);
    SpliteKBClick(RMSpliteKB);
    for (auto& p : Mpeg) {
        // MpegQuatyRBClick also runs MpegSpliteKBClick for its page, so split sizes need no call
        // of their own.
        MpegQuatyRBClick(p.QuatyRB);
        if (p.ChapterKB) ChapterKBClick(p.ChapterKB);
    }
    // Last and with false, so the loaded WMV sizes are kept wherever the profile's ranges allow.
    ApplyWmvProfile(false);
}

// ---- preparing the page --------------------------------------------------------------
void TAdjorWnd::SetOutputKind(EncoderKind kind, MpegKind mpegKind) {
    // Only stores the choice; ShowFormatPage reads it, so this must be called first.
    encoderKind_ = kind;
    mpegKind_ = mpegKind;
}

void TAdjorWnd::ShowFormatPage(bool lockConstSize) {
    // Every tab after index 0 is hidden, leaving the Encode tab plus the one chosen below.
    for (int i = 1; i < EncPG->PageCount(); ++i) EncPG->Pages(i)->SetTabVisible(false);
    TTabSheet* page = EncodeTS;
    switch (encoderKind_) {
        case EncoderKind::AVI: page = AVITS; break;
        case EncoderKind::WMV: page = WMVTS; break;
        case EncoderKind::RM: page = RMTS; break;
        case EncoderKind::MPEG:
            // An unknown encoder kind, or an MPEG kind outside the seven pages, leaves the Encode
            // page active.
            if (int32_t(mpegKind_) >= 0 && int32_t(mpegKind_) < 7) page = Mpeg[size_t(mpegKind_)].sheet;
            break;
        default: break;
    }
    page->SetTabVisible(true);
    EncPG->SetActivePage(page);
    // Refreshes the WMV size controls for the current profile while keeping the user's size.
    if (encoderKind_ == EncoderKind::WMV) ApplyWmvProfile(false);

    for (auto& p : Mpeg) {
        // With lockConstSize every page is forced to constant quality and its size mode disabled;
        // VCD is always held in constant quality; the other pages enable size mode and let its
        // radio button decide the disc controls.
        if (lockConstSize) {
            p.SizeRB->SetEnabled(false);
            p.Pie.ed->SetEnabled(false);
            p.Pie.ud->SetEnabled(false);
            p.DiskCB->SetEnabled(false);
            p.QuatyRB->SetChecked(true);
            p.SizeRB->SetChecked(false);
        } else if (p.kind == MpegKind::VCD) {
            p.SizeRB->SetEnabled(false);
            p.QuatyRB->SetChecked(true);
            p.SizeRB->SetChecked(false);
        } else {
            p.SizeRB->SetEnabled(true);
            bool size = p.SizeRB->Checked();
            p.Pie.ed->SetEnabled(size);
            p.Pie.ud->SetEnabled(size);
            p.DiskCB->SetEnabled(size);
        }
    }
}

// A list with no selection (-1) counts as profile 0.
int TAdjorWnd::WmvProfileIndex() const { return std::max(0, WMVEncCB->ItemIndex()); }

void TAdjorWnd::SetRange(NumEdit& n, int min, int max, int position) {
    n.ud->SetMax(max);
    n.ud->SetMin(min);
    n.ud->SetPosition(position);
}

void TAdjorWnd::ApplyWmvProfile(bool setSize) {
    int profile = WmvProfileIndex();
    // Profiles 0 and 1 (pocket) and 15 and 16 (DVD quality) allow a custom size; for all others
    // the size edits are disabled and their ranges left as they are. The quality track bar is
    // enabled only for DVD-quality profiles.
    bool pocket = profile <= 1, dvd = profile >= 15;
    bool sizes = pocket || dvd;
    for (NumEdit* n : {&WMVSizeW, &WMVSizeH}) {
        n->ed->SetEnabled(sizes);
        n->ud->SetEnabled(sizes);
    }
    WMVQuatyTB->SetEnabled(dvd);
    if (!sizes) return;
    // Pocket profiles allow 160..320 by 120..240, default 320 by 240; DVD profiles allow 176..960
    // by 144..576, default 640 by 480.
    int wMin = pocket ? 160 : 176, wMax = pocket ? 320 : 960, hMin = pocket ? 120 : 144, hMax = pocket ? 240 : 576;
    int w = pocket ? 320 : 640, h = pocket ? 240 : 480;
    // setSize is true only from WMVEncCBChange, where a new profile resets the size to its
    // defaults. Otherwise the typed text is conformed, or the up-down position if the text is not
    // a number: pocket with "640" gives 320, and "abc" with height position 480 gives 240.
    if (!setSize) {
        // The user's size stays when the profile's ranges hold it.
        w = RangeRuleText(WMVSizeW.ed->Text(), wMin, wMax, 16, RangeRule(WMVSizeW.ud->Position(), wMin, wMax, 16));
        h = RangeRuleText(WMVSizeH.ed->Text(), hMin, hMax, 16, RangeRule(WMVSizeH.ud->Position(), hMin, hMax, 16));
    }
    SetRange(WMVSizeW, wMin, wMax, w);
    SetRange(WMVSizeH, hMin, hMax, h);
}

// ---- handlers --------------------------------------------------------------------------
void TAdjorWnd::FormCreate(TObject*) {
    translator_ = std::make_unique<foundation::MultiLangAutoForm>(this, "AdjorWnd");
    EncPG->SetActivePage(EncodeTS);
    iniPath_ = SettingsFilePath();
    // The file stays open in ini_ until FormDestroy; LoadSettings and SaveSettings do nothing
    // while ini_ is empty.
    ini_ = std::make_unique<TIniFile>(iniPath_);
    LoadSettings();
    SetCaption("Encoder options");
}

void TAdjorWnd::FormDestroy(TObject*) {
    ini_.reset();
    translator_.reset();
}

void TAdjorWnd::OKBMClick(TObject*) {
    // A refused write is shown; the dialog closes all the same, keeping its values.
    try {
        SaveSettings();
    } catch (const EIniFileException& e) {
        // Only EIniFileException is caught here; any other exception escapes, and the dialog then
        // stays open.
        Application->ShowException(e.Message());
    }
    SetModalResult(mrOk);
    Close();
}

void TAdjorWnd::HekpBMClick(TObject*) {
    const std::string topic = HostFolder() + "/help/Kestro.chm::/encode.htm";
    // Help opens only if a showHelp service is set, and the warning with the topic path appears
    // only when that service reports failure, so without a service the click does nothing.
    if (Services().showHelp && !Services().showHelp(topic))
        MessageBox(Handle(), std::string(ADJ_OPEN_FAILED.GetText()) + "\n" + topic, Caption(),
                   kx::win::MB_TASKMODAL | kx::win::MB_ICONWARNING);
}

void TAdjorWnd::AVIEncBMClick(TObject*) {
    AviCodecs codecs;
    // Nothing changes if the codec list is not Ok, the user cancels, or GetCodec returns a rate of
    // 0; otherwise the button's tag takes the rate, and the edit takes the name and, in its tag,
    // the four-character code, all saved by the 'N' and 'S' keys.
    if (!codecs.Ok() || !codecs.Choose()) return;
    std::string name;
    int32_t rate = codecs.GetCodec(name);
    if (rate == 0) return;
    AVIEncBM->SetTag(rate);
    AVIEncED->SetText(name);
    AVIEncED->SetTag(intptr_t(codecs.Fourcc()));
}

void TAdjorWnd::WMVEncCBChange(TObject*) { ApplyWmvProfile(true); }

void TAdjorWnd::WMVQuatyTBChange(TObject*) { WMVQuatyLB->SetCaption(IntToStr(WMVQuatyTB->Position()) + " %"); }

void TAdjorWnd::AdjHeightTBChange(TObject*) { AdjHeightLB->SetCaption(IntToStr(AdjHeightTB->Position())); }

void TAdjorWnd::AdjHeightKBClick(TObject*) {
    bool on = AdjHeightKB->Checked();
    AdjHeightTB->SetEnabled(on);
    // The position is read before the range changes and set again once the range is 1..99;
    // unchecking always returns the bar to 100 on a 0..100 range.
    int pos = AdjHeightTB->Position();
    if (on) {
        AdjHeightTB->SetMax(99);
        AdjHeightTB->SetMin(1);
        AdjHeightTB->SetPosition(pos);
    } else {
        AdjHeightTB->SetMin(0);
        AdjHeightTB->SetMax(100);
        AdjHeightTB->SetPosition(100);
    }
}

void TAdjorWnd::SpliteKBClick(TObject* Sender) {
    // Any sender other than the AVI or WMV box is treated as the RM box.
    NumEdit* n = Sender == AVISpliteKB ? &AVISplite : Sender == WMVSpliteKB ? &WMVSplite : &RMSplite;
    bool on = static_cast<TCheckBox*>(Sender)->Checked();
    n->ed->SetEnabled(on);
    n->ud->SetEnabled(on);
}

void TAdjorWnd::MpegSpliteKBClick(TObject* Sender) {
    for (auto& p : Mpeg)
        if (p.SpliteKB == Sender) {
            // Split size is editable only while splitting is on and the page is in
            // constant-quality mode.
            bool on = p.SpliteKB->Checked() && p.QuatyRB->Checked();
            p.Splite.ed->SetEnabled(on);
            p.Splite.ud->SetEnabled(on);
        }
}

void TAdjorWnd::MpegQuatyRBClick(TObject* Sender) {
    for (auto& p : Mpeg) {
        // Both radio buttons of a page share this handler. Quality mode enables the quality list
        // (never on VCD) and the split box, then rechecks split size; size mode enables disc count
        // and capacity instead.
        if (p.QuatyRB != Sender && p.SizeRB != Sender) continue;
        bool quality = p.QuatyRB->Checked();
        p.QuatyCB->SetEnabled(quality && p.kind != MpegKind::VCD);
        p.SpliteKB->SetEnabled(quality);
        MpegSpliteKBClick(p.SpliteKB);
        p.Pie.ed->SetEnabled(!quality);
        p.Pie.ud->SetEnabled(!quality);
        p.DiskCB->SetEnabled(!quality);
    }
}

void TAdjorWnd::ChapterKBClick(TObject* Sender) {
    for (auto& p : Mpeg)
        if (p.ChapterKB && p.ChapterKB == Sender) {
            bool on = p.ChapterKB->Checked();
            p.ChapterSec.ed->SetEnabled(on);
            p.ChapterSec.ud->SetEnabled(on);
        }
}

void TAdjorWnd::ClipLeftEDKeyPress(TObject*, char& Key) {
    // Only digits and backspace (8) pass; any other key is set to 0, which discards it.
    if (!((Key >= '0' && Key <= '9') || Key == 8)) Key = 0;
}

NumEdit* TAdjorWnd::FindNum(TObject* edit) {
    // Linear search of the registered numeric edits; any other sender gives null.
    for (NumEdit* n : NumEdits())
        if (n->ed == edit) return n;
    return nullptr;
}

void TAdjorWnd::NumEDChange(TObject* Sender) {
    // Any change marks the field as touched for NumEDExit, and nothing here clears the mark again.
    if (auto* ed = dynamic_cast<TEdit*>(Sender)) ed->SetTag(1);
}

void TAdjorWnd::NumEDExit(TObject* Sender) {
    NumEdit* n = FindNum(Sender);
    if (!n || n->ed->Tag() == 0) return;
    // Text that is no number (pasted) gives way to the up-down's position.
    int v = RangeRuleText(n->ed->Text(), n->ud->Min(), n->ud->Max(), n->step, n->ud->Position());
    // So ClipLeft "150" becomes 100, and a blank width becomes 176, the lowest step-16 value in
    // 176..960.
    n->ed->SetText(IntToStr(v));
}

}  // namespace kx::app
