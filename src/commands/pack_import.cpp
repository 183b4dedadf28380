/*
 * Imports a pack archive in a fixed order: check the path and the disk space, pick an importer by
 * extension, apply the dialog's choices to the saved profile, then announce it. The own format is
 * opened twice, first for profile.json and then for the overrides, so a refused profile ends the
 * import before a folder is claimed. A guard holds the claimed folder until the profile is saved.
 * The dialog's choices come after saving, so trouble there is logged and the import still
 * succeeds.
 */
#include "commands/pack_import.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "base/debug_text.hpp"
#include "commands/command_args.hpp"
#include "commands/curseforge_modpack.hpp"
#include "commands/mrpack_import.hpp"
#include "commands/pack_import_steps.hpp"
#include "error/try.hpp"
#include "integrations/mrpack.hpp"
#include "state/event_state.hpp"
#include "state/profiles/profile_screening.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/trash_utils.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/pack_extract.hpp"
#include "utils/path_utils.hpp"
#include "utils/saturating.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::pack_import {

namespace {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
namespace px = utils::pack_extract;
using pack_import_steps::send_import_progress;

constexpr std::string_view kTarget = "integrations::tandel_packs";
constexpr std::string_view kCommandTarget = "commands::profile_command";
// The largest "profile.json" that is read.
constexpr std::uint64_t kMaxProfileBytes = 8ull * 1024 * 1024;

// Text made only of whitespace comes back empty, which apply_import_overrides relies on to detect
// blank input. The casts are needed because std::isspace is undefined for negative values, and
// bytes of non-ASCII text are negative where char is signed.
std::string trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Returns the text of profile.json without parsing it. The raw entry name has to match exactly, so
// a profile.json inside a subfolder of the archive does not count.
Result<std::string> read_profile_json(const fs::path& archive) {
    auto z = px::open_zip(archive);
    if (!z) {
        // The io flag separates a file that could not be opened, whose errno goes into the error,
        // from one that could not be read as a zip, which has only a text.
        if (z.error().io) {
            LOG_ERROR(kTarget, "Failed to open tandelpack file for profile.json {}: {}", archive.string(), z.error().text);
            return Err(AppError::io_errno(z.error().err, archive.string()));
        }
        LOG_ERROR(kTarget, "Failed to read tandelpack as ZIP for profile.json: {}", z.error().text);
        return Err(AppError::other(fmt::format("Failed to read tandelpack zip for profile.json: {}", z.error().text)));
    }
    std::optional<zip_uint64_t> entry;
    const std::size_t count = px::entry_count(z->get());
    // The scan ends at the first match, so if the name occurs twice the entry with the lower index
    // is used.
    for (zip_uint64_t i = 0; i < count && !entry; ++i)
        if (px::raw_name(z->get(), i) == "profile.json") entry = i;
    if (!entry) {
        LOG_ERROR(kTarget, "profile.json not found in archive: {}", archive.string());
        return Err(AppError::other("profile.json not found in archive"));
    }
    auto bytes = px::read_entry(z->get(), *entry, kMaxProfileBytes);
    if (!bytes) {
        if (bytes.error().open_failed) {
            LOG_ERROR(kTarget, "Failed to get entry reader for profile.json: {}", bytes.error().text);
            return Err(AppError::other(fmt::format("Failed to read profile.json entry: {}", bytes.error().text)));
        }
        // This text states the value of kMaxProfileBytes in words, so the two have to change
        // together.
        const std::string why = bytes.error().too_large ? "larger than 8 MiB" : bytes.error().text;
        LOG_ERROR(kTarget, "Failed to read profile.json content: {}", why);
        return Err(AppError::other(fmt::format("Zip entry read error: {}", why)));
    }
    // The importer hands this text straight to the profile parser, so invalid bytes are turned
    // away here with an error of their own.
    if (!utils::is_valid_utf8(*bytes)) {
        LOG_ERROR(kTarget, "Failed to convert profile.json to string: {}", "invalid utf-8 sequence");
        return Err(AppError::other("profile.json content is not valid UTF-8: invalid utf-8 sequence"));
    }
    return std::move(*bytes);
}

// The own pack's overrides log under its own texts.
constexpr px::ExtractTexts kOverrideTexts{
    .non_utf8_name = "Non UTF-8 filename at index {} during overrides listing",
    .empty_path = "Skipping empty sanitized relative path for tandelpack override entry: {} (original relative: {})",
    .queueing = "Overrides Task: Queueing concurrent streaming for '{}' -> {} (Size: {} bytes)",
    .dir_permit = "Overrides Task: Failed to acquire semaphore for dir {}: {}",
    .file_permit = "Overrides Task: Failed to acquire semaphore for '{}': {}",
    .creating_dir = "Overrides Task: Creating directory: {}",
    .create_dir_failed = "Overrides Task: Failed to create directory {}: {}",
    .parent_failed = "Overrides Task: Failed to create parent for '{0}': {2}",
    .entry_reader_failed = "Overrides Task: Failed to get entry reader for '{}' (index {}): {}",
    .create_file_failed = "Overrides Task: Failed to create dest file {}: {}",
    .stream_failed = "Overrides Task: Failed to stream for '{}' to {}: {}",
    .streamed = "Overrides Task: Streamed {} bytes for: {}",
    .join_failed = "Error joining override extraction tasks for tandelpack: {}",
    .join_error = "Tandelpack override extraction tasks panicked: {}",
};

// Works in two passes: the plan lists the entries below overrides/ with their target paths, then
// the extraction carries it out inside the instance folder. An archive without overrides is a
// success and leaves the folder as it was claimed.
Result<void> extract_tandelpack_overrides(const fs::path& archive, const fs::path& instance,
                                          std::optional<base::Uuid> event_id) {
    auto z = px::open_zip(archive);
    if (!z) {
        if (z.error().io) {
            LOG_ERROR(kTarget, "Failed to open tandelpack file for overrides listing {}: {}", archive.string(),
                      z.error().text);
            return Err(AppError::io_errno(z.error().err, archive.string()));
        }
        LOG_ERROR(kTarget, "Failed to read tandelpack as ZIP for overrides listing: {}", z.error().text);
        return Err(AppError::other(fmt::format("Failed to read tandelpack zip for overrides: {}", z.error().text)));
    }
    LOG_INFO(kTarget, "Found {} entries in tandelpack. Preparing concurrent streaming for overrides...",
             px::entry_count(z->get()));
    // The lambda receives what follows the prefix, so overrides/config/a.txt arrives as
    // config/a.txt. It uses the path function of the mrpack module, so both formats follow one
    // rule for target paths.
    const px::OverridePlan plan = px::plan_overrides(
        z->get(), {kTarget, {"overrides/"},
                   [](std::string_view rest) {
                       return integrations::mrpack::override_entry_path(rest, "tandelpack override path");
                   },
                   kOverrideTexts});
    if (plan.jobs.empty()) {
        LOG_INFO(kTarget, "No override files found or queued for extraction in tandelpack.");
        return {};
    }
    LOG_INFO(kTarget, "Waiting for {} override extraction tasks to complete...", plan.jobs.size());
    // The state may be absent here; the hooks then carry a null semaphore.
    const auto state = state::State::try_get();
    px::ExtractHooks hooks;
    hooks.log_target = kTarget;
    hooks.texts = kOverrideTexts;
    hooks.semaphore = state ? state->io_semaphore : nullptr;
    // Progress is measured against the number of files and not the number of jobs, because the
    // callback below reports finished files. The check for a total above zero also keeps its
    // division valid.
    const std::size_t total = plan.files;
    if (event_id && total > 0) {
        // Held by shared_ptr so that copies of the callback share one throttle and the 100 ms
        // spacing holds across them.
        auto throttle = std::make_shared<state::ProgressThrottle>(std::chrono::milliseconds(100));
        hooks.on_file_done = [throttle, event_id, total](std::size_t done) {
            if (!throttle->should_emit()) return;
            // Maps the finished share onto 0.25 to 0.90: 50 of 100 files give 0.5 * 0.65 + 0.25 =
            // 0.575. The throttle may swallow the last file's event, but the importer sends 0.9
            // itself once extraction is over.
            send_import_progress(event_id, static_cast<double>(done) / static_cast<double>(total) * 0.65 + 0.25,
                                 fmt::format("Extracting files... ({}/{})", done, total));
        };
    }
    // The open archive is given away here, so z must not be used afterwards; whatever needs it,
    // such as the plan, has to come earlier.
    TRY(px::extract_overrides(std::move(*z), plan.jobs, instance, hooks));
    LOG_INFO(kTarget, "Successfully extracted all queued overrides for tandelpack.");
    return {};
}

}  // namespace

