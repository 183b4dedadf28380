#pragma once
// The curated pack catalogue. Stand-in until the catalogue lands: empty, and its start-up step succeeds.

#include <filesystem>
#include <memory>

#include "state/post_init.hpp"

namespace state {

class TandelPackManager : public PostInitializationHandler {
public:
    explicit TandelPackManager(std::filesystem::path path);
    Result<void> on_state_ready(const AppHandle&) override { return {}; }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace state
