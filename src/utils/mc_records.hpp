#pragma once
// The game's own files as the world, server and ping commands answer them: the world header
// "level.dat" and the world list of a "saves" folder, the server list "servers.dat", and the
// answer of a server ping. Kept beside mc_utils (same namespace) because none of it needs the
// launcher's state: the callers pass the folders and settings in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"
#include "utils/nbt.hpp"
#include "utils/server_ping.hpp"
#include "base/uuid.hpp"

namespace utils::mc_utils {

// What the game writes into "level.dat" and "servers.dat" stays far below these: a file
// beyond them is refused with a clear error. The records never use more than the first
// kMaxRecordListItems elements of any list in them (servers beyond are dropped with one
// warning), and the decoded tree may take at most kMaxRecordDecodedBytes.
inline constexpr std::size_t kMaxRecordFileBytes = 4u * 1024 * 1024;
inline constexpr std::size_t kMaxRecordInflatedBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxRecordDecodedBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxRecordListItems = 1000;
// The worlds one listing reads: the newest by their header's time when a folder holds more.
inline constexpr std::size_t kMaxListedWorlds = 1000;

// ---- worlds ----

struct VersionData {
    std::optional<std::string> name;
};

struct LevelData {
    std::optional<std::string> level_name;
    std::optional<std::int64_t> last_played;
    std::optional<std::int32_t> game_type;
    std::optional<std::int8_t> difficulty;
    std::optional<std::uint8_t> difficulty_locked;
    std::optional<std::uint8_t> hardcore;
    std::optional<VersionData> version;
};

struct LevelDat {
    LevelData data;
};

// The typed header from an uncompressed NBT document; Nbt for a missing "Data", a field
// given twice, a tag of another kind or an integer outside its field's range.
Result<LevelDat> read_level_dat(std::string_view nbt_bytes);

struct WorldInfo {
    std::string folder_name;
    std::optional<std::string> display_name;
    std::optional<std::int64_t> last_played;
    std::optional<std::string> icon_path;
    std::optional<std::int32_t> game_mode;
    std::optional<std::int8_t> difficulty;
    std::optional<bool> difficulty_locked;
    std::optional<bool> is_hardcore;
    std::optional<std::string> version_name;

    static constexpr std::string_view json_name = "WorldInfo";
    static constexpr auto json_fields() {
        using W = WorldInfo;
        return jr::Fields{jr::required("folder_name", &W::folder_name), jr::optional("display_name", &W::display_name),
                          jr::optional("last_played", &W::last_played), jr::optional("icon_path", &W::icon_path),
                          jr::optional("game_mode", &W::game_mode), jr::optional("difficulty", &W::difficulty),
                          jr::optional("difficulty_locked", &W::difficulty_locked),
                          jr::optional("is_hardcore", &W::is_hardcore),
                          jr::optional("version_name", &W::version_name)};
    }
};

// The worlds of a "saves" folder, newest first (worlds never played last, directory order
// kept among equals). A missing "saves" gives an empty list; only a folder that cannot be
// listed fails (Io). A header that cannot be read leaves the world's level fields null. Of a
// folder of more than kMaxListedWorlds worlds, the ones whose header changed last are listed
// (one warning).
Result<std::vector<WorldInfo>> list_worlds(const std::filesystem::path& saves_dir, std::string_view profile_name,
                                           const base::Uuid& profile_id);

// ---- servers ----

struct ServerEntryNbt {
    std::optional<std::string> name;
    std::optional<std::string> ip;
    std::optional<std::string> icon;
    std::optional<std::uint8_t> accept_textures;
    std::optional<std::uint8_t> previews_chat;
};

struct ServerListNbt {
    std::vector<ServerEntryNbt> servers;
    std::size_t dropped = 0;  // entries beyond kMaxRecordListItems, not read
};

// The typed server list from an uncompressed NBT document (gzip input is refused with
// nbt::kGzippedInput): at most kMaxRecordListItems entries.
Result<ServerListNbt> read_server_list(std::string_view nbt_bytes);

struct ServerInfo {
    std::optional<std::string> name;
    std::optional<std::string> address;
    std::optional<std::string> icon_base64;
    std::optional<std::uint8_t> accepts_textures;
    std::optional<std::uint8_t> previews_chat;

