// The host's component registry and services, exercised in-process.
#include <gtest/gtest.h>

#include <deque>

#include "host/qxhost.h"

namespace {
using namespace kx::host;

// Text records join this module's chain when built, so they live as long as it.
QXMULTILANG g_a1("A1"), g_a2("A2"), g_b1("B1"), g_plain("default");

struct Counting : QxPerQuery<I_QXUNKNOWN> {
    bool Init() override { return true; }
};
// The default factory for test records. It builds a fresh per-query component on each call.
I_QXUNKNOWN* makeCounting() { return QxPerQueryFactory<Counting>(); }

// Records outside any module chain, owned by the test.
class Registry : public ::testing::Test {
protected:
    // The registry is reset before and after each test because the records live in records_ and
    // die with the fixture.
    void SetUp() override { ResetRegistry(); }
    void TearDown() override { ResetRegistry(); }
    // Builds a record that the test owns. next and both procs are cleared, so the registry sees
    // only the fields the test sets. initOk 0 marks a record whose init failed, and
    // CreateComponent refuses such a record.
    __QXCOMPONENTINFO* record(uint32_t priority, uint32_t id, QXFACTORYPROC factory = makeCounting,
                              int32_t initOk = 1) {
        auto& r = records_.emplace_back();
        r.next = nullptr;
        r.initProc = nullptr;
        r.exitProc = nullptr;
        r.factory = factory;
        r.priority = priority;
        r.id = id;
        r.initOk = initOk;
        return &r;
    }
    // A deque, because emplace_back at the end keeps earlier elements in place, so addresses
    // already registered stay valid.
    std::deque<__QXCOMPONENTINFO> records_;
};

// Expected order: priority 9 first. Then come the two priority-5 records, with the later one (id
// 3) ahead of the earlier one (id 1).
TEST_F(Registry, PriorityListHigherFirstAndLastRegisteredFirstAmongEquals) {
    auto* first5 = record(5, 1);
    auto* nine = record(9, 2);
    auto* second5 = record(5, 3);
    RegisterComponent(first5);
    RegisterComponent(nine);
    RegisterComponent(second5);
    std::vector<__QXCOMPONENTINFO*> order;
    for (auto* p = PriorityListHead(); p; p = p->next) order.push_back(p);
    EXPECT_EQ(order, (std::vector<__QXCOMPONENTINFO*>{nine, second5, first5}));
}

// 0x80000000 is negative as a signed 32-bit value. Sorted unsigned, id 1 comes first and
// 0x80000000 second.
TEST_F(Registry, IdsCompareUnsigned) {
    auto* high = record(QX_DEFAULT_PRIORITY, 0x80000000u);
    auto* low = record(QX_DEFAULT_PRIORITY, 1);
    RegisterComponent(high);
    RegisterComponent(low);
    ASSERT_EQ(IdArray().size(), 2u);
    EXPECT_EQ(IdArray()[0], low);
    EXPECT_EQ(IdArray()[1], high);
    QxPtr<I_QXUNKNOWN> found(CreateComponent(0x80000000u));
    EXPECT_TRUE(found);
    // Priorities compare unsigned too.
    auto* top = record(0x80000000u, 7);
    RegisterComponent(top);
    EXPECT_EQ(PriorityListHead(), top);
}

// Ids 1000, 993, down to 552 (1000 - 64*7) are registered in falling order. The 65th entry takes
// capacity from 64 to 128.
TEST_F(Registry, GrowsPastSixtyFourAndKeepsEveryEntryFindable) {
    for (uint32_t i = 0; i < 65; ++i) RegisterComponent(record(1, 1000 - i * 7));
    EXPECT_EQ(IdArray().size(), 65u);
    EXPECT_EQ(IdArrayCapacity(), 128u);
    for (uint32_t i = 0; i < 65; ++i) {
        QxPtr<I_QXUNKNOWN> c(CreateComponent(1000 - i * 7));
        EXPECT_TRUE(c) << i;
    }
    // Insertion must keep the id array sorted by id.
    EXPECT_TRUE(std::is_sorted(IdArray().begin(), IdArray().end(),
                               [](auto* a, auto* b) { return a->id < b->id; }));
}

// Each kind of miss gives null: an id never registered (11), a refused init (20), a null factory
// (30) and a factory that returns null (40).
TEST_F(Registry, MissesGiveNull) {
    EXPECT_EQ(CreateComponent(42), nullptr);  // nothing registered yet
    RegisterComponent(record(1, 10));
    RegisterComponent(record(1, 20, makeCounting, 0));  // init failed
    RegisterComponent(record(1, 30, nullptr));           // no factory
    RegisterComponent(record(1, 40, [] { return static_cast<I_QXUNKNOWN*>(nullptr); }));
    EXPECT_EQ(CreateComponent(11), nullptr);
    EXPECT_EQ(CreateComponent(20), nullptr);
    EXPECT_EQ(CreateComponent(30), nullptr);
    EXPECT_EQ(CreateComponent(40), nullptr);
    QxPtr<I_QXUNKNOWN> ok(CreateComponent(10));
    EXPECT_TRUE(ok);
}

// When two records share id 5, the newer one goes in ahead of the older one.
TEST_F(Registry, EqualIdLandsBeforeTheEarlierRecord) {
    auto* older = record(1, 5, makeCounting, 0);
    auto* newer = record(1, 5);
    RegisterComponent(older);
    RegisterComponent(newer);
    EXPECT_EQ(IdArray()[0], newer);
    // The binary search meets the middle entry (the older, refused record) first.
    EXPECT_EQ(CreateComponent(5), nullptr);
}

// Registering a again must not link it into the priority list a second time. The walk stops at 10
// steps, so a cycle fails the count instead of hanging.
TEST_F(Registry, RegisteringARecordTwiceMakesNoCycle) {
    auto* a = record(1, 1);
    auto* b = record(1, 2);
    RegisterComponent(a);
    RegisterComponent(b);
    RegisterComponent(a);
    int n = 0;
    for (auto* p = PriorityListHead(); p && n < 10; p = p->next) ++n;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(IdArray().size(), 2u);
}

// Two chains are built: A1 then A2, and B1 alone. The null hand-over and the repeat of a1 add
// nothing. The newest chain (B1) is read first, then A1 and A2.
TEST_F(Registry, StringChainsKeepModuleOrderNewestModuleFirst) {
    QXMULTILANG &a1 = g_a1, &a2 = g_a2, &b1 = g_b1;
    a1.next = &a2;
    a2.next = nullptr;
    b1.next = nullptr;
    AddStringChain(nullptr);
    AddStringChain(&a1);
    AddStringChain(&b1);
    AddStringChain(&a1);  // a second hand-over changes nothing
    QXMULTILANG* head = nullptr;
    EXPECT_EQ(GetStringChain(&head), &head);
    std::vector<std::string> order;
    // The cap of 10 ends the loop even if the chain were cyclic.
    for (auto* p = head; p && order.size() < 10; p = p->next) order.push_back(p->GetText());
    EXPECT_EQ(order, (std::vector<std::string>{"B1", "A1", "A2"}));
    // The links written into the global records are dropped from the registry before the test
    // ends.
    ResetRegistry();
}

// Both kinds of separator are cut at the last one. The deep case expects a folder of 502
// characters back whole.
TEST(HostFolder, CutsAtTheLastSeparatorAndKeepsLongPaths) {
    EXPECT_EQ(FolderOfPath("C:\\App\\Kestro.exe"), "C:\\App");
    EXPECT_EQ(FolderOfPath("/opt/kestro/Kestro"), "/opt/kestro");
    std::string deep = "/" + std::string(300, 'd') + "/" + std::string(200, 'e');
    EXPECT_EQ(FolderOfPath(deep + "/Kestro"), deep);
    // The host folder is never empty and has no trailing slash.
    EXPECT_FALSE(std::string(GetHostFolder()).empty());
    EXPECT_NE(std::string(GetHostFolder()).back(), '/');
}

// The id is STR_ followed by six hex digits. As the long case shows, the first two digits are the
// length & 0xFF: 300 gives 0x2C.
TEST(TextIds, WeightedSumOfTheBytes) {
    struct Case {
        const char* text;
        const char* id;
    } cases[] = {
        {"abc", "STR_0302AF"},
        {"\xCE\xC4\xBC\xFE", "STR_040950"},  // "文件" in code page 936
        {"", "STR_000000"},
    };
    for (const auto& c : cases) {
        // Twelve bytes hold the 11 characters of STR_ plus six digits, and the terminator.
        char id[12];
        QxMakeTextId(c.text, id);
        EXPECT_STREQ(id, c.id) << c.text;
    }
    std::string longText(300, 'x');
    char id[12];
    QxMakeTextId(longText.c_str(), id);
    EXPECT_EQ(std::string(id).substr(0, 6), "STR_2C");  // length 300 & 0xFF
}

// Only a backslash followed by n becomes a line feed. The doubled backslash and the lone trailing
// backslash are kept as written.
TEST(TextRecords, SetTextTurnsBackslashNIntoLineFeeds) {
    QXMULTILANG& t = g_plain;
    EXPECT_STREQ(t.GetText(), "default");
    t.SetText("one\\ntwo\\\\x\\");
    EXPECT_STREQ(t.GetText(), "one\ntwo\\\\x\\");
    char id[12];
    // GetId writes the same id the record holds in its id field.
    t.GetId(id);
    EXPECT_STREQ(id, t.id);
}

// These counters are static and kept for the whole run, so the test reads running totals.
struct SharedThing : QxShared<I_QXUNKNOWN, SharedThing> {
    static inline int destroyed = 0;
    static inline bool initResult = true;
    ~SharedThing() override { ++destroyed; }
    bool Init() override { return initResult; }
};

struct PerQueryThing : QxPerQuery<I_QXUNKNOWN> {
    static inline int destroyed = 0;
    ~PerQueryThing() override { ++destroyed; }
    bool Init() override { return true; }
};

// Both factory calls return one instance with a count of 2. The last Release destroys it and
// clears instance, so c is a new object, and releasing c brings destroyed to 2. When Init fails,
// the factory destroys what it built and returns null, which brings destroyed to 3.
TEST(Factories, SharedComponentIsCountedAndRebuiltAfterTheLastRelease) {
    auto* a = static_cast<SharedThing*>(QxSharedFactory<SharedThing>());
    auto* b = static_cast<SharedThing*>(QxSharedFactory<SharedThing>());
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(b->Release(), 1);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(SharedThing::destroyed, 1);
    EXPECT_EQ(SharedThing::instance, nullptr);
    I_QXUNKNOWN* c = QxSharedFactory<SharedThing>();
    EXPECT_NE(c, nullptr);
    c->Release();

    SharedThing::initResult = false;
    EXPECT_EQ(QxSharedFactory<SharedThing>(), nullptr);
    EXPECT_EQ(SharedThing::instance, nullptr);
    EXPECT_EQ(SharedThing::destroyed, 3);
    // Restored so that later factory calls in this binary succeed.
    SharedThing::initResult = true;
}

// Even after an AddRef, the single Release destroys a per-query component.
TEST(Factories, PerQueryComponentDiesOnItsOneRelease) {
    I_QXUNKNOWN* p = QxPerQueryFactory<PerQueryThing>();
    p->AddRef();
    p->Release();
    EXPECT_EQ(PerQueryThing::destroyed, 1);
    QxRelease(nullptr);  // a null interface is simply ignored
}

}  // namespace
