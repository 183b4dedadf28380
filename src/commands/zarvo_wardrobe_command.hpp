#pragma once
// The wardrobe of the product's in-game client: which cosmetic is worn in which slot
// ("quorvane.json"), the player's custom cape ("rivedovuzod-cape.txt") and custom skin
// ("rivedovuzod-skin.txt"), read by the client from the "config" folder of an instance.
//
// Java profiles hold the selection made in the product's Java client; the launcher only reads
// them. The launcher keeps its own copy in "rivedovuzod-wardrobe" under the launcher root,
// seeded from the newest Java profile, changed by the UI, and copied whole into the config
// folder of every companion-client profile.
//
// One lock serialises the commands and every copy into a profile: each command reads, changes
// and writes the launcher's "quorvane.json" and copies it out while holding it, so overlapping
// wears never lose a change. Files are written atomically.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/profile_state.hpp"

namespace state {
class State;
}

namespace commands::zarvo_wardrobe_command {

// In copy order.
inline constexpr std::string_view kWardrobeFiles[] = {"quorvane.json", "rivedovuzod-cape.txt", "rivedovuzod-skin.txt"};
inline constexpr std::string_view kSlots[] = {"wings", "head", "back", "cape", "pet", "aura", "totem", "shield", "mace"};

// Slot -> cosmetic id, in ascending byte order of the slot names.
using WornMap = std::map<std::string, std::string>;

struct Wardrobe {
    WornMap worn;
    bool custom_cape = false;  // "cape" holds "custom_cape" and the cape file is set
    bool custom_skin = false;  // the skin file is set
    // {"worn", "custom_cape", "custom_skin"} in this order.
    nlohmann::ordered_json to_json() const;
    bool operator==(const Wardrobe&) const = default;
};

using WardrobeAnswer = std::expected<Wardrobe, CommandError>;

// The launcher's wardrobe folder: the launcher root (the State's, once one is published) +
// "rivedovuzod-wardrobe". Touches no file.
std::filesystem::path own_dir();

// Makes `target` (and its parents), then for each wardrobe file: copies source's bytes to
// target atomically, or removes target's file when source's cannot be read. Other files in
// target stay. The first error stops it.
Result<void> copy_files(const std::filesystem::path& source, const std::filesystem::path& target);

// The user's profiles (none when they cannot be listed) followed by the catalogue's standard
// profiles.
std::vector<state::profile_state::Profile> all_profiles(const state::State& state);

// The config folder of the Java profile (never a companion-client one) whose "quorvane.json"
// was modified last; on equal times the first met.
std::optional<std::filesystem::path> newest_java_config(const state::State& state);

// Copies the launcher's wardrobe into `instance`/"config" (seeding the wardrobe first when
// needed) under the wardrobe lock. An instance folder that does not exist gets nothing; a
// failed copy is logged. Used by the companion client's launch.
void apply_to(const state::State& state, const std::filesystem::path& instance);

// The worn map of a wardrobe folder: members of "quorvane.json" named by a slot whose value is
// a cosmetic id. Anything unreadable reads as empty.
WornMap read_worn(const std::filesystem::path& folder);
Wardrobe wardrobe(const std::filesystem::path& folder);

// 1 to 64 characters, each 0-9, a-z or "_".
bool id_like(std::string_view text);

// A CommandError of kind "WardrobeError" without key, args or status.
CommandError wardrobe_error(std::string message);

// The commands, typed: the launcher's wardrobe (seeded when missing); one slot changed (an id
// puts it on, none takes it off) and copied into every companion-client profile; the newest
// Java profile's wardrobe taken over and copied likewise.
WardrobeAnswer get_wardrobe(const state::State& state);
WardrobeAnswer wear(const state::State& state, const std::string& slot, const std::optional<std::string>& id);
WardrobeAnswer import_java(const state::State& state);

// IPC: {} ; {slot, id?} ; {}. The Wardrobe, or a WardrobeError.
Result<nlohmann::ordered_json> zarvo_wardrobe_get(const nlohmann::json& args);
Result<nlohmann::ordered_json> zarvo_wardrobe_wear(const nlohmann::json& args);
Result<nlohmann::ordered_json> zarvo_wardrobe_import_java(const nlohmann::json& args);

}  // namespace commands::zarvo_wardrobe_command
