/*
 * Turns the game's own records into the answers of three commands. Worlds and servers follow the
 * same path: the file's bytes are read under a size cap, unpacked from gzip where needed, parsed
 * into a typed NBT header or list, then copied into the record the caller gets. A broken world
 * header costs that world its details, while a broken server list fails the whole call. A ping
 * parses the address, lets an SRV record replace host and port, resolves the host and converts the
 * status; its problems travel in the answer's `error` field. The functions share no mutable state
 * of their own.
 */
#include "utils/mc_records.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/endpoints.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::mc_utils {

namespace fs = std::filesystem;
namespace nbt = utils::nbt;

namespace {

constexpr std::string_view kTarget = "utils::mc_utils";

using utils::path_text;

// Hands out a pointer into `doc`, so the document must outlive every use of it; both readers keep
// it as a local until they return. A root of another kind would make std::get throw rather than
// give an Err.
Result<const nbt::Compound*> root_compound(const nbt::Document& doc) {
    return &std::get<nbt::Compound>(doc.root.data);  // the reader only accepts a compound root
}

constexpr nbt::ReadLimits kRecordLimits{kMaxRecordDecodedBytes, kMaxRecordListItems};

// Whole mebibytes by integer division: 4194304 gives "4 MiB", while 1.5 MiB would read "1 MiB", so
// limits named through it should be multiples of 1024 * 1024.
std::string mib_text(std::size_t bytes) { return fmt::format("{} MiB", bytes / (1024 * 1024)); }

// The bytes of a record file ("level.dat", "servers.dat"), refused above kMaxRecordFileBytes;
// `failed_at` tells the stage of a failure.
Result<std::string> read_record_file(const fs::path& file, nbt::ReadStage* failed_at) {
    auto raw = nbt::read_file_capped(file, kMaxRecordFileBytes, failed_at);
    // The general size error is replaced by one that names the file and the limit. This needs the
    // stage, so a caller that passes null for `failed_at` gets the error of read_file_capped
    // unchanged.
    if (!raw && failed_at && *failed_at == nbt::ReadStage::Size)
        return Err(AppError::nbt(fmt::format("{} is larger than {}", path_text(file.filename()), mib_text(kMaxRecordFileBytes))));
    return raw;
}

// The gzip content of a record file, refused when it unpacks to more than kMaxRecordInflatedBytes.
Result<std::string> inflate_record(std::string_view bytes, const fs::path& file) {
    auto unpacked = nbt::gunzip(bytes, kMaxRecordInflatedBytes);
    // The limit case is recognised by the wording of gunzip's message. If that wording changes,
    // the failure still comes back as an error, but without the file name and limit, and
    // read_servers may then no longer tell it from a plain gzip failure by its kind.
    if (!unpacked && unpacked.error().message().find("decompressed data exceeds") != std::string::npos)
        return Err(AppError::nbt(
            fmt::format("{} unpacks to more than {}", path_text(file.filename()), mib_text(kMaxRecordInflatedBytes))));
    return unpacked;
}

}  // namespace

// ---- worlds ----

Result<LevelDat> read_level_dat(std::string_view nbt_bytes) {
    // `doc` owns the tree that `root`, `data` and `version` point into, so it has to stay in scope
    // to the end. What goes into `out` is held in strings and integers of its own and survives it.
    const auto doc = TRY(nbt::read(nbt_bytes, kRecordLimits));
    const nbt::Compound* root = TRY(root_compound(doc));
    const nbt::Compound* data = TRY(nbt::compound_field(*root, "Data"));
    if (!data) return Err(AppError::nbt("missing field `Data`"));
    LevelDat out;
    LevelData& d = out.data;
    // Each TRY leaves at the first field that fails, so one field of the wrong kind loses the
    // whole header, not just its own value. A field that is merely absent stays null and reading
    // goes on.
    d.level_name = TRY(nbt::string_field(*data, "LevelName"));
    d.last_played = TRY(nbt::int_field<std::int64_t>(*data, "LastPlayed"));
    d.game_type = TRY(nbt::int_field<std::int32_t>(*data, "GameType"));
    d.difficulty = TRY(nbt::int_field<std::int8_t>(*data, "Difficulty"));
    d.difficulty_locked = TRY(nbt::int_field<std::uint8_t>(*data, "DifficultyLocked"));
    d.hardcore = TRY(nbt::int_field<std::uint8_t>(*data, "hardcore"));
    // A missing "Version" leaves `version` null, and a "Version" without "Name" gives a
    // VersionData with a null name. Both end as a null version_name in WorldInfo.
    if (const nbt::Compound* version = TRY(nbt::compound_field(*data, "Version")))
        d.version = VersionData{TRY(nbt::string_field(*version, "Name"))};
    return out;
}

