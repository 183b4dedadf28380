// The local content listing of a profile: its mod-list entries, its curated pack's mods and
// the files of its content folders, with their SHA-1 through the file-hash cache and what
// Modrinth and CurseForge know of them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "integrations/unified_content.hpp"
#include "state/datapack_utils.hpp"
#include "state/profile_utils.hpp"
#include "state/resourcepack_utils.hpp"
#include "state/shaderpack_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/hash_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/utf8_utils.hpp"

namespace state::profile_utils {

namespace {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace tp = integrations::tandel_packs;
namespace um = integrations::unified_mod;

constexpr std::string_view kTarget = "utils::profile_utils";

// Counters of the running HashSpy, if any.
std::atomic<testing::HashSpy*> g_hash_spy{nullptr};

// Whether a name fits the content type; `is_dir` after following links.
bool name_fits(ContentType type, std::string_view name, bool is_dir) {
    // The suffix tests are case-sensitive, so "pack.zip" and "pack.zip.disabled" fit while
    // "pack.ZIP" does not.
    switch (type) {
        case ContentType::ResourcePack:
        case ContentType::DataPack:
            return !is_dir && (name.ends_with(".zip") || name.ends_with(".zip.disabled"));
        // Shader packs are the one type that may be a folder, and a folder passes whatever its
        // name is.
        case ContentType::ShaderPack:
            return is_dir || name.ends_with(".zip") || name.ends_with(".zip.disabled");
        case ContentType::Mod:
            return !is_dir && (name.ends_with(".jar") || name.ends_with(".jar.disabled"));
        case ContentType::TandelMod:
            return false;
    }
    return false;
}

// Modification time in whole ms since the epoch; 0 for an earlier instant.
std::uint64_t mtime_ms_of(const struct stat& st) {
    // The seconds are signed; without this check a time before 1970 would turn into a huge value
    // in the unsigned arithmetic below.
    if (st.st_mtim.tv_sec < 0) return 0;
    // Nanoseconds are cut down, not rounded: 12 s and 345,678,901 ns give 12,345 ms.
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

AppError errno_error(int err) { return AppError::io(std::error_code(err, std::generic_category())); }

// ---- gathering ----

Result<std::vector<fs::path>> scan_folders(const ps::Profile& profile, ContentType type) {
    // The order of the folders matters to mod_list_item, which takes the first one that holds a
    // file and falls back to the front one. A folder lookup that fails ends the whole load through
    // TRY.
    switch (type) {
        case ContentType::ResourcePack: return std::vector<fs::path>{TRY(resourcepack_utils::get_resourcepacks_dir(profile))};
        case ContentType::ShaderPack: return std::vector<fs::path>{TRY(shaderpack_utils::get_shaderpacks_dir(profile))};
        case ContentType::DataPack: return std::vector<fs::path>{TRY(datapack_utils::get_datapacks_dir(profile))};
        case ContentType::Mod: return ProfileManager::mod_scan_dirs(profile);
        // Curated mods have no folder of their own to scan; add_curated_items builds their items
        // from the pack definition.
        case ContentType::TandelMod: return std::vector<fs::path>{};
    }
    return std::vector<fs::path>{};
}

// The file name a mod entry names, or none after its warning.
std::optional<std::string> mod_entry_file_name(const ps::Mod& mod) {
    // The override wins over whatever name the source carries. When no name comes out, load_items
    // leaves the mod out of the listing, so the warnings below are the only trace of it.
    if (mod.file_name_override) return *mod.file_name_override;
    const auto& v = mod.source.value;
    if (const auto* s = std::get_if<ps::ModSource::Local>(&v)) return s->file_name;
    if (const auto* s = std::get_if<ps::ModSource::Modrinth>(&v)) return s->file_name;
    if (const auto* s = std::get_if<ps::ModSource::CurseForge>(&v)) return s->file_name;
    if (const auto* s = std::get_if<ps::ModSource::Url>(&v)) {
        if (s->file_name) return *s->file_name;
        LOG_WARN(kTarget, "Mod {} could not determine a filename even after checks. Skipping.", mod.id.to_string());
        return std::nullopt;
    }
    // Embedded sources end here, as they have no branch above; such a mod is listed only if it has
    // an override.
    LOG_WARN(kTarget, "Mod {} has no derivable filename. Skipping.", mod.id.to_string());
    return std::nullopt;
}

// Follows links, so a link whose target is gone counts as absent. The error_code overload keeps a
// failed check from throwing out of the listing.
bool exists_following(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Builds the item from the profile's own data instead of the file. The path has to be spelled as
// scan_folder spells it, folder / name, because drop_duplicates compares the texts to recognise a
// listed mod and its scanned file as one.
LocalContentItem mod_list_item(const ps::Mod& mod, std::string name, const std::vector<fs::path>& folders) {
    LocalContentItem item;
    const auto& v = mod.source.value;
    std::optional<fs::path> path;
    for (const auto& folder : folders)
        if (exists_following(folder / name)) {
            path = folder / name;
            break;
        }
    // The file is in no content folder. Modrinth, CurseForge and URL mods then point into the
    // shared mod_cache, Local and Embedded ones into the first folder. Nothing checks that this
    // path exists; if it doesn't, run_hash_job answers "0" for it.
    if (!path) {
        const bool from_platform = !std::holds_alternative<ps::ModSource::Local>(v) &&
                                   !std::holds_alternative<ps::ModSource::Embedded>(v);
        // The test for an empty list also guards the front() call in the other branch.
        if (from_platform || folders.empty()) path = config::meta_dir() / "mod_cache" / name;
        else path = folders.front() / name;
    }
    item.path_str = utils::path_text(*path);
    item.filename = utils::utf8_lossy(name);
    item.is_disabled = !mod.enabled;
    item.content_type = ContentType::Mod;
    // A hash recorded in the mod entry is taken over as it is, and hash_items then doesn't read
    // the file. The project and version ids stand in for a missing display name or version;
    // attach_project_details replaces the name later if it finds the project.
    if (const auto* s = std::get_if<ps::ModSource::Modrinth>(&v)) {
        item.sha1_hash = s->file_hash_sha1;
        item.modrinth_info = GenericModrinthInfo{s->project_id, s->version_id, mod.display_name.value_or(s->project_id),
                                                 mod.version.value_or(s->version_id), std::nullopt, std::nullopt};
        item.platform = um::ModPlatform::Modrinth;
    } else if (const auto* s = std::get_if<ps::ModSource::CurseForge>(&v)) {
        item.sha1_hash = s->file_hash_sha1;
        item.curseforge_info = GenericCurseForgeInfo{s->project_id, s->file_id, mod.display_name.value_or(s->project_id),
                                                     mod.version.value_or(s->file_id), std::nullopt, std::nullopt,
                                                     s->file_fingerprint};
        item.platform = um::ModPlatform::CurseForge;
    }
    item.fallback_version = mod.version;
    item.id = mod.id.to_string();
    item.associated_loader = mod.associated_loader;
    item.modpack_origin = mod.modpack_origin;
    item.updates_enabled = mod.updates_enabled;
    return item;
}

// Adds one item for each mod of the profile's pack that supports its game version and loader. A
// profile without a pack adds nothing, and a definition that can't be resolved is only logged, so
// the load goes on with an empty listing.
void add_curated_items(const State& state, const ps::Profile& profile, std::vector<LocalContentItem>& items) {
    const auto pack_id = profile.effective_tandel_pack_id();
    if (!pack_id) return;
    auto definition = state.tandel_pack_manager->get_config().get_resolved_pack_definition(*pack_id);
    if (!definition) {
        LOG_WARN(kTarget, "Failed to get Tandel pack definition: {}", definition.error().message());
        return;
    }
    const std::string loader(ps::as_str(profile.loader));
    for (const auto& mod : definition->mods) {
        // Compatibility is looked up by game version first and by loader second. A mod with an
        // entry for the profile's version but only for another loader is skipped, just like one
        // without the version.
        const auto by_version = mod.compatibility.find(profile.game_version);
        if (by_version == mod.compatibility.end()) continue;
        const auto target = by_version->second.find(loader);
        if (target == by_version->second.end()) continue;
        LocalContentItem item;
        item.filename = mod.id;
        item.content_type = ContentType::TandelMod;
        // A mod is disabled for the exact combination of pack, mod, game version and loader. One
        // switched off under one game version therefore counts as enabled once the profile moves
        // to another, unless that combination is in the set too.
        ps::TandelModIdentifier identifier{*pack_id, mod.id, profile.game_version, profile.loader};
        item.is_disabled = profile.disabled_tandel_mods_detailed.contains(identifier);
        // The move must stay after the lookup above, which still needs the identifier's contents.
        item.tandel_info = std::move(identifier);
        // The compatibility target's identifier serves as the Modrinth version id. The version
        // number stays empty here and is filled only if attach_versions_by_hash finds the file's
        // hash.
        if (const auto* m = std::get_if<tp::TandelModSourceDefinition::Modrinth>(&mod.source.kind))
            item.modrinth_info = GenericModrinthInfo{m->project_id, target->second.identifier,
                                                     mod.display_name.value_or(mod.id), "", std::nullopt, std::nullopt};
        else if (std::holds_alternative<tp::TandelModSourceDefinition::Maven>(mod.source.kind)) item.source_type = "maven";
        else item.source_type = "url";
        if (auto path = tp::get_tandel_mod_cache_path(mod, profile.game_version, loader)) {
            item.path_str = utils::path_text(*path);
        } else {
            // The item is still listed, with an empty path. drop_duplicates keeps items without a
            // path, so several such mods don't collapse into one.
            LOG_WARN(kTarget, "Could not get cache path for Tandel mod {}: {}", mod.id, path.error().message());
        }
        item.fallback_version = target->second.identifier;
        items.push_back(std::move(item));
    }
}

// The file items of one folder, with their modification times. Only an error reading the
// open folder fails.
Result<void> scan_folder(const fs::path& folder, ContentType type, const fs::path& mods_dir,
                         std::vector<LocalContentItem>& items, std::unordered_map<std::string, std::uint64_t>& mtimes) {
    std::error_code ec;
    // A missing folder gives no items and no error, and so does one that can't be opened, apart
    // from its warning.
    if (!fs::exists(folder, ec)) {
        LOG_DEBUG(kTarget, "Content directory {} does not exist. Skipping.", utils::path_text(folder));
        return {};
    }
    fs::directory_iterator it(folder, ec);
    if (ec) {
        LOG_WARN(kTarget, "Failed to read directory {}: {}. Skipping.", utils::path_text(folder), AppError::io(ec).message());
        return {};
    }
    struct Accepted {
        fs::path path;
        bool is_dir;
    };
    // Entries are collected first and turned into items only after the whole folder was read, so a
    // read error leaves `items` and `mtimes` untouched by this folder.
    std::vector<Accepted> accepted;
    // A failed increment turns the iterator into the end iterator, which looks like a normal
    // finish. The check of `ec` after the loop is what tells the two apart.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        const std::string name = path.filename().native();
        // A separate error code keeps one entry's failed status from being taken for an error of
        // the folder iteration.
        std::error_code status_ec;
        const auto status = it->status(status_ec);  // follows links
        // A link whose target is gone counts as a file here; its metadata read skips it below.
        const bool readable = !status_ec && fs::exists(status);
        const bool is_dir = readable && fs::is_directory(status);
        // Sockets, FIFOs and devices are turned away even when their name would fit.
        const bool special = readable && !is_dir && !fs::is_regular_file(status);
        if (special || !name_fits(type, name, is_dir)) {
            LOG_DEBUG(kTarget, "Skipping invalid item for {}: {}", content_type_debug_name(type), utils::path_text(path));
            continue;
        }
        accepted.push_back({path, is_dir});
    }
    if (ec) return Err(AppError::io(ec));

    for (const auto& entry : accepted) {
        struct stat st {};
        // stat follows links, so size and time are those of the target, the file whose content
        // gets hashed. It fails for a dangling link or for a file deleted since the first pass,
        // and only that entry is lost.
        if (::stat(entry.path.c_str(), &st) != 0) {
            LOG_WARN(kTarget, "Could not read metadata of {}: {}. Skipping.", utils::path_text(entry.path),
                     errno_error(errno).message());
            continue;
        }
        const std::string path_str = utils::path_text(entry.path);
        // The time is stored by path, apart from the item. When drop_duplicates later removes this
        // item in favour of a mod-list item with the same path, hash_items can still find the time
        // for the one that was kept.
        mtimes.insert_or_assign(path_str, mtime_ms_of(st));
        LocalContentItem item;
        std::string name = utils::utf8_lossy(entry.path.filename().native());
        // The suffix becomes a flag: "a.jar.disabled" is shown as "a.jar" with is_disabled set.
        // path_str keeps the real name on disk, so it still opens the file.
        if (name.ends_with(".disabled")) {
            name.resize(name.size() - std::string_view(".disabled").size());
            item.is_disabled = true;
        }
        item.filename = std::move(name);
        item.path_str = path_str;
        item.file_size = static_cast<std::uint64_t>(st.st_size);
        item.is_directory = entry.is_dir;
        item.content_type = type;
        // Marks mods lying below the profile's mods folder, or directly in a folder called
        // "custom_mods", as the user's own files.
        if (type == ContentType::Mod &&
            (utils::path_utils::lies_below(entry.path, mods_dir) || entry.path.parent_path().filename() == "custom_mods"))
            item.source_type = "custom";
        items.push_back(std::move(item));
    }
    return {};
}

// Keeps the first item of each named path; items without a path are all kept.
void drop_duplicates(std::vector<LocalContentItem>& items, ContentType type, const base::Uuid& profile_id) {
    // The order of the items decides who survives. load_items adds mod-list items before scanned
    // files, so for a listed mod the entry with its id, platform and version stays and the bare
    // file item goes.
    std::unordered_set<std::string> seen;
    std::vector<LocalContentItem> kept;
    std::vector<std::string> dropped;
    kept.reserve(items.size());
    for (auto& item : items) {
        // insert reports false in `second` when the path was seen before. It copies the path into
        // the set, so moving the item afterwards doesn't disturb the set.
        if (item.path_str.empty() || seen.insert(item.path_str).second) kept.push_back(std::move(item));
        else dropped.push_back(std::move(item.filename));
    }
    items = std::move(kept);
    if (dropped.empty()) return;
    std::string names = "[";
    // At most ten names are written out; the count in the message covers all that were dropped.
    for (std::size_t i = 0; i < dropped.size() && i < 10; ++i) {
        if (i) names += ", ";
        names += "\"" + dropped[i] + "\"";
    }
    names += "]";
    LOG_WARN(kTarget, "[{}] Dropped {} duplicate entries (same path) for profile {}. First offenders: {}",
             content_type_debug_name(type), dropped.size(), profile_id.to_string(), names);
}

// ---- hashing ----

// The SHA-1 of a regular file, opened without blocking so that a FIFO or device under a
// content name cannot stall the job.
Result<std::string> hash_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Err(errno_error(errno));
    // Closes the descriptor on every way out below, including the error returns.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err(errno_error(errno));
    // The type is checked on the open descriptor, not on the path, so the file that was checked is
    // the one that is read even if the path is replaced meanwhile.
    if (!S_ISREG(st.st_mode)) return Err(AppError::io_message(fmt::format("{} is not a regular file", path)));
    utils::hash_utils::StreamingDigest digest(utils::hash_utils::Algorithm::Sha1);
    // Files are read in pieces of 262,144 bytes, which keeps the memory per job fixed however
    // large the file is.
    std::string buffer(256 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal may interrupt the read before it delivers data; that is no failure of the
            // file, so the read is repeated.
            if (errno == EINTR) continue;
            return Err(errno_error(errno));
        }
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return digest.finish();
}

// Carries copies of what the worker needs, so that the workers don't touch the item list.
// `position` is the index into `items` where hash_items puts the result, which holds only while
// that list is neither reordered nor resized.
struct HashJob {
    std::string path_str;
    std::string filename;
    std::size_t position = 0;
    std::uint64_t file_size = 0;
    // Set only when the folder scan saw the path. A hash without a time isn't written to the
    // cache, since a later load could not tell whether the file had changed.
    std::optional<std::uint64_t> mtime_ms;
};

// One job's work, under its permit: "0" for a path that is gone.
Result<std::string> run_hash_job(const HashJob& job) {
    std::error_code ec;
    // "0" is a marker, not a digest: hash_items doesn't cache it, and attach_versions_by_hash
    // doesn't ask Modrinth about it.
    if (!fs::exists(fs::path(job.path_str), ec)) {
        LOG_WARN(kTarget, "Path doesn't exist for {}: {}", job.filename, job.path_str);
        return std::string("0");
    }
    // Loaded once, so that enter and leave reach the same spy.
    auto* spy = g_hash_spy.load();
    if (spy) spy->enter();
    auto hash = hash_regular_file(job.path_str);
    if (spy) spy->leave();
    return hash;
}

// Fills sha1_hash in three steps: take what the cache can still vouch for, hash the rest on the
// blocking pool, then join the jobs and store the new hashes. A failed file keeps its item without
// a hash and doesn't stop the others.
void hash_items(const State& state, std::vector<LocalContentItem>& items, ContentType type, CacheBehaviour behaviour,
                const std::unordered_map<std::string, std::uint64_t>& mtimes) {
    // Folders have no hash. Mods that already carry one from their entry are left alone, while
    // files of the other types are candidates either way.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!items[i].is_directory && !(type == ContentType::Mod && items[i].sha1_hash)) candidates.push_back(i);

    std::unordered_map<std::string, CacheEntry<FileHashEntry>> rows;
    // Bypass leaves `rows` empty, so every candidate is read again; the fresh hashes are still
    // written back at the end.
    if (behaviour != CacheBehaviour::Bypass) {
        std::vector<std::string> keys;
        for (auto i : candidates)
            if (mtimes.contains(items[i].path_str)) keys.push_back(items[i].path_str);
        if (!keys.empty()) rows = state.content_cache_manager->get_file_hashes(keys);
    }

    std::vector<HashJob> jobs;
    for (auto i : candidates) {
        auto& item = items[i];
        // Paths the scan didn't meet, such as listed mods found only in mod_cache, have no time to
        // compare and so are hashed on each load that asks for hashes.
        const auto mtime = mtimes.find(item.path_str);
        if (mtime != mtimes.end()) {
            // A row serves the file only while its size and modification time are unchanged.
            const auto row = rows.find(item.path_str);
            // Both values must match. A row with size 100 and time 12,345 serves a file of 100
            // bytes at 12,345 ms, but not one of 100 bytes at 12,346 ms, which is hashed anew.
            if (row != rows.end() && row->second.value && row->second.value->size == item.file_size &&
                row->second.value->mtime_ms == mtime->second) {
                item.sha1_hash = row->second.value->sha1;
                continue;
            }
        }
        HashJob job{item.path_str, item.filename, i, item.file_size, std::nullopt};
        if (mtime != mtimes.end()) job.mtime_ms = mtime->second;
        jobs.push_back(std::move(job));
    }
    LOG_DEBUG(kTarget, "Hashing {} of {} items ({} served from cache)", jobs.size(), candidates.size(),
              candidates.size() - jobs.size());

    // Each job starts only once it holds its permit, so a large folder never parks a thread
    // per file on the semaphore.
    std::vector<utils::Task<std::string>> tasks;
    // `jobs`, `tasks` and `refused` share one index, so each job needs an entry in all three.
    std::vector<std::optional<AppError>> refused(jobs.size());
    tasks.reserve(jobs.size());
    auto& semaphore = *state.io_semaphore;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        auto permit = semaphore.acquire();
        if (!permit) {
            LOG_ERROR(kTarget, "Failed to acquire semaphore permit for hashing.");
            refused[j] = AppError::other("Semaphore acquisition failed");
            // The empty task holds the place; without it, later results would go to the wrong
            // items. It isn't joined, because the loop below checks `refused` first.
            tasks.emplace_back();
            continue;
        }
        tasks.push_back(utils::Runtime::global().spawn_blocking(
            [job = jobs[j], permit = std::make_shared<utils::SemaphorePermit>(std::move(*permit))]() mutable {
                auto hash = run_hash_job(job);
                permit.reset();  // the permit goes back as soon as the file is read
                return hash;
            }));
    }

