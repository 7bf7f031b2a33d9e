// The host's DebugPrint reaches the debug viewer through the window layer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdarg>
#include <thread>

#include "child.h"
#include "host/qxhost.h"
#include "platform/win32.h"
#include "testutil.h"

namespace {

int32_t Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = kx::host::DebugPrint(format, args);
    va_end(args);
    return n;
}

TEST(DebugViewer, ReceivesDebugPrintWhileItIsOpen) {
    kx::test::TempDir noPackages;
    kx::host::SetHostFolderForTesting(noPackages.path());
    kx::host::SetDebugSink({kx::win::FindDebugViewer, kx::win::SendDebugText});

    // No viewer when the packages were loaded: nothing is sent.
    kx::host::LoadPackages();
    EXPECT_EQ(Print("%s", "0123456789"), 0);
    kx::host::UnloadPackages();

    kx::test::Child viewer({std::string(KX_BIN_DIR) + "/kxdebugview", "-v"});
    auto t0 = std::chrono::steady_clock::now();
    while (!kx::win::FindDebugViewer() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(kx::win::FindDebugViewer(), 0u);

    kx::host::LoadPackages();
    EXPECT_EQ(Print("%d%s", 12345, "67890"), 10);
    EXPECT_EQ(viewer.ReadLine().value_or("<nothing>"), "[11] 1234567890");
    EXPECT_EQ(Print("\xD6\xD0"), 2);
    EXPECT_EQ(viewer.ReadLine().value_or("<nothing>"), "[3] \xE4\xB8\xAD");

    // The viewer goes: the next print gives 0 at once, and so does every later one.
    viewer.Signal(SIGKILL);
    viewer.Wait();
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Print("gone"), 0);
    EXPECT_EQ(Print("gone"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    kx::host::UnloadPackages();
}

}  // namespace
