// Colours, fonts, bitmaps over QImage, canvases and bitmap regions.
#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vcl/classes.h"

class QPainter;

namespace vcl {

// 0x00BBGGRR; values with the high byte 0xFF name a system colour.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000,
                 clOlive = 0x008080, clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000,
                 clGray = 0x808080, clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00,
                 clYellow = 0x00FFFF, clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00,
                 clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;
constexpr TColor clScrollBar = TColor(0xFF000000), clBackground = TColor(0xFF000001),
                 clActiveCaption = TColor(0xFF000002), clInactiveCaption = TColor(0xFF000003),
                 clWindow = TColor(0xFF000005), clWindowText = TColor(0xFF000008),
                 clHighlight = TColor(0xFF00000D), clHighlightText = TColor(0xFF00000E),
                 clBtnFace = TColor(0xFF00000F), clBtnShadow = TColor(0xFF000010),
                 clGrayText = TColor(0xFF000011), clBtnText = TColor(0xFF000012),
                 clInfoBk = TColor(0xFF000018);

constexpr TColor RGB(int r, int g, int b) { return TColor((b & 0xFF) << 16 | (g & 0xFF) << 8 | (r & 0xFF)); }
QColor ColorToQColor(TColor color);  // system colours through a fixed classic palette
TColor QColorToColor(const QColor& color);
TColor ColorToRGB(TColor color);     // a system colour to its plain value

struct TPoint {
    int X = 0, Y = 0;
};
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};
inline TPoint Point(int x, int y) { return {x, y}; }
inline TRect Rect(int l, int t, int r, int b) { return {l, t, r, b}; }
inline TRect Bounds(int l, int t, int w, int h) { return {l, t, l + w, t + h}; }

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;
constexpr int DEFAULT_CHARSET = 1, ANSI_CHARSET = 0, GB2312_CHARSET = 134;

class TFont {
public:
    TFont();
    std::string Name() const { return name_; }
    void SetName(const std::string& v);
    int Size() const { return size_; }  // points
    void SetSize(int v);
    int Height() const;                 // negative pixel height at 96 dpi, as the VCL's
    void SetHeight(int v);
    int Charset() const { return charset_; }
    void SetCharset(int v);
    TColor Color() const { return color_; }
    void SetColor(TColor v);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles v);
    void Assign(const TFont& other);
    QFont ToQFont() const;
    std::function<void()> OnChange;

private:
    void Changed();
    std::string name_ = "MS Sans Serif";
    int size_ = 8;
    int charset_ = DEFAULT_CHARSET;
    TColor color_ = clWindowText;
    TFontStyles style_ = 0;
};

enum TBrushStyle { bsSolid, bsClear };
struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};
struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};
enum TFillStyle { fsSurface, fsBorder };

class TBitmap;

// Draws on a bitmap's image, or on a control while it paints.
class TCanvas {
public:
    explicit TCanvas(QImage* image = nullptr) : image_(image) {}
    TBrush Brush;
    TPen Pen;
    TFont Font;
    TColor Pixels(int x, int y) const;  // clNone outside, or on a control's canvas
    void SetPixel(int x, int y, TColor color);
    void FillRect(const TRect& r);       // with the brush
    void FrameRect(const TRect& r);      // one-pixel frame in the brush colour
    void Rectangle(const TRect& r);      // pen outline, brush inside
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void TextOut(int x, int y, const std::string& text);
    int TextWidth(const std::string& text) const;
    int TextHeight(const std::string& text) const;
    void Draw(int x, int y, const TBitmap& bitmap);  // honours the bitmap's Transparent
    void StretchDraw(const TRect& dest, const TBitmap& bitmap);
    void CopyRect(const TRect& dest, const TBitmap& source, const TRect& src);
    // ExtFloodFill: fsSurface fills the 4-connected area of pixels of colour;
    // fsBorder fills up to pixels of colour. Bitmap canvases only.
    void FloodFill(int x, int y, TColor color, TFillStyle style);
    // While a control paints, its canvas draws through the painter.
    void Attach(QPainter* painter) { painter_ = painter; }
    QImage* Image() const { return image_; }
    std::function<void()> OnChange;  // after a drawing operation on a bitmap

private:
    template <class F>
    void Paint(F&& f);
    QImage* image_ = nullptr;
    QPainter* painter_ = nullptr;
    TPoint pen_{};
};

// A bitmap over QImage. LoadFromFile reads BMP only, as the VCL's TBitmap.
class TBitmap {
public:
    TBitmap();
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    void Assign(const TBitmap& other);
    // EFOpenError when the file cannot be read, EInvalidGraphic when it is no BMP.
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const;  // BMP; EFOpenError on failure
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    void SetWidth(int w) { SetSize(w, Height()); }
    void SetHeight(int h) { SetSize(Width(), h); }
    void SetSize(int w, int h);  // keeps the overlapping pixels; new ones black
    bool Empty() const { return image_.isNull() || Width() == 0 || Height() == 0; }
    // Transparent drawing: TransparentColor is the bottom-left pixel unless set.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool v);
    TColor TransparentColor() const;
    void SetTransparentColor(TColor c);
    TCanvas* Canvas() { return &canvas_; }
    const QImage& Image() const { return image_; }
    void SetImage(const QImage& image);
    QImage Rendered() const;  // ARGB with the transparent colour cleared when Transparent
    std::function<void()> OnChange;

private:
    void Changed();
    QImage image_;
    TCanvas canvas_{&image_};
    bool transparent_ = false;
    bool fixedTransparentColor_ = false;
    TColor transparentColor_ = clDefault;
};

// Picture of a TImage: either no graphic, or a bitmap.
class TPicture {
public:
    TPicture() = default;
    // The bitmap reports its changes to the picture that holds it: a moved
    // picture takes that over (a copy is made with Assign).
    TPicture(TPicture&& other) noexcept : bitmap_(std::move(other.bitmap_)) { Hook(); }
    TPicture& operator=(TPicture&& other) noexcept {
        bitmap_ = std::move(other.bitmap_);
        Hook();
        return *this;
    }
    TBitmap* Graphic() const { return bitmap_.get(); }
    TBitmap* Bitmap();  // makes an empty bitmap when there is none
    void LoadFromFile(const std::string& path);  // as TBitmap::LoadFromFile
    void Assign(const TPicture& other);
    void Clear();
    int Width() const { return bitmap_ ? bitmap_->Width() : 0; }
    int Height() const { return bitmap_ ? bitmap_->Height() : 0; }
    std::function<void()> OnChange;

private:
    void Hook();
    std::unique_ptr<TBitmap> bitmap_;
};

// The region of a bitmap's pixels that differ from a colour, built from the
// runs of each row. lastColumnEndsRun: the last column only closes an open run
// and never belongs to the region itself (the skinned controls' rule).
QRegion RegionFromBitmap(const TBitmap& bitmap, TColor color, bool lastColumnEndsRun = false);

}  // namespace vcl
