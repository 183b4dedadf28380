#pragma once
// The link to the external capture engine. Stand-in until the capture supervisor lands:
// it only carries its fresh random identifier.

#include <cstdint>
#include <string>
#include <variant>

#include "error/app_error.hpp"

namespace state {

// Messages from the launcher to the capture engine (only the two the game processes send).
struct LauncherToCapture {
    struct GameStarted {
        std::uint32_t pid = 0;
    };
    struct GameTargetCleared {};
    std::variant<GameStarted, GameTargetCleared> value;
};

class CaptureSupervisor {
public:
    CaptureSupervisor();
    const std::string& id() const { return id_; }
    // No engine channel yet: Other "the capture supervisor is not running".
    Result<void> send(const LauncherToCapture&) const {
        return Err(AppError::other("the capture supervisor is not running"));
    }

private:
    std::string id_;
};

}  // namespace state