namespace {

// Reads the header into `info`; a failure is logged and leaves the level fields null.
void fill_from_level_dat(WorldInfo& info, const fs::path& level_dat) {
    const std::string where = path_text(level_dat);
    nbt::ReadStage stage = nbt::ReadStage::Read;
    auto raw = read_record_file(level_dat, &stage);
    // Only a failure to open gets this message. A failure at a later stage, such as a file over
    // the size limit, goes on and is logged by the decompression warning below.
    if (!raw && stage == nbt::ReadStage::Open) {
        LOG_WARN(kTarget, "[Worlds] Failed to open level.dat for async reading '{}': {}. Path: {}", info.folder_name,
                 raw.error().message(), where);
        return;
    }
    // Carries a read error forward as if unpacking had failed, so one check handles both. The
    // explicit Result type gives the two arms of the conditional a common type, and the error can
    // be moved because `raw` is not used again.
    auto unpacked = raw ? inflate_record(*raw, level_dat) : Result<std::string>(Err(std::move(raw).error()));
    if (!unpacked) {
        LOG_WARN(kTarget, "[Worlds] Failed to decompress level.dat asynchronously for '{}': {}. Path: {}",
                 info.folder_name, unpacked.error().message(), where);
        return;
    }
    auto header = read_level_dat(*unpacked);
    if (!header) {
        LOG_WARN(kTarget, "[Worlds] Failed to parse decompressed NBT for '{}': {}. Path: {}", info.folder_name,
                 header.error().message(), where);
        return;
    }
    const LevelData& d = header->data;
    LOG_INFO(kTarget, "[Worlds] Parsed level.dat for '{}': Name={}, LastPlayed={}, GameType={}", info.folder_name,
             utils::debug_form::of(d.level_name), utils::debug_form::of(d.last_played),
             utils::debug_form::of(d.game_type));
    info.display_name = d.level_name;
    info.last_played = d.last_played;
    info.game_mode = d.game_type;
    info.difficulty = d.difficulty;
    // Absent stays null, which differs from false: a byte of 1 gives true, and 0 or any other
    // value, such as 2, gives false. The hardcore flag is treated the same way.
    if (d.difficulty_locked) info.difficulty_locked = *d.difficulty_locked == 1;
    if (d.hardcore) info.is_hardcore = *d.hardcore == 1;
    if (d.version) info.version_name = d.version->name;
}

}  // namespace

