/*
 * Gives objects class names and ancestry at run time, keeps components in an ownership tree, and
 * provides the string list. ClassChain joins the demangled dynamic C++ type name with the declared
 * TClassInfo chain; ClassName and InheritsFrom are built on it. A component joins its owner's list
 * on construction and leaves it on destruction. Its destructor frees owned components
 * last-inserted first, and the destroying_ flag keeps Free from running twice. TStrings checks
 * indexes and calls OnChanged after each change.
 */
#include "vcl/classes.h"

#include <cxxabi.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <typeinfo>

#include "vcl/sysutils.h"

namespace vcl {

// Its null parent ends every chain.
const TClassInfo& TObject::StaticClass() {
    static const TClassInfo info{"TObject", nullptr, {}};
    return info;
}

std::string TObject::ClassName() const { return ClassChain().front(); }

// A type such as app::TMainWnd is shortened to "TMainWnd". It comes first only if it differs from
// the declared name, and template types (names with '<') are skipped. If demangling fails, the raw
// type name is used.
std::vector<std::string> TObject::ClassChain() const {
    std::vector<std::string> chain;
    // A class that declared no info of its own still has its C++ name.
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
    std::string own = status == 0 && demangled ? demangled : typeid(*this).name();
    std::free(demangled);
    if (auto pos = own.rfind("::"); pos != std::string::npos) own = own.substr(pos + 2);
    const TClassInfo* info = &DeclaredClass();
    if (own != info->name && own.find('<') == std::string::npos) chain.push_back(own);
    for (; info; info = info->parent) chain.push_back(info->name);
    return chain;
}

// Compares names exactly, so letter case matters.
bool TObject::InheritsFrom(const std::string& className) const {
    for (const auto& n : ClassChain())
        if (n == className) return true;
    return false;
}

bool TObject::Publishes(const std::string& property) const {
    for (const TClassInfo* info = &DeclaredClass(); info; info = info->parent)
        for (const auto& p : info->published)
            if (p == property) return true;
    return false;
}

// ---- TComponent ---------------------------------------------------------------
TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertComponent(this);
}

// destroying_ is set first so that a Free reaching this object during teardown does nothing.
TComponent::~TComponent() {
    destroying_ = true;
    DestroyComponents();
    if (owner_) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
    // The child is popped and its owner_ cleared before Free. This keeps the child's destructor
    // from calling RemoveComponent on this list while it is being emptied.
    while (!components_.empty()) {
        TComponent* c = components_.back();
        components_.pop_back();
        c->owner_ = nullptr;
        c->Free();
    }
}

void TComponent::SetName(const std::string& name) { name_ = name; }

// An empty name never matches, even a component with no name. The first match in insertion order
// wins.
TComponent* TComponent::FindComponent(const std::string& name) const {
    for (auto* c : components_)
        if (!name.empty() && strcasecmp(c->name_.c_str(), name.c_str()) == 0) return c;
    return nullptr;
}

// A null component, or one already owned here, is ignored. Moving from another owner removes the
// component there first, so it stays in only one list.
void TComponent::InsertComponent(TComponent* component) {
    if (!component || component->owner_ == this) return;
    if (component->owner_) component->owner_->RemoveComponent(component);
    components_.push_back(component);
    component->owner_ = this;
}

// Removing a component that is not in the list leaves the list as it is; owner_ is cleared only
// when it points here.
void TComponent::RemoveComponent(TComponent* component) {
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it != components_.end()) components_.erase(it);
    if (component->owner_ == this) component->owner_ = nullptr;
}

// BeforeDestruction runs while the object is whole, then delete this, so the object must have been
// created with new.
void TComponent::Free() {
    if (destroying_) return;
    destroying_ = true;
    BeforeDestruction();
    delete this;
}

// ---- TStrings -----------------------------------------------------------------
void TStrings::Check(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStrings::operator[](int index) const {
    Check(index);
    return items_[size_t(index)];
}

void TStrings::SetStrings(int index, const std::string& text) {
    Check(index);
    items_[size_t(index)] = text;
    if (OnChanged) OnChanged('s', index);
}

int TStrings::Add(const std::string& text) {
    items_.push_back(text);
    if (OnChanged) OnChanged('a', Count() - 1);
    return Count() - 1;
}

// An index equal to Count is allowed and appends.
void TStrings::Insert(int index, const std::string& text) {
    if (index < 0 || index > Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    items_.insert(items_.begin() + index, text);
    if (OnChanged) OnChanged('i', index);
}

void TStrings::Delete(int index) {
    Check(index);
    items_.erase(items_.begin() + index);
    if (OnChanged) OnChanged('d', index);
}

void TStrings::Clear() {
    items_.clear();
    // Notifies with index -1, even when the list was already empty.
    if (OnChanged) OnChanged('c', -1);
}

int TStrings::IndexOf(const std::string& text) const {
    for (int i = 0; i < Count(); ++i)
        if (strcasecmp(items_[size_t(i)].c_str(), text.c_str()) == 0) return i;
    return -1;
}

void TStrings::Assign(const std::vector<std::string>& texts) {
    // Sends one clear notice, then one add notice per text.
    Clear();
    for (const auto& t : texts) Add(t);
}

// Every line, the last included, ends in CRLF; an empty list gives "".
std::string TStrings::Text() const {
    std::string r;
    for (const auto& s : items_) r += s + "\r\n";
    return r;
}

bool TStrings::LoadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Drops one trailing CR so that both CRLF and LF files read the same, and a final line
        // without a newline is still kept. If the file cannot be opened, the list is left
        // unchanged.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    Assign(lines);
    return true;
}

}  // namespace vcl
