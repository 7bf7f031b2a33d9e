// Windows and messages: a per-process window table, published for the other
// processes of the user as a file, and one Unix socket per process that
// carries sends and posts between processes. Sends are served on the UI
// thread: from Qt's event loop through a socket notifier, and from inside a
// waiting send (so two processes sending to each other do not deadlock).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/internal.h"
#include "platform/win32.h"

namespace kx::win {
namespace {
using Clock = std::chrono::steady_clock;
using detail::IEquals;

// Checked in both directions: a request whose header lacks it is dropped unanswered, and a reply
// without it counts as a failed call.
constexpr uint32_t kMagic = 0x3157584B;  // "KXW1"
// A send waits for a reply frame; a post is closed by the receiver without any reply.
constexpr uint32_t kKindSend = 1, kKindPost = 2, kKindReply = 3;
// kFlagCopyData means a COPYDATASTRUCT's bytes follow the header. kFlagFound in a reply means the
// target window existed in the serving process.
constexpr uint32_t kFlagCopyData = 1, kFlagFound = 2;
// Caps cbData at 64 MiB for both sender and server, so one frame cannot make the server allocate
// more.
constexpr uint32_t kMaxPayload = 64u << 20;
constexpr int kServeIoMs = 2000;  // a peer gets this long to hand over a request or take a reply
// Posts get this fixed limit, whatever SetSendTimeout holds.
constexpr int kPostTimeoutMs = 2000;

// Sent as raw bytes between processes of the same machine, so both sides share its layout, and the
// static_assert pins the size. hwnd is 32 bits on the wire; allocateHandle keeps handles below
// 0x80000000.
struct FrameHeader {
    uint32_t magic;
    uint32_t kind;
    uint32_t hwnd;
    uint32_t msg;
    uint64_t wParam;
    int64_t lParam;  // the result in a reply
    uint64_t dwData;
    uint32_t cbData;
    uint32_t flags;
};
static_assert(sizeof(FrameHeader) == 48);

struct Window {
    std::string cls;
    std::string title;
    // Held by shared_ptr so that a call in progress keeps the procedure alive even if
    // DestroyWindowHandle erases the entry meanwhile.
    std::shared_ptr<WindowProc> proc;
};

struct Posted {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

std::mutex g_mu;  // the window table and the fields below
std::map<HWND, Window> g_windows;
std::map<HWND, pid_t> g_remoteOwner;  // handles are never reused, so this cache stays true
// Results of RegisterWindowMessageA, keyed by the lowercased name.
std::map<std::string, UINT> g_messageIds;
std::deque<Posted> g_pendingPosts;  // posted before an application existed
// The thread that created the first window. It stands for the UI thread while no QCoreApplication
// exists.
std::thread::id g_firstWindowThread;
std::atomic<UINT> g_sendTimeout{20000};

std::mutex g_presenceMu;  // starting the listener and publishing the table
std::atomic<int> g_listenFd{-1};
// Kept open for the process's lifetime: the exclusive flock on it is what tells other processes
// this one is alive.
int g_lockFd = -1;
// Set once presence has started. While it is empty, nothing is published.
std::string g_procDir;

// Sends from worker threads of this process wait here for the UI thread, which
// runs them from its event loop or from inside a send of its own.
std::mutex g_callsMu;
std::deque<std::function<void()>> g_calls;
int g_wakeFd = -1;  // an eventfd, readable while calls wait

// Made on first use. If eventfd fails, this stays -1 and is tried again on the next call.
int wakeFd() {
    std::lock_guard lock(g_callsMu);
    if (g_wakeFd < 0) g_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return g_wakeFd;
}

// Swaps the queue out under the lock and reads the eventfd to reset its counter. The calls then
// run outside the lock, so a call may queue more work, which waits for the next wake.
void runQueuedCalls() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(g_callsMu);
        calls.swap(g_calls);
        uint64_t n;
        if (g_wakeFd >= 0 && read(g_wakeFd, &n, sizeof n) < 0) {
        }
    }
    for (auto& call : calls) call();
}

// Registered once when the program starts; Bridge::event recognises posted messages by this type.
const QEvent::Type kPostedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct PostedEvent : QEvent {
    explicit PostedEvent(const Posted& p) : QEvent(kPostedEvent), posted(p) {}
    Posted posted;
};

std::mutex g_handlerMu;
std::function<void(std::exception_ptr)> g_procExceptionHandler;

// The handler is copied under the lock and called outside it, so a handler may replace itself.
// Anything the handler itself throws is caught and printed as well.
void reportProcException(std::exception_ptr e) {
    std::function<void(std::exception_ptr)> handler;
    {
        std::lock_guard lock(g_handlerMu);
        handler = g_procExceptionHandler;
    }
    try {
        if (handler) {
            handler(e);
            return;
        }
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "kxplatform: window procedure failed: %s\n", ex.what());
    } catch (...) {
        std::fprintf(stderr, "kxplatform: window procedure failed\n");
    }
}

