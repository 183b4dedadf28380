/*
 * Keeps one launcher-wide choice of cosmetics and copies it into the config folders of the vantor
 * profiles. The launcher's own folder is the source: ensure_own fills it on first use, wear and
 * import_java change it, and each of these writes raises a version. A snapshot ties the files to
 * their version, and apply_snapshot uses that number to keep a slow, older copy from replacing a
 * newer one. Two mutexes guard this, one for the own folder and one for the copies; they are taken
 * one after the other and not nested, which rules out a deadlock between them.
 */
#include "commands/zarvo_wardrobe_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "commands/command_args.hpp"
#include "config/config.hpp"
#include "state/state_manager.hpp"
#include "state/profiles/tandel_versions_state.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/json_record.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::zarvo_wardrobe_command {

namespace fs = std::filesystem;
using state::profile_state::Profile;
using state::profile_state::ProfileManager;

namespace {

constexpr std::string_view kTarget = "commands::zarvo_wardrobe_command";
constexpr std::string_view kWornFile = "quorvane.json";
constexpr std::string_view kCapeFile = "rivedovuzod-cape.txt";
constexpr std::string_view kSkinFile = "rivedovuzod-skin.txt";
constexpr std::string_view kCustomCape = "custom_cape";

// The launcher's own copy: read, changed and written under `mu`; every write raises `version`.
struct OwnCopy {
    std::mutex mu;
    std::uint64_t version = 0;
};
OwnCopy& own_copy() {
    static OwnCopy own;
    return own;
}

// The copies into profiles: only writes run under `mu`, and a profile never gets an older
// version of the launcher's copy after a newer one.
struct ProfileCopies {
    std::mutex mu;
    std::map<fs::path, std::uint64_t> written;
};
ProfileCopies& profile_copies() {
    static ProfileCopies copies;
    return copies;
}

// The launcher's files as of one version.
struct Snapshot {
    std::uint64_t version = 0;
    WardrobeFiles files;
};

bool is_slot(std::string_view name) { return std::ranges::find(kSlots, name) != std::end(kSlots); }

// Readable as UTF-8 and not only white space.
bool is_set(const fs::path& file) {
    auto text = read_settings_file(file);
    return text && utils::is_valid_utf8(*text) && !utils::is_blank(*text);
}

bool has_metadata(const fs::path& path) {
    // stat follows links, so an instance folder reached through a link counts as present and a
    // dangling link does not.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string worn_text(const WornMap& worn) {
    if (worn.empty()) return "{}";
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [slot, id] : worn) out[slot] = id;
    return out.dump(2);
}

// "Some(\"id\")" or "None", as the error of a refused wear shows the id.
std::string id_rendering(const std::optional<std::string>& id) {
    return id ? fmt::format("Some({})", base::debug_quoted(*id)) : std::string("None");
}

// Writes the launcher's copy (the caller holds own_copy().mu).
Result<void> write_own_locked(const WardrobeFiles& files, const fs::path& own) {
    auto written = write_files(files, own);
    ++own_copy().version;  // also after a partial write: what is there now is newer
    return written;
}

fs::path ensure_own(const state::State& state) {
    const fs::path own = own_dir();
    // The worn file doubles as the mark that the folder has been filled. Its content is not looked
    // at, so an empty selection is not replaced by a Java one.
    if (has_metadata(own / kWornFile)) return own;
    // The Java profile's files are read before the lock is taken.
    const auto java = newest_java_config(state);
    WardrobeFiles files;
    if (java) {
        LOG_INFO(kTarget, "[Wardrobe] Starting from the selection in {}", java->string());
        files = read_files(*java);
    }
    std::lock_guard lock(own_copy().mu);
    // Two callers can both pass the first check. Without this second one, the slower caller could
    // overwrite a choice made in the meantime.
    if (has_metadata(own / kWornFile)) return own;  // seeded meanwhile
    if (java) {
        // A failed copy is logged and the folder returned all the same. If the worn file was not
        // written, the next call tries to fill the folder again.
        if (auto copied = write_own_locked(files, own); !copied)
            LOG_WARN(kTarget, "[Wardrobe] Could not copy {}: {}", java->string(), jr::reader_message(copied.error()));
        return own;
    }
    std::error_code ec;
    fs::create_directories(own, ec);
    (void)utils::file_utils::write_atomic_sync(own / kWornFile, std::string_view("{}"));
    ++own_copy().version;
    return own;
}

Snapshot snapshot(const fs::path& own) {
    // Version and files are read under one lock; otherwise a write in between could pair old files
    // with a new number.
    std::lock_guard lock(own_copy().mu);
    return {own_copy().version, read_files(own)};
}

