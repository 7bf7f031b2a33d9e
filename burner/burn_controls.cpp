/*
 * Draws the burn dialog's own widgets and pictures with Qt. TCGauge keeps its progress clamped
 * between min and max, repaints only when the value changes, and paints a filled bar with a
 * centred percentage. TCoolBarHolder is a raised frame that stretches the one control it holds to
 * its inside, less a 2-pixel margin, on every resize. The picture helpers paint on a fuchsia
 * canvas, convert the result to RGB32 bitmaps and add them to image lists masked on fuchsia, so
 * that colour turns transparent.
 */
#include "burner/burn_controls.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kx::dravik {

// ---- TCGauge -------------------------------------------------------------------

TCGauge::TCGauge(vcl::TComponent* owner) : vcl::TQtControl<QWidget, vcl::TGraphicControl>(owner) {}

// A minimum above the maximum is capped at it, so min never exceeds max; re-applying the progress
// pulls it into the new range.
void TCGauge::SetMinValue(int v) {
    min_ = std::min(v, max_);
    SetProgress(progress_);
}
// A maximum below the minimum is raised to it; the progress is then re-clamped just as in
// SetMinValue.
void TCGauge::SetMaxValue(int v) {
    max_ = std::max(v, min_);
    SetProgress(progress_);
}
// The early return skips the repaint when clamping leaves the value unchanged.
void TCGauge::SetProgress(int v) {
    v = std::clamp(v, min_, max_);
    if (v == progress_) return;
    progress_ = v;
    Invalidate();
}
int TCGauge::PercentDone() const {
    // An empty range reports 0 instead of dividing by zero; the 64-bit product keeps the
    // multiplication by 100 from overflowing. Example: range 0..200 with progress 50 gives 25.
    if (max_ == min_) return 0;
    return int(int64_t(progress_ - min_) * 100 / (max_ - min_));
}
void TCGauge::SetForeColor(vcl::TColor c) {
    fore_ = c;
    Invalidate();
}
void TCGauge::SetBackColor(vcl::TColor c) {
    back_ = c;
    Invalidate();
}

void TCGauge::Paint() {
    vcl::TCanvas* c = Canvas();
    int w = Width(), h = Height();
    c->Brush.Color = back_;
    c->FillRect(vcl::Rect(0, 0, w, h));
    // The bar spans the w-2 pixels inside the frame; e.g. width 102 with progress 30 in 0..60
    // fills 50 pixels, from x 1 to 51.
    int filled = max_ == min_ ? 0 : int(int64_t(progress_ - min_) * (w - 2) / (max_ - min_));
    if (filled > 0) {
        c->Brush.Color = fore_;
        c->FillRect(vcl::Rect(1, 1, 1 + filled, h - 1));
    }
    c->Brush.Color = vcl::clBtnShadow;
    c->FrameRect(vcl::Rect(0, 0, w, h));
    std::string text = std::to_string(PercentDone()) + "%";
    // The clear brush draws the text without a background box over the bar; the solid style is
    // restored once the text is out.
    c->Brush.Style = vcl::bsClear;
    // From 50% the filled bar reaches the centre where the text sits, so the text turns white to
    // stay readable on it.
    c->Font.SetColor(PercentDone() >= 50 ? vcl::clWhite : vcl::clBlack);
    c->TextOut((w - c->TextWidth(text)) / 2, (h - c->TextHeight(text)) / 2, text);
    c->Brush.Style = vcl::bsSolid;
}

// ---- TCoolBarHolder ---------------------------------------------------------------

TCoolBarHolder::TCoolBarHolder(vcl::TComponent* owner)
    : vcl::TQtControl<QFrame, vcl::TWinControl>(owner) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    setAutoFillBackground(true);
}

void TCoolBarHolder::Hold(vcl::TControl* band) {
    band_ = band;
    // The band is reparented first so the Resize call below can size it at once.
    band->SetParent(this);
    Resize();
}

