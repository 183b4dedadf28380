#include "commands/modpack_switch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/curseforge_modpack.hpp"
#include "error/try.hpp"
#include "integrations/curseforge.hpp"
#include "integrations/modrinth/api.hpp"
#include "integrations/mrpack.hpp"
#include "state/state_manager.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "sync/engine.hpp"
#include "sync/link_policy.hpp"
#include "tandel_logging/log.hpp"
#include "utils/backup_utils.hpp"
#include "utils/download_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/text_case.hpp"
#include "utils/trash_utils.hpp"

namespace commands::modpack_switch {

namespace {

namespace fs = std::filesystem;
namespace cf = integrations::curseforge;
namespace mr = integrations::modrinth;
namespace ps = state::profile_state;
namespace rooted = utils::rooted_dir;
using ps::Mod;
using ps::ModLoader;
using ps::ModPackSource;

constexpr std::string_view T = "integrations::unified_mod";

// The digest the platform gives for the requested version's archive.
struct ExpectedDigest {
    bool sha512 = false;
    std::string hex;
};

// A pack version's archive as the platform describes it.
struct PackArchive {
    std::string url;
    ExpectedDigest digest;
};

// The archive of the version `source` names: at `url` when given (the platform's file with that
// address gives the digest, else its primary one), else where the platform's primary file is.
Result<PackArchive> pack_archive(const ModPackSource& source, std::optional<std::string> url) {
    if (const auto* m = std::get_if<ModPackSource::Modrinth>(&source.value)) {
        auto version = mr::get_version_details(m->version_id);
        if (!version) {
            LOG_ERROR(T, "Failed to look up the modpack file's hash: {}", version.error().message());
            return Err(std::move(version).error());
        }
        const mr::ModrinthFile* file = nullptr;
        for (const auto& f : version->files)
            if (url && f.url == *url) file = &f;
        if (!file)
            for (const auto& f : version->files)
                if (f.primary && !file) file = &f;
        if (!file && !version->files.empty()) file = &version->files.front();
        const std::string at = url ? *url : file ? file->url : std::string();
        if (file && file->hashes.sha512) return PackArchive{at, {true, *file->hashes.sha512}};
        if (file && file->hashes.sha1) return PackArchive{at, {false, *file->hashes.sha1}};
        return Err(AppError::other(fmt::format("Modrinth version {} names no hash for its modpack file", m->version_id)));
    }
    const auto& c = std::get<ModPackSource::CurseForge>(source.value);
    auto file = cf::get_file_details(c.project_id, c.file_id);
    if (!file) {
        LOG_ERROR(T, "Failed to look up the modpack file's hash: {}", file.error().message());
        return Err(std::move(file).error());
    }
    if (auto sha1 = file->sha1()) return PackArchive{url ? *url : file->downloadUrl, {false, std::move(*sha1)}};
    return Err(AppError::other(fmt::format("CurseForge file {} names no SHA-1 for the modpack", c.file_id)));
}

// Downloads the archive to `to`, only with the bytes the platform describes.
Result<void> download_archive(const PackArchive& archive, const fs::path& to) {
    utils::download_utils::DownloadConfig config;
    config.force = true;
    config.executable = true;
    if (archive.digest.sha512) config.expected_sha512 = archive.digest.hex;
    else config.expected_sha1 = archive.digest.hex;
    return utils::download_utils::DownloadUtils::download_file(archive.url, to, std::move(config));
}

// What a pack version says of itself, and how its files are written into a folder.
struct PackVersion {
    std::string name;
    std::string game_version;
    std::optional<ModLoader> loader;  // none: vanilla
    std::optional<std::string> loader_version;
    std::vector<Mod> mods;
    std::function<Result<void>(const fs::path& folder)> write_overrides;
    // The files it downloads besides its mods (resource packs, shaders, ...).
    std::function<Result<void>(const fs::path& folder)> write_content;
    // The SHA-1 its index names for each of those by its path in the folder; none when it names
    // no hashes (a CurseForge manifest).
    std::optional<std::map<fs::path, std::string>> content_sha1;
};

// `with_mods`: the pack's mods are resolved on the platform too.
Result<PackVersion> read_modrinth_pack(const fs::path& archive, bool with_mods) {
    LOG_INFO(T, "Processing as Modrinth modpack");
    auto index = integrations::mrpack::process_mrpack(archive);
    if (!index) {
        LOG_ERROR(T, "Failed to process Modrinth modpack: {}", index.error().message());
        return Err(std::move(index).error());
    }
    PackVersion out;
    out.name = index->name;
    out.game_version = index->dependencies["minecraft"];
    auto [loader_name, loader_version] = integrations::mrpack::determine_loader_from_dependencies(index->dependencies);
    if (loader_name != "vanilla") out.loader = TRY(ps::mod_loader_from_str(loader_name));
    out.loader_version = std::move(loader_version);
    if (with_mods) {
        auto mods = integrations::mrpack::resolve_manifest_files(*index);
        if (!mods) {
            const auto text = fmt::format("Failed to extract mods from modpack '{}': {}", out.name, mods.error().message());
            LOG_ERROR(T, "{}", text);
            return Err(AppError::other(text));
        }
        for (auto& m : *mods) {
            Mod mod;
            mod.source.value = ps::ModSource::Modrinth{m.project_id, m.version_id, m.file_name, m.download_url, m.sha1};
            mod.modpack_origin = m.modpack_origin;
            out.mods.push_back(std::move(mod));
        }
    }
    out.content_sha1.emplace();
    for (const auto& file : index->files) {
        const auto sha1 = file.hashes.find("sha1");
        const auto relative = integrations::mrpack::sanitize_manifest_relative_path(file.path);
        if (sha1 != file.hashes.end() && relative) (*out.content_sha1)[fs::path(*relative)] = sha1->second;
    }
    out.write_overrides = [archive](const fs::path& folder) -> Result<void> {
        TRY(integrations::mrpack::extract_mrpack_overrides(archive, folder));
        LOG_INFO(T, "Successfully extracted Modrinth modpack overrides");
        return {};
    };
    out.write_content = [index = std::move(*index)](const fs::path& folder) -> Result<void> {
        TRY(integrations::mrpack::download_manifest_content_files(index, folder));
        LOG_INFO(T, "Successfully downloaded Modrinth manifest content files");
        return {};
    };
    return out;
}

Result<PackVersion> read_curseforge_pack(const fs::path& archive, const ps::Profile& profile, bool with_mods) {
    LOG_INFO(T, "Processing as CurseForge modpack");
    auto prepared = curseforge_modpack::process_curseforge_pack_from_zip(archive);
    if (!prepared) {
        LOG_ERROR(T, "Failed to process CurseForge modpack: {}", prepared.error().message());
        return Err(std::move(prepared).error());
    }
    auto manifest = std::move(prepared->manifest);
    PackVersion out;
    out.name = manifest.name;
    out.game_version = manifest.minecraft.version;
    auto [loader, loader_version] =
        curseforge_modpack::determine_loader_from_curseforge_loaders(manifest.minecraft.modLoaders, out.game_version);
    if (loader != ModLoader::Vanilla) out.loader = loader;
    out.loader_version = std::move(loader_version);
    if (with_mods) {
        auto mods = curseforge_modpack::resolve_curseforge_manifest_files(manifest);
        if (!mods) {
            const auto text = fmt::format("Failed to extract mods from modpack '{}': {}", out.name, mods.error().message());
            LOG_ERROR(T, "{}", text);
            return Err(AppError::other(text));
        }
        out.mods = std::move(*mods);
    }
    out.write_overrides = [archive, overrides = manifest.overrides_folder(),
                           name = profile.name](const fs::path& folder) -> Result<void> {
        TRY(curseforge_modpack::extract_overrides_into(archive, overrides, folder, name, std::nullopt, 0.0, 1.0));
        LOG_INFO(T, "Successfully extracted CurseForge modpack overrides");
        return {};
    };
    out.write_content = [manifest = std::move(manifest)](const fs::path& folder) -> Result<void> {
        TRY(curseforge_modpack::download_content_files_into(manifest, folder));
        LOG_INFO(T, "Successfully downloaded CurseForge manifest content files");
        return {};
    };
    return out;
}

Result<PackVersion> read_pack(const fs::path& archive, const ModPackSource& source, const ps::Profile& profile,
                              bool with_mods) {
    if (std::holds_alternative<ModPackSource::Modrinth>(source.value)) return read_modrinth_pack(archive, with_mods);
    return read_curseforge_pack(archive, profile, with_mods);
}

// What the installed version put in the instance folder, to tell the player's changes from the
// files it shipped: its overrides (and the content files of a version whose index names no
// hashes for them) written out in a folder, and the hashes its index names for its content.
struct Shipped {
    fs::path folder;
    std::map<fs::path, std::string> content_sha1;

