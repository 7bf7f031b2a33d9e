// The default skin that kxskingen draws: repeatable output, bitmaps that
// outside readers accept, and the rules a skin must keep.
#include <gtest/gtest.h>

#include <QImage>
#include <map>
#include <set>

#include "foundation/Seinireader.h"
#include "skin_support.h"
#include "testutil.h"
#include "vcl/sysutils.h"

using kx::foundation::CSEIniReader;

namespace {
// Checks the default skin written by the generator under tools and installed below KX_BIN_DIR. It
// tests that two runs give the same files, that ffprobe reads the bitmaps as uncompressed 24-bit
// images of the right sizes, and that Skin.ini and the bitmaps keep the layout rules of a window
// whose shape is cut out by magenta. MainControls lists each control of the main window with its
// frame count and the mode it shows in. PlaceAll reads each control's strip and corner from
// Skin.ini and turns them into a rectangle, which the tests then check for counts, colours, sizes
// and overlaps. The trailing slash lets file names be appended directly.
const std::string kSkin = KX_BIN_DIR "/Skins/0/";

// Part of the main window: a control, its class and when it shows.
enum class Shows { Always, Keypad, Dv };
// frames is the number of pictures side by side in the control's strip bitmap; shows says whether
// the control is always present or only with the keypad or the DV controls.
struct Item {
    std::string name;
    bool button;  // else a digit display
    int frames;
    Shows shows;
};

// The lists add up to 27 buttons (5 + 5 + 14 + 3) and 17 digit displays (8 + 8 + 1), the totals
// checked by SkinIniNamesEveryControlOfTheMainWindow.
std::vector<Item> MainControls() {
    std::vector<Item> items;
    for (const char* n : {"WebBM", "HelpBM", "MinBM", "CloseBM", "StartBM"}) items.push_back({n, true, 3, Shows::Always});
    for (const char* n : {"StopBM", "SnapshotBM", "OpenDirBM", "BurnBM", "OptionBM"}) items.push_back({n, true, 4, Shows::Always});
    for (const char* n : {"C0BM", "C1BM", "C2BM", "C3BM", "C4BM", "C5BM", "C6BM", "C7BM", "C8BM", "C9BM", "CSBM",
                          "CSetBM", "CPreBM", "CNextBM"})
        items.push_back({n, true, 3, Shows::Keypad});
    for (const char* n : {"DPlayBM", "DForwardBM", "DBackwardBM"}) items.push_back({n, true, 3, Shows::Dv});
    for (const char* n : {"HourNum1", "HourNum2", "ListChara1", "MinNum1", "MinNum2", "ListChara2", "SecNum1", "SecNum2"})
        items.push_back({n, false, 11, Shows::Always});
    for (const char* n : {"DHour1Num", "DHour2Num", "DListChara1", "DMin1Num", "DMin2Num", "DListChara2", "DSec1Num",
                          "DSec2Num"})
        items.push_back({n, false, 11, Shows::Dv});
    items.push_back({"VolNum", false, 15, Shows::Always});
    return items;
}

QImage Bmp(const std::string& path) {
    QImage img(QString::fromStdString(path), "BMP");
    // Converting to RGB32 gives every pixel the form 0xFFRRGGBB whatever the file's depth, so
    // colours can be compared by value; a file that fails to load stays a null image.
    return img.convertToFormat(QImage::Format_RGB32);
}

// The alpha byte is masked off, so only pure magenta counts.
bool IsMagenta(QRgb p) { return (p & 0xFFFFFF) == 0xFF00FF; }
// A mix of magenta and something else: what antialiasing at a cut edge leaves.
bool NearMagenta(QRgb p) { return !IsMagenta(p) && qRed(p) >= 0xB0 && qBlue(p) >= 0xB0 && qGreen(p) <= 0x50; }

struct Placed {
    Item item;
    QRect rect;
    std::string file;
};

// For each control, reads "<name>Skin" as a file and a frame count, loads the strip, and builds
// the rectangle from the corner given in Skin.ini and one frame's size; a 60-pixel strip of 3
// frames, for example, gives a rectangle 20 pixels wide.
std::vector<Placed> PlaceAll(const std::string& skin) {
    CSEIniReader ini(skin + "Skin.ini");
    std::vector<Placed> out;
    for (const Item& it : MainControls()) {
        std::string file;
        int count = ini.ReadSkinEntry("MainWnd", it.name + "Skin", file);
        EXPECT_EQ(count, it.frames) << it.name;
        QImage strip = Bmp(skin + file);
        EXPECT_FALSE(strip.isNull()) << file;
        // A missing strip or a count of zero or less has already been reported; skipping it avoids
        // dividing by the count.
        if (strip.isNull() || count <= 0) continue;
        EXPECT_EQ(strip.width() % count, 0) << file << ": strip width = frames x frame width";
        // -1000 marks a missing Pos. The Rect default is built from that point, so a Rect entry's
        // left and top take precedence over Pos; only its corner is used, and the size comes from
        // the strip.
        vcl::TPoint p = ini.ReadPoint("MainWnd", it.name + "Pos", vcl::Point(-1000, -1000));
        vcl::TRect r = ini.ReadRect("MainWnd", it.name + "Rect", vcl::Rect(p.X, p.Y, p.X, p.Y));
        EXPECT_NE(r.Left, -1000) << it.name << " has no place";
        out.push_back({it, QRect(r.Left, r.Top, strip.width() / count, strip.height()), file});
    }
    return out;
}
}  // namespace

