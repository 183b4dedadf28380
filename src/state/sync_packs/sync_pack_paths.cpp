#include "state/sync_packs/sync_pack_paths.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::paths {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sync::paths";
constexpr std::string_view kSharedFolder = "a shared folder";

// The system's folders: neither they nor what they hold is a player's, except at the places
// MasterGuard::of names. The library folders by their exact names: "/Library" or "/libretro"
// is a player's folder like any other.
constexpr std::array<std::string_view, 14> kSystemFolders = {"/bin",  "/boot", "/dev",   "/etc", "/lib",
                                                             "/lib32", "/lib64", "/libx32", "/proc", "/run",
                                                             "/sbin", "/sys",  "/usr",   "/var"};

// What the launcher keeps in the game-data folder, besides the profiles ("profiles", whose
// instance folders stay allowed as masters).
constexpr std::array<std::string_view, 23> kGameDataEntries = {
    "applied_migrations.json", "assets",         "auth",        "backups",      "content_cache.json", "discord",
    "fabric_cache",            "face_cache",     "forge_cache", "libraries",    "minecraft_cache",    "mod_cache",
    "mod_cache_last_cleanup",  "natives",        "neoforge_cache", "quilt_cache", "render_cache",     "replacements",
    "runtime",                 "sync_packs",     "trash",       "vantor",       "versions"};

// The well-known stores of credentials and browser profiles. In the home: keys, cloud and
// cluster credentials, password stores, the browsers' and the mail client's profiles and the
// two files of credentials other programs read. In the data folder ($XDG_DATA_HOME and
// ~/.local/share): the keyrings, the KDE wallet and the certificate store of newer NSS. Those
// kept in the config folder (newer browsers, cloud tools) go with the config folder as a whole.
// Other dot-folders of the home (~/.minecraft, other launchers') are the player's.
constexpr std::array<std::string_view, 12> kHomeSecrets = {
    ".ssh",   ".gnupg",         ".pki",    ".aws",        ".azure", ".kube",
    ".docker", ".password-store", ".mozilla", ".thunderbird", ".netrc", ".git-credentials"};
constexpr std::array<std::string_view, 3> kDataSecrets = {"keyrings", "kwalletd", "pki"};

std::string first_segment(std::string_view normalized) {
    return std::string(normalized.substr(0, normalized.find('/')));
}

std::string real_text(const fs::path& path) { return resolve_on_disk(path).native(); }

// The components of a path without the empty one a trailing separator gives.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path)
        if (!part.empty()) out.push_back(part);
    return out;
}

}  // namespace

// ---- folders ----

fs::path sync_packs_root() { return config::meta_dir() / "sync_packs"; }
fs::path pack_dir(const base::Uuid& pack_id) { return sync_packs_root() / pack_id.to_string(); }
fs::path pack_master_dir(const base::Uuid& pack_id) { return pack_dir(pack_id) / "master"; }
fs::path pack_mods_dir(const base::Uuid& pack_id) { return pack_dir(pack_id) / "mods"; }

Result<void> ensure_pack_dirs(const base::Uuid& pack_id) {
    for (const fs::path& dir : {pack_master_dir(pack_id), pack_mods_dir(pack_id)}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return Err(AppError::io(ec, dir.native()));
    }
    return {};
}

std::optional<base::Uuid> pack_folder_of(const fs::path& real) {
    const fs::path root = resolve_on_disk(sync_packs_root());
    const fs::path rel = real.lexically_relative(root);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    const std::string first = rel.begin()->native();
    auto id = base::Uuid::parse(first);
    // Only the name a pack's folder has (pack_dir): no other text that reads as an id.
    if (!id || id->to_string() != first) return std::nullopt;
    return *id;
}

// ---- temporary siblings ----

namespace {

constexpr std::string_view kPartMarker = ".sync-part-";
constexpr std::size_t kPartRandomChars = 6;
constexpr std::size_t kMaxNameBytes = 255;

bool is_alnum_ascii(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "." + the final name, cut so the whole name stays valid, + the marker.
std::string temp_sibling_prefix(std::string_view name) {
    return "." + std::string(name.substr(0, kMaxNameBytes - 1 - kPartMarker.size() - kPartRandomChars)) +
           std::string(kPartMarker);
}

}  // namespace

std::string temp_sibling_name(std::string_view name) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string out = temp_sibling_prefix(name);
    for (std::size_t i = 0; i < kPartRandomChars; ++i) out.push_back(kChars[pick(rng)]);
    return out;
}

