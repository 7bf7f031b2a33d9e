// CEncoderAvailability: the AVI codec (kept in "Pendrix.ini", section
// "AVICompressor") and the two probes for the Windows Media runtime and the
// RealMedia build engine. Probing happens once, in Init; the codec is written
// back at the last Release.
#pragma once
#include <string>

#include "kestro/I_ENCODERAVAILABILITY.h"
#include "kestro/I_SETTINGSSTORE.h"

namespace kx::engine {

class CEncoderAvailability : public QxShared<I_ENCODERAVAILABILITY, CEncoderAvailability> {
public:
    ~CEncoderAvailability() override;
    bool Init() override;
    int32_t GetAviCodec(char* name) override;
    bool ChooseAviCodec() override;
    uint32_t GetAviCodecFourcc() override { return fccHandler_; }
    bool IsWmvAvailable() override { return wmvAvailable_ != 0; }
    bool IsRealMediaAvailable() override { return realMediaAvailable_ != 0; }

    // Tests and the harness: this folder stands for the program's (null: the host's again).
    static void SetFolderForTesting(const char* folder);
    static std::string ProgramFolder();

private:
    bool LookUp(const char* wanted, int32_t rate);

    I_SETTINGSSTORE* store_ = nullptr;
    uint32_t fccHandler_ = 0;
    int32_t videoBitsRate_ = 0;  // KB/s; 0: no codec
    char codecName_[17] = {};
    uint8_t realMediaAvailable_ = 0;
    uint8_t wmvAvailable_ = 0;
};

I_QXUNKNOWN* CreateEncoderAvailability();

// The texts of the component's message boxes.
extern const char* const kInstallHintText;
extern const char* const kNotAVideoCodecText;

}  // namespace kx::engine
