// The component framework shared by the hosts and every package: registration
// records, the host services table, translatable texts and the base interface.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <new>

struct I_QXUNKNOWN;
struct QXMULTILANG;

using QXINITPROC = bool (*)();
using QXEXITPROC = void (*)();
using QXFACTORYPROC = I_QXUNKNOWN* (*)();

constexpr uint32_t QX_DEFAULT_PRIORITY = 0x80000000u;

// One static record per component class. Its layout is read by the host, so
// fields stay in this order.
struct __QXCOMPONENTINFO {
    __QXCOMPONENTINFO* next;
    QXINITPROC initProc;
    QXEXITPROC exitProc;
    QXFACTORYPROC factory;
    uint32_t priority;
    uint32_t id;
    int32_t initOk;

    // Appends the record to the end of its module's chain.
    __QXCOMPONENTINFO(uint32_t priority, uint32_t id, QXFACTORYPROC factory,
                      QXINITPROC initProc = nullptr, QXEXITPROC exitProc = nullptr);
    // A record built outside a module chain (tests, the host's own bookkeeping).
    __QXCOMPONENTINFO() = default;
    virtual ~__QXCOMPONENTINFO() = default;
};

// The six host services, in the order every package relies on.
struct QXHOSTSERVICES {
    void (*RegisterComponent)(__QXCOMPONENTINFO* record);
    I_QXUNKNOWN* (*CreateComponent)(uint32_t id);
    int32_t (*DebugPrint)(const char* format, va_list args);
    const char* (*GetHostFolder)();
    void (*AddStringChain)(QXMULTILANG* first);
    QXMULTILANG** (*GetStringChain)(QXMULTILANG** head);
};

// Base of every component interface: slots destructor, AddRef, Release, Init.
struct I_QXUNKNOWN {
    virtual ~I_QXUNKNOWN() = default;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual bool Init() = 0;
};

// Releases a possibly null interface; never a member call on null.
inline void QxRelease(I_QXUNKNOWN* p) {
    if (p) p->Release();
}

// Holds one reference and releases it when it goes out of scope.
template <class I>
class QxPtr {
public:
    QxPtr() = default;
    explicit QxPtr(I* p) : p_(p) {}
    QxPtr(const QxPtr&) = delete;
    QxPtr& operator=(const QxPtr&) = delete;
    QxPtr(QxPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    QxPtr& operator=(QxPtr&& o) noexcept {
        if (this != &o) { reset(); p_ = o.p_; o.p_ = nullptr; }
        return *this;
    }
    ~QxPtr() { reset(); }
    void reset(I* p = nullptr) {
        if (p_) p_->Release();
        p_ = p;
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    I* detach() { I* p = p_; p_ = nullptr; return p; }

private:
    I* p_ = nullptr;
};

// A component made anew for every query: AddRef does nothing, Release destroys.
template <class Iface>
class QxPerQuery : public Iface {
public:
    int32_t AddRef() override { return 0; }
    int32_t Release() override {
        delete this;
        return 0;
    }
};

template <class T>
I_QXUNKNOWN* QxPerQueryFactory() {
    T* obj = new (std::nothrow) T();
    if (!obj) return nullptr;
    bool ok = false;
    try {
        ok = obj->Init();
    } catch (...) {
        obj->Release();
        throw;
    }
    if (ok) return obj;
    obj->Release();
    return nullptr;
}

// A process-wide component: one instance per module, counted references.
// The factory and the last Release work under one lock, so a factory never
// hands out an object that is being destroyed, and two never live at once.
template <class Iface, class Self>
class QxShared : public Iface {
public:
    int32_t AddRef() override { return ++refCount_; }
    int32_t Release() override {
        std::lock_guard<std::recursive_mutex> guard(instanceLock);
        int32_t left = --refCount_;
        if (left == 0) {
            // Destroyed under the lock: the next one is built only after this
            // one is gone.
            if (instance == this) instance = nullptr;
            delete this;
            return 0;
        }
        return left;
    }
    int32_t RefCount() const { return refCount_.load(); }

    // Read and written under instanceLock; recursive because a failing Init
    // is undone through Release while the factory holds it.
    static inline Self* instance = nullptr;
    static inline std::recursive_mutex instanceLock;

private:
    std::atomic<int32_t> refCount_{0};
};

template <class T>
I_QXUNKNOWN* QxSharedFactory() {
    std::lock_guard<std::recursive_mutex> guard(T::instanceLock);
    if (T::instance) {
        T::instance->AddRef();
        return T::instance;
    }
    T* obj = new (std::nothrow) T();
    if (!obj) return nullptr;
    bool ok = false;
    try {
        ok = obj->Init();
    } catch (...) {
        obj->AddRef();
        obj->Release();
        throw;
    }
    if (ok) {
        obj->AddRef();
        T::instance = obj;
        return obj;
    }
    obj->AddRef();
    obj->Release();
    return nullptr;
}

// A translatable text of a module. Its layout is the framework's fixed record:
// operation table, next, built-in text, translation, id.
struct QXMULTILANG {
    QXMULTILANG* next = nullptr;
    const char* defaultText = nullptr;
    char* translation = nullptr;
    char id[12] = {};

    // defaultText must outlive the record (a literal); the record joins its
    // module's chain in construction order.
    explicit QXMULTILANG(const char* builtIn);
    // A built-in text written in UTF-8 (u8"..."): kept as its code-page-936
    // bytes, from which the id is computed.
    explicit QXMULTILANG(const char8_t* builtInUtf8);
    QXMULTILANG(const QXMULTILANG&) = delete;
    QXMULTILANG& operator=(const QXMULTILANG&) = delete;
    virtual ~QXMULTILANG();

    // Keeps a copy in which each backslash-n becomes a line feed.
    virtual void SetText(const char* text);
    virtual void GetId(char* dest) const;
    virtual const char* GetText() const;
};

// "STR_%02X%04X" from the text's length and weighted byte sum.
void QxMakeTextId(const char* text, char out[12]);

// Module side of the framework. Every module (host or package) links its own copy.
__QXCOMPONENTINFO* QxModuleChain();
QXMULTILANG* QxModuleTextChain();
QXHOSTSERVICES* QxHostServices();
// One line to the debug viewer through the host's DebugPrint; false (and
// nothing said) when the module has no host or the host no viewer call.
bool QxDebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool QxDebugLineV(const char* format, va_list args);
// Keeps the table, registers the module's records, hands over its texts.
void QxConnectModule(QXHOSTSERVICES* services);
// CreateComponent through the host the module was connected to; null before.
I_QXUNKNOWN* QxCreateComponent(uint32_t id);
template <class I>
I* QxCreate(uint32_t id) {
    return static_cast<I*>(QxCreateComponent(id));
}

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

// The connect export of a package. User-interface packages export the plain
// name, the engine package only the decorated one.
#define QX_DEFINE_CONNECT_PLAIN()                                        \
    QX_EXPORT void QX_ConnectPackage(QXHOSTSERVICES* services) {          \
        QxConnectModule(services);                                        \
    }
#define QX_DEFINE_CONNECT_DECORATED()                                    \
    QX_EXPORT void _QX_ConnectPackage_4(QXHOSTSERVICES* services) {       \
        QxConnectModule(services);                                        \
    }