// Runs in four steps: collect the folders that look like worlds, cut them to the limit, read the
// header and icon of those kept, then sort. Cutting comes before reading so that headers of worlds
// beyond the limit are not unpacked at all.
Result<std::vector<WorldInfo>> list_worlds(const fs::path& saves_dir, std::string_view profile_name,
                                           const base::Uuid& profile_id) {
    LOG_INFO(kTarget, "[Worlds] Checking saves directory: {}", path_text(saves_dir));
    std::error_code ec;
    // A path that cannot be examined also counts as "not a directory" here, since the error code
    // overload returns false on failure, so it gives the empty list too.
    if (!fs::is_directory(saves_dir, ec)) {
        LOG_INFO(kTarget,
                 "[Worlds] Saves directory not found or not a directory for profile '{}' (path: {}). Returning empty "
                 "list.",
                 profile_name, path_text(saves_dir));
        return std::vector<WorldInfo>();
    }
    // The world folders first: a folder of more worlds than are read keeps the newest.
    std::vector<std::pair<fs::path, std::string>> folders;
    fs::directory_iterator it(saves_dir, ec);
    if (ec) return Err(AppError::io(ec, saves_dir.native()));
    // When increment fails it sets `ec` and turns the iterator into the end iterator, which ends
    // the loop. `ec` must stay untouched until it is tested after the worlds are read, which is
    // why the checks inside the loops use their own `probe`.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        std::error_code probe;
        if (!fs::is_directory(entry, probe)) continue;
        const fs::path level_dat = entry / "level.dat";
        if (!fs::is_regular_file(level_dat, probe)) {
            LOG_DEBUG(kTarget, "[Worlds] Skipping folder without level.dat: {}", path_text(entry));
            continue;
        }
        std::string name = entry.filename().native();
        // The name becomes folder_name, a string in the JSON answer, and JSON text has to be valid
        // UTF-8. The log line quotes the path with debug_quoted because the raw bytes are not
        // printable as text.
        if (!utils::is_valid_utf8(name)) {
            LOG_WARN(kTarget, "[Worlds] Skipping entry with non-UTF8 name in saves directory: {}",
                     base::debug_quoted(entry));
            continue;
        }
        if (name.starts_with(".")) {
            LOG_DEBUG(kTarget, "[Worlds] Skipping hidden folder: {}", name);
            continue;
        }
        folders.emplace_back(entry, std::move(name));
    }
    if (folders.size() > kMaxListedWorlds) {
        LOG_WARN(kTarget, "[Worlds] {} holds {} worlds; listing the {} whose level.dat changed last", path_text(saves_dir),
                 folders.size(), kMaxListedWorlds);
        // Pairs a time with the folder's position so the choice can be carried back to `folders`.
        // With a limit of 2 and times 5, 9, 7, the pairs kept are (9, 1) and (7, 2), and the
        // folder at position 0 is dropped.
        std::vector<std::pair<fs::file_time_type, std::size_t>> by_time;
        by_time.reserve(folders.size());
        for (std::size_t i = 0; i < folders.size(); ++i) {
            std::error_code probe;
            // On failure last_write_time returns the smallest possible time, so a level.dat whose
            // time cannot be read counts as the oldest and is among the first to be cut.
            by_time.emplace_back(fs::last_write_time(folders[i].first / "level.dat", probe), i);
        }
        // Puts the newest kMaxListedWorlds pairs at the front, in no set order, without sorting
        // the rest. The middle iterator is valid because this branch runs only when there are more
        // folders than that. Equal times are decided by the larger position.
        std::nth_element(by_time.begin(), by_time.begin() + static_cast<std::ptrdiff_t>(kMaxListedWorlds), by_time.end(),
                         std::greater<>());
        by_time.resize(kMaxListedWorlds);
        // Marks positions instead of copying straight from `by_time`, whose order is now
        // scrambled. Walking `folders` again keeps directory order, which the stable sort at the
        // end relies on for worlds that compare equal.
        std::vector<bool> kept(folders.size(), false);
        for (const auto& [time, i] : by_time) kept[i] = true;
        std::vector<std::pair<fs::path, std::string>> newest;
        newest.reserve(kMaxListedWorlds);
        for (std::size_t i = 0; i < folders.size(); ++i)
            if (kept[i]) newest.push_back(std::move(folders[i]));
        folders = std::move(newest);
    }
    std::vector<WorldInfo> worlds;
    worlds.reserve(folders.size());
    for (const auto& [entry, name] : folders) {
        WorldInfo info;
        info.folder_name = name;
        // The result is not checked: a failure has been logged inside, and the world is still
        // listed with its folder name and icon.
        fill_from_level_dat(info, entry / "level.dat");
        const fs::path icon = entry / "icon.png";
        std::error_code probe;
        if (fs::is_regular_file(icon, probe)) {
            LOG_INFO(kTarget, "[Worlds] Found icon.png for '{}'", name);
            info.icon_path = path_text(icon);
        }
        worlds.push_back(std::move(info));
    }
    // Reports a listing that broke off part way. Without this check the caller would take the
    // folders found so far for the complete list.
    if (ec) return Err(AppError::io(ec, saves_dir.native()));
    // Sorts by the LastPlayed value in the header, not by the file time used for the cut above.
    // Values 300, null, 500 come out as 500, 300, null. Two nulls compare as equal in both
    // directions, which the sort needs from its ordering.
    std::stable_sort(worlds.begin(), worlds.end(), [](const WorldInfo& a, const WorldInfo& b) {
        if (a.last_played && b.last_played) return *a.last_played > *b.last_played;
        return a.last_played.has_value() && !b.last_played.has_value();
    });
    LOG_INFO(kTarget, "[Worlds] Found {} valid world(s) for profile {}", worlds.size(), profile_id.to_string());
    return worlds;
}

