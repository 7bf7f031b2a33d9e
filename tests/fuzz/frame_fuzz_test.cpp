// Window-message frames from another process, mutated and sent over the
// window socket: a frame that does not hold together is dropped, a message
// reaches the window with the numbers the frame carried, WM_COPYDATA hands over
// exactly the bytes that came with it, and a good message after any garbage
// still gets its answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "mutator.h"
#include "platform/win32.h"

namespace {
using namespace kx::win;
using namespace kx::fuzz;
using Clock = std::chrono::steady_clock;

// The frame as it travels between processes (little-endian, 48 bytes, then cbData bytes).
struct Frame {
    uint32_t magic = 0x3157584B;
    uint32_t kind = 1;  // 1 send, 2 post, 3 reply
    uint32_t hwnd = 0;
    uint32_t msg = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    uint64_t dwData = 0;
    uint32_t cbData = 0;
    uint32_t flags = 0;  // 1: the bytes of a COPYDATASTRUCT follow
};
static_assert(sizeof(Frame) == 48);

constexpr UINT kSync = WM_USER + 9;

std::string Bytes(const Frame& f, const std::string& payload = "") {
    return std::string(reinterpret_cast<const char*>(&f), sizeof f) + payload;
}

struct Call {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::string copied;  // WM_COPYDATA: dwData, then the bytes
};

struct Receiver {
    HWND hwnd = 0;
    std::vector<Call> calls;
    const std::string* sent = nullptr;  // the frame of the case, to judge WM_COPYDATA by
};
Receiver g_rx;

LRESULT Proc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    Call call{msg, wParam, lParam, {}};
    if (msg == WM_COPYDATA) {
        Frame f{};
        if (g_rx.sent && g_rx.sent->size() >= sizeof f) std::memcpy(&f, g_rx.sent->data(), sizeof f);
        // Only a sent frame with its bytes may arrive here: the pointer is followed.
        if (!(f.kind == 1 && (f.flags & 1))) {
            ADD_FAILURE() << "WM_COPYDATA reached the window without its bytes";
            return 0;
        }
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        call.copied = std::to_string(cds->dwData) + ":" +
                      std::string(static_cast<const char*>(cds->lpData), cds->cbData);
    }
    g_rx.calls.push_back(call);
    return LRESULT(wParam + 1);
}

std::string SocketPath() { return RuntimeFolder() + "/windows/" + std::to_string(getpid()) + ".sock"; }

// Sends raw bytes on a new connection and serves it; answers the reply's bytes.
std::string Exchange(const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = SocketPath();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    shutdown(fd, SHUT_WR);  // no more bytes will come: a short frame is short now
    std::string reply;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        ProcessMessages();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            char b[256];
            ssize_t n = recv(fd, b, sizeof b, 0);
            if (n <= 0) break;
            reply.append(b, size_t(n));
            continue;
        }
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "no answer and no close";
            break;
        }
    }
    close(fd);
    ProcessMessages();  // posts are delivered from the loop
    return reply;
}

TEST(FrameFuzz, MutatedFramesAreDroppedOrDeliveredAsSent) {
    const RunPlan plan = Plan(1000);
    g_rx.hwnd = CreateWindowHandle("KxFuzzWindow", "fuzz", Proc);
    ASSERT_NE(g_rx.hwnd, 0u);

    std::vector<std::string> seeds;
    Frame f;
    f.hwnd = g_rx.hwnd;
    f.msg = WM_USER + 1;
    f.wParam = 41;
    f.lParam = -2;
    seeds.push_back(Bytes(f));
    f.kind = 2;
    f.msg = WM_USER + 2;
    seeds.push_back(Bytes(f));
    f.kind = 1;
    f.msg = WM_COPYDATA;
    f.lParam = 0;
    f.dwData = 7;
    f.flags = 1;
    f.cbData = 12;
    seeds.push_back(Bytes(f, "hello, peer!"));
    f.hwnd = HWND_BROADCAST;
    seeds.push_back(Bytes(f, "hello, peer!"));

    MutatorOptions options;
    options.shape = Shape::Binary;
    for (uint64_t c = 0; c < plan.cases; ++c) {
        if (plan.only >= 0 && c != uint64_t(plan.only)) continue;
        Rng rng(CaseSeed(plan.seed, "frame", c));
        const std::string bytes = Mutate(seeds[rng.Below(seeds.size())], rng, options);
        SCOPED_TRACE("KX_FUZZ_SEED=" + std::to_string(plan.seed) + " KX_FUZZ_CASE=" + std::to_string(c) +
                     "\nframe:\n" + Escaped(bytes));
        g_rx.calls.clear();
        g_rx.sent = &bytes;
        const std::string reply = Exchange(bytes);
        g_rx.sent = nullptr;

        Frame h{};
        std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
        const std::string payload = bytes.size() > sizeof h ? bytes.substr(sizeof h) : std::string();
        const bool whole = bytes.size() >= sizeof h && h.magic == 0x3157584B && (h.kind == 1 || h.kind == 2) &&
                           h.cbData <= payload.size();
        const bool toUs = h.hwnd == g_rx.hwnd || h.hwnd == HWND_BROADCAST;
        if (!whole || !toUs) {
            EXPECT_TRUE(g_rx.calls.empty()) << "a broken or foreign frame reached the window";
        }
        ASSERT_LE(g_rx.calls.size(), 1u);
        for (const Call& call : g_rx.calls) {
            EXPECT_EQ(call.msg, h.msg);
            EXPECT_EQ(call.wParam, WPARAM(h.wParam));
            if (call.msg == WM_COPYDATA && h.kind == 1 && (h.flags & 1))
                EXPECT_EQ(call.copied, std::to_string(h.dwData) + ":" + payload.substr(0, h.cbData));
            else
                EXPECT_EQ(call.lParam, LPARAM(h.lParam));
        }
        if (!g_rx.calls.empty() && h.kind == 1 && h.hwnd == g_rx.hwnd) {
            Frame r{};
            ASSERT_GE(reply.size(), sizeof r);
            std::memcpy(&r, reply.data(), sizeof r);
            EXPECT_EQ(r.kind, 3u);
            EXPECT_EQ(r.lParam, int64_t(h.wParam + 1));
        }

        // Whatever came before, a good send is answered.
        g_rx.calls.clear();
        Frame sync;
        sync.hwnd = g_rx.hwnd;
        sync.msg = kSync;
        sync.wParam = c;
        const std::string answer = Exchange(Bytes(sync));
        Frame r{};
        ASSERT_EQ(answer.size(), sizeof r);
        std::memcpy(&r, answer.data(), sizeof r);
        EXPECT_EQ(r.lParam, int64_t(c + 1));
        if (HasFailure()) break;
    }
    DestroyWindowHandle(g_rx.hwnd);
}

}  // namespace
