// The package's module connected to a host of the test's own: fake components
// answer by id, the package's records are kept to be created by id too.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestro/qxframework.h"

namespace apptest {

struct TestHost {
    // What the fakes did, in order ("release Settings", "load <path>" ...).
    static inline std::vector<std::string> log;
    static inline std::map<uint32_t, std::function<I_QXUNKNOWN*()>> fakes;
    static inline std::map<uint32_t, __QXCOMPONENTINFO*> records;
    static inline std::string folder;

    static void Register(__QXCOMPONENTINFO* r) { records[r->id] = r; }
    static I_QXUNKNOWN* Create(uint32_t id) {
        auto f = fakes.find(id);
        return f == fakes.end() ? nullptr : f->second();
    }
    static int32_t Print(const char*, va_list) { return 0; }
    static const char* Folder() { return folder.c_str(); }
    static void AddTexts(QXMULTILANG*) {}
    static QXMULTILANG** Texts(QXMULTILANG** head) {
        if (head) *head = nullptr;
        return head;
    }

    // Connects the package's module to this host with the program folder given.
    static void Connect(const std::string& programFolder) {
        static QXHOSTSERVICES services{Register, Create, Print, Folder, AddTexts, Texts};
        log.clear();
        fakes.clear();
        records.clear();
        folder = programFolder;
        QxConnectModule(&services);
    }
    // The package's own component with this id, made through its record.
    static I_QXUNKNOWN* CreatePackaged(uint32_t id) {
        auto r = records.find(id);
        return r == records.end() ? nullptr : r->second->factory();
    }
};

}  // namespace apptest
