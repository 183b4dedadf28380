#pragma once
// Where the State's events go.

#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace desktop {

// Where events go: the window shell implements it (to every window, or to one by label).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual Result<void> emit_all(std::string_view event, const std::string& json) = 0;
    virtual Result<void> emit_to(std::string_view label, std::string_view event, const std::string& json) = 0;
};

}  // namespace desktop
