/*
 * Checks the graphics layer: colour conversion, BMP loading and how it fails, picture change
 * notification after a move, flood fill, turning a bitmap into a region and a widget mask,
 * TImage's canvas, auto-size, centring and transparency. FromRows builds small bitmaps from letter
 * grids, so a test's expected pixels can be read straight off the grid. Rects lists a region's
 * rectangles, so region contents compare as plain vectors.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "testutil.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/graphics.h"

using namespace vcl;

namespace {
// Rows of letters: '.' is the key colour (magenta), any other letter a solid pixel.
TBitmap FromRows(const std::vector<std::string>& rows) {
    // The width comes from the first row, so every row must have the same length and there must be
    // at least one.
    QImage img(int(rows[0].size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, rows[size_t(y)][size_t(x)] == '.' ? qRgb(255, 0, 255) : qRgb(10, 20, 30));
    TBitmap b;
    b.SetImage(img);
    return b;
}

// Comparisons rely on QRegion's order: bands from top to bottom, rectangles from left to right
// within a band.
std::vector<QRect> Rects(const QRegion& r) { return {r.begin(), r.end()}; }
}  // namespace

TEST(Graphics, ColorsAreBgrWithSystemColours) {
    // The red byte is the lowest: RGB(1, 2, 3) is 0x030201.
    EXPECT_EQ(RGB(1, 2, 3), 0x030201);
    EXPECT_EQ(ColorToQColor(clRed), QColor(255, 0, 0));
    EXPECT_EQ(ColorToQColor(clBlue), QColor(0, 0, 255));
    EXPECT_EQ(QColorToColor(QColor(0, 255, 0)), clLime);
    EXPECT_EQ(ColorToRGB(clBtnFace), RGB(212, 208, 200));
    EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
}

TEST(Graphics, BitmapLoadsBmpAndThrowsOnFailure) {
    kx::test::TempDir dir;
    QImage img(7, 3, QImage::Format_RGB32);
    img.fill(qRgb(1, 2, 3));
    // BMP stores rows bottom-up, so this pixel at (0, 2) tests that loading keeps the orientation
    // right.
    img.setPixel(0, 2, qRgb(200, 100, 50));  // bottom-left
    ASSERT_TRUE(img.save(QString::fromStdString(dir / "a.bmp"), "BMP"));
    ASSERT_TRUE(img.save(QString::fromStdString(dir / "a.png"), "PNG"));
    kx::test::WriteFile(dir / "bad.bmp", "BM not really a bitmap");

    TBitmap b;
    b.LoadFromFile(dir / "a.bmp");
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.Canvas()->Pixels(1, 1), RGB(1, 2, 3));
    // The transparent colour is the bottom-left pixel unless set.
    EXPECT_EQ(b.TransparentColor(), RGB(200, 100, 50));
    b.SetTransparent(true);
    // With transparency on, pixels of the key colour render with alpha 0 and the rest stay opaque.
    EXPECT_EQ(qAlpha(b.Rendered().pixel(0, 2)), 0);
    EXPECT_EQ(qAlpha(b.Rendered().pixel(1, 1)), 255);

    EXPECT_THROW(b.LoadFromFile(dir / "missing.bmp"), EFOpenError);
    EXPECT_THROW(b.LoadFromFile(dir / "bad.bmp"), EInvalidGraphic);
    EXPECT_THROW(b.LoadFromFile(dir / "a.png"), EInvalidGraphic);  // BMP only, as the VCL's TBitmap
    EXPECT_EQ(b.Width(), 7);  // a failed load keeps the old picture

    TPicture pic;
    EXPECT_EQ(pic.Graphic(), nullptr);
    EXPECT_THROW(pic.LoadFromFile(dir / "bad.bmp"), EInvalidGraphic);
    // A failed load leaves the picture without a graphic.
    EXPECT_EQ(pic.Graphic(), nullptr);
}

TEST(Graphics, BitmapWithFewerRowsThanItsHeaderPromisesIsRefused) {
    kx::test::TempDir dir;
    QImage img(10, 6, QImage::Format_RGB32);
    img.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(img.save(QString::fromStdString(dir / "whole.bmp"), "BMP"));
    std::string whole = kx::test::ReadFile(dir / "whole.bmp");
    // 10 pixels × 3 bytes = 30, rounded up to a multiple of four gives 32.
    const size_t row = 32;  // 10 pixels of 24 bits, padded to four bytes
    kx::test::WriteFile(dir / "cut.bmp", whole.substr(0, whole.size() - row));  // one row short
    kx::test::WriteFile(dir / "byte.bmp", whole.substr(0, whole.size() - 1));
    TBitmap b;
    b.LoadFromFile(dir / "whole.bmp");
    EXPECT_EQ(b.Height(), 6);
    for (const char* name : {"cut.bmp", "byte.bmp"}) {
        EXPECT_THROW(b.LoadFromFile(dir / name), EInvalidGraphic) << name;
        // Both short files are refused, and the earlier 6-row picture survives each failure.
        EXPECT_EQ(b.Height(), 6);
    }
}

TEST(Graphics, AMovedPictureHearsItsBitmapsChanges) {
    std::vector<TPicture> pictures;
    int changes = 0;
    // Growing the vector relocates the pictures, so each bitmap's change hook has to follow its
    // picture's new address.
    for (int i = 0; i < 8; ++i) {  // the vector moves them as it grows
        pictures.emplace_back();
        pictures.back().Bitmap()->SetSize(2, 2);
    }
    // Handlers are attached after growth ends; each picture must count exactly one change, 8 in
    // all.
    for (auto& p : pictures) p.OnChange = [&] { ++changes; };
    for (auto& p : pictures) p.Bitmap()->Canvas()->SetPixel(0, 0, clRed);
    EXPECT_EQ(changes, 8);
}

TEST(Graphics, FloodFillSurfaceFillsTheConnectedArea) {
    TBitmap b = FromRows({
        "..X..",
        "..X..",
        "XXX..",
        ".....",
    });
    b.Canvas()->Brush.Color = clWhite;
    // The X wall closes off the top-left 2×2 block; the fill runs down the right side and along
    // the bottom row, reaching (0, 3) but not (0, 0).
    b.Canvas()->FloodFill(4, 0, RGB(255, 0, 255), fsSurface);
    EXPECT_EQ(b.Canvas()->Pixels(4, 3), clWhite);
    EXPECT_EQ(b.Canvas()->Pixels(0, 3), clWhite);
    EXPECT_EQ(b.Canvas()->Pixels(0, 0), RGB(255, 0, 255));  // walled off by X
    EXPECT_EQ(b.Canvas()->Pixels(2, 0), RGB(10, 20, 30));
}

TEST(Graphics, RegionFromBitmapTakesRowRunsOfNonKeyPixels) {
    TBitmap b = FromRows({
        ".AA.AA",
        "......",
        "AAAAAA",
    });
    QRegion r = RegionFromBitmap(b, clFuchsia);
    // Row 0 ".AA.AA" gives runs at x 1–2 and 4–5, row 1 gives none, and row 2 gives one run of
    // width 6.
    EXPECT_EQ(Rects(r), (std::vector<QRect>{QRect(1, 0, 2, 1), QRect(4, 0, 2, 1), QRect(0, 2, 6, 1)}));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(r.contains(QPoint(x, y)), b.Canvas()->Pixels(x, y) != clFuchsia) << x << "," << y;

    // The skinned controls' rule: the last column only closes a run.
    QRegion skin = RegionFromBitmap(b, clFuchsia, true);
    // With the skin rule, a run reaching the last column stops before it, so the widths become 1
    // and 5.
    EXPECT_EQ(Rects(skin), (std::vector<QRect>{QRect(1, 0, 2, 1), QRect(4, 0, 1, 1), QRect(0, 2, 5, 1)}));

    EXPECT_TRUE(RegionFromBitmap(FromRows({"...", "..."}), clFuchsia).isEmpty());
}

TEST(Graphics, RegionBecomesTheWidgetMask) {
    TForm* form = Create<TForm>(nullptr);
    auto* image = new TImage(form);
    image->SetParent(form);
    image->SetBounds(0, 0, 6, 3);
    TBitmap b = FromRows({".AA.AA", "......", "AAAAAA"});
    QRegion r = RegionFromBitmap(b, clFuchsia);
    SetWindowRegion(image, r);
    EXPECT_EQ(image->mask(), r);
    // An empty region hides the whole control (Qt would take it as "no mask").
    SetWindowRegion(image, QRegion());
    // An empty region is replaced by a non-empty mask lying outside the control, so nothing is
    // shown.
    EXPECT_FALSE(image->mask().isEmpty());
    EXPECT_FALSE(image->mask().intersects(image->rect()));
    ResetWindowRegion(image);
    EXPECT_TRUE(image->mask().isEmpty());
    form->Free();
}

TEST(Graphics, ImageCanvasMakesABlackBitmapOfTheControlSize) {
    TForm* form = Create<TForm>(nullptr);
    auto* image = new TImage(form);
    image->SetBounds(0, 0, 20, 10);
    // Reading Canvas on an empty TImage creates a black bitmap of the control's 20×10 size.
    TCanvas* c = image->Canvas();
    ASSERT_NE(image->Picture()->Graphic(), nullptr);
    EXPECT_EQ(image->Picture()->Width(), 20);
    EXPECT_EQ(c->Pixels(10, 5), clBlack);
    // Blanking as the main window does: flood the black surface from the centre.
    c->Brush.Color = clWhite;
    c->FloodFill(10, 5, clBlack, fsSurface);
    EXPECT_EQ(c->Pixels(0, 0), clWhite);
    form->Free();
}

TEST(Graphics, ImageAutoSizeCentreAndTransparency) {
    kx::test::TempDir dir;
    QImage img(30, 20, QImage::Format_RGB32);
    img.fill(qRgb(0, 0, 255));
    img.setPixel(0, 19, qRgb(255, 0, 255));
    ASSERT_TRUE(img.save(QString::fromStdString(dir / "icon.bmp"), "BMP"));
    TForm* form = Create<TForm>(nullptr);
    auto* image = new TImage(form);
    image->SetParent(form);
    image->SetTransparent(true);
    image->SetAutoSize(true);
    image->Picture()->LoadFromFile(dir / "icon.bmp");
    EXPECT_EQ(image->Width(), 30);
    EXPECT_EQ(image->Height(), 20);
    ASSERT_NE(image->Picture()->Graphic(), nullptr);
    EXPECT_TRUE(image->Picture()->Graphic()->Transparent());
    EXPECT_EQ(image->Picture()->Graphic()->TransparentColor(), clFuchsia);
    // Drawn centred in a larger control, magenta left out.
    image->SetAutoSize(false);
    image->SetBounds(0, 0, 50, 40);
    image->SetCenter(true);
    image->SetColor(clWhite);
    QImage shot = image->grab().toImage();
    // The 30×20 picture is centred at (10, 10) in the 50×40 control, so (25, 20) falls inside it
    // and (2, 2) shows the white background.
    EXPECT_EQ(QColor(shot.pixel(25, 20)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(255, 255, 255));
    // (10, 29) is the picture's bottom-left pixel, magenta, which is left out so white shows
    // through.
    EXPECT_EQ(QColor(shot.pixel(10, 29)), QColor(255, 255, 255));  // the transparent corner pixel
    form->Free();
}
