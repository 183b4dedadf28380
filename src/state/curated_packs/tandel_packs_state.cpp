/*
 * Keeps the curated pack catalogue in memory and mirrors it to one JSON file per mode beside the
 * path given at construction. on_state_ready fills the memory from the file;
 * fetch_and_update_config fills it from the API and then calls save_config. Both ways swap the
 * whole catalogue under config_mu_, which is released before file or network work starts.
 * save_lock_ is taken before config_mu_ and held for the whole save. Which file is used is decided
 * anew by current_path() at each load and save.
 */
#include "state/curated_packs/tandel_packs_state.hpp"

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "integrations/tandel_api.hpp"
#include "state/state_file.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/json_record.hpp"

namespace state {

namespace {

constexpr const char* kTarget = "state::tandel_packs_state";

}  // namespace

std::filesystem::path tandel_packs_path_for(const std::filesystem::path& root, bool experimental) {
    return root / (experimental ? "tandel_modpacks_exp.json" : "tandel_modpacks.json");
}

std::filesystem::path tandel_packs_path_for(bool experimental) {
    return tandel_packs_path_for(config::root_dir(), experimental);
}

TandelPackManager::TandelPackManager(std::filesystem::path path) : config_path_(std::move(path)) {
    // The default source looks the State up at each call, so a mode switched while the launcher
    // runs takes effect at the next load or save. It answers nullopt, not false, without a State
    // or config manager, and current_path() then keeps to the constructor's path.
    mode_source_ = []() -> std::optional<bool> {
        auto state = State::try_get();
        if (!state || !state->config_manager) return std::nullopt;
        return state->config_manager->is_experimental_mode();
    };
    LOG_TRACE(kTarget, "TandelPackManager: Initializing with path: {} (config loading deferred)",
              base::debug_quoted(config_path_));
}

// mode_source_ is not covered by config_mu_ or save_lock_, so it has to be set before other
// threads load or save.
void TandelPackManager::set_mode_source(ModeSource source) { mode_source_ = std::move(source); }

void TandelPackManager::set_config(Catalogue config) {
    std::unique_lock lock(config_mu_);
    config_ = std::move(config);
}

// With a known mode only the folder of config_path_ counts: for "/r/x.json" and experimental mode
// the answer is "/r/tandel_modpacks_exp.json". Without a mode, or with an empty source,
// config_path_ is returned whole.
std::filesystem::path TandelPackManager::current_path() const {
    const auto experimental = mode_source_ ? mode_source_() : std::nullopt;
    if (!experimental) return config_path_;
    return tandel_packs_path_for(config_path_.parent_path(), *experimental);
}

Result<TandelPackManager::Catalogue> TandelPackManager::load_config_internal(const std::filesystem::path& path) const {
    const auto unreadable = [&](std::string_view why) {
        // The message names the production file in both modes.
        LOG_ERROR(kTarget, "Failed to parse tandel_modpacks.json at {}: {}. Returning default empty config.",
                  base::debug_quoted(path), why);
        return Catalogue{};
    };
    // Read with the cap of the answer it was saved from: a larger file (an older launcher
    // saved whatever came) is content that does not read, never held whole.
    constexpr std::uint64_t kCap = integrations::tandel_api::kMaxLauncherDocumentBytes;
    // TRY hands on only the failures read_state_file reports as errors; a Missing or Damaged
    // finding comes back as a value and ends in the empty catalogue below.
    const auto found = TRY(state_file::read_state_file(path, kCap));
    if (found.kind == state_file::Found::Kind::Missing) {
        LOG_INFO(kTarget, "Tandel packs config file not found at {}, using default empty config.", base::debug_quoted(path));
        return Catalogue{};
    }
    std::error_code ec;
    // Asked before the Damaged case so that a file past the cap is logged with its size limit
    // instead of found.why. A file of exactly kCap bytes passes, and a size that cannot be read
    // leaves the decision to found.kind.
    if (const auto size = std::filesystem::file_size(path, ec); !ec && size > kCap)
        return unreadable(integrations::tandel_api::too_large_text("the file", kCap));
    if (found.kind == state_file::Found::Kind::Damaged) return unreadable(found.why);
    const std::string& text = found.bytes;
    // Bytes that are not UTF-8 (a write torn inside a text) are content that does not read,
    // like any other: the start goes on with an empty catalogue until the next refresh.
    auto config = state_file::is_utf8(text) ? jr::from_text<Catalogue>(text) : Result<Catalogue>(Err(state_file::not_utf8()));
    if (!config) return unreadable(jr::reader_message(config.error()));
    return config;
}

Result<void> TandelPackManager::on_state_ready(const AppHandle&) {
    LOG_TRACE(kTarget, "TandelPackManager: on_state_ready called. Loading configuration...");
    const auto path = current_path();
    auto loaded = TRY(load_config_internal(path));
    // Counted before the move, because `loaded` is no longer usable for the log line after it.
    const std::size_t count = loaded.packs.size();
    {
        std::unique_lock lock(config_mu_);
        config_ = std::move(loaded);
    }
    LOG_INFO(kTarget, "TandelPackManager: {} packs loaded from {}", count, base::debug_quoted(path));
    return {};
}

TandelPackManager::Catalogue TandelPackManager::get_config() const {
    std::shared_lock lock(config_mu_);
    return config_;
}

// The argument chooses what is fetched, while the file written is the one current_path() picks, so
// callers pass the mode in force.
Result<void> TandelPackManager::fetch_and_update_config(bool experimental) {
    LOG_INFO(kTarget, "Fetching latest Tandel packs config from API...");
    auto fetched = integrations::tandel_api::get_modpacks(experimental);
    if (!fetched) {
        LOG_ERROR(kTarget, "Failed to fetch Tandel packs config from API: {}", fetched.error().message());
        return Err(std::move(fetched).error());
    }
    LOG_DEBUG(kTarget, "Successfully fetched {} packs definitions from API.", fetched->packs.size());
    {
        std::unique_lock lock(config_mu_);
        config_ = std::move(*fetched);
    }
    if (auto saved = save_config(); !saved) {
        LOG_ERROR(kTarget, "Fetched config from API, but failed to save it: {}", saved.error().message());
        return saved;
    }
    LOG_INFO(kTarget, "Successfully updated and saved Tandel packs config from API.");
    return {};
}

Result<void> TandelPackManager::save_config() const {
    // Taken before the catalogue is turned into text, not just before the write: of two saves at
    // once, the later one also holds the later text, so an older catalogue cannot end up over a
    // newer one.
    std::lock_guard save_guard(save_lock_);
    std::string text;
    {
        std::shared_lock lock(config_mu_);
        text = TRY(jr::try_to_text(config_, true));
    }
    const auto path = current_path();
    // A file the next start would refuse to read is not written: the previous one stays.
    if (text.size() > integrations::tandel_api::kMaxLauncherDocumentBytes)
        return Err(AppError::io_message(fmt::format(
            "{}: not saved, {}", path.string(),
            integrations::tandel_api::too_large_text("the catalogue's text", integrations::tandel_api::kMaxLauncherDocumentBytes))));
    if (TRY(state_file::write_document(path, text)))
        LOG_INFO(kTarget, "Created directory for tandel packs config: {}", base::debug_quoted(path.parent_path()));
    LOG_INFO(kTarget, "Successfully saved tandel packs config to {}", base::debug_quoted(path));
    return {};
}

}  // namespace state