bool is_temp_sibling_name(std::string_view name) {
    const std::size_t tail = kPartMarker.size() + kPartRandomChars;
    if (name.size() <= tail || name.front() != '.') return false;
    const std::string_view end = name.substr(name.size() - tail);
    if (!end.starts_with(kPartMarker)) return false;
    return std::all_of(end.begin() + static_cast<std::ptrdiff_t>(kPartMarker.size()), end.end(), is_alnum_ascii);
}

bool is_temp_sibling_of(std::string_view name, std::string_view final_name) {
    const std::string prefix = temp_sibling_prefix(final_name);
    return is_temp_sibling_name(name) && name.size() == prefix.size() + kPartRandomChars && name.starts_with(prefix);
}

Result<std::vector<fs::path>> list_jars(const fs::path& folder) {
    std::vector<fs::path> jars;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return jars;
        return Err(AppError::io(ec, folder.native()));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code status_ec;
        if (utils::iequals_ascii(path.extension().native(), ".jar") && fs::is_regular_file(path, status_ec))
            jars.push_back(path);
    }
    if (ec) return Err(AppError::io(ec, folder.native()));
    std::sort(jars.begin(), jars.end());
    return jars;
}

Result<std::vector<fs::path>> list_pack_local_jars(const base::Uuid& pack_id) { return list_jars(pack_mods_dir(pack_id)); }

Result<std::vector<std::string>> list_pack_local_jar_names(const base::Uuid& pack_id) {
    const auto jars = TRY(list_pack_local_jars(pack_id));
    std::vector<std::string> names;
    names.reserve(jars.size());
    for (const auto& jar : jars) names.push_back(utils::path_text(jar.filename()));
    return names;
}

// ---- target paths ----

Result<std::string> normalize_target_path(std::string_view raw) {
    const fs::path safe = TRY(utils::import_safety::safe_relative_path(raw));
    std::string out;
    for (const auto& part : safe) {
        if (!out.empty()) out += '/';
        out += part.native();
    }
    return out;
}

Result<std::string> validate_target_path(std::string_view raw, const model::SyncTargetKind& kind) {
    std::string normalized = TRY(normalize_target_path(raw));
    if (kind.is_mods()) return normalized;
    const std::string first = utils::ascii_lowercase(first_segment(normalized));
    if (first == "mods" || first == "versions" || first == "libraries" || first == "assets")
        return Err(AppError::other(
            fmt::format("Sync target path '{}' is not allowed: '{}' is managed by the launcher", raw, first)));
    if (first == "logs" || first == "crash-reports")
        LOG_WARN(kTarget, "Sync target path '{}' points at '{}', which is rewritten by the game on every launch", raw,
                 first);
    return normalized;
}

Result<fs::path> master_path_for(const base::Uuid& pack_id, std::string_view raw) {
    return pack_master_dir(pack_id) / fs::path(TRY(normalize_target_path(raw)));
}

Result<fs::path> instance_path_for(const fs::path& instance, std::string_view raw) {
    return instance / fs::path(TRY(normalize_target_path(raw)));
}

// ---- external masters ----

std::span<const std::string_view> game_data_entries() { return kGameDataEntries; }

std::vector<std::string> protected_os_roots_from(const std::function<std::optional<std::string>(const char*)>& var) {
    std::vector<std::string> out;
    for (const char* name : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
        auto value = var(name);
        if (value && !value->empty() && utils::is_valid_utf8(*value)) out.push_back(std::move(*value));
    }
    return out;
}

const std::vector<std::string>& PROTECTED_OS_ROOTS() {
    static const std::vector<std::string> roots = protected_os_roots_from(config::DirectoryEnvironment::system().var);
    return roots;
}

LauncherPlaces LauncherPlaces::of(const config::LauncherDirectory& dirs, const std::optional<fs::path>& custom) {
    LauncherPlaces places;
    places.launcher_root = dirs.data_dir;
    places.standard_meta = dirs.data_dir / "meta";
    places.game_data = custom.value_or(places.standard_meta);
    places.sync_packs_root = places.game_data / "sync_packs";
    places.profiles_root = custom.value_or(dirs.data_dir) / "profiles";
    places.os_roots = PROTECTED_OS_ROOTS();
    places.home = dirs.home;
    places.cache_dir = dirs.cache_dir;
    places.config_home = dirs.config_home;
    places.data_home = dirs.data_home;
    return places;
}

LauncherPlaces LauncherPlaces::current() { return of(config::LAUNCHER_DIRECTORY(), config::custom_game_dir()); }

