/*
 * Imports one instance of another launcher as a new profile. import_instance drives the steps in
 * order: read and check the instance, plan the copy, identify its mods, fill a staging folder,
 * move that folder to a free name and only then create the profile record. The plan decides which
 * files are copied and which names are refused, and the resolved mods decide which jars go to
 * "custom_mods" and which may seed the shared cache. One cancel flag is checked between the long
 * steps and passed to the copying ones. Failures end the import, except in seeding the cache,
 * which only logs them.
 */
#include "state/launcher_import/pipeline.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error/try.hpp"
#include "state/event_state.hpp"
#include "state/launcher_import/control.hpp"
#include "state/launcher_import/copy.hpp"
#include "state/launcher_import/detect.hpp"
#include "state/launcher_import/icon.hpp"
#include "state/launcher_import/staging.hpp"
#include "state/profiles/profile_screening.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/mod_cache.hpp"
#include "utils/path_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/saturating.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;
namespace ps = profile_state;

namespace {

constexpr std::string_view T = "launcher_import::pipeline";
constexpr double kSpaceMargin = 0.1;
constexpr std::chrono::milliseconds kCopyProgressInterval{150};
// settings_for forces both heap sizes of an imported instance into this range, in MB.
constexpr std::uint32_t kMinMemoryMb = 512;
constexpr std::uint32_t kMaxMemoryMb = 32768;
// Names tried for the new instance folder before the import gives up.
constexpr int kCommitAttempts = 1000;

// The "task_progress" events of one import; none without an event id. A failed emit is ignored.
class Progress {
public:
    Progress(const State& state, std::optional<base::Uuid> id) : state_(state), id_(id) {}
    void emit(std::string message, double value) const {
        if (!id_) return;
        (void)state_.emit_event(EventPayload{*id_, EventType::TaskProgress, std::nullopt, std::move(message), value,
                                             std::nullopt});
    }

private:
    // Held by reference, so the State must outlive this object.
    const State& state_;
    std::optional<base::Uuid> id_;
};

AppError copy_failed(std::uint64_t count, const std::string& first, const std::string& error) {
    return AppError::other(fmt::format("{} files of the instance could not be copied (first: '{}': {})", count, first, error));
}

// Without declared memory the default settings stay. Otherwise both values are clamped and the
// maximum is raised to the minimum if it is lower: (256, 65536) becomes (512, 32768), and (4096,
// 2048) becomes (4096, 4096).
ps::ProfileSettings settings_for(const ExternalInstance& instance) {
    ps::ProfileSettings settings;
    if (instance.memory) {
        const std::uint32_t min = std::clamp(instance.memory->first, kMinMemoryMb, kMaxMemoryMb);
        const std::uint32_t max = std::clamp(instance.memory->second, kMinMemoryMb, kMaxMemoryMb);
        settings.memory = ps::MemorySettings{min, std::max(max, min)};
    }
    return settings;
}

// A pack is recorded only when its exact version or file is known; a project id alone gives none.
std::optional<ps::ModPackInfo> modpack_of(const std::optional<ManagedPackRef>& pack) {
    if (!pack) return std::nullopt;
    if (const auto* m = std::get_if<ManagedPackRef::Modrinth>(&pack->value)) {
        if (!m->version_id) return std::nullopt;
        return ps::ModPackInfo{ps::ModPackSource{ps::ModPackSource::Modrinth{m->project_id, *m->version_id}}, std::nullopt};
    }
    const auto& c = std::get<ManagedPackRef::CurseForge>(pack->value);
    if (!c.file_id) return std::nullopt;
    return ps::ModPackInfo{ps::ModPackSource{ps::ModPackSource::CurseForge{c.project_id, *c.file_id}}, std::nullopt};
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Uses lstat, so a link whose target is gone still counts as an existing entry and its name is not
// handed out as free.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// An override that is absent or only spaces gives the fallback, unchanged; any other override is
// returned trimmed.
std::string override_or(const std::optional<std::string>& override_text, std::string_view fallback) {
    if (override_text) {
        const std::string_view trimmed = utils::trim_space(*override_text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(fallback);
}

// Tries the cleaned name first, then numbered ones: with "Pack" and "Pack-1" present it gives
// "Pack-2". Nothing is reserved, so another process can take the name before it is used;
// import_instance therefore asks again when its commit finds the name taken.
std::string unique_path_segment(const fs::path& profiles, std::string_view name) {
    std::string base = utils::path_utils::avoid_import_owned_name(ps::sanitize_file_name(name));
    // A name with nothing left after cleaning would point at the profiles folder itself, so the
    // current time in milliseconds makes one up.
    if (utils::trim_space(base).empty()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        base = fmt::format("imported-instance-{}", ms);
    }
    std::string candidate = base;
    for (std::uint64_t counter = 1; entry_exists(profiles / candidate); ++counter)
        candidate = fmt::format("{}-{}", base, counter);
    return candidate;
}

// Tells whether another process holds the world's lock file. A world without a "session.lock"
// counts as closed; once the file is there, failing to open, inspect or lock it counts as open.
bool world_is_open(const fs::path& world) {
    const fs::path lock = world / "session.lock";
    struct stat st {};
    if (::stat(lock.c_str(), &st) != 0) return false;
    // Opened for writing only to ask for the lock: nothing is created, truncated or written,
    // and a link or a pipe in the lock's place counts as a world in use.
    utils::file_utils::UniqueFd fd(::open(lock.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return true;
    // The descriptor is checked again because the file may have been replaced since the stat by
    // path.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    // The zeroed length makes the request cover the file to its end, and the zeroed pid is
    // required for F_OFD_SETLK. Such a lock conflicts with ordinary record locks of other
    // processes, and SETLK fails at once instead of waiting.
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    return ::fcntl(fd.get(), F_OFD_SETLK, &request) != 0;  // closing the file releases it
}

// Refuses the import when one of the worlds below "saves" is open. If that folder is missing or
// cannot be listed, there is no world to ask about and the check passes.
Result<void> ensure_not_running(const fs::path& game_dir) {
    const auto saves = utils::rooted_dir::open_below(game_dir, std::vector<std::string>{"saves"});
    if (!saves || !*saves) return {};
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate while saves keeps its own. Only when fdopendir fails must the duplicate be closed
    // by hand.
    const int fd = ::dup(saves->dir.get());
    if (fd < 0) return {};
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return {};
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Links are not followed, so only real directories are looked at as worlds.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (world_is_open(game_dir / "saves" / std::string(name)))
            return Err(AppError::other("This instance is currently open in its launcher. Close it and try again."));
    }
    return {};
}

// Puts the jars no platform identified into "custom_mods" of the new instance. One failed copy
// does not stop the others: the failures are counted and the first is kept, and import_instance
// then refuses the whole import. An empty list creates no folder.
Result<JarCopies> copy_local_jars(const std::vector<DiscoveredJar>& local, const fs::path& game_dir,
                                  const fs::path& instance_dir, const std::atomic<bool>& cancel) {
    JarCopies out;
    if (local.empty()) return out;
    const fs::path folder = instance_dir / "custom_mods";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err(AppError::io(ec, folder.native()));
    std::set<std::string> seen;
    for (const auto& jar : local) {
        TRY(ensure_not_cancelled(cancel));
        if (!utils::import_safety::safe_file_component(jar.file_name)) continue;
        // Compared without letter case and before ".disabled" is added, so of "Foo.jar" and a
        // disabled "foo.jar" only the first is copied. Names skipped here or above count neither
        // as copied nor as failed.
        if (!seen.insert(utils::ascii_lowercase(jar.file_name)).second) continue;
        const std::string name = jar.enabled ? jar.file_name : fmt::format("{}.disabled", jar.file_name);
        auto copied = copy_below(game_dir, jar.relative, jar.path, folder / name);
        if (!copied) {
            LOG_WARN(T, "Could not copy local jar '{}': {}", name, copied.error().message());
            ++out.failed;
            if (!out.first_failure) out.first_failure.emplace(name, copied.error().message());
            continue;
        }
        ++out.copied;
    }
    return out;
}

// Copies identified jars into the cache shared by the profiles and returns how many were added. It
// is a convenience only: each failure is logged and skipped, and the import goes on without that
// jar.
std::uint64_t seed_mod_cache(const ResolvedMods& resolved, const fs::path& game_dir, const fs::path& cache_root) {
    std::error_code ec;
    fs::create_directories(cache_root, ec);
    if (ec) {
        LOG_WARN(T, "Could not seed the mod cache: {}", ec.message());
        return 0;
    }
    std::unordered_map<std::string, const DiscoveredJar*> jars;
    // The map points into resolved.jars, which must stay unchanged while it is used. If two jars
    // differ only in letter case, the later one wins.
    for (const auto& jar : resolved.jars) jars.insert_or_assign(utils::ascii_lowercase(jar.file_name), &jar);
    std::set<std::string> handled;
    std::uint64_t seeded = 0;
    for (std::size_t i = 0; i < resolved.identified.size(); ++i) {
        const ps::Mod& mod = resolved.identified[i];
        auto name = ps::get_profile_mod_filename(mod.source);
        if (!name) continue;
        const std::string lower = utils::ascii_lowercase(*name);
        // The name is marked before the checks below, so a second mod with the same file name is
        // skipped even if the first was not seeded.
        if (!handled.insert(lower).second) continue;
        const auto jar = jars.find(lower);
        if (jar == jars.end()) continue;
        // Only bytes a platform vouched for go into the cache every profile shares.
        if (i >= resolved.platform_answered.size() || !resolved.platform_answered[i]) continue;
        auto key = ps::get_profile_mod_cache_key(mod.source);
        // Without an expected SHA-1 the copied bytes could not be compared with anything, so the
        // mod is not seeded.
        if (!key || !key->sha1) continue;
        auto target = utils::mod_cache::cache_path(cache_root, *key);
        if (!target || entry_exists(*target)) continue;
        const fs::path folder = target->parent_path();
        fs::create_directories(folder, ec);
        // The temporary file lies in the target's own folder, so the final rename stays within one
        // directory and readers of the cache never see a half-written jar under its real name. The
        // random part keeps parallel imports apart.
        const fs::path temp = folder / (".seed-" + base::Uuid::new_v4().to_simple_string());
        auto forget = [&] {
            ::unlink(temp.c_str());
            ::rmdir(folder.c_str());  // only when empty: a key folder this seed made
        };
        // The digest is fed with the blocks as they are copied, so it describes the bytes that
        // were written, even if the source file changes afterwards.
        utils::hash_utils::StreamingDigest digest(utils::hash_utils::Algorithm::Sha1);
        auto copied = [&]() -> Result<std::uint64_t> {
            const auto in = TRY(utils::rooted_dir::open_file_below(game_dir, utils::path_text(jar->second->relative)));
            return utils::file_utils::copy_open_file(in.get(), jar->second->path, temp,
                                                     utils::file_utils::ExistingTarget::Refuse,
                                                     [&](std::string_view block) { digest.update(block); });
        }();
        if (!copied) {
            LOG_WARN(T, "Could not seed '{}' into the mod cache: {}", *name, copied.error().message());
            forget();
            continue;
        }
        const std::string sha1 = digest.finish();
        // Hex digits may come in either case, so the comparison ignores it. A jar that was altered
        // locally but keeps its name is dropped here.
        if (!utils::iequals_ascii(sha1, *key->sha1)) {
            LOG_WARN(T, "Not seeding '{}' into the mod cache: its SHA-1 {} is not the {} the platform gave", *name, sha1,
                     utils::ascii_lowercase(*key->sha1));
            forget();
            continue;
        }
        // RENAME_NOREPLACE keeps an entry that appeared since the check above. Losing that race is
        // no problem, so EEXIST is not logged; the temporary file is removed in either case, and
        // the folder stays because it may hold the other entry.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EEXIST)
                LOG_WARN(T, "Could not seed '{}' into the mod cache: {}", *name, utils::file_utils::os_error_text(errno));
            ::unlink(temp.c_str());
            continue;
        }
        ++seeded;
    }
    LOG_INFO(T, "Seeded {} jars into the shared mod cache", seeded);
    return seeded;
}

// Decides whether files with unusable names may be dropped. Single files outside "saves" are
// returned so that the import can report them; a whole folder or anything inside "saves" refuses
// the import, since a world would be lost or incomplete.
Result<std::vector<std::string>> left_out_files(const CopyPlan& plan, ExternalLauncher launcher) {
    std::vector<std::string> files;
    bool refuse = false;
    for (const auto& entry : plan.left_out) {
        refuse = refuse || entry.folder || entry.in_saves();
        files.push_back(entry.relative);
    }
    if (!refuse) return files;
    constexpr std::size_t kNamed = 10;
    std::vector<std::string> named;
    for (const auto& entry : plan.left_out) {
        if (named.size() == kNamed) break;
        // The search starts after "saves/", so "saves/Old" has no further slash and is called a
        // world, while "saves/Old/region" is called a folder.
        const bool world = entry.folder && entry.in_saves() &&
                           entry.relative.find('/', std::string_view("saves/").size()) == std::string::npos;
        if (world) named.push_back(fmt::format("'{}' (a world of {} files)", entry.relative, entry.files));
        else if (entry.folder) named.push_back(fmt::format("'{}' (a folder of {} files)", entry.relative, entry.files));
        else if (entry.in_saves()) named.push_back(fmt::format("'{}' (part of a world)", entry.relative));
        else named.push_back(fmt::format("'{}'", entry.relative));
    }
    std::string list = fmt::format("{}", fmt::join(named, ", "));
    // With 12 entries, ten are named and the text ends in "and 2 more".
    if (plan.left_out.size() > kNamed) list += fmt::format(" and {} more", plan.left_out.size() - kNamed);
    return Err(AppError::other(fmt::format(
        "The import would leave out what this launcher cannot name: {}. Rename these in {}, or leave their folder "
        "group out, and import again.",
        list, display_name(launcher))));
}

Result<base::Uuid> import_instance(const State& state, const ImportRequest& request, const ImportOptions& options) {
    // The guard must stay in scope for the whole import, because cancel refers to its flag.
    const CancelGuard guard(state.import_cancels, request.event_id);
    const std::atomic<bool>& cancel = *guard.flag();
    const Progress progress(state, request.event_id);

    progress.emit("Reading instance...", 0.01);
    // The launcher folder is named by the request; the user's default places play no part.
    const ExternalInstance instance = TRY(read_instance(UserFolders{}, request.launcher, request.root, request.instance_dir));
    const ExternalInstanceRef& ref = instance.instance;
    if (!ref.gameVersion)
        return Err(AppError::other("This instance does not name a Minecraft version, so it cannot be imported."));
    // Versions name folders and files of later installs.
    TRY(utils::import_safety::check_declared_versions("Instance", *ref.gameVersion, ref.loaderVersion));
    TRY(ensure_not_running(instance.game_dir));
    TRY(ensure_not_cancelled(cancel));

    progress.emit("Planning the copy...", 0.05);
    const CopyPlan plan = build_plan(instance.game_dir, request.selection, ImportSelection{}, options.plan_limits);
    // Runs before the plan's refused names are looked at, so the hook sees plans that end the
    // import too.
    if (options.after_plan) options.after_plan(plan);
    const std::vector<std::string> left_out = TRY(left_out_files(plan, request.launcher));
    const fs::path profiles = ps::default_profile_path();
    using utils::disk_space_utils::DiskSpaceUtils;
    // Checked for the planned files before the mods are identified, so a full disk ends the import
    // early; the check is repeated below once the sizes of the local jars are known.
    TRY(DiskSpaceUtils::ensure_space_for_download(profiles, plan.total_bytes, kSpaceMargin));

    progress.emit(fmt::format("Identifying mods of '{}'...", ref.name), 0.08);
    // Without the "mods" group an empty result stands in, so the later steps need no special case:
    // no jar is copied and the profile lists no mods.
    const bool with_mods = includes(request.selection, "mods");
    const auto resolved = with_mods ? resolve_instance_mods(instance, *ref.gameVersion, *state.import_resolutions,
                                                            *state.resolved_by_sha1)
                                    : std::make_shared<const ResolvedMods>();
    TRY(ensure_not_cancelled(cancel));
    progress.emit(fmt::format("{} mods identified, {} kept as local files", resolved->identified.size(),
                              resolved->local.size()),
                  0.38);
    std::uint64_t local_bytes = 0;
    // Saturating sums stop at the largest value; a sum that wrapped round could look small and
    // pass the space check.
    for (const auto& jar : resolved->local) local_bytes = utils::saturating_add(local_bytes, jar.size);
    TRY(DiskSpaceUtils::ensure_space_for_download(profiles, utils::saturating_add(plan.total_bytes, local_bytes),
                                                  kSpaceMargin));

    StagingDir staging = TRY(StagingDir::create(profiles, state.identity.id));
    TRY(create_parents(plan, staging.path()));

    std::atomic<std::uint64_t> copied_bytes{0};
    ProgressThrottle throttle(kCopyProgressInterval);
    auto copy_progress = [&](std::uint64_t bytes) {
        // Maps the bytes onto 0.38 to 0.82: half of them gives 0.60. An empty plan counts as done,
        // which avoids dividing by zero, and the cap holds when more bytes are copied than were
        // planned.
        const double share = plan.total_bytes == 0 ? 1.0 : static_cast<double>(bytes) / static_cast<double>(plan.total_bytes);
        return 0.38 + 0.44 * std::min(share, 1.0);
    };
    const CopyOutcome copied = copy_planned(instance.game_dir, plan.files, staging.path(), cancel, [&](std::uint64_t size) {
        // fetch_add returns the total before this call, so size is added to get the total
        // including it.
        const std::uint64_t now = copied_bytes.fetch_add(size) + size;
        if (throttle.should_emit()) progress.emit("Copying instance files...", copy_progress(now));
    });
    // Comes before the failure count, so a cancelled copy is reported as cancelled and not as
    // files that could not be copied.
    TRY(ensure_not_cancelled(cancel));
    if (copied.failed > 0)
        return Err(copy_failed(copied.failed, copied.first_failure->relative, copied.first_failure->error));
    // Sent outside the throttle, which may have swallowed the last report.
    progress.emit("Copying instance files...", copy_progress(copied_bytes.load()));

    progress.emit("Adding mods...", 0.85);
    const JarCopies jars = TRY(copy_local_jars(resolved->local, instance.game_dir, staging.path(), cancel));
    if (jars.failed > 0) return Err(copy_failed(jars.failed, jars.first_failure->first, jars.first_failure->second));
    // Reads the jars from the original instance, and the returned count is not needed. It runs
    // after the copies have succeeded, so an import that fails there adds nothing to the cache.
    if (with_mods) seed_mod_cache(*resolved, instance.game_dir, utils::mod_cache::cache_dir());

    progress.emit("Creating the profile...", 0.92);
    std::optional<ps::ImageSource> banner;
    // The picture is stored in the staging folder, so it must be there before the commit moves
    // that folder to its final name.
    if (instance.icon) banner = store_in(*instance.icon, staging.path());
    const std::string name = override_or(request.name_override, ref.name);

    ps::Profile profile;
    profile.name = name;
    profile.game_version = *ref.gameVersion;
    profile.loader = ref.loader_kind();
    profile.loader_version = ref.loaderVersion;
    profile.created = utils::Instant::now();
    profile.settings = settings_for(instance);
    profile.state = ps::ProfileState::NotInstalled;
    profile.mods = resolved->identified;
    profile.group = override_or(request.group_override, default_group(request.launcher));
    if (banner) profile.banner = ps::ProfileBanner{std::move(*banner)};
    profile.modpack_info = modpack_of(instance.managed_pack);
    // Screens the profile once the fields taken from the instance are set; fields filled later
    // would miss it. The report is not read here.
    profile_screening::ImportSecurityReport stripped;
    profile_screening::strip_profile_flags(profile, stripped);
    // Filled by position, so the values must follow the field order of ImportedFrom. The instance
    // name is the one in the other launcher, even when the user chose a new one, and an empty list
    // is stored as absent so that its key is not written.
    const ImportedFrom from{"external_launcher",
                            std::string(as_str(request.launcher)),
                            std::string(display_name(request.launcher)),
                            ref.name,
                            utils::path_text(request.instance_dir),
                            utils::Instant::now(),
                            1,
                            profile.mods.size(),
                            jars.copied,
                            left_out.empty() ? std::nullopt : std::optional(left_out)};
    profile.extra.insert_or_assign(std::string(kImportedFromKey), nlohmann::json::parse(jr::to_text(from)));

    // A false answer from commit_to leads to another round with a newly chosen name, while an
    // error ends the import at once. The limit is tested before the attempt, so exactly
    // kCommitAttempts names are tried.
    for (int attempt = 0;; ++attempt) {
        if (attempt == kCommitAttempts)
            return Err(AppError::io_message(fmt::format("No free folder for '{}' in {}", name, utils::path_text(profiles))));
        profile.path = unique_path_segment(profiles, name);
        if (options.before_commit) options.before_commit(profiles / profile.path);
        if (TRY(staging.commit_to(profiles / profile.path))) break;
    }

    // The folder is in place before the record is created, so the new record does not point at a
    // missing folder. If creating it fails, the folder is removed again; an error in that removal
    // is ignored, and the caller gets the original one.
    auto created = state.profile_manager->create_profile(profile);
    if (!created) {
        std::error_code ec;
        fs::remove_all(profiles / profile.path, ec);
        return Err(std::move(created).error());
    }
    // Called only after the profile record exists; the failure path above returns without it.
    staging.saved();
    if (left_out.empty()) {
        progress.emit(fmt::format("Imported '{}'", profile.name), 1.0);
    } else {
        // The separator carries the inner quotes and the format the outer ones, so a and b become
        // 'a', 'b'.
        const std::string list = fmt::format("'{}'", fmt::join(left_out, "', '"));
        LOG_WARN(T, "Imported '{}' without {} files whose names cannot be used here: {}", profile.name, left_out.size(),
                 list);
        progress.emit(fmt::format("Imported '{}' without {} files whose names cannot be used here: {}", profile.name,
                                  left_out.size(), list),
                      1.0);
    }
    LOG_INFO(T, "Imported '{}' from {} as profile {}", profile.name, display_name(request.launcher), created->to_string());
    return *created;
}

}  // namespace state::launcher_import
