// CXEncAdjor: the encoder settings component. Every instance shares the one
// dialog AdjorWnd; the last one to go frees it.
#pragma once
#include <cstdint>
#include <string>

#include "kestro/I_XENCADJOR.h"

struct I_ENCODERAVAILABILITY;

namespace kx::app {

class CXEncAdjor : public QxPerQuery<I_XENCADJOR> {
public:
    ~CXEncAdjor() override;
    bool Init() override;
    bool ShowModal(HWND owner, const char* title) override;
    bool GetEncoderSettings(EncodeParams* params, int64_t* spliteSize, int32_t* chapterLength,
                            uint8_t lockConstSize) override;
    bool GetDirectAC3() override;
    bool ApplySourceFormat(EncodeParams* params) override;

    // How many instances hold the dialog now.
    static int DialogUsers();

private:
    bool holdsDialog_ = false;
};

I_QXUNKNOWN* CreateXEncAdjor();

// The encoder availability component for one call; released at the end.
class AviCodecs {
public:
    AviCodecs();
    ~AviCodecs();
    AviCodecs(const AviCodecs&) = delete;
    AviCodecs& operator=(const AviCodecs&) = delete;
    bool Ok() const { return component_ != nullptr; }
    bool Choose();
    int32_t GetCodec(std::string& name);  // the data rate; 0: still no codec
    uint32_t Fourcc();

private:
    I_ENCODERAVAILABILITY* component_ = nullptr;
};

// The host program's folder and the settings file in it.
std::string HostFolder();
std::string SettingsFilePath();
// A line for the debug viewer.
void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The longest head of `text` of at most `limit` bytes that ends on a character
// boundary of code page 936 (a lead byte 0x81..0xFE takes the next byte along).
std::string CutCp936(const std::string& text, size_t limit);

// The desktop cannot open the help.
extern QXMULTILANG ADJ_OPEN_FAILED;

}  // namespace kx::app