// A call from the loop: nothing thrown may leave it.
LRESULT callGuarded(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* found);

void acceptPending();
LRESULT callLocal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* found);

// Lives in the application's thread: delivers posted messages and watches the socket.
class Bridge : public QObject {
public:
    explicit Bridge(QObject* parent) : QObject(parent) {}
    // A second listener is ignored once a notifier exists, so repeated attaches are harmless.
    void attachListener(int fd) {
        if (notifier_ || fd < 0) return;
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [] { acceptPending(); });
    }
    // Posted messages go through callGuarded, so an exception never leaves the event loop. Every
    // other event goes to QObject.
    bool event(QEvent* e) override {
        if (e->type() == kPostedEvent) {
            const Posted& p = static_cast<PostedEvent*>(e)->posted;
            callGuarded(p.hwnd, p.msg, p.wParam, p.lParam, nullptr);
            return true;
        }
        return QObject::event(e);
    }

private:
    QSocketNotifier* notifier_ = nullptr;
};

std::mutex g_bridgeMu;
QPointer<Bridge> g_bridge;

bool onAppThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The bridge of the running application; made on its thread, null elsewhere until then.
Bridge* bridge() {
    // Made lazily and only on the application's thread, as the application's child. On any other
    // thread this returns the existing bridge or null. The listener is attached at creation if
    // presence has already started.
    auto* app = QCoreApplication::instance();
    if (!app) return nullptr;
    std::lock_guard lock(g_bridgeMu);
    if (!g_bridge && QThread::currentThread() == app->thread()) {
        g_bridge = new Bridge(app);
        g_bridge->attachListener(g_listenFd.load());
    }
    return g_bridge.data();
}

void postToBridge(const Posted& p) {
    // Without a bridge, the post waits in g_pendingPosts. When an application exists, a queued
    // ProcessMessages on its thread will drain it.
    if (Bridge* b = bridge()) {
        QCoreApplication::postEvent(b, new PostedEvent(p));
        return;
    }
    {
        std::lock_guard lock(g_mu);
        g_pendingPosts.push_back(p);
    }
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [] { ProcessMessages(); }, Qt::QueuedConnection);
    }
}

// With no application, bridge() is null and the posts are called directly on the calling thread,
// in order.
void drainPendingPosts() {
    std::deque<Posted> posts;
    {
        std::lock_guard lock(g_mu);
        posts.swap(g_pendingPosts);
    }
    Bridge* b = bridge();
    for (const Posted& p : posts) {
        if (b)
            QCoreApplication::postEvent(b, new PostedEvent(p));
        else
            callGuarded(p.hwnd, p.msg, p.wParam, p.lParam, nullptr);
    }
}

// Registered through Q_COREAPP_STARTUP_FUNCTION, so it runs when the application is constructed
// and posts made before then get delivered.
void onApplicationStart() {
    bridge();
    drainPendingPosts();
}

bool isUiThread() {
    // Without an application, the UI thread is the one that made the first window, or any thread
    // before a window exists.
    if (QCoreApplication::instance()) return onAppThread();
    std::lock_guard lock(g_mu);
    return g_firstWindowThread == std::thread::id() ||
           g_firstWindowThread == std::this_thread::get_id();
}

// ---- files of the runtime folder --------------------------------------------

std::string procDir() {
    std::string dir = RuntimeFolder() + "/windows";
    // The folder is made private to the user (0700).
    detail::MakeFolders(dir, 0700);
    return dir;
}

// Tabs and newlines would break the listing's field and line split, and a backslash is doubled so
// that unescapeField can reverse it. Example: "a\tb" becomes "a\\tb".
std::string escapeField(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '\\': r += "\\\\"; break;
            case '\t': r += "\\t"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            default: r += c;
        }
    }
    return r;
}

// An unknown escape yields the character itself, and a lone trailing backslash is kept as it is.
std::string unescapeField(std::string_view s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            r += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            r += s[i];
        }
    }
    return r;
}

struct ListedWindow {
    HWND hwnd;
    std::string cls;
    std::string title;
};