    std::vector<std::pair<std::string, FileHashEntry>> to_write;
    // Results are written to the items on this thread alone, in job order. The loop has no early
    // exit, so every task that was started is joined before the function goes on.
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const auto& job = jobs[j];
        auto& item = items[job.position];
        if (refused[j]) {
            LOG_WARN(kTarget, "Failed to calculate SHA1 for {}: {}", item.filename, refused[j]->message());
            continue;
        }
        auto result = tasks[j].join();
        if (!result) {
            // The Task kind means that the job itself broke down, not that the file could not be
            // read. The item stays without a hash in both cases.
            if (result.error().kind() == ErrorKind::Task) {
                LOG_ERROR(kTarget, "Hash calculation task panicked: {}", utils::join_failure_text(result.error()));
            } else {
                LOG_WARN(kTarget, "Failed to calculate SHA1 for {}: {}", item.filename, result.error().message());
            }
            continue;
        }
        // Size and time are those from before the reading. If the file is changed after the scan
        // so that either differs, the next load finds a mismatch with this row and hashes the file
        // again. The hash is copied here because the next statement moves it away.
        if (*result != "0" && job.mtime_ms)
            to_write.emplace_back(job.path_str, FileHashEntry{job.file_size, *job.mtime_ms, *result});
        item.sha1_hash = std::move(*result);
    }
    if (!to_write.empty()) state.content_cache_manager->put_file_hashes(to_write);
}

