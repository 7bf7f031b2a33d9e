// The multi-language component CMultiLang (one per process, in each host) and
// the client type through which forms are translated.
#pragma once
#include "kestro/I_SETTINGSSTORE.h"
#include "kestro/qxframework.h"

// A translator of one form, known to CMultiLang. Fields in this order: the
// store handed over by AddClient, then the link of CMultiLang's client list.
struct MultiLangAutoFormBase {
    I_SETTINGSSTORE* store = nullptr;
    MultiLangAutoFormBase* next = nullptr;

    virtual ~MultiLangAutoFormBase() = default;
    // Translates the form from the store's file; nothing in the base.
    virtual void Translate() {}
};

struct I_MULTILANG : I_QXUNKNOWN {
    // Opens the language file (an INI file) in the store.
    virtual bool LoadLanguage(const char* path) = 0;
    // Every client's Translate in list order, then the texts of "Strings".
    virtual void Refresh() = 0;
    // Appends the client, hands it the store and translates it at once.
    virtual void AddClient(MultiLangAutoFormBase* client) = 0;
    virtual void RemoveClient(MultiLangAutoFormBase* client) = 0;
    virtual bool Test() = 0;
};
