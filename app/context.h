// What every piece of application logic works with: the platform, the run's
// state and the front.
#pragma once

#include "app/state.h"
#include "app/ui.h"
#include "platform/platform.h"

namespace ox {

struct Context {
    Platform& os;
    AppState& st;
    Ui& ui;
};

}  // namespace ox
