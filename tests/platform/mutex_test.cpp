// Named mutexes between processes: existence, "already existed", and the end
// of the object with its last holder, also when that holder is killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "child.h"
#include "platform/win32.h"
#include "testutil.h"

using namespace kx::win;
using kx::test::Child;
using kx::test::PeerProgram;

namespace {

std::string OpenElsewhere(const char* name) {
    return kx::test::RunProcess({PeerProgram(), "open-mutex", name}).out;
}

TEST(NamedMutex, CoreInitedIsSeenByOthersAndGoesWhenReleased) {
    Child a({PeerProgram(), "mutex", "CORE_INITED"});
    EXPECT_EQ(a.ReadLine().value_or("<nothing>"), "created 1 existed 0");
    EXPECT_EQ(OpenElsewhere("CORE_INITED"), "open 1\n");
    EXPECT_EQ(OpenElsewhere("core_inited"), "open 0\n");  // names keep their case

    HANDLE mine = OpenMutexA("CORE_INITED");
    EXPECT_NE(mine, 0u);
    EXPECT_FALSE(ReleaseMutex(mine));  // opened, not owned
    EXPECT_TRUE(CloseHandle(mine));
    EXPECT_FALSE(CloseHandle(mine));

    {
        // A second creator gets a handle and is told the mutex already existed.
        Child b({PeerProgram(), "mutex", "CORE_INITED"});
        EXPECT_EQ(b.ReadLine().value_or("<nothing>"), "created 1 existed 1");
    }
    HANDLE second = CreateMutexA(true, "CORE_INITED");
    EXPECT_NE(second, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(CloseHandle(second));

    a.WriteLine("release");
    EXPECT_EQ(a.ReadLine().value_or("<nothing>"), "released 1 closed 1");
    EXPECT_EQ(OpenElsewhere("CORE_INITED"), "open 0\n");
    EXPECT_EQ(OpenMutexA("CORE_INITED"), 0u);
}

TEST(NamedMutex, GoesWithAKilledHolder) {
    Child a({PeerProgram(), "mutex", "CORE_INITED"});
    EXPECT_EQ(a.ReadLine().value_or("<nothing>"), "created 1 existed 0");
    EXPECT_EQ(OpenElsewhere("CORE_INITED"), "open 1\n");
    a.Signal(SIGKILL);
    a.Wait();
    EXPECT_EQ(OpenElsewhere("CORE_INITED"), "open 0\n");
    HANDLE h = CreateMutexA(true, "CORE_INITED");
    EXPECT_NE(h, 0u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_FALSE(ReleaseMutex(h));  // released once only
    EXPECT_TRUE(CloseHandle(h));
}

TEST(NamedMutex, LastHandleInOneProcessEndsIt) {
    HANDLE first = CreateMutexA(false, "Kestro Mute");
    HANDLE second = OpenMutexA("Kestro Mute");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(OpenElsewhere("Kestro Mute"), "open 1\n");
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(OpenElsewhere("Kestro Mute"), "open 0\n");
}

TEST(NamedMutex, LongNamesWorkAndStayApart) {
    // 200 bytes: too long for a file name spelled in hex.
    std::string longA(199, 'L');
    std::string longB = longA;
    longA += 'A';
    longB += 'B';
    Child holder({PeerProgram(), "mutex", longA});
    EXPECT_EQ(holder.ReadLine().value_or("<nothing>"), "created 1 existed 0");
    EXPECT_EQ(OpenElsewhere(longA.c_str()), "open 1\n");
    EXPECT_EQ(OpenElsewhere(longB.c_str()), "open 0\n");  // differs only in its last byte
    HANDLE b = CreateMutexA(false, longB.c_str());
    ASSERT_NE(b, 0u);
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE a = CreateMutexA(false, longA.c_str());
    ASSERT_NE(a, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
    holder.WriteLine("release");
    EXPECT_EQ(holder.ReadLine().value_or("<nothing>"), "released 1 closed 1");
    EXPECT_EQ(OpenElsewhere(longA.c_str()), "open 0\n");

    // Short names keep the file they always had, so older holders still meet ours.
    HANDLE s = CreateMutexA(false, "Kx");
    ASSERT_NE(s, 0u);
    EXPECT_TRUE(std::filesystem::exists(RuntimeFolder() + "/mutex/m-4b78"));
    EXPECT_TRUE(CloseHandle(s));
}

}  // namespace
