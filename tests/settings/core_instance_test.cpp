// CCoreInstance lets its mutex go so that another process sees it free.
#include <gtest/gtest.h>

#include "../platform/child.h"
#include "foundation/core_instance.h"
#include "platform/win32.h"

namespace {
using namespace kx::win;
using kx::test::Child;

const std::string kPeer = std::string(KX_BUILD_DIR) + "/tests/kx_core_instance_peer";

TEST(CoreInstance, ReleasingCoreInitedIsSeenByAnotherProcess) {
    Child holder({kPeer});
    ASSERT_EQ(holder.ReadLine().value_or("<nothing>"), "held 1 existed 0");
    HANDLE seen = CreateMutexA(true, "CORE_INITED");
    ASSERT_NE(seen, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(CloseHandle(seen));

    holder.WriteLine("release");
    ASSERT_EQ(holder.ReadLine().value_or("<nothing>"), "released");
    EXPECT_EQ(OpenMutexA("CORE_INITED"), 0u);
    // This process now makes it anew and owns it; the other sees that.
    auto* mine = kx::foundation::CCoreInstance::Create("CORE_INITED");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    {
        Child other({kPeer});
        EXPECT_EQ(other.ReadLine().value_or("<nothing>"), "held 1 existed 1");
        other.WriteLine("quit");
        EXPECT_EQ(other.Wait(), 0);
    }
    delete mine;
    EXPECT_EQ(OpenMutexA("CORE_INITED"), 0u);
    holder.WriteLine("quit");
    EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace
