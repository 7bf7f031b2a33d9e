// How the engine tells the user about trouble found on its own threads. The
// engine never opens a window: it hands the notice to a notifier, and the
// program's user interface installs one (through the component below, since
// each package holds its own copy of this code) that forwards it to the
// user-interface thread without waiting.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

namespace kx::engine {

enum class NoticeLevel : int32_t {
    Stop = 1,     // the operation failed ("STOP" boxes)
    Warning = 2,  // data was lost, work goes on
    Log = 3,      // worth a line in the log, not a box
};

class IEngineNotifier {
public:
    virtual ~IEngineNotifier() = default;
    // Called on any engine thread; must return at once (queue, never block).
    virtual void Notify(NoticeLevel level, const char* caption, const char* text) = 0;
};

// The default notifier writes one line per notice to stderr.
IEngineNotifier& DefaultEngineNotifier();

// Installs the process-wide notifier; null restores the default. The caller
// keeps the object alive until it installs another one.
void SetEngineNotifier(IEngineNotifier* notifier);
IEngineNotifier& GetEngineNotifier();

// Shorthand for GetEngineNotifier().Notify(...).
void NotifyUser(NoticeLevel level, const char* caption, const char* text);

// The engine package's notifier slot as a component, so that a user-interface
// package reaches the copy the engine code of this process uses.
constexpr uint32_t kEngineNoticesId = 0x4E0C1CE;  // CEngineNotices

struct I_ENGINENOTICES : I_QXUNKNOWN {
    // Installs `notifier` (null: the default again). The caller keeps it alive
    // and removes it before its package goes.
    virtual void SetNotifier(IEngineNotifier* notifier) = 0;
};

I_QXUNKNOWN* CreateEngineNotices();

// Installs a notifier for the lifetime of the object (tests).
class ScopedEngineNotifier {
public:
    explicit ScopedEngineNotifier(IEngineNotifier* notifier);
    ~ScopedEngineNotifier();
    ScopedEngineNotifier(const ScopedEngineNotifier&) = delete;
    ScopedEngineNotifier& operator=(const ScopedEngineNotifier&) = delete;

private:
    IEngineNotifier* previous_;
};

}  // namespace kx::engine