// Each line is a hex handle, a tab, the class, a tab and the title. A line with fewer than two
// tabs, or a handle that parses as 0, is skipped.
std::vector<ListedWindow> parseListing(const std::string& text) {
    std::vector<ListedWindow> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a cut line is not trusted
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        size_t t1 = line.find('\t');
        size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        ListedWindow w;
        w.hwnd = static_cast<HWND>(std::strtoul(std::string(line.substr(0, t1)).c_str(), nullptr, 16));
        w.cls = unescapeField(line.substr(t1 + 1, t2 - t1 - 1));
        w.title = unescapeField(line.substr(t2 + 1));
        if (w.hwnd) out.push_back(std::move(w));
    }
    return out;
}

// Rewrites this process's listing; called with g_presenceMu held.
void publishLocked() {
    // An empty g_procDir means presence never started, so no listing is written.
    if (g_procDir.empty()) return;
    std::string text;
    {
        std::lock_guard lock(g_mu);
        char num[16];
        for (const auto& [hwnd, w] : g_windows) {
            // Eight hex digits; parseListing reads them back in base 16.
            std::snprintf(num, sizeof num, "%08x", hwnd);
            text += num;
            text += '\t' + escapeField(w.cls) + '\t' + escapeField(w.title) + '\n';
        }
    }
    // The file is named "<pid>.windows" and has mode 0600; peerWindows reads it by the owning pid.
    detail::WriteFileAtomic(g_procDir + "/" + std::to_string(getpid()) + ".windows", text, 0600,
                            false);
}

void publish() {
    std::lock_guard lock(g_presenceMu);
    publishLocked();
}

// A static object: at normal process exit it removes this process's socket, listing and lock file,
// but only if the lock was taken.
struct PresenceCleanup {
    ~PresenceCleanup() {
        if (g_lockFd < 0) return;
        std::string base = g_procDir + "/" + std::to_string(getpid());
        unlink((base + ".sock").c_str());
        unlink((base + ".windows").c_str());
        unlink((base + ".lock").c_str());
    }
} g_presenceCleanup;

// Takes this process's place in the runtime folder: a lock file held for life
// (others see us alive while it is locked) and a listening socket.
bool startPresenceLocked() {
    // Returns at once after the socket is listening, so it is called on every CreateWindowHandle.
    if (g_listenFd.load() >= 0) return true;
    std::string dir = procDir();
    std::string base = dir + "/" + std::to_string(getpid());
    if (g_lockFd < 0) {
        // After the blocking flock, the path is stat'ed again. If livePeers in another process
        // unlinked the file between open and flock, the inodes differ and the loop tries again, up
        // to 100 times.
        for (int attempt = 0; attempt < 100 && g_lockFd < 0; ++attempt) {
            int fd = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            struct stat held{}, now{};
            if (flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 &&
                stat((base + ".lock").c_str(), &now) == 0 && held.st_ino == now.st_ino) {
                g_lockFd = fd;
            } else {
                close(fd);
            }
        }
        if (g_lockFd < 0) return false;
    }
    g_procDir = dir;
    std::string sockPath = base + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL.
    if (sockPath.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "kxplatform: runtime folder path too long for a socket: %s\n",
                     sockPath.c_str());
        return false;
    }
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    // Removes a socket left behind by an earlier process with the same pid, so bind can succeed.
    unlink(sockPath.c_str());
    // Non-blocking, so acceptPending can loop until accept reports no waiting connection.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return false;
    }
    // Only the owner can connect; sameUser checks every connection again.
    chmod(sockPath.c_str(), 0600);
    g_listenFd.store(fd);
    // The socket notifier must live on the application's thread, so from any other thread the
    // attach is queued there.
    if (auto* app = QCoreApplication::instance()) {
        if (onAppThread()) {
            if (Bridge* b = bridge()) b->attachListener(fd);
        } else {
            QMetaObject::invokeMethod(
                app, [fd] { if (Bridge* b = bridge()) b->attachListener(fd); },
                Qt::QueuedConnection);
        }
    }
    return true;
}