// Loads the saved profile, edits that copy and writes the whole record back, so it can only run
// once the import has stored the profile under this id.
void apply_import_overrides(const base::Uuid& id, const ImportOverrides& o) {
    std::optional<std::string> name;
    if (o.name) {
        name = trim(*o.name);
        if (name->empty()) name.reset();
    }
    // Unlike the name, a blank group stays present as an empty string, because it is a request to
    // remove the group. An absent value means the group is left alone.
    std::optional<std::string> group;
    if (o.group) group = trim(*o.group);
    // With nothing to change, the profile is neither loaded nor written again.
    if (!name && !group && !o.tandel_pack_id && !o.clear_tandel_pack) return;
    const auto state = state::State::get();
    auto profile = state->profile_manager->get_profile(id);
    if (!profile) {
        LOG_ERROR(kCommandTarget, "Cannot apply import overrides for {}: {}", id.to_string(), profile.error().message());
        return;
    }
    if (name) profile->name = *name;
    if (group) {
        if (group->empty()) profile->group.reset();
        else profile->group = *group;
    }
    if (o.clear_tandel_pack) profile->selected_tandel_pack_id.reset();
    else if (o.tandel_pack_id) profile->selected_tandel_pack_id = o.tandel_pack_id;
    if (auto r = state->profile_manager->update_profile(id, std::move(*profile)); !r)
        LOG_ERROR(kCommandTarget, "Failed to apply import overrides for {}: {}", id.to_string(), r.error().message());
}

