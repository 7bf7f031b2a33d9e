// Objects, class ancestry, components with owners and names, string lists and
// the event types: what VCL code (and the form translator) relies on.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "vcl/sysutils.h"

namespace vcl {

// A VCL class as the translator sees it: its name, its parent class and the
// properties that it publishes itself (inherited ones are looked up the chain).
struct TClassInfo {
    const char* name;
    const TClassInfo* parent;
    std::vector<std::string> published;
};

// Declares the class info of a class. Classes that do not declare one (a form
// of the application, say) still report their own C++ name as ClassName, with
// the chain of the nearest declared ancestor behind it.
#define VCL_CLASS(Name, Parent, ...)                                              \
public:                                                                           \
    static const ::vcl::TClassInfo& StaticClass() {                               \
        static const ::vcl::TClassInfo info{#Name, &Parent::StaticClass(), {__VA_ARGS__}}; \
        return info;                                                              \
    }                                                                             \
    const ::vcl::TClassInfo& DeclaredClass() const override { return StaticClass(); }

class TObject {
public:
    virtual ~TObject() = default;
    static const TClassInfo& StaticClass();
    virtual const TClassInfo& DeclaredClass() const { return StaticClass(); }

    std::string ClassName() const;
    // Own name first, then every ancestor's, ending with "TObject".
    std::vector<std::string> ClassChain() const;
    bool InheritsFrom(const std::string& className) const;  // exact names, the class itself included
    bool Publishes(const std::string& property) const;
};

class TComponent;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Binds a method of an object as an event handler: OnClick = Method(this, &TMainWnd::StartBMClick).
template <class C, class R, class... A>
auto Method(C* object, R (C::*method)(A...)) {
    return [object, method](A... args) { return (object->*method)(args...); };
}

// Owner frees what it owns, in reverse order of insertion; a component taken
// out of its owner (or destroyed) leaves the owner's list at once.
class TComponent : public TObject {
    VCL_CLASS(TComponent, TObject)
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name);
    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return int(components_.size()); }
    TComponent* Components(int index) const { return components_.at(size_t(index)); }
    TComponent* FindComponent(const std::string& name) const;  // letter case ignored
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    intptr_t Tag() const { return tag_; }
    void SetTag(intptr_t tag) { tag_ = tag; }

    // VCL destruction: BeforeDestruction (a form's OnDestroy) while every part
    // of the object and its children are alive, then delete.
    void Free();
    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}
    bool Destroying() const { return destroying_; }

protected:
    // Frees owned components now (a form calls this before its widget goes).
    void DestroyComponents();

private:
    std::string name_;
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    intptr_t tag_ = 0;
    bool destroying_ = false;
};

// Frees a component (null allowed) and clears the pointer.
template <class T>
void FreeAndNil(T*& component) {
    T* c = component;
    component = nullptr;
    if (c) c->Free();
}

// A string list (Items of lists and combo boxes, SubItems, Lines) that keeps a
// plain copy of its texts and tells its holder about every change.
class TStrings {
public:
    TStrings() = default;
    virtual ~TStrings() = default;
    int Count() const { return int(items_.size()); }
    const std::string& operator[](int index) const;
    std::string Strings(int index) const { return (*this)[index]; }
    void SetStrings(int index, const std::string& text);
    int Add(const std::string& text);
    void Insert(int index, const std::string& text);
    void Delete(int index);
    void Clear();
    int IndexOf(const std::string& text) const;  // letter case ignored, as the VCL's
    void Assign(const std::vector<std::string>& texts);
    const std::vector<std::string>& ToVector() const { return items_; }
    std::string Text() const;  // lines joined with CRLF
    bool LoadFromFile(const std::string& path);  // false when it cannot be read

    // Called after each change: (what, index) with what = 'a'dd, 'i'nsert,
    // 's'et, 'd'elete, 'c'lear.
    std::function<void(char what, int index)> OnChanged;

private:
    void Check(int index) const;
    std::vector<std::string> items_;
};

using TStringList = TStrings;

}  // namespace vcl