// Other live processes of the user that take part; the remains of dead ones are removed.
std::vector<pid_t> livePeers() {
    std::vector<pid_t> peers;
    std::string dir = procDir();
    DIR* d = opendir(dir.c_str());
    if (!d) return peers;
    pid_t self = getpid();
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Only names of the form "<pid>.lock" count; a process takes part through its lock file.
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".lock") != 0) continue;
        char* end = nullptr;
        long pid = std::strtol(name.c_str(), &end, 10);
        // strtol must stop right at ".lock", so a name such as "12x.lock" is skipped, as is this
        // process's own file.
        if (pid <= 0 || std::string(end) != ".lock" || pid == self) continue;
        std::string base = dir + "/" + std::to_string(pid);
        int fd = open((base + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A shared, non-blocking lock succeeds only while no process holds the exclusive lock,
        // meaning the owner has exited. close(fd) below releases this shared lock again.
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            // Nobody holds it: the process is gone (perhaps killed); clear its traces.
            unlink((base + ".windows").c_str());
            unlink((base + ".sock").c_str());
            unlink((base + ".lock").c_str());
        } else {
            peers.push_back(static_cast<pid_t>(pid));
        }
        close(fd);
    }
    closedir(d);
    // Sorted by pid, so peers are searched in a fixed order.
    std::sort(peers.begin(), peers.end());
    return peers;
}

std::vector<ListedWindow> peerWindows(pid_t pid) {
    std::string text;
    // A missing listing yields no windows.
    if (!detail::ReadWholeFile(procDir() + "/" + std::to_string(pid) + ".windows", text)) return {};
    return parseListing(text);
}

pid_t remoteOwner(HWND hwnd) {
    {
        std::lock_guard lock(g_mu);
        auto it = g_remoteOwner.find(hwnd);
        if (it != g_remoteOwner.end()) return it->second;
    }
    // Misses are not cached, so a window that appears later is still found. The scan reads every
    // live peer's listing until one lists the handle.
    for (pid_t pid : livePeers()) {
        for (const auto& w : peerWindows(pid)) {
            if (w.hwnd == hwnd) {
                std::lock_guard lock(g_mu);
                g_remoteOwner[hwnd] = pid;
                return pid;
            }
        }
    }
    return 0;
}

// ---- the wire ------------------------------------------------------------------

