// Our runtime's reader of the XML profile description: the file we ship, a
// profile that puts sound second, and broken descriptions it must refuse.
#include <gtest/gtest.h>

#include <string>

#include "neighbours/wmvcore/wm_profile.h"
#include "testutil.h"

namespace {

using namespace wm;

// Each byte becomes one UTF-16 unit unchanged, which gives the right text only for ASCII, as in
// kVideoFirst and the broken cases built from it.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The shipped file is UTF-16 little-endian with a byte-order mark.
std::u16string ReadUtf16(const std::string& path) {
    // Bytes are paired low byte first, so FF FE at the start becomes U+FEFF and is left in the
    // text for the parser. An odd trailing byte is dropped.
    const std::string bytes = kx::test::ReadFile(path);
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    return out;
}

// Three streams, in the order pictures, sound, then a third kind that the parser must leave out.
// The quality attribute uses single quotes, and the sound stream's id is in lower-case hex while
// the others are upper-case, so both forms are exercised.
const char* kVideoFirst = R"(<?xml version="1.0"?>
<!-- pictures first -->
<Profile version="589824" name="x">
  <streamconfig majortype="{73646976-0000-0010-8000-00AA00389B71}" streamnumber="1" bitrate="400000">
    <videomediaprops quality='60'/>
    <wmmediatype subtype="{32564D57-0000-0010-8000-00AA00389B71}">
      <videoinfoheader avgtimeperframe="333667">
        <bitmapinfoheader biwidth="640" biheight="480"/>
      </videoinfoheader>
    </wmmediatype>
  </streamconfig>
  <streamconfig majortype="{73647561-0000-0010-8000-00aa00389b71}" streamnumber="2" bitrate="64000">
    <wmmediatype><waveformatex nChannels="1" nSamplesPerSec="22050"/></wmmediatype>
  </streamconfig>
  <streamconfig majortype="{73636d64-0000-0010-8000-00AA00389B71}" streamnumber="3" bitrate="1000"/>
</Profile>)";

// In the shipped file sound comes first, so stream 0 is the audio and stream 1 the 720 x 576
// video.
TEST(WmProfileText, ReadsTheShippedProfile) {
    const std::u16string text = ReadUtf16(std::string(KX_SOURCE_DIR) + "/assets/tovana.prx");
    ASSERT_FALSE(text.empty());
    ProfileDesc p;
    std::string why;
    ASSERT_TRUE(ParseProfileText(text.c_str(), &p, &why)) << why;
    ASSERT_EQ(p.streams.size(), 2u);
    EXPECT_FALSE(p.streams[0].video);
    EXPECT_EQ(p.streams[0].sampleRate, 48000);
    EXPECT_EQ(p.streams[0].channels, 2);
    EXPECT_EQ(p.streams[0].bitrate, 192000u);
    EXPECT_TRUE(p.streams[1].video);
    EXPECT_EQ(p.streams[1].width, 720);
    EXPECT_EQ(p.streams[1].height, 576);
    EXPECT_EQ(p.streams[1].timePerFrame, 400000);
}

TEST(WmProfileText, ReadsSoundSecondWithOrWithoutAByteOrderMark) {
    // The same text is parsed without a mark and with U+FEFF prepended, and the same fields are
    // expected both times.
    for (const std::u16string& text : {Widen(kVideoFirst), u"\uFEFF" + Widen(kVideoFirst)}) {
        ProfileDesc p;
        std::string why;
        ASSERT_TRUE(ParseProfileText(text.c_str(), &p, &why)) << why;
        ASSERT_EQ(p.streams.size(), 2u);  // the script stream is not ours to write
        EXPECT_TRUE(p.streams[0].video);
        EXPECT_EQ(p.streams[0].number, 1);
        EXPECT_EQ(p.streams[0].bitrate, 400000u);
        EXPECT_EQ(p.streams[0].width, 640);
        EXPECT_EQ(p.streams[0].timePerFrame, 333667);
        EXPECT_TRUE(p.streams[0].qualitySet);
        EXPECT_EQ(p.streams[0].quality, 60u);
        EXPECT_FALSE(p.streams[1].video);
        EXPECT_EQ(p.streams[1].sampleRate, 22050);
        EXPECT_EQ(p.streams[1].channels, 1);
    }
    // Big-endian text with its mark reads the same.
    std::u16string swapped = u"\uFEFF" + Widen(kVideoFirst);
    // Every unit has its bytes swapped, the mark included, so it reads as 0xFFFE and the parser
    // must swap the rest back. A null reason pointer is passed to show the parser accepts one.
    for (char16_t& c : swapped) c = static_cast<char16_t>((c >> 8) | (c << 8));
    ProfileDesc p;
    EXPECT_TRUE(ParseProfileText(swapped.c_str(), &p, nullptr));
    EXPECT_EQ(p.streams.size(), 2u);
}

TEST(WmProfileText, RefusesBrokenDescriptions) {
    const std::string good = kVideoFirst;
    // Replaces only the first occurrence. If the pattern is absent, the expectation names it
    // before replace at npos throws out_of_range.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // Each entry is the good text with one defect, or a text that is no profile at all. Every one
    // must be refused.
    const std::string cases[] = {
        "",
        "not xml at all",
        good.substr(0, good.size() / 2),                            // cut short
        replaced("</Profile>", "</profile></profile>"),             // end tag out of place
        replaced("</Profile>", ""),                                 // never closed
        replaced("<Profile", "<profiles"),                          // another root
        replaced("streamnumber=\"1\"", "streamnumber=\"2\""),       // a number twice
        replaced("bitrate=\"400000\"", "bitrate=\"fast\""),         // not a number
        replaced("bitrate=\"400000\"", ""),                         // no bit rate
        replaced("{73646976-0000-0010-8000-00AA00389B71}", "{7364}"),  // not an id
        replaced("quality='60'", "quality='101'"),
        replaced("biwidth=\"640\"", "biwidth=\"641\""),
        replaced("avgtimeperframe=\"333667\"", "avgtimeperframe=\"0\""),
        replaced("nSamplesPerSec=\"22050\"", "nSamplesPerSec=\"22050"),  // unterminated value
        replaced("nChannels=\"1\"", "nChannels=1"),                      // not quoted
        replaced("nChannels=\"1\"", "nChannels=\"6\""),
        replaced("<!-- pictures first -->", "<!-- pictures first"),
        "<profile version=\"1\"></profile>",                        // nothing to write
        good + "<profile/>",                                        // two roots
    };
    // Each case is widened like the good text, and a refusal must also fill in a non-empty reason.
    for (const std::string& c : cases) {
        const std::u16string text = Widen(c);
        ProfileDesc p;
        std::string why;
        EXPECT_FALSE(ParseProfileText(text.c_str(), &p, &why)) << c;
        EXPECT_FALSE(why.empty()) << c;
    }
}

// The mapping runs from 3 at quality 100 to 31 at quality 0, falling as quality rises, and values
// above 100 give 3.
TEST(WmProfileText, QualityMapsOntoTheQuantiser) {
    EXPECT_EQ(QuantiserForQuality(100), 3);
    EXPECT_EQ(QuantiserForQuality(0), 31);
    EXPECT_LT(QuantiserForQuality(95), QuantiserForQuality(20));
    EXPECT_EQ(QuantiserForQuality(1000), 3);
}

}  // namespace
