// Navigation index files under mutation: the reader refuses what does not
// hold together, records the damage did not reach read as written, and the
// IFO writer takes whatever the reader accepts without a fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/dvd/ifo_writer.h"
#include "engine/dvd/nav_index.h"
#include "engine/engine_notifier.h"
#include "engine/mpeg/mux/pack_writer.h"
#include "mutator.h"
#include "testutil.h"

namespace kx::engine {
// Compares all six record fields; declared in the engine namespace so that EXPECT_EQ finds it for
// NavRecord.
bool operator==(const NavRecord& a, const NavRecord& b) {
    return a.navPackSector == b.navPackSector && a.firstPts == b.firstPts && a.audioSector == b.audioSector &&
           a.ref1EndSector == b.ref1EndSector && a.ref2EndSector == b.ref2EndSector &&
           a.ref3EndSector == b.ref3EndSector;
}
}  // namespace kx::engine

namespace {
using namespace kx::engine;
using namespace kx::fuzz;
using kx::test::ReadFile;
using kx::test::TempDir;
using kx::test::WriteFile;

// Drops every notice; it is the engine notifier for the length of the test.
class QuietNotifier : public IEngineNotifier {
public:
    void Notify(NoticeLevel, const char*, const char*) override {}
};

// Six VOBUs of two sectors each: a navigation pack, then one padding sector, 12 sectors in all.
constexpr uint32_t kVobus = 6, kSectorsPerVobu = 2;

// A title of navigation packs and padding, and its index as the multiplexer's writer makes it.
void WriteSeedTitle(const std::string& folder, std::string* vob, std::string* nav) {
    vob->clear();
    PackBuilder pb;
    pb.Configure(2048, true, false);
    CNavIndexWriter writer;
    const std::string vobPath = folder + "/VTS_01_1.VOB";
    EXPECT_TRUE(writer.Open(vobPath));
    writer.SetInfo(2, 3, 12, 0, 2);
    for (uint32_t v = 0; v < kVobus; ++v) {
        // VOBUs start at sectors 0, 2, ..., 10; each one's time is 12 × 1,080,000 = 12,960,000
        // ticks after the one before, and pts / 300 is what the pack header gets.
        const uint32_t sector = v * kSectorsPerVobu;
        const int64_t pts = 5113201 + int64_t(v) * 12 * 1080000;
        writer.BeginVobu(sector, pts);
        writer.NotePicture(PictureType::I, 1500, 0, pts);
        // The index is told of video and audio packs at sector+1, which in the VOB is a padding
        // sector.
        writer.NoteVideoPack(1500, sector + 1);
        writer.NoteAudioPack(sector + 1);
        pb.BeginPack(pts / 300, 25200);
        pb.SystemHeaderMpeg2(25200, 1, true);
        uint8_t pci[kPciBodyBytes], dsi[kDsiBodyBytes];
        CNavIndexWriter::FillPci(pci, sector);
        CNavIndexWriter::FillDsi(dsi, sector, pts / 300);
        pb.BeginPacket(MuxStreamType::Pci, 0, 0);
        pb.Append(pci, kPciBodyBytes);
        pb.EndPacket();
        pb.BeginPacket(MuxStreamType::Dsi, 0, 0);
        pb.Append(dsi, kDsiBodyBytes);
        pb.EndPacket();
        // Each Finish yields one 2048-byte pack, appended in sector order.
        vob->append(reinterpret_cast<const char*>(pb.Finish()), 2048);
        for (uint32_t i = 1; i < kSectorsPerVobu; ++i) {
            pb.BeginPack(pts / 300 + i * 43886, 25200);
            pb.PaddingTo(2048);
            vob->append(reinterpret_cast<const char*>(pb.Finish()), 2048);
        }
    }
    writer.Finish(true);
    *nav = ReadFile(NavIndexPath(vobPath));
}

// Times a recording can hold: well within a day of 27 MHz ticks either way.
// The reader refuses anything beyond it, before the IFO writer's arithmetic.
bool WithinRecordingRange(const NavIndex& index) {
    // 2^42 = 4,398,046,511,104 ticks, open at both ends; the trailer's first and last times and
    // each record's time are checked.
    constexpr int64_t kLimit = int64_t(1) << 42;
    auto ok = [](int64_t t) { return t > -kLimit && t < kLimit; };
    if (!ok(index.trailer.firstPts) || !ok(index.trailer.lastPts)) return false;
    for (const auto& r : index.records)
        if (!ok(r.firstPts)) return false;
    return true;
}

TEST(NavFuzz, MutatedIndexesAreRefusedOrAuthoredWithoutFault) {
    const RunPlan plan = Plan(1500);
    QuietNotifier quiet;
    SetEngineNotifier(&quiet);
    TempDir dir;
    std::string vob, nav;
    WriteSeedTitle(dir.path(), &vob, &nav);
    // The seed index must be exactly one record per VOBU plus the trailer.
    ASSERT_EQ(nav.size(), kVobus * kNavRecordBytes + kNavTrailerBytes);
    NavIndex seed;
    std::string error;
    ASSERT_TRUE(ReadNavIndex(dir / "VTS_01_1.VOB.nav", &seed, &error)) << error;

    MutatorOptions options;
    // The binary shape leaves out the text mutations: no tokens and no line operations.
    options.shape = Shape::Binary;
    for (uint64_t c = 0; c < plan.cases; ++c) {
        if (plan.only >= 0 && c != uint64_t(plan.only)) continue;
        Rng rng(CaseSeed(plan.seed, "nav", c));
        const std::string mutated = Mutate(nav, rng, options);
        SCOPED_TRACE("KX_FUZZ_SEED=" + std::to_string(plan.seed) + " KX_FUZZ_CASE=" + std::to_string(c) +
                     "\nindex:\n" + Escaped(mutated));
        // A fresh folder per case, with the seed VOB beside the index, so no IFO of an earlier
        // case is left.
        TempDir folder;
        WriteFile(folder / "VTS_01_1.VOB", vob);
        WriteFile(folder / "VTS_01_1.VOB.nav", mutated);
        NavIndex index;
        // A refusal must explain itself through the error text.
        if (!ReadNavIndex(folder / "VTS_01_1.VOB.nav", &index, &error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        // What the reader accepts holds together.
        EXPECT_EQ(index.records.size() * kNavRecordBytes + kNavTrailerBytes, mutated.size());
        // Besides the exact size above, navigation sectors must rise strictly from record to
        // record.
        for (size_t i = 1; i < index.records.size(); ++i)
            EXPECT_LT(index.records[i - 1].navPackSector, index.records[i].navPackSector);
        // Only at equal size do byte offsets line up record by record; a record whose bytes [i*R,
        // (i+1)*R-1] lie wholly before or after the damage must read as in the seed. E.g. one
        // flipped byte inside record 2 leaves records 0, 1 and 3 to 5 to be checked.
        if (mutated.size() == nav.size()) {
            const Damage d = Diff(std::vector<char>(nav.begin(), nav.end()),
                                  std::vector<char>(mutated.begin(), mutated.end()));
            for (size_t i = 0; i < kVobus; ++i) {
                if (d.SpanUntouched(i * kNavRecordBytes, (i + 1) * kNavRecordBytes - 1)) {
                    EXPECT_EQ(index.records[i], seed.records[i]) << "record " << i;
                }
            }
        }
        EXPECT_TRUE(WithinRecordingRange(index)) << "an index with times beyond any recording was accepted";
        auto* w = static_cast<I_DVDIFOWRITER*>(CreateDvdIfoWriter());
        // The last argument comes from the case's own generator, so the case still repeats. On
        // success the IFO and its BUP must be byte-identical; on failure the writer must give an
        // error text.
        if (w->WriteIfoFiles((folder.path() + "/").c_str(), nullptr, nullptr, rng.OneIn(2) ? 0 : 1))
            EXPECT_EQ(ReadFile(folder / "VTS_01_0.IFO"), ReadFile(folder / "VTS_01_0.BUP"));
        else
            EXPECT_STRNE(w->GetErrorText(), "");
        w->Release();
        if (HasFailure()) break;
    }
    SetEngineNotifier(nullptr);
}

}  // namespace