int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to the range 0..2^30 so that it fits poll's int timeout.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until fd is ready; on the UI thread it serves incoming sends meanwhile
// (from other processes and from this process's worker threads).
bool waitReady(int fd, short events, Clock::time_point deadline, bool serve) {
    int callFd = serve ? wakeFd() : -1;
    for (;;) {
        int listenFd = serve ? g_listenFd.load() : -1;
        pollfd p[3] = {{fd, events, 0}, {callFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        int left = msLeft(deadline);
        // With serve false, only the first descriptor is polled.
        int n = poll(p, serve ? 3 : 1, left);  // negative descriptors are skipped
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // When fd is ready, this returns at once; requests are served in a round only when fd was
        // not ready in it.
        if (p[0].revents) return true;
        if (serve && (p[1].revents & POLLIN)) runQueuedCalls();
        if (serve && (p[2].revents & POLLIN)) acceptPending();
        // A left of 0 means the deadline had passed, but one last poll with a zero timeout still
        // gave fd a chance.
        if (left == 0) return false;
    }
}

bool sendAll(int fd, const void* data, size_t size, Clock::time_point deadline, bool serve) {
    auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE, which ends the send, instead of raising
        // SIGPIPE.
        ssize_t n = ::send(fd, p + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReady(fd, POLLOUT, deadline, serve)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool recvAll(int fd, void* data, size_t size, Clock::time_point deadline, bool serve) {
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, p + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return false;  // the peer closed (or died)
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitReady(fd, POLLIN, deadline, serve)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool sameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the uid of the process at the other end of the socket.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

LRESULT callLocal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* found) {
    std::shared_ptr<WindowProc> proc;
    {
        std::lock_guard lock(g_mu);
        auto it = g_windows.find(hwnd);
        if (it != g_windows.end()) proc = it->second.proc;
    }
    // found is true whenever the handle is in the table, even if its procedure is empty, in which
    // case the result is 0. Exceptions pass through to the caller.
    if (found) *found = proc != nullptr;
    if (!proc || !*proc) return 0;
    return (*proc)(hwnd, msg, wParam, lParam);
}

LRESULT callGuarded(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* found) {
    try {
        return callLocal(hwnd, msg, wParam, lParam, found);
    } catch (...) {
        reportProcException(std::current_exception());
        return 0;
    }
}

// A snapshot, so procedures can create or destroy windows during a broadcast without g_mu being
// held.
std::vector<HWND> localHandles() {
    std::vector<HWND> handles;
    std::lock_guard lock(g_mu);
    for (const auto& [hwnd, w] : g_windows) handles.push_back(hwnd);
    return handles;
}

void broadcastLocal(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Unguarded: the first exception stops the broadcast and reaches the caller.
    for (HWND h : localHandles()) callLocal(h, msg, wParam, lParam, nullptr);
}

void broadcastGuarded(UINT msg, WPARAM wParam, LPARAM lParam) {
    for (HWND h : localHandles()) callGuarded(h, msg, wParam, lParam, nullptr);
}

// Takes one request from a connection and answers it (UI thread).
void serveConnection(int fd) {
    // A connection from another uid is closed without an answer.
    if (!sameUser(fd)) {
        close(fd);
        return;
    }
    // One deadline covers both the header and the payload. Serving is off here, so serving does
    // not nest inside serving.
    auto deadline = Clock::now() + std::chrono::milliseconds(kServeIoMs);
    FrameHeader h{};
    // Bytes come only with a sent WM_COPYDATA: on any other message the window
    // would get our address in place of the number the peer wrote.
    if (!recvAll(fd, &h, sizeof h, deadline, false) || h.magic != kMagic ||
        (h.kind != kKindSend && h.kind != kKindPost) || h.cbData > kMaxPayload ||
        ((h.flags & kFlagCopyData) && (h.kind != kKindSend || h.msg != WM_COPYDATA))) {
        close(fd);
        return;
    }
    std::vector<char> payload(h.cbData);
    if (h.cbData && !recvAll(fd, payload.data(), payload.size(), deadline, false)) {
        close(fd);
        return;
    }
    // The poster is not waiting: the connection closes first, and the message is queued for the
    // event loop instead of being called here.
    if (h.kind == kKindPost) {
        close(fd);
        if (h.hwnd == HWND_BROADCAST) {
            for (HWND hw : localHandles()) postToBridge({hw, h.msg, static_cast<WPARAM>(h.wParam), h.lParam});
        } else {
            postToBridge({h.hwnd, h.msg, static_cast<WPARAM>(h.wParam), h.lParam});
        }
        return;
    }
    // The payload is ours for the duration of the call, as the original's copy was.
    COPYDATASTRUCT cds{};
    // The peer's number is passed on as lParam unless the frame carries copy data.
    LPARAM lParam = static_cast<LPARAM>(h.lParam);
    if (h.flags & kFlagCopyData) {
        cds.dwData = static_cast<uintptr_t>(h.dwData);
        cds.cbData = h.cbData;
        // lpData points into payload, which lives only until this function returns.
        cds.lpData = h.cbData ? payload.data() : nullptr;
        lParam = reinterpret_cast<LPARAM>(&cds);
    }
    // Stays true for a broadcast; remoteCall also accepts a broadcast reply without the flag.
    bool found = true;
    LRESULT result = 0;
    // An exception never travels to another process.
    if (h.hwnd == HWND_BROADCAST)
        broadcastGuarded(h.msg, static_cast<WPARAM>(h.wParam), lParam);
    else
        result = callGuarded(h.hwnd, h.msg, static_cast<WPARAM>(h.wParam), lParam, &found);
    FrameHeader reply{};
    reply.magic = kMagic;
    reply.kind = kKindReply;
    reply.hwnd = h.hwnd;
    reply.msg = h.msg;
    reply.lParam = result;
    reply.flags = found ? kFlagFound : 0;
    // A reply that cannot be delivered is dropped; the sender then fails on its own deadline.
    sendAll(fd, &reply, sizeof reply, Clock::now() + std::chrono::milliseconds(kServeIoMs), false);
    close(fd);
}

// Serves each connection waiting in the backlog in turn, until accept reports none left or fails.
void acceptPending() {
    int listenFd = g_listenFd.load();
    if (listenFd < 0) return;
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        serveConnection(fd);
    }
}

// Hands a send or post to another process; false when it is gone or did not answer.
bool remoteCall(pid_t pid, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool post,
                UINT timeoutMs, LRESULT* result) {
    *result = 0;
    // Only a send from the UI thread serves incoming requests while it waits; posts and worker
    // threads just wait.
    bool serve = !post && isUiThread();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string path = procDir() + "/" + std::to_string(pid) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    FrameHeader h{};
    h.magic = kMagic;
    h.kind = post ? kKindPost : kKindSend;
    h.hwnd = hwnd;
    h.msg = msg;
    h.wParam = wParam;
    h.lParam = lParam;
    const COPYDATASTRUCT* cds = nullptr;
    // Only a sent WM_COPYDATA with a non-null lParam carries bytes. The wire lParam is set to 0
    // because a local address means nothing in another process.
    if (msg == WM_COPYDATA && !post) {
        cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds) {
            // Example: cbData 5 with a null lpData returns false before any connection is made.
            if (cds->cbData > kMaxPayload || (cds->cbData && !cds->lpData)) return false;
            h.flags |= kFlagCopyData;
            h.dwData = cds->dwData;
            h.cbData = cds->cbData;
            h.lParam = 0;
        }
    }

    int fd = -1;
    for (;;) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        // A non-blocking connect on a Unix socket completes or fails at once; EAGAIN there means
        // the listen backlog is full.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        int err = errno;
        close(fd);
        fd = -1;
        // A full backlog means a busy peer: try again until the deadline; anything else means gone.
        if ((err != EAGAIN && err != EINTR) || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Serving meanwhile keeps two processes from blocking each other when the busy peer is
        // itself sending to us.
        if (serve) acceptPending();
    }
    // The client side checks the uid too, so nothing is written to a socket owned by another user.
    bool ok = sameUser(fd) && sendAll(fd, &h, sizeof h, deadline, serve) &&
              (!h.cbData || sendAll(fd, cds->lpData, h.cbData, deadline, serve));
    if (ok && !post) {
        FrameHeader reply{};
        ok = recvAll(fd, &reply, sizeof reply, deadline, serve) && reply.magic == kMagic &&
             reply.kind == kKindReply;
        if (ok) {
            *result = static_cast<LRESULT>(reply.lParam);
            // A reply without kFlagFound means the peer no longer has that window. That counts as
            // failure except for a broadcast.
            ok = (reply.flags & kFlagFound) != 0 || hwnd == HWND_BROADCAST;
        }
    }
    close(fd);
    return ok;
}

// A send from a worker thread runs on the UI thread; the worker waits.
LRESULT marshalToUi(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, bool* ok) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        // The worker and the UI thread move this stage forward under m; stage 2 is set only by the
        // worker, and only while the stage is still 0.
        int stage = 0;  // 0 waiting, 1 running, 2 given up, 3 done
        LRESULT result = 0;
    };
    auto st = std::make_shared<State>();
    // Holds st by shared_ptr, so the state outlives a worker that has given up and returned.
    auto call = [st, hwnd, msg, wParam, lParam] {
        {
            std::lock_guard lock(st->m);
            // The worker gave up, and its lParam may point into a stack that is gone, so the
            // procedure is not called.
            if (st->stage == 2) return;
            st->stage = 1;
        }
        LRESULT r = callGuarded(hwnd, msg, wParam, lParam, nullptr);
        std::lock_guard lock(st->m);
        st->result = r;
        st->stage = 3;
        st->cv.notify_all();
    };
    int fd = wakeFd();
    {
        std::lock_guard lock(g_callsMu);
        g_calls.push_back(call);
    }
    uint64_t one = 1;
    // Wakes a UI thread blocked in waitReady. The queued runQueuedCalls below reaches a UI thread
    // sitting in Qt's loop; whichever runs first takes the queue, and the other finds it empty.
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { runQueuedCalls(); }, Qt::QueuedConnection);
    std::unique_lock lock(st->m);
    // 0xFFFFFFFF waits without any limit.
    bool done = timeoutMs == 0xFFFFFFFFu
                    ? (st->cv.wait(lock, [&] { return st->stage == 3; }), true)
                    : st->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return st->stage == 3; });
    if (!done) {
        // Timing out before the call started means giving up. Once it is running, the worker waits
        // to the end anyway, because the procedure may still be reading lParam.
        if (st->stage == 0) {
            st->stage = 2;  // it will not run now, so lParam cannot dangle
            if (ok) *ok = false;
            return 0;
        }
        st->cv.wait(lock, [&] { return st->stage == 3; });
    }
    if (ok) *ok = true;
    return st->result;
}

