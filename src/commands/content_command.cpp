// The content commands of a profile: installs from the platforms and from local files,
// version switches (one item or a batch), switching content on and off, removal, and the
// update flags of mod entries.

#include "commands/content_command.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/file_command.hpp"
#include "error/try.hpp"
#include "integrations/unified_version.hpp"
#include "state/content/datapack_utils.hpp"
#include "state/content/resourcepack_utils.hpp"
#include "state/content/shaderpack_utils.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/debug_form.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/import_safety.hpp"
#include "utils/path_utils.hpp"
#include "utils/perf_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/text_case.hpp"
#include "utils/trash_utils.hpp"

namespace commands::content_command {

namespace fs = std::filesystem;
namespace pm = state::profile_mods;
namespace um = integrations::unified_mod;
using state::ProfileManager;
using state::profile_state::Mod;
using state::profile_state::ModSource;
using state::profile_state::Profile;
using utils::perf_utils::Phase;

namespace {

constexpr std::string_view kTarget = "commands::content_command";
constexpr std::string_view kDisabledSuffix = ".disabled";

std::string type_name(ContentType type) { return utils::debug_form::of(type); }

// Turns a launcher state that is not up yet into an ordinary error, so a command that arrives too
// early fails with a message. The shared pointer keeps the state alive for as long as the caller
// holds it.
Result<std::shared_ptr<state::State>> internal_state() {
    auto state = state::State::try_get();
    if (!state) return Err(AppError::other("Failed to get internal state: the launcher state is not ready"));
    return state;
}

// The SHA-1 a platform entry stores for its file; none for other sources.
const std::optional<std::string>* entry_sha1(const Mod& mod) {
    // There are two ways to have no hash: a null pointer for a source that is not a platform, and
    // a pointer to an empty optional for a platform entry stored without one. Callers test both.
    // The pointer reaches into `mod`, so it must not be used after that entry is changed or gone.
    if (const auto* m = std::get_if<ModSource::Modrinth>(&mod.source.value)) return &m->file_hash_sha1;
    if (const auto* c = std::get_if<ModSource::CurseForge>(&mod.source.value)) return &c->file_hash_sha1;
    return nullptr;
}
// Hashes are compared without regard to letter case: a platform may store capitals, the
// listing and the file hashes are lower case.
bool entry_has_sha1(const Mod& mod, std::string_view sha1) {
    const auto* hash = entry_sha1(mod);
    return hash && *hash && utils::iequals_ascii(**hash, sha1);
}

// ---- the profile's content folders ----

struct ContentFolder {
    // A view onto a string literal; text built at run time would have to outlive the record.
    std::string_view kind;  // "shaderpacks", "resourcepacks", "datapacks", "mods"
    fs::path dir;
};

// Decides whether a folder kind belongs to the type asked for. No type and TandelMod both mean no
// narrowing and accept all four kinds, while DataPack, for example, lets only "datapacks" through.
bool folder_in(std::optional<ContentType> type, std::string_view kind) {
    if (!type || *type == ContentType::TandelMod) return true;
    switch (*type) {
        case ContentType::ResourcePack: return kind == "resourcepacks";
        case ContentType::ShaderPack: return kind == "shaderpacks";
        case ContentType::DataPack: return kind == "datapacks";
        case ContentType::Mod: return kind == "mods";
        // Not reached, since TandelMod has returned above; the case only completes the switch.
        case ContentType::TandelMod: break;
    }
    return true;
}

// The pack folders of the instance, then the mod folders, narrowed by the type.
Result<std::vector<ContentFolder>> content_folders(const Profile& profile, std::optional<ContentType> type) {
    // The order of insertion matters to readers of the result: `walk_hashed` visits the folders in
    // this order, and so do the lists of matches built from it.
    std::vector<ContentFolder> out;
    const auto add = [&](std::string_view kind, fs::path dir) {
        if (folder_in(type, kind)) out.push_back({kind, std::move(dir)});
    };
    // Each pack folder is looked up even when the type excludes it, because `folder_in` is asked
    // inside `add`. A failed lookup therefore fails the call for every type, a mod-only call
    // included.
    add("shaderpacks", TRY(state::shaderpack_utils::get_shaderpacks_dir(profile)));
    add("resourcepacks", TRY(state::resourcepack_utils::get_resourcepacks_dir(profile)));
    add("datapacks", TRY(state::datapack_utils::get_datapacks_dir(profile)));
    // One profile can give several "mods" records, one per scan folder. Here the type is tested
    // before the lookup, so a call for packs alone neither asks for the mod folders nor fails on
    // them.
    if (folder_in(type, "mods"))
        for (auto& dir : TRY(ProfileManager::mod_scan_dirs(profile))) out.push_back({"mods", std::move(dir)});
    return out;
}

// The folder as the file system resolves it (links followed); the path itself when it
// cannot be resolved.
fs::path resolved(const fs::path& dir) {
    // `weakly_canonical` resolves the part of the path that exists and normalises the rest, so a
    // folder that has not been created yet still compares. The fallback is purely textual:
    // "/a/b/../c" becomes "/a/c" without looking at links.
    std::error_code ec;
    auto r = fs::weakly_canonical(dir, ec);
    return ec ? dir.lexically_normal() : r;
}

// `text` when it names an entry (a plain last name) whose resolved folder is one of `folders`.
std::optional<fs::path> entry_in_folders(std::string_view text, const std::vector<ContentFolder>& folders) {
    const fs::path path(text);
    // Relative text and a last name the import check objects to are refused before any folder is
    // resolved. The check answers with a problem, so a result that tests true means refusal.
    if (!path.is_absolute() || utils::import_safety::plain_component_problem(path.filename().native())) return std::nullopt;
    // Only the parent is resolved, so a link in last place is judged by where it lies and not by
    // where it points. With the folder "/p/mods", "/p/mods/a.jar" matches, but "/p/mods/sub/a.jar"
    // does not, because its parent is "/p/mods/sub". The path handed back is the text as given,
    // not the resolved form.
    const fs::path parent = resolved(path.parent_path());
    for (const auto& f : folders)
        if (resolved(f.dir) == parent) return path;
    return std::nullopt;
}

// A path from the page, accepted only inside the profile's content folders.
Result<fs::path> content_path_of(const base::Uuid& profile_id, std::string_view text) {
    // The folders are taken without a type, so a path in any pack or mod folder of this profile is
    // accepted whatever content type the payload names. The profile is read afresh for each path.
    const auto state = TRY(internal_state());
    const Profile profile = TRY(state->profile_manager->get_profile(profile_id));
    const auto folders = TRY(content_folders(profile, std::nullopt));
    if (auto path = entry_in_folders(text, folders)) return *path;
    return Err(AppError::invalid_input(fmt::format("Path is outside the profile's content folders: {}", text)));
}

// A file moved to the trash, the way every removal here takes user files away.
Result<void> trash_file(const fs::path& path) {
    TRY(utils::trash_utils::move_path_to_trash(path, "files"));
    return {};
}

// ---- listed files by SHA-1 ----

// One file of a content folder with its SHA-1.
struct HashedFile {
    // For "a.zip.disabled" this holds "a.zip" and `is_disabled` is true, while `path` keeps the
    // real name on disk, which is the one to rename or remove.
    std::string file_name;  // without one trailing ".disabled"
    fs::path path;
    bool is_disabled = false;
    std::string sha1;
};

// Walks the regular files of the folders in order and hashes each once; `on_file` sees every
// file that hashed. A folder that cannot be read is skipped (logged); with `strict`, an entry
// that cannot be read ends the walk with its error, otherwise it ends only that folder.
Result<void> walk_hashed(const std::vector<ContentFolder>& folders, bool strict,
                         const std::function<void(const HashedFile&)>& on_file) {
    for (const auto& folder : folders) {
        std::error_code ec;
        // A folder that does not exist is passed over without a log line, since a profile need not
        // have every content folder. The warning below is for a folder that is there but cannot be
        // opened.
        if (!fs::is_directory(folder.dir, ec)) continue;
        fs::directory_iterator it(folder.dir, ec);
        if (ec) {
            LOG_WARN(kTarget, "Internal: Could not read asset directory {}: {}. Skipping.", folder.dir.string(),
                     ec.message());
            continue;
        }
        // The error-code form of `increment` keeps the walk from throwing. On failure the iterator
        // becomes the end iterator, which looks like a normal finish, so `ec` is looked at once
        // more after the loop.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // A separate error code: an entry whose type cannot be read, such as a file that
            // vanished during the walk, is skipped without setting `ec`, which would end the walk
            // of the whole folder.
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec)) continue;
            const fs::path path = it->path();
            auto sha1 = utils::hash_utils::calculate_sha1(path);
            // A file that cannot be hashed is left out even with `strict`, which concerns only the
            // reading of the folder itself. Such a file never reaches `on_file` and so can never
            // be matched or removed.
            if (!sha1) {
                LOG_WARN(kTarget, "Internal: Could not calculate SHA1 for asset file {}: {}. Skipping deletion.",
                         path.string(), sha1.error().message());
                continue;
            }
            std::string name = path.filename().string();
            // The size test asks for a name in front of the suffix: a file called just ".disabled"
            // keeps its name and counts as enabled. One suffix is cut at most, so
            // "a.zip.disabled.disabled" is recorded as "a.zip.disabled".
            const bool disabled = name.size() > kDisabledSuffix.size() && name.ends_with(kDisabledSuffix);
            if (disabled) name.resize(name.size() - kDisabledSuffix.size());
            // The record is a temporary that ends with this call, so a callback must copy what it
            // wants to keep; the callers here copy the path.
            on_file({std::move(name), path, disabled, std::move(*sha1)});
        }
        if (ec) {
            // Files already passed to `on_file` are not taken back. A caller that must not act on
            // half a listing therefore collects during the walk and acts after it has succeeded.
            if (strict) return Err(AppError::io(ec, folder.dir.native()));
            LOG_WARN(kTarget, "Internal: Could not read asset directory {}: {}. Skipping.", folder.dir.string(),
                     ec.message());
        }
    }
    return {};
}

