/*
 * Keeps a list of skins in memory and mirrors it to one JSON file. The operations that read or
 * change entries first go through the load cell; a change then edits the list under the exclusive
 * lock, releases it and writes the whole list out, while a read returns copies made under the
 * shared lock. Two mutexes share the work: one guards the list, the other lets one save run at a
 * time. The save lock is taken first and the list lock inside it, so no code may start a save
 * while it holds the list lock.
 */
#include "state/accounts/skin_state.hpp"

#include <algorithm>
#include <string>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/state_file.hpp"
#include "tandel_logging/log.hpp"

namespace state {

namespace {

constexpr std::string_view kTarget = "state::skin_state";

constexpr state_file::Messages kMessages{
    kTarget,
    "Skins database file not found, using empty database",
    "Failed to parse skins database file: {}",
    "Using empty skins database and saving it",
};

// A JSON string as the record writer writes it; texts of plain printable ASCII (the base64
// pictures) are copied as they are, the rest goes through the JSON library.
void append_string(std::string& out, const std::string& text) {
    // Bytes of 0x80 and above fail this test whether char is signed (negative, so below 0x20) or
    // unsigned (not below 0x7f), so non-ASCII text goes to the library. An empty text counts as
    // plain and gives two quotes.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
        out += jr::dump(jr::Json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// The library file's text: what jr::to_text(library, true) writes, without building the whole
// library as a JSON value first (a library holds megabytes of pictures).
std::string library_text(const SkinDatabase& library) {
    // An empty list is written on one line as [], a form the loop below would not produce.
    if (library.skins.empty()) return "{\n  \"skins\": []\n}";
    // A guess to avoid regrowing the string: the frame takes 20 characters, and the keys,
    // indentation and quotes of an entry 139, which leaves about 60 of the 200 for the timestamp.
    // Escapes can exceed it; the string then simply grows.
    std::size_t size = 32;
    for (const auto& s : library.skins)
        size += 200 + s.id.size() + s.name.size() + s.base64_data.size() + s.variant.size() + s.description.size();
    std::string out;
    out.reserve(size);
    out += "{\n  \"skins\": [";
    bool first = true;
    // Keys and their order follow MinecraftSkin::json_fields. A field added there must be added
    // here too, or it is lost at the next save.
    for (const auto& s : library.skins) {
        out += first ? "\n    {\n      \"id\": " : ",\n    {\n      \"id\": ";
        first = false;
        append_string(out, s.id);
        out += ",\n      \"name\": ";
        append_string(out, s.name);
        out += ",\n      \"base64_data\": ";
        append_string(out, s.base64_data);
        out += ",\n      \"variant\": ";
        append_string(out, s.variant);
        out += ",\n      \"description\": ";
        append_string(out, s.description);
        out += ",\n      \"added_at\": ";
        append_string(out, utils::to_rfc3339(s.added_at));
        out += "\n    }";
    }
    out += "\n  ]\n}";
    return out;
}

}  // namespace

// The clock is kept by reference, so it must outlive the manager.
SkinManager::SkinManager(std::filesystem::path path, utils::Clock& clock) : path_(std::move(path)), clock_(clock) {
    LOG_TRACE(kTarget, "SkinManager: Initializing with path: {} (skins loading deferred)", base::debug_quoted(path_));
}

Result<void> SkinManager::on_state_ready(const AppHandle&) {
    LOG_TRACE(kTarget, "SkinManager: on_state_ready called. Loading skins...");
    TRY(ensure_loaded());
    LOG_TRACE(kTarget, "SkinManager: Successfully loaded skins in on_state_ready.");
    return {};
}

Result<void> SkinManager::ensure_loaded() {
    return load_cell_.ensure([this] { return load(); });
}

Result<void> SkinManager::load() {
    LOG_TRACE(kTarget, "Loading skins database from: {}", base::debug_quoted(path_));
    auto doc = TRY(state_file::read_document<SkinDatabase>(path_, kMessages));
    // db_ is still empty here, so this writes the empty library. A failed write makes the load
    // itself fail.
    if (!doc) return save_skins();
    LOG_INFO(kTarget, "Successfully loaded skins database with {} skins", doc->skins.size());
    // Taken only after the file has been read and parsed, so that slow work does not hold up the
    // list lock.
    std::unique_lock lock(mu_);
    db_ = std::move(*doc);
    return {};
}

// Does not call ensure_loaded, because load calls this from inside the load cell. When the write
// fails the error is returned, but the change stays in memory and goes out with the next save that
// succeeds.
Result<void> SkinManager::save_skins() {
    // Held from the snapshot to the end of the write. Of two concurrent changes, the later save
    // copies the list after the earlier one has finished, so an older text cannot overwrite a
    // newer one.
    std::lock_guard save(save_mu_);
    LOG_DEBUG(kTarget, "Acquired save lock, proceeding to save skins database...");
    std::string text;
    {
        std::shared_lock lock(mu_);
        text = library_text(db_);
    }
    if (TRY(state_file::write_document(path_, text)))
        LOG_INFO(kTarget, "Created directory for skins database file: {}", base::debug_quoted(path_.parent_path()));
    LOG_INFO(kTarget, "Successfully saved skins database to: {}", base::debug_quoted(path_));
    return {};
}

std::vector<MinecraftSkin> SkinManager::get_all_skins() {
    if (auto loaded = ensure_loaded(); !loaded)
        LOG_WARN(kTarget, "Failed to load skins database: {}", loaded.error().message());
    LOG_DEBUG(kTarget, "Getting all skins from database");
    std::shared_lock lock(mu_);
    auto copy = db_.skins;
    LOG_DEBUG(kTarget, "Retrieved {} skins from database", copy.size());
    return copy;
}

std::optional<MinecraftSkin> SkinManager::get_skin_by_id(const std::string& id) {
    if (auto loaded = ensure_loaded(); !loaded)
        LOG_WARN(kTarget, "Failed to load skins database: {}", loaded.error().message());
    LOG_DEBUG(kTarget, "Getting skin with ID: {}", id);
    std::shared_lock lock(mu_);
    const auto it = std::find_if(db_.skins.begin(), db_.skins.end(), [&](const MinecraftSkin& s) { return s.id == id; });
    if (it == db_.skins.end()) {
        LOG_DEBUG(kTarget, "No skin found with ID: {}", id);
        return std::nullopt;
    }
    LOG_DEBUG(kTarget, "Found skin with ID: {}", id);
    return *it;
}

Result<void> SkinManager::add_skin(MinecraftSkin skin) {
    TRY(ensure_loaded());
    {
        std::unique_lock lock(mu_);
        auto& skins = db_.skins;
        const auto it = std::find_if(skins.begin(), skins.end(), [&](const MinecraftSkin& s) { return s.id == skin.id; });
        if (it != skins.end()) {
            // Logged before the move, which may leave skin.id empty.
            LOG_INFO(kTarget, "Updated existing skin with ID: {}", skin.id);
            *it = std::move(skin);
        } else {
            skins.push_back(std::move(skin));
            LOG_INFO(kTarget, "Added new skin, total count: {}", skins.size());
        }
    }
    return save_skins();
}

Result<bool> SkinManager::remove_skin(const std::string& id) {
    TRY(ensure_loaded());
    {
        std::unique_lock lock(mu_);
        // Takes out all matches, while an update touches the first alone: with ids a, b, a,
        // removing a leaves just b.
        const auto removed = std::erase_if(db_.skins, [&](const MinecraftSkin& s) { return s.id == id; });
        if (removed == 0) {
            LOG_INFO(kTarget, "No skin found with ID: {}", id);
            return false;
        }
        LOG_INFO(kTarget, "Removed skin with ID: {}", id);
    }
    TRY(save_skins());
    return true;
}

Result<std::optional<MinecraftSkin>> SkinManager::update_skin_properties(const std::string& id, const std::string& name,
                                                                         const std::string& variant) {
    LOG_DEBUG(kTarget, "Updating skin properties for ID: {}", id);
    LOG_DEBUG(kTarget, "New name: {}, New variant: {}", name, variant);
    TRY(ensure_loaded());
    MinecraftSkin changed;
    {
        std::unique_lock lock(mu_);
        const auto it = std::find_if(db_.skins.begin(), db_.skins.end(), [&](const MinecraftSkin& s) { return s.id == id; });
        if (it == db_.skins.end()) {
            LOG_DEBUG(kTarget, "No skin found with ID: {}", id);
            return std::optional<MinecraftSkin>();
        }
        it->name = name;
        it->variant = variant;
        // Copied under the lock, since another thread may move or erase the entry once it is
        // released.
        changed = *it;
        LOG_DEBUG(kTarget, "Successfully updated skin properties for ID: {}", id);
    }
    TRY(save_skins());
    return std::optional<MinecraftSkin>(std::move(changed));
}

}  // namespace state
