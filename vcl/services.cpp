/*
 * Fills a table of std::function entries with the real desktop services: message boxes, Qt file
 * and folder dialogs, shell launching, volume, mounted drives, clock and sleep. The shorthand
 * functions route through that table. Services() builds it once on first use; tests may overwrite
 * entries, and ResetServices puts the real ones back. SelectDirectory and TOpenDialog::Execute
 * convert between the system's code page and the UTF-8 names the dialogs return, and refuse names
 * that do not convert exactly.
 */
#include "vcl/services.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStorageInfo>
#include <chrono>
#include <ctime>

#include "platform/win32.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "vcl/winseam.h"

namespace vcl {

namespace {
// Dialogs of our own wait for a user; without a screen to show them on
// (offscreen or minimal platforms) they answer "cancelled" at once.
bool CanShowDialogs() {
    // The platform name is known only once the application object exists.
    EnsureApplication();
    QString p = QGuiApplication::platformName();
    return p != "offscreen" && p != "minimal";
}

std::string QtFilter(const std::string& vclFilter) {
    // "Text|*.txt;*.log|All|*.*" -> "Text (*.txt *.log);;All (*.*)"
    QStringList parts = sys::ToQ(vclFilter).split('|');
    QStringList out;
    // Parts are taken as label and pattern pairs, so an odd trailing label without patterns is
    // dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + " (" + parts[i + 1].split(';').join(' ') + ")";
    return out.join(";;").toStdString();
}

TServiceTable RealServices() {
    TServiceTable s;
    s.messageBox = [](HWND owner, const std::string& text, const std::string& caption, UINT flags) {
        return sys::MessageBox(owner, text.c_str(), caption.c_str(), flags);
    };
    s.chooseFolder = [](HWND, const std::string& title, std::string& folder) {
        // Without a usable screen the chooser reports a cancel and leaves folder as it came in.
        if (!CanShowDialogs()) return false;
        QString f = QFileDialog::getExistingDirectory(nullptr, sys::ToQ(title), QString::fromStdString(folder));
        // Qt returns an empty path when the dialog was cancelled.
        if (f.isEmpty()) return false;
        folder = f.toStdString();
        return true;
    };
    s.chooseFiles = [](const std::string& title, const std::string& filter, bool multiple) {
        std::vector<std::string> r;
        if (!CanShowDialogs()) return r;
        QString qf = QString::fromStdString(QtFilter(filter));
        if (multiple) {
            for (const QString& f : QFileDialog::getOpenFileNames(nullptr, sys::ToQ(title), QString(), qf))
                r.push_back(f.toStdString());
        } else {
            QString f = QFileDialog::getOpenFileName(nullptr, sys::ToQ(title), QString(), qf);
            if (!f.isEmpty()) r.push_back(f.toStdString());
        }
        return r;
    };
    // ShellExecute results above 32 mean success, as in the Windows API.
    s.open = [](const std::string& target) { return sys::ShellExecute("open", target.c_str(), nullptr) > 32; };
    s.start = [](const std::string& program, const std::vector<std::string>& args) {
        return sys::StartProgram(program, args);
    };
    s.showHelp = [](const std::string& topic) {
        // "folder/Kestro.chm::/options.htm": the page lies beside the help file.
        std::string page = topic;
        if (auto p = topic.find("::/"); p != std::string::npos) {
            std::string file = topic.substr(0, p);
            // Example: "a/b/x.chm::/p.htm" gives file "a/b/x.chm", folder "a/b/" and page
            // "a/b/p.htm"; a file with no '/' gives an empty folder, since npos + 1 wraps to 0.
            std::string folder = file.substr(0, file.find_last_of('/') + 1);
            page = folder + topic.substr(p + 3);
        }
        return sys::ShellExecute("open", page.c_str(), nullptr) > 32;
    };
    s.getVolume = [] {
        DWORD v = 0;
        // v stays 0 if the query does not fill it.
        sys::GetVolume(&v);
        return v;
    };
    s.setVolume = [](DWORD v) { sys::SetVolume(v); };
    s.drives = [] {
        std::vector<TDriveInfo> r;
        for (const QStorageInfo& st : QStorageInfo::mountedVolumes()) {
            if (!st.isValid() || !st.isReady()) continue;
            QString fs = QString::fromLatin1(st.fileSystemType());
            QString root = st.rootPath();
            TDriveInfo d;
            d.root = root.toStdString();
            d.name = st.displayName().toStdString();
            // The file-system type is tested before the mount path, so a CD under /media counts as
            // CDRom and a network share under /mnt as Remote.
            if (fs.startsWith("nfs") || fs == "cifs" || fs == "smb3" || fs.startsWith("fuse.sshfs"))
                d.type = TDriveType::Remote;
            else if (fs == "iso9660" || fs == "udf")
                d.type = TDriveType::CDRom;
            else if (root.startsWith("/media/") || root.startsWith("/run/media/"))
                d.type = TDriveType::Removable;
            else if (root == "/" || root.startsWith("/home") || root.startsWith("/mnt/"))
                d.type = TDriveType::Fixed;
            else
                continue;  // system mounts (proc, tmpfs, ...) are no drives
            r.push_back(d);
        }
        return r;
    };
    s.now = [] {
        using namespace std::chrono;
        auto t = system_clock::now();
        std::time_t secs = system_clock::to_time_t(t);
        std::tm lt{};
        localtime_r(&secs, &lt);
        int ms = int(duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000);
        // The date and time are added as one TDateTime; a leap second 60 is passed as 59, and the
        // milliseconds come from the same clock reading as the seconds.
        return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
               EncodeTime(lt.tm_hour, lt.tm_min, std::min(lt.tm_sec, 59), ms);
    };
    s.sleep = [](DWORD ms) { sys::Sleep(ms); };
    return s;
}
}  // namespace

TServiceTable& Services() {
    // A function-local static, built on the first call; ResetServices assigns a fresh real table
    // over the same object, so references taken earlier stay valid.
    static TServiceTable table = RealServices();
    return table;
}

void ResetServices() { Services() = RealServices(); }

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
    return Services().messageBox(owner, text, caption, flags);
}

