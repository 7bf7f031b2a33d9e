// The job's link to the program-stream multiplexer component.
#include "engine/mpeg/mpeg_output_job_mux.h"

#include "engine/mpeg/mux_program_stream.h"
#include "engine/pipeline/engine_components.h"

namespace kx::engine {
namespace {

// Forwards to CProgramStreamMuxer.
class ComponentMuxer final : public MpegJobMuxer {
public:
    // The adapter takes over the one reference the factory obtained and gives it back on
    // destruction, so m_ is never null for its whole life.
    explicit ComponentMuxer(I_PROGRAMSTREAMMUXER* m) : m_(m) {}
    ~ComponentMuxer() override { m_->Release(); }
    bool Open(const char* path, int32_t muxType) override {
        if (!m_->Open(path, muxType)) return false;
        // The start delay is read only after a successful open, and only from the concrete
        // component. Any other implementation leaves StartDelay at 0. For the DVD kind the
        // component's offset is its 17,044 90 kHz start delay times 300, which is 5,113,200 27 MHz
        // ticks.
        auto* concrete = dynamic_cast<CProgramStreamMuxer*>(m_);
        delay_ = concrete ? concrete->TimeOffset() : 0;
        return true;
    }
    void Close() override { m_->Close(); }
    int64_t GetBytesWritten() override { return m_->GetBytesWritten(); }
    bool NextOutputFile(const char* path) override { return m_->NextOutputFile(path) != 0; }
    int32_t AddStream(int32_t type, int32_t bitRate) override { return m_->AddStream(type, bitRate); }
    uint8_t* GetStreamBuffer(int32_t slot) override { return m_->GetStreamBuffer(slot); }
    bool CommitStreamData(int32_t slot, int32_t bytes, int64_t ts) override {
        return m_->CommitStreamData(slot, bytes, ts);
    }
    bool PutVideoUnit(const uint8_t* data, int32_t size, int32_t pictureType, int32_t displayIndex, int64_t pts,
                      int64_t dts) override {
        return m_->PutVideoUnit(data, size, pictureType, displayIndex, pts, dts);
    }
    void Flush() override { m_->Flush(); }
    int64_t GetPackCount() override { return m_->GetPackCount(); }
    void SetNavInfo(int32_t channels, int32_t frameRateCode, int32_t gopLength, int32_t pulldown,
                    int32_t aspectCode) override {
        m_->SetNavInfo(channels, frameRateCode, gopLength, pulldown, aspectCode);
    }
    int64_t StartDelay() override { return delay_; }
    bool WriteFailed() override {
        // This is asked on every call rather than cached, because the failure can happen at any
        // later write.
        auto* concrete = dynamic_cast<CProgramStreamMuxer*>(m_);
        return concrete && concrete->WriteHasFailed();
    }

private:
    I_PROGRAMSTREAMMUXER* m_;
    int64_t delay_ = 0;
};

}  // namespace

MpegJobMuxer* CreateDefaultMpegJobMuxer() {
    auto* m = CreateEngine<I_PROGRAMSTREAMMUXER>(kStreamMuxerId);
    // Null when no multiplexer component can be made; the job then has no muxer.
    if (!m) return nullptr;
    return new ComponentMuxer(m);
}

}  // namespace kx::engine