// The listed files of one content type that carry the SHA-1. Packs come from their listings,
// mods from the local content listing; both take their hashes from the file-hash cache.
template <class Pack>
void keep_matching_packs(const std::vector<Pack>& packs, const std::string& sha1, std::vector<HashedFile>& out) {
    // An exact comparison, unlike `entry_has_sha1`, so the hash passed in must already be lower
    // case. `toggle_content_from_profile` lowers it before it gets here.
    for (const auto& p : packs)
        if (p.sha1_hash == sha1) out.push_back({p.filename, fs::path(p.path), p.is_disabled, sha1});
}

// The result is a list because several files may have the same bytes, and the caller toggles all
// of them. A listing that cannot be made is an error, whereas no match is an empty list.
Result<std::vector<HashedFile>> files_with_sha1(const Profile& profile, ContentType type, const std::string& sha1) {
    std::vector<HashedFile> out;
    switch (type) {
        case ContentType::ResourcePack:
            keep_matching_packs(TRY(state::resourcepack_utils::get_resourcepacks_for_profile(profile, true, false)), sha1,
                                out);
            break;
        case ContentType::ShaderPack:
            keep_matching_packs(TRY(state::shaderpack_utils::get_shaderpacks_for_profile(profile, true, true)), sha1, out);
            break;
        case ContentType::DataPack:
            keep_matching_packs(TRY(state::datapack_utils::get_datapacks_for_profile(profile, true, true)), sha1, out);
            break;
        case ContentType::Mod: {
            state::profile_utils::LoadItemsParams params;
            params.profile_id = profile.id;
            params.content_type = ContentType::Mod;
            // Hashes have to be asked for, since the match below is made on them alone; the
            // platform data plays no part in it and is not fetched.
            params.calculate_hashes = true;
            params.fetch_modrinth_data = false;
            params.cache_behaviour = state::CacheBehaviour::StaleWhileRevalidate;
            for (const auto& item : TRY(state::profile_utils::LocalContentLoader::load_items(params)))
                if (!item.is_directory && item.sha1_hash == sha1)
                    out.push_back({item.filename, fs::path(item.path_str), item.is_disabled, sha1});
            break;
        }
        // There is no listing for this type, so the answer is an empty list and not an error.
        case ContentType::TandelMod: break;
    }
    return out;
}

std::string_view label_of(ContentType type) {
    switch (type) {
        case ContentType::ResourcePack: return "resource pack";
        case ContentType::ShaderPack: return "shader pack";
        case ContentType::DataPack: return "datapack";
        default: return "mod";
    }
}