MasterGuard MasterGuard::of(const LauncherPlaces& places) {
    MasterGuard guard;
    auto& whole = guard.protected_roots;
    whole.push_back(real_text(places.sync_packs_root));
    for (const auto& root : places.os_roots) whole.push_back(root);
    whole.push_back(real_text(places.standard_meta));
    for (auto entry : game_data_entries()) whole.push_back(real_text(places.game_data / entry));
    if (places.cache_dir) whole.push_back(real_text(*places.cache_dir));
    // Programs that do not read the XDG variables keep their secrets in the usual places: both
    // are refused.
    if (places.home) {
        for (auto secret : kHomeSecrets) whole.push_back(real_text(*places.home / secret));
        whole.push_back(real_text(*places.home / ".config"));
        for (auto secret : kDataSecrets) whole.push_back(real_text(*places.home / ".local/share" / secret));
    }
    if (places.config_home) whole.push_back(real_text(*places.config_home));
    if (places.data_home)
        for (auto secret : kDataSecrets) whole.push_back(real_text(*places.data_home / secret));

    for (auto folder : kSystemFolders) guard.system_folders.emplace_back(folder);
    // Image-based systems keep the homes and mounts in "/var" and "/run" ("/home" a link to
    // "/var/home", "/media" to "/run/media", "/mnt" to "/var/mnt"): what those folders really
    // are holds the player's. Their guides mount a player's drives in "/var/mnt", which is a
    // place of drives whatever this system's "/mnt" is.
    const auto add_place = [&](std::string place) {
        if (std::find(guard.player_places.begin(), guard.player_places.end(), place) == guard.player_places.end())
            guard.player_places.push_back(std::move(place));
    };
    for (const char* folder : {"/home", "/media", "/mnt", "/var/mnt"}) add_place(real_text(folder));
    add_place("/var/mnt");
    add_place("/run/media");

    if (places.home) guard.home = real_text(*places.home);
    guard.launcher_root = real_text(places.launcher_root);
    guard.instance_roots.push_back(real_text(places.profiles_root));
    if (const std::string root_profiles = real_text(places.launcher_root / "profiles");
        root_profiles != guard.instance_roots.front())
        guard.instance_roots.push_back(root_profiles);

    if (guard.home) guard.no_container_of.push_back(*guard.home);
    for (const std::string& homes : {std::string("/home"), real_text("/home")})
        if (std::find(guard.no_container_of.begin(), guard.no_container_of.end(), homes) == guard.no_container_of.end())
            guard.no_container_of.push_back(homes);
    guard.no_container_of.push_back(guard.launcher_root);
    guard.no_container_of.push_back(real_text(places.game_data));
    for (const auto& root : guard.instance_roots) guard.no_container_of.push_back(root);
    return guard;
}

fs::path resolve_on_disk(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (!ec) return real;
    const auto parts = components(path);
    // The existing ancestor lies before the first "..": a ".." of the missing rest stays as
    // typed (and is refused), rather than being resolved away through an existing folder.
    std::size_t limit = parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i] == "..") {
            limit = i + 1;
            break;
        }
    for (std::size_t keep = limit; keep-- > 1;) {
        fs::path prefix;
        for (std::size_t i = 0; i < keep; ++i) prefix /= parts[i];
        real = fs::canonical(prefix, ec);
        if (ec) continue;
        for (std::size_t i = keep; i < parts.size(); ++i) real /= parts[i];
        return real;
    }
    return path;
}

AppError reject_external_master(std::string_view path, std::string_view reason) {
    return AppError::other(fmt::format("'{}' cannot be used as {}: {}", path, kSharedFolder, reason));
}

