/*
 * Holds one process-wide notifier pointer in an atomic and falls back to a stderr writer while it
 * is null. NotifyUser reads it on every call, CEngineNotices lets another package set it, and
 * ScopedEngineNotifier swaps it and puts back what it found.
 */
#include "engine_notifier.h"

#include <atomic>
#include <cstdio>

namespace kx::engine {
namespace {

class StderrNotifier final : public IEngineNotifier {
public:
    void Notify(NoticeLevel level, const char* caption, const char* text) override {
        // Any level other than Stop or Warning prints as log.
        const char* kind = level == NoticeLevel::Stop ? "stop" : level == NoticeLevel::Warning ? "warning" : "log";
        // A null caption or text prints as empty.
        std::fprintf(stderr, "kestro engine %s: %s: %s\n", kind, caption ? caption : "", text ? text : "");
    }
};

StderrNotifier g_default;
std::atomic<IEngineNotifier*> g_current{nullptr};

}  // namespace

IEngineNotifier& DefaultEngineNotifier() { return g_default; }

void SetEngineNotifier(IEngineNotifier* notifier) { g_current.store(notifier, std::memory_order_release); }

IEngineNotifier& GetEngineNotifier() {
    IEngineNotifier* n = g_current.load(std::memory_order_acquire);
    return n ? *n : g_default;
}

void NotifyUser(NoticeLevel level, const char* caption, const char* text) {
    GetEngineNotifier().Notify(level, caption, text);
}

namespace {
class CEngineNotices final : public QxShared<I_ENGINENOTICES, CEngineNotices> {
public:
    bool Init() override { return true; }
    void SetNotifier(IEngineNotifier* notifier) override { SetEngineNotifier(notifier); }
};
}  // namespace

I_QXUNKNOWN* CreateEngineNotices() { return QxSharedFactory<CEngineNotices>(); }

ScopedEngineNotifier::ScopedEngineNotifier(IEngineNotifier* notifier)
    : previous_(g_current.exchange(notifier, std::memory_order_acq_rel)) {}

ScopedEngineNotifier::~ScopedEngineNotifier() { g_current.store(previous_, std::memory_order_release); }

}  // namespace kx::engine