TEST(DefaultSkin, TwoGeneratorRunsGiveTheSameFiles) {
    kx::test::TempDir a, b;
    for (auto* dir : {&a, &b}) {
        // Two runs write into separate temporary folders; the offscreen Qt platform lets the tool
        // draw without a display.
        auto r = kx::test::RunProcess({KX_BIN_DIR "/tools/kxskingen", dir->path() + "/out"}, {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // diff -r exits with 0 only when both trees hold the same files with the same bytes.
    auto r = kx::test::RunProcess({kx::test::FindProgram("diff"), "-r", a / "out", b / "out"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // And the same as the build's own run.
    for (const char* f : {"Skins/0/Skin.ini", "Skins/0/TVbg.bmp", "Skins/0/digits.bmp", "Splash.bmp", "Kestro.png"})
        EXPECT_EQ(kx::test::ReadFile(a / "out/" + f), kx::test::ReadFile(std::string(KX_BIN_DIR "/") + f)) << f;
}

TEST(DefaultSkin, OutsideReaderSeesUncompressed24BitBitmapsOfTheirSizes) {
    // Skipped rather than failed on machines without ffprobe.
    if (!kx::test::CommandExists("ffprobe")) GTEST_SKIP() << "no ffprobe";
    std::map<std::string, std::pair<int, int>> sizes = {
        {"Splash.bmp", {340, 224}}, {"Skins/0/Cambg.bmp", {480, 300}}, {"Skins/0/DVbg.bmp", {480, 300}},
        {"Skins/0/TVbg.bmp", {480, 300}}};
    std::vector<std::string> files = {"Splash.bmp", "about.bmp"};
    for (const char* n : {"Cambg", "DVbg", "TVbg", "avi", "wmv", "rm", "mpeg", "vcd", "svcd", "dvd"})
        files.push_back(std::string("Skins/0/") + n + ".bmp");
    for (const Placed& p : PlaceAll(kSkin)) {
        files.push_back("Skins/0/" + p.file);
        // The frame width PlaceAll derived, times the frame count, is the strip width Qt loaded,
        // so ffprobe must report the same width and height as Qt.
        sizes["Skins/0/" + p.file] = {p.rect.width() * p.item.frames, p.rect.height()};
    }
    std::set<std::string> seen;
    for (const std::string& f : files) {
        // Several controls share one strip, such as the digit bitmap, so each file is probed only
        // once.
        if (!seen.insert(f).second) continue;
        // With csv=p=0, ffprobe prints one bare line of comma-separated values per stream, with no
        // section name.
        auto r = kx::test::RunProcess({kx::test::FindProgram("ffprobe"), "-v", "error", "-show_entries",
                                       "stream=codec_name,pix_fmt,width,height", "-of", "csv=p=0",
                                       std::string(KX_BIN_DIR "/") + f});
        ASSERT_EQ(r.exitCode, 0) << f << r.err;
        EXPECT_TRUE(r.err.empty()) << f << r.err;
        const std::string& o = r.out;
        // Fields in ffprobe's order: codec, width, height, pixel format.
        EXPECT_EQ(o.rfind("bmp,", 0), 0u) << f << ": " << o;
        EXPECT_NE(o.find(",bgr24\n"), std::string::npos) << f << ": " << o;
        // Files of known size must match the whole line, e.g. "bmp,480,300,bgr24\n" for a
        // background.
        if (auto s = sizes.find(f); s != sizes.end()) {
            EXPECT_EQ(o, "bmp," + std::to_string(s->second.first) + "," + std::to_string(s->second.second) + ",bgr24\n")
                << f;
        }
    }
    // The About picture fits its box; the icons are 48 x 48.
    QImage about = Bmp(KX_BIN_DIR "/about.bmp");
    EXPECT_LE(about.width(), 160);
    EXPECT_LE(about.height(), 276);
    for (const char* icon : {"Kestro.png", "KestroAgent.png"})
        EXPECT_EQ(QImage(QString(KX_BIN_DIR "/") + icon).size(), QSize(48, 48)) << icon;
}

TEST(DefaultSkin, SkinIniNamesEveryControlOfTheMainWindow) {
    CSEIniReader ini(kSkin + "Skin.ini");
    // The MainWnd key names the main background bitmap, which must sit at the form's origin.
    EXPECT_EQ(ini.ReadString("MainWnd", "MainWnd", ""), "Cambg.bmp");
    vcl::TPoint origin = ini.ReadPoint("MainWnd", "MainSkinFormPos", vcl::Point(-1, -1));
    EXPECT_EQ(origin.X, 0);
    EXPECT_EQ(origin.Y, 0);
    vcl::TRect type = ini.ReadRect("MainWnd", "TypeIMGRect", vcl::Rect(0, 0, 0, 0));
    EXPECT_GT(type.Width(), 0);
    // Each format icon must fit inside the TypeIMG rectangle it is drawn in.
    for (const char* icon : {"avi", "wmv", "rm", "mpeg", "vcd", "svcd", "dvd"}) {
        QImage img = Bmp(kSkin + icon + ".bmp");
        EXPECT_LE(img.width(), type.Width()) << icon;
        EXPECT_LE(img.height(), type.Height()) << icon;
    }
    // -1 marks a missing MsgLBPos.
    EXPECT_NE(ini.ReadPoint("MainWnd", "MsgLBPos", vcl::Point(-1, -1)).X, -1);
    int buttons = 0, numbers = 0;
    for (const Placed& p : PlaceAll(kSkin)) {
        (p.item.button ? buttons : numbers)++;
        if (!p.item.button) {
            // With a default of false, a missing Mask key fails, so every digit display must
            // switch masking on itself.
            EXPECT_TRUE(ini.ReadBool("MainWnd", p.item.name + "Mask", false)) << p.item.name;
        }
    }
    // PlaceAll leaves out controls whose strip failed to load, so a lower count here also shows a
    // skipped control.
    EXPECT_EQ(buttons, 27);
    EXPECT_EQ(numbers, 17);
}

TEST(DefaultSkin, BitmapsKeepTheRulesOfAShapedSkin) {
    const std::vector<Placed> placed = PlaceAll(kSkin);
    // Shapes never blend into magenta, and the last column of every row is magenta.
    auto checkShape = [](const QImage& img, int frames, const std::string& what) {
        const int w = img.width() / frames;
        int blended = 0, solidLast = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                blended += NearMagenta(img.pixel(x, y));
                if (x % w == w - 1) solidLast += !IsMagenta(img.pixel(x, y));
            }
        EXPECT_EQ(blended, 0) << what;
        EXPECT_EQ(solidLast, 0) << what;
    };
    // Backgrounds are a single frame, so only their right-most column must be magenta.
    for (const char* bg : {"Cambg.bmp", "DVbg.bmp", "TVbg.bmp"}) checkShape(Bmp(kSkin + bg), 1, bg);
    std::set<std::string> strips;
    for (const Placed& p : placed)
        if (strips.insert(p.file).second) checkShape(Bmp(kSkin + p.file), p.item.frames, p.file);
    // The splash and About pictures are not shaped, so only blending is checked there.
    for (const char* pic : {"Splash.bmp", "about.bmp"}) {
        QImage img = Bmp(std::string(KX_BIN_DIR "/") + pic);
        int blended = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) blended += NearMagenta(img.pixel(x, y));
        EXPECT_EQ(blended, 0) << pic;
    }
    // The splash is dark where the loading text goes.
    QImage splash = Bmp(KX_BIN_DIR "/Splash.bmp");
    // Every pixel of the band x 36..159, y 196..215 must be darker than grey level 40; ASSERT_LT
    // stops at the first bright pixel instead of reporting thousands.
    for (int y = 196; y < 216; ++y)
        for (int x = 36; x < 160; ++x) ASSERT_LT(qGray(splash.pixel(x, y)), 40) << x << "," << y;

    // Every control lies inside the outline of each background it shows on.
    const std::pair<const char*, Shows> backgrounds[] = {
        {"Cambg.bmp", Shows::Always}, {"DVbg.bmp", Shows::Dv}, {"TVbg.bmp", Shows::Keypad}};
    // Each background is paired with the mode it serves: Cambg shows only the Always controls,
    // DVbg adds the DV controls, and TVbg adds the keypad.
    for (const auto& [file, extra] : backgrounds) {
        QImage bg = Bmp(kSkin + file);
        // All backgrounds must have Cambg's size.
        EXPECT_EQ(bg.size(), Bmp(kSkin + "Cambg.bmp").size()) << file;
        for (const Placed& p : placed) {
            if (p.item.shows != Shows::Always && p.item.shows != extra) continue;
            // The bounds check comes first and each loop tests inside, so pixel() is never asked
            // for a point outside the image; QRect's right() and bottom() are inclusive, hence <=.
            bool inside = QRect(QPoint(0, 0), bg.size()).contains(p.rect);
            for (int y = p.rect.top(); inside && y <= p.rect.bottom(); ++y)
                for (int x = p.rect.left(); inside && x <= p.rect.right(); ++x) inside = !IsMagenta(bg.pixel(x, y));
            EXPECT_TRUE(inside) << p.item.name << " on " << file;
        }
    }
    // No two controls overlap, except keypad against DV controls (never shown together).
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const Placed &a = placed[i], &b = placed[j];
            std::set<Shows> pair{a.item.shows, b.item.shows};
            // Only a keypad-and-DV pair is skipped, so two controls of the same mode, or any pair
            // that includes an Always control, must not share a pixel.
            if (pair == std::set<Shows>{Shows::Keypad, Shows::Dv}) continue;
            EXPECT_FALSE(a.rect.intersects(b.rect)) << a.item.name << " and " << b.item.name;
        }
}
