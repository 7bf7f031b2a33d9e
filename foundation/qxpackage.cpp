// Module side of the component framework. Linked statically into every module,
// so each package keeps its own chain heads and its own services pointer.
#include "kestro/qxframework.h"

#include <cstdio>
#include <cstring>

namespace {
// Heads of this module's own chains. Records add themselves to these during static construction,
// and QxConnectModule hands both chains to the host.
__QXCOMPONENTINFO* g_moduleChain = nullptr;
QXMULTILANG* g_textChain = nullptr;
// Stays null until QxConnectModule runs, so debug lines and component creation fail until the
// module is connected.
QXHOSTSERVICES* g_services = nullptr;

// Appends at the tail, so each chain keeps its records in the order they were constructed.
template <class T>
void appendToChain(T*& head, T* record) {
    if (!head) {
        head = record;
        return;
    }
    T* last = head;
    while (last->next) last = last->next;
    last->next = record;
}
}  // namespace

__QXCOMPONENTINFO::__QXCOMPONENTINFO(uint32_t priority_, uint32_t id_, QXFACTORYPROC factory_,
                                     QXINITPROC initProc_, QXEXITPROC exitProc_)
    : next(nullptr),
      initProc(initProc_),
      exitProc(exitProc_),
      factory(factory_),
      priority(priority_),
      id(id_),
      initOk(0) {
    // Every record joins this module's chain as it is constructed.
    appendToChain(g_moduleChain, this);
}

void QxMakeTextId(const char* text, char out[12]) {
    const auto* b = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t n = std::strlen(reinterpret_cast<const char*>(b));
    // The sum counts the first byte twice: once as the seed and once at i = 0. For "ab" (0x61,
    // 0x62), n = 2 and s = 97 + 1*97 + 2*98 = 390 = 0x186, which gives "STR_020186". That is 10
    // characters plus the terminator, within the 12-byte buffer.
    uint32_t s = n ? b[0] : 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<uint32_t>(i + 1) * b[i];
    std::snprintf(out, 12, "STR_%02X%04X", static_cast<unsigned>(n & 0xFF),
                  static_cast<unsigned>(s & 0xFFFF));
}

QXMULTILANG::QXMULTILANG(const char* builtIn) : defaultText(builtIn ? builtIn : "") {
    QxMakeTextId(defaultText, id);
    appendToChain(g_textChain, this);
}

QXMULTILANG::~QXMULTILANG() { delete[] translation; }

void QXMULTILANG::SetText(const char* text) {
    delete[] translation;
    translation = nullptr;
    // A null text leaves translation null, so GetText falls back to the built-in text.
    if (!text) return;
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        // Reading text[i + 1] at the last character reads the terminator, so it stays in bounds.
        // "a\\nb" becomes "a", line feed, "b".
        if (text[i] == '\\' && text[i + 1] == 'n') {
            copy[j++] = '\n';
            ++i;
        } else {
            copy[j++] = text[i];
        }
    }
    copy[j] = '\0';
    translation = copy;
}

// dest must hold 12 bytes; the id's terminator is copied with it.
void QXMULTILANG::GetId(char* dest) const { std::memcpy(dest, id, sizeof id); }

const char* QXMULTILANG::GetText() const { return translation ? translation : defaultText; }

__QXCOMPONENTINFO* QxModuleChain() { return g_moduleChain; }
QXMULTILANG* QxModuleTextChain() { return g_textChain; }
QXHOSTSERVICES* QxHostServices() { return g_services; }

bool QxDebugLineV(const char* format, va_list args) {
    if (!g_services || !g_services->DebugPrint) return false;
    g_services->DebugPrint(format, args);
    return true;
}

bool QxDebugLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool sent = QxDebugLineV(format, args);
    va_end(args);
    return sent;
}

void QxConnectModule(QXHOSTSERVICES* services) {
    g_services = services;
    if (!services) return;
    for (__QXCOMPONENTINFO* rec = g_moduleChain; rec;) {
        __QXCOMPONENTINFO* following = rec->next;  // registration relinks the record
        services->RegisterComponent(rec);
        rec = following;
    }
    // The whole text chain is handed over in one call, after every component record has been
    // registered.
    services->AddStringChain(g_textChain);
}

I_QXUNKNOWN* QxCreateComponent(uint32_t id) {
    // Answers null until the module is connected or when the host gives no creation service.
    if (!g_services || !g_services->CreateComponent) return nullptr;
    return g_services->CreateComponent(id);
}
