#pragma once
// The curated pack catalogue. Stand-in until the catalogue's fetch and cached file land: empty
// unless set, and its start-up step succeeds.

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "integrations/tandel_packs.hpp"
#include "state/post_init.hpp"

namespace state {

class TandelPackManager : public PostInitializationHandler {
public:
    explicit TandelPackManager(std::filesystem::path path);
    Result<void> on_state_ready(const AppHandle&) override { return {}; }

    const std::filesystem::path& path() const { return path_; }
    // A copy of the catalogue held now (empty until one is set).
    integrations::tandel_packs::TandelModpacksConfig get_config() const {
        std::shared_lock lock(mutex_);
        return config_;
    }
    // Replaces the catalogue held in memory (tests; the fetch later).
    void set_config(integrations::tandel_packs::TandelModpacksConfig config) {
        std::unique_lock lock(mutex_);
        config_ = std::move(config);
    }

private:
    std::filesystem::path path_;
    mutable std::shared_mutex mutex_;
    integrations::tandel_packs::TandelModpacksConfig config_;
};

}  // namespace state
