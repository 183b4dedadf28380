#pragma once
// The local skin library. Stand-in until the library lands: empty, and its start-up step succeeds.

#include <filesystem>
#include <memory>

#include "state/post_init.hpp"

namespace state {

class SkinManager : public PostInitializationHandler {
public:
    explicit SkinManager(std::filesystem::path path);
    Result<void> on_state_ready(const AppHandle&) override { return {}; }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace state
