// Small builders for forms made from tables in code.
#pragma once

#include <string>

#include "vcl/comctrls.h"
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

// Leaves only the active page shown: each page made current hides the one
// before it, so walking them all hides every page that was shown when it was
// added. Otherwise a hidden page's group captions show through the active one.
inline void HideInactivePages(vcl::TPageControl* pages) {
    int active = pages->ActivePageIndex();
    for (int i = 0; i < pages->PageCount(); ++i) pages->SetActivePageIndex(i);
    pages->SetActivePageIndex(active >= 0 ? active : 0);
}

}  // namespace kx::app
