/*
 * Converts between the 0x00BBGGRR TColor and Qt colours, turns TFont settings into a QFont the
 * system can show, and draws through a TCanvas either onto an attached QPainter or straight into a
 * bitmap's QImage. A TBitmap owns its QImage and a canvas pointing at that image. Every drawing
 * call on a bitmap canvas fires the canvas's OnChange, then the bitmap's Changed and OnChange,
 * and, through Hook, the holding picture's OnChange. BMP loading rejects files whose headers
 * promise more pixel rows than the file holds. Transparent bitmaps are drawn through Rendered, and
 * RegionFromBitmap turns a bitmap's non-key pixels into a QRegion.
 */
#include "vcl/graphics.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <cmath>
#include <map>
#include <vector>

#include "vcl/sysutils.h"
#include "vcl/winseam.h"

namespace vcl {

// ---- colours ------------------------------------------------------------------
TColor ColorToRGB(TColor color) {
    // A high byte other than 0xFF marks a plain colour, so only the low 24 bits are kept; for
    // example, clNone (0x1FFFFFFF) becomes 0xFFFFFF. Otherwise the low byte indexes the fixed
    // palette below: clBtnFace (0xFF00000F) takes case 15, RGB(212, 208, 200). Indices with no
    // case get that same button-face colour.
    if ((uint32_t(color) & 0xFF000000u) != 0xFF000000u) return color & 0xFFFFFF;
    // The classic Windows scheme, fixed so that pictures come out the same everywhere.
    switch (color & 0xFF) {
        case 0: return RGB(200, 200, 200);
        case 1: return RGB(0, 128, 128);
        case 2: return RGB(10, 36, 106);
        case 3: return RGB(128, 128, 128);
        case 5: return RGB(255, 255, 255);
        case 8: return RGB(0, 0, 0);
        case 13: return RGB(10, 36, 106);
        case 14: return RGB(255, 255, 255);
        case 15: return RGB(212, 208, 200);
        case 16: return RGB(128, 128, 128);
        case 17: return RGB(128, 128, 128);
        case 18: return RGB(0, 0, 0);
        case 24: return RGB(255, 255, 225);
        default: return RGB(212, 208, 200);
    }
}

// Red sits in the low byte, so RGB(10, 36, 106) = 0x6A240A gives QColor(0x0A, 0x24, 0x6A).
QColor ColorToQColor(TColor color) {
    TColor c = ColorToRGB(color);
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TColor QColorToColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

namespace {
// Qt pixels are 0xAARRGGBB and TColor is 0x00BBGGRR, so both helpers swap the channel order.
// ToPixel resolves system colours first, and qRgb sets the alpha to 0xFF.
inline TColor FromPixel(QRgb p) { return RGB(qRed(p), qGreen(p), qBlue(p)); }
inline QRgb ToPixel(TColor c) {
    c = ColorToRGB(c);
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
}  // namespace

// ---- fonts ---------------------------------------------------------------------
TFont::TFont() {
    // A function-local static runs the substitution setup once per process, on the first TFont
    // constructed.
    static bool substituted = [] {
        // The forms name Windows dialog fonts this system lacks; show a plain sans.
        QFont::insertSubstitutions("MS Sans Serif", {"DejaVu Sans", "WenQuanYi Micro Hei", "Sans Serif"});
        QFont::insertSubstitutions("Tahoma", {"DejaVu Sans", "WenQuanYi Micro Hei", "Sans Serif"});
        return true;
    }();
    (void)substituted;
}
void TFont::Changed() {
    if (OnChange) OnChange();
}
void TFont::SetName(const std::string& v) { if (v != name_) { name_ = v; Changed(); } }
// Zero is ignored, and negative sizes are stored as their magnitude.
void TFont::SetSize(int v) { if (v != size_ && v != 0) { size_ = std::abs(v); Changed(); } }
// Points to pixels at 96 dpi, negated: size 8 gives lround(10.67) = 11, so -11.
int TFont::Height() const { return -int(std::lround(size_ * 96.0 / 72.0)); }
// The inverse of Height: -11 gives lround(8.25) = 8 points. A height of 0 rounds to size 0, which
// SetSize ignores.
void TFont::SetHeight(int v) { SetSize(int(std::lround(std::abs(v) * 72.0 / 96.0))); }
void TFont::SetCharset(int v) { if (v != charset_) { charset_ = v; Changed(); } }
void TFont::SetColor(TColor v) { if (v != color_) { color_ = v; Changed(); } }
void TFont::SetStyle(TFontStyles v) { if (v != style_) { style_ = v; Changed(); } }
// Unlike the setters, Assign fires Changed even when every field already matches.
void TFont::Assign(const TFont& o) {
    name_ = o.name_;
    size_ = o.size_;
    charset_ = o.charset_;
    color_ = o.color_;
    style_ = o.style_;
    Changed();
}
namespace {
// A family this system has and that writes Latin text; otherwise a sans-serif
// family of the system. Left to itself, Qt would take whatever font comes
// first for an unknown name, a symbol font on some systems.
QString UsableFamily(const std::string& name) {
    // Each name is decided once and cached for the life of the process.
    static std::map<std::string, QString> known;
    auto at = known.find(name);
    if (at != known.end()) return at->second;
    QString family = sys::ToQ(name);
    auto writes = [](const QString& f) {
        if (f.isEmpty() || !QFontDatabase::hasFamily(f)) return false;
        auto systems = QFontDatabase::writingSystems(f);
        return systems.contains(QFontDatabase::Latin) || systems.contains(QFontDatabase::SimplifiedChinese);
    };
    // A name is kept when it is usable or Qt has substitutes for it, which covers the two dialog
    // font names registered in the constructor. Otherwise the fixed sans list is tried, then the
    // system's general font, then "Sans Serif".
    if (!writes(family) && QFont::substitutes(family).isEmpty()) {
        family.clear();
        for (const char* sans : {"DejaVu Sans", "Liberation Sans", "Noto Sans", "FreeSans"})
            if (writes(sans)) { family = sans; break; }
        if (family.isEmpty()) {
            QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            family = writes(general.family()) ? general.family() : QString("Sans Serif");
        }
    }
    known.emplace(name, family);
    return family;
}
}  // namespace

QFont TFont::ToQFont() const {
    QFont f(UsableFamily(name_));
    f.setStyleHint(QFont::SansSerif);
    // Sizes are given at 96 dots per inch, the screens the forms were laid out on.
    f.setPixelSize(std::max(1, -Height()));
    f.setBold(style_ & fsBold);
    f.setItalic(style_ & fsItalic);
    f.setUnderline(style_ & fsUnderline);
    f.setStrikeOut(style_ & fsStrikeOut);
    return f;
}

// ---- canvas ---------------------------------------------------------------------
template <class F>
void TCanvas::Paint(F&& f) {
    // Drawing on an attached painter fires no OnChange, because only bitmap edits report changes.
    // The QPainter on the image is closed before OnChange so that listeners see the finished
    // pixels.
    if (painter_) {
        f(*painter_);
        return;
    }
    if (!image_ || image_->isNull()) return;
    {
        QPainter p(image_);
        f(p);
    }
    if (OnChange) OnChange();
}

// Reads only from the image, even when a painter is attached, and QImage::valid bounds-checks the
// point.
TColor TCanvas::Pixels(int x, int y) const {
    if (!image_ || !image_->valid(x, y)) return clNone;
    return FromPixel(image_->pixel(x, y));
}

void TCanvas::SetPixel(int x, int y, TColor color) {
    if (!image_ || !image_->valid(x, y)) return;
    image_->setPixel(x, y, ToPixel(color));
    if (OnChange) OnChange();
}

void TCanvas::FillRect(const TRect& r) {
    if (Brush.Style == bsClear) return;
    Paint([&](QPainter& p) { p.fillRect(r.Left, r.Top, r.Width(), r.Height(), ColorToQColor(Brush.Color)); });
}

// Four one-pixel strips inside r, with the right and bottom edges at Right-1 and Bottom-1. The
// brush style is not consulted.
void TCanvas::FrameRect(const TRect& r) {
    Paint([&](QPainter& p) {
        QColor c = ColorToQColor(Brush.Color);
        p.fillRect(r.Left, r.Top, r.Width(), 1, c);
        p.fillRect(r.Left, r.Bottom - 1, r.Width(), 1, c);
        p.fillRect(r.Left, r.Top, 1, r.Height(), c);
        p.fillRect(r.Right - 1, r.Top, 1, r.Height(), c);
    });
}

void TCanvas::Rectangle(const TRect& r) {
    Paint([&](QPainter& p) {
        if (Brush.Style != bsClear) p.fillRect(r.Left, r.Top, r.Width(), r.Height(), ColorToQColor(Brush.Color));
        p.setPen(QPen(ColorToQColor(Pen.Color), Pen.Width));
        // drawRect with width-1 and height-1 keeps a one-pixel outline inside r, on the same last
        // column and row that FillRect covers.
        p.drawRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1);
    });
}

void TCanvas::MoveTo(int x, int y) { pen_ = {x, y}; }

// The start point is captured before drawing, and the pen moves to the end point afterwards so
// that successive LineTo calls chain.
void TCanvas::LineTo(int x, int y) {
    TPoint from = pen_;
    Paint([&](QPainter& p) {
        p.setPen(QPen(ColorToQColor(Pen.Color), Pen.Width));
        p.drawLine(from.X, from.Y, x, y);
    });
    pen_ = {x, y};
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    Paint([&](QPainter& p) {
        QFont f = Font.ToQFont();
        p.setFont(f);
        QFontMetrics m(f);
        QString s = sys::ToQ(text);
        if (Brush.Style != bsClear)
            p.fillRect(x, y, m.horizontalAdvance(s), m.height(), ColorToQColor(Brush.Color));
        p.setPen(ColorToQColor(Font.Color()));
        // y is the top of the text, so the baseline falls at y plus the ascent; the background box
        // is the advance wide and the line height tall.
        p.drawText(x, y + m.ascent(), s);
    });
}

int TCanvas::TextWidth(const std::string& text) const {
    return QFontMetrics(Font.ToQFont()).horizontalAdvance(sys::ToQ(text));
}
int TCanvas::TextHeight(const std::string&) const { return QFontMetrics(Font.ToQFont()).height(); }

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
    if (bitmap.Empty()) return;
    // Rendered gives the transparent-colour pixels alpha 0, so the painter's default blending
    // leaves the destination visible there.
    QImage img = bitmap.Rendered();
    Paint([&](QPainter& p) { p.drawImage(x, y, img); });
}

void TCanvas::StretchDraw(const TRect& dest, const TBitmap& bitmap) {
    if (bitmap.Empty()) return;
    QImage img = bitmap.Rendered();
    Paint([&](QPainter& p) { p.drawImage(QRect(dest.Left, dest.Top, dest.Width(), dest.Height()), img); });
}

void TCanvas::CopyRect(const TRect& dest, const TBitmap& source, const TRect& src) {
    if (source.Empty()) return;
    Paint([&](QPainter& p) {
        // Source mode replaces the destination pixels outright. The raw Image is used rather than
        // Rendered, so the bitmap's Transparent setting has no effect, and the source is scaled
        // when the two rectangles differ in size.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRect(dest.Left, dest.Top, dest.Width(), dest.Height()), source.Image(),
                    QRect(src.Left, src.Top, src.Width(), src.Height()));
    });
}

