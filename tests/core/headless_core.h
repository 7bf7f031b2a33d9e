// What the Kestro program supplies to its core, for test programs that run the
// core without it: the core's texts, the core's record and a
// preview window without a screen. Include it in exactly one source file.
#pragma once
#include "core/cxcore.h"
#include "core/kestro_texts.h"
#include "host/qxhost.h"
#include "kestro/I_VIDEOWINDOW.h"
#include "kestro/ids.h"

namespace kx::host {
QXMULTILANG TxtOverwriteFirst(u8"文件");
QXMULTILANG TxtOverwriteLast(u8"已存在,是否覆盖？");
QXMULTILANG TxtAuthorFailed("The DVD folder could not be authored:");
QXMULTILANG TxtAuthorAgain("The recording is kept.");
QXMULTILANG TxtAuthorCaption("Warning");
QXMULTILANG TxtFolderNotCp936("The folder's name does not fit code page 936:");
QXMULTILANG TxtFolderQuestion("The folder to make holds '?':");
QXMULTILANG TxtFolderTooLong("The folder's path is too long (at most %s bytes):");
}  // namespace kx::host

namespace kx::test {

// Holds the renderer only: enough for the core, and the engine keeps its last
// picture for snapshots either way.
struct HeadlessVideoWindow : QxPerQuery<I_VIDEOWINDOW> {
    I_CAPTURERENDERER* renderer = nullptr;
    ~HeadlessVideoWindow() override { Detach(); }
    bool Init() override { return true; }
    bool Attach(I_CAPTURERENDERER* r, HWND, const char* title, int32_t, int32_t, int32_t, int32_t) override {
        Detach();
        renderer = r;
        return r && title;
    }
    void Detach() override {
        if (renderer) renderer->Release();
        renderer = nullptr;
    }
    void ForwardMessage(UINT, WPARAM, LPARAM) override {}
    void AddListener(VideoWindowListener, void*) override {}
    void RemoveListener(void*) override {}
    HWND GetWindowHandle() override { return 0; }
};

}  // namespace kx::test

// Connected by the loader before any package, as the program's own records are.
namespace {
__QXCOMPONENTINFO g_headlessCoreRecord(QX_DEFAULT_PRIORITY, kx::id::XCore, &kx::host::CreateXCore);
__QXCOMPONENTINFO g_headlessWindowRecord(QX_DEFAULT_PRIORITY, kx::id::VideoWindow,
                                         &QxPerQueryFactory<kx::test::HeadlessVideoWindow>);
}  // namespace
