/*
 * Turns a Windows Media profile into a ProfileDesc of sound and video streams, given either a
 * system-profile GUID or XML text. SystemProfile looks the GUID up in kSystem and derives one
 * sound stream and one video stream from that row's total rate. ParseProfileText narrows the
 * 16-bit text to ASCII and builds an element tree with XmlReader. It then checks each streamconfig
 * under the profile root, using Number to range-check every value and ParseGuid to read majortype.
 * QuantiserForQuality maps a 0..100 quality onto a constant quantiser.
 */
#include "neighbours/wmvcore/wm_profile.h"

#include <cctype>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace wm {
namespace {

// Frame lengths in 100 ns units, the unit StreamDesc::timePerFrame uses.
constexpr int64_t kPal = 400000;    // 25 fps
constexpr int64_t kNtsc = 333667;   // 29.97 fps
constexpr int64_t k15 = 666667;     // 15 fps
constexpr int64_t k8 = 1250000;     // 8 fps

struct SystemEntry {
    Guid id;
    uint32_t totalRate;  // bit/s of the entry (the top of a range)
    int32_t width, height;
    int64_t timePerFrame;
};

// Entries that take the job's size and rate carry a stand-in size here; the
// writer adapts them.
const SystemEntry kSystem[] = {
    {{0xFEEDBCDF, 0x3FAC, 0x4C93, {0xAC, 0x0D, 0x47, 0x94, 0x1E, 0xC7, 0x2C, 0x0B}}, 225000, 320, 240, k15},
    {{0xAEE16DFA, 0x2C14, 0x4A2F, {0xAD, 0x3F, 0xA3, 0x03, 0x40, 0x31, 0x78, 0x4F}}, 150000, 320, 240, k15},
    {{0xD66920C4, 0xC21F, 0x4EC8, {0xA0, 0xB4, 0x95, 0xCF, 0x2B, 0xD5, 0x7F, 0xC4}}, 56000, 176, 144, k15},
    {{0x5BDB5A0E, 0x979E, 0x47D3, {0x95, 0x96, 0x73, 0xB3, 0x86, 0x39, 0x2A, 0x55}}, 768000, 320, 240, kPal},
    {{0xD8722C69, 0x2419, 0x4B36, {0xB4, 0xE0, 0x6E, 0x17, 0xB6, 0x05, 0x64, 0xE5}}, 100000, 240, 176, k15},
    {{0x3DF678D9, 0x1352, 0x4186, {0xBB, 0xF8, 0x74, 0xF0, 0xC1, 0x9B, 0x6A, 0xE2}}, 28800, 160, 120, k8},
    {{0x254E8A96, 0x2612, 0x405C, {0x80, 0x39, 0xF0, 0xBF, 0x72, 0x5C, 0xED, 0x7D}}, 56000, 176, 144, k15},
    {{0xA2E300B4, 0xC2D4, 0x4FC0, {0xB5, 0xDD, 0xEC, 0xBD, 0x94, 0x8D, 0xC0, 0xDF}}, 100000, 240, 176, k15},
    {{0xBBC75500, 0x33D2, 0x4466, {0xB8, 0x6B, 0x12, 0x2B, 0x20, 0x1C, 0xC9, 0xAE}}, 256000, 320, 240, kPal},
    {{0x29B00C2B, 0x09A9, 0x48BD, {0xAD, 0x9C, 0xDA, 0xE1, 0x17, 0x1D, 0x1D, 0xA7}}, 384000, 320, 240, kPal},
    {{0x74D01102, 0xE71A, 0x4820, {0x8F, 0x0D, 0x13, 0xD2, 0xEC, 0x1E, 0x48, 0x72}}, 768000, 320, 240, kPal},
    {{0xC8C2985F, 0xE5D9, 0x4538, {0x9E, 0x23, 0x9B, 0x21, 0xBF, 0x78, 0xF7, 0x45}}, 700000, 640, 480, kNtsc},
    {{0x931D1BEE, 0x617A, 0x4BCD, {0x99, 0x05, 0xCC, 0xD0, 0x78, 0x66, 0x83, 0xEE}}, 1400000, 640, 480, kNtsc},
    {{0x9227C692, 0xAE62, 0x4F72, {0xA7, 0xEA, 0x73, 0x60, 0x62, 0xD0, 0xE2, 0x1E}}, 384000, 352, 288, kPal},
    {{0xEC298949, 0x639B, 0x45E2, {0x96, 0xFD, 0x4A, 0xB3, 0x2D, 0x59, 0x19, 0xC2}}, 700000, 720, 576, kPal},
    {{0x0F10D9D3, 0x3B04, 0x4FB0, {0xA3, 0xD3, 0x88, 0xD4, 0xAC, 0x85, 0x4A, 0xCC}}, 6000000, 720, 576, kPal},
};
// Index of the last kSystem row, which SystemProfile gives 48 kHz stereo sound at 192 kbit/s; it
// has to follow that row if the table is reordered.
constexpr size_t kDvdEntry = 15;

// ---- a small XML reader: elements and attributes, nothing else ----------------

struct Element {
    std::string name;  // lower case
    std::map<std::string, std::string> attrs;  // names in lower case
    std::vector<std::unique_ptr<Element>> children;