// Works on the bitmap image only and compares 24-bit RGB, ignoring alpha. An explicit stack avoids
// deep recursion, and the seen array of w*h bytes visits each pixel once. That array also ends the
// loop when the fill colour equals the key in fsSurface mode. For example, fsBorder with clRed
// fills every 4-connected non-red pixel from (x, y).
void TCanvas::FloodFill(int x, int y, TColor color, TFillStyle style) {
    if (!image_ || !image_->valid(x, y) || Brush.Style == bsClear) return;
    const QRgb key = ToPixel(color) & 0xFFFFFF;
    const QRgb fill = ToPixel(Brush.Color);
    auto inside = [&](int px, int py) {
        QRgb v = image_->pixel(px, py) & 0xFFFFFF;
        return style == fsSurface ? v == key : v != key;
    };
    if (!inside(x, y)) return;
    const int w = image_->width(), h = image_->height();
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    std::vector<std::pair<int, int>> stack{{x, y}};
    while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        if (px < 0 || py < 0 || px >= w || py >= h) continue;
        uint8_t& s = seen[size_t(py) * size_t(w) + size_t(px)];
        if (s || !inside(px, py)) continue;
        s = 1;
        image_->setPixel(px, py, fill);
        stack.push_back({px + 1, py});
        stack.push_back({px - 1, py});
        stack.push_back({px, py + 1});
        stack.push_back({px, py - 1});
    }
    if (OnChange) OnChange();
}