// ---- platform data ----

void attach_versions_by_hash(const ContentCacheManager& cache, std::vector<LocalContentItem>& items,
                             CacheBehaviour behaviour) {
    // Groups the items by hash so that identical files cost one lookup: three items with two
    // distinct hashes send two hashes, and an answer goes to all items of its group.
    std::map<std::string, std::vector<std::size_t>> by_hash;
    std::size_t positions = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (!item.sha1_hash || item.is_directory || *item.sha1_hash == "0") continue;
        by_hash[*item.sha1_hash].push_back(i);
        ++positions;
    }
    if (by_hash.empty()) return;
    LOG_DEBUG(kTarget, "Fetching Modrinth info for {} unique hashes (affecting {} items)", by_hash.size(), positions);
    std::vector<std::string> hashes;
    hashes.reserve(by_hash.size());
    for (const auto& [hash, _] : by_hash) hashes.push_back(hash);
    // Unlike the project details, this lookup follows the caller's cache behaviour. On failure the
    // items keep the platform data they already had.
    auto versions = cache.get_modrinth_versions_by_hashes(hashes, behaviour);
    if (!versions) {
        LOG_WARN(kTarget, "Failed to fetch Modrinth versions by hashes: {}", versions.error().message());
        return;
    }
    for (const auto& [hash, version] : *versions) {
        const auto positions_of = by_hash.find(hash);
        if (positions_of == by_hash.end()) continue;
        const integrations::modrinth::ModrinthFile* file = nullptr;
        for (const auto& f : version.files)
            if (f.primary) {
                file = &f;
                break;
            }
        if (!file && !version.files.empty()) {
            LOG_WARN(kTarget, "No primary file for Modrinth version {} (project {}). Using first available file for Modrinth info.",
                     version.id, version.project_id);
            file = &version.files.front();
        }
        // Without a file there is no download URL, so the items keep the Modrinth data they had,
        // if any.
        if (!file) {
            LOG_DEBUG(kTarget, "No files found for Modrinth version {} (project {}) to determine download URL.", version.id,
                      version.project_id);
            continue;
        }
        // Replaces the whole record, including what the mod entry had supplied. The name is the
        // version's title for now, and the icon is empty until attach_project_details runs.
        for (auto i : positions_of->second)
            items[i].modrinth_info = GenericModrinthInfo{version.project_id, version.id, version.name, version.version_number,
                                                         file->url, std::nullopt};
    }
}

}  // namespace

