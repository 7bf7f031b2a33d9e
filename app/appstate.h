// What the capture application's forms share within the package: the
// components CxEYE obtains at start, the single-instance guard, the program
// folder and the maker's addresses.
#pragma once
#include <exception>
#include <string>

#include "kestro/I_MULTILANG.h"
#include "kestro/I_XCORE.h"
#include "kestro/I_XOPT.h"
#include "kestro/I_XREG.h"

namespace kx::app {

class CXeyeInstance;

// Set by CxEYE's Init, cleared by its destructor; null while not obtained.
extern I_MULTILANG* appMultiLang;
extern I_XREG* appSettings;
extern I_XCORE* appCore;
extern I_XOPT* appOptions;
extern CXeyeInstance* appGuard;

// Indexes of the application settings in appSettings.
enum AppSetting { kSettingSkin = 0, kSettingEncodeFormat = 1, kSettingCaptureDir = 2, kSettingSnapshotDir = 3 };
constexpr const char* kAppSettingsKey = "Software\\Harlun\\Kestro";

constexpr const char* APP_TITLE = "Tovana Video Capture";
constexpr const char* MAINWND_TITLE = "Tovana Capture";

// The maker's web and support addresses, opened by the About box and the main
// window. Placeholders until the product has real ones.
constexpr const char* kMakerWebAddress = "http://www.tovana.example/";
constexpr const char* kMakerSupportAddress = "support@tovana.example";

// The folder of the running program with a trailing separator.
std::string ProgramFolder();

// A failure the capture application reports to the user with its text, which
// is shown as it stands (code page 936).
class EEyeError : public std::exception {
public:
    explicit EEyeError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

constexpr const char* kComponentLostText = "Component lost !\nTo fix this problem, Please reinstall it.";
// A component the application needs is not there.
class EComponentLost : public EEyeError {
public:
    EComponentLost() : EEyeError(kComponentLostText) {}
};

}  // namespace kx::app