    // Whether `file`, at `rel` in the instance folder, is as the installed version shipped it.
    bool holds(const fs::path& rel, const fs::path& file) const {
        std::error_code ec;
        const fs::path copy = folder / rel;
        if (fs::is_regular_file(fs::symlink_status(copy, ec)) && utils::backup_utils::files_equal(file, copy)) return true;
        const auto named = content_sha1.find(rel);
        if (named == content_sha1.end()) return false;
        const auto got = utils::hash_utils::hash_file_blocking(file, utils::hash_utils::Algorithm::Sha1);
        return got && utils::iequals_ascii(*got, named->second);
    }
};

// What the version the profile holds shipped, read from its archive as the platform gives it;
// none when the profile names no pack version or that cannot be fetched or read: every file
// that differs from the new version's then counts as the player's.
std::optional<Shipped> installed_files(const ps::Profile& profile, const fs::path& temp) {
    if (!profile.modpack_info) return std::nullopt;
    const ModPackSource& source = profile.modpack_info->source;
    LOG_INFO(T, "Reading the installed version {} to tell the player's changes from the files it shipped",
             ps::debug_string(source));
    auto read = [&]() -> Result<Shipped> {
        const auto archive = TRY(pack_archive(source, std::nullopt));
        if (!curseforge_modpack::is_allowed_pack_url(archive.url))
            return Err(AppError::download(fmt::format("Refusing to download the installed version from {}", archive.url)));
        const fs::path file = temp / "installed_version.zip";
        TRY(download_archive(archive, file));
        auto pack = TRY(read_pack(file, source, profile, false));
        Shipped shipped{temp / "installed_version", {}};
        std::error_code ec;
        fs::create_directories(shipped.folder, ec);
        if (ec) return Err(AppError::io(ec, shipped.folder.string()));
        TRY(pack.write_overrides(shipped.folder));
        if (pack.content_sha1) {
            shipped.content_sha1 = std::move(*pack.content_sha1);
        } else if (auto content = pack.write_content(shipped.folder); !content) {
            // Its overrides still tell; its content files count as the player's.
            LOG_WARN(T, "Could not fetch the content files of the installed version {}: {}", ps::debug_string(source),
                     content.error().message());
        }
        return shipped;
    };
    auto shipped = read();
    if (!shipped) {
        LOG_WARN(T, "Could not read the installed version {}, so every file the new version replaces counts as the "
                    "player's: {}",
                 ps::debug_string(source), shipped.error().message());
        return std::nullopt;
    }
    return std::move(*shipped);
}

constexpr std::string_view kStagingPrefix = ".modpack-switch-";
constexpr std::string_view kBackupPrefix = ".modpack-switch-old-";
constexpr std::string_view kJournalSuffix = ".journal";
// The names beside an entry in its own folder, for a folder that may lie on another file system
// than the instance folder: the new file's copy before it takes the entry's place, and the
// folder the replaced file is set aside in under its own name ("<prefix><tag>-<n>").
constexpr std::string_view kCopyPrefix = ".switch-copy-";
constexpr std::string_view kAsidePrefix = ".switch-aside-";

// The tags of the switches this process runs now: the start-up recovery leaves them alone.
struct RunningSwitches {
    std::mutex mu;
    std::set<std::string> tags;
};
RunningSwitches& running_switches() {
    static RunningSwitches running;
    return running;
}

std::function<void(std::string_view)>& pause_hook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}
void pause_at(std::string_view step) {
    if (pause_hook()) pause_hook()(step);
}

// Where one entry the switch wrote lies: `rel` below the instance folder, as the profile reads it
// (the answer's name for it, and its place in the backup folder); when the way there passed a
// link the launcher's sync made, the real path of that link's master and the entry's path below
// it. Every step on the entry reaches it from `root` without passing a link. An entry whose
// folder may lie on another file system than the instance folder is written beside its place:
// `copy` names the new file's copy in that folder, `aside` the folder there that the replaced
// file is set aside in, under its own name (empty: the staged file is moved in, the replaced one
// into the backup folder).
struct Where {
    fs::path rel;
    std::optional<fs::path> master;
    fs::path below;
    std::string copy;
    std::string aside;

    fs::path root(const fs::path& game_dir) const { return master ? *master : game_dir; }
    fs::path path() const { return master ? below : rel; }