std::string_view strip_unc_prefix(std::string_view text) {
    constexpr std::string_view prefix = "\\\\?\\";
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

std::string comparable(std::string_view path) {
    // A Linux path is told apart by every byte: "/Library" is not "/lib...", "/VAR" is not
    // "/var", and a backslash is a character of a name.
    std::string out = utils::utf8_lossy(strip_unc_prefix(path));
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

bool is_within(std::string_view child, std::string_view parent) {
    return parent.size() < child.size() && child.starts_with(parent) && child[parent.size()] == '/';
}

Result<fs::path> validate_external_master(std::string_view raw) {
    return validate_external_master(raw, MasterGuard::current());
}

Result<fs::path> validate_external_master(std::string_view raw, const MasterGuard& guard) {
    if (utils::is_blank(raw)) return Err(AppError::other("A shared folder needs a path"));
    return validate_outside_path(raw, kSharedFolder, guard);
}

Result<fs::path> validate_outside_path(std::string_view raw, std::string_view use) {
    return validate_outside_path(raw, use, MasterGuard::current());
}

namespace {

// The system folder a comparable path is or lies in.
std::optional<std::string> system_folder_of(const std::string& cmp, const MasterGuard& guard) {
    for (const auto& folder : guard.system_folders)
        if (cmp == folder || is_within(cmp, folder)) return folder;
    return std::nullopt;
}

// Inside "/run/user/<uid>/doc" or "/run/user/<uid>/gvfs": what the document portal hands a
// sandboxed program, and the shares the file manager mounted.
bool in_user_mount(std::string_view cmp) {
    constexpr std::string_view users = "/run/user/";
    if (!cmp.starts_with(users)) return false;
    std::string_view rest = cmp.substr(users.size());
    const auto slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos) return false;
    const std::string_view uid = rest.substr(0, slash);
    if (!std::all_of(uid.begin(), uid.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    rest.remove_prefix(slash + 1);
    return (rest.starts_with("doc/") && rest.size() > 4) || (rest.starts_with("gvfs/") && rest.size() > 5);
}

bool is_player_place(const std::string& cmp, const MasterGuard& guard) {
    if (guard.home) {
        const std::string home = comparable(*guard.home);
        if (!home.empty() && (cmp == home || is_within(cmp, home))) return true;
    }
    for (const auto& place : guard.player_places) {
        const std::string p = comparable(place);
        if (!p.empty() && is_within(cmp, p)) return true;
    }
    return in_user_mount(cmp);
}

enum class Instances { Allowed, Refused };

Result<fs::path> judge(std::string_view raw, std::string_view use, const MasterGuard& guard, Instances instances) {
    // Only an absolute path is resolved: a relative one would depend on the process's folder.
    std::string candidate(strip_unc_prefix(raw));
    if (candidate.starts_with('/')) candidate = std::string(strip_unc_prefix(resolve_on_disk(candidate).native()));
    const std::string shown = utils::utf8_lossy(candidate);
    auto reject = [&](std::string_view reason) -> Result<fs::path> {
        return Err(AppError::other(fmt::format("'{}' cannot be used as {}: {}", shown, use, reason)));
    };
    auto inside = [&](std::string_view folder) {
        return reject(fmt::format("it is inside the protected folder '{}'", folder));
    };

    if (!candidate.starts_with('/')) return reject("it is not an absolute path");
    const fs::path path(candidate);
    if (path.relative_path().empty()) return reject("it is the root of a drive");
    for (const auto& part : path)
        if (part == "..") return reject("it steps out of itself with '..'");
    const std::string cmp = comparable(candidate);
    if (cmp.empty()) return reject("it resolves to no path");

    for (const auto& root : guard.protected_roots) {
        const std::string r = comparable(root);
        if (r.empty()) continue;
        if (cmp == r) return reject("it is a protected folder");
        if (is_within(cmp, r)) return inside(root);
        if (is_within(r, cmp)) return reject(fmt::format("it contains the protected folder '{}'", root));
    }

    if (const auto system = system_folder_of(cmp, guard)) {
        if (cmp == *system) return reject("it is a protected folder");
        if (!is_player_place(cmp, guard)) return inside(*system);
    }

    // All the launcher root holds is the launcher's, but for the profiles' own folders (a
    // player shares their worlds from them).
    const auto in_instances = [&] {
        return std::find_if(guard.instance_roots.begin(), guard.instance_roots.end(), [&](const std::string& root) {
            const std::string r = comparable(root);
            return !r.empty() && is_within(cmp, r);
        });
    };
    if (const std::string r = comparable(guard.launcher_root);
        !r.empty() && is_within(cmp, r) && in_instances() == guard.instance_roots.end())
        return inside(guard.launcher_root);
    if (instances == Instances::Refused)
        if (const auto root = in_instances(); root != guard.instance_roots.end()) return inside(*root);

    for (const auto& root : guard.no_container_of) {
        const std::string r = comparable(root);
        if (r.empty()) continue;
        if (cmp == r) return reject("it is a protected folder");
        if (is_within(r, cmp)) return reject(fmt::format("it contains the protected folder '{}'", root));
    }
    return path;
}

}  // namespace

Result<fs::path> validate_outside_path(std::string_view raw, std::string_view use, const MasterGuard& guard) {
    return judge(raw, use, guard, Instances::Allowed);
}

Result<fs::path> validate_custom_game_directory(std::string_view raw, const MasterGuard& guard) {
    return judge(raw, "the custom game directory", guard, Instances::Refused);
}

// ---- throw-away profiles ----

bool is_temp_profile_path(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    text = utils::ascii_lowercase(text);
    return text.starts_with("tandelclient/temp/") || text.starts_with("temp/") ||
           text.find("/tandelclient/temp/") != std::string::npos;
}

}  // namespace sync_packs::paths