// Each text takes two values, the profile id and then the error message. It is chosen at run time
// and passed through `fmt::runtime`, so the compiler does not check it: a third placeholder would
// compile and then throw when the message is formatted.
std::string_view listing_failure_text(ContentType type) {
    switch (type) {
        case ContentType::ResourcePack:
            return "Failed to list resource packs for profile {}: {}. Skipping resource pack toggle.";
        case ContentType::ShaderPack: return "Failed to list shader packs for profile {}: {}. Skipping shader toggle.";
        case ContentType::DataPack: return "Failed to list datapacks for profile {}: {}. Skipping datapack toggle.";
        default: return "Failed to list local mods for profile {}: {}. Skipping local mod toggle.";
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Installation

nlohmann::json missing_dependencies_answer(state::mod_dependencies::MissingDependencies missing) {
    return ordered_answer(jr::to_value(state::mod_dependencies::InstallAnswer{std::move(missing)}));
}

// Packs and mods take different routes: a pack becomes a file request for the profile utilities, a
// mod goes to the profile manager with the whole payload. Only the mod route can report missing
// dependencies; a pack install that succeeds answers an empty set.
Result<state::mod_dependencies::MissingDependencies> install_content_to_profile(InstallContentPayload payload) {
    const std::string pid = payload.profile_id.to_string();
    const std::string source = utils::debug_form::of(payload.source);
    LOG_INFO(kTarget, "Executing install_content_to_profile for profile {} with content type {} from source {}", pid,
             type_name(payload.content_type), source);
    switch (payload.content_type) {
        case ContentType::ResourcePack:
        case ContentType::ShaderPack:
        case ContentType::DataPack: {
            LOG_INFO(kTarget, "Installing {} from {}", type_name(payload.content_type), source);
            // Filled by position, so this order has to follow the fields of `ContentFileRequest`.
            // Two swapped values of the same type would still compile and would install under the
            // wrong data.
            state::profile_utils::ContentFileRequest request{payload.profile_id,        payload.project_id,
                                                             payload.version_id,        payload.file_name,
                                                             payload.download_url,      payload.file_hash_sha1,
                                                             payload.content_name,      payload.version_number,
                                                             payload.content_type};
            TRY(state::profile_utils::add_content_to_profile(request, payload.source));
            return state::mod_dependencies::MissingDependencies{};
        }
        case ContentType::TandelMod:
            LOG_INFO(kTarget, "TandelMod installation is not supported via this unified command");
            return Err(AppError::other("TandelMod installation not supported via this command"));
        // Leaves the switch only: mods are handled below, where the launcher state is fetched for
        // its profile manager.
        case ContentType::Mod: break;
    }
    LOG_INFO(kTarget, "Attempting to install mod from {} using ProfileManager::add_mod_from_payload", source);
    const auto state = TRY(internal_state());
    return pm::add_mod_from_payload(*state->profile_manager, payload, true);
}

// With `copy_options::none` an existing target is an error and is not overwritten, so a file that
// appears after a caller's own check is kept. The error names the target, not the source.
Result<void> copy_new_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return Err(AppError::io(ec, to.native()));
    return {};
}

namespace {

// A notice that cannot be sent is logged but not returned. The files are in place by then, so the
// install still answers success and only the refresh is lost.
Result<void> send_profile_update(const state::State& state, const base::Uuid& profile_id) {
    if (auto sent = state.event_state->trigger_profile_update(profile_id); !sent)
        LOG_ERROR(kTarget, "Failed to emit TriggerProfileUpdate event for profile {} after local content install: {}",
                  profile_id.to_string(), sent.error().message());
    LOG_INFO(kTarget, "Successfully processed request to install local content (JARs) for profile {}.",
             profile_id.to_string());
    return {};
}

// Takes the text by value so that it can be lowered in place: "Foo.JAR" and "foo.jar.disabled"
// pass, "foo.zip" does not. The lambda takes `unsigned char` because `tolower` is undefined for
// negative values, which bytes of non-ASCII names can be where `char` is signed.
bool is_jar_name(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.ends_with(".jar") || text.ends_with(".jar.disabled");
}

}  // namespace

// Mods are handed to the profile manager in one list, while packs are copied into the instance
// folder by one task per file using `copy`. Both routes end in `send_profile_update` once their
// work has succeeded.
Result<void> install_local_content_to_profile(const InstallLocalContentPayload& payload, const CopyFile& copy) {
    const std::string pid = payload.profile_id.to_string();
    const std::string type = type_name(payload.content_type);
    LOG_INFO(kTarget, "Executing install_local_content_to_profile for profile {} with {} file paths and content type {}.",
             pid, payload.file_paths.size(), type);
    const auto state = TRY(internal_state());
    if (payload.content_type == ContentType::TandelMod) {
        LOG_ERROR(kTarget,
                  "ContentType::TandelMod is not supported for local installation via this command. Profile: {}", pid);
        return Err(AppError::other("Local installation of TandelMod content type is not supported."));
    }
    if (payload.content_type == ContentType::Mod) {
        LOG_INFO(kTarget, "Processing local file installation as Mod for profile {}.", pid);
        std::vector<fs::path> jars;
        // Paths with other endings are dropped without an error. If none is left, the call
        // succeeds without importing anything and without sending an update.
        for (const auto& p : payload.file_paths)
            if (is_jar_name(p)) jars.emplace_back(p);
        if (jars.empty()) {
            LOG_INFO(kTarget, "No .jar or .jar.disabled files found in the provided paths for profile {} to import as Mod.",
                     pid);
            return {};
        }
        LOG_INFO(kTarget, "Found {} .jar or .jar.disabled files from input to import as Mod for profile {}.", jars.size(),
                 pid);
        TRY(pm::import_local_mods_to_profile(*state->profile_manager, payload.profile_id, jars));
        LOG_INFO(kTarget, "Successfully processed local Mod(s) import for profile {}.", pid);
        return send_profile_update(*state, payload.profile_id);
    }

    LOG_INFO(kTarget, "Processing local file installation as {} for profile {}.", type, pid);
    const fs::path instance = TRY(state->profile_manager->get_profile_instance_path(payload.profile_id));
    // Mod and TandelMod have returned above, so whatever is neither a resource pack nor a shader
    // pack is taken as a datapack. A further content type would need its own branch here, or its
    // files would land in "datapacks".
    const fs::path folder = instance / (payload.content_type == ContentType::ResourcePack ? "resourcepacks"
                                        : payload.content_type == ContentType::ShaderPack ? "shaderpacks"
                                                                                           : "datapacks");
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return Err(AppError::io(ec, folder.native()));
        LOG_INFO(kTarget, "Created directory: {}", folder.string());
    }
    std::int32_t copied = 0;
    std::int32_t failed = 0;
    std::int32_t skipped = 0;
    std::vector<utils::Task<fs::path>> tasks;
    // Names taken by this call: a second path with the same name would race the first copy.
    std::unordered_set<std::string> planned;
    const auto semaphore = state->io_semaphore;
    for (const auto& text : payload.file_paths) {
        const fs::path source(text);
        // A skipped path is counted and logged but is not a failure: a call whose paths are all
        // skipped still succeeds. `is_regular_file` follows links, so a link to a file is accepted
        // and a directory is not.
        if (!fs::is_regular_file(source, ec)) {
            LOG_WARN(kTarget, "Provided path '{}' is not a file or does not exist. Skipping.", text);
            ++skipped;
            continue;
        }
        if (!source.has_filename()) {
            LOG_ERROR(kTarget, "Could not get file name for path: '{}'. Skipping.", text);
            ++skipped;
            continue;
        }
        const fs::path target = folder / source.filename();
        // `symlink_status` does not follow links, so a dangling link in the target's place counts
        // as taken too. `planned` covers copies still under way, whose targets may not be on disk
        // yet: of "/a/x.zip" and "/b/x.zip" the first is copied and the second skipped.
        if (planned.contains(source.filename().native()) || fs::exists(fs::symlink_status(target, ec))) {
            LOG_WARN(kTarget, "File {} already exists in target directory {}. Skipping copy.", target.string(),
                     folder.string());
            ++skipped;
            continue;
        }
        planned.insert(source.filename().native());
        // A permit is taken before each task is spawned and travels with it, so this call never
        // has more copies under way than it holds permits for.
        auto permit = semaphore->acquire();
        if (!permit) {
            LOG_ERROR(kTarget, "Failed to acquire semaphore permit as it might be closed. Halting further copy tasks.");
            return Err(AppError::other("IO Semaphore closed, cannot proceed with file copies."));
        }
        // Paths and copy function are captured by value, because the loop's variables end with
        // each pass while the task runs on.
        tasks.push_back(utils::Runtime::global().spawn(
            [source, target, copy, permit = std::make_shared<utils::SemaphorePermit>(std::move(*permit))]() mutable
                -> Result<fs::path> {
                // The permit goes back when the copy ends, not when the task is joined.
                const auto held = std::move(permit);
                if (auto r = copy(source, target); !r) {
                    LOG_ERROR(kTarget, "Failed to copy file {} to {}: {}", source.string(), target.string(),
                              r.error().message());
                    return Err(std::move(r).error());
                }
                LOG_INFO(kTarget, "Copied local content file {} to {}", source.string(), target.string());
                return target;
            }));
    }
    std::vector<std::string> errors;
    // Every task is joined even after one has failed, so the counts and the list of errors are
    // complete before the call answers.
    for (auto& task : tasks) {
        auto done = task.join();
        if (done) {
            ++copied;
            continue;
        }
        ++failed;
        // The kind Task means that the task itself did not run to its end; other kinds are the
        // copy's own error, which the task has already logged.
        if (done.error().kind() == ErrorKind::Task) {
            LOG_ERROR(kTarget, "A copy task panicked or was cancelled: {}", done.error().message());
            errors.push_back(AppError::other(fmt::format("Copy task failed: {}", done.error().message())).message());
        } else {
            errors.push_back(done.error().message());
        }
    }
    LOG_INFO(kTarget,
             "Finished copy operations for {}. Successful copies: {}. Failed copies: {}. Skipped pre-copy: {}. Profile: {}.",
             type, copied, failed, skipped, pid);
    // Files that were copied stay where they are when another one fails. The error gives the
    // number of failures and joins their messages with "; ", so one answer covers them all.
    if (failed > 0)
        return Err(AppError::other(fmt::format("{} file(s) failed to copy for profile {}. Errors: [{}]", failed, pid,
                                               fmt::join(errors, "; "))));
    return send_profile_update(*state, payload.profile_id);
}

// ---------------------------------------------------------------------------------------
// Version switches