// ---- servers ----

Result<ServerListNbt> read_server_list(std::string_view nbt_bytes) {
    const auto doc = TRY(nbt::read(nbt_bytes, kRecordLimits));
    const nbt::Compound* root = TRY(root_compound(doc));
    const nbt::List* servers = TRY(nbt::list_field(*root, "servers"));
    if (!servers) return Err(AppError::nbt("missing field `servers`"));
    ServerListNbt out;
    // Taken over before the early return and the element loop, so the count of unread entries
    // reaches read_servers, which turns it into its warning.
    out.dropped = servers->dropped;
    if (servers->items.empty()) return out;  // an empty list may carry any element kind
    // This check makes the std::get in the loop valid, which would throw on an element of another
    // kind.
    if (servers->element_type != nbt::TagType::Compound)
        return Err(AppError::nbt(fmt::format("field `servers`: invalid type: list of {}, expected a list of compounds",
                                             nbt::tag_name(servers->element_type))));
    out.servers.reserve(servers->items.size());
    for (const auto& item : servers->items) {
        const auto& entry = std::get<nbt::Compound>(item.data);
        ServerEntryNbt e;
        // The fields are all optional, so an entry may lack any of them, even its address. A field
        // of the wrong kind, however, fails the whole list and not just this entry.
        e.name = TRY(nbt::string_field(entry, "name"));
        e.ip = TRY(nbt::string_field(entry, "ip"));
        e.icon = TRY(nbt::string_field(entry, "icon"));
        e.accept_textures = TRY(nbt::int_field<std::uint8_t>(entry, "acceptTextures"));
        e.previews_chat = TRY(nbt::int_field<std::uint8_t>(entry, "previewsChat"));
        out.servers.push_back(std::move(e));
    }
    return out;
}