void TCoolBarHolder::Resize() {
    vcl::TWinControl::Resize();
    // The max(0, ...) keeps the band's size non-negative when the holder is narrower or shorter
    // than 4 pixels.
    if (band_) band_->SetBounds(2, 2, std::max(0, Width() - 4), std::max(0, Height() - 4));
}

// ---- pictures --------------------------------------------------------------------

namespace {

// The mask colour: every canvas starts filled with it, and the image lists make it transparent.
const QColor kFuchsia(255, 0, 255);

vcl::TBitmap fromImage(const QImage& image) {
    vcl::TBitmap b;
    b.SetImage(image.convertToFormat(QImage::Format_RGB32));
    return b;
}

QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kFuchsia);
    return img;
}

void disc(QPainter& p, QRectF r, QColor face, QColor ring) {
    p.setPen(QPen(ring.darker(150), 1));
    p.setBrush(face);
    p.drawEllipse(r);
    QPointF c = r.center();
    // The hole radius is 12% of the disc width; a ring twice that size is drawn, then its centre
    // is punched in fuchsia so it shows through. For a 42-pixel disc: hole 5.04, ring 10.08.
    double hole = r.width() * 0.12;
    p.setBrush(ring);
    p.drawEllipse(c, hole * 2, hole * 2);
    p.setBrush(kFuchsia);
    p.drawEllipse(c, hole, hole);
}

// 0 add, 1 delete, 2 close, 3 stop, 4 clear, 5 start.
QImage toolPicture(int index) {
    QImage img = canvas(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
    case 0: {  // a film strip with a plus
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 60, 60));
        p.drawRect(3, 4, 14, 16);
        p.setBrush(Qt::white);
        // Rows at y 6, 10, 14 and 18 give four sprocket holes on each edge of the strip.
        for (int y = 6; y < 19; y += 4) {
            p.drawRect(4, y, 2, 2);
            p.drawRect(14, y, 2, 2);
        }
        p.setBrush(QColor(0, 150, 0));
        p.drawRect(15, 12, 8, 3);
        p.drawRect(17, 9, 3, 9);
        break;
    }
    case 1:  // a red cross
    case 2: {  // a door with an arrow
        // Cases 1 and 2 share one block and are told apart here.
        if (index == 1) {
            p.setPen(QPen(QColor(200, 30, 30), 3.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(6, 6, 18, 18);
            p.drawLine(18, 6, 6, 18);
        } else {
            p.setPen(QPen(QColor(90, 60, 30), 1));
            p.setBrush(QColor(170, 120, 60));
            p.drawRect(4, 3, 10, 18);
            p.setPen(QPen(QColor(0, 90, 180), 2.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(12, 12, 21, 12);
            p.drawLine(21, 12, 17, 8);
            p.drawLine(21, 12, 17, 16);
        }
        break;
    }
    case 3: {  // a red stop square
        p.setPen(QPen(QColor(120, 0, 0), 1));
        p.setBrush(QColor(210, 40, 40));
        p.drawRoundedRect(5, 5, 14, 14, 2, 2);
        break;
    }
    case 4: {  // a broom of lines over a sheet
        p.setPen(QPen(QColor(80, 80, 80), 1));
        p.setBrush(Qt::white);
        p.drawRect(5, 3, 13, 17);
        p.setPen(QPen(QColor(200, 30, 30), 2));
        p.drawLine(3, 21, 21, 3);
        break;
    }
    default: {  // a disc with a flame-coloured arrow
        disc(p, QRectF(2, 2, 18, 18), QColor(200, 200, 215), QColor(150, 150, 170));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 120, 0));
        QPainterPath arrow;
        arrow.moveTo(14, 12);
        arrow.lineTo(23, 17);
        arrow.lineTo(14, 22);
        arrow.closeSubpath();
        p.drawPath(arrow);
        break;
    }
    }
    return img;
}