    static constexpr std::string_view json_name = "ServerInfo";
    static constexpr auto json_fields() {
        using S = ServerInfo;
        return jr::Fields{jr::optional("name", &S::name), jr::optional("address", &S::address),
                          jr::optional("icon_base64", &S::icon_base64),
                          jr::optional("accepts_textures", &S::accepts_textures),
                          jr::optional("previews_chat", &S::previews_chat)};
    }
};

// The entries of the instance's "servers.dat" in file order: raw NBT first, gzip-compressed
// NBT as the fallback. No file gives an empty list; an unreadable file is Io; content that
// neither way reads is Nbt with the error of the raw attempt, a file or content beyond the
// record limits Nbt naming the limit. At most kMaxRecordListItems entries (the rest dropped
// with one warning).
Result<std::vector<ServerInfo>> read_servers(const std::filesystem::path& instance_dir, std::string_view profile_name,
                                             const base::Uuid& profile_id);

// ---- server ping ----

struct ServerPingInfo {
    std::optional<std::string> description;
    std::optional<jr::Json> description_json;
    std::optional<std::string> version_name;
    std::optional<std::int32_t> version_protocol;
    std::optional<std::uint32_t> players_online;
    std::optional<std::uint32_t> players_max;
    std::optional<std::string> favicon_base64;
    std::optional<std::uint64_t> latency_ms;
    std::optional<std::string> error;

    // Only `error` set; logs "[Server Ping] Error pinging <address>: <message>" at warning level.
    static ServerPingInfo error_for(std::string_view address, std::string message);

    static constexpr std::string_view json_name = "ServerPingInfo";
    static constexpr auto json_fields() {
        using P = ServerPingInfo;
        return jr::Fields{jr::optional("description", &P::description),
                          jr::optional("description_json", &P::description_json),
                          jr::optional("version_name", &P::version_name),
                          jr::optional("version_protocol", &P::version_protocol),
                          jr::optional("players_online", &P::players_online),
                          jr::optional("players_max", &P::players_max),
                          jr::optional("favicon_base64", &P::favicon_base64),
                          jr::optional("latency_ms", &P::latency_ms), jr::optional("error", &P::error, jr::SkipIfNone)};
    }
};

// The plain text of a chat component: a string itself; an object's "text" followed by the
// text of each element of its "extra"; nothing for anything else or an empty result.
std::optional<std::string> extract_text_from_json(const jr::Json& value);

// The answer for a status that was read: the description's text and JSON, the version, the
// player counts (as unsigned), a PNG favicon's base64 data, the latency.
ServerPingInfo ping_info_from_status(utils::server_ping::StatusResult result);

struct HostPort {
    std::string host;
    std::uint16_t port = 25565;
};

// The address as the user wrote it, split into host and port (default 25565); the reason
// text when it cannot be ("Port must be numeric: <address>", ...).
std::optional<HostPort> parse_address(std::string_view address, std::string* reason);

struct PingSettings {
    utils::server_ping::ResolverSettings resolver = utils::server_ping::ResolverSettings::defaults();
    std::chrono::milliseconds time_limit = utils::server_ping::kStatusTimeLimit;
    // Whether an address that is an IP literal is looked up as an SRV name too, as a server the
    // player names is.
    bool srv_for_ip_literals = true;
};

// Parses the address, follows its SRV record, resolves the host and asks the server for its
// status. Never fails: every problem is the answer's `error`.
ServerPingInfo ping_server_status(std::string_view address, const PingSettings& settings = {});

// The ping of an address a page names: the featured server's real address
// (kFeaturedServerDefault, any letter case) is reached where the Endpoints table's
// "featured_server" puts it, with no SRV lookup when that is an IP literal, so that a table
// pointed at 127.0.0.1 sends no DNS query; every other address is pinged as written.
ServerPingInfo ping_named_server(std::string_view address, PingSettings settings = {});

}  // namespace utils::mc_utils
