#include "vcl/actnlist.h"

#include "vcl/controls.h"

namespace vcl {

TAction::TAction(TComponent* owner) : TComponent(owner) {}

TAction::~TAction() {
    *alive_ = false;
    // The controls outlive the action here: none keeps a pointer to it.
    while (!clients_.empty()) clients_.back()->Unlink();
}

// The VCL's TControlActionLink: a control follows a property while its own
// value is the action's (one changed in code apart from the action stays so).
// By index: a control's setter may run handlers that unlink controls.
template <class Get, class Set, class V>
void TAction::Follow(const V& old, const V& value, Get get, Set set) {
    for (size_t i = 0; i < clients_.size(); ++i) {
        TControl* c = clients_[i];
        if (get(c) == old) set(c, value);
    }
}

void TAction::SetCaption(const std::string& value) {
    if (value == caption_) return;
    const std::string old = caption_;
    caption_ = value;
    Follow(old, value, [](TControl* c) { return c->Caption(); },
           [](TControl* c, const std::string& v) { c->SetCaption(v); });
}

void TAction::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    Follow(!value, value, [](TControl* c) { return c->Enabled(); }, [](TControl* c, bool v) { c->SetEnabled(v); });
}

void TAction::SetVisible(bool value) {
    if (value == visible_) return;
    visible_ = value;
    Follow(!value, value, [](TControl* c) { return c->Visible(); }, [](TControl* c, bool v) { c->SetVisible(v); });
}

void TAction::SetHint(const std::string& value) {
    if (value == hint_) return;
    const std::string old = hint_;
    hint_ = value;
    Follow(old, value, [](TControl* c) { return c->Hint(); },
           [](TControl* c, const std::string& v) { c->SetHint(v); });
}

bool TAction::Execute() {
    if (!enabled_ || !OnExecute) return false;
    // A copy: the handler may change OnExecute, or free the action.
    TNotifyEvent handler = OnExecute;
    handler(this);
    return true;
}

bool TAction::ExecuteFor(TComponent* component) {
    std::shared_ptr<bool> alive = alive_;
    TComponent* before = actionComponent_;
    actionComponent_ = component;
    bool done = false;
    try {
        done = Execute();
    } catch (...) {
        if (*alive) actionComponent_ = before;
        throw;
    }
    if (*alive) actionComponent_ = before;
    return done;
}

}  // namespace vcl