bool isLocal(HWND hwnd) {
    std::lock_guard lock(g_mu);
    return g_windows.count(hwnd) != 0;
}

LRESULT sendImpl(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT remoteTimeout,
                 UINT localTimeout, bool* ok) {
    // remoteTimeout limits calls to other processes and localTimeout limits the hand-over from a
    // worker thread; *ok stays false until one succeeds.
    if (ok) *ok = false;
    if (hwnd == HWND_BROADCAST) {
        // A broadcast always returns 0 with *ok true, even when peers fail. Worker-thread results
        // for local windows are dropped.
        if (isUiThread() || !QCoreApplication::instance())
            broadcastLocal(msg, wParam, lParam);
        else
            for (HWND h : localHandles()) marshalToUi(h, msg, wParam, lParam, localTimeout, nullptr);
        LRESULT ignored;
        for (pid_t pid : livePeers())
            remoteCall(pid, HWND_BROADCAST, msg, wParam, lParam, false, remoteTimeout, &ignored);
        if (ok) *ok = true;
        return 0;
    }
    if (isLocal(hwnd)) {
        // Without an application there is no loop to hand over to, so any thread calls the
        // procedure directly.
        if (isUiThread() || !QCoreApplication::instance()) {
            if (ok) *ok = true;
            return callLocal(hwnd, msg, wParam, lParam, nullptr);
        }
        return marshalToUi(hwnd, msg, wParam, lParam, localTimeout, ok);
    }
    pid_t pid = remoteOwner(hwnd);
    // An unknown handle sets the last error and leaves *ok false.
    if (!pid) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LRESULT result = 0;
    if (!remoteCall(pid, hwnd, msg, wParam, lParam, false, remoteTimeout, &result)) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
    }
    if (ok) *ok = true;
    return result;
}

