/*
 * Answers from a map in memory and writes the whole map to disk after a change. mu_ guards the map
 * and is held only briefly, while save_mu_ puts the file writes in a row. save takes save_mu_
 * first and mu_ inside it, so no method may call save while it holds mu_. reconcile fetches
 * without a lock and then goes through set like other changes.
 */
#include "state/accounts/active_skin_state.hpp"

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/state_file.hpp"
#include "tandel_logging/log.hpp"

namespace state {

namespace {

constexpr std::string_view kTarget = "state::active_skin_state";

constexpr state_file::Messages kMessages{
    kTarget,
    "Active skins file not found, using empty database",
    "Failed to parse active skins file: {}",
    "Using empty active skins database and saving it",
};

}  // namespace

ActiveSkinManager::ActiveSkinManager(std::filesystem::path path, utils::Clock& clock)
    : path_(std::move(path)), clock_(clock) {
    LOG_TRACE(kTarget, "ActiveSkinManager: Initializing with path: {}", base::debug_quoted(path_));
}

Result<void> ActiveSkinManager::on_state_ready(const AppHandle&) {
    LOG_TRACE(kTarget, "ActiveSkinManager: on_state_ready called. Loading active skins...");
    return ensure_loaded();
}

Result<void> ActiveSkinManager::ensure_loaded() {
    return load_cell_.ensure([this] { return load(); });
}

Result<void> ActiveSkinManager::load() {
    auto doc = TRY(state_file::read_document<ActiveSkinDatabase>(path_, kMessages));
    // No document means that there is nothing to take over, so the still empty map is written, and
    // a failed write counts as a failed load. save must not call ensure_loaded, since it can run
    // inside it here.
    if (!doc) return save();
    LOG_INFO(kTarget, "Successfully loaded active skins database with {} entries", doc->skins.size());
    std::unique_lock lock(mu_);
    db_ = std::move(*doc);
    return {};
}

Result<void> ActiveSkinManager::save() {
    // Held from the copy to the end of the write. Otherwise one thread could copy one record,
    // another copy and write two, and the first then put the older text over the newer file.
    std::lock_guard save(save_mu_);
    std::string text;
    {
        std::shared_lock lock(mu_);
        // Only the conversion to text needs the map; the disk write runs after mu_ is released, so
        // readers do not wait for it.
        text = TRY(jr::try_to_text(db_, true));
    }
    TRY(state_file::write_document(path_, text));
    LOG_DEBUG(kTarget, "Saved active skins database to: {}", base::debug_quoted(path_));
    return {};
}

std::optional<ActiveSkin> ActiveSkinManager::get(const std::string& uuid) {
    if (auto loaded = ensure_loaded(); !loaded)
        LOG_WARN(kTarget, "Failed to load active skins database: {}", loaded.error().message());
    std::shared_lock lock(mu_);
    const auto it = db_.skins.find(utils::mc_utils::normalize_uuid(uuid));
    if (it == db_.skins.end()) return std::nullopt;
    return it->second;
}

Result<bool> ActiveSkinManager::set(const std::string& uuid, const std::string& base64_data, const std::string& variant,
                                    const std::string& source) {
    TRY(ensure_loaded());
    const std::string key = utils::mc_utils::normalize_uuid(uuid);
    bool changed = true;
    {
        std::shared_lock lock(mu_);
        const auto it = db_.skins.find(key);
        // Only the picture counts: the same picture with a new variant gives false, though the
        // record is replaced and saved.
        changed = it == db_.skins.end() || it->second.base64_data != base64_data;
    }
    ActiveSkin record{key, base64_data, variant, source, utils::Instant::from_system(clock_.now())};
    {
        std::unique_lock lock(mu_);
        // Memory changes before the file does. If the save fails, the caller gets the error while
        // the new record stays in the map.
        db_.skins.insert_or_assign(key, std::move(record));
    }
    TRY(save());
    return changed;
}

Result<void> ActiveSkinManager::clear(const std::string& uuid) {
    TRY(ensure_loaded());
    {
        std::unique_lock lock(mu_);
        db_.skins.erase(utils::mc_utils::normalize_uuid(uuid));
    }
    return save();
}

Result<bool> ActiveSkinManager::reconcile(const std::string& uuid, const FetchSkin& fetch) {
    LOG_DEBUG(kTarget, "ActiveSkinManager: reconciling skin for UUID {}", uuid);
    // A failed fetch returns here, before the stored record is touched.
    auto skin = TRY(fetch(uuid));
    return set(uuid, skin.base64, skin.variant, "reconciled");
}

}  // namespace state