void apply_snapshot(const Snapshot& snap, const fs::path& instance) {
    auto& copies = profile_copies();
    std::lock_guard lock(copies.mu);
    // An instance not seen before starts at 0, so any snapshot passes. If version 5 is in place, a
    // late version 4 is dropped, while 5 may be written again and restores files changed in the
    // profile.
    auto& written = copies.written[instance];
    if (written > snap.version) return;  // a newer version is there already
    if (auto copied = write_files(snap.files, instance / "config"); !copied) {
        LOG_WARN(kTarget, "[Wardrobe] Could not write the cosmetics into {}: {}", instance.string(),
                 jr::reader_message(copied.error()));
        return;
    }
    // Noted after a complete write only, so a failed copy does not claim its version.
    written = snap.version;
}

void apply_everywhere(const state::State& state, const Snapshot& snap) {
    for (const auto& profile : all_profiles(state)) {
        if (!profile.is_vantor()) continue;
        auto instance = ProfileManager::calculate_instance_path_for_profile(profile);
        // write_files creates missing folders, so a profile without an instance folder has to be
        // skipped or it would get one. A failed copy is logged in apply_snapshot and does not stop
        // the remaining profiles.
        if (!instance || !has_metadata(*instance)) continue;
        apply_snapshot(snap, *instance);
    }
}

Result<nlohmann::ordered_json> answer(const WardrobeAnswer& result) {
    if (!result) return Err(commands::own_error(result.error()));
    return result->to_json();
}

}  // namespace

nlohmann::ordered_json Wardrobe::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["worn"] = nlohmann::ordered_json::object();
    for (const auto& [slot, id] : worn) out["worn"][slot] = id;
    out["custom_cape"] = custom_cape;
    out["custom_skin"] = custom_skin;
    return out;
}

fs::path own_dir() {
    // The State's root is the launcher root it was built for (tests build it in a folder of
    // their own); before there is one, the process's.
    if (const auto state = state::State::try_get(); state && state->config_manager)
        return state->config_manager->config_path().parent_path() / "rivedovuzod-wardrobe";
    return config::root_dir() / "rivedovuzod-wardrobe";
}

Result<std::string> read_settings_file(const fs::path& file) {
    return utils::file_utils::read_regular_file(file, kMaxSettingsFileBytes);
}

std::optional<struct timespec> settings_file_time(const fs::path& file) {
    struct stat st {};
    // Judges by metadata without opening the file, so a FIFO cannot block the search. A link, a
    // missing file and one above the size limit have no time and drop out of the comparison.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxSettingsFileBytes)
        return std::nullopt;
    return st.st_mtim;
}

// Entry i belongs to the name kWardrobeFiles[i]. A file that does not read leaves its entry empty,
// which write_files takes as an order to delete.
WardrobeFiles read_files(const fs::path& folder) {
    WardrobeFiles out;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (auto bytes = read_settings_file(folder / kWardrobeFiles[i])) out[i] = std::move(*bytes);
    return out;
}

// Makes the target mirror the set: present entries are written, empty ones removed. The files go
// one by one, so an error midway leaves the earlier ones changed.
Result<void> write_files(const WardrobeFiles& files, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return Err(AppError::io(ec, target.string()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path to = target / kWardrobeFiles[i];
        if (files[i]) {
            TRY(utils::file_utils::write_atomic_sync(to, *files[i]));
            continue;
        }
        // remove also returns false when there was nothing to delete; only a real error code
        // counts as failure.
        if (!fs::remove(to, ec) && ec && ec != std::errc::no_such_file_or_directory)
            return Err(AppError::io(ec, to.string()));
    }
    return {};
}

Result<void> copy_files(const fs::path& source, const fs::path& target) { return write_files(read_files(source), target); }

std::vector<Profile> all_profiles(const state::State& state) {
    std::vector<Profile> out;
    if (state.profile_manager)
        if (auto mine = state.profile_manager->list_profiles()) out = std::move(*mine);
    if (state.tandel_version_manager)
        for (auto& profile : state.tandel_version_manager->get_config().profiles) out.push_back(std::move(profile));
    return out;
}

std::optional<fs::path> newest_java_config(const state::State& state) {
    std::optional<fs::path> best;
    struct timespec best_time {};
    for (const auto& profile : all_profiles(state)) {
        if (profile.is_vantor()) continue;
        auto instance = ProfileManager::calculate_instance_path_for_profile(profile);
        if (!instance) continue;
        const fs::path candidate = *instance / "config";
        // The time of the worn file alone ranks a profile; the cape and skin files are not
        // compared. A profile without it does not take part.
        const auto time = settings_file_time(candidate / kWornFile);
        if (!time) continue;
        // Nanoseconds count only within the same second, and a full tie keeps the profile found
        // first.
        const bool later = !best || time->tv_sec > best_time.tv_sec ||
                           (time->tv_sec == best_time.tv_sec && time->tv_nsec > best_time.tv_nsec);
        if (later) {
            best = candidate;
            best_time = *time;
        }
    }
    return best;
}

void apply_to(const state::State& state, const fs::path& instance) {
    // Checked first, so that a missing instance neither gets a folder nor causes the launcher's
    // copy to be filled.
    if (!has_metadata(instance)) return;
    apply_snapshot(snapshot(ensure_own(state)), instance);
}

WornMap read_worn(const fs::path& folder) {
    WornMap worn;
    auto text = read_settings_file(folder / kWornFile);
    if (!text || !utils::is_valid_utf8(*text)) return worn;
    // A repeated member keeps its last value; content after the object fails the parse.
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return worn;
    // Entries are judged one by one: an unknown slot or an unfit id is left out and the others
    // stay. A file that does not parse gives an empty map.
    for (const auto& [name, value] : doc.items())
        if (is_slot(name) && value.is_string() && id_like(value.get_ref<const std::string&>()))
            worn.emplace(name, value.get<std::string>());
    return worn;
}

Wardrobe wardrobe(const fs::path& folder) {
    Wardrobe out;
    out.worn = read_worn(folder);
    const auto cape = out.worn.find("cape");
    // The custom cape needs both the id "custom_cape" in the cape slot and a cape file with text.
    // The skin has no slot check and depends on its file alone.
    out.custom_cape = cape != out.worn.end() && cape->second == kCustomCape && is_set(folder / kCapeFile);
    out.custom_skin = is_set(folder / kSkinFile);
    return out;
}

// One to 64 bytes of lower-case ASCII letters, digits and "_": "red_cape_2" passes, "Red-Cape" and
// the empty text do not.
bool id_like(std::string_view text) {
    return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
           });
}

