/*
 * Keeps the catalogue of standard profiles in memory and in one file per mode. At start-up the
 * file of the current mode is read and parsed, and the result replaces the in-memory catalogue; a
 * download replaces it the same way and then writes it out. Parsing and network work finish before
 * the catalogue lock is taken, so readers wait only for a move. The path is worked out anew for
 * each load and save, so a change of mode takes effect without rebuilding the manager.
 */
#include "state/profiles/tandel_versions_state.hpp"

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "integrations/tandel_api.hpp"
#include "state/state_file.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"

namespace state {

namespace {

constexpr const char* kTarget = "state::tandel_versions_state";

// Prefers the bare message of a component error, so the log line shows the reader's own words;
// other errors give their full message.
std::string reader_text(const AppError& e) {
    if (const auto* c = std::get_if<error::ComponentError>(&e.payload())) return c->message;
    return e.message();
}

// The catalogue in the file: missing -> empty; not a catalogue -> empty (logged here);
// unreadable -> the I/O error for the caller to log.
Result<TandelVersionsConfig> load_file(const std::filesystem::path& path) {
    // The message names the production file in both modes.
    const auto not_a_catalogue = [&](std::string_view why) {
        LOG_ERROR(kTarget, "Failed to parse tandel_versions.json at {}: {}. Returning default empty config.",
                  base::debug_quoted(path), why);
        return TandelVersionsConfig{};
    };
    const auto found = TRY(state_file::read_state_file(path));
    if (found.kind == state_file::Found::Kind::Missing) {
        LOG_INFO(kTarget, "Tandel versions config file not found at {}, using default empty config.",
                 base::debug_quoted(path));
        return TandelVersionsConfig{};
    }
    if (found.kind == state_file::Found::Kind::Damaged) return not_a_catalogue(found.why);
    // Unlike a parse failure, bad UTF-8 is returned as an error, so the caller logs it and falls
    // back to empty itself.
    if (!state_file::is_utf8(found.bytes)) return Err(AppError::io_message("stream did not contain valid UTF-8"));
    auto config = jr::from_text<TandelVersionsConfig>(found.bytes);
    // Nothing is moved aside here: the unparsable file stays in place until a later save replaces
    // it.
    if (!config) return not_a_catalogue(reader_text(config.error()));
    return config;
}

}  // namespace

std::filesystem::path tandel_versions_path_for(const std::filesystem::path& root, bool experimental) {
    return root / (experimental ? "tandel_versions_exp.json" : "tandel_versions.json");
}

std::filesystem::path tandel_versions_path_for(bool experimental) {
    return tandel_versions_path_for(config::root_dir(), experimental);
}

TandelVersionManager::TandelVersionManager(std::filesystem::path path) : config_path_(std::move(path)) {
    // Asked at each use and not once here, because the State does not hold this manager yet while
    // it is being constructed.
    mode_source_ = []() -> std::optional<bool> {
        auto state = State::try_get();
        if (!state || !state->config_manager) return std::nullopt;
        return state->config_manager->is_experimental_mode();
    };
    LOG_TRACE(kTarget, "TandelVersionManager: Initializing with path: {} (config loading deferred)",
              base::debug_quoted(config_path_));
}

void TandelVersionManager::set_mode_source(ModeSource source) { mode_source_ = std::move(source); }

std::filesystem::path TandelVersionManager::current_path() const {
    // An empty source counts as an unknown mode; calling an empty std::function would throw.
    const auto experimental = mode_source_ ? mode_source_() : std::nullopt;
    if (!experimental) return config_path_;
    // Only the folder of the configured path matters once the mode is known:
    // "/r/tandel_versions.json" with the flag set gives "/r/tandel_versions_exp.json".
    return tandel_versions_path_for(config_path_.parent_path(), *experimental);
}

Result<void> TandelVersionManager::on_state_ready(const AppHandle&) {
    LOG_TRACE(kTarget, "TandelVersionManager: on_state_ready called. Loading configuration...");
    const auto path = current_path();
    auto loaded = load_file(path);
    if (!loaded) {
        LOG_ERROR(kTarget,
                  "TandelVersionManager: Critical error in on_state_ready loading config (path: {}): {}. Using default "
                  "empty config.",
                  base::debug_quoted(path), loaded.error().message());
        // Puts a value in place of the error, so that the dereferences below are valid.
        loaded = TandelVersionsConfig{};
    }
    // Counted before the move below, which leaves the loaded list unspecified.
    const std::size_t count = loaded->profiles.size();
    {
        std::unique_lock lock(config_mu_);
        config_ = std::move(*loaded);
    }
    LOG_INFO(kTarget, "TandelVersionManager: {} standard versions loaded from {}", count, base::debug_quoted(path));
    return {};
}

TandelVersionsConfig TandelVersionManager::get_config() const {
    std::shared_lock lock(config_mu_);
    return config_;
}

std::optional<profile_state::Profile> TandelVersionManager::get_profile_by_id(const base::Uuid& id) const {
    std::shared_lock lock(config_mu_);
    // A linear scan; the match is copied while the read lock is held, so a swap of the catalogue
    // cannot invalidate it.
    for (const auto& p : config_.profiles)
        if (p.id == id) return p;
    return std::nullopt;
}

Result<void> TandelVersionManager::fetch_and_update_config() {
    LOG_INFO(kTarget, "Fetching latest Tandel versions config from API...");
    auto fetched = integrations::tandel_api::get_rivedovuzod_json<TandelVersionsConfig>("versions.json");
    if (!fetched) {
        LOG_ERROR(kTarget, "Failed to fetch Tandel versions config from API: {}", fetched.error().message());
        return Err(std::move(fetched).error());
    }
    LOG_DEBUG(kTarget, "Successfully fetched {} standard profile definitions from API.", fetched->profiles.size());
    {
        // The block must end before save(), which takes the same non-recursive mutex for reading
        // and would otherwise deadlock.
        std::unique_lock lock(config_mu_);
        config_ = std::move(*fetched);
    }
    if (auto saved = save(); !saved) {
        LOG_ERROR(kTarget, "Fetched versions config from API, but failed to save it: {}", saved.error().message());
        return saved;
    }
    LOG_INFO(kTarget, "Successfully updated and saved Tandel versions config from API.");
    return {};
}

Result<void> TandelVersionManager::save() const {
    // Held from serialising to the end of the write, and taken before config_mu_. Without it, a
    // save with older text could finish last and overwrite a newer catalogue.
    std::lock_guard save_guard(save_lock_);
    std::string text;
    {
        std::shared_lock lock(config_mu_);
        auto written = jr::try_to_text(config_, true);
        if (!written) return Err(std::move(written).error());
        text = std::move(*written);
    }
    const auto path = current_path();
    // Replaced by rename, so a crash leaves the old or the new catalogue, never a cut one.
    auto created = state_file::write_document(path, text);
    if (!created) return Err(std::move(created).error());
    if (*created) LOG_INFO(kTarget, "Created directory for tandel versions config: {}", base::debug_quoted(path.parent_path()));
    LOG_INFO(kTarget, "Successfully saved tandel versions config to {}", base::debug_quoted(path));
    return {};
}

}  // namespace state
