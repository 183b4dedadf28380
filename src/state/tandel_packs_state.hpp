#pragma once
// The curated pack catalogue. Stand-in until the catalogue lands: empty, and its start-up step succeeds.

#include <filesystem>
#include <memory>

#include "integrations/tandel_packs.hpp"
#include "state/post_init.hpp"

namespace state {

class TandelPackManager : public PostInitializationHandler {
public:
    explicit TandelPackManager(std::filesystem::path path);
    Result<void> on_state_ready(const AppHandle&) override { return {}; }

    const std::filesystem::path& path() const { return path_; }
    // A copy of the catalogue: empty until the catalogue lands.
    integrations::tandel_packs::TandelModpacksConfig get_config() const { return {}; }

private:
    std::filesystem::path path_;
};

}  // namespace state
