// kxskingen OUTDIR: draws Kestro's default skin ("Skins/0"), the splash and
// About pictures and the two program icons into OUTDIR. Flat shapes without
// antialiasing, so that no pixel blends into the magenta that cuts a shape;
// the same bytes on every run.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// ---- colours of our own --------------------------------------------------------
const QColor kMagenta(255, 0, 255);
// kRim outlines every shape, kBody fills the case, kBevel lights the top and left inner edges and
// kShade darkens the panels and shelves.
const QColor kRim(16, 20, 30), kBody(38, 46, 64), kBevel(66, 80, 108), kShade(28, 34, 48);
const QColor kLcd(10, 30, 26), kLcdEdge(46, 92, 80), kLcdDim(22, 52, 44), kLime(150, 250, 90);
const QColor kAmber(244, 168, 48), kTeal(44, 186, 172), kRed(224, 56, 52), kInk(226, 232, 242);
const QColor kFace(62, 74, 100), kFaceHover(84, 100, 134), kFacePressed(30, 36, 52), kFaceOff(72, 72, 78);
// Draw compares the ink with kInkOff to tell a disabled frame, so a disabled Record button stays
// grey instead of red.
const QColor kInkHover(255, 214, 128), kInkOff(124, 124, 130);

// The size of each of the three backgrounds; InsideOutline's body and the layout's positions all
// fall inside it.
constexpr int kWidth = 480, kHeight = 300;