Result<std::vector<ServerInfo>> read_servers(const fs::path& instance_dir, std::string_view profile_name,
                                             const base::Uuid& profile_id) {
    const fs::path file = instance_dir / "servers.dat";
    const std::string where = path_text(file);
    LOG_INFO(kTarget, "[Servers] Looking for servers.dat at: {}", where);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        LOG_INFO(kTarget, "[Servers] servers.dat not found for profile '{}' (path: {}). Returning empty list.",
                 profile_name, where);
        return std::vector<ServerInfo>();
    }
    nbt::ReadStage stage = nbt::ReadStage::Read;
    // The stage is passed so that read_record_file can word the size error; unlike the world path,
    // this function does not look at the stage itself.
    auto bytes = read_record_file(file, &stage);
    if (!bytes) {
        LOG_ERROR(kTarget, "[Servers] Failed to read servers.dat for profile '{}': {}. Path: {}", profile_name,
                  bytes.error().message(), where);
        return Err(std::move(bytes).error());
    }
    auto list = read_server_list(*bytes);
    if (!list) {
        // Kept apart because `list` is reassigned by the second attempt. If that attempt fails as
        // well, this first error is returned and the second one appears only in the log.
        const AppError first = std::move(list).error();
        // For a ComponentError the log takes the bare message stored in the payload; for other
        // payloads it takes the text of message().
        const auto raw_text = [&] {
            const auto* c = std::get_if<error::ComponentError>(&first.payload());
            return c ? c->message : first.message();
        }();
        LOG_WARN(kTarget, "[Servers] Failed to parse raw servers.dat for '{}': {}. Attempting GZip fallback...",
                 profile_name, raw_text);
        auto unpacked = inflate_record(*bytes, file);
        if (!unpacked) {
            LOG_ERROR(kTarget, "[Servers] Async GZip decompression failed for servers.dat for '{}': {}. Path: {}",
                      profile_name, unpacked.error().message(), where);
            // Content beyond the limit is refused as such, not as the raw attempt's error.
            if (unpacked.error().kind() == ErrorKind::Nbt) return Err(std::move(unpacked).error());
            return Err(first);
        }
        // Reusing `list` lets the code below run the same way whichever attempt succeeded.
        list = read_server_list(*unpacked);
        if (!list) {
            LOG_ERROR(kTarget,
                      "[Servers] Failed to parse NBT from GZipped servers.dat for '{}' (async fallback): {}. Path: {}",
                      profile_name, list.error().message(), where);
            return Err(first);
        }
        LOG_WARN(kTarget, "[Servers] Successfully parsed servers.dat for '{}' after async GZip fallback.", profile_name);
    }
    if (list->dropped > 0)
        LOG_WARN(kTarget, "[Servers] servers.dat for profile '{}' lists {} servers; only the first {} are shown", profile_name,
                 list->servers.size() + list->dropped, list->servers.size());
    std::vector<ServerInfo> out;
    out.reserve(list->servers.size());
    // Fills ServerInfo by position, and the field names differ between the two types: ip becomes
    // address and icon becomes icon_base64. The first three fields share one type, so a changed
    // order in either struct would compile and silently swap values.
    for (auto& e : list->servers)
        out.push_back({std::move(e.name), std::move(e.ip), std::move(e.icon), e.accept_textures, e.previews_chat});
    LOG_INFO(kTarget, "[Servers] Found {} server entries in servers.dat for profile {}", out.size(),
             profile_id.to_string());
    return out;
}

// ---- server ping ----

ServerPingInfo ServerPingInfo::error_for(std::string_view address, std::string message) {
    // Has to log before the message is moved into the answer, after which its content is
    // unspecified.
    LOG_WARN(kTarget, "[Server Ping] Error pinging {}: {}", address, message);
    ServerPingInfo info;
    info.error = std::move(message);
    return info;
}

// Walks the component depth first, so text comes out in reading order: {"text":"Hi
// ","extra":[{"text":"there"},"!"]} gives "Hi there!". Elements of "extra" that yield nothing,
// such as numbers or nested arrays, are skipped. A value that is itself an empty string returns an
// empty text, not null.
std::optional<std::string> extract_text_from_json(const jr::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_object()) return std::nullopt;
    std::string out;
    if (auto text = value.find("text"); text != value.end() && text->is_string()) out += text->get<std::string>();
    if (auto extra = value.find("extra"); extra != value.end() && extra->is_array())
        for (const auto& element : *extra)
            if (auto piece = extract_text_from_json(element)) out += *piece;
    if (out.empty()) return std::nullopt;
    return out;
}

