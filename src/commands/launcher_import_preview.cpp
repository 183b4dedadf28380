/*
 * Builds the report a user sees before importing an instance. It reads the instance through its
 * launcher's adapter, plans the copy for the chosen folder groups, and gathers the mod jars either
 * with a platform lookup or by plain discovery. The launch settings are then screened, and
 * everything skipped or cut short becomes a warning string. The profile list is searched last for
 * an earlier import of the same folder.
 */
#include "commands/launcher_import_preview.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/launcher_import/detect.hpp"
#include "state/launcher_import/icon.hpp"
#include "state/launcher_import/resolve.hpp"
#include "state/profiles/profile_screening.hpp"
#include "state/state_manager.hpp"
#include "utils/text_case.hpp"

namespace commands::launcher_import_preview {

namespace ps = state::profile_state;

namespace {

// Names left out that the preview lists one by one; the rest are counted.
constexpr std::size_t kMaxLeftOutWarnings = 50;

}  // namespace

std::optional<utils::Instant> already_imported_at(state::ProfileManager& manager, std::string_view instance_dir) {
    auto profiles = manager.list_profiles();
    // An unreadable profile list counts as no earlier import, so it cannot make the preview fail.
    if (!profiles) return std::nullopt;
    const std::string wanted = utils::ascii_lowercase(instance_dir);
    for (const auto& profile : *profiles) {
        const auto it = profile.extra.find(std::string(li::kImportedFromKey));
        if (it == profile.extra.end()) continue;
        // The stored value goes through text to become the JSON type that `from_value` reads.
        auto record = jr::from_value<li::ImportedFrom>(jr::Json::parse(it->second.dump()));
        // A damaged record is passed over, so it cannot hide a good one in a later profile.
        if (!record) continue;
        // Both sides are lowercased, so "/Games/Pack" matches a record of "/games/pack".
        // Separators are compared as they stand: a trailing slash makes a different folder.
        if (utils::ascii_lowercase(record->instanceDir) == wanted) return record->importedAt;
    }
    return std::nullopt;
}

Result<ExternalInstancePreview> preview_instance(const state::State& shared, const PreviewExternalInstanceParams& params) {
    const auto instance =
        TRY(li::read_instance(li::UserFolders{}, params.launcher, params.root, params.instanceDir));
    const li::ImportSelection selection = params.selection.value_or(li::ImportSelection{});
    const li::CopyPlan plan = li::build_plan(instance.game_dir, selection, li::ImportSelection{});
    const auto& ref = instance.instance;

    ExternalInstancePreview out;
    std::vector<li::DiscoveredJar> jars;
    bool truncated = false;
    // The lookup needs a game version, so an instance without one takes the plain branch even when
    // `resolveMods` is true.
    if (params.resolveMods.value_or(false) && ref.gameVersion) {
        const auto resolved =
            li::resolve_instance_mods(instance, *ref.gameVersion, *shared.import_resolutions, *shared.resolved_by_sha1);
        jars = resolved->jars;
        truncated = resolved->truncated;
        out.provenance = resolved->provenance;
    } else {
        auto discovery = li::discover_jars(instance.game_dir);
        jars = std::move(discovery.jars);
        truncated = discovery.truncated;
        // Nothing was looked up on this branch, so the provenance must not read as a full result.
        out.provenance.incomplete = true;
    }
    // A jar list that was cut short makes even a finished lookup partial.
    if (truncated) out.provenance.incomplete = true;

    out.launcher = params.launcher;
    out.launcherDisplayName = std::string(li::display_name(params.launcher));
    out.root = params.root;
    out.instanceDir = params.instanceDir;
    out.suggestedName = ref.name;
    out.suggestedGroup = std::string(li::default_group(params.launcher));
    out.gameVersion = ref.gameVersion;
    out.loader = ref.loader;
    out.loaderVersion = ref.loaderVersion;
    out.modCount = jars.size();
    out.disabledModCount = static_cast<std::uint64_t>(
        std::count_if(jars.begin(), jars.end(), [](const li::DiscoveredJar& jar) { return !jar.enabled; }));
    out.buckets = plan.buckets;
    // `totalBytes` covers every bucket whether selected or not, while `selectedBytes` starts from
    // the plan's own total.
    for (const auto& bucket : plan.buckets) out.totalBytes += bucket.bytes;
    out.selectedBytes = plan.total_bytes;
    // The mods bucket is added apart from the plan's total: a plan of 300 bytes and a selected
    // mods bucket of 200 give 500.
    if (li::includes(selection, "mods"))
        for (const auto& bucket : plan.buckets)
            if (bucket.key == "mods") out.selectedBytes += bucket.bytes;
    if (instance.icon) out.icon = li::as_image_source(*instance.icon);

    // These settings are built for the screening alone. The cleaned result is dropped and the
    // findings stay in `out.security`; nothing is saved to a profile.
    ps::ProfileSettings settings;
    settings.java_path = instance.java_path;
    settings.use_custom_java_path = instance.java_path.has_value();
    settings.extra_game_args = instance.launch_args;
    settings.custom_jvm_args = instance.jvm_args;
    (void)state::profile_screening::sanitize_settings(std::move(settings), out.security);

    out.executableContent = pack_preview::scan_executable_content(plan.executables, {""});
    // The reference is a variant: whatever is not Modrinth is read as CurseForge, and `std::get`
    // would throw on a third kind. A CurseForge project 123 becomes "curseforge:123".
    if (instance.managed_pack) {
        if (const auto* m = std::get_if<li::ManagedPackRef::Modrinth>(&instance.managed_pack->value))
            out.managedPack = "modrinth:" + m->project_id;
        else
            out.managedPack = "curseforge:" + std::to_string(std::get<li::ManagedPackRef::CurseForge>(instance.managed_pack->value).project_id);
    }
    out.warnings = instance.warnings;
    for (const auto& link : plan.symlinks) out.warnings.push_back("skipped_symlink:" + link);
    if (plan.truncated) out.warnings.emplace_back("copy_plan_truncated");
    // What the import would leave out for its name: files one by one, folders with their count.
    for (std::size_t i = 0; i < plan.left_out.size() && i < kMaxLeftOutWarnings; ++i) {
        const auto& entry = plan.left_out[i];
        out.warnings.push_back(entry.folder ? fmt::format("left_out_folder:{}:{}", entry.files, entry.relative)
                                            : "left_out_name:" + entry.relative);
    }
    // With 53 names left out, 50 are listed and this adds "left_out_more:3"; with exactly 50
    // nothing is added.
    if (plan.left_out.size() > kMaxLeftOutWarnings)
        out.warnings.push_back(fmt::format("left_out_more:{}", plan.left_out.size() - kMaxLeftOutWarnings));
    out.alreadyImportedAt = already_imported_at(*shared.profile_manager, params.instanceDir);
    return out;
}

}  // namespace commands::launcher_import_preview