Result<state::mod_dependencies::MissingDependencies> switch_content_version(const SwitchContentVersionPayload& payload) {
    // There are three routes from here: packs go to the updater of their kind, mods with an entry
    // id go to the profile manager, and mods without one are replaced on disk by a download. Only
    // the route through the profile manager can answer with missing dependencies.
    if (!payload.current_item_details) return Err(AppError::invalid_input("Missing current_item_details in payload."));
    const auto& item = *payload.current_item_details;
    const auto& version = payload.new_version_details;
    const std::string pid = payload.profile_id.to_string();
    LOG_INFO(kTarget, "Attempting to switch content version for item '{}' (ContentType: {}, ID: {}) in profile {}",
             item.filename, type_name(payload.content_type), utils::debug_form::of(item.id), pid);
    const auto state = TRY(internal_state());
    LOG_INFO(kTarget, "Using platform {} for version switch", utils::debug_form::of(version.source));
    switch (payload.content_type) {
        case ContentType::ResourcePack:
        case ContentType::ShaderPack:
        case ContentType::DataPack:
        {
            const Profile profile = TRY(state->profile_manager->get_profile(payload.profile_id));
            LOG_INFO(kTarget, "Switching {} version for file: {}", type_name(payload.content_type), item.filename);
            // The pack updaters take a Modrinth version, so the unified version is converted to
            // that form whichever platform it came from.
            const auto modrinth = integrations::unified_mod::to_modrinth_version(version);
            namespace packs = state::content_packs;
            // The record kind and the updater must name the same pack type: `pack_record_of`
            // builds the record the updater expects from the item the page sent.
            if (payload.content_type == ContentType::ResourcePack)
                TRY(state::resourcepack_utils::update_resourcepack_from_modrinth(
                    profile, packs::pack_record_of<packs::ResourcePackKind>(item), modrinth));
            else if (payload.content_type == ContentType::ShaderPack)
                TRY(state::shaderpack_utils::update_shaderpack_from_modrinth(
                    profile, packs::pack_record_of<packs::ShaderPackKind>(item), modrinth));
            else
                TRY(state::datapack_utils::update_datapack_from_modrinth(
                    profile, packs::pack_record_of<packs::DataPackKind>(item), modrinth));
            return state::mod_dependencies::MissingDependencies{};
        }
        case ContentType::TandelMod:
            LOG_ERROR(kTarget, "Switching version for TandelMod is not supported via this command.");
            return Err(AppError::invalid_operation("TandelMod versions are managed by pack configuration."));
        case ContentType::Mod: break;
    }
    // An id means that the profile holds an entry for this mod, so the switch goes through the
    // entry. Without an id there is just a jar on disk, known by its path.
    if (item.id) {
        LOG_INFO(kTarget, "Using unified method for managed mod update");
        return pm::update_mod_with_switch_content_version_payload(*state->profile_manager, payload);
    }
    // On an empty list the search gives the end iterator, which is not dereferenced because the
    // next line returns. Otherwise the file marked primary wins, and the first one is used when
    // none is marked: with a and b, b is taken if it is primary, else a.
    const auto primary = std::find_if(version.files.begin(), version.files.end(), [](const auto& f) { return f.primary; });
    if (version.files.empty()) return Err(AppError::invalid_input("Selected unified version has no files"));
    const auto& file = primary != version.files.end() ? *primary : version.files.front();
    // The jar named by the page must lie in one of the profile's mod folders; nothing is
    // fetched otherwise.
    const Profile profile = TRY(state->profile_manager->get_profile(payload.profile_id));
    const auto path = entry_in_folders(item.path_str, TRY(content_folders(profile, ContentType::Mod)));
    if (!path) return Err(AppError::invalid_input("Invalid current item path"));
    LOG_INFO(kTarget, "Switching local mod '{}' to version '{}' ({})", item.filename, version.name, version.id);
    // Stays empty when the version lists no "sha1" hash, and the download is then given no
    // expected hash.
    std::optional<std::string> sha1;
    if (auto it = file.hashes.find("sha1"); it != file.hashes.end()) sha1 = it->second;
    TRY(utils::path_utils::download_and_replace_file(*path, file.filename, file.url, sha1));
    return state::mod_dependencies::MissingDependencies{};
}

// The result speaks in positions of `payloads`, and each position ends up in exactly one of
// `applied` and `failed`. A payload that fails does not stop the others; only a launcher state
// that is not ready fails the batch as a whole.
Result<BatchUpdateResult> update_contents_from_profile(const std::vector<SwitchContentVersionPayload>& payloads) {
    auto phase = Phase::start("update_contents_batch");
    BatchUpdateResult result;
    if (payloads.empty()) return result;
    const auto state = TRY(internal_state());
    std::map<base::Uuid, std::vector<std::size_t>> groups;
    std::vector<std::size_t> leftovers;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const auto& p = payloads[i];
        // Only mods with an entry id can be written together per profile. Packs, local jars and
        // payloads without item details go through the single form one by one, which also supplies
        // the error for the missing details.
        if (p.content_type == ContentType::Mod && p.current_item_details && p.current_item_details->id)
            groups[p.profile_id].push_back(i);
        else
            leftovers.push_back(i);
    }
    phase.mark(fmt::format("grouped {} profile(s), {} leftover(s)", groups.size(), leftovers.size()));
    for (const auto& [profile_id, positions] : groups) {
        std::vector<SwitchContentVersionPayload> group;
        group.reserve(positions.size());
        for (const auto i : positions) group.push_back(payloads[i]);
        auto applied = pm::update_mods_with_switch_payloads(*state->profile_manager, profile_id, group);
        // A group that fails as a whole counts all its positions as failed, and the loop goes on
        // with the next profile.
        if (!applied) {
            LOG_ERROR(kTarget, "Batch update failed for profile {}: {}", profile_id.to_string(), applied.error().message());
            result.failed.insert(result.failed.end(), positions.begin(), positions.end());
            continue;
        }
        std::vector<bool> done(positions.size(), false);
        // `applied` holds positions within the group, not within `payloads`, and `positions[k]`
        // translates them back. With positions 2 and 5 and an `applied` of just 1, payload 5 is
        // reported as applied and payload 2 as failed.
        for (const auto k : applied->applied) done[k] = true;
        result.missing_dependencies.insert(result.missing_dependencies.end(), applied->missing_dependencies.begin(),
                                           applied->missing_dependencies.end());
        for (std::size_t k = 0; k < positions.size(); ++k) (done[k] ? result.applied : result.failed).push_back(positions[k]);
    }
    phase.mark("profile writes");
    for (const auto i : leftovers) {
        if (auto r = switch_content_version(payloads[i]); r) {
            result.applied.push_back(i);
            result.missing_dependencies.insert(result.missing_dependencies.end(), r->begin(), r->end());
        } else {
            LOG_ERROR(kTarget, "Batch update fell back and failed: {}", r.error().message());
            result.failed.push_back(i);
        }
    }
    phase.mark("leftovers");
    // The groups were worked off in order of profile id and the leftovers after them, so the
    // positions are mixed until they are sorted back into the order of the request.
    std::sort(result.applied.begin(), result.applied.end());
    std::sort(result.failed.begin(), result.failed.end());
    LOG_INFO(kTarget, "Batch update: {} applied, {} failed", result.applied.size(), result.failed.size());
    return result;
}

// ---------------------------------------------------------------------------------------
// Switching on and off

