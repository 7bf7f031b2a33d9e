/*
 * Checks that the job records keep the binary layout other code relies on and that the fixed-width
 * text helpers store, cut and read texts within a field's width. The layout tests compare
 * addresses and byte offsets rather than values, so a reordered or resized field fails here first.
 * The text tests drive each helper around its 259-byte boundary and look at the whole field
 * afterwards, including the bytes past the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "kestro/records.h"

namespace {

// The byte-offset reads and memcpy below are only meaningful for trivially copyable,
// standard-layout records.
static_assert(std::is_trivially_copyable_v<CaptureJob>);
static_assert(std::is_standard_layout_v<CaptureJob>);
static_assert(std::is_trivially_copyable_v<TaskRecord>);

TEST(Records, KindPartsShareOnePlace) {
    CaptureJob job{};
    // The per-kind parameter blocks begin at one address, so they overlay each other and writing
    // one kind's block changes what the others read.
    EXPECT_EQ(static_cast<void*>(&job.params.kind.mpeg), static_cast<void*>(&job.params.kind.rm));
    EXPECT_EQ(static_cast<void*>(&job.params.kind.avi), static_cast<void*>(&job.params.kind.wmv));
    // A zero-filled job reads as no kind, no sound, no preview arguments.
    EXPECT_EQ(job.params.encoderKind, EncoderKind::NONE);
    EXPECT_EQ(job.params.previewParam1, 0);
    // The byte at offset 4 is the sound flag, followed by the frame rate at 8.
    job.params.hasAudio = 1;
    job.params.frameRate = 25000;
    // Reading through a byte view pins the binary layout, and memcpy avoids a misaligned or
    // aliasing 32-bit read.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&job.params);
    EXPECT_EQ(bytes[4], 1);
    int32_t rate;
    std::memcpy(&rate, bytes + 8, 4);
    EXPECT_EQ(rate, 25000);
}

TEST(Records, SplitStateKeepsFieldOrder) {
    // Only relative order is asserted, so fields may grow or gain padding without failing this
    // test.
    EXPECT_LT(offsetof(SplitState, lastFolder), offsetof(SplitState, dvd));
    EXPECT_LT(offsetof(SplitState, discFolders), offsetof(SplitState, basePath));
    EXPECT_LT(offsetof(SplitState, basePath), offsetof(SplitState, sizeLimit));
    EXPECT_LT(offsetof(SplitState, pipeline), offsetof(SplitState, currentPath));
    EXPECT_LT(offsetof(OutputFolderNode, folder), offsetof(OutputFolderNode, next));
}

TEST(FixedText, KeepsUpTo259BytesAndRefusesLonger) {
    struct Case {
        size_t length;
        bool fits;
    } cases[] = {{0, true}, {1, true}, {258, true}, {259, true}, {260, false}, {400, false}};
    for (const auto& c : cases) {
        char field[KX_TEXT_FIELD];
        // Pre-filling with 'x' makes both outcomes visible: the zero tail after a stored text, and
        // an untouched first byte after a refusal.
        std::memset(field, 'x', sizeof field);
        std::string text(c.length, 'a');
        EXPECT_EQ(kx::SetFixedText(field, text), c.fits) << c.length;
        if (c.fits) {
            EXPECT_EQ(kx::FixedText(field), text);
            // The rest of the field is zero-filled, so files written from it are deterministic.
            for (size_t i = c.length; i < sizeof field; ++i) ASSERT_EQ(field[i], 0) << c.length;
        } else {
            EXPECT_EQ(field[0], 'x') << "refused text must leave the field alone";
        }
    }
}

TEST(FixedText, AppendRefusesWhatWouldOverflow) {
    char dir[KX_TEXT_FIELD];
    ASSERT_TRUE(kx::SetFixedText(dir, std::string(250, 'd')));
    // 250 + 9 = 259, the longest text the field accepts.
    EXPECT_TRUE(kx::AppendFixedText(dir, "VIDEO_TS/"));  // 259 bytes exactly
    EXPECT_EQ(kx::FixedText(dir).size(), 259u);
    EXPECT_FALSE(kx::AppendFixedText(dir, "x"));
    EXPECT_EQ(kx::FixedText(dir).size(), 259u);
    // A text with an embedded zero would name something else: refused.
    char f[8];
    EXPECT_FALSE(kx::SetFixedText(f, std::string_view("a\0b", 3)));
}

TEST(FixedText, CutKeepsTheFirst259ForNonPathTexts) {
    RmEncodeParams rm{};
    // Cut truncates instead of refusing and returns false only when it had to drop bytes; "me"
    // fits, so it returns true.
    EXPECT_FALSE(kx::CutFixedText(rm.title, std::string(300, 't')));
    EXPECT_EQ(kx::FixedText(rm.title), std::string(259, 't'));
    EXPECT_TRUE(kx::CutFixedText(rm.author, "me"));
    EXPECT_EQ(kx::FixedText(rm.author), "me");
}

TEST(FixedText, ReadsAnUnterminatedFieldWithinItsWidth) {
    TaskFileHeader h;
    std::memset(h.signature, 'k', sizeof h.signature);
    // With no zero byte in the field, FixedText stops at the field's width, so an unterminated
    // 260-byte signature reads back as 260 characters.
    EXPECT_EQ(kx::FixedText(h.signature).size(), 260u);
}

}  // namespace
