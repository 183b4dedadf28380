#pragma once
// How the shell hands a page's own command (a name without the "plugin:" prefix) to the
// program. The shell checks the window's allow-list first, then calls `dispatch` on the
// runtime (never on the main thread) and serialises the answer there: the JSON value, or the
// `CommandError` JSON of the error. An exception thrown by a handler becomes an error answer.

#include <string>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace shell {

struct Invocation {
    std::string window_label;
    std::string cmd;
    nlohmann::json args;  // always an object
};

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual Result<nlohmann::json> dispatch(const Invocation& invocation) = 0;
};

}  // namespace shell
