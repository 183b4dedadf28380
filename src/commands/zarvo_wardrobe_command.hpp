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
// Files are read only when the entry itself is a regular file of at most
// kMaxSettingsFileBytes (never through a link, never waiting on a FIFO) and written
// atomically. One lock covers the launcher's own copy alone (read, change, write), so
// overlapping wears never lose a change; the files of other profiles are read outside it, and
// the copies into profiles run under a lock of their own that only writes, newest version
// last, so a launch never waits on a read of a profile's files.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"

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

// The settings files of the game clients (the wardrobe, the shader values, the graphics
// settings) are read only up to this size.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 1 << 20;
// The bytes of such a file: a regular file itself (not a link), at most kMaxSettingsFileBytes,
// opened without waiting on a FIFO; Io otherwise.
Result<std::string> read_settings_file(const std::filesystem::path& file);
// Its modification time when read_settings_file would read it; none otherwise.
std::optional<struct timespec> settings_file_time(const std::filesystem::path& file);

// The wardrobe files of a folder in kWardrobeFiles order; none where a file cannot be read.
using WardrobeFiles = std::array<std::optional<std::string>, std::size(kWardrobeFiles)>;
WardrobeFiles read_files(const std::filesystem::path& folder);
// Makes `target` (and its parents), then for each wardrobe file: writes its bytes to target
// atomically, or removes target's file when there are none. Other files in target stay. The
// first error stops it.
Result<void> write_files(const WardrobeFiles& files, const std::filesystem::path& target);
// write_files(read_files(source), target).
Result<void> copy_files(const std::filesystem::path& source, const std::filesystem::path& target);

// The user's profiles (none when they cannot be listed) followed by the catalogue's standard
// profiles.
std::vector<state::profile_state::Profile> all_profiles(const state::State& state);

// The config folder of the Java profile (never a companion-client one) whose "quorvane.json"
// was modified last; on equal times the first met.
std::optional<std::filesystem::path> newest_java_config(const state::State& state);

// Copies the launcher's wardrobe into `instance`/"config" (seeding the wardrobe first when
// needed). An instance folder that does not exist gets nothing; a failed copy is logged. Used
// by the companion client's launch.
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