bool SelectDirectory(const std::string& title, std::string& folder, HWND owner, std::string* unfit) {
    // The starting folder goes to the chooser as UTF-8, and a result reaches the caller only if it
    // converts back exactly.
    std::string chosen = kx::win::Cp936ToUtf8(folder);
    // A table whose chooseFolder entry is empty counts as a cancel.
    if (!Services().chooseFolder || !Services().chooseFolder(owner, title, chosen)) return false;
    if (kx::win::Utf8ToCp936Exact(chosen, folder)) return true;
    if (unfit) *unfit = chosen;
    return false;
}

void Sleep(DWORD ms) { Services().sleep(ms); }

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int) {
    static const char* const kCaptions[] = {"Warning", "Error", "Information", "Confirm"};
    static const UINT kIcons[] = {kx::win::MB_ICONWARNING, kx::win::MB_ICONERROR,
                                  kx::win::MB_ICONINFORMATION, kx::win::MB_ICONQUESTION};
    UINT flags = kx::win::MB_OK;
    // Yes or No together with Cancel gives the three-button box; Cancel alone pairs with OK;
    // anything else gets a single OK.
    if ((buttons & (mbYes | mbNo)) && (buttons & mbCancel)) flags = 0x3;  // MB_YESNOCANCEL
    else if (buttons & (mbYes | mbNo)) flags = kx::win::MB_YESNO;
    else if (buttons & mbCancel) flags = kx::win::MB_OKCANCEL;
    // kCaptions and kIcons are indexed by the dialog type; mtCustom uses the application title and
    // adds no icon.
    std::string caption = type == mtCustom ? Application->Title() : kCaptions[type];
    if (type != mtCustom) flags |= kIcons[type];
    return Application->MessageBox(text, caption, flags);
}

void ShowMessage(const std::string& text) { Application->MessageBox(text, Application->Title(), kx::win::MB_OK); }

bool TOpenDialog::Execute() {
    auto chosen = Services().chooseFiles(title_, filter_, options_ & ofAllowMultiSelect);
    // An empty list means cancelled, and FileName and Files keep their earlier values.
    if (chosen.empty()) return false;
    std::vector<std::string> files;
    unfit_.clear();
    for (const auto& name : chosen) {
        std::string shown;
        if (kx::win::Utf8ToCp936Exact(name, shown))
            files.push_back(shown);
        else
            unfit_.push_back(name);
    }
    files_.Assign(files);
    // When no chosen name converts, Execute still returns true, with Files and FileName empty and
    // the names in unfit_.
    fileName_ = files.empty() ? std::string() : files.front();
    return true;
}

}  // namespace vcl
