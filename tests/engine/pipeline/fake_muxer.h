// A multiplexer that only records what the MPEG output job hands it. Its log
// outlives the object (the job releases its multiplexer at Close). Jobs get
// it in place of the real one through the engine's component override.
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_components.h"
#include "engine/mpeg/mux/mux_output_type.h"
#include "engine/mpeg/picture_type.h"
#include "kestro/I_PROGRAMSTREAMMUXER.h"

namespace kx::test {

struct FakeMuxLog {
    struct Picture {
        kx::engine::PictureType type;
        int32_t display, size;
        int64_t pts, dts;
        int32_t closedGop = -1;  // closed_gop of the GOP header it begins with; -1 none
    };
    struct AudioUnit {
        int32_t slot, bytes;
        int64_t pts;
        std::vector<uint8_t> data;
    };
    std::mutex lock;
    bool openFails = false;
    int32_t muxType = 0;
    std::string path;
    std::vector<std::string> switches;
    std::vector<Picture> pictures;
    std::vector<AudioUnit> audio;
    std::vector<int32_t> streamTypes;
    int32_t navChannels = -1;
    int64_t packs = 0;
    int64_t bytesInFile = 0;
    bool flushed = false, closed = false;
    int32_t liveObjects = 0;

    void Clear() {
        std::lock_guard<std::mutex> g(lock);
        openFails = false;
        muxType = 0;
        path.clear();
        switches.clear();
        pictures.clear();
        audio.clear();
        streamTypes.clear();
        navChannels = -1;
        packs = bytesInFile = 0;
        flushed = closed = false;
    }
};

inline FakeMuxLog& MuxLog() {
    static FakeMuxLog log;
    return log;
}

class FakeMuxer final : public QxPerQuery<engine::I_PROGRAMSTREAMMUXER> {
public:
    FakeMuxer() { ++MuxLog().liveObjects; }
    ~FakeMuxer() override { --MuxLog().liveObjects; }
    bool Init() override { return true; }
    bool Open(const char* path, int32_t muxType) override {
        FakeMuxLog& l = MuxLog();
        std::lock_guard<std::mutex> g(l.lock);
        l.path = path;
        l.muxType = muxType;
        return !l.openFails;
    }
    void Close() override { MuxLog().closed = true; }
    int64_t GetBytesWritten() override { return MuxLog().bytesInFile; }
    int32_t NextOutputFile(const char* path) override {
        FakeMuxLog& l = MuxLog();
        std::lock_guard<std::mutex> g(l.lock);
        l.switches.emplace_back(path);
        l.bytesInFile = 0;
        return 1;
    }
    int32_t AddStream(int32_t type, int32_t) override {
        MuxLog().streamTypes.push_back(type);
        return static_cast<int32_t>(MuxLog().streamTypes.size());
    }
    uint8_t* GetStreamBuffer(int32_t slot) override { return slot >= 1 && slot <= 6 ? ring_ : nullptr; }
    bool CommitStreamData(int32_t slot, int32_t bytes, int64_t ts) override {
        FakeMuxLog& l = MuxLog();
        std::lock_guard<std::mutex> g(l.lock);
        l.audio.push_back({slot, bytes, ts, std::vector<uint8_t>(ring_, ring_ + bytes)});
        l.bytesInFile += bytes;
        return true;
    }
    bool PutVideoUnit(const uint8_t* data, int32_t size, int32_t type, int32_t display, int64_t pts,
                      int64_t dts) override {
        FakeMuxLog& l = MuxLog();
        std::lock_guard<std::mutex> g(l.lock);
        int32_t closed = -1;
        for (int32_t i = 0; i + 8 <= size && closed < 0; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB8)
                closed = (data[i + 7] & 0x40) ? 1 : 0;
        l.pictures.push_back({static_cast<kx::engine::PictureType>(type), display, size, pts, dts, closed});
        l.bytesInFile += size;
        l.packs += size / 2048 + 1;
        return true;
    }
    void Flush() override { MuxLog().flushed = true; }
    void GetScr(int64_t* scr) override {
        if (scr) *scr = 0;
    }
    int32_t GetPackCount() override { return static_cast<int32_t>(MuxLog().packs); }
    void SetNavInfo(int32_t channels, int32_t, int32_t, int32_t, int32_t) override {
        MuxLog().navChannels = channels;
    }
    int64_t GetStartDelay() override { return 0; }
    bool WriteHasFailed() override { return false; }

private:
    uint8_t ring_[100000] = {};
};

// Every job opened until the next UseRealMuxer records into MuxLog().
inline void UseFakeMuxer() {
    engine::SetEngineComponentOverride(engine::kProgramStreamMuxerId, &QxPerQueryFactory<FakeMuxer>);
}
inline void UseRealMuxer() { engine::SetEngineComponentOverride(engine::kProgramStreamMuxerId, nullptr); }

}  // namespace kx::test