    // Returns the first child with that name; later children with the same name are never reached.
    const Element* Child(const char* n) const {
        for (const auto& c : children)
            if (c->name == n) return c.get();
        return nullptr;
    }
    // The pointer points into attrs, so it is valid only while the element lives.
    const std::string* Attr(const char* n) const {
        auto it = attrs.find(n);
        return it == attrs.end() ? nullptr : &it->second;
    }
};

// Lowers ASCII letters only; names are compared after this, so tags and attributes match in any
// case.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

// Reads in one pass, keeping a stack of open elements as raw pointers into the tree that root
// owns. Text, declarations, comments and other <! markup are skipped, and attribute values are
// kept exactly as written, without entity decoding. s_ is a reference, so the string must outlive
// the reader.
class XmlReader {
public:
    explicit XmlReader(const std::string& s) : s_(s) {}

    std::unique_ptr<Element> Parse(std::string* why) {
        std::unique_ptr<Element> root;
        std::vector<Element*> open;
        while (pos_ < s_.size()) {
            if (s_[pos_] != '<') {
                ++pos_;  // text between elements carries nothing we read
                continue;
            }
            if (Starts("<?")) {
                if (!SkipPast("?>")) return Fail(why, "unterminated declaration");
                continue;
            }
            if (Starts("<!--")) {
                if (!SkipPast("-->")) return Fail(why, "unterminated comment");
                continue;
            }
            if (Starts("<!")) {
                if (!SkipPast(">")) return Fail(why, "unterminated markup");
                continue;
            }
            // An end tag must close the innermost open element; both names are lowered, so
            // </Profile> closes <profile>.
            if (Starts("</")) {
                pos_ += 2;
                std::string name = Lower(Name());
                SkipSpace();
                if (pos_ >= s_.size() || s_[pos_] != '>') return Fail(why, "bad end tag");
                ++pos_;
                if (open.empty() || open.back()->name != name) return Fail(why, "end tag </" + name + "> out of place");
                open.pop_back();
                continue;
            }
            ++pos_;
            auto e = std::make_unique<Element>();
            e->name = Lower(Name());
            if (e->name.empty()) return Fail(why, "element without a name");
            bool selfClosing = false;
            for (;;) {
                SkipSpace();
                if (pos_ >= s_.size()) return Fail(why, "unterminated element <" + e->name + ">");
                if (Starts("/>")) {
                    pos_ += 2;
                    selfClosing = true;
                    break;
                }
                if (s_[pos_] == '>') {
                    ++pos_;
                    break;
                }
                std::string attr = Lower(Name());
                if (attr.empty()) return Fail(why, "bad attribute in <" + e->name + ">");
                SkipSpace();
                if (pos_ >= s_.size() || s_[pos_] != '=') return Fail(why, "attribute " + attr + " without a value");
                ++pos_;
                SkipSpace();
                if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\''))
                    return Fail(why, "attribute " + attr + " not quoted");
                const char quote = s_[pos_++];
                const size_t end = s_.find(quote, pos_);
                if (end == std::string::npos) return Fail(why, "unterminated value of " + attr);
                // A repeated attribute refuses the document rather than overwriting the first
                // value.
                if (!e->attrs.emplace(attr, s_.substr(pos_, end - pos_)).second)
                    return Fail(why, "attribute " + attr + " twice");
                pos_ = end + 1;
            }
            // raw is taken before the move empties e; it stays valid because the tree now owns the
            // element.
            Element* raw = e.get();
            if (open.empty()) {
                if (root) return Fail(why, "more than one root element");
                root = std::move(e);
            } else {
                open.back()->children.push_back(std::move(e));
            }
            // Self-closing elements are never pushed, so nothing can become their child.
            if (!selfClosing) open.push_back(raw);
        }
        if (!open.empty()) return Fail(why, "<" + open.back()->name + "> is not closed");
        if (!root) return Fail(why, "no element");
        return root;
    }

