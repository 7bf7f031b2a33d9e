/*
 * Opens the burner for the Burn command. When the external-burner locator component exists and the
 * stored preference is "1", it starts the located program with the argument "/w". With no locator,
 * another preference, no startable program or a failed start, it shows the dialog through
 * ShowBurnDialog instead. A missing preference is stored as "1", so it counts as preferring the
 * external program.
 */
#include "burner/dravik.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "burner/Fm_burn.h"
#include "kestro/I_SETTINGSSTORE.h"
#include "kestro/ids.h"
#include "vcl/services.h"

namespace kx::dravik {

namespace {
constexpr const char* kSettingsKey = "Software\\Harlun\\Tovana";

}  // namespace

// Burn points at the dialog only while it is shown: it is set before ShowModal and cleared after
// Free.
void ShowBuiltInDialog() {
    Burn = vcl::Create<TBurn>(nullptr);
    Burn->ShowModal();
    Burn->Free();
    Burn = nullptr;
}

std::function<void()> ShowBurnDialog = ShowBuiltInDialog;

bool IsStartableProgram(const std::string& path) {
    // The length must stay below kBurnTextSize so the path and its terminator fit the buffer
    // OpenBurner reads it into.
    if (path.empty() || path[0] != '/' || path.size() >= size_t(kBurnTextSize)) return false;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool CDravik::OpenBurner() {
    QxPtr<I_EXTERNALBURNERLOCATOR> locator(
        QxCreate<I_EXTERNALBURNERLOCATOR>(kx::id::ExternalBurnerLocator));
    if (locator) {
        QxPtr<I_SETTINGSSTORE> store(QxCreate<I_SETTINGSSTORE>(kx::id::SettingsStore));
        // Without a settings store the call ends with false, and no dialog is shown.
        if (!store) return false;
        store->Open(true, kSettingsKey);
        char preference[kSettingsTextSize] = {};
        if (!store->GetString("NeroPreference", preference)) {
            store->SetString("NeroPreference", "1");
            std::strcpy(preference, "1");
        }
        store.reset();
        if (preference[0] == '1' && locator->IsAvailable()) {
            char path[kBurnTextSize] = {};
            locator->GetProgramPath(path);
            // The forced terminator keeps a path that fills the buffer readable as a string.
            path[kBurnTextSize - 1] = '\0';
            locator.reset();
            // Started directly with its one argument: no shell ever sees the path.
            if (IsStartableProgram(path) && vcl::Services().start(path, {"/w"})) return true;
        }
    }
    locator.reset();
    // Every case that reaches here shows the dialog and reports true.
    ShowBurnDialog();
    return true;
}

I_QXUNKNOWN* CreateDravik() { return QxPerQueryFactory<CDravik>(); }
bool DravikInit() { return true; }
void DravikExit() {}

}  // namespace kx::dravik