Result<void> toggle_single_asset_file(std::string_view label, std::string_view file_name, const fs::path& path,
                                      bool currently_disabled, bool target_enabled) {
    LOG_DEBUG(kTarget, "Processing {} to toggle: \"{}\" (current_disabled: {}, target_enabled: {}).", label,
              path.string(), currently_disabled, target_enabled);
    // The two flags have opposite senses, so unequal values mean there is nothing to do: disabled
    // with target off is true against false, enabled with target on is false against true. This
    // answers success, so callers count the file as handled.
    if (currently_disabled != target_enabled) {
        LOG_INFO(kTarget, "{} {} is already in the desired state (enabled: {}).", label, file_name, target_enabled);
        return {};
    }
    const std::string name = path.filename().string();
    // Cutting the suffix off this name would leave an empty one, and the target would then be the
    // folder itself.
    if (name == kDisabledSuffix) return Err(AppError::invalid_input(fmt::format("Invalid file name: {}", name)));
    std::string new_name = name;
    // The state is known to differ from the target here, so flipping it is enough: "a.zip" becomes
    // "a.zip.disabled" and back. A file reported as disabled whose name lacks the suffix keeps its
    // name, and the next check ends the call without a rename.
    if (!currently_disabled) new_name += kDisabledSuffix;
    else if (new_name.ends_with(kDisabledSuffix)) new_name.resize(new_name.size() - kDisabledSuffix.size());
    if (new_name == name) return {};
    const fs::path target = path.parent_path() / new_name;
    LOG_INFO(kTarget, "Toggling {}: {} -> {}", label, path.string(), target.string());
    // Never onto an existing file: with both forms present both stay as they are.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // Read at once, since the logging below may change `errno`. With both "a.zip" and
        // "a.zip.disabled" present the rename fails with EEXIST; the kernel tests and renames in
        // one step, so no file can slip in between.
        const int err = errno;
        LOG_ERROR(kTarget, "Failed to toggle {} {}: {}", label, path.string(), utils::file_utils::os_error_text(err));
        return Err(AppError::io_errno(err, target.string()));
    }
    return {};
}

// The selectors are tried in a fixed order, file path, then Tandel identifier, then SHA-1, and the
// first one present decides; the others are ignored. The SHA-1 route may change both profile
// entries and files, and counts them separately.
Result<void> toggle_content_from_profile(const ToggleContentPayload& p) {
    auto phase = Phase::start("toggle_content");
    const std::string pid = p.profile_id.to_string();
    LOG_INFO(kTarget,
             "Attempting to toggle content state: profile_id={}, sha1_hash={}, file_path={}, enabled={}, "
             "tandel_mod_identifier={}, content_type={}",
             pid, utils::debug_form::of(p.sha1_hash), utils::debug_form::of(p.file_path), p.enabled,
             utils::debug_form::of(p.tandel_mod_identifier), utils::debug_form::of(p.content_type));
    if (p.file_path) {
        LOG_INFO(kTarget, "Toggling content via direct file path: {} to enabled={}", *p.file_path, p.enabled);
        const fs::path path = TRY(content_path_of(p.profile_id, *p.file_path));
        return commands::file_command::set_file_enabled(path, p.enabled);
    }
    phase.mark("entry");
    auto state_r = internal_state();
    if (!state_r) {
        LOG_ERROR(kTarget, "Failed to get AppStateManager: {}", state_r.error().message());
        return Err(std::move(state_r).error());
    }
    auto& manager = *(*state_r)->profile_manager;
    if (p.tandel_mod_identifier) {
        const auto& t = *p.tandel_mod_identifier;
        LOG_INFO(kTarget, "Toggling Tandel Pack item state: profile={}, pack={}, mod={}, disabled={}", pid, t.pack_id,
                 t.mod_id, !p.enabled);
        // This call takes the disabled state, so the flag is turned round: `enabled` true is
        // passed as false.
        auto r = pm::set_tandel_mod_status(manager, p.profile_id, t.pack_id, t.mod_id, t.game_version, t.loader, !p.enabled);
        if (!r) {
            LOG_ERROR(kTarget, "Failed to toggle Tandel Pack item state: {}", r.error().message());
            return Err(std::move(r).error());
        }
        LOG_INFO(kTarget, "Successfully toggled Tandel Pack item state for pack_id={}, mod_id={} to enabled={}", t.pack_id,
                 t.mod_id, p.enabled);
        return {};
    }
    if (!p.sha1_hash) {
        LOG_WARN(kTarget, "SHA1 hash is required for the current toggle implementation when not toggling a Tandel Pack item.");
        return Err(AppError::other("SHA1 hash is required for this toggle operation when not toggling a Tandel Pack item."));
    }
    // Lowered once for both searches: the entries are compared without regard to case, but
    // `files_with_sha1` compares exactly.
    const std::string sha1 = utils::ascii_lowercase(*p.sha1_hash);
    const Profile profile = TRY(manager.get_profile(p.profile_id));
    std::uint64_t mods_handled = 0;
    std::uint64_t files_handled = 0;
    bool mod_error = false;
    bool file_error = false;
    // The loop runs over a local copy of the profile, so the writes made through the manager do
    // not disturb it. A failed entry sets a flag and the remaining ones are still tried.
    for (const auto& m : profile.mods) {
        if (!entry_has_sha1(m, sha1)) continue;
        const std::string mid = m.id.to_string();
        // An entry already in the wanted state must count as handled; otherwise the total could be
        // zero and the call would report that no such content exists.
        if (m.enabled == p.enabled) {
            LOG_INFO(kTarget, "Mod entry {} in profile {} is already state enabled={}. Skipping DB update.", mid, pid,
                     p.enabled);
            ++mods_handled;
            continue;
        }
        if (auto r = pm::set_mod_enabled(manager, p.profile_id, m.id, p.enabled); r) {
            phase.mark("set_mod_enabled");
            LOG_INFO(kTarget, "Successfully toggled Modrinth entry {} in profile {} to enabled={}.", mid, pid, p.enabled);
            ++mods_handled;
        } else {
            LOG_ERROR(kTarget, "Failed to toggle Modrinth entry {} (SHA1: {}) in profile {}: {}", mid, sha1, pid,
                      r.error().message());
            mod_error = true;
        }
    }
    if (!p.content_type) {
        if (mods_handled == 0)
            LOG_WARN(kTarget,
                     "ContentType is None and no Modrinth entry found with SHA1 '{}'. For targeted asset toggling, "
                     "provide content_type. No asset folders will be scanned in this specific optimized path if a mod "
                     "wasn't found.",
                     sha1);
        else
            LOG_DEBUG(kTarget, "ContentType is None, but a mod was found and toggled by SHA1. Skipping asset scans.");
    } else if (*p.content_type == ContentType::TandelMod) {
        LOG_DEBUG(kTarget, "Targeted toggle for TandelMod with SHA1: {}", sha1);
    } else if (*p.content_type != ContentType::Mod || mods_handled == 0) {
        // Packs always come this way. Mods do so only when no entry was handled, because the hash
        // may then belong to a jar that lies in a mod folder without an entry in the profile.
        const ContentType type = *p.content_type;
        LOG_DEBUG(kTarget, "Targeted toggle for {}s with SHA1: {}", type_name(type), sha1);
        auto files = files_with_sha1(profile, type, sha1);
        if (!files) {
            LOG_ERROR(kTarget, "{}", fmt::format(fmt::runtime(listing_failure_text(type)), pid, files.error().message()));
            file_error = true;
        } else {
            for (const auto& f : *files) {
                // One hash may name several files, and each is tried even after another has
                // failed. A file already in the wanted state counts as handled here as well.
                if (toggle_single_asset_file(label_of(type), f.file_name, f.path, f.is_disabled, p.enabled)) ++files_handled;
                else file_error = true;
            }
        }
    }
    if (mods_handled + files_handled == 0) {
        LOG_WARN(kTarget,
                 "No Modrinth entries, shader packs, resource packs, or datapacks found with SHA1 '{}' in profile {} to "
                 "toggle.",
                 sha1, pid);
        return Err(AppError::other(fmt::format(
            "No content with SHA1 '{}' found in profile {} to toggle (mods, shaders, resourcepacks, datapacks).", sha1,
            pid)));
    }
    // Whatever was toggled stays toggled; nothing is rolled back. The answer only says that part
    // of the work failed, and the details are in the log.
    if (mod_error || file_error) {
        LOG_ERROR(kTarget,
                  "One or more errors occurred while toggling content for SHA1 '{}' in profile {}. ModToggleOK: {}, "
                  "AssetToggleOK: {}. ModToggleErr: {}, AssetToggleErr: {}",
                  sha1, pid, mods_handled > 0 && !mod_error, files_handled > 0 && !file_error, mod_error, file_error);
        return Err(AppError::other(fmt::format("Errors occurred while toggling content for profile {}. Check logs.", pid)));
    }
    LOG_INFO(kTarget,
             "Content toggle for SHA1 '{}' in profile {} processed. Modrinth entries processed: {}. Asset files (shaders, "
             "rpacks, datapacks) processed: {}.",
             sha1, pid, mods_handled, files_handled);
    return {};
}