HWND allocateHandle() {
    // One counter for the whole session, so a handle names one window of one process.
    detail::LockedFile counter(RuntimeFolder() + "/hwnd.next", true);
    // Missing or empty content parses as 0 and is reset below. Example: content "10008" returns
    // 0x10008 and writes "1000c" back.
    unsigned long next = std::strtoul(counter.content().c_str(), nullptr, 16);
    // Out-of-range values restart at 0x10000. Handles then stay within the 32-bit wire field and
    // never equal HWND_BROADCAST (0xFFFF) or 0.
    if (next < 0x10000 || next > 0x7FFFFF00) next = 0x10000;
    char text[16];
    std::snprintf(text, sizeof text, "%lx\n", next + 4);
    if (!counter.ok() || !counter.Replace(text)) {
        // No runtime folder: handles still unique in this process.
        static std::atomic<uint32_t> local{0x40000000};
        // A per-process counter, which makes handles unique only within this process.
        return local.fetch_add(4);
    }
    return static_cast<HWND>(next);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(onApplicationStart)

HWND CreateWindowHandle(const char* className, const char* title, WindowProc proc) {
    HWND hwnd = allocateHandle();
    {
        std::lock_guard lock(g_mu);
        // The first creating thread becomes the UI thread for isUiThread while no application
        // exists.
        if (g_firstWindowThread == std::thread::id()) g_firstWindowThread = std::this_thread::get_id();
        g_windows[hwnd] = Window{className ? className : "", title ? title : "",
                                 std::make_shared<WindowProc>(std::move(proc))};
    }
    // Makes the bridge now when called on the application's thread, so posted messages and the
    // listener have a home.
    if (QCoreApplication::instance() && onAppThread()) bridge();
    std::lock_guard lock(g_presenceMu);
    // The results are not checked: a window whose process cannot start presence still works within
    // the process.
    startPresenceLocked();
    publishLocked();
    return hwnd;
}

void DestroyWindowHandle(HWND hwnd) {
    {
        std::lock_guard lock(g_mu);
        // An unknown handle publishes nothing. A call already running keeps its own copy of the
        // procedure.
        if (!g_windows.erase(hwnd)) return;
    }
    publish();
}

void SetWindowTitle(HWND hwnd, const char* title) {
    {
        std::lock_guard lock(g_mu);
        auto it = g_windows.find(hwnd);
        if (it == g_windows.end()) return;
        it->second.title = title ? title : "";
    }
    publish();
}

BOOL IsWindow(HWND hwnd) {
    // 0 and HWND_BROADCAST are never windows.
    if (!hwnd || hwnd == HWND_BROADCAST) return 0;
    if (isLocal(hwnd)) return 1;
    pid_t pid = remoteOwner(hwnd);
    if (!pid) return 0;
    // The owner may come from the cache, so the listing is read again to see whether the window
    // still exists.
    for (const auto& w : peerWindows(pid))
        if (w.hwnd == hwnd) return 1;
    return 0;
}

HWND FindWindowA(const char* className, const char* title) {
    // A null argument matches anything, and class and title are compared ignoring case. The first
    // match wins: local windows come before peers, and peers are taken in pid order.
    auto matches = [&](const std::string& c, const std::string& t) {
        return (!className || IEquals(c, className)) && (!title || IEquals(t, title));
    };
    {
        std::lock_guard lock(g_mu);
        for (const auto& [hwnd, w] : g_windows)
            if (matches(w.cls, w.title)) return hwnd;
    }
    for (pid_t pid : livePeers()) {
        for (const auto& w : peerWindows(pid)) {
            if (matches(w.cls, w.title)) {
                std::lock_guard lock(g_mu);
                // Caching the owner lets a following send skip the peer scan.
                g_remoteOwner[w.hwnd] = pid;
                return w.hwnd;
            }
        }
    }
    return 0;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A local hand-over from a worker waits without limit; only calls to other processes use the
    // SetSendTimeout value.
    return sendImpl(hwnd, msg, wParam, lParam, g_sendTimeout.load(), 0xFFFFFFFFu, nullptr);
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                            bool* ok) {
    // The same limit applies to both the local hand-over and a call to another process.
    return sendImpl(hwnd, msg, wParam, lParam, timeoutMs, timeoutMs, ok);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);  // its data would not outlive the call
        return 0;
    }
    // Returns 1 even when no peer accepted the post.
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : localHandles()) postToBridge({h, msg, wParam, lParam});
        LRESULT ignored;
        for (pid_t pid : livePeers())
            remoteCall(pid, HWND_BROADCAST, msg, wParam, lParam, true, kPostTimeoutMs, &ignored);
        return 1;
    }
    if (isLocal(hwnd)) {
        postToBridge({hwnd, msg, wParam, lParam});
        return 1;
    }
    pid_t pid = remoteOwner(hwnd);
    LRESULT ignored;
    // A post that was refused or lost reports the same error as an unknown handle.
    if (!pid || !remoteCall(pid, hwnd, msg, wParam, lParam, true, kPostTimeoutMs, &ignored)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return 1;
}