// ---- files ----------------------------------------------------------------------
// Uncompressed 24-bit BMP, bottom-up rows padded to four bytes.
bool SaveBmp(const QImage& source, const QString& path) {
    // Converting to RGB32 lets each scanline be read as QRgb values whatever format the source
    // had.
    QImage img = source.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    // Each BMP row is padded to a multiple of four bytes; for a width of 23 that is 69 bytes of
    // colour rounded up to 72.
    const int stride = (w * 3 + 3) / 4 * 4;
    QByteArray out;
    // Both lambdas append little-endian: le16 writes the low byte then the next one, and le32
    // writes the low half and then the high half through le16.
    auto le16 = [&](uint32_t v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto le32 = [&](uint32_t v) { le16(v & 0xFFFF); le16(v >> 16); };
    out.append("BM");
    // File size is the 54-byte header (14-byte file header plus 40-byte info header) plus the
    // padded pixel rows; the zero after it fills the reserved field and 54 is the offset of the
    // pixels.
    le32(uint32_t(54 + stride * h));
    le32(0);
    le32(54);
    // The info header: its own size, the width, a positive height so rows are stored bottom-up,
    // one plane, 24 bits per pixel and no compression.
    le32(40);
    le32(uint32_t(w));
    le32(uint32_t(h));
    le16(1);
    le16(24);
    le32(0);
    le32(uint32_t(stride * h));
    // The two resolution fields, followed by zero for colours used and zero for important colours.
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    // Rows go from the bottom of the image to the top, each pixel written as blue, green, red,
    // then zero bytes up to the stride.
    for (int y = h - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) out.append(char(qBlue(line[x]))).append(char(qGreen(line[x]))).append(char(qRed(line[x])));
        for (int pad = w * 3; pad < stride; ++pad) out.append('\0');
    }
    QFile f(path);
    // Fails if the file cannot be opened or if fewer bytes are written than were built.
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

// Every 2D picture starts here with one solid colour; most use magenta so that whatever is left
// undrawn stays cut away.
QImage Canvas(int w, int h, const QColor& fill) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

// A painter that never blends: every pixel is one of the colours drawn.
struct Pen {
    // Antialiasing is turned off once here, so that every Fill, Round, Ellipse, Poly and Line puts
    // down only its own colour.
    explicit Pen(QImage* img) : p(img) { p.setRenderHint(QPainter::Antialiasing, false); }
    void Fill(const QRect& r, const QColor& c) { p.fillRect(r, c); }
    void Round(const QRect& r, int radius, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(r, radius, radius);
    }
    void Ellipse(const QRect& r, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(r);
    }
    void Poly(const QPolygon& poly, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPolygon(poly);
    }
    void Line(QPoint a, QPoint b, int width, const QColor& c) {
        // Square caps carry the line half its width past both ends, which makes the Close cross's
        // strokes meet fully at their corners.
        p.setPen(QPen(c, width, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(a, b);
    }
    QPainter p;
};

// ---- pictograms -----------------------------------------------------------------
// Seven segments in a box: a, b, c, d, e, f, g.
const int kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Bit i of lit picks on or off for seg[i], so the unlit segments are still drawn in the off
// colour. The stroke is a fifth of the width but at least 2: an 11x19 box gives t = 2 and mid =
// top + 8.
void SevenSegment(Pen& pen, const QRect& r, int lit, const QColor& on, const QColor& off) {
    const int t = std::max(2, r.width() / 5);
    const int l = r.left(), top = r.top(), w = r.width(), h = r.height(), mid = top + (h - t) / 2;
    // In order: top, upper right, lower right, bottom, lower left, upper left, middle; the
    // vertical ones fill the space between the horizontals.
    const QRect seg[7] = {{l + t, top, w - 2 * t, t},           {l + w - t, top + t, t, mid - top - t},
                          {l + w - t, mid + t, t, top + h - t - mid - t}, {l + t, top + h - t, w - 2 * t, t},
                          {l, mid + t, t, top + h - t - mid - t},  {l, top + t, t, mid - top - t},
                          {l + t, mid, w - 2 * t, t}};
    for (int i = 0; i < 7; ++i) pen.Fill(seg[i], (lit >> i) & 1 ? on : off);
}

enum class Glyph {
    Globe, Help, Minimise, Close, Record, Stop, Camera, Folder, Disc, Gear,
    // TwoDigits is Digit0 + 10, which leaves the ten values from Digit0 up for the digits 0 to 9,
    // and Draw's default case turns them back into an index.
    Digit0, TwoDigits = Digit0 + 10, SetChannel, Previous, Next, Rewind, Play, Forward
};

// Every pictogram is centred on the box and scaled by its shorter side s; face is the button
// colour, used to cut holes back out of shapes drawn in ink.
void Draw(Pen& pen, Glyph g, const QRect& box, const QColor& ink, const QColor& face) {
    const QPoint c = box.center();
    const int s = std::min(box.width(), box.height());
    switch (g) {
        case Glyph::Globe: {
            // Sides are 2 * (s / 3) so that the circle is even and centred; the face-coloured disc
            // inset by 2 leaves a ring two pixels wide.
            QRect r(c.x() - s / 3, c.y() - s / 3, 2 * (s / 3), 2 * (s / 3));
            pen.Ellipse(r, ink);
            pen.Ellipse(r.adjusted(2, 2, -2, -2), face);
            pen.Fill(QRect(r.left(), c.y(), r.width(), 1), ink);
            pen.Fill(QRect(c.x(), r.top(), 1, r.height()), ink);
            break;
        }
        case Glyph::Help:
            // A 4x4 dot near the top, then a bar starting 6 pixels below it and running half the
            // box down.
            pen.Ellipse(QRect(c.x() - 2, c.y() - s / 3, 4, 4), ink);
            pen.Fill(QRect(c.x() - 2, c.y() - s / 3 + 6, 4, s / 2), ink);
            break;
        case Glyph::Minimise: pen.Fill(QRect(c.x() - s / 4, c.y() + s / 6, s / 2, 3), ink); break;
        case Glyph::Close:
            pen.Line({c.x() - s / 5, c.y() - s / 5}, {c.x() + s / 5, c.y() + s / 5}, 3, ink);
            pen.Line({c.x() - s / 5, c.y() + s / 5}, {c.x() + s / 5, c.y() - s / 5}, 3, ink);
            break;
        case Glyph::Record: pen.Ellipse(QRect(c.x() - s / 4, c.y() - s / 4, s / 2, s / 2), ink == kInkOff ? ink : kRed); break;
        case Glyph::Stop: pen.Fill(QRect(c.x() - s / 5, c.y() - s / 5, 2 * (s / 5), 2 * (s / 5)), ink); break;
        case Glyph::Camera:
            // The body, then a small bump on top, then a lens cut out in the face colour.
            pen.Fill(QRect(c.x() - s / 3, c.y() - s / 5, 2 * (s / 3), 2 * (s / 5) + 2), ink);
            pen.Fill(QRect(c.x() - s / 8, c.y() - s / 5 - 3, s / 4, 3), ink);
            pen.Ellipse(QRect(c.x() - s / 8, c.y() - s / 8 + 1, s / 4, s / 4), face);
            break;
        case Glyph::Folder:
            pen.Fill(QRect(c.x() - s / 3, c.y() - s / 5, s / 4, 3), ink);
            pen.Fill(QRect(c.x() - s / 3, c.y() - s / 5 + 3, 2 * (s / 3), s / 3), ink);
            break;
        case Glyph::Disc:
            pen.Ellipse(QRect(c.x() - s / 3, c.y() - s / 3, 2 * (s / 3), 2 * (s / 3)), ink);
            pen.Ellipse(QRect(c.x() - 3, c.y() - 3, 6, 6), face);
            break;
        case Glyph::Gear: {
            const int r = s / 3;
            // Two crossing 5-pixel bars poke out past the disc as teeth; the 7x7 disc of face
            // colour is the hole.
            pen.Fill(QRect(c.x() - 2, c.y() - r - 2, 5, 2 * r + 5), ink);
            pen.Fill(QRect(c.x() - r - 2, c.y() - 2, 2 * r + 5, 5), ink);
            pen.Ellipse(QRect(c.x() - r + 1, c.y() - r + 1, 2 * r - 1, 2 * r - 1), ink);
            pen.Ellipse(QRect(c.x() - 3, c.y() - 3, 7, 7), face);
            break;
        }
        case Glyph::TwoDigits:
            // Three dashes and a slanted stroke between the first and the second.
            pen.Fill(QRect(c.x() - 11, c.y() - 1, 6, 3), ink);
            pen.Line({c.x() - 2, c.y() + 5}, {c.x() + 2, c.y() - 5}, 1, ink);
            pen.Fill(QRect(c.x() + 4, c.y() - 1, 4, 3), ink);
            pen.Fill(QRect(c.x() + 9, c.y() - 1, 4, 3), ink);
            break;
        case Glyph::SetChannel:
            pen.Fill(QRect(c.x() - 6, c.y() - 6, 12, 12), ink);
            pen.Fill(QRect(c.x() - 3, c.y() - 3, 6, 6), face);
            break;
        case Glyph::Previous:
            pen.Poly(QPolygon({QPoint(c.x() - 7, c.y() - 4), QPoint(c.x() + 7, c.y() - 4), QPoint(c.x(), c.y() + 5)}), ink);
            break;
        case Glyph::Next:
            pen.Poly(QPolygon({QPoint(c.x() - 7, c.y() + 4), QPoint(c.x() + 7, c.y() + 4), QPoint(c.x(), c.y() - 5)}), ink);
            break;
        case Glyph::Play:
            pen.Poly(QPolygon({QPoint(c.x() - 5, c.y() - 8), QPoint(c.x() - 5, c.y() + 8), QPoint(c.x() + 7, c.y())}), ink);
            break;
        case Glyph::Rewind:
        case Glyph::Forward: {
            // d flips the two triangles. For Forward (d = 1) they start at c.x - 10 and c.x - 1
            // and point 9 pixels to the right; for Rewind they start at c.x + 10 and c.x + 1 and
            // point left.
            const int d = g == Glyph::Forward ? 1 : -1;
            for (int k : {-6, 3}) {
                int x0 = c.x() + d * k - d * 4;
                pen.Poly(QPolygon({QPoint(x0, c.y() - 7), QPoint(x0, c.y() + 7), QPoint(x0 + d * 9, c.y())}), ink);
            }
            break;
        }
        default: {
            // Only the ten digit values reach this case; anything else would index kSegments out
            // of range.
            const int digit = int(g) - int(Glyph::Digit0);
            SevenSegment(pen, QRect(c.x() - 5, c.y() - 9, 11, 19), kSegments[digit], ink, face);
            break;
        }
    }
}

// A strip of button frames (normal, hover, pressed, disabled). Every frame has
// the same shape on magenta and a magenta last column.
QImage ButtonStrip(int frames, int w, int h, Glyph g) {
    // frames may be at most 4, the size of the faces and inks tables; frame k is normal, hover,
    // pressed and disabled in that order.
    QImage img = Canvas(frames * w, h, kMagenta);
    Pen pen(&img);
    const QColor faces[4] = {kFace, kFaceHover, kFacePressed, kFaceOff};
    const QColor inks[4] = {kInk, kInkHover, kInk, kInkOff};
    for (int k = 0; k < frames; ++k) {
        // With w = 65, frame 1 covers x 65 to 128 and column 129 stays magenta.
        const QRect frame(k * w, 0, w - 1, h);  // the last column stays magenta
        // The rim is drawn first and the face one pixel inside it, leaving a one-pixel outline of
        // kRim.
        pen.Round(frame.adjusted(0, 0, -1, -1), 6, kRim);
        const QRect face = frame.adjusted(1, 1, -2, -2);
        pen.Round(face, 5, faces[k]);
        // A one-pixel highlight under the top edge; the pressed frame has none, and the disabled
        // one paints it in its own face colour, so it does not show.
        if (k != 2) pen.Fill(QRect(face.left() + 4, face.top() + 1, face.width() - 8, 1), k == 3 ? kFaceOff : kBevel);
        QRect box = face;
        if (k == 2) box.translate(1, 1);  // pressed: the pictogram sinks
        Draw(pen, g, box, inks[k], faces[k]);
    }
    return img;
}

// Digits 0-9 and the separator, lime on the display colour.
QImage DigitStrip(int w, int h) {
    // Eleven frames in a row; frame 10 is the separator, so a control sets its value to 10 to show
    // it.
    QImage img = Canvas(11 * w, h, kMagenta);
    Pen pen(&img);
    for (int k = 0; k < 11; ++k) {
        const QRect frame(k * w, 0, w - 1, h);
        pen.Fill(frame, kLcd);
        // A 2-pixel margin of display colour on each side; for w = 14 and h = 24 the segments get
        // a 9x20 box, so t = 2.
        const QRect box = frame.adjusted(2, 2, -2, -2);
        if (k < 10) {
            SevenSegment(pen, box, kSegments[k], kLime, kLcdDim);
        } else {
            const int x = box.center().x() - 1;
            // Two 3x3 dots, at a quarter and at three quarters of the box's height, form the
            // separator.
            pen.Fill(QRect(x, box.top() + box.height() / 4, 3, 3), kLime);
            pen.Fill(QRect(x, box.top() + 3 * box.height() / 4 - 2, 3, 3), kLime);
        }
    }
    return img;
}

// Volume levels 0 to 14: that many bars lit, rising left to right.
QImage LevelStrip(int w, int h) {
    // Frame k lights the first k bars, so frame 0 lights none and frame 14 lights all fourteen.
    QImage img = Canvas(15 * w, h, kMagenta);
    Pen pen(&img);
    for (int k = 0; k < 15; ++k) {
        const QRect frame(k * w, 0, w - 1, h);
        pen.Fill(frame, kLcd);
        for (int b = 0; b < 14; ++b) {
            // Bar heights rise linearly: with h = 24 the first bar is 4 + 16 / 14 = 5 pixels and
            // the last 4 + 16 = 20.
            const int bar = 4 + (h - 8) * (b + 1) / 14;
            // Bars are 2 pixels wide, 4 apart and bottom-aligned 2 pixels above the frame's
            // bottom; the first ten lit ones are lime and the rest amber. Fourteen bars need 55
            // pixels, which fits in the 57-pixel frame that a width of 58 gives.
            pen.Fill(QRect(frame.left() + 1 + 4 * b, frame.bottom() - 2 - bar, 2, bar + 1),
                     b < k ? (b < 10 ? kLime : kAmber) : kLcdDim);
        }
    }
    return img;
}

enum class Format { Avi, Wmv, Rm, Mpeg, Vcd, Svcd, Dvd };

QImage FormatIcon(Format f) {
    QImage img = Canvas(48, 24, kLcd);  // the display colour, also the bottom-left pixel
    Pen pen(&img);
    switch (f) {
        case Format::Avi:
            // A teal strip with notches cut along its top and bottom edges every 6 pixels and a
            // dark window in the middle.
            pen.Fill(QRect(6, 4, 36, 16), kTeal);
            for (int x = 8; x < 40; x += 6) {
                pen.Fill(QRect(x, 5, 3, 2), kLcd);
                pen.Fill(QRect(x, 17, 3, 2), kLcd);
            }
            pen.Fill(QRect(12, 8, 24, 8), kLcd);
            break;
        case Format::Wmv:
            for (int x = 4; x < 44; ++x) {
                // A zigzag that reverses direction every 5 columns between y 8 and 16: x 5 gives y
                // 8, x 9 and x 10 give y 16, x 14 gives y 8 again.
                const int y = 12 + ((x / 5) % 2 ? (x % 5) - 2 : 2 - (x % 5)) * 2;
                pen.Fill(QRect(x, y - 1, 1, 3), kAmber);
            }
            break;
        case Format::Rm:
            pen.Ellipse(QRect(14, 2, 20, 20), kRed);
            pen.Ellipse(QRect(18, 6, 12, 12), kLcd);
            pen.Fill(QRect(22, 10, 4, 4), kInk);
            break;
        case Format::Mpeg:
            for (int k = 0; k < 3; ++k) {
                // Three rectangle outlines, each 8 pixels right and 3 down from the last; the
                // last, drawn on top, is lime.
                pen.Fill(QRect(8 + 8 * k, 3 + 3 * k, 20, 12), k == 2 ? kLime : kLcdEdge);
                pen.Fill(QRect(10 + 8 * k, 5 + 3 * k, 16, 8), kLcd);
            }
            break;
        case Format::Vcd:
        case Format::Svcd:
        case Format::Dvd: {
            // Rings alternate between the display colour and the disc colour, each 4 pixels
            // smaller. For Dvd: a 14-pixel dark ring, a 10-pixel amber ring, a 6-pixel dark ring
            // and then the 4-pixel hub.
            const int rings = f == Format::Vcd ? 1 : f == Format::Svcd ? 2 : 3;
            const QColor c = f == Format::Dvd ? kAmber : kTeal;
            pen.Ellipse(QRect(14, 2, 20, 20), c);
            for (int k = 0; k < rings; ++k) pen.Ellipse(QRect(17 + 2 * k, 5 + 2 * k, 14 - 4 * k, 14 - 4 * k), k % 2 ? c : kLcd);
            pen.Ellipse(QRect(22, 10, 4, 4), kLcd);
            break;
        }
    }
    return img;
}

// ---- layout ----------------------------------------------------------------------
enum class Kind { Button, Number };

// One entry of Skin.ini: name is the key's prefix, x and y the position, file the strip's file
// name and frames how many frames it holds.
struct Control {
    std::string name;
    Kind kind;
    int x, y;
    std::string file;
    int frames;
};

// Keeps the controls in the order they are added, which is the order main writes their lines into
// Skin.ini.
struct Layout {
    std::vector<Control> controls;
    void Button(const std::string& name, int x, int y, const std::string& file, int frames) {
        controls.push_back({name, Kind::Button, x, y, file, frames});
    }
    void Number(const std::string& name, int x, int y, const std::string& file, int frames) {
        controls.push_back({name, Kind::Number, x, y, file, frames});
    }
};

// Places shared by the backgrounds and Skin.ini.
const QRect kDisplay(14, 40, 452, 74);   // the message line, format icon, counter and volume
// Both panels start at the same corner: the keypad panel fits the 7x2 keypad and the transport
// panel the three tape buttons and their counter.
const QRect kKeypadPanel(12, 170, 334, 80), kTransportPanel(12, 170, 178, 80);
// Written into Skin.ini as left, top, right and bottom, the last two being left + width and top +
// height.
const QRect kTypeImg(24, 48, 48, 24);
const QPoint kMsgLb(84, 50);

// The first ten are digit keys whose second character is the digit; GlyphOf relies on that for the
// names it does not list.
const char* kKeypad[14] = {"C1BM", "C2BM", "C3BM", "C4BM", "C5BM", "C6BM", "C7BM",
                           "C8BM", "C9BM", "C0BM", "CSBM", "CSetBM", "CPreBM", "CNextBM"};

Layout MainLayout() {
    Layout l;
    // The four small title buttons; ButtonSize matches these names exactly.
    l.Button("WebBM", 16, 12, "web.bmp", 3);
    l.Button("HelpBM", 386, 12, "help.bmp", 3);
    l.Button("MinBM", 412, 12, "min.bmp", 3);
    l.Button("CloseBM", 438, 12, "close.bmp", 3);
    const char* commands[6][2] = {{"StartBM", "start.bmp"},     {"StopBM", "stop.bmp"}, {"SnapshotBM", "snapshot.bmp"},
                                  {"OpenDirBM", "opendir.bmp"}, {"BurnBM", "burn.bmp"}, {"OptionBM", "option.bmp"}};
    // Six command buttons 74 pixels apart from x 20 to 390; only StartBM has three frames, the
    // others also get the fourth, disabled frame.
    for (int i = 0; i < 6; ++i) l.Button(commands[i][0], 20 + 74 * i, 122, commands[i][1], i == 0 ? 3 : 4);
    const char* time[8] = {"HourNum1", "HourNum2", "ListChara1", "MinNum1", "MinNum2", "ListChara2", "SecNum1", "SecNum2"};
    // Time digits are 14 pixels apart, the same as the frame width of digits.bmp, from x 240 to
    // 338.
    for (int i = 0; i < 8; ++i) l.Number(time[i], 240 + 14 * i, 80, "digits.bmp", 11);
    l.Number("VolNum", 400, 80, "volume.bmp", 15);
    const char* keyFiles[14] = {"key1.bmp", "key2.bmp", "key3.bmp", "key4.bmp", "key5.bmp", "key6.bmp", "key7.bmp",
                                "key8.bmp", "key9.bmp", "key0.bmp", "keyswap.bmp", "keyset.bmp", "keyprev.bmp", "keynext.bmp"};
    // A 7-by-2 grid, 46 pixels across and 36 down: key 9 (i = 8) sits at column 1, row 1, or (66,
    // 214).
    for (int i = 0; i < 14; ++i) l.Button(kKeypad[i], 20 + 46 * (i % 7), 178 + 36 * (i / 7), keyFiles[i], 3);
    // These share the keypad's corner of the window; the background of each kind draws the panel
    // for one set of controls.
    l.Button("DBackwardBM", 20, 180, "dvrewind.bmp", 3);
    l.Button("DPlayBM", 74, 180, "dvplay.bmp", 3);
    l.Button("DForwardBM", 128, 180, "dvforward.bmp", 3);
    const char* dv[8] = {"DHour1Num", "DHour2Num", "DListChara1", "DMin1Num", "DMin2Num", "DListChara2", "DSec1Num", "DSec2Num"};
    // Digits 12 pixels apart, the frame width of dvdigits.bmp, so the eight of them end at x 120,
    // inside the display-coloured patch the Dv background puts there.
    for (int i = 0; i < 8; ++i) l.Number(dv[i], 24 + 12 * i, 222, "dvdigits.bmp", 11);
    return l;
}

// ---- backgrounds -------------------------------------------------------------------
bool InsideOutline(int x, int y) {
    // A rounded body with a raised title ridge; the last column is always outside.
    const QRect body(4, 4, 470, 290);
    // The body spans x 4 to 473 and y 4 to 293, so columns 474 to 479 are never inside.
    const int r = 18;
    if (!body.contains(x, y)) return false;
    // Clamping moves the point to the nearest spot of the body shrunk by r; on the straight edges
    // the distance is then along one axis only. At corner (4, 4) the nearest spot is (22, 22),
    // giving 18² + 18² = 648 > 324, which is outside.
    const int cx = std::clamp(x, body.left() + r, body.right() - r);
    const int cy = std::clamp(y, body.top() + r, body.bottom() - r);
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}

enum class Background { Camera, Dv, Tv };

QImage BackgroundImage(Background kind) {
    QImage img = Canvas(kWidth, kHeight, kMagenta);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (!InsideOutline(x, y)) continue;
            // A pixel with any of its four neighbours outside the outline is the rim.
            const bool edge = !InsideOutline(x - 1, y) || !InsideOutline(x + 1, y) || !InsideOutline(x, y - 1) ||
                              !InsideOutline(x, y + 1);
            // One pixel further in, only on the left and top sides, is the bevel: there the pixel
            // two steps left or two steps up is outside.
            const bool inner = !edge && (!InsideOutline(x - 2, y) || !InsideOutline(x, y - 2));
            img.setPixel(x, y, (edge ? kRim : inner ? kBevel : kBody).rgb());
        }
    // The painter is opened only after the pixel loop, so that every shape below is drawn over the
    // finished outline.
    Pen pen(&img);
    // Title ridge and the display.
    pen.Fill(QRect(44, 16, 336, 14), kShade);
    // A teal line across the middle of the darker title strip.
    pen.Fill(QRect(44, 22, 336, 2), kTeal);
    // Three nested fills: a 2-pixel rim around kDisplay, a 2-pixel edge and then the display
    // colour.
    pen.Fill(kDisplay.adjusted(-2, -2, 2, 2), kRim);
    pen.Fill(kDisplay, kLcdEdge);
    pen.Fill(kDisplay.adjusted(2, 2, -2, -2), kLcd);
    // The speaker's bar and its cone are drawn just left of VolNum's position at x 400.
    pen.Fill(QRect(394, 86, 3, 12), kLcdEdge);  // a speaker beside the volume
    pen.Poly(QPolygon({QPoint(397, 86), QPoint(397, 97), QPoint(392, 92)}), kLcdEdge);
    // The command row's shelf.
    pen.Fill(QRect(14, 118, 452, 44), kShade);
    // The lower part: a panel for what the device offers.
    if (kind == Background::Tv) {
        // The Tv kind's panel sits under the keypad grid, which spans x 20 to 337 and y 178 to
        // 241.
        pen.Fill(kKeypadPanel, kRim);
        pen.Fill(kKeypadPanel.adjusted(1, 1, -1, -1), kShade);
        pen.Fill(QRect(kKeypadPanel.left() + 4, kKeypadPanel.bottom() - 3, kKeypadPanel.width() - 8, 2), kTeal);
    } else if (kind == Background::Dv) {
        pen.Fill(kTransportPanel, kRim);
        pen.Fill(kTransportPanel.adjusted(1, 1, -1, -1), kShade);
        // The Dv panel has a patch of display colour under the tape counter digits at y 222.
        pen.Fill(QRect(20, 218, 104, 26), kLcd);  // under the tape counter
    }
    // Our mark in the lower right: a lens in rings.
    const QPoint m(410, 232);
    pen.Ellipse(QRect(m.x() - 36, m.y() - 36, 72, 72), kRim);
    pen.Ellipse(QRect(m.x() - 33, m.y() - 33, 66, 66), kBevel);
    pen.Ellipse(QRect(m.x() - 26, m.y() - 26, 52, 52), kShade);
    // The centre of the rings tells the kinds apart: teal for Tv, amber for Dv, red for Camera.
    pen.Ellipse(QRect(m.x() - 16, m.y() - 16, 32, 32), kind == Background::Tv ? kTeal : kind == Background::Dv ? kAmber : kRed);
    pen.Ellipse(QRect(m.x() - 7, m.y() - 7, 14, 14), kRim);
    pen.Fill(QRect(m.x() - 10, m.y() - 10, 4, 4), kInk);
    if (kind == Background::Camera) {
        // Camera has no panel; a large camera pictogram in bevel on body colour fills the space.
        Draw(pen, Glyph::Camera, QRect(150, 190, 80, 60), kBevel, kBody);
    }
    return img;
}

// ---- splash, About, icons ----------------------------------------------------------
QImage Splash() {
    // Drawn on a dark colour rather than magenta; nothing in it is cut away.
    QImage img = Canvas(340, 224, QColor(20, 24, 36));
    Pen pen(&img);
    pen.Fill(QRect(0, 0, 340, 6), kTeal);
    pen.Fill(QRect(0, 6, 340, 2), kAmber);
    // A lens of rings over stripes.
    for (int k = 0; k < 6; ++k) pen.Fill(QRect(0, 40 + 18 * k, 340, 9), k % 2 ? QColor(28, 34, 50) : QColor(24, 30, 44));
    const QPoint c(240, 100);
    const QColor rings[5] = {kRim, kBevel, kShade, kTeal, kLcd};
    // Five rings, each 12 pixels further in on every side, from kRim at the outside to the display
    // colour.
    for (int k = 0; k < 5; ++k) pen.Ellipse(QRect(c.x() - 70 + 12 * k, c.y() - 70 + 12 * k, 140 - 24 * k, 140 - 24 * k), rings[k]);
    pen.Ellipse(QRect(c.x() - 18, c.y() - 18, 36, 36), kRed);
    pen.Fill(QRect(c.x() - 40, c.y() - 40, 8, 8), kInk);
    // A film strip running left.
    pen.Fill(QRect(20, 70, 120, 60), kRim);
    // Sprocket holes every 12 pixels along the top and bottom edges of the strip.
    for (int x = 24; x < 136; x += 12) {
        pen.Fill(QRect(x, 74, 6, 6), kInkOff);
        pen.Fill(QRect(x, 120, 6, 6), kInkOff);
    }
    // Three frames 38 pixels apart; the middle one is amber.
    for (int k = 0; k < 3; ++k) pen.Fill(QRect(26 + 38 * k, 84, 32, 32), k == 1 ? kAmber : kBevel);
    // The bottom band stays dark: the loading text is written on it.
    pen.Fill(QRect(0, 190, 340, 34), QColor(8, 10, 16));
    return img;
}

QImage About() {
    // Everything outside the rounded body stays this colour.
    const QColor key(0, 128, 128);  // the transparent colour: the bottom-left pixel
    QImage img = Canvas(160, 276, key);
    Pen pen(&img);
    // The rim, then the body 2 pixels inside it.
    pen.Round(QRect(0, 0, 159, 275), 14, kRim);
    pen.Round(QRect(2, 2, 155, 271), 12, kBody);
    const QPoint c(80, 70);
    pen.Ellipse(QRect(c.x() - 44, c.y() - 44, 88, 88), kBevel);
    pen.Ellipse(QRect(c.x() - 34, c.y() - 34, 68, 68), kShade);
    pen.Ellipse(QRect(c.x() - 20, c.y() - 20, 40, 40), kTeal);
    pen.Ellipse(QRect(c.x() - 8, c.y() - 8, 16, 16), kRim);
    // Five bars of decreasing length, each 16 pixels shorter than the last, alternating between
    // two colours.
    for (int k = 0; k < 5; ++k) pen.Fill(QRect(20, 140 + 14 * k, 120 - 16 * k, 4), k % 2 ? kBevel : kLcdEdge);
    for (int k = 0; k < 3; ++k) pen.Fill(QRect(30 + 36 * k, 226, 28, 20), k == 1 ? kAmber : kTeal);
    // Set again after drawing, so that the corner pixel holds the key whatever the rounded
    // corner's fill did to it.
    img.setPixel(0, 275, key.rgb());
    return img;
}

// Unlike the other pictures, the icons are drawn with antialiasing on a transparent ARGB canvas
// and saved as PNG, so blended edges do not matter here. agent picks the clock face over the lens.
QImage Icon(bool agent) {
    QImage img(48, 48, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(kRim);
    // A 2-pixel rim around a body inset by 4, with radii of 10 and 8.
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 10, 10);
    p.setBrush(kBody);
    p.drawRoundedRect(QRectF(4, 4, 40, 40), 8, 8);
    if (!agent) {
        // A lens.
        p.setBrush(kBevel);
        p.drawEllipse(QRectF(9, 9, 30, 30));
        p.setBrush(kTeal);
        p.drawEllipse(QRectF(15, 15, 18, 18));
        p.setBrush(kRed);
        p.drawEllipse(QRectF(20, 20, 8, 8));
    } else {
        // A clock face: the scheduler.
        p.setBrush(kInk);
        p.drawEllipse(QRectF(9, 9, 30, 30));
        p.setPen(QPen(kRim, 3, Qt::SolidLine, Qt::RoundCap));
        // Two hands from the centre (24, 24), one up and one down to the right, with a red dot in
        // the lower right corner over the face.
        p.drawLine(QPointF(24, 24), QPointF(24, 14));
        p.drawLine(QPointF(24, 24), QPointF(32, 28));
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QRectF(32, 32, 10, 10));
    }
    return img;
}

// ---- output -------------------------------------------------------------------------
bool g_failed = false;

// A failure is reported and recorded in g_failed, but drawing goes on, so every other file is
// still written.
void Bmp(const QImage& img, const QString& path) {
    if (!SaveBmp(img, path)) {
        std::fprintf(stderr, "kxskingen: cannot write %s\n", path.toLocal8Bit().constData());
        g_failed = true;
    }
}

// Names are matched exactly against the table first. Any other name is taken as a digit key, whose
// second character chooses the digit: C7BM gives Digit0 + 7.
Glyph GlyphOf(const std::string& name) {
    static const std::pair<const char*, Glyph> table[] = {
        {"WebBM", Glyph::Globe},       {"HelpBM", Glyph::Help},        {"MinBM", Glyph::Minimise},
        {"CloseBM", Glyph::Close},     {"StartBM", Glyph::Record},     {"StopBM", Glyph::Stop},
        {"SnapshotBM", Glyph::Camera}, {"OpenDirBM", Glyph::Folder},   {"BurnBM", Glyph::Disc},
        {"OptionBM", Glyph::Gear},     {"CSBM", Glyph::TwoDigits},     {"CSetBM", Glyph::SetChannel},
        {"CPreBM", Glyph::Previous},   {"CNextBM", Glyph::Next},       {"DBackwardBM", Glyph::Rewind},
        {"DPlayBM", Glyph::Play},      {"DForwardBM", Glyph::Forward}};
    for (const auto& [n, g] : table)
        if (name == n) return g;
    return Glyph(int(Glyph::Digit0) + (name[1] - '0'));  // C0BM .. C9BM
}

// The four exact names come first: CloseBM starts with C and would otherwise get the keypad size.
// D names are the tape buttons, C names the keypad and everything else the command row.
QSize ButtonSize(const std::string& name) {
    if (name == "WebBM" || name == "HelpBM" || name == "MinBM" || name == "CloseBM") return {23, 22};
    if (name[0] == 'D') return {49, 32};
    if (name[0] == 'C') return {41, 28};
    return {65, 36};
}

}  // namespace