// ---- bitmaps ----------------------------------------------------------------------
namespace {
// Little-endian read; the caller must make sure that bytes at through at+3 exist.
uint32_t Le32(const QByteArray& d, int at) {
    auto b = [&](int i) { return uint32_t(uint8_t(d[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// True unless the headers promise more uncompressed pixel rows than the file holds.
bool BmpPixelsComplete(const QByteArray& d) {
    // Short or non-"BM" data is passed on unchanged, and QImage::fromData rejects it later if it
    // is bad.
    if (d.size() < 30 || d[0] != 'B' || d[1] != 'M') return true;  // the reader judges the rest
    const uint32_t offset = Le32(d, 10), infoSize = Le32(d, 14);
    int64_t width, height;
    uint32_t bits, compression = 0;
    // The 12-byte core header stores a 16-bit width and height and puts the bit count at offset
    // 24. Longer headers need 34 bytes to reach the compression field, and shorter files are
    // refused.
    if (infoSize == 12) {  // OS/2 core header
        width = uint16_t(uint8_t(d[18]) | uint8_t(d[19]) << 8);
        height = uint16_t(uint8_t(d[20]) | uint8_t(d[21]) << 8);
        bits = uint8_t(d[24]) | uint8_t(d[25]) << 8;
    } else {
        if (d.size() < 34) return false;
        width = int32_t(Le32(d, 18));
        height = int32_t(Le32(d, 22));
        bits = uint8_t(d[28]) | uint8_t(d[29]) << 8;
        compression = Le32(d, 30);
    }
    if (compression != 0 && compression != 3) return true;  // run-length data has no fixed size
    if (width <= 0 || bits == 0) return true;
    // Rows are padded to four bytes, and int64 keeps width*bits from overflowing. For example,
    // width 3 at 24 bits gives (72+31)/32*4 = 12 bytes, so 2 rows from offset 54 need 78 bytes. A
    // negative height marks a top-down bitmap and counts by its magnitude.
    const int64_t stride = (width * bits + 31) / 32 * 4;
    const int64_t rows = height < 0 ? -height : height;
    return int64_t(d.size()) >= int64_t(offset) + stride * rows;
}
}  // namespace

// The canvas reports its edits through Changed. The copy constructor delegates here so that the
// copy gets this hook before Assign.
TBitmap::TBitmap() { canvas_.OnChange = [this] { Changed(); }; }
TBitmap::TBitmap(const TBitmap& other) : TBitmap() { Assign(other); }
TBitmap& TBitmap::operator=(const TBitmap& other) {
    if (this != &other) Assign(other);
    return *this;
}

void TBitmap::Assign(const TBitmap& o) {
    // Assigning into the image_ member keeps its address, so canvas_ still points at this bitmap's
    // own image.
    image_ = o.image_.copy();
    transparent_ = o.transparent_;
    fixedTransparentColor_ = o.fixedTransparentColor_;
    transparentColor_ = o.transparentColor_;
    Changed();
}

void TBitmap::Changed() {
    if (OnChange) OnChange();
}

void TBitmap::LoadFromFile(const std::string& path) {
    QString file = QString::fromStdString(path);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + path + "\". " + f.errorString().toStdString());
    QByteArray data = f.readAll();
    // Qt's reader fills the rows missing from a cut file; the VCL refuses such a file.
    if (!BmpPixelsComplete(data)) throw EInvalidGraphic("Bitmap image is not valid");
    // The "bmp" format is forced, and the result is converted to RGB32 so that every pixel access
    // works on one layout.
    QImage img = QImage::fromData(data, "bmp");
    if (img.isNull()) throw EInvalidGraphic("Bitmap image is not valid");
    image_ = img.convertToFormat(QImage::Format_RGB32);
    Changed();
}

void TBitmap::SaveToFile(const std::string& path) const {
    QImageWriter w(QString::fromStdString(path), "bmp");
    if (!w.write(image_)) throw EFOpenError("Cannot create file \"" + path + "\"");
}

void TBitmap::SetSize(int w, int h) {
    // Negative sizes clamp to 0. An unchanged size returns early without a change event; otherwise
    // the old image is copied at the top-left, so shrinking crops the right and bottom.
    w = std::max(0, w);
    h = std::max(0, h);
    if (w == Width() && h == Height()) return;
    QImage n(w, h, QImage::Format_RGB32);
    n.fill(Qt::black);  // a new bitmap starts black, as a fresh device bitmap
    if (!image_.isNull()) {
        QPainter p(&n);
        p.drawImage(0, 0, image_);
    }
    image_ = n;
    Changed();
}

void TBitmap::SetImage(const QImage& image) {
    image_ = image.convertToFormat(QImage::Format_RGB32);
    Changed();
}

void TBitmap::SetTransparent(bool v) {
    if (v != transparent_) {
        transparent_ = v;
        Changed();
    }
}

TColor TBitmap::TransparentColor() const {
    // A colour set explicitly wins; otherwise the bottom-left pixel is used, and an empty bitmap
    // gives clDefault.
    if (fixedTransparentColor_) return transparentColor_;
    if (Empty()) return clDefault;
    return FromPixel(image_.pixel(0, Height() - 1));
}

void TBitmap::SetTransparentColor(TColor c) {
    // Setting clDefault returns to the automatic bottom-left choice.
    fixedTransparentColor_ = c != clDefault;
    transparentColor_ = c;
    Changed();
}

QImage TBitmap::Rendered() const {
    if (!transparent_ || Empty()) return image_;
    QImage out = image_.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = ToPixel(TransparentColor()) & 0xFFFFFF;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
    }
    return out;
}

// ---- picture --------------------------------------------------------------------------
void TPicture::Hook() {
    // The lambda captures this picture, so Hook must run again after a move. It overwrites any
    // OnChange that someone else set on the bitmap.
    if (bitmap_) bitmap_->OnChange = [this] { if (OnChange) OnChange(); };
}

TBitmap* TPicture::Bitmap() {
    if (!bitmap_) {
        bitmap_ = std::make_unique<TBitmap>();
        Hook();
    }
    return bitmap_.get();
}

void TPicture::LoadFromFile(const std::string& path) {
    auto b = std::make_unique<TBitmap>();
    b->LoadFromFile(path);  // a failed load leaves the picture as it was
    bitmap_ = std::move(b);
    Hook();
    // Listeners hear of the load only after the new bitmap is installed and hooked.
    if (OnChange) OnChange();
}

void TPicture::Assign(const TPicture& other) {
    // Assigning into this picture's own bitmap, made on demand, makes the change event come
    // through the hook.
    if (other.bitmap_) Bitmap()->Assign(*other.bitmap_);
    else Clear();
}

void TPicture::Clear() {
    bitmap_.reset();
    if (OnChange) OnChange();
}

// ---- regions ----------------------------------------------------------------------------
QRegion RegionFromBitmap(const TBitmap& bitmap, TColor color, bool lastColumnEndsRun) {
    QRegion region;
    if (bitmap.Empty()) return region;
    const QImage& img = bitmap.Image();
    const QRgb key = ToPixel(color) & 0xFFFFFF;
    const int w = img.width();
    const int scanTo = lastColumnEndsRun ? w - 1 : w;
    std::vector<QRect> rects;
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int start = -1;
        // A run opens at the first solid pixel and closes at the next key pixel, giving one rect
        // of height 1. For example, a row K S S K S with w=5 gives rects [1,3) and [4,5); with
        // lastColumnEndsRun, scanTo is 4, so only [1,3) is produced.
        for (int x = 0; x < scanTo; ++x) {
            bool solid = (line[x] & 0xFFFFFF) != key;
            if (solid && start < 0) start = x;
            if (!solid && start >= 0) {
                rects.emplace_back(start, y, x - start, 1);
                start = -1;
            }
        }
        // A run still open at the end of the row is closed at scanTo.
        if (start >= 0) rects.emplace_back(start, y, scanTo - start, 1);
    }
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

}  // namespace vcl