private:
    bool Starts(const char* t) const { return s_.compare(pos_, std::strlen(t), t) == 0; }
    bool SkipPast(const char* t) {
        const size_t at = s_.find(t, pos_);
        if (at == std::string::npos) return false;
        pos_ = at + std::strlen(t);
        return true;
    }
    void SkipSpace() {
        while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
    }
    std::string Name() {
        const size_t start = pos_;
        while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
        return s_.substr(start, pos_ - start);
    }
    std::unique_ptr<Element> Fail(std::string* why, const std::string& text) {
        if (why) *why = text;
        return nullptr;
    }

    const std::string& s_;
    size_t pos_ = 0;
};

// Accepts only a whole decimal integer in [lo, hi]: "25" passes, while "25x", "", a missing
// attribute or a null element fail and leave *out unchanged. Because a null e just fails, callers
// can chain Child lookups without checking each step.
bool Number(const Element* e, const char* attr, int64_t lo, int64_t hi, int64_t* out) {
    const std::string* v = e ? e->Attr(attr) : nullptr;
    if (!v || v->empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v->c_str(), &end, 10);
    if (*end || errno == ERANGE || n < lo || n > hi) return false;
    *out = n;
    return true;
}

// 16-bit text to 8-bit: only markup and numbers matter, anything else
// becomes '?'.
std::string Narrow(const char16_t* text) {
    // A leading 0xFEFF is skipped; 0xFFFE marks byte-swapped units, so each unit is swapped back.
    // Any unit above 0x7F becomes '?', which keeps markup and digits intact while other text
    // simply fails to match.
    std::string s;
    const char16_t* p = text;
    bool swap = false;
    if (*p == 0xFEFF) ++p;
    else if (*p == 0xFFFE) {
        swap = true;
        ++p;
    }
    for (; *p; ++p) {
        char16_t c = *p;
        if (swap) c = static_cast<char16_t>((c >> 8) | (c << 8));
        if (c == 0) break;
        s += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return s;
}

bool Refuse(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

}  // namespace

// Needs exactly 38 characters: braces around 32 hex digits, with dashes at positions 9, 14, 19 and
// 24 and nowhere else. The digits are gathered without the dashes, then read as fields of 8, 4 and
// 4 digits followed by eight 2-digit bytes, in either letter case.
bool ParseGuid(const std::string& s, Guid* out) {
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
    std::string hex;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash != (s[i] == '-')) return false;
        if (dash) continue;
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        hex += s[i];
    }
    auto part = [&](size_t at, size_t n) { return std::strtoull(hex.substr(at, n).c_str(), nullptr, 16); };
    out->d1 = static_cast<uint32_t>(part(0, 8));
    out->d2 = static_cast<uint16_t>(part(8, 4));
    out->d3 = static_cast<uint16_t>(part(12, 4));
    for (int i = 0; i < 8; ++i) out->d4[i] = static_cast<uint8_t>(part(16 + 2 * i, 2));
    return true;
}

// Runs linearly from 31 at quality 0 to 3 at quality 100, rounded to nearest; quality 50 gives 31
// - (1400 + 50) / 100 = 17. Values above 100 count as 100.
int QuantiserForQuality(uint32_t quality) {
    const uint32_t q = quality > 100 ? 100 : quality;
    // wmv2 clips coefficients at the finest quantiser: 3 is the finest used.
    return 31 - static_cast<int>((q * 28 + 50) / 100);
}

// Builds sound as stream 1 and video as stream 2. Video gets the total rate minus the sound rate,
// but never less than 8000 bit/s. A 768000 row gives video 704000, and a 56000 row gives 32000.
// The 28800 row would leave 4800 after its 24000 for sound, so its video gets 8000.
bool SystemProfile(const Guid& id, ProfileDesc* out) {
    for (size_t i = 0; i < std::size(kSystem); ++i) {
        const SystemEntry& e = kSystem[i];
        if (!(e.id == id)) continue;
        StreamDesc sound;
        sound.number = 1;
        if (i == kDvdEntry) {
            sound.bitrate = 192000;
            sound.sampleRate = 48000;
            sound.channels = 2;
        } else if (e.totalRate <= 100000) {
            // wmav2 codes nothing below 24 kbit/s, so the modem entries run over their rate.
            sound.bitrate = 24000;
            sound.sampleRate = 22050;
            sound.channels = 1;
        } else {
            sound.bitrate = 64000;
            sound.sampleRate = 44100;
            sound.channels = 2;
        }
        StreamDesc video;
        video.video = true;
        video.number = 2;
        video.bitrate = e.totalRate > sound.bitrate + 8000 ? e.totalRate - sound.bitrate : 8000;
        video.width = e.width;
        video.height = e.height;
        video.timePerFrame = e.timePerFrame;
        out->streams = {sound, video};
        return true;
    }
    return false;
}