// Changes to profile entries are gathered first and written in a few calls per profile; everything
// else goes through the single form afterwards. The counts have different units: `mods_changed`
// and `tandel_changed` add up what the manager reports, while `files_changed` grows by one per
// leftover payload, however many files it touched.
Result<BatchToggleResult> toggle_contents_from_profile(const std::vector<ToggleContentPayload>& payloads) {
    auto phase = Phase::start("toggle_contents_batch");
    BatchToggleResult result;
    if (payloads.empty()) return result;
    const auto state = TRY(internal_state());
    auto& manager = *state->profile_manager;
    struct Group {
        // Each id is kept with its wanted state, since one batch may switch some mods of a profile
        // on and others off; the write loop separates them again.
        std::vector<std::pair<base::Uuid, bool>> mods;
        std::vector<pm::TandelModChange> tandel;
    };
    std::map<base::Uuid, Group> groups;
    // Per profile: every entry id that carries a SHA-1 (one hash may name several entries).
    std::unordered_map<base::Uuid, std::unordered_map<std::string, std::vector<base::Uuid>>> by_hash;
    std::vector<std::size_t> leftovers;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const auto& p = payloads[i];
        // The selectors are looked at in the same order as in `toggle_content_from_profile`, so a
        // payload that carries several is understood alike in both forms.
        if (p.file_path) {
            leftovers.push_back(i);
        } else if (p.tandel_mod_identifier) {
            groups[p.profile_id].tandel.emplace_back(*p.tandel_mod_identifier, p.enabled);
        } else if (p.sha1_hash) {
            auto table = by_hash.find(p.profile_id);
            if (table == by_hash.end()) {
                // The profile is read at its first SHA-1 payload, and later ones use the table. A
                // profile that cannot be read ends the whole batch, but at this point nothing has
                // been written yet.
                const Profile profile = TRY(manager.get_profile(p.profile_id));
                std::unordered_map<std::string, std::vector<base::Uuid>> hashes;
                for (const auto& m : profile.mods)
                    if (const auto* h = entry_sha1(m); h && *h) hashes[utils::ascii_lowercase(**h)].push_back(m.id);
                table = by_hash.emplace(p.profile_id, std::move(hashes)).first;
            }
            if (auto hit = table->second.find(utils::ascii_lowercase(*p.sha1_hash)); hit != table->second.end()) {
                // One payload can add several ids here. The failure count for this group is
                // therefore in entries and can be larger than the number of payloads.
                for (const auto& id : hit->second) groups[p.profile_id].mods.emplace_back(id, p.enabled);
            } else {
                // No entry carries this hash, so it may belong to a file alone. The single form
                // looks for that in the folders of the payload's content type.
                leftovers.push_back(i);
            }
        } else {
            leftovers.push_back(i);
        }
    }
    phase.mark(fmt::format("grouped {} profile(s), {} leftover(s)", groups.size(), leftovers.size()));
    for (const auto& [profile_id, group] : groups) {
        // The disable pass runs last: one mod named with both targets ends switched off.
        for (const bool target : {true, false}) {
            std::vector<base::Uuid> ids;
            for (const auto& [id, enabled] : group.mods)
                if (enabled == target) ids.push_back(id);
            if (ids.empty()) continue;
            // A pass that fails counts all its ids as failed, and neither the other pass nor the
            // Tandel changes of the same profile are held back by it.
            if (auto n = pm::set_mods_enabled(manager, profile_id, ids, target); n) {
                result.mods_changed += *n;
            } else {
                LOG_ERROR(kTarget, "Batch toggle failed for profile {}: {}", profile_id.to_string(), n.error().message());
                result.failed += ids.size();
            }
        }
        if (group.tandel.empty()) continue;
        if (auto n = pm::set_tandel_mod_statuses(manager, profile_id, group.tandel); n) {
            result.tandel_changed += *n;
        } else {
            LOG_ERROR(kTarget, "Batch tandel toggle failed for profile {}: {}", profile_id.to_string(), n.error().message());
            result.failed += group.tandel.size();
        }
    }
    phase.mark("profile writes");
    // These run after the grouped writes. Each one reads its profile again, so it sees what those
    // writes have left behind.
    for (const auto i : leftovers) {
        if (auto r = toggle_content_from_profile(payloads[i]); r) {
            ++result.files_changed;
        } else {
            LOG_ERROR(kTarget, "Batch toggle fell back and failed: {}", r.error().message());
            ++result.failed;
        }
    }
    phase.mark("leftovers");
    LOG_INFO(kTarget, "Batch toggle: {} mods, {} tandel entries, {} files, {} failed", result.mods_changed,
             result.tandel_changed, result.files_changed, result.failed);
    return result;
}

// ---------------------------------------------------------------------------------------
// Removal

Result<Sha1Removal> uninstall_content_by_sha1_internal(const base::Uuid& profile_id, const std::string& asked_sha1,
                                                       std::optional<ContentType> content_type) {
    // File hashes are compared exactly further down, so a hash sent in capitals has to be lowered
    // here or its files would not be found.
    const std::string sha1 = utils::ascii_lowercase(asked_sha1);
    const auto state = TRY(internal_state());
    auto& manager = *state->profile_manager;
    const std::string pid = profile_id.to_string();
    const Profile profile = TRY(manager.get_profile(profile_id));
    Sha1Removal out;
    std::vector<base::Uuid> ids;
    for (const auto& m : profile.mods) {
        if (!entry_has_sha1(m, sha1)) continue;
        const bool modrinth = std::holds_alternative<ModSource::Modrinth>(m.source.value);
        LOG_DEBUG(kTarget, "Internal: Found {} entry for deletion by SHA1: ID={}, ProfileID={}, SHA1={}",
                  modrinth ? "Modrinth" : "CurseForge", m.id.to_string(), pid, sha1);
        ids.push_back(m.id);
    }
    // An entry that cannot be removed sets `mod_error` and the rest are still tried. Flags and
    // counts are returned together, so the caller can tell a partial removal from a complete one.
    for (const auto& id : ids) {
        if (auto r = pm::delete_mod(manager, profile_id, id); r) {
            ++out.mods_removed;
        } else {
            LOG_ERROR(kTarget, "Internal: Failed to remove mod entry {} (SHA1: {}) from profile {}: {}", id.to_string(),
                      sha1, pid, r.error().message());
            out.mod_error = true;
        }
    }
    // Entries may be gone by this point, so a missing instance path is reported through
    // `file_error` along with the count so far. A failed Result would hide that those entries were
    // removed.
    if (auto instance = ProfileManager::calculate_instance_path_for_profile(profile); !instance) {
        LOG_ERROR(kTarget,
                  "Internal: Failed to get profile instance path for {} to scan asset dirs: {}. Asset file deletion will "
                  "be skipped.",
                  pid, instance.error().message());
        out.file_error = true;
        return out;
    }
    const auto folders = TRY(content_folders(profile, content_type));
    std::vector<fs::path> matches;
    // The paths are collected first and trashed after the walk, so the folders do not change under
    // the iterator. With the strict walk, a folder listing that breaks off ends the call before
    // any file has been moved.
    TRY(walk_hashed(folders, true, [&](const HashedFile& f) {
        if (f.sha1 == sha1) matches.push_back(f.path);
    }));
    for (const auto& path : matches) {
        if (auto r = trash_file(path); r) {
            ++out.files_removed;
        } else {
            LOG_ERROR(kTarget, "Internal: Failed to delete asset file {}: {}", path.string(), r.error().message());
            out.file_error = true;
        }
    }
    return out;
}

