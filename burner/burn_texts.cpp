// The only place of this package that makes texts, so their order holds.
#include "burner/burn_texts.h"

#include "kestro/qxframework.h"
#include <cstdlib>

#include "platform/files.h"
#include "platform/win32.h"

namespace kx::dravik {
namespace {
// BurnMessage(n) reads entry n - 1, so the first entry is text 1 and the last is text 16; the
// array's size and this order fix which wording each number gives.
QXMULTILANG g_burnMessages[16] = {
    QXMULTILANG("Fail in burning!"),
    QXMULTILANG("Please select files to burn!"),
    QXMULTILANG("Please insert disc!"),
    QXMULTILANG("Fail in detecting burn device!"),
    QXMULTILANG("Please insert disc and refurbish the disc info!"),
    QXMULTILANG("Fail in adding files!"),
    QXMULTILANG(u8"开始写入..."),
    QXMULTILANG(u8"速度: "),
    QXMULTILANG(u8"设备: "),
    QXMULTILANG(u8"刻录成功！"),
    QXMULTILANG(u8"测试写."),
    QXMULTILANG(u8"用户中止！"),
    QXMULTILANG(u8"已添加文件"),
    QXMULTILANG(u8"要覆盖吗？"),
    QXMULTILANG(u8"真的要取消吗？此操作可能导致光驱运行异常!!"),
    QXMULTILANG(u8"盘片类型: "),
};
// After the sixteen, so their keys and order stay.
QXMULTILANG g_imageFileText(u8"映像文件: ");
// Handed out by UnfitNameText; callers list the refused names after it, one a line.
QXMULTILANG g_unfitNameText(
    "Kestro cannot burn this: its name has a character outside code page 936, the Chinese character set Kestro "
    "keeps its texts in (shown below as its code). It was not added. Rename it and add it again:");
}  // namespace

const char* ImageFileText() { return g_imageFileText.GetText(); }
const char* UnfitNameText() { return g_unfitNameText.GetText(); }

// Returns "" unless the device item starts with "z::" (rfind at position 0 is a prefix test). It
// then takes the first that applies: a non-empty KX_BURN_IMAGE, the registry's non-empty string
// value "Path", $XDG_DATA_HOME/kestro/disc.iso when that variable is absolute, and
// $HOME/.local/share/kestro/disc.iso. For example, XDG_DATA_HOME="/d" gives "/d/kestro/disc.iso",
// while a relative "d" falls through to HOME.
std::string RecorderImageFile(const std::string& deviceItem) {
    // The burning engine's image recorder: its letter, and its file by the engine's rule.
    if (deviceItem.rfind("z::", 0) != 0) return {};
    if (const char* env = std::getenv("KX_BURN_IMAGE"); env && *env) return env;
    kx::win::HKEY key = 0;
    if (kx::win::RegOpenKeyExA(kx::win::HKEY_CURRENT_USER, "Software\\Harlun\\Tovana\\ImageRecorder", &key) ==
        kx::win::ERROR_SUCCESS) {
        char path[300] = {};
        // The size passed is one short of the buffer, so the zeroed last byte stays a terminator
        // even when the stored value fills the read.
        DWORD type = 0, size = sizeof path - 1;
        // The value counts only when the read succeeds, it is a string type and it is not empty;
        // the key is closed before either outcome, and a miss falls back to the environment.
        bool found = kx::win::RegQueryValueExA(key, "Path", &type, reinterpret_cast<BYTE*>(path), &size) ==
                         kx::win::ERROR_SUCCESS &&
                     type == kx::win::REG_SZ && path[0];
        kx::win::RegCloseKey(key);
        if (found) return path;
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::string(data) + "/kestro/disc.iso";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/kestro/disc.iso";
    return {};
}

// The first reason found wins: a file that is the image, checked with SameFile, comes before the
// folder test. A negative FolderHolding result, or no chosen folder, means no refusal.
std::string DvdImageRefusal(const std::string& deviceItem, const std::string& chosenFolder,
                            const std::vector<std::string>& files) {
    const std::string image = RecorderImageFile(deviceItem);
    if (image.empty()) return {};
    for (const std::string& file : files)
        if (kx::win::SameFile(image, file))
            return "the image \"" + image + "\" would overwrite \"" + file + "\", which is being burned";
    if (chosenFolder.empty() || kx::win::FolderHolding(image, {chosenFolder}) < 0) return {};
    return "the image \"" + image + "\" would be written into \"" + chosenFolder + "\", the folder being burned";
}

// Numbers outside 1..16 give "" instead of reaching past the array; 16 reads entry 15.
const char* BurnMessage(int number) {
    if (number < 1 || number > 16) return "";
    return g_burnMessages[number - 1].GetText();
}

// Only the pointer type changes; char8_t and char have the same representation, so u8 literals
// pass straight to the converter.
std::string Utf8ToCp936Text(const char8_t* utf8) {
    return kx::win::Utf8ToCp936(reinterpret_cast<const char*>(utf8));
}

}  // namespace kx::dravik
