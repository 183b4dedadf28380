#pragma once
// The curated pack catalogue: created empty with the State, loaded from the cached file of the
// current mode in the second start-up phase, replaced by each successful fetch of
// "modpacks.json" from the launcher API and then saved.
//
// Files in the launcher root: "tandel_modpacks.json" (production) and
// "tandel_modpacks_exp.json" (experimental), pretty-printed. Readers copy the catalogue out
// under a read lock; the write lock is held only for the swap of the whole catalogue, never
// across network or file work. Saves are serialised and replace the file atomically, so a
// crash leaves the old or the new catalogue, never a cut one.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "error/app_error.hpp"
#include "integrations/tandel_packs.hpp"
#include "state/post_init.hpp"

namespace state {

// The cached catalogue of the mode in `root` (root_dir() for the one-argument form).
std::filesystem::path tandel_packs_path_for(bool experimental);
std::filesystem::path tandel_packs_path_for(const std::filesystem::path& root, bool experimental);

class TandelPackManager : public PostInitializationHandler {
public:
    using Catalogue = integrations::tandel_packs::TandelModpacksConfig;

    // `path`: the production file in the launcher root; its folder is the root the mode's
    // file is chosen in. Nothing is read here.
    explicit TandelPackManager(std::filesystem::path path);

    // Loads the cached file of the mode in force: a missing file or content that does not read
    // as a catalogue (bytes that are not UTF-8 included, or more than the launcher API's
    // document cap, which is never read whole) gives the empty catalogue with a log line and
    // leaves the file as it is; a file that cannot be read at all is an Io error.
    Result<void> on_state_ready(const AppHandle& app) override;

    // A deep copy of the catalogue held now.
    Catalogue get_config() const;

    // Fetches "modpacks.json", swaps it in and saves it to the file of the mode in force. A
    // failed fetch (an answer past the document cap among them) changes nothing; a failed save
    // keeps the new catalogue in memory.
    Result<void> fetch_and_update_config(bool experimental);

    // Writes the catalogue held now to the file of the mode in force; a text past the document
    // cap, which the next start would not read, is not written (Io error, the old file stays).
    Result<void> save_config() const;

    const std::filesystem::path& path() const { return config_path_; }

    // Test seams: replaces the catalogue held in memory; chooses the mode of the file (none:
    // the production file `path()`, as when the State is not available). The mode is read from
    // the State by default.
    void set_config(Catalogue config);
    using ModeSource = std::function<std::optional<bool>()>;
    void set_mode_source(ModeSource source);

private:
    std::filesystem::path current_path() const;
    Result<Catalogue> load_config_internal(const std::filesystem::path& path) const;

    std::filesystem::path config_path_;
    ModeSource mode_source_;
    mutable std::shared_mutex config_mu_;
    Catalogue config_;
    mutable std::mutex save_lock_;
};

}  // namespace state