QImage discImage(int index) {
    QImage img = canvas(48, 48);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // 0 none, 1 CD-ROM, 2 CD-R, 3 CD-RW, 4 DVD-ROM, 5 DVD-R, 6 DVD-RAM, 7 DVD rewritable.
    static const QColor faces[8] = {QColor(235, 235, 235), QColor(200, 200, 210),
                                    QColor(215, 190, 90),  QColor(140, 150, 175),
                                    QColor(190, 200, 225), QColor(150, 110, 190),
                                    QColor(110, 160, 120), QColor(120, 140, 200)};
    // Out-of-range indexes clamp to 0 or 7; index 0 draws only a dashed outline and returns before
    // any label.
    int i = std::clamp(index, 0, 7);
    if (i == 0) {
        p.setPen(QPen(QColor(150, 150, 150), 2, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(4, 4, 40, 40));
        return img;
    }
    disc(p, QRectF(3, 3, 42, 42), faces[i], faces[i].lighter(125));
    QFont f;
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    static const char* const names[8] = {"", "CD", "CD-R", "CD-RW", "DVD", "DVD-R", "RAM", "RW"};
    // The label sits in the bottom 12 pixels, across the lower edge of the disc.
    p.drawText(QRectF(0, 34, 48, 12), Qt::AlignCenter, names[i]);
    return img;
}

// 0 VCD, 1 SVCD, 2 DVD.
QImage menuImage(int index) {
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    static const QColor colours[3] = {QColor(215, 190, 90), QColor(140, 150, 175),
                                      QColor(150, 110, 190)};
    // The index is clamped to 0..2, so any other value gets the VCD or DVD colour.
    disc(p, QRectF(1, 1, 14, 14), colours[std::clamp(index, 0, 2)], QColor(230, 230, 230));
    return img;
}

}  // namespace

void FillToolBarImages(vcl::TImageList* list) {
    list->SetWidth(24);
    list->SetHeight(24);
    // Pictures are added in index order, so list position i is toolPicture(i).
    for (int i = 0; i < 6; ++i) list->AddMasked(fromImage(toolPicture(i)), vcl::clFuchsia);
}

void FillDiscImages(vcl::TImageList* list) {
    list->SetWidth(48);
    list->SetHeight(48);
    // List position i is discImage(i), matching the index order listed in discImage.
    for (int i = 0; i < 8; ++i) list->AddMasked(DiscPicture(i), vcl::clFuchsia);
}

void FillMenuImages(vcl::TImageList* list) {
    list->SetWidth(16);
    list->SetHeight(16);
    for (int i = 0; i < 3; ++i) list->AddMasked(fromImage(menuImage(i)), vcl::clFuchsia);
}

void FillViewImages(vcl::TImageList* list) {
    list->SetWidth(16);
    list->SetHeight(16);
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 50, 70));
    p.drawRect(2, 1, 12, 14);
    p.setBrush(Qt::white);
    // White marks at y 2, 5, 8, 11 and 14 form the film strip's edge holes.
    for (int y = 2; y < 15; y += 3) {
        p.drawRect(3, y, 1, 2);
        p.drawRect(12, y, 1, 2);
    }
    p.setBrush(QColor(80, 140, 220));
    p.drawRect(5, 4, 6, 8);
    // The painter is ended before the image is converted and handed to the list.
    p.end();
    list->AddMasked(fromImage(img), vcl::clFuchsia);
}

vcl::TBitmap DiscPicture(int index) { return fromImage(discImage(index)); }

vcl::TBitmap SideStrip(int height) {
    // The height is at least 1, so a zero or negative height still yields a valid image; this
    // strip is not masked and has no fuchsia.
    QImage img(16, std::max(1, height), QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, img.height());
    g.setColorAt(0, QColor(10, 36, 106));
    g.setColorAt(1, QColor(166, 202, 240));
    p.fillRect(img.rect(), g);
    p.end();
    return fromImage(img);
}

}  // namespace kx::dravik