// Exit status: 2 for wrong usage, 1 if the folder cannot be made, Skin.ini cannot be written or
// any picture failed, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kxskingen OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString skin = out + "/Skins/0";
    // mkpath also creates OUTDIR when it is missing, so the loose files beside Skins can be
    // written into it.
    if (!QDir().mkpath(skin)) {
        std::fprintf(stderr, "kxskingen: cannot make %s\n", skin.toLocal8Bit().constData());
        return 1;
    }
    Bmp(Splash(), out + "/Splash.bmp");
    Bmp(About(), out + "/about.bmp");
    for (bool agent : {false, true}) {
        QString path = out + (agent ? "/KestroAgent.png" : "/Kestro.png");
        if (!Icon(agent).save(path, "PNG")) {
            std::fprintf(stderr, "kxskingen: cannot write %s\n", path.toLocal8Bit().constData());
            g_failed = true;
        }
    }
    Bmp(BackgroundImage(Background::Camera), skin + "/Cambg.bmp");
    Bmp(BackgroundImage(Background::Dv), skin + "/DVbg.bmp");
    Bmp(BackgroundImage(Background::Tv), skin + "/TVbg.bmp");
    const std::pair<Format, const char*> formats[] = {{Format::Avi, "avi"},   {Format::Wmv, "wmv"}, {Format::Rm, "rm"},
                                                      {Format::Mpeg, "mpeg"}, {Format::Vcd, "vcd"}, {Format::Svcd, "svcd"},
                                                      {Format::Dvd, "dvd"}};
    for (const auto& [f, name] : formats) Bmp(FormatIcon(f), skin + "/" + name + ".bmp");
    // The shared digit and level strips are written once here; the Number controls below only name
    // them.
    Bmp(DigitStrip(14, 24), skin + "/digits.bmp");
    Bmp(DigitStrip(12, 20), skin + "/dvdigits.bmp");
    Bmp(LevelStrip(58, 24), skin + "/volume.bmp");

    const Layout layout = MainLayout();
    // Lines end in CR LF. MainWnd names the Camera background.
    std::string ini = "; Kestro's default skin, drawn by kxskingen.\r\n[MainWnd]\r\nMainWnd=Cambg.bmp\r\nMainSkinFormPos=0, 0\r\n";
    // Gives TypeIMGRect=24, 48, 72, 72.
    ini += "TypeIMGRect=" + std::to_string(kTypeImg.left()) + ", " + std::to_string(kTypeImg.top()) + ", " +
           std::to_string(kTypeImg.left() + kTypeImg.width()) + ", " + std::to_string(kTypeImg.top() + kTypeImg.height()) +
           "\r\n";
    ini += "MsgLBPos=" + std::to_string(kMsgLb.x()) + ", " + std::to_string(kMsgLb.y()) + "\r\n";
    // Each button's strip is drawn in its own size and glyph and written under its own file. Every
    // control then gets Pos and Skin lines, such as StartBMPos=20, 122 and StartBMSkin=start.bmp,
    // 3, and each Number also gets a Mask line.
    for (const Control& c : layout.controls) {
        if (c.kind == Kind::Button) {
            const QSize s = ButtonSize(c.name);
            Bmp(ButtonStrip(c.frames, s.width(), s.height(), GlyphOf(c.name)), skin + "/" + QString::fromStdString(c.file));
        }
        ini += c.name + "Pos=" + std::to_string(c.x) + ", " + std::to_string(c.y) + "\r\n";
        ini += c.name + "Skin=" + c.file + ", " + std::to_string(c.frames) + "\r\n";
        if (c.kind == Kind::Number) ini += c.name + "Mask=1\r\n";
    }
    QFile f(skin + "/Skin.ini");
    // A short write counts as a failure too; this returns at once, while earlier picture failures
    // only set the status returned at the end.
    if (!f.open(QIODevice::WriteOnly) || f.write(ini.data(), qint64(ini.size())) != qint64(ini.size())) {
        std::fprintf(stderr, "kxskingen: cannot write Skin.ini\n");
        return 1;
    }
    return g_failed ? 1 : 0;
}