Result<void> uninstall_content_from_profile(const UninstallContentPayload& p) {
    const std::string pid = p.profile_id.to_string();
    LOG_INFO(kTarget, "Uninstall command received: profile_id={}, sha1_hash={}, file_path={}", pid,
             utils::debug_form::of(p.sha1_hash), utils::debug_form::of(p.file_path));
    // Only a test of readiness, made early so that its failure is logged; the helpers below fetch
    // the state again for themselves.
    if (auto state = internal_state(); !state) {
        LOG_ERROR(kTarget, "Failed to get AppStateManager: {}", state.error().message());
        return Err(std::move(state).error());
    }
    if (p.file_path) {
        LOG_INFO(kTarget, "Proceeding with uninstallation by file_path: {}", *p.file_path);
        const auto path = content_path_of(p.profile_id, *p.file_path);
        // Puts the path check and the deletion into one Result, so a refused path and a failed
        // deletion share the log line and the return below. `delete_file` is not called for a
        // refused path.
        Result<void> done = path ? commands::file_command::delete_file(*path) : Result<void>(Err(path.error()));
        if (!done) {
            LOG_ERROR(kTarget, "Failed to delete file {} for profile {}: {}", *p.file_path, pid, done.error().debug());
            return done;
        }
        LOG_INFO(kTarget, "Successfully deleted file {} for profile {}", *p.file_path, pid);
        return {};
    }
    if (!p.sha1_hash) {
        LOG_WARN(kTarget, "No SHA1 hash or file_path provided and no other uninstall criteria met for profile {}.", pid);
        return Err(AppError::other("No valid uninstallation criteria provided."));
    }
    // Kept as it was sent, so the messages show the caller's own spelling; the removal lowers it
    // for its comparisons.
    const std::string& sha1 = *p.sha1_hash;
    LOG_INFO(kTarget, "Proceeding with uninstallation by SHA1: {}", sha1);
    auto removed = uninstall_content_by_sha1_internal(p.profile_id, sha1, p.content_type);
    if (!removed) {
        LOG_ERROR(kTarget, "Error during SHA1 uninstallation for profile {}: {}", pid, removed.error().message());
        return Err(std::move(removed).error());
    }
    const auto& r = *removed;
    if (r.mods_removed + r.files_removed == 0) {
        LOG_WARN(kTarget, "No Modrinth entries or asset files found with SHA1 hash '{}' in profile {}.", sha1, pid);
        return Err(AppError::other(fmt::format("No content found with SHA1 hash '{}' for profile {}.", sha1, pid)));
    }
    // Nothing that was removed is brought back. Reaching this point means that something was
    // removed and something else failed, which the caller is told as an error.
    if (r.mod_error || r.file_error) {
        LOG_ERROR(kTarget,
                  "One or more errors occurred during SHA1 uninstallation for profile {}. ModOK: {}, AssetOK: {}. ModErr: "
                  "{}, AssetErr: {}",
                  pid, r.mods_removed > 0 && !r.mod_error, r.files_removed > 0 && !r.file_error, r.mod_error, r.file_error);
        return Err(AppError::other(
            fmt::format("Errors occurred while uninstalling content by SHA1 for profile {}. Check logs.", pid)));
    }
    LOG_INFO(kTarget, "SHA1 uninstallation for profile {} completed. Mod entries removed: {}. Asset files removed: {}.",
             pid, r.mods_removed, r.files_removed);
    return {};
}

// One walk serves all hashes of a profile: each file is hashed once and looked up in the set, so
// more hashes do not mean more reading. The set must hold lower-case hashes, since the lookup is
// exact.
Result<SweepCount> delete_files_by_hash(const Profile& profile, const std::unordered_set<std::string>& hashes,
                                        std::optional<ContentType> content_type) {
    // The path itself is not used; the call only makes the sweep fail early for a profile whose
    // instance path cannot be worked out.
    TRY(ProfileManager::calculate_instance_path_for_profile(profile));
    const auto folders = TRY(content_folders(profile, content_type));
    std::vector<fs::path> matches;
    // Not strict: a folder listing that breaks off loses only its own remaining files, and matches
    // from the other folders are still removed. The moves wait until the walk is over, so they do
    // not disturb it.
    TRY(walk_hashed(folders, false, [&](const HashedFile& f) {
        if (hashes.contains(f.sha1)) matches.push_back(f.path);
    }));
    SweepCount count;
    for (const auto& path : matches) {
        if (auto r = trash_file(path); r) {
            ++count.deleted;
        } else {
            LOG_ERROR(kTarget, "Could not delete {}: {}", path.string(), r.error().message());
            ++count.failed;
        }
    }
    return count;
}

// Payloads are split into direct paths and hashes per profile, so that the folders of a profile
// are walked once for all its hashes. Single failures are counted and logged and the batch goes
// on; apart from the readiness of the state, nothing makes the whole call fail.
Result<BatchUninstallResult> uninstall_contents_from_profile(const std::vector<UninstallContentPayload>& payloads) {
    auto phase = Phase::start("uninstall_contents_batch");
    BatchUninstallResult result;
    if (payloads.empty()) return result;
    const auto state = TRY(internal_state());
    auto& manager = *state->profile_manager;
    struct Hashes {
        std::unordered_set<std::string> set;
        // Narrows the sweep to the folders of one type; empty means that all content folders of
        // the profile are walked.
        std::optional<ContentType> content_type;
    };
    std::map<base::Uuid, Hashes> by_profile;
    std::vector<std::pair<base::Uuid, std::string>> direct;
    for (const auto& p : payloads) {
        if (p.file_path) {
            direct.emplace_back(p.profile_id, *p.file_path);
        } else if (p.sha1_hash) {
            auto [it, first] = by_profile.try_emplace(p.profile_id);
            // The first payload of a profile sets the type, and a later one that differs clears
            // it. Two Mod payloads keep the walk in the mod folders, while Mod and ShaderPack
            // together widen it to all. Once cleared it stays empty, because a further type
            // differs from empty and clears it again.
            if (first) it->second.content_type = p.content_type;
            else if (it->second.content_type != p.content_type) it->second.content_type.reset();
            // Lowered for the exact lookup in the sweep. Duplicates fall together in the set, so
            // failures counted by its size are per distinct hash, not per payload.
            it->second.set.insert(utils::ascii_lowercase(*p.sha1_hash));
        } else {
            ++result.failed;
        }
    }
    phase.mark(fmt::format("grouped {} profile(s), {} direct path(s)", by_profile.size(), direct.size()));
    // Direct paths go before the sweep: a file named both by path and by hash, once trashed here,
    // is no longer found there and is not counted twice.
    for (const auto& [profile_id, text] : direct) {
        const auto path = content_path_of(profile_id, text);
        Result<void> done = path ? trash_file(*path) : Result<void>(Err(path.error()));
        if (done) {
            ++result.files_deleted;
        } else {
            LOG_ERROR(kTarget, "Batch uninstall could not delete {}: {}", text, done.error().message());
            ++result.failed;
        }
    }
    for (const auto& [profile_id, hashes] : by_profile) {
        const std::string pid = profile_id.to_string();
        auto profile = manager.get_profile(profile_id);
        if (!profile) {
            LOG_ERROR(kTarget, "Batch uninstall could not read profile {}: {}", pid, profile.error().message());
            // Without the profile neither entries nor folders can be searched, so each distinct
            // hash of it counts as one failure.
            result.failed += hashes.set.size();
            continue;
        }
        std::vector<base::Uuid> ids;
        for (const auto& m : profile->mods)
            if (const auto* h = entry_sha1(m); h && *h && hashes.set.contains(utils::ascii_lowercase(**h))) ids.push_back(m.id);
        if (!ids.empty()) {
            // The entries are removed in one call, so a failure counts for all of them. The sweep
            // of the files runs in either case.
            if (auto n = pm::delete_mods(manager, profile_id, ids); n) {
                result.mods_removed += *n;
            } else {
                LOG_ERROR(kTarget, "Batch uninstall could not remove mods from {}: {}", pid, n.error().message());
                result.failed += ids.size();
            }
        }
        // Works on the profile as it was read before its entries were removed. A hash that matches
        // neither an entry nor a file adds to no count, whereas the single form answers an error
        // for it.
        if (auto swept = delete_files_by_hash(*profile, hashes.set, hashes.content_type); swept) {
            result.files_deleted += swept->deleted;
            result.failed += swept->failed;
        } else {
            LOG_ERROR(kTarget, "Batch uninstall could not sweep files for {}: {}", pid, swept.error().message());
            result.failed += hashes.set.size();
        }
    }
    phase.mark("sweep");
    LOG_INFO(kTarget, "Batch uninstall: {} mod entries, {} files, {} failed", result.mods_removed, result.files_deleted,
             result.failed);
    return result;
}