// Tells three forms apart: brackets around the host, one colon between host and port, and
// everything else as a bare host. `reason` may be null and is written only on failure. The host is
// not checked beyond being non-empty; resolving it is left to ping_server_status.
std::optional<HostPort> parse_address(std::string_view address, std::string* reason) {
    auto fail = [&](std::string text) -> std::optional<HostPort> {
        if (reason) *reason = std::move(text);
        return std::nullopt;
    };
    auto all_digits = [](std::string_view s) {
        // The test for empty text is what refuses "host:", because all_of is true for an empty
        // range.
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Digits already checked; leading zeros and 0 are accepted.
    auto to_port = [](std::string_view s) -> std::optional<std::uint16_t> {
        std::uint16_t v = 0;
        // A number above 65535 is reported as out of range by from_chars, so "70000" passes the
        // digit check and is still refused here.
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
        return v;
    };
    HostPort out;
    if (address.starts_with("[")) {
        const auto close = address.rfind(']');
        if (close == std::string_view::npos) return fail(fmt::format("Invalid bracketed host/port: {}", address));
        // For "[a:b]:25570" the bracket closes at 4, so the host is the 3 characters from 1,
        // "a:b", and the port text starts at 6. "[a:b]" keeps the default port, and "[]" leaves an
        // empty host that the last check refuses.
        out.host = std::string(address.substr(1, close - 1));
        if (close + 1 < address.size()) {
            if (address[close + 1] != ':')
                return fail(fmt::format("Only a colon may follow a close bracket: {}", address));
            const std::string_view port_text = address.substr(close + 2);
            if (!all_digits(port_text)) return fail(fmt::format("Port must be numeric after brackets: {}", address));
            const auto port = to_port(port_text);
            if (!port) return fail(fmt::format("Unparseable port number: {}", port_text));
            out.port = *port;
        }
    } else {
        const auto colon = address.rfind(':');
        // More than one colon means an IPv6 address without brackets, where the last group cannot
        // be told from a port. "a:b:c" is therefore taken whole as the host with the default port,
        // while "host:25570" is split.
        if (colon == std::string_view::npos || address.substr(0, colon).find(':') != std::string_view::npos) {
            out.host = std::string(address);
        } else {
            out.host = std::string(address.substr(0, colon));
            const std::string_view port_text = address.substr(colon + 1);
            if (!all_digits(port_text)) return fail(fmt::format("Port must be numeric: {}", address));
            const auto port = to_port(port_text);
            if (!port) return fail(fmt::format("Unparseable port number: {}", port_text));
            out.port = *port;
        }
    }
    if (out.host.empty()) return fail(fmt::format("Host part cannot be empty: {}", address));
    return out;
}

ServerPingInfo ping_info_from_status(utils::server_ping::StatusResult result) {
    auto& status = result.status;
    ServerPingInfo info;
    if (status.description) {
        // The description is kept in both forms: the JSON with its formatting, and the plain text,
        // which may be null when the component holds no text.
        info.description_json = *status.description;
        info.description = extract_text_from_json(*status.description);
    }
    if (status.version) {
        info.version_name = status.version->name;
        info.version_protocol = status.version->protocol;
    }
    if (status.players) {
        // The counts are signed on the wire and answered bit for bit as unsigned.
        info.players_online = static_cast<std::uint32_t>(status.players->online);
        info.players_max = static_cast<std::uint32_t>(status.players->max);
    }
    constexpr std::string_view kPngPrefix = "image/png;base64,";
    // The favicon is a data URL already split at its scheme. Path "image/png;base64,AAAA" gives
    // "AAAA"; another media type or scheme leaves the favicon null without making the ping an
    // error.
    if (status.favicon && status.favicon->scheme == "data" && status.favicon->path.starts_with(kPngPrefix))
        info.favicon_base64 = status.favicon->path.substr(kPngPrefix.size());
    info.latency_ms = result.latency_ms;
    return info;
}

ServerPingInfo ping_server_status(std::string_view address, const PingSettings& settings) {
    namespace sp = utils::server_ping;
    LOG_INFO(kTarget, "[Server Ping] Pinging server address: {}", address);
    std::string reason;
    auto parsed = parse_address(address, &reason);
    if (!parsed) return ServerPingInfo::error_for(address, fmt::format("Invalid address format: {}", reason));
    // Copies, because an SRV record may replace both below. From then on `host` and `port` mean
    // the server to contact, while `address` stays what was asked for and is the name used in
    // error logs.
    std::string host = parsed->host;
    std::uint16_t port = parsed->port;

    auto resolver = sp::Resolver::build(settings.resolver);
    if (!resolver)
        return ServerPingInfo::error_for(
            address, fmt::format("Failed to resolve hostname '{}': {}", host, resolver.error().message()));

    const std::string srv_name = "_minecraft._tcp." + host;
    // from_ip serves here as a test for an IP literal, so its port of 0 has no meaning. The
    // setting comes first: when it is true, literals go through the SRV lookup like names do.
    if (!settings.srv_for_ip_literals && sp::SocketAddress::from_ip(host, 0)) {
        LOG_INFO(kTarget, "[Server Ping] {} is an IP address: no SRV lookup", host);
    } else {
        LOG_INFO(kTarget, "[Server Ping] Attempting SRV lookup for: {}", srv_name);
        auto srv = resolver->lookup_srv(srv_name);
        // A failed or empty SRV lookup does not end the ping, since a server can be reached
        // without such a record; the parsed host and port are simply kept.
        if (srv.outcome == sp::Resolver::Outcome::Failed) {
            LOG_WARN(kTarget, "[Server Ping] SRV lookup for '{}' failed: {}. Falling back to parsed host/port.", srv_name,
                     srv.error);
        } else if (auto chosen = sp::choose_srv_record(srv.records)) {
            host = chosen->target;
            port = chosen->port;
            LOG_INFO(kTarget, "[Server Ping] SRV lookup successful: Target = {}:{}", host, port);
        } else {
            LOG_INFO(kTarget, "[Server Ping] SRV lookup for '{}' returned no records. Using parsed host/port.", srv_name);
        }
    }

    // Looks up the SRV target if one was chosen, otherwise the parsed host. Failure here does end
    // the ping, as there is nothing left to connect to.
    auto ips = resolver->lookup_ip(host);
    if (ips.outcome == sp::Resolver::Outcome::Failed)
        return ServerPingInfo::error_for(address, fmt::format("Failed to resolve hostname '{}': {}", host, ips.error));
    if (ips.addresses.empty())
        return ServerPingInfo::error_for(address, fmt::format("DNS lookup for '{}' returned no IP addresses", host));
    // Takes the first address the resolver gave; the others are not tried if this one does not
    // answer.
    const auto socket_address = sp::SocketAddress::from_ip(ips.addresses.front(), port);
    if (!socket_address)
        return ServerPingInfo::error_for(
            address, fmt::format("Failed to resolve hostname '{}': unusable address {}", host, ips.addresses.front()));
    LOG_INFO(kTarget, "[Server Ping] Resolved to: {}", socket_address->to_string());

    // Gets the host and port besides the socket address; after an SRV match these are the record's
    // target and port, not the ones in `address`.
    auto status = sp::get_server_status(*socket_address, host, port, settings.time_limit);
    if (!status) return ServerPingInfo::error_for(address, fmt::format("Server ping failed: {}", status.error().message()));
    return ping_info_from_status(std::move(*status));
}

ServerPingInfo ping_named_server(std::string_view address, PingSettings settings) {
    // The whole text is compared, so the default name with anything added to it counts as another
    // server and is pinged as written.
    if (!utils::iequals_ascii(address, utils::kFeaturedServerDefault)) return ping_server_status(address, settings);
    const std::string target = utils::Endpoints::get("featured_server");
    if (target != address) LOG_INFO(kTarget, "[Server Ping] The featured server {} is reached at {}", address, target);
    // `settings` is a by-value parameter, so the caller's own copy keeps its value. A target that
    // is a name rather than an IP literal still gets its SRV lookup.
    settings.srv_for_ip_literals = false;
    return ping_server_status(target, settings);
}

}  // namespace utils::mc_utils
