// The splitter's three naming schemes, in a temporary folder, with a pipeline
// that only records the switches it is asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_notifier.h"
#include "engine/splitter/output_splitter.h"
#include "stub_pipeline.h"
#include "testutil.h"

namespace {
using namespace kx::engine;
namespace fs = std::filesystem;

// Records every path the splitter asks to switch to and always reports success, so tests can
// assert which switches happened and in what order.
struct RecordingPipeline : kx::test::StubPipeline {
    std::vector<std::string> switches;
    bool SwitchOutputFile(const char* path) override {
        switches.emplace_back(path);
        return true;
    }
};

// Keeps notice texts instead of showing them; the folder-failure test counts them to see that
// exactly one was raised.
struct QuietNotifier : IEngineNotifier {
    std::vector<std::string> notices;
    void Notify(NoticeLevel, const char*, const char* text) override { notices.emplace_back(text); }
};

class Splitter : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory's result is cast to the splitter interface; the fixture replaces it when a
        // test needs a splitter with no memory of earlier parts.
        splitter_.reset(static_cast<I_OUTPUTSPLITTER*>(CreateOutputSplitter()));
        ASSERT_TRUE(splitter_);
        // The state starts all zero, with no folder list and no limit, before the recording
        // pipeline is hooked in.
        std::memset(&state_, 0, sizeof state_);
        state_.pipeline = &pipeline_;
    }
    // Deletes every node of the folder list, both the first one made by start and any the splitter
    // appended when it opened a new disc.
    void TearDown() override {
        for (auto* n = state_.firstFolder; n;) {
            auto* next = n->next;
            delete n;
            n = next;
        }
    }
    void start(const std::string& path, int64_t limit, bool dvd, bool discFolders) {
        // For DVD runs the base is the folder holding the first VOB, with a trailing slash;
        // otherwise it is the whole first path. Example: ".../t/DISK_0/VIDEO_TS/VTS_01_1.VOB"
        // gives ".../t/DISK_0/VIDEO_TS/".
        ASSERT_TRUE(kx::SetFixedText(state_.basePath, dvd ? fs::path(path).parent_path().string() + "/" : path));
        ASSERT_TRUE(kx::SetFixedText(current_, path));
        state_.sizeLimit = limit;
        state_.dvd = dvd;
        state_.discFolders = discFolders;
        // DVD runs seed the folder list with the first disc folder, which the splitter extends
        // when it starts a new disc.
        if (dvd) {
            auto* first = new OutputFolderNode{};
            ASSERT_TRUE(kx::SetFixedText(first->folder, state_.basePath));
            state_.firstFolder = state_.lastFolder = first;
        }
    }
    // Passes the byte count of the current part; on a split the splitter rewrites current_ in
    // place with the next part's path.
    bool check(uint64_t bytes) { return splitter_->CheckSplit(bytes, current_, &state_); }
    std::string current() const { return current_; }

    kx::test::TempDir dir_;
    QxPtr<I_OUTPUTSPLITTER> splitter_;
    SplitState state_;
    RecordingPipeline pipeline_;
    char current_[KX_TEXT_FIELD] = {};
    QuietNotifier notifier_;
    // Declared after notifier_, so it is constructed later and destroyed first, and the notifier
    // it holds outlives it.
    ScopedEngineNotifier scoped_{&notifier_};
};

TEST_F(Splitter, PartNumbersBeforeAnyCheck) {
    int32_t t = -1, p = -1, f = -1, q = -1;
    EXPECT_TRUE(splitter_->GetPartNumbers(&t, &p, &f, &q));
    EXPECT_EQ(std::vector<int32_t>({t, p, f, q}), std::vector<int32_t>({1, 1, 0, 0}));
}