// ---------------------------------------------------------------------------------------
// Update flags

Result<void> toggle_mod_updates(const ToggleModUpdatesPayload& payload) {
    // A batch of one: the braces build a list with a single entry, so an unknown mod or a failed
    // write gives the same errors as the bulk form.
    return bulk_toggle_mod_updates(payload.profile_id, {{payload.mod_id, payload.updates_enabled}});
}

// The entries are first checked against the profile and sorted into changes, and only then
// written. One unknown id refuses the whole call before anything is changed, and a value the mod
// already holds is dropped without an error.
Result<void> bulk_toggle_mod_updates(const base::Uuid& profile_id, const std::vector<BulkModUpdateEntry>& entries) {
    const std::string pid = profile_id.to_string();
    LOG_INFO(kTarget, "Attempting to bulk toggle mod updates: profile_id={}, mod_count={}", pid, entries.size());
    auto state = internal_state();
    if (!state) {
        LOG_ERROR(kTarget, "Failed to get AppStateManager: {}", state.error().message());
        return Err(std::move(state).error());
    }
    auto& manager = *(*state)->profile_manager;
    const Profile profile = TRY(manager.get_profile(profile_id));
    std::vector<base::Uuid> missing;
    std::vector<std::pair<base::Uuid, bool>> changes;
    // Every entry is compared with the copy as read: of one mod named with both values, the
    // value it does not hold is planned once.
    for (const auto& e : entries) {
        const auto it = std::find_if(profile.mods.begin(), profile.mods.end(), [&](const Mod& m) { return m.id == e.mod_id; });
        if (it == profile.mods.end()) {
            missing.push_back(e.mod_id);
            continue;
        }
        if (it->updates_enabled == e.updates_enabled) {
            LOG_INFO(kTarget, "Mod {} in profile {} already has updates_enabled={}. Skipping.", e.mod_id.to_string(), pid,
                     e.updates_enabled);
            continue;
        }
        changes.emplace_back(e.mod_id, e.updates_enabled);
    }
    // Checked after the loop and not at the first miss, so that the answer names all the unknown
    // ids at once.
    if (!missing.empty()) {
        const std::string list = utils::debug_form::of(missing);
        LOG_WARN(kTarget, "The following mods were not found in profile {}: {}", pid, list);
        return Err(AppError::not_found(fmt::format("Some mods not found in profile: {}", list)));
    }
    if (changes.empty()) {
        LOG_INFO(kTarget, "No mods in profile {} need updating.", pid);
        return {};
    }
    auto phase = Phase::start("bulk_toggle_mod_updates");
    std::vector<std::pair<base::Uuid, std::string>> failures;
    // At most two writes, one per value, with the one that switches updates off coming last. If
    // the first fails, the second is still tried.
    for (const bool value : {true, false}) {
        std::vector<base::Uuid> ids;
        for (const auto& [id, v] : changes)
            if (v == value) ids.push_back(id);
        if (ids.empty()) continue;
        if (auto r = pm::set_mods_updates_enabled(manager, profile_id, ids, value); !r) {
            LOG_ERROR(kTarget, "Failed to toggle updates for {} mod(s) in profile {}: {}", ids.size(), pid,
                      r.error().message());
            // The write fails for the group as a whole, so each of its ids is listed with the same
            // message.
            for (const auto& id : ids) failures.emplace_back(id, r.error().message());
        }
    }
    phase.mark("bulk write");
    if (failures.empty()) {
        LOG_INFO(kTarget, "Successfully completed bulk toggle for {} mods in profile {}", entries.size(), pid);
        return {};
    }
    std::string list = "[";
    // Builds a list such as "[(id1, text1), (id2, text2)]"; the separator is left out before the
    // first pair, where `i` is 0.
    for (std::size_t i = 0; i < failures.size(); ++i)
        list += fmt::format("{}({}, {})", i ? ", " : "", failures[i].first.to_string(),
                            utils::debug_form::of(failures[i].second));
    list += "]";
    return Err(AppError::other(fmt::format("Some mod updates failed: {}", list)));
}

// ---------------------------------------------------------------------------------------
// IPC forms

namespace {
// For commands that have nothing to report: a default-made JSON value is null, and that is the
// answer on success. An error passes through unchanged.
Result<nlohmann::json> null_answer(Result<void> r) {
    if (!r) return Err(std::move(r).error());
    return nlohmann::json();
}
}  // namespace

Result<nlohmann::json> install_content_to_profile_command(const nlohmann::json& args) {
    // The innermost TRY reads the payload, so an argument of the wrong shape ends the call before
    // the install starts.
    return missing_dependencies_answer(TRY(install_content_to_profile(TRY(args::required<InstallContentPayload>(args, "payload")))));
}
Result<nlohmann::json> install_local_content_to_profile_command(const nlohmann::json& args) {
    return null_answer(install_local_content_to_profile(TRY(args::required<InstallLocalContentPayload>(args, "payload"))));
}
Result<nlohmann::json> switch_content_version_command(const nlohmann::json& args) {
    return missing_dependencies_answer(TRY(switch_content_version(TRY(args::required<SwitchContentVersionPayload>(args, "payload")))));
}
Result<nlohmann::json> update_contents_from_profile_command(const nlohmann::json& args) {
    const auto payloads = TRY(args::required<std::vector<SwitchContentVersionPayload>>(args, "payloads"));
    // Sent through `ordered_answer`, because a plain JSON object would sort the keys of the record
    // by name.
    return ordered_answer(jr::to_value(TRY(update_contents_from_profile(payloads))));
}
Result<nlohmann::json> toggle_content_from_profile_command(const nlohmann::json& args) {
    return null_answer(toggle_content_from_profile(TRY(args::required<ToggleContentPayload>(args, "payload"))));
}
Result<nlohmann::json> toggle_contents_from_profile_command(const nlohmann::json& args) {
    const auto payloads = TRY(args::required<std::vector<ToggleContentPayload>>(args, "payloads"));
    return ordered_answer(jr::to_value(TRY(toggle_contents_from_profile(payloads))));
}
Result<nlohmann::json> uninstall_content_from_profile_command(const nlohmann::json& args) {
    return null_answer(uninstall_content_from_profile(TRY(args::required<UninstallContentPayload>(args, "payload"))));
}
Result<nlohmann::json> uninstall_contents_from_profile_command(const nlohmann::json& args) {
    const auto payloads = TRY(args::required<std::vector<UninstallContentPayload>>(args, "payloads"));
    return ordered_answer(jr::to_value(TRY(uninstall_contents_from_profile(payloads))));
}
Result<nlohmann::json> toggle_mod_updates_command(const nlohmann::json& args) {
    return null_answer(toggle_mod_updates(TRY(args::required<ToggleModUpdatesPayload>(args, "payload"))));
}
Result<nlohmann::json> bulk_toggle_mod_updates_command(const nlohmann::json& args) {
    const auto payload = TRY(args::required<BulkToggleModUpdatesPayload>(args, "payload"));
    // The bulk form takes the profile id and the entries separately, so the payload is taken apart
    // here; the single form above passes its payload whole.
    return null_answer(bulk_toggle_mod_updates(payload.profile_id, payload.mod_updates));
}

}  // namespace commands::content_command