    // The journal line `{key: rel}` with the master and the path below it, and the names beside.
    nlohmann::json line(std::string_view key) const {
        nlohmann::json out{{std::string(key), rel.native()}};
        if (master) {
            out["master"] = master->native();
            out["below"] = below.native();
        }
        if (!copy.empty()) out["copy"] = copy;
        if (!aside.empty()) out["aside"] = aside;
        return out;
    }
};

// Whether `name` is one a switch gives an entry beside its place: one segment with the prefix.
bool beside_name(const std::string& name, std::string_view prefix) {
    return name.size() > prefix.size() && name.starts_with(prefix) && name.find('/') == std::string::npos;
}

// The place of a journal line read back at a start: none when the line names a master that is
// not the real path of a folder in a sync pack's own folder (a torn or foreign journal: nothing
// is moved there).
std::optional<Where> where_of(const nlohmann::json& line, std::string_view key) {
    Where out{fs::path(line[std::string(key)].get<std::string>()), std::nullopt, {}, {}, {}};
    for (const auto& [field, prefix, into] : {std::tuple{"copy", kCopyPrefix, &out.copy}, {"aside", kAsidePrefix, &out.aside}}) {
        if (!line.contains(field)) continue;
        if (!line[field].is_string() || !beside_name(line[field].get<std::string>(), prefix)) return std::nullopt;
        *into = line[field].get<std::string>();
    }
    if (!line.contains("master")) return out;
    if (!line["master"].is_string() || !line.value("below", nlohmann::json()).is_string()) return std::nullopt;
    const fs::path master(line["master"].get<std::string>());
    std::error_code ec;
    const fs::path real = fs::canonical(master, ec);
    if (ec || real != master || !sync_packs::paths::pack_folder_of(master)) {
        LOG_WARN(T, "Leaving {} alone: the switch's record names {}, which is no sync pack's folder", out.rel.string(),
                 master.string());
        return std::nullopt;
    }
    out.master = master;
    out.below = fs::path(line["below"].get<std::string>());
    return out;
}

// The folder that holds the entry, reached from its root without passing a link; none when it
// is not there any more, or a link stands in the way.
std::optional<rooted::ReachedEntry> parent_of(const fs::path& game_dir, const Where& where) {
    auto reached = rooted::open_parent_below(where.root(game_dir), where.path().generic_string(), rooted::Missing::Stop);
    if (!reached || !reached->parent) return std::nullopt;
    return std::move(*reached);
}

// What a switch writes ahead of each step it takes in the instance folder, one JSON object a
// line: first {profile, from, to}, then {"made": dir}, {"replaced": file} (with "as_shipped":
// true for a file the player left as the installed version shipped it), {"added": file}
// (paths relative to the instance folder; an entry reached through a link the launcher's sync
// made also names that link's master, "master", and its path below it, "below"; one written
// beside its place names the new file's copy there, "copy", and where the replaced file was set
// aside there, "aside") and last
// {"committed": true} once the profile is saved. A switch the process did not live to finish
// or undo is read back from it at the next start (recover_interrupted_switches).
class Journal {
public:
    explicit Journal(fs::path file) : file_(std::move(file)) {}
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() {
        if (fd_ >= 0) ::close(fd_);
    }

    Result<void> open(const nlohmann::json& head) {
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return Err(AppError::io_errno(errno, file_.string()));
        return note(head);
    }
    // Written before the step it names is taken.
    Result<void> note(const nlohmann::json& line) {
        std::string text;
        try {
            text = line.dump() + "\n";
        } catch (const nlohmann::json::exception& e) {
            return Err(AppError::other(fmt::format("Cannot record a switch step: {}", e.what())));
        }
        for (std::string_view rest = text; !rest.empty();) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return Err(AppError::io_errno(errno, file_.string()));
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    const fs::path& file() const { return file_; }

private:
    fs::path file_;
    int fd_ = -1;
};

// The steps to take back: files added and replaced and folders made, in the order they were
// taken, and the copies made beside an entry's place; and the replaced files that were as the
// installed version shipped them (by their path in the instance folder), whose copies go
// without a trace once the switch is through.
struct Steps {
    std::vector<Where> added;
    std::vector<Where> replaced;
    std::vector<Where> made;
    std::vector<Where> copies;
    std::set<fs::path> as_shipped;

