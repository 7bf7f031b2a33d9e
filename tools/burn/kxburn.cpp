// kxburn: the burn dialog and the burning engine for scripts, over the build's
// real packages (loaded from the program's folder, the parent of tools/).
//
//   kxburn drives
//   kxburn burn --kind dvd|vcd|svcd --drive L [--image PATH] [--label L] [--speed N]
//               [--test-write] [--answer yes|no] ITEM...
//   kxburn open
//
// Output: JSON lines. Exit 0 only on success.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "burner/Fm_burn.h"
#include "tools/json_text.h"
#include "host/multilang.h"
#include "host/qxhost.h"
#include "kestro/I_DISCBURNENGINE.h"
#include "kestro/ids.h"
#include "platform/win32.h"
#include "vcl/forms.h"

namespace {

// A file-scope component record pairing kx::id::MultiLang with a shared factory for CMultiLang at
// the default priority. As a global object, it is constructed before main runs.
__QXCOMPONENTINFO g_multiLangInfo(QX_DEFAULT_PRIORITY, kx::id::MultiLang,
                                  &QxSharedFactory<kx::host::CMultiLang>);

std::string json(const std::string& utf8) { return kx::tools::JsonString(utf8); }

// Writes each JSON record as one line and flushes at once, so a reader on a pipe sees messages and
// progress while the burn is still going rather than at exit.
void line(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: kxburn drives\n"
                 "       kxburn burn --kind dvd|vcd|svcd --drive L [--image PATH] [--label L]\n"
                 "                   [--speed N] [--test-write] [--answer yes|no] ITEM...\n"
                 "       kxburn open\n");
    return 2;
}

std::string programFolder() {
    char self[4096] = {};
    // readlink does not add a terminator, so the string is built from the returned length n, and
    // one byte of the buffer is held back. On failure the current folder "." is used.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    std::string tools = kx::host::FolderOfPath(std::string(self, size_t(n)));
    // FolderOfPath is applied twice: once to the executable's path and once to its folder. A
    // binary at P/tools/kxburn therefore yields P.
    return kx::host::FolderOfPath(tools);
}

bool loadPackages() {
    // The host folder must be set before LoadPackages, which loads from it.
    kx::host::SetHostFolderForTesting(programFolder());
    return kx::host::LoadPackages();
}

int drives() {
    QxPtr<I_DISCBURNENGINE> engine(QxCreate<I_DISCBURNENGINE>(kx::id::DiscBurnEngine));
    if (!engine) {
        line("{\"error\": \"no burning engine\"}");
        return 1;
    }
    // Every letter from a to z is tried. Each letter whose SelectDevice succeeds prints one line
    // with its name, disc profile and the kb value from GetMaxWriteSpeed's second output. Only z
    // is reported as virtual.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        if (engine->SelectDevice(letter)) {
            char name[kBurnTextSize] = {};
            engine->GetDeviceName(name);
            WORD profile = 0, kb = 0;
            engine->GetDiscProfile(&profile);
            uint32_t reserved = 0;
            engine->GetMaxWriteSpeed(&reserved, &kb);
            char head[96];
            std::snprintf(head, sizeof head, "{\"letter\": \"%c\", \"name\": ", letter);
            line(std::string(head) + json(name) + ", \"profile\": " + std::to_string(profile) +
                 ", \"max_kbps\": " + std::to_string(kb) +
                 ", \"virtual\": " + (letter == 'z' ? "true" : "false") + "}");
        }
        // Runs for every letter, selected or not, before the next letter is tried.
        engine->CloseDevice();
    }
    return 0;
}

struct BurnArgs {
    // answer defaults to "yes". A speed of 0 keeps whatever speed the dialog picks. items keep
    // their command-line order.
    std::string kind, drive, image, label, answer = "yes";
    int speed = 0;
    bool testWrite = false;
    std::vector<std::string> items;
};

