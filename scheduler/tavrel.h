// CTavrel: the task manager component the agent runs.
#pragma once
#include "kestro/I_TAVREL.h"
#include "kestro/qxframework.h"

namespace kx::sched {

class CTavrel : public QxPerQuery<I_TAVREL> {
public:
    ~CTavrel() override;
    // Loads the language file and refuses a second task manager.
    bool Init() override;
    // The whole life of the task manager: the window, the icon, the loop.
    bool Run(HICON icon) override;
};

}  // namespace kx::sched