CommandError wardrobe_error(std::string message) {
    CommandError e;
    e.message = std::move(message);
    e.kind = "WardrobeError";
    return e;
}

WardrobeAnswer get_wardrobe(const state::State& state) { return wardrobe(ensure_own(state)); }

WardrobeAnswer wear(const state::State& state, const std::string& slot, const std::optional<std::string>& id) {
    // Checked before ensure_own, so a refused request touches no file. A missing id is valid and
    // empties the slot.
    if (!is_slot(slot) || (id && !id_like(*id)))
        return std::unexpected(wardrobe_error(fmt::format("invalid cosmetic: {}={}", slot, id_rendering(id))));
    const fs::path own = ensure_own(state);
    {
        std::lock_guard lock(own_copy().mu);
        // Read, change and write happen under one lock; otherwise two calls for different slots
        // could start from the same map and one change would be lost. Entries that read_worn
        // rejects are gone after the rewrite.
        WornMap worn = read_worn(own);
        if (id) worn.insert_or_assign(slot, *id);
        else worn.erase(slot);
        if (auto written = utils::file_utils::write_atomic_sync(own / kWornFile, worn_text(worn)); !written)
            return std::unexpected(wardrobe_error(jr::reader_message(written.error())));
        ++own_copy().version;
    }
    // The lock has been released by now, because snapshot takes it again and the mutex is not
    // recursive. The snapshot may already hold a later change by another thread, which is then the
    // right one to spread.
    apply_everywhere(state, snapshot(own));
    return wardrobe(own);
}

// Replaces the whole own copy, so ensure_own is not needed first. A cape or skin file that the
// Java profile lacks is deleted from the launcher's folder too.
WardrobeAnswer import_java(const state::State& state) {
    const auto java = newest_java_config(state);
    if (!java) return std::unexpected(wardrobe_error("no Java RivedOvuzod selection"));
    const WardrobeFiles files = read_files(*java);
    const fs::path own = own_dir();
    {
        std::lock_guard lock(own_copy().mu);
        // On failure the function returns before anything is copied into the profiles.
        if (auto copied = write_own_locked(files, own); !copied)
            return std::unexpected(wardrobe_error(jr::reader_message(copied.error())));
    }
    apply_everywhere(state, snapshot(own));
    return wardrobe(own);
}

Result<nlohmann::ordered_json> zarvo_wardrobe_get(const nlohmann::json&) {
    const auto state = state::State::get();
    return answer(get_wardrobe(*state));
}

Result<nlohmann::ordered_json> zarvo_wardrobe_wear(const nlohmann::json& args) {
    const auto slot = TRY(args::required<std::string>(args, "slot"));
    // Without an id the slot is emptied.
    const auto id = TRY(args::optional<std::string>(args, "id"));
    const auto state = state::State::get();
    return answer(wear(*state, slot, id));
}

Result<nlohmann::ordered_json> zarvo_wardrobe_import_java(const nlohmann::json&) {
    const auto state = state::State::get();
    return answer(import_java(*state));
}

}  // namespace commands::zarvo_wardrobe_command
