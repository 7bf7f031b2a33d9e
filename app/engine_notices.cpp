/*
 * Carries engine notices from engine threads to the user-interface thread. Notify appends to a
 * locked queue and posts one queued call of Deliver per batch. posted_ tracks that call, and Pop
 * or CountRepeats clears it so the next notice posts again. Deliver sends Log notices to the log
 * procedure, lets the stop procedure take Stop notices and shows the rest as boxes. While a box is
 * open, calls reaching Deliver from its message loop only fold repeats into a count and hand over
 * Stop notices; everything else waits until the box closes.
 */
#include "app/engine_notices.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <new>

#include "app/xeyedef.h"
#include "kestro/qxframework.h"
#include "platform/win32.h"

namespace kx::app {

namespace win = kx::win;
using kx::engine::NoticeLevel;

namespace {

// Level, caption and text must all match for a notice to count as a repeat of the open box.
bool sameNotice(const EngineNotice& a, const EngineNotice& b) {
    return a.level == b.level && a.caption == b.caption && a.text == b.text;
}

}  // namespace

CAppNotices::CAppNotices() : box_(DefaultBox()), log_(DefaultLog()) {}

CAppNotices::BoxProc CAppNotices::DefaultBox() {
    return [](const EngineNotice& n) {
        const UINT icon = n.level == NoticeLevel::Stop ? win::MB_ICONERROR : win::MB_ICONWARNING;
        win::MessageBoxA(0, n.text.c_str(), n.caption.c_str(), win::MB_OK | win::MB_TASKMODAL | icon);
    };
}

CAppNotices::LogProc CAppNotices::DefaultLog() {
    return [](const EngineNotice& n) { QxDebugLine("%s: %s\n", n.caption.c_str(), n.text.c_str()); };
}

void CAppNotices::Notify(NoticeLevel level, const char* caption, const char* text) {
    bool post = false;
    try {
        std::lock_guard guard(lock_);
        // A null caption or text is stored as empty.
        queue_.push_back({level, caption ? caption : "", text ? text : ""});
        // Only the first notice since the queue was last drained posts a call; later ones join the
        // same batch.
        post = !posted_;
        posted_ = true;
    } catch (const std::bad_alloc&) {
        return;  // a notice is not worth ending an engine thread for
    }
    if (!post) return;
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object no Deliver could run. So the queue is written to stderr and
    // emptied, and posted_ is reset so a later notice tries again.
    if (!app) {
        // No user interface (yet): the engine's own line keeps the notice.
        std::lock_guard guard(lock_);
        posted_ = false;
        while (!queue_.empty()) {
            const EngineNotice& n = queue_.front();
            std::fprintf(stderr, "kestro engine: %s: %s\n", n.caption.c_str(), n.text.c_str());
            queue_.pop_front();
        }
        return;
    }
    // The queued connection runs Deliver on the application object's thread. Capturing this holds
    // because the notifier is never destroyed.
    QMetaObject::invokeMethod(app, [this] { Deliver(); }, Qt::QueuedConnection);
}

bool CAppNotices::Pop(EngineNotice& out) {
    std::lock_guard guard(lock_);
    if (queue_.empty()) {
        // Finding the queue empty ends the batch, so the next Notify posts again.
        posted_ = false;
        return false;
    }
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void CAppNotices::CountRepeats() {
    std::lock_guard guard(lock_);
    for (auto it = queue_.begin(); it != queue_.end();) {
        // For example, a warning that arrives three more times while its box is open is removed
        // three times and leaves repeats_ at 3.
        if (sameNotice(*it, current_)) {
            ++repeats_;
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    // Whatever else came waits for the box to close; the open box's loop
    // comes back through Deliver for each new notice.
    posted_ = false;
}

void CAppNotices::Show(const EngineNotice& n) {
    showing_ = true;
    current_ = n;
    repeats_ = 0;
    // showing_ is cleared when Show leaves, even when the box procedure throws.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{showing_};
    box_(n);
    CountRepeats();
    // Each round shows the notice again, with the count in place of the %s in EYE_NOTICE_REPEATED
    // or appended when there is none. repeats_ is zeroed first, so only repeats that arrive during
    // this box count toward the next.
    while (repeats_ > 0) {
        EngineNotice more = n;
        std::string count = EYE_NOTICE_REPEATED.GetText();
        const size_t mark = count.find("%s");
        if (mark != std::string::npos) count.replace(mark, 2, std::to_string(repeats_));
        else count += " " + std::to_string(repeats_);
        more.text = n.text + "\n\n" + count;
        repeats_ = 0;
        box_(more);
        CountRepeats();
    }
}

void CAppNotices::Deliver() {
    if (showing_) {
        // Inside the open box's loop: the same notice again is counted, a
        // Stop still reaches the window (it stops the recording now), the
        // rest waits.
        CountRepeats();
        // Stop notices are taken out under the lock and offered to the stop procedure after the
        // lock is released, so a stop procedure that raises a notice can take the lock. One it
        // declines goes back to the end of the queue.
        std::deque<EngineNotice> stops;
        {
            std::lock_guard guard(lock_);
            for (auto it = queue_.begin(); it != queue_.end();) {
                if (it->level == NoticeLevel::Stop && stop_) {
                    stops.push_back(std::move(*it));
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& n : stops) {
            if (stop_(n)) continue;
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(n));
        }
        return;
    }
    EngineNotice n;
    // Drains the queue until Pop finds it empty, which also ends the batch.
    while (!showing_ && Pop(n)) {
        if (n.level == NoticeLevel::Log) {
            log_(n);
            continue;
        }
        // A Stop that the stop procedure takes gets no box.
        if (n.level == NoticeLevel::Stop && stop_ && stop_(n)) continue;
        Show(n);
    }
}

CAppNotices& AppNotices() {
    // Never destroyed: an engine thread may still be inside Notify when the
    // program ends.
    static CAppNotices* notices = new CAppNotices;
    return *notices;
}

namespace {
kx::engine::I_ENGINENOTICES* g_engineNotices = nullptr;
}

bool InstallEngineNotices() {
    // A second install does nothing.
    if (g_engineNotices) return true;
    g_engineNotices = QxCreate<kx::engine::I_ENGINENOTICES>(kx::engine::kEngineNoticesId);
    if (!g_engineNotices) return false;
    g_engineNotices->SetNotifier(&AppNotices());
    return true;
}

void RemoveEngineNotices() {
    // The global is cleared first and the notifier is detached before the component is released;
    // the stop procedure is dropped as well.
    kx::engine::I_ENGINENOTICES* notices = g_engineNotices;
    g_engineNotices = nullptr;
    if (!notices) return;
    notices->SetNotifier(nullptr);
    notices->Release();
    AppNotices().SetStopProc(nullptr);
}

}  // namespace kx::app