// The order of steps matters. Everything that can refuse the profile comes before the folder is
// claimed, and the record is saved only after the files are in place, so a stored profile does not
// point at a half-extracted folder.
Result<base::Uuid> import_tandelpack_as_profile(const fs::path& archive, std::optional<base::Uuid> event_id) {
    LOG_INFO(kTarget, "Starting import process for tandelpack: {}", archive.string());
    const auto state = state::State::get();
    send_import_progress(event_id, 0.05, "Reading profile data...");
    const std::string text = TRY(read_profile_json(archive));
    auto screened = state::profile_screening::parse_untrusted_profile(text);
    if (!screened) {
        LOG_ERROR(kTarget, "Failed to parse profile.json: {}", screened.error().message());
        return Err(screened.error());
    }
    auto [profile, report] = std::move(*screened);
    // A report with findings does not stop the import: the screened profile is used and the
    // findings are logged. Only a screening error or a failed version check refuses the pack.
    if (!report.is_clean()) LOG_WARN(kTarget, "Sanitized untrusted tandelpack {}: {}", archive.string(), report.debug());
    // The versions name folders and files of the install: refused unless plainly safe.
    TRY(utils::import_safety::check_pack_versions(profile.game_version, profile.loader_version));

    // The file name takes precedence over the name stored in the pack: "Sky Pack.tandelpack" gives
    // "Sky Pack". The stored name is used only if the stem is missing or is not valid UTF-8.
    const std::string stem = archive.stem().string();
    if (archive.has_stem() && utils::is_valid_utf8(stem)) {
        LOG_INFO(kTarget, "Using tandelpack filename as profile name: {}", stem);
        profile.name = stem;
    }
    LOG_INFO(kTarget, "Parsed profile data: Name='{}', Game Version={}, Loader={}", profile.name, profile.game_version,
             ps::debug_name(profile.loader));
    send_import_progress(event_id, 0.15, fmt::format("Parsed profile '{}'", profile.name));

    // The sanitized name is both the profile's name and the wished folder name. If nothing is left
    // of it, claim_profile_folder replaces both with the prefix and a timestamp. The name is
    // passed by value there, so changing profile.name inside does not disturb the argument.
    profile.name = utils::import_safety::sanitize_file_name(profile.name, utils::import_safety::FileNameRules::Plain);
    const fs::path instance =
        TRY(pack_import_steps::claim_profile_folder(profile, profile.name, "imported-tandelpack-", kTarget));
    // From here on the folder belongs to this import: a failure moves it to the trash.
    utils::trash_utils::TrashUnlessKept claimed(instance, "profiles");
    // Identity, dates, install state and sync packs in the record describe the exporting
    // installation, so they are set afresh. The new id lets the same pack be imported more than
    // once. The path is already right, since the claim has set it.
    profile.id = base::Uuid::new_v4();
    profile.created = utils::Instant::now();
    profile.last_played.reset();
    profile.state = ps::ProfileState::NotInstalled;
    profile.sync_pack_ids.clear();
    LOG_INFO(kTarget, "Prepared new profile with path: {}", profile.path);

    send_import_progress(event_id, 0.25, "Extracting files...");
    LOG_INFO(kTarget, "Extracting overrides to profile directory: {} using concurrent streaming...", instance.string());
    TRY(extract_tandelpack_overrides(archive, instance, event_id));
    // Has to follow the extraction, because it looks for the jars on disk, and it comes before
    // saving so that a failed move still sends the folder to the trash.
    TRY(pack_import_steps::move_shipped_jars_to_own_folder(instance, kTarget));

    send_import_progress(event_id, 0.9, "Saving profile...");
    const auto id = TRY(state->profile_manager->create_profile(std::move(profile)));
    // The guard is released only after the profile is stored; each early return above leaves it
    // armed. Moving this line up would leave an orphaned folder behind when saving fails.
    claimed.keep();
    LOG_INFO(kTarget, "Successfully created and saved profile with ID: {}", id.to_string());
    send_import_progress(event_id, 1.0, "Import complete!");
    return id;
}