namespace testing {

// There is one slot, so only one spy can be active at a time; a second one would take the place of
// the first, and the end of either empties the slot.
HashSpy::HashSpy() { g_hash_spy.store(this); }
HashSpy::~HashSpy() { g_hash_spy.store(nullptr); }

void HashSpy::enter() {
    hashed_.fetch_add(1);
    const auto now = running_.fetch_add(1) + 1;
    auto peak = peak_.load();
    // Raises the peak without a lock. A failed exchange reloads `peak`, so the loop ends once
    // another thread has stored more: with now = 3 and a stored peak that jumps from 2 to 4, the
    // retry sees 4 and stops.
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    // Runs after the counters were raised, so the hook sees its own job counted as running.
    if (on_enter) on_enter();
}

void HashSpy::leave() { running_.fetch_sub(1); }

}  // namespace testing

std::string_view content_type_debug_name(ContentType type) {
    // The enum's value is the index, without a bounds check, so the table must list the names in
    // the order of the enum's values, starting at 0.
    return jr::EnumNames<ContentType>::values[static_cast<std::size_t>(type)].second;
}

// Replaces names and icons with those of the projects, asking once per distinct project. The
// Modrinth and CurseForge halves are independent: a failure in one is only logged and doesn't keep
// the other from running.
void LocalContentLoader::attach_project_details(const ContentCacheManager& cache, std::vector<LocalContentItem>& items) {
    std::vector<std::string> project_ids;
    std::unordered_set<std::string> seen;
    for (const auto& item : items)
        if (item.modrinth_info && seen.insert(item.modrinth_info->project_id).second)
            project_ids.push_back(item.modrinth_info->project_id);
    if (!project_ids.empty()) {
        std::unordered_map<std::string, integrations::modrinth::ModrinthProject> projects;
        if (auto found = cache.get_modrinth_projects(project_ids, CacheBehaviour::StaleWhileRevalidate)) {
            for (auto& p : *found) projects.insert_or_assign(p.id, std::move(p));
        } else {
            LOG_DEBUG(kTarget, "Could not load Modrinth project details: {}", found.error().message());
        }
        for (auto& item : items) {
            if (!item.modrinth_info) continue;
            const auto p = projects.find(item.modrinth_info->project_id);
            if (p == projects.end()) continue;
            // The project's icon is taken over even when it has none, which clears an earlier one.
            item.modrinth_info->icon_url = p->second.icon_url;
            item.modrinth_info->name = p->second.title;
        }
    }

    std::vector<std::uint32_t> mod_ids;
    std::unordered_set<std::uint32_t> seen_ids;
    // CurseForge ids are kept as text in the items but asked for as numbers. An id that doesn't
    // parse is left out here and skipped again below, so its item keeps the data it had.
    for (const auto& item : items)
        if (item.curseforge_info)
            if (auto id = um::parse_u32(item.curseforge_info->project_id); id && seen_ids.insert(*id).second)
                mod_ids.push_back(*id);
    if (mod_ids.empty()) return;
    std::unordered_map<std::uint32_t, integrations::curseforge::CurseForgeMod> mods;
    if (auto found = cache.get_curseforge_mods(mod_ids, std::nullopt, CacheBehaviour::StaleWhileRevalidate)) {
        for (auto& m : *found) mods.insert_or_assign(m.id, std::move(m));
    } else {
        LOG_DEBUG(kTarget, "Could not load CurseForge project details: {}", found.error().message());
    }
    for (auto& item : items) {
        if (!item.curseforge_info) continue;
        const auto id = um::parse_u32(item.curseforge_info->project_id);
        if (!id) continue;
        const auto m = mods.find(*id);
        if (m == mods.end()) continue;
        item.curseforge_info->icon_url =
            m->second.logo ? std::optional<std::string>(m->second.logo->url) : std::nullopt;
        item.curseforge_info->name = m->second.name;
    }
}