int burn(const BurnArgs& a) {
    using kx::dravik::TBurn;
    int answer = a.answer == "no" ? kx::win::IDNO : kx::win::IDYES;
    // Scripts every message box. A box whose low four flag bits select MB_OK is answered IDOK; any
    // other button set gets the --answer choice. Each box's text is printed as UTF-8.
    kx::win::SetMessageBoxResponder([answer](const kx::win::MessageBoxCall& call) {
        line("{\"message\": " + json(kx::win::Cp936ToUtf8(call.text)) + "}");
        UINT buttons = call.flags & 0xF;
        return buttons == kx::win::MB_OK ? kx::win::IDOK : answer;
    });
    auto* dialog = vcl::Create<TBurn>(nullptr);
    // The dialog is published through kx::dravik::Burn, the global that its code can reach.
    kx::dravik::Burn = dialog;
    dialog->OnProgress = [](uint32_t done, uint32_t total, int32_t status, int percent) {
        line("{\"done\": " + std::to_string(done) + ", \"total\": " + std::to_string(total) +
             ", \"status\": " + std::to_string(status) + ", \"percent\": " + std::to_string(percent) +
             "}");
    };
    // Prints the result, frees the dialog, and maps only "success" to exit code 0.
    auto finish = [dialog](const char* result) {
        line(std::string("{\"result\": \"") + result + "\"}");
        dialog->Free();
        return std::strcmp(result, "success") == 0 ? 0 : 1;
    };
    // main has already limited kind to three values, so dvd maps to 0, vcd to 1, and svcd
    // (anything else) to 2.
    dialog->DiscKind = a.kind == "dvd" ? 0 : a.kind == "vcd" ? 1 : 2;
    for (const auto& item : a.items) {
        // As the open box hands them over: a full path in the form's code page.
        std::error_code ec;
        std::string full = std::filesystem::absolute(item, ec).string();
        // If the path cannot be made absolute, the item is used as it was given.
        if (ec) full = item;
        std::string shown;
        // The conversion fails when any character has no code page 936 form. The whole run is then
        // refused before any file is added.
        if (!kx::win::Utf8ToCp936Exact(full, shown)) {
            line("{\"message\": " + json("\"" + full +
                                         "\" has characters code page 936 cannot show; rename it") + "}");
            return finish("refused");
        }
        dialog->AddBurnFile(shown);
    }
    // The drive as the user picks it from the list.
    int index = -1;
    for (int i = 0; i < dialog->BurnDevice->Items()->Count(); ++i)
        if (dialog->BurnDevice->Items()->Strings(i).rfind(a.drive + "::", 0) == 0) index = i;
    if (index < 0) {
        line("{\"message\": " + json("no drive " + a.drive) + "}");
        return finish("refused");
    }
    dialog->BurnDevice->SetItemIndex(index);
    // The dialog's change handler is run for the newly chosen drive before the speed list is
    // searched below.
    dialog->BurnDeviceChange(dialog->BurnDevice);
    if (a.speed > 0) {
        // The speed must equal an entry's text exactly: --speed 8 looks for the item "8".
        int s = dialog->BurnSpeed->Items()->IndexOf(std::to_string(a.speed));
        if (s < 0) {
            line("{\"message\": " + json("no speed " + std::to_string(a.speed)) + "}");
            return finish("refused");
        }
        dialog->BurnSpeed->SetItemIndex(s);
    }
    if (!a.label.empty()) dialog->DiscVolumeEdit->SetText(a.label);
    // A script's choice for this run, not the user's stored one.
    auto onClick = dialog->TestWriteCheck->OnClick;
    dialog->TestWriteCheck->OnClick = nullptr;
    dialog->TestWriteCheck->SetChecked(a.testWrite);
    dialog->TestWriteCheck->OnClick = onClick;
    dialog->StartButtonClick(dialog->StartButton);
    // The outcome is read from the dialog's flags once StartButtonClick returns. lastBurnOk gives
    // success, otherwise userStop gives stopped, otherwise a burn that started gives failed, and
    // one that never started gives refused.
    if (dialog->lastBurnOk) return finish("success");
    if (dialog->userStop) return finish("stopped");
    return finish(dialog->burnStarted ? "failed" : "refused");
}

int open() {
    // Creates the burner component by its id, asks it to open the burner, and prints the result as
    // a JSON boolean.
    QxPtr<I_DRAVIK> dravik(QxCreate<I_DRAVIK>(kx::id::Dravik));
    if (!dravik) {
        line("{\"error\": \"no burner component\"}");
        return 1;
    }
    bool ok = dravik->OpenBurner();
    line(std::string("{\"result\": ") + (ok ? "true" : "false") + "}");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    BurnArgs a;
    if (command == "burn") {
        for (int i = 2; i < argc; ++i) {
            std::string arg = argv[i];
            // Takes the next argument as the option's value only when one exists. A trailing
            // "--kind" with no value falls through to the "--" check below and prints the usage
            // text.
            auto value = [&](std::string& out) {
                if (i + 1 >= argc) return false;
                out = argv[++i];
                return true;
            };
            std::string v;
            if (arg == "--kind" && value(a.kind)) continue;
            if (arg == "--drive" && value(a.drive)) continue;
            if (arg == "--image" && value(a.image)) continue;
            if (arg == "--label" && value(a.label)) continue;
            if (arg == "--answer" && value(a.answer)) continue;
            if (arg == "--speed" && value(v)) {
                a.speed = std::atoi(v.c_str());
                continue;
            }
            if (arg == "--test-write") {
                a.testWrite = true;
                continue;
            }
            // An unrecognised option prints the usage text; any other argument is an item to burn.
            if (arg.rfind("--", 0) == 0) return usage();
            a.items.push_back(arg);
        }
        // The drive must be exactly one character, kind one of the three disc kinds, and answer
        // yes or no.
        if ((a.kind != "dvd" && a.kind != "vcd" && a.kind != "svcd") || a.drive.size() != 1 ||
            (a.answer != "yes" && a.answer != "no"))
            return usage();
        // The image path reaches the engine only through KX_BURN_IMAGE, which overwrites any value
        // already in the environment.
        if (!a.image.empty()) setenv("KX_BURN_IMAGE", a.image.c_str(), 1);
    } else if (command != "drives" && command != "open") {
        return usage();
    }
    // No window is shown: the dialog's own code runs offscreen.
    if (command != "open") setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!loadPackages()) {
        line("{\"error\": \"packages not loaded\"}");
        return 1;
    }
    // The application is initialised only after the packages load, and the packages are unloaded
    // after the command, whatever its result.
    vcl::Application->Initialize();
    int rc = 1;
    if (command == "drives") rc = drives();
    else if (command == "burn") rc = burn(a);
    else rc = open();
    kx::host::UnloadPackages();
    return rc;
}