// The importer is chosen by extension alone; the content is first looked at by the importer
// itself. Errors up to and including the import are returned, while those of the later steps are
// only logged.
Result<base::Uuid> import_profile(const fs::path& path, std::optional<base::Uuid> event_id,
                                  const ImportOverrides& overrides) {
    LOG_INFO(kCommandTarget, "Executing import_profile command with file_path: {}", path.string());
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        LOG_ERROR(kCommandTarget, "File path does not exist: {}", path.string());
        return Err(AppError::other(fmt::format("File not found at path: {}", path.string())));
    }
    const auto size = fs::file_size(path, ec);
    if (ec) {
        LOG_ERROR(kCommandTarget, "Failed to get file metadata for {}: {}", path.string(), ec.message());
        return Err(AppError::io(ec, path.string()));
    }
    // A rough allowance for the archive plus its unpacked files: a 200 MB pack asks for 600 MB.
    // Saturating multiplication keeps a huge size from wrapping round to a small requirement that
    // would pass the check.
    const std::uint64_t required = utils::saturating_mul(size, std::uint64_t{3});
    const fs::path root = ps::default_profile_path();
    LOG_INFO(kCommandTarget, "Checking disk space: file size = {} bytes, estimated required = {} bytes", size, required);
    // Created first because the space check below is given this folder, which may not exist before
    // the first profile.
    fs::create_directories(root, ec);
    TRY(utils::disk_space_utils::DiskSpaceUtils::ensure_space_for_download(root, required, 0.1));
    (void)state::State::get();
    LOG_INFO(kCommandTarget, "Processing modpack file: {}. Triggering processing...", path.string());

    // The extension includes its dot, which substr(1) removes: "Pack.MRPACK" becomes "mrpack". The
    // has_extension check is needed because substr(1) on an empty string throws.
    const std::string ext = path.has_extension() ? utils::to_lowercase(path.extension().string().substr(1)) : "";
    base::Uuid id;
    if (ext == "mrpack") {
        LOG_INFO(kCommandTarget, "File extension is .mrpack, proceeding with mrpack processing.");
        // A local file has no known project or version, and with no download beforehand the import
        // covers the whole progress scale from 0.0 to 1.0.
        id = TRY(mrpack_import::import_mrpack_as_profile(path, event_id, std::nullopt, std::nullopt, 0.0, 1.0));
    } else if (ext == "tandelpack") {
        LOG_INFO(kCommandTarget, "File extension is .tandelpack, proceeding with tandelpack processing.");
        id = TRY(import_tandelpack_as_profile(path, event_id));
    } else if (ext == "zip") {
        LOG_INFO(kCommandTarget, "File extension is .zip, proceeding with CurseForge modpack processing.");
        id = TRY(curseforge_modpack::import_curseforge_pack_as_profile(path, std::nullopt, std::nullopt, 0.0, 1.0,
                                                                       event_id));
    } else {
        LOG_ERROR(kCommandTarget, "Selected file has an invalid extension: {}", path.extension().string());
        return Err(AppError::other("Invalid file type selected. Please select a .mrpack, .tandelpack, or .zip file."));
    }
    apply_import_overrides(id, overrides);
    // Sent after the overrides, so that a listener reloading the profile finds its final name and
    // group. The profile already exists at this point, so a failed event does not fail the
    // command.
    if (auto state = state::State::try_get(); state && state->event_state)
        if (auto r = state->event_state->trigger_profile_update(id); !r)
            LOG_ERROR(kCommandTarget, "Failed to emit TriggerProfileUpdate event for new profile {}: {}", id.to_string(),
                      r.error().message());
    return id;
}

Result<nlohmann::json> import_profile_command(const nlohmann::json& args) {
    const auto path = TRY(args::required<std::string>(args, "filePathStr"));
    const auto event_text = TRY(args::optional<std::string>(args, "eventId"));
    ImportOverrides o;
    o.name = TRY(args::optional<std::string>(args, "nameOverride"));
    o.group = TRY(args::optional<std::string>(args, "groupOverride"));
    o.tandel_pack_id = TRY(args::optional<std::string>(args, "tandelPackId"));
    o.clear_tandel_pack = TRY(args::optional<bool>(args, "clearTandelPack")).value_or(false);
    std::optional<base::Uuid> event_id;
    // An eventId that does not parse leaves this empty, and the import then runs without progress
    // events.
    if (event_text) event_id = base::Uuid::parse(*event_text);
    const auto id = TRY(import_profile(fs::path(path), event_id, o));
    return nlohmann::json(id.to_string());
}

}  // namespace commands::pack_import
