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
#include "state/tandel_versions_state.hpp"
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

// Held by each command for its whole run and by every copy into a profile.
std::mutex& wardrobe_lock() {
    static std::mutex mu;
    return mu;
}

bool is_slot(std::string_view name) { return std::ranges::find(kSlots, name) != std::end(kSlots); }

// Readable as UTF-8 and not only white space.
bool is_set(const fs::path& file) {
    auto text = utils::file_utils::read_utf8_file(file);
    return text && !utils::is_blank(*text);
}

bool has_metadata(const fs::path& path) {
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

fs::path ensure_own_locked(const state::State& state) {
    const fs::path own = own_dir();
    if (has_metadata(own / kWornFile)) return own;
    if (const auto java = newest_java_config(state)) {
        LOG_INFO(kTarget, "[Wardrobe] Starting from the selection in {}", java->string());
        if (auto copied = copy_files(*java, own); !copied)
            LOG_WARN(kTarget, "[Wardrobe] Could not copy {}: {}", java->string(), jr::reader_message(copied.error()));
        return own;
    }
    std::error_code ec;
    fs::create_directories(own, ec);
    (void)utils::file_utils::write_atomic_sync(own / kWornFile, std::string_view("{}"));
    return own;
}

void apply_to_locked(const state::State& state, const fs::path& instance) {
    if (!has_metadata(instance)) return;
    const fs::path own = ensure_own_locked(state);
    if (auto copied = copy_files(own, instance / "config"); !copied)
        LOG_WARN(kTarget, "[Wardrobe] Could not write the cosmetics into {}: {}", instance.string(),
                 jr::reader_message(copied.error()));
}

void apply_everywhere_locked(const state::State& state) {
    for (const auto& profile : all_profiles(state)) {
        if (!profile.is_vantor()) continue;
        auto instance = ProfileManager::calculate_instance_path_for_profile(profile);
        if (!instance) continue;
        apply_to_locked(state, *instance);
    }
}

std::optional<struct timespec> modified_at(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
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

Result<void> copy_files(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return Err(AppError::io(ec, target.string()));
    for (const std::string_view name : kWardrobeFiles) {
        const fs::path to = target / name;
        if (auto bytes = utils::file_utils::read_file_bytes(source / name)) {
            TRY(utils::file_utils::write_atomic_sync(to, *bytes));
            continue;
        }
        if (!fs::remove(to, ec) && ec && ec != std::errc::no_such_file_or_directory)
            return Err(AppError::io(ec, to.string()));
    }
    return {};
}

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
        const auto time = modified_at(candidate / kWornFile);
        if (!time) continue;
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
    std::lock_guard lock(wardrobe_lock());
    apply_to_locked(state, instance);
}

WornMap read_worn(const fs::path& folder) {
    WornMap worn;
    auto text = utils::file_utils::read_utf8_file(folder / kWornFile);
    if (!text) return worn;
    // A repeated member keeps its last value; content after the object fails the parse.
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return worn;
    for (const auto& [name, value] : doc.items())
        if (is_slot(name) && value.is_string() && id_like(value.get_ref<const std::string&>()))
            worn.emplace(name, value.get<std::string>());
    return worn;
}

Wardrobe wardrobe(const fs::path& folder) {
    Wardrobe out;
    out.worn = read_worn(folder);
    const auto cape = out.worn.find("cape");
    out.custom_cape = cape != out.worn.end() && cape->second == kCustomCape && is_set(folder / kCapeFile);
    out.custom_skin = is_set(folder / kSkinFile);
    return out;
}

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

WardrobeAnswer get_wardrobe(const state::State& state) {
    std::lock_guard lock(wardrobe_lock());
    return wardrobe(ensure_own_locked(state));
}

WardrobeAnswer wear(const state::State& state, const std::string& slot, const std::optional<std::string>& id) {
    if (!is_slot(slot) || (id && !id_like(*id)))
        return std::unexpected(wardrobe_error(fmt::format("invalid cosmetic: {}={}", slot, id_rendering(id))));
    std::lock_guard lock(wardrobe_lock());
    const fs::path own = ensure_own_locked(state);
    WornMap worn = read_worn(own);
    if (id) worn.insert_or_assign(slot, *id);
    else worn.erase(slot);
    if (auto written = utils::file_utils::write_atomic_sync(own / kWornFile, worn_text(worn)); !written)
        return std::unexpected(wardrobe_error(jr::reader_message(written.error())));
    apply_everywhere_locked(state);
    return wardrobe(own);
}

WardrobeAnswer import_java(const state::State& state) {
    std::lock_guard lock(wardrobe_lock());
    const auto java = newest_java_config(state);
    if (!java) return std::unexpected(wardrobe_error("no Java RivedOvuzod selection"));
    const fs::path own = own_dir();
    if (auto copied = copy_files(*java, own); !copied)
        return std::unexpected(wardrobe_error(jr::reader_message(copied.error())));
    apply_everywhere_locked(state);
    return wardrobe(own);
}

Result<nlohmann::ordered_json> zarvo_wardrobe_get(const nlohmann::json&) {
    const auto state = state::State::get();
    return answer(get_wardrobe(*state));
}

Result<nlohmann::ordered_json> zarvo_wardrobe_wear(const nlohmann::json& args) {
    const auto slot = TRY(args::required<std::string>(args, "slot"));
    const auto id = TRY(args::optional<std::string>(args, "id"));
    const auto state = state::State::get();
    return answer(wear(*state, slot, id));
}

Result<nlohmann::ordered_json> zarvo_wardrobe_import_java(const nlohmann::json&) {
    const auto state = state::State::get();
    return answer(import_java(*state));
}

}  // namespace commands::zarvo_wardrobe_command
