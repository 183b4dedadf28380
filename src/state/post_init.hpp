#pragma once
// The second start-up phase of a manager: after the State exists, each manager that loads
// data does so in `on_state_ready`, run one after another by the start-up sequence.

#include <memory>

#include "error/app_error.hpp"

namespace desktop {
class AppHandle;  // the window shell's application handle; opaque to the core
}

namespace state {

using AppHandle = std::shared_ptr<desktop::AppHandle>;

class PostInitializationHandler {
public:
    virtual ~PostInitializationHandler() = default;
    // Gets the shell's application handle (may be empty in tests), not the State: a manager
    // that needs the State fetches it with State::get.
    virtual Result<void> on_state_ready(const AppHandle& app) = 0;
};

}  // namespace state
