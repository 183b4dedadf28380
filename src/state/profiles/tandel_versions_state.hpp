#pragma once
// The catalogue of standard profiles: created empty with the State, loaded from the file of the
// current mode in the second start-up phase, replaced and saved by each successful download.
//
// Files in the launcher root: "tandel_versions.json" (production) and
// "tandel_versions_exp.json" (experimental), pretty-printed. Readers copy the catalogue out
// under a read lock; the write lock is held only for the swap of the whole catalogue, never
// across network or file work. Saves are serialised and replace the file atomically.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "error/app_error.hpp"
#include "state/profiles/tandel_versions.hpp"
#include "state/post_init.hpp"
#include "state/profiles/profile_state.hpp"
#include "base/uuid.hpp"

namespace state {

using state::tandel_versions::TandelVersionsConfig;

// root_dir() joined with the file name of the mode.
std::filesystem::path tandel_versions_path_for(bool experimental);
std::filesystem::path tandel_versions_path_for(const std::filesystem::path& root, bool experimental);

class TandelVersionManager : public PostInitializationHandler {
public:
    // `path`: the production file in the launcher root; its folder is the root the mode's
    // file is chosen in. Nothing is read here.
    explicit TandelVersionManager(std::filesystem::path path);

    // Loads the catalogue of the mode in force; every problem ends in an empty catalogue and
    // a log line, so it never fails.
    Result<void> on_state_ready(const AppHandle& app) override;

    TandelVersionsConfig get_config() const;
    // The first profile with this id, copied.
    std::optional<profile_state::Profile> get_profile_by_id(const base::Uuid& id) const;

    // Downloads "versions.json", swaps it in and saves it to the file of the mode in force.
    // A failed download changes nothing; a failed save keeps the new catalogue in memory.
    Result<void> fetch_and_update_config();

    const std::filesystem::path& path() const { return config_path_; }

    // The experimental flag of the current configuration, none when the State is not
    // available (then the production file `path()` is used). Reads the State by default.
    using ModeSource = std::function<std::optional<bool>()>;
    void set_mode_source(ModeSource source);

private:
    std::filesystem::path current_path() const;
    Result<void> save() const;

    std::filesystem::path config_path_;
    ModeSource mode_source_;
    mutable std::shared_mutex config_mu_;
    TandelVersionsConfig config_;
    mutable std::mutex save_lock_;
};

}  // namespace state
