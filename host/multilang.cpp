/*
 * CMultiLang holds a settings store opened on a language file, a singly linked list of form
 * clients and a loaded flag. Init must succeed first, because every other call uses store_.
 * LoadLanguage opens the file. Refresh translates every client and then fills the host's text
 * chain from "Strings". AddClient links a form and translates it at once when a file is loaded.
 * RemoveClient unlinks it.
 */
#include "host/multilang.h"

#include <cstdio>
#include <string>

#include "foundation/qxtext.h"
#include "host/qxhost.h"
#include "kestro/ids.h"

namespace kx::host {

CMultiLang::~CMultiLang() {
    // Clients outlive us only by mistake; they must not keep a released store.
    for (MultiLangAutoFormBase* c = clients_; c; c = c->next) c->store = nullptr;
    QxRelease(store_);
}

bool CMultiLang::Init() {
    store_ = static_cast<I_SETTINGSSTORE*>(CreateComponent(kx::id::SettingsStore));
    if (!store_) return false;
    clients_ = nullptr;
    return true;
}

bool CMultiLang::LoadLanguage(const char* path) {
    // A null path still opens the store with "", but it leaves nothing loaded.
    store_->Open(false, path ? path : "");
    loaded_ = path && *path;
    return loaded_;
}

void CMultiLang::Refresh() {
    if (!loaded_) return;
    for (MultiLangAutoFormBase* c = clients_; c; c = c->next) c->Translate();
    ApplyStrings();
}

void CMultiLang::ApplyStrings() {
    if (!loaded_) return;
    store_->SetSection("Strings");
    QXMULTILANG* head = nullptr;
    GetStringChain(&head);
    char id[12];
    char value[kSettingsTextSize];
    for (QXMULTILANG* text = head; text; text = text->next) {
        text->GetId(id);
        if (store_->GetString(id, value))
            text->SetText(value);
        else
            store_->SetString(id, QxEscapeLineBreaks(text->GetText()).c_str());
    }
}

void CMultiLang::AddClient(MultiLangAutoFormBase* client) {
    if (!client) return;
    // Walking by link pointer lets one loop both refuse a duplicate and reach the tail, where the
    // client is appended.
    MultiLangAutoFormBase** link = &clients_;
    for (; *link; link = &(*link)->next)
        if (*link == client) return;  // already a client: once is enough
    client->next = nullptr;
    client->store = store_;
    *link = client;
    if (loaded_) client->Translate();
}

void CMultiLang::RemoveClient(MultiLangAutoFormBase* client) {
    // Unlinks through the pointer that refers to the client, so the head needs no special case. A
    // client that is not in the list is ignored.
    for (MultiLangAutoFormBase** link = &clients_; *link; link = &(*link)->next) {
        if (*link == client) {
            *link = client->next;
            client->next = nullptr;
            client->store = nullptr;
            return;
        }
    }
}

bool CMultiLang::Test() {
    std::fputs("CMultiLang test running\n", stdout);
    std::fflush(stdout);
    return true;
}

}  // namespace kx::host