void PostQuitMessage(int exitCode) {
    // Queued, so the loop exits after the current event. Without an application, nothing happens.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [exitCode] { QCoreApplication::exit(exitCode); },
                                  Qt::QueuedConnection);
}

UINT RegisterWindowMessageA(const char* name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Names match ignoring case; the cache in this process is keyed by the lowercased name.
    std::string key = detail::Lower(name);
    {
        std::lock_guard lock(g_mu);
        auto it = g_messageIds.find(key);
        if (it != g_messageIds.end()) return it->second;
    }
    // The table of the session: "id name" lines, kept under the file's lock.
    detail::LockedFile table(RuntimeFolder() + "/messages", true);
    if (!table.ok()) return 0;
    // Ids start after 0xBFFF, so the first name registered gets 0xC000. Example: with lines "c000
    // a" and "c001 b" in the table, a new name gets 0xc002 and the line "c002 name" is added.
    UINT found = 0, highest = 0xBFFF;
    const std::string& text = table.content();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        UINT id = static_cast<UINT>(std::strtoul(line.substr(0, sp).c_str(), nullptr, 16));
        if (id > highest) highest = id;
        if (detail::IEquals(unescapeField(line.substr(sp + 1)), name)) found = id;
    }
    if (!found) {
        // The range ends at 0xFFFF; once it is used up, 0 reports failure.
        if (highest >= 0xFFFF) return 0;
        found = highest + 1;
        char num[16];
        std::snprintf(num, sizeof num, "%04x ", found);
        if (!table.Replace(text + num + escapeField(name) + "\n")) return 0;
    }
    std::lock_guard lock(g_mu);
    g_messageIds[key] = found;
    return found;
}

void ProcessMessages() {
    // With an application, only its own thread does anything. Without one, the UI thread serves
    // the socket and pending posts directly.
    if (QCoreApplication::instance()) {
        if (onAppThread()) {
            drainPendingPosts();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        return;
    }
    if (!isUiThread()) return;
    acceptPending();
    drainPendingPosts();
}

int RunMessageLoop() {
    // Returns -1 when called off the application's thread or when no application exists.
    if (!QCoreApplication::instance() || !onAppThread()) return -1;
    bridge();
    drainPendingPosts();
    return QCoreApplication::exec();
}

void SetWindowProcExceptionHandler(std::function<void(std::exception_ptr)> handler) {
    std::lock_guard lock(g_handlerMu);
    g_procExceptionHandler = std::move(handler);
}

void SetSendTimeout(UINT timeoutMs) { g_sendTimeout.store(timeoutMs); }
UINT GetSendTimeout() { return g_sendTimeout.load(); }

HWND FindDebugViewer() { return FindWindowA(kDebugViewerClass, kDebugViewerTitle); }

bool SendDebugText(HWND viewer, const char* text, uint32_t length) {
    // cbData counts the terminator: a length of 5 sends 6 bytes.
    COPYDATASTRUCT cds{0, length + 1, const_cast<char*>(text)};
    bool ok = false;
    // Limited to 1000 ms, so a viewer that is slow to answer gives false.
    SendMessageTimeoutA(viewer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), 1000, &ok);
    return ok;
}

}  // namespace kx::win