// The order of the steps counts: items are gathered, stripped of duplicates, hashed and only then
// matched with the platforms, as each step works on the result of the one before. A missing
// profile or a folder that breaks off while being read fails the load; problems with single files
// or platform lookups are logged, and the list is still returned.
Result<std::vector<LocalContentItem>> LocalContentLoader::load_items(const LoadItemsParams& params) {
    const auto state = State::get();
    const auto profile = TRY(state->profile_manager->get_profile(params.profile_id));
    const auto mods_dir = TRY(ProfileManager::get_profile_mods_path(profile));
    LOG_DEBUG(kTarget,
              "Loading items for profile: {} ({}), content_type: {}, calculate_hashes: {}, fetch_modrinth_data: {}",
              profile.name, profile.id.to_string(), content_type_debug_name(params.content_type), params.calculate_hashes,
              params.fetch_modrinth_data);
    const auto folders = TRY(scan_folders(profile, params.content_type));
    std::vector<LocalContentItem> items;
    std::unordered_map<std::string, std::uint64_t> mtimes;

    if (params.content_type == ContentType::Mod)
        for (const auto& mod : profile.mods)
            if (auto name = mod_entry_file_name(mod)) items.push_back(mod_list_item(mod, std::move(*name), folders));
    if (params.content_type == ContentType::TandelMod) add_curated_items(*state, profile, items);
    for (const auto& folder : folders) TRY(scan_folder(folder, params.content_type, mods_dir, items, mtimes));

    // Done before hashing, so that a file found both by its mod entry and by the scan isn't read
    // twice.
    drop_duplicates(items, params.content_type, profile.id);
    if (params.content_type == ContentType::TandelMod)
        std::stable_sort(items.begin(), items.end(),
                         [](const LocalContentItem& a, const LocalContentItem& b) { return a.filename < b.filename; });
    // When hashing is not asked for, the Modrinth lookup below has only the hashes recorded in mod
    // entries to go by.
    if (params.calculate_hashes) hash_items(*state, items, params.content_type, params.cache_behaviour, mtimes);
    if (params.fetch_modrinth_data) {
        // Must run before attach_project_details: it supplies the project ids of files known only
        // by their hash, and it sets the name to the version's title, which the project's title
        // then replaces.
        attach_versions_by_hash(*state->content_cache_manager, items, params.cache_behaviour);
        attach_project_details(*state->content_cache_manager, items);
    }
    LOG_INFO(kTarget, "Successfully loaded {} items of type {} for profile {}", items.size(),
             content_type_debug_name(params.content_type), profile.id.to_string());
    return items;
}

}  // namespace state::profile_utils
