// The component factories every module uses: what becomes of the object when
// Init fails or throws, and the shared instance under threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kestro/qxframework.h"

namespace {

enum class Outcome { Succeeds, Fails, Throws };

// Counts the objects alive now and the most that were ever alive together.
struct Live {
    // now counts the probes alive, most is the highest value now has ever reached, and built
    // counts every construction. Being static inline, these counters are shared by all four probe
    // types, so each test calls Reset before it starts.
    static inline std::atomic<int> now{0};
    static inline std::atomic<int> most{0};
    static inline std::atomic<int> built{0};
    Live() {
        ++built;
        const int n = ++now;
        int m = most.load();
        // Raises most to n without losing a larger value stored by another thread. A failed
        // compare_exchange_weak reloads m, and the loop stops once m is at least n. With most at 2
        // and n equal to 1, the loop never runs.
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
    }
    // Only now falls on destruction, so built and most still record what happened after every
    // probe is gone.
    ~Live() { --now; }
    static void Reset() { now = most = built = 0; }
};

Outcome g_outcome = Outcome::Succeeds;
// Throws raises a runtime_error whose text the first test compares; otherwise Init reports success
// only for Succeeds.
bool RunInit() {
    if (g_outcome == Outcome::Throws) throw std::runtime_error("init threw");
    return g_outcome == Outcome::Succeeds;
}

struct SharedProbe : QxShared<I_QXUNKNOWN, SharedProbe>, Live {
    bool Init() override { return RunInit(); }
};
struct PerQueryProbe : QxPerQuery<I_QXUNKNOWN>, Live {
    bool Init() override { return RunInit(); }
};

TEST(FactoryInit, AFailedOrThrowingInitLeavesNothingAlive) {
    struct Case {
        const char* name;
        QXFACTORYPROC factory;
        Outcome outcome;
    } cases[] = {
        {"shared, init fails", QxSharedFactory<SharedProbe>, Outcome::Fails},
        {"shared, init throws", QxSharedFactory<SharedProbe>, Outcome::Throws},
        {"per query, init fails", QxPerQueryFactory<PerQueryProbe>, Outcome::Fails},
        {"per query, init throws", QxPerQueryFactory<PerQueryProbe>, Outcome::Throws},
    };
    // After Reset, built equal to 1 means the factory constructed exactly one probe. Now equal to
    // 0 means that probe was destroyed when Init failed or threw.
    for (const auto& c : cases) {
        Live::Reset();
        g_outcome = c.outcome;
        I_QXUNKNOWN* got = nullptr;
        bool threw = false;
        try {
            got = c.factory();
        } catch (const std::runtime_error& e) {
            threw = true;
            EXPECT_STREQ(e.what(), "init threw") << c.name;
        }
        EXPECT_EQ(got, nullptr) << c.name;
        EXPECT_EQ(threw, c.outcome == Outcome::Throws) << c.name;
        EXPECT_EQ(Live::built.load(), 1) << c.name;
        EXPECT_EQ(Live::now.load(), 0) << c.name;
        EXPECT_EQ(SharedProbe::instance, nullptr) << c.name;

        // The factory works again afterwards: no lock or instance left behind.
        g_outcome = Outcome::Succeeds;
        // A second call with a succeeding Init must return an object, and now going from 1 to 0
        // around Release shows that dropping the only reference destroys it.
        I_QXUNKNOWN* next = c.factory();
        ASSERT_NE(next, nullptr) << c.name;
        EXPECT_EQ(Live::now.load(), 1) << c.name;
        next->Release();
        EXPECT_EQ(Live::now.load(), 0) << c.name;
    }
    g_outcome = Outcome::Succeeds;
}

// An Init that takes its time, so that concurrent factories overlap inside it.
struct SlowShared : QxShared<I_QXUNKNOWN, SlowShared>, Live {
    bool Init() override {
        // The 2 ms sleep keeps early threads inside Init while the others call the factory, which
        // is the window in which a second instance could be built.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }
};

TEST(FactoryThreads, ConcurrentCreationYieldsOneInstance) {
    Live::Reset();
    constexpr int kThreads = 8;
    std::vector<I_QXUNKNOWN*> got(kThreads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            got[i] = QxSharedFactory<SlowShared>();
        });
    // Threads spin on go until all are created, so their factory calls start together.
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [&](I_QXUNKNOWN* p) { return p == got[0]; }));
    EXPECT_EQ(Live::built.load(), 1);
    // One construction and a count equal to kThreads mean every call shared the one instance and
    // took one reference each. The eight Releases must then destroy it and clear instance.
    EXPECT_EQ(static_cast<SlowShared*>(got[0])->RefCount(), kThreads);
    for (I_QXUNKNOWN* p : got) p->Release();
    EXPECT_EQ(Live::now.load(), 0);
    EXPECT_EQ(SlowShared::instance, nullptr);
}

// Creation and the last Release racing each other: an instance on its way out
// is never handed out again, and two never live at once.
struct ChurnShared : QxShared<I_QXUNKNOWN, ChurnShared>, Live {
    bool Init() override { return true; }
};

TEST(FactoryThreads, CreateAndReleaseRacingNeverShareADyingInstance) {
    Live::Reset();
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::atomic<bool> go{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) {
                auto* p = static_cast<ChurnShared*>(QxSharedFactory<ChurnShared>());
                // A null result, or a count already below 1, means the factory handed out an
                // instance that was being released.
                if (!p || p->RefCount() < 1) ++bad;
                if (p) p->Release();
            }
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    // most staying at 1 over all rounds means no new instance was built while a dying one was
    // still alive.
    EXPECT_EQ(Live::most.load(), 1);
    EXPECT_EQ(Live::now.load(), 0);
    EXPECT_EQ(ChurnShared::instance, nullptr);
}

}  // namespace