// Only streamconfig children of the profile root are read. Each one needs a parseable majortype,
// even when it is neither video nor sound and is then skipped. Stream numbers must be unique among
// the kept streams. *out is written only on success, so a refusal leaves it as it was.
bool ParseProfileText(const char16_t* text, ProfileDesc* out, std::string* why) {
    if (!text) return Refuse(why, "no text");
    const std::string s = Narrow(text);
    XmlReader reader(s);
    std::unique_ptr<Element> root = reader.Parse(why);
    if (!root) return false;
    if (root->name != "profile") return Refuse(why, "the root element is not <profile>");
    ProfileDesc p;
    for (const auto& c : root->children) {
        if (c->name != "streamconfig") continue;
        const std::string* major = c->Attr("majortype");
        Guid type{};
        if (!major || !ParseGuid(*major, &type)) return Refuse(why, "a stream without a valid majortype");
        if (!(type == kMediaTypeVideo) && !(type == kMediaTypeAudio)) continue;  // not ours to write
        StreamDesc d;
        int64_t v = 0;
        if (!Number(c.get(), "streamnumber", 1, 127, &v)) return Refuse(why, "a stream without a valid streamnumber");
        d.number = static_cast<uint16_t>(v);
        if (!Number(c.get(), "bitrate", 1, 100000000, &v)) return Refuse(why, "a stream without a valid bitrate");
        d.bitrate = static_cast<uint32_t>(v);
        const Element* media = c->Child("wmmediatype");
        if (type == kMediaTypeVideo) {
            d.video = true;
            const Element* vih = media ? media->Child("videoinfoheader") : nullptr;
            const Element* bih = vih ? vih->Child("bitmapinfoheader") : nullptr;
            // Video needs AvgTimePerFrame between 1000 and 100000000, that is 0.1 ms to 10 s per
            // frame. It also needs an even picture size of 16..4096 in each direction. The lowered
            // names let WMMediaType and VideoInfoHeader match here.
            if (!Number(vih, "avgtimeperframe", 1000, 100000000, &d.timePerFrame))
                return Refuse(why, "a video stream without a valid avgtimeperframe");
            int64_t w = 0, h = 0;
            if (!Number(bih, "biwidth", 16, 4096, &w) || !Number(bih, "biheight", 16, 4096, &h) || w % 2 || h % 2)
                return Refuse(why, "a video stream without a valid picture size");
            d.width = static_cast<int32_t>(w);
            d.height = static_cast<int32_t>(h);
            // Quality is optional. A quality attribute outside 0..100 refuses the whole profile,
            // and no attribute leaves qualitySet false.
            if (const Element* props = c->Child("videomediaprops"); props && props->Attr("quality")) {
                if (!Number(props, "quality", 0, 100, &v)) return Refuse(why, "a bad video quality");
                d.quality = static_cast<uint32_t>(v);
                d.qualitySet = true;
            }
        } else {
            const Element* wave = media ? media->Child("waveformatex") : nullptr;
            // Sound needs 8000..48000 Hz, one or two channels and at least 24 kbit/s, the same
            // wmav2 floor that SystemProfile keeps.
            if (!Number(wave, "nsamplespersec", 8000, 48000, &v)) return Refuse(why, "a sound stream without a valid rate");
            d.sampleRate = static_cast<int32_t>(v);
            if (!Number(wave, "nchannels", 1, 2, &v)) return Refuse(why, "a sound stream without valid channels");
            d.channels = static_cast<int32_t>(v);
            if (d.bitrate < 24000) return Refuse(why, "a sound stream below 24 kbit/s");
        }
        for (const StreamDesc& other : p.streams)
            if (other.number == d.number) return Refuse(why, "stream number " + std::to_string(d.number) + " twice");
        p.streams.push_back(d);
    }
    if (p.streams.empty()) return Refuse(why, "the profile has no sound or video stream");
    *out = std::move(p);
    return true;
}

}  // namespace wm
