// Fixed component ids: components find each other only through these.
#pragma once
#include <cstdint>

namespace kx::id {
constexpr uint32_t MultiLang = 0x5794D7;           // CMultiLang
constexpr uint32_t XCore = 0x50F5728;              // CXCore
constexpr uint32_t VideoWindow = 0x553C234;        // CVideoWindow
constexpr uint32_t EncodePipeline = 0x4FBC099;     // CEncodePipeline
constexpr uint32_t FormatConverter = 0x4F62E8A;    // CFormatConverter
constexpr uint32_t OutputSplitter = 0x55D5264;     // COutputSplitter
constexpr uint32_t DvdIfoWriter = 0x376D18E;       // CDvdIfoWriter
constexpr uint32_t SettingsStore = 0x2188ED;       // CSettingsStore
constexpr uint32_t FilterSetup = 0x43EFC74;        // CFilterSetup
constexpr uint32_t SampleGrabber = 0x4FB9C8C;      // CSampleGrabber
constexpr uint32_t EncoderAvailability = 0x51757F8;  // CEncoderAvailability
constexpr uint32_t XReg = 0x500B4DA;               // CxReg
constexpr uint32_t XEye = 0x4D585A6;               // CxEYE
constexpr uint32_t Tavrel = 0x50CAD25;             // CTavrel
constexpr uint32_t Dravik = 0x428F236;             // CDravik
constexpr uint32_t CaptureEngine = 0x5015EC8;      // I_XCAPTURE
constexpr uint32_t OutputPreview = 0x5382598;      // I_OUTPUTPREVIEW
constexpr uint32_t DiscBurnEngine = 0x5A96C41;     // I_DISCBURNENGINE
constexpr uint32_t ExternalBurnerLocator = 0x4F13B1E;  // I_EXTERNALBURNERLOCATOR
constexpr uint32_t XEncAdjor = 0x5261D5B;          // CXEncAdjor
constexpr uint32_t XOpt = 0x4FFEC1C;               // CxOPT
}  // namespace kx::id