    // The replaced files the player had changed, in the order they were replaced.
    std::vector<fs::path> players() const {
        std::vector<fs::path> out;
        for (const auto& where : replaced)
            if (!as_shipped.contains(where.rel)) out.push_back(where.rel);
        return out;
    }
};

// Removes the regular file `name` of the folder, if there is one (a copy the switch made).
void remove_copy(int dir, const std::string& name) {
    const auto st = rooted::stat_at(dir, name);
    if (st && S_ISREG(st->st_mode)) ::unlinkat(dir, name.c_str(), 0);
}

// The folder `aside` of `dir` a replaced file was set aside in, opened without following a
// link; none when it is not there.
rooted::UniqueFd open_aside(int dir, const std::string& aside) {
    return rooted::UniqueFd(::openat(dir, aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Takes the steps back: copies not yet in place and added files go, replaced ones come back from
// the backup folder or from beside their place, made folders go when empty. False when a
// replaced file could not be put back (it stays where it was set aside).
bool roll_back(const fs::path& game_dir, const fs::path& backup, const Steps& steps) {
    std::error_code ec;
    for (const auto& where : steps.copies)
        if (const auto at = parent_of(game_dir, where)) remove_copy(at->parent.dir.get(), where.copy);
    for (auto it = steps.added.rbegin(); it != steps.added.rend(); ++it) {
        const auto at = parent_of(game_dir, *it);
        if (!at) continue;
        const auto st = rooted::stat_at(at->parent.dir.get(), at->name);
        if (st && !S_ISLNK(st->st_mode)) ::unlinkat(at->parent.dir.get(), at->name.c_str(), 0);
    }
    bool whole = true;
    for (auto it = steps.replaced.rbegin(); it != steps.replaced.rend(); ++it) {
        if (!it->aside.empty()) {
            const auto at = parent_of(game_dir, *it);
            if (!at) {
                LOG_ERROR(T, "Could not put back {}: its folder is not there any more", (it->root(game_dir) / it->path()).string());
                whole = false;
                continue;
            }
            const int dir = at->parent.dir.get();
            const auto aside = open_aside(dir, it->aside);
            if (!aside) continue;  // never set aside
            if (rooted::stat_at(aside.get(), at->name) &&
                ::renameat(aside.get(), at->name.c_str(), dir, at->name.c_str()) != 0) {
                LOG_ERROR(T, "Could not put back {}: {}", (it->root(game_dir) / it->path()).string(), std::strerror(errno));
                whole = false;
                continue;
            }
            ::unlinkat(dir, it->aside.c_str(), AT_REMOVEDIR);
            continue;
        }
        const fs::path saved = backup / it->rel;
        if (!fs::exists(fs::symlink_status(saved, ec))) continue;  // never moved aside
        const auto at = parent_of(game_dir, *it);
        if (!at || ::renameat(AT_FDCWD, saved.c_str(), at->parent.dir.get(), at->name.c_str()) != 0) {
            const std::string why = at ? std::strerror(errno) : "its folder is not there any more";
            LOG_ERROR(T, "Could not put back {}: {}", (it->root(game_dir) / it->path()).string(), why);
            whole = false;
        }
    }
    for (auto it = steps.made.rbegin(); it != steps.made.rend(); ++it)
        if (const auto at = parent_of(game_dir, *it)) ::unlinkat(at->parent.dir.get(), at->name.c_str(), AT_REMOVEDIR);
    return whole;
}

// Once the switch is through: the player's files the new version replaced go to the trash, and
// the copies of those left as the installed version shipped them go (those in the backup folder
// with it). Answers the files that could not (they stay where they were set aside).
std::vector<fs::path> settle_replaced(const fs::path& game_dir, const fs::path& backup, const Steps& steps) {
    std::vector<fs::path> kept;
    std::error_code ec;
    for (const auto& where : steps.replaced) {
        const bool players = !steps.as_shipped.contains(where.rel);
        if (where.aside.empty()) {
            const fs::path saved = backup / where.rel;
            if (!players || !fs::exists(fs::symlink_status(saved, ec))) continue;
            if (auto trashed = utils::trash_utils::move_path_to_trash(saved, kReplacedTrashCategory); !trashed) {
                LOG_WARN(T, "Could not move the replaced file {} to the trash, it stays in {}: {}", where.rel.string(),
                         backup.string(), trashed.error().message());
                kept.push_back(where.rel);
            }
            continue;
        }
        const auto at = parent_of(game_dir, where);
        const auto aside = at ? open_aside(at->parent.dir.get(), where.aside) : rooted::UniqueFd();
        if (!aside) {
            if (!at) {
                LOG_WARN(T, "Could not reach the folder of the replaced file {}: its copy stays beside it", where.rel.string());
                kept.push_back(where.rel);
            }
            continue;
        }
        const int dir = at->parent.dir.get();
        const std::string shown = (where.root(game_dir) / where.path()).string();
        if (rooted::stat_at(aside.get(), at->name)) {
            if (!players) {
                if (::unlinkat(aside.get(), at->name.c_str(), 0) != 0) {
                    LOG_WARN(T, "Could not remove the replaced copy of {}: {}", shown, std::strerror(errno));
                    kept.push_back(where.rel);
                    continue;
                }
            } else if (auto trashed = utils::trash_utils::move_entry_to_trash({aside.get(), at->name, shown},
                                                                              kReplacedTrashCategory);
                       !trashed) {
                LOG_WARN(T, "Could not move the replaced file {} to the trash, it stays in {}: {}", where.rel.string(),
                         where.aside, trashed.error().message());
                kept.push_back(where.rel);
                continue;
            }
        }
        ::unlinkat(dir, where.aside.c_str(), AT_REMOVEDIR);
    }
    return kept;
}

// The new version's files moved from the staging folder over the instance folder, with what
// it takes to undo that: files added, files replaced (kept in the backup folder) and folders
// made, each written to the journal before it is done. Undone unless committed. Into a folder
// that may lie on another file system than the instance folder (every one reached through a
// sync link: the launcher's masters stay where they are when the profiles folder is moved to
// another disk), nothing is moved across: the new file is copied in beside its place, flushed
// and renamed there, and the replaced file is set aside beside it.
//
// A file is placed where the profile really reads it: the way there passes the links the
// launcher's sync made for the profile's packs into their masters (the account pack's "config"
// among them), and no other link. A file behind any other link (one the player made, one that
// came with a world) is not written through and is named as not replaced.
class FolderChange {
public:
    // `shipped`: what the installed version shipped; none: every file replaced counts as the
    // player's.
    FolderChange(fs::path game_dir, std::string tag, std::optional<Shipped> shipped)
        : game_dir_(std::move(game_dir)),
          tag_(std::move(tag)),
          shipped_(std::move(shipped)),
          staging_(game_dir_ / (std::string(kStagingPrefix) + tag_)),
          backup_(game_dir_ / (std::string(kBackupPrefix) + tag_)),
          journal_(game_dir_ / (std::string(kStagingPrefix) + tag_ + std::string(kJournalSuffix))) {
        std::lock_guard lock(running_switches().mu);
        running_switches().tags.insert(tag_);
    }
    FolderChange(const FolderChange&) = delete;
    FolderChange& operator=(const FolderChange&) = delete;
    ~FolderChange() {
        // What could not be put back or trashed stays in the backup folder, with the journal
        // that tells the next start what to do with it.
        const bool whole = committed_ ? kept_.empty() : roll_back(game_dir_, backup_, steps_);
        std::error_code ec;
        fs::remove_all(staging_, ec);
        if (whole) {
            fs::remove_all(backup_, ec);
            fs::remove(journal_.file(), ec);
        }
        if (made_game_dir_) fs::remove(game_dir_, ec);  // only when it is empty again
        std::lock_guard lock(running_switches().mu);
        running_switches().tags.erase(tag_);
    }

    Result<fs::path> open_staging(const nlohmann::json& head) {
        std::error_code ec;
        if (!fs::exists(game_dir_, ec)) made_game_dir_ = true;
        fs::create_directories(game_dir_, ec);
        if (ec) return Err(AppError::io(ec, game_dir_.string()));
        TRY(journal_.open(head));
        fs::create_directories(staging_, ec);
        if (ec) return Err(AppError::io(ec, staging_.string()));
        struct stat st {};
        if (::stat(staging_.c_str(), &st) != 0) return Err(AppError::io_errno(errno, staging_.string()));
        staging_dev_ = st.st_dev;
        return staging_;
    }

    // Moves every staged file into place, passing `links` (the launcher's own) on the way.
    Result<void> apply(const sync_packs::link_policy::OwnLinks& links) {
        own_pass_ = links.pass();
        std::error_code ec;
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(staging_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(fs::relative(it->path(), staging_));
        }
        if (ec) return Err(AppError::io(ec, staging_.string()));
        for (const auto& rel : files) {
            TRY(place(rel));
            pause_at("placed");
        }
        return {};
    }

    // The profile is saved: nothing is undone any more, and the player's replaced files go to the
    // trash.
    void commit() {
        committed_ = true;
        if (auto noted = journal_.note({{"committed", true}}); !noted)
            LOG_WARN(T, "Could not record the finished switch: {}", noted.error().message());
        pause_at("committed");
        kept_ = settle_replaced(game_dir_, backup_, steps_);
    }
    // The player's files the new version replaced, in the order it did, and those of them whose
    // previous copies could not go to the trash.
    std::vector<fs::path> replaced() const { return steps_.players(); }
    const std::vector<fs::path>& kept() const { return kept_; }
    // The new version's files that lie behind a link the launcher did not make, left as they are.
    const std::vector<fs::path>& not_replaced() const { return not_replaced_; }
    // How many of the new version's files went through the launcher's own links.
    std::size_t through_links() const { return through_links_; }

private:
    // The folder that holds an entry, open, with where it lies.
    struct Parent {
        rooted::UniqueFd dir;
        Where where;                    // of the folder itself
        fs::path real;                  // its real path when reached
        std::optional<fs::path> link;   // the launcher's link passed on the way, as the walk met it
    };

    // The folder that holds `rel`'s last segment, reached from the instance folder without
    // following a link: missing folders are made (each written to the journal first), a link
    // the launcher's sync made is passed into its master, and any other link stops the walk
    // (none: the file lies behind it).
    Result<std::optional<Parent>> reach_parent(const fs::path& rel) {
        Parent out;
        out.dir = rooted::UniqueFd(::open(game_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!out.dir) return Err(AppError::io_errno(errno, game_dir_.string()));
        fs::path shown = game_dir_;
        std::optional<fs::path> passed;
        const rooted::LinkPass pass = [&](const fs::path& link) -> std::optional<rooted::UniqueFd> {
            if (!own_pass_) return std::nullopt;
            auto dir = own_pass_(link);
            if (dir) passed = link;
            return dir;
        };
        for (auto it = rel.begin(); std::next(it) != rel.end(); ++it) {
            const std::string segment = it->native();
            const std::span<const std::string> one(&segment, 1);
            Where here{out.where.rel / segment, out.where.master,
                       out.where.master ? out.where.below / segment : fs::path()};
            auto step = TRY(rooted::open_below_at(out.dir.get(), shown, one, rooted::Missing::Stop, pass));
            if (step.missing) {
                TRY(journal_.note(here.line("made")));
                if (::mkdirat(out.dir.get(), segment.c_str(), 0755) == 0) steps_.made.push_back(here);
                else if (errno != EEXIST) return Err(AppError::io_errno(errno, (shown / segment).string()));
                step = TRY(rooted::open_below_at(out.dir.get(), shown, one, rooted::Missing::Stop, pass));
            }
            if (!step) {
                LOG_WARN(T, "Leaving {} as it is: {} is a symbolic link the launcher did not make for this profile's "
                            "sync packs",
                         (game_dir_ / rel).string(), step.link ? step.link->string() : (shown / segment).string());
                return std::optional<Parent>();
            }
            if (passed) {
                // Into the master of the launcher's own link: the place the profile reads.
                const auto master = rooted::real_path_of(step.dir.get());
                if (!master) return Err(AppError::io_message(fmt::format("{}: cannot tell where it leads", passed->string())));
                here.master = *master;
                here.below.clear();
                out.link = *passed;
                passed.reset();
            }
            out.where = std::move(here);
            out.dir = std::move(step.dir);
            shown /= segment;
        }
        const auto real = rooted::real_path_of(out.dir.get());
        if (!real) return Err(AppError::io_message(fmt::format("{}: cannot tell where it lies", shown.string())));
        out.real = *real;
        return std::optional<Parent>(std::move(out));
    }

    // After a file went into place: it is the file staged, in the folder that was checked, which
    // the profile still reaches as it did.
    Result<void> verify(const Parent& parent, const std::string& name, const struct stat& staged) const {
        const auto now = rooted::stat_at(parent.dir.get(), name);
        if (!now || now->st_dev != staged.st_dev || now->st_ino != staged.st_ino)
            return Err(AppError::other(fmt::format("{} is not the file the switch put there", (parent.real / name).string())));
        const auto real = rooted::real_path_of(parent.dir.get());
        if (!real || *real != parent.real)
            return Err(AppError::other(
                fmt::format("The folder {} moved while the switch wrote {} into it", parent.real.string(), name)));
        if (parent.link && !(own_pass_ && own_pass_(*parent.link)))
            return Err(AppError::other(fmt::format("The link {} no longer leads to {} while the switch wrote into it",
                                                   parent.link->string(), parent.where.master->string())));
        return {};
    }

    Result<void> place(const fs::path& rel) {
        auto parent = TRY(reach_parent(rel));
        if (!parent) {
            not_replaced_.push_back(rel);
            return {};
        }
        const std::string name = rel.filename().native();
        Where where{rel, parent->where.master, parent->where.master ? parent->where.below / name : fs::path(), {}, {}};
        const int dir = parent->dir.get();
        const fs::path real = parent->real / name;
        const fs::path staged = staging_ / rel;
        const auto there = rooted::stat_at(dir, name);
        if (there && S_ISLNK(there->st_mode)) {
            LOG_WARN(T, "Leaving {} as it is: it is a symbolic link", real.string());
            not_replaced_.push_back(rel);
            return {};
        }
        if (there && utils::backup_utils::files_equal(real, staged)) {
            // The same bytes: nothing of the player's is replaced, and no copy goes to the trash.
            LOG_DEBUG(T, "Keeping {}: the new version ships it unchanged", real.string());
            return {};
        }
        struct stat placed_st {};
        if (::lstat(staged.c_str(), &placed_st) != 0) return Err(AppError::io_errno(errno, staged.string()));
        struct stat dir_st {};
        if (::fstat(dir, &dir_st) != 0) return Err(AppError::io_errno(errno, parent->real.string()));
        const bool beside = where.master || dir_st.st_dev != staging_dev_;
        if (beside) {
            const std::string n = tag_ + "-" + std::to_string(++beside_count_);
            where.copy = std::string(kCopyPrefix) + n;
            if (there) where.aside = std::string(kAsidePrefix) + n;
        }
        if (there) {
            const fs::path saved = backup_ / rel;
            if (!beside) {
                std::error_code ec;
                fs::create_directories(saved.parent_path(), ec);
                if (ec) return Err(AppError::io(ec, saved.string()));
            }
            // A file left as shipped is kept aside too, for the switch to be undone while it runs.
            const bool as_shipped = shipped_ && shipped_->holds(rel, real);
            nlohmann::json line = where.line("replaced");
            if (as_shipped) line["as_shipped"] = true;
            TRY(journal_.note(line));
            steps_.replaced.push_back(where);
            if (as_shipped) {
                LOG_DEBUG(T, "Replacing {}: it is as the installed version shipped it", real.string());
                steps_.as_shipped.insert(rel);
            }
            if (beside) {
                steps_.copies.push_back(where);
                placed_st = TRY(copy_beside(dir, where.copy, staged, parent->real));
                pause_at("copied");
                if (::mkdirat(dir, where.aside.c_str(), 0700) != 0)
                    return Err(AppError::io_errno(errno, (parent->real / where.aside).string()));
                const rooted::UniqueFd aside = open_aside(dir, where.aside);
                if (!aside || ::renameat2(dir, name.c_str(), aside.get(), name.c_str(), RENAME_NOREPLACE) != 0)
                    return Err(AppError::io_errno(errno, real.string()));
                pause_at("set aside");
            } else if (::renameat2(dir, name.c_str(), AT_FDCWD, saved.c_str(), RENAME_NOREPLACE) != 0) {
                return Err(AppError::io_errno(errno, real.string()));
            }
        } else {
            TRY(journal_.note(where.line("added")));
            if (beside) {
                steps_.copies.push_back(where);
                placed_st = TRY(copy_beside(dir, where.copy, staged, parent->real));
                pause_at("copied");
            }
        }
        // Never over something that took the place since it was looked at.
        const int from_dir = beside ? dir : AT_FDCWD;
        const std::string from = beside ? where.copy : staged.native();
        if (::renameat2(from_dir, from.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0)
            return Err(AppError::io_errno(errno, real.string()));
        if (!there) steps_.added.push_back(where);
        pause_at("moved");
        TRY(verify(*parent, name, placed_st));
        if (where.master) {
            ++through_links_;
            LOG_DEBUG(T, "Placed {} through the sync link {} at {}", rel.string(), parent->link->string(), real.string());
        }
        return {};
    }

    // The staged file copied into the entry `copy` of the open folder `dir` (shown as `folder`)
    // and flushed there; answers the copy's status.
    static Result<struct stat> copy_beside(int dir, const std::string& copy, const fs::path& staged,
                                           const fs::path& folder) {
        const fs::path shown = folder / copy;
        TRY(utils::file_utils::copy_regular_file_at(staged, dir, copy, shown, utils::file_utils::ExistingTarget::Refuse));
        const rooted::UniqueFd fd(::openat(dir, copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fsync(fd.get()) != 0 || ::fstat(fd.get(), &st) != 0) return Err(AppError::io_errno(errno, shown.string()));
        return st;
    }

    fs::path game_dir_;
    std::string tag_;
    std::optional<Shipped> shipped_;
    fs::path staging_;
    fs::path backup_;
    Journal journal_;
    rooted::LinkPass own_pass_;
    dev_t staging_dev_ = 0;
    std::size_t beside_count_ = 0;
    bool made_game_dir_ = false;
    bool committed_ = false;
    std::vector<fs::path> kept_;
    std::vector<fs::path> not_replaced_;
    std::size_t through_links_ = 0;
    Steps steps_;
};

// The locks of the sync packs whose masters a switch writes into, held until it is done (undone
// included), so that no run of those packs moves their files meanwhile.
class PackLocks {
public:
    PackLocks() = default;
    PackLocks(const PackLocks&) = delete;
    PackLocks& operator=(const PackLocks&) = delete;
    ~PackLocks() {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) it->second->unlock();
    }
    // Takes the lock of each pack not held yet, waiting as long as a sync run does; answers
    // whether it took any.
    Result<bool> take(state::SyncPackManager& store, const std::vector<base::Uuid>& packs) {
        bool took = false;
        for (const auto& id : packs) {
            if (std::any_of(held_.begin(), held_.end(), [&](const auto& h) { return h.first == id; })) continue;
            auto mutex = store.lock_for(id);
            if (!mutex->try_lock_for(sync_packs::engine::lock_wait()))
                return Err(AppError::other(fmt::format(
                    "The sync pack {} is busy: a sync of its files is running; try the switch again", id.to_string())));
            held_.emplace_back(id, std::move(mutex));
            took = true;
        }
        return took;
    }

private:
    std::vector<std::pair<base::Uuid, std::shared_ptr<std::timed_mutex>>> held_;
};

// Whether two real paths are one folder, or one lies inside the other.
bool same_or_nested(const fs::path& a, const fs::path& b) {
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return ia == a.end() || ib == b.end();
}
bool any_shared(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    return std::any_of(a.begin(), a.end(), [&](const fs::path& x) {
        return std::any_of(b.begin(), b.end(), [&](const fs::path& y) { return same_or_nested(x, y); });
    });
}

// The folders the launcher's own links of the profile lead to (their real paths): what its game
// reads and writes through them besides its instance folder.
std::vector<fs::path> link_masters(const ps::Profile& profile) {
    const auto dir = state::ProfileManager::calculate_instance_path_for_profile(profile);
    if (!dir) return {};
    return sync_packs::engine::own_links(profile, *dir).masters();
}

// The masters a switch of the profile writes into: those of its links into their packs' own
// folders (the account pack's "config" after the first Play among them).
std::vector<fs::path> masters_written(const ps::Profile& profile, const fs::path& game_dir) {
    return sync_packs::engine::own_links(profile, game_dir).inside_pack_folders().masters();
}

// What keeps a switch of the profile out now: its own game launching or running, and the other
// profiles whose games launch or run while their own links lead into one of `masters` (a
// profile of the same account reads the account's settings the switch writes, and its game
// writes its values back over them when it quits).
struct Holders {
    bool own = false;
    std::vector<std::string> sharing;  // the names of those profiles
};
Result<Holders> holders_of(const state::State& state, const ps::Profile& profile, const std::vector<fs::path>& masters) {
    using Kind = state::ProcessState::Kind;
    const auto& processes = *state.process_manager;
    std::set<base::Uuid> games;
    for (const auto& process : processes.list_processes()) {
        const Kind kind = process.state.kind;
        if (kind == Kind::Starting || kind == Kind::Running || kind == Kind::Stopping) games.insert(process.profile_id);
    }
    const auto holds_game = [&](const base::Uuid& id) { return games.contains(id) || processes.has_launching_process(id); };
    Holders out;
    out.own = holds_game(profile.id);
    if (masters.empty()) return out;
    for (const auto& other : TRY(state.profile_manager->list_profiles()))
        if (other.id != profile.id && holds_game(other.id) && any_shared(link_masters(other), masters))
            out.sharing.push_back(other.name);
    return out;
}

// A running game owns its instance and the folders its links lead to: no switch while the
// profile launches or its game runs, nor while the game of a profile sharing what it writes
// does.
Result<void> refuse_while_held(const state::State& state, const ps::Profile& profile, const std::vector<fs::path>& masters) {
    const Holders holders = TRY(holders_of(state, profile, masters));
    if (holders.own) {
        LOG_WARN(T, "Refusing to switch the modpack of profile '{}': its game is running", profile.name);
        return Err(AppError::other(
            fmt::format("Cannot switch the modpack of profile '{}' while its game is running", profile.name)));
    }
    if (!holders.sharing.empty()) {
        LOG_WARN(T, "Refusing to switch the modpack of profile '{}': the game of '{}' is running and reads what it writes",
                 profile.name, fmt::join(holders.sharing, "', '"));
        return Err(AppError::other(fmt::format("Cannot switch the modpack of profile '{}' while the game of profile '{}' is "
                                               "running: both read the settings the switch writes",
                                               profile.name, holders.sharing.front())));
    }
    return {};
}

// The switches running now and the recoveries of interrupted ones: the profile each writes and
// the masters of the launcher's links it writes through. A launch checks them and records
// itself in the launching set as one step under `mu`, and a switch checks that no game holds
// what it writes and records itself as one step under it: neither can start after the other
// looked.
struct Holds {
    struct Hold {
        base::Uuid profile;
        std::string name;
        std::vector<fs::path> masters;
    };
    std::mutex mu;
    std::uint64_t last = 0;
    std::map<std::uint64_t, Hold> held;
};
Holds& holds() {
    static Holds h;
    return h;
}

// A profile held for a switch or a recovery, until this goes.
class SwitchHold {
public:
    SwitchHold(SwitchHold&& other) noexcept : key_(std::exchange(other.key_, 0)) {}
    SwitchHold(const SwitchHold&) = delete;
    SwitchHold& operator=(const SwitchHold&) = delete;
    SwitchHold& operator=(SwitchHold&&) = delete;
    ~SwitchHold() {
        if (!key_) return;
        std::lock_guard lock(holds().mu);
        holds().held.erase(key_);
    }

    // Holds the profile for a switch writing into `masters`: refused while another switch holds
    // it or a game holds what it writes.
    static Result<SwitchHold> take(const state::State& state, const ps::Profile& profile, std::vector<fs::path> masters) {
        std::lock_guard lock(holds().mu);
        for (const auto& [key, hold] : holds().held)
            if (hold.profile == profile.id)
                return Err(AppError::other(
                    fmt::format("Cannot switch the modpack of profile '{}' while it is being switched already", profile.name)));
        TRY(refuse_while_held(state, profile, masters));
        SwitchHold out(++holds().last);
        holds().held.emplace(out.key_, Holds::Hold{profile.id, profile.name, std::move(masters)});
        return out;
    }
    // The masters it writes now (once their packs' locks are held), checked again with the record.
    Result<void> write_into(const state::State& state, const ps::Profile& profile, std::vector<fs::path> masters) {
        std::lock_guard lock(holds().mu);
        TRY(refuse_while_held(state, profile, masters));
        holds().held.at(key_).masters = std::move(masters);
        return {};
    }

private:
    explicit SwitchHold(std::uint64_t key) : key_(key) {}
    std::uint64_t key_ = 0;
};

// The refusal of a launch of the profile while a switch holds it or writes what it reads; to be
// called under holds().mu.
Result<void> refuse_launch_held(const ps::Profile& profile) {
    const auto& held = holds().held;
    for (const auto& [key, hold] : held)
        if (hold.profile == profile.id) {
            LOG_WARN(T, "Refusing to launch profile '{}': its modpack version is being switched", profile.name);
            return Err(AppError::other(
                fmt::format("Cannot launch profile '{}' while its modpack version is being switched", profile.name)));
        }
    std::optional<std::vector<fs::path>> reads;  // the launching profile's masters, read once
    for (const auto& [key, hold] : held) {
        if (hold.masters.empty()) continue;
        if (!reads) reads = link_masters(profile);
        if (!any_shared(*reads, hold.masters)) continue;
        LOG_WARN(T, "Refusing to launch profile '{}': the switch of '{}' writes the settings it reads", profile.name,
                 hold.name);
        return Err(AppError::other(fmt::format("Cannot launch profile '{}' while the modpack version of profile '{}' is "
                                               "being switched: both read the settings the switch writes",
                                               profile.name, hold.name)));
    }
    return {};
}

// The masters the steps name, each once, and the packs whose own folders hold them.
std::pair<std::vector<fs::path>, std::vector<base::Uuid>> masters_of(const Steps& steps) {
    std::pair<std::vector<fs::path>, std::vector<base::Uuid>> out;
    for (const auto* list : {&steps.added, &steps.replaced, &steps.made})
        for (const auto& where : *list) {
            if (!where.master || std::find(out.first.begin(), out.first.end(), *where.master) != out.first.end()) continue;
            out.first.push_back(*where.master);
            if (const auto pack = sync_packs::paths::pack_folder_of(*where.master);
                pack && std::find(out.second.begin(), out.second.end(), *pack) == out.second.end())
                out.second.push_back(*pack);
        }
    return out;
}

// One interrupted switch found in the instance folder of `profile`: its journal read back, then
// rolled back or, when the profile was saved with the new version, finished, as a switch holds
// the profile (no launch of it, or of a profile reading the masters it writes, meanwhile) and
// under the locks of the packs whose masters it writes. Left for the next start while a game
// holds what it writes or a pack's lock cannot be had.
void recover_one(const state::State& state, const ps::Profile& profile, const fs::path& game_dir, const std::string& tag) {
    const fs::path staging = game_dir / (std::string(kStagingPrefix) + tag);
    const fs::path backup = game_dir / (std::string(kBackupPrefix) + tag);
    const fs::path journal = staging.native() + std::string(kJournalSuffix);
    std::error_code ec;
    std::optional<nlohmann::json> head;
    Steps steps;
    bool committed = false;
    bool trusted = true;  // every step's place is one the switch may touch
    if (std::ifstream in(journal); in) {
        for (std::string line; std::getline(in, line);) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded() || !j.is_object()) break;  // a line the process did not finish
            if (!head) {
                head = j;
                continue;
            }
            for (const char* key : {"added", "replaced", "made"}) {
                if (!j.contains(key) || !j[key].is_string()) continue;
                auto where = where_of(j, key);
                if (!where) {
                    trusted = false;
                    break;
                }
                if (!where->copy.empty()) steps.copies.push_back(*where);
                if (std::string_view(key) == "added") steps.added.push_back(std::move(*where));
                else if (std::string_view(key) == "made") steps.made.push_back(std::move(*where));
                else {
                    if (j.value("as_shipped", false)) steps.as_shipped.insert(where->rel);
                    steps.replaced.push_back(std::move(*where));
                }
            }
            if (j.value("committed", false)) committed = true;
        }
    }
    auto [masters, packs] = masters_of(steps);
    auto hold = SwitchHold::take(state, profile, std::move(masters));
    if (!hold) {
        LOG_WARN(T, "Leaving the interrupted modpack switch in {} for the next start: {}", game_dir.string(),
                 hold.error().message());
        return;
    }
    pause_at("recovering");
    PackLocks locks;
    if (auto locked = locks.take(*state.sync_pack_manager, packs); !locked) {
        LOG_WARN(T, "Leaving the interrupted modpack switch in {} for the next start: {}", game_dir.string(),
                 locked.error().message());
        return;
    }
    // The save may have landed just before the process ended: the stored profile tells.
    if (head && !committed && head->value("profile", nlohmann::json()).is_string() && head->contains("to")) {
        const auto id = base::Uuid::parse((*head)["profile"].get<std::string>());
        const auto to = jr::from_text<ModPackSource>((*head)["to"].dump());
        const auto from = jr::from_text<ModPackSource>(head->value("from", nlohmann::json()).dump());
        // Switched to the version it had: the stored profile cannot tell, so it is rolled back.
        if (id && to && !(from && *from == *to))
            if (auto profile = state.profile_manager->get_profile(*id); profile && profile->modpack_info)
                committed = profile->modpack_info->source == *to;
    }
    bool whole = trusted;
    if (!head) {
        // No journal (a switch of an earlier launcher): whether it finished is unknown, so the
        // files it moved aside are kept in the trash rather than put back or deleted.
        LOG_WARN(T, "Found the folders of an interrupted modpack switch without its record in {}", game_dir.string());
        if (fs::exists(backup, ec)) {
            auto trashed = utils::trash_utils::move_path_to_trash(backup, kReplacedTrashCategory);
            whole = trashed.has_value();
            if (!trashed) LOG_WARN(T, "Could not move {} to the trash: {}", backup.string(), trashed.error().message());
        }
    } else if (committed) {
        LOG_INFO(T, "Finishing the interrupted modpack switch in {}: the profile holds the new version", game_dir.string());
        whole = settle_replaced(game_dir, backup, steps).empty() && whole;
    } else {
        LOG_INFO(T, "Rolling back the interrupted modpack switch in {}: {} file(s) added, {} replaced",
                 game_dir.string(), steps.added.size(), steps.replaced.size());
        whole = roll_back(game_dir, backup, steps) && whole;
    }
    fs::remove_all(staging, ec);
    if (whole) {
        fs::remove_all(backup, ec);
        fs::remove(journal, ec);
    }
}

std::string mod_label(const Mod& mod) { return mod.display_name ? *mod.display_name : mod.id.to_string(); }

}  // namespace

Result<ModpackSwitchResponse> switch_modpack_version(const ModpackSwitchRequest& request) {
    LOG_INFO(T, "Switching modpack version - URL: {}, ModPackSource: {}", request.download_url,
             ps::debug_string(request.modpack_source));
    const auto state = state::State::get();
    // The profile is held for the whole switch, its undoing included (declared before what it
    // holds): no launch of it, or of a profile whose links lead into what it writes, meanwhile.
    // Refused at once while a game holds those (an unknown profile fails after the download).
    std::optional<SwitchHold> hold;
    if (auto known = state->profile_manager->get_profile(request.profile_id)) {
        const auto dir = state::ProfileManager::calculate_instance_path_for_profile(*known);
        hold.emplace(TRY(SwitchHold::take(*state, *known, dir ? masters_written(*known, *dir) : std::vector<fs::path>())));
    }
    // The archive brings jars the game runs: no plain http to another machine, and only the
    // bytes the platform describes for the requested version.
    if (!curseforge_modpack::is_allowed_pack_url(request.download_url))
        return Err(AppError::download(
            fmt::format("Refusing to download executable content over an insecure connection: {}", request.download_url)));
    const auto digest = TRY(pack_archive(request.modpack_source, request.download_url)).digest;

    const auto temp = TRY(curseforge_modpack::make_temp_folder("tdx-modpack-switch"));
    const fs::path archive = temp.path / "modpack_download.zip";
    LOG_INFO(T, "Downloading modpack from: {}", request.download_url);
    if (auto downloaded = download_archive({request.download_url, digest}, archive); !downloaded) {
        LOG_ERROR(T, "Failed to download modpack: {}", downloaded.error().message());
        return Err(std::move(downloaded).error());
    }
    LOG_INFO(T, "Successfully downloaded modpack to: \"{}\"", archive.string());

    const auto profile = TRY(state->profile_manager->get_profile(request.profile_id));
    LOG_INFO(T, "Loaded profile '{}' for modpack switching", profile.name);

    auto pack = read_pack(archive, request.modpack_source, profile, true);
    if (!pack) return Err(std::move(pack).error());
    const auto loader_debug = pack->loader ? fmt::format("Some({})", ps::debug_name(*pack->loader)) : std::string("None");
    const auto version_debug = pack->loader_version ? fmt::format("Some(\"{}\")", *pack->loader_version) : std::string("None");
    LOG_INFO(T, "Modpack '{}' info - MC: {}, Loader: {}, Loader Version: {}, Mods: {}", pack->name, pack->game_version,
             loader_debug, version_debug, pack->mods.size());

    auto shipped = installed_files(profile, temp.path);
    const bool installed_unknown = !shipped;
    LOG_INFO(T, "Extracting overrides from modpack to profile...");
    const fs::path game_dir = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile));
    if (!hold) hold.emplace(TRY(SwitchHold::take(*state, profile, masters_written(profile, game_dir))));
    // Held until the change below is done or undone: declared before it.
    PackLocks locks;
    FolderChange change(game_dir, base::Uuid::new_v4().to_simple_string(), std::move(shipped));
    const nlohmann::json head{
        {"profile", request.profile_id.to_string()},
        {"from", profile.modpack_info ? nlohmann::json::parse(jr::to_text(profile.modpack_info->source)) : nlohmann::json()},
        {"to", nlohmann::json::parse(jr::to_text(request.modpack_source))}};
    const fs::path staging = TRY(change.open_staging(head));
    TRY(pack->write_overrides(staging));
    TRY(pack->write_content(staging));
    pause_at("staged");
    // The links the launcher's sync made for the profile's packs (the account pack's "config"
    // after the first Play), each into its pack's own folder: the new files go where the profile
    // reads them, under the lock of each such pack.
    // Read again once a new pack's lock is taken, until a reading finds every pack it names held:
    // a sync that ran before its lock was had may have made or moved its links.
    auto links = sync_packs::engine::own_links(profile, game_dir).inside_pack_folders();
    while (TRY(locks.take(*state->sync_pack_manager, links.packs())))
        links = sync_packs::engine::own_links(profile, game_dir).inside_pack_folders();
    // Checked again for what it writes now: a game started while the files were fetched (other
    // than by a launch, which the hold keeps out) owns the folders.
    TRY(hold->write_into(*state, profile, links.masters()));
    TRY(change.apply(links));
    pause_at("applied");

    LOG_INFO(T, "Updating profile with extracted modpack information");
    TRY(state->profile_manager->modify_profile(request.profile_id, [&](ps::Profile& p) {
        p.game_version = pack->game_version;
        if (pack->loader) p.loader = *pack->loader;
        if (pack->loader_version) p.loader_version = *pack->loader_version;
        std::vector<Mod> mods;
        std::size_t kept = 0;
        for (auto& mod : p.mods) {
            if (mod.modpack_origin) {
                LOG_INFO(T, "Removing old modpack mod: {}", mod_label(mod));
                continue;
            }
            LOG_INFO(T, "Keeping user-added mod: {}", mod_label(mod));
            mods.push_back(std::move(mod));
            ++kept;
        }
        for (const auto& mod : pack->mods) mods.push_back(mod);
        p.mods = std::move(mods);
        LOG_INFO(T, "Updated profile mods list: kept {} user mods, added {} modpack mods", kept, pack->mods.size());
        p.modpack_info = ps::ModPackInfo{request.modpack_source, std::nullopt};
        LOG_INFO(T, "Updated profile modpack_info with new source: {}", ps::debug_string(request.modpack_source));
    }));
    pause_at("saved");
    change.commit();
    LOG_INFO(T, "Successfully updated profile {} with new modpack version information", request.profile_id.to_string());

    ModpackSwitchResponse answer{pack->game_version, pack->loader, pack->loader_version, std::move(pack->mods), {}, {},
                                 {}, installed_unknown};
    const std::set<fs::path> kept(change.kept().begin(), change.kept().end());
    const auto replaced = change.replaced();
    for (const auto& rel : replaced)
        (kept.contains(rel) ? answer.replaced_files_kept : answer.replaced_files).push_back(rel.generic_string());
    for (const auto& rel : change.not_replaced()) answer.not_replaced_files.push_back(rel.generic_string());
    std::sort(answer.replaced_files.begin(), answer.replaced_files.end());
    std::sort(answer.replaced_files_kept.begin(), answer.replaced_files_kept.end());
    std::sort(answer.not_replaced_files.begin(), answer.not_replaced_files.end());
    if (change.through_links() > 0)
        LOG_INFO(T, "{} file(s) of the new version went where the profile reads them through its sync links",
                 change.through_links());
    if (!replaced.empty())
        LOG_INFO(T, "The new version replaced {} file(s) the player had changed, {} of them now in the trash",
                 replaced.size(), answer.replaced_files.size());
    if (!answer.not_replaced_files.empty())
        LOG_INFO(T, "The new version's {} file(s) behind links the launcher did not make were left as they are: {}",
                 answer.not_replaced_files.size(), fmt::join(answer.not_replaced_files, ", "));
    LOG_INFO(T, "Modpack version switch completed successfully - MC: {}, Loader: {}, Loader Version: {}, Mods: {}",
             pack->game_version, loader_debug, version_debug, answer.mods.size());
    return answer;
}

Result<void> refuse_launch_while_switching(const ps::Profile& profile) {
    std::lock_guard lock(holds().mu);
    return refuse_launch_held(profile);
}

Result<void> start_launch_unless_switching(const ps::Profile& profile, const std::function<void()>& start) {
    std::lock_guard lock(holds().mu);
    TRY(refuse_launch_held(profile));
    start();
    return {};
}

Result<SwitchBlockers> switch_blockers(const base::Uuid& profile_id) {
    const auto state = state::State::get();
    const auto profile = TRY(state->profile_manager->get_profile(profile_id));
    const fs::path game_dir = TRY(state::ProfileManager::calculate_instance_path_for_profile(profile));
    const Holders holders = TRY(holders_of(*state, profile, masters_written(profile, game_dir)));
    return SwitchBlockers{holders.own, holders.sharing};
}

void recover_interrupted_switches(const state::State& state) {
    auto profiles = state.profile_manager->list_profiles();
    if (!profiles) {
        LOG_WARN(T, "Could not list the profiles to look for interrupted modpack switches: {}", profiles.error().message());
        return;
    }
    std::set<fs::path> seen;
    for (const auto& profile : *profiles) {
        auto game_dir = state::ProfileManager::calculate_instance_path_for_profile(profile);
        if (!game_dir || !seen.insert(*game_dir).second) continue;
        std::set<std::string> tags;
        std::error_code ec;
        for (auto it = fs::directory_iterator(*game_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().native();
            if (name.starts_with(kBackupPrefix)) name.erase(0, kBackupPrefix.size());
            else if (name.starts_with(kStagingPrefix)) name.erase(0, kStagingPrefix.size());
            else continue;
            if (name.ends_with(kJournalSuffix)) name.resize(name.size() - kJournalSuffix.size());
            if (!name.empty()) tags.insert(name);
        }
        for (const auto& tag : tags) {
            {
                std::lock_guard lock(running_switches().mu);
                if (running_switches().tags.contains(tag)) continue;
            }
            recover_one(state, profile, *game_dir, tag);
        }
    }
}

namespace testing {
void set_switch_pause(std::function<void(std::string_view step)> hook) { pause_hook() = std::move(hook); }
}  // namespace testing

}  // namespace commands::modpack_switch
