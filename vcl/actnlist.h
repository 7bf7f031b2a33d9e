// Actions (the VCL's unit ActnList): one command with a caption, an enabled
// and a visible flag, a hint and an OnExecute handler, followed by every
// control linked to it (a control's Action).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "vcl/classes.h"

namespace vcl {

class TControl;

class TAction : public TComponent {
    VCL_CLASS(TAction, TComponent, "Caption", "Enabled", "Hint", "Visible", "OnExecute")
public:
    explicit TAction(TComponent* owner);
    // Every linked control lets go of the action (and of its click handler).
    ~TAction() override;

    // A change reaches every linked control that still shows the action's
    // value (as the VCL's action links: one set apart in code keeps its own).
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& value);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& value);

    // Runs OnExecute with the action as Sender; false, and nothing runs, when
    // the action is disabled or has no handler.
    virtual bool Execute();
    // The control whose click runs the action, while OnExecute runs; else null.
    TComponent* ActionComponent() const { return actionComponent_; }

    // The linked controls, in the order they were linked.
    int ClientCount() const { return int(clients_.size()); }
    TControl* Clients(int index) const { return clients_.at(size_t(index)); }

    TNotifyEvent OnExecute;

private:
    friend class TControl;
    // Execute for a control's click: ActionComponent is that control meanwhile.
    bool ExecuteFor(TComponent* component);
    template <class Get, class Set, class V>
    void Follow(const V& old, const V& value, Get get, Set set);

    std::string caption_;
    std::string hint_;
    bool enabled_ = true;
    bool visible_ = true;
    TComponent* actionComponent_ = nullptr;
    std::vector<TControl*> clients_;
    // False once the action is gone: a handler may free it while it runs.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vcl
