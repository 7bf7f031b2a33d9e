// CDvdIfoWriter: patches the navigation packs of every title set of a DVD
// folder and writes VTS_nn_0.IFO/BUP and VIDEO_TS.IFO/BUP.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dvd/nav_index.h"
#include "kestro/I_DVDIFOWRITER.h"

namespace kx::engine {

constexpr int kMaxTitleSets = 99;
constexpr int kMaxChapters = 63;
constexpr uint32_t kMaxTimeMapEntries = 2048;

// What the video sequence header of the title says.
struct VideoFacts {
    int width = 720, height = 576;
    int aspectCode = 2;
    int frameRateCode = 3;
    bool found = false;
};

struct TitleSummary {
    bool built = false;
    uint32_t ifoSectors2 = 0;  // IFO and BUP together
    uint32_t vobSectors = 0;
    uint32_t chapterCount = 0;
    std::array<uint8_t, 0x300> attributeImage{};  // VTSI_MAT from 0x100 (video, audio)
};

struct Chapters {
    uint32_t count = 1;
    uint32_t interval = 0;  // VOBUs per chapter; the last runs to the end
};
// chapterSeconds 0: one chapter. A VOBU lasts about half a second.
Chapters PlanChapters(uint32_t records, int32_t chapterSeconds);

// Sector plan of a VTS IFO.
struct VtsPlan {
    uint32_t pttSector = 1, pgcitSector = 2, tmapSector = 0, cadtSector = 0, admapSector = 0;
    uint32_t lastSector = 0;  // last sector of the IFO
    uint32_t timeUnit = 1, timeEntries = 0;
};

// Everything needed to build one VTS IFO (also used directly by tests).
struct VtsInput {
    std::vector<NavRecord> records;
    NavTrailer trailer;
    VideoFacts video;
    uint32_t vobSectors = 0;
    Chapters chapters;
    int titleNumber = 1;  // in VIDEO_TS.IFO; its post command calls the next one
    bool hasAudio = true;
    int audioChannels = 2;
    int64_t firstPts = 0, endPts = 0;
};

VtsPlan PlanVts(const VtsInput& in);
std::vector<uint8_t> BuildVtsIfo(const VtsInput& in, TitleSummary* summary);
std::vector<uint8_t> BuildVmgIfo(const std::vector<TitleSummary>& titles);

// Reads the first sequence header of a VOB (within its first megabyte).
VideoFacts ReadVideoFacts(const std::string& vobPath);

// A new object per query; Release destroys it.
class CDvdIfoWriter : public QxPerQuery<I_DVDIFOWRITER> {
public:
    bool Init() override;
    bool WriteIfoFiles(const char* folder, IfoProgressCallback progress, void* user, int32_t chapterSeconds) override;
    const char* GetErrorText() override { return errors_.c_str(); }

private:
    bool BuildTitleSet(const std::string& folder, int vts, int titleNumber, int32_t chapterSeconds,
                       IfoProgressCallback progress, void* user, int done, int total, TitleSummary* summary);
    void Fail(const std::string& why);

    std::string errors_;
};

I_QXUNKNOWN* CreateDvdIfoWriter();
bool DvdIfoWriterInit();
void DvdIfoWriterExit();

}  // namespace kx::engine
