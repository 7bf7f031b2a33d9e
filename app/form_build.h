// Small builders for forms made from tables in code.
#pragma once

#include <string>

#include "vcl/stdctrls.h"

namespace kx::app {

template <class T>
T* Make(vcl::TWinControl* parent, vcl::TComponent* owner, const std::string& name, int x, int y, int w, int h) {
    auto* c = new T(owner);
    if (!name.empty()) c->SetName(name);
    c->SetParent(parent);
    c->SetBounds(x, y, w, h);
    return c;
}

// name: as the form resource has it, so the translator finds the caption.
inline vcl::TGroupBox* Group(vcl::TWinControl* parent, vcl::TComponent* owner, const std::string& name,
                             const std::string& caption, int x, int y, int w, int h) {
    auto* g = Make<vcl::TGroupBox>(parent, owner, name, x, y, w, h);
    g->SetCaption(caption);
    return g;
}

}  // namespace kx::app