TEST_F(Splitter, PlainPartsAreNumberedFromTwoAndKeepTheExtension) {
    std::string first = dir_ / "2005-1-14-8-41-43.avi";
    start(first, 1000, false, false);
    // Only a count strictly above the limit splits: 1000 of 1000 stays in the first part.
    EXPECT_TRUE(check(1000));  // equal to the limit: no split
    EXPECT_TRUE(pipeline_.switches.empty());
    EXPECT_TRUE(check(1001));
    EXPECT_EQ(current(), dir_ / "2005-1-14-8-41-43_2.avi");
    // After a switch the count belongs to the new part, so 10 bytes stay in part 2 and 5000 move
    // on to part 3.
    EXPECT_TRUE(check(10));
    EXPECT_TRUE(check(5000));
    EXPECT_EQ(current(), dir_ / "2005-1-14-8-41-43_3.avi");
    EXPECT_EQ(pipeline_.switches,
              (std::vector<std::string>{dir_ / "2005-1-14-8-41-43_2.avi", dir_ / "2005-1-14-8-41-43_3.avi"}));
}

TEST_F(Splitter, PlainTitleEndingInANumberStillCountsFromTwo) {
    // The part suffix comes from the splitter's own counter and is appended after the title, so
    // "clip_5" becomes "clip_5_2", not "clip_6".
    start(dir_ / "clip_5.mpg", 100, false, false);
    EXPECT_TRUE(check(101));
    EXPECT_EQ(current(), dir_ / "clip_5_2.mpg");
    EXPECT_TRUE(check(101));
    EXPECT_EQ(current(), dir_ / "clip_5_3.mpg");
}

TEST_F(Splitter, AFreshSplitterForgetsTheLastRecording) {
    start(dir_ / "a.mpg", 100, false, false);
    EXPECT_TRUE(check(101));
    // A new splitter starts again at 2, so nothing counted for "a.mpg" carries over to "b.mpg".
    splitter_.reset(static_cast<I_OUTPUTSPLITTER*>(CreateOutputSplitter()));
    std::memset(current_, 0, sizeof current_);
    start(dir_ / "b.mpg", 100, false, false);
    EXPECT_TRUE(check(101));
    EXPECT_EQ(current(), dir_ / "b_2.mpg");
}

TEST_F(Splitter, DvdPartsInOneFolder) {
    fs::create_directories(dir_ / "t/DISK_0/VIDEO_TS");
    // In DVD names the last number is the part, and only that number rises on a split.
    start(dir_ / "t/DISK_0/VIDEO_TS/VTS_01_1.VOB", 2000, true, false);
    EXPECT_TRUE(check(2001));
    EXPECT_EQ(current(), dir_ / "t/DISK_0/VIDEO_TS/VTS_01_2.VOB");
    // Titles of 10 and more are not padded.
    std::memset(current_, 0, sizeof current_);
    ASSERT_TRUE(kx::SetFixedText(current_, dir_ / "t/DISK_0/VIDEO_TS/VTS_12_1.VOB"));
    EXPECT_TRUE(check(2001));
    EXPECT_EQ(current(), dir_ / "t/DISK_0/VIDEO_TS/VTS_12_2.VOB");
}

TEST_F(Splitter, DvdPartsNeverPassTheVobLimitAndTheTenthPartStartsANewDisc) {
    fs::create_directories(dir_ / "t/DISK_0/VIDEO_TS");
    start(dir_ / "t/DISK_0/VIDEO_TS/VTS_01_1.VOB", 4'000'000'000LL, true, false);
    // The VOB ceiling applies even under a 4 GB limit: exactly kMaxVobBytes stays in the part, and
    // one byte more cuts.
    EXPECT_TRUE(check(kMaxVobBytes));
    EXPECT_TRUE(pipeline_.switches.empty());
    for (int part = 2; part <= 9; ++part) {
        EXPECT_TRUE(check(kMaxVobBytes + 1));
        EXPECT_EQ(current(), dir_ / ("t/DISK_0/VIDEO_TS/VTS_01_" + std::to_string(part) + ".VOB"));
    }
    // The tenth cut moves to DISK_1, restarts at VTS_01_1, creates AUDIO_TS beside VIDEO_TS and
    // appends the new folder to the list.
    EXPECT_TRUE(check(kMaxVobBytes + 1));
    EXPECT_EQ(current(), dir_ / "t/DISK_1/VIDEO_TS/VTS_01_1.VOB");
    EXPECT_TRUE(fs::is_directory(dir_ / "t/DISK_1/AUDIO_TS"));
    ASSERT_NE(state_.firstFolder->next, nullptr);
    EXPECT_EQ(std::string(state_.lastFolder->folder), dir_ / "t/DISK_1/VIDEO_TS/");
}

TEST_F(Splitter, DiscFoldersCutPartsAndStartANewDiscWhenFull) {
    fs::create_directories(dir_ / "t/DISK_0/VIDEO_TS");
    // With disc folders on, parts are cut at the VOB ceiling inside DISK_0 until the disc limit
    // forces a new DISK_n folder.
    start(dir_ / "t/DISK_0/VIDEO_TS/VTS_01_1.VOB", 4'700'000'000LL, true, true);
    std::vector<std::string> seen;
    uint64_t inFile = 0;
    // Feed 100 MB steps until the second disc starts.
    for (int i = 0; i < 200 && state_.firstFolder->next == nullptr; ++i) {
        inFile += 100'000'000;
        std::string before = current();
        EXPECT_TRUE(check(inFile));
        // A cut must come on the first check past the VOB ceiling, so a part never sees more than
        // one step beyond it.
        EXPECT_LE(inFile, kMaxVobBytes + 100'000'000);
        if (current() != before) {
            seen.push_back(current());
            // The new part starts empty, so the byte count restarts at zero.
            inFile = 0;
        }
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], dir_ / "t/DISK_0/VIDEO_TS/VTS_01_2.VOB");
    EXPECT_EQ(seen.back(), dir_ / "t/DISK_1/VIDEO_TS/VTS_01_1.VOB");
    int32_t t, p, f, q;
    splitter_->GetPartNumbers(&t, &p, &f, &q);
    EXPECT_EQ(f, 1);
}

TEST_F(Splitter, SmallDiscsStartANewFolderPerPart) {
    fs::create_directories(dir_ / "t/DISK_0/VIDEO_TS");
    // With a 1000-byte disc limit every cut also fills the disc, so each new part opens its own
    // DISK_n folder instead of becoming VTS_01_2.
    start(dir_ / "t/DISK_0/VIDEO_TS/VTS_01_1.VOB", 1000, true, true);
    EXPECT_TRUE(check(1000));
    EXPECT_TRUE(check(1001));
    EXPECT_EQ(current(), dir_ / "t/DISK_1/VIDEO_TS/VTS_01_1.VOB");
    EXPECT_TRUE(check(1001));
    EXPECT_EQ(current(), dir_ / "t/DISK_2/VIDEO_TS/VTS_01_1.VOB");
    int n = 0;
    for (auto* node = state_.firstFolder; node; node = node->next) ++n;
    EXPECT_EQ(n, 3);
}

TEST_F(Splitter, AFolderThatCannotBeMadeIsReportedAndNothingSwitches) {
    fs::create_directories(dir_ / "t/DISK_0/VIDEO_TS");
    // A plain file where DISK_1 should go makes the folder impossible to create; the splitter must
    // return false, keep the old path, switch nothing, leave the list alone and raise one notice.
    kx::test::WriteFile(dir_ / "t/DISK_1", "a file where the folder should go");
    start(dir_ / "t/DISK_0/VIDEO_TS/VTS_01_1.VOB", 1000, true, true);
    EXPECT_FALSE(check(1001));
    EXPECT_EQ(current(), dir_ / "t/DISK_0/VIDEO_TS/VTS_01_1.VOB");
    EXPECT_TRUE(pipeline_.switches.empty());
    EXPECT_EQ(state_.firstFolder->next, nullptr);
    EXPECT_EQ(notifier_.notices.size(), 1u);
}

TEST_F(Splitter, WithoutPipelineTheDiscFolderCutRewritesOnlyTheBase) {
    fs::create_directories(dir_ / "t/DISK_0/VIDEO_TS");
    start(dir_ / "t/DISK_0/VIDEO_TS/VTS_01_1.VOB", 4'700'000'000LL, true, true);
    // With no pipeline there is nothing to switch: check returns false, current_ is unchanged, and
    // only basePath receives the next part's name.
    state_.pipeline = nullptr;
    EXPECT_FALSE(check(kMaxVobBytes + 1));
    EXPECT_EQ(std::string(state_.basePath), dir_ / "t/DISK_0/VIDEO_TS/VTS_01_2.VOB");
    EXPECT_EQ(current(), dir_ / "t/DISK_0/VIDEO_TS/VTS_01_1.VOB");
}

}  // namespace
