/*
 * Finds other launchers by putting folders before a list of adapters, each of which probes a
 * folder and counts its instances. scan_all tries the adapters' own default places in parallel and
 * then merges the finds in one thread, while identify_launcher_at tries a folder given by the
 * caller. open and read_instance start from a known launcher instead and probe the folder anew.
 * The adapters are built afresh for each call, so no state is shared between calls.
 */
#include "state/launcher_import/detect.hpp"

#include <set>

#include <fmt/format.h>

#include "error/try.hpp"
#include "state/launcher_import/adapters/atlauncher.hpp"
#include "state/launcher_import/adapters/curseforge_app.hpp"
#include "state/launcher_import/adapters/mmc.hpp"
#include "state/launcher_import/adapters/modrinth_app.hpp"
#include "tandel_logging/log.hpp"
#include "utils/runtime.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view T = "launcher_import::detect";

}  // namespace

// The order matters to callers: identify_launcher_at takes the first match, and scan_all keeps the
// earlier adapter's record of a folder found twice. One adapter class serves two launchers, told
// apart by the config file name.
std::vector<std::unique_ptr<LauncherAdapter>> all_adapters(const UserFolders& folders) {
    std::vector<std::unique_ptr<LauncherAdapter>> out;
    out.push_back(std::make_unique<adapters::ModrinthAppAdapter>(folders));
    out.push_back(std::make_unique<adapters::CurseForgeAppAdapter>(folders));
    out.push_back(std::make_unique<adapters::MmcAdapter>(folders, "prismlauncher.cfg", ExternalLauncher::PrismLauncher));
    out.push_back(std::make_unique<adapters::MmcAdapter>(folders, "multimc.cfg", ExternalLauncher::MultiMc));
    out.push_back(std::make_unique<adapters::AtLauncherAdapter>(folders));
    return out;
}

DetectedLauncher describe(const LauncherAdapter& adapter, const LauncherRoot& root, bool auto_detected) {
    return DetectedLauncher{root.launcher,
                            std::string(display_name(root.launcher)),
                            utils::path_text(root.root),
                            utils::path_text(root.instances_dir),
                            adapter.count_instances(root),
                            auto_detected};
}

std::vector<DetectedLauncher> scan_all(const UserFolders& folders) {
    const auto list = all_adapters(folders);
    // Each adapter's places one after another, the adapters side by side.
    std::vector<utils::Task<std::vector<DetectedLauncher>>> tasks;
    for (const auto& adapter : list) {
        // The task holds a bare pointer; `list` owns the adapter and outlives the tasks, which are
        // joined below.
        const LauncherAdapter* a = adapter.get();
        tasks.push_back(utils::Runtime::global().spawn([a] {
            std::vector<DetectedLauncher> found;
            for (const auto& candidate : a->candidate_roots()) {
                if (!path_exists(candidate)) continue;
                if (auto root = a->probe(candidate)) found.push_back(describe(*a, *root, true));
            }
            return found;
        }));
    }
    std::vector<DetectedLauncher> joined;
    // Joined in adapter order, not in order of finishing, so the result does not depend on timing.
    // A task without a result costs only its own adapter's finds.
    for (auto& task : tasks) {
        auto found = task.join();
        if (!found) continue;
        for (auto& record : *found) joined.push_back(std::move(record));
    }
    std::vector<DetectedLauncher> out;
    std::set<std::string> seen;
    for (auto& record : joined) {
        // Dropped before its key is noted, so an empty record cannot hide a later adapter's record
        // of the same folder that does have instances.
        if (record.instanceCount == 0) {
            LOG_DEBUG(T, "Skipping empty launcher root '{}'", record.root);
            continue;
        }
        std::error_code ec;
        const fs::path real = fs::canonical(fs::path(record.root), ec);
        // Two paths that lead to one folder through a link get the same key. When the path cannot
        // be resolved, the recorded text serves as the key.
        const std::string key = utils::ascii_lowercase(ec ? record.root : utils::path_text(real));
        if (!seen.insert(key).second) continue;
        out.push_back(std::move(record));
    }
    return out;
}

std::optional<DetectedLauncher> identify_launcher_at(const UserFolders& folders, const fs::path& path) {
    std::vector<fs::path> candidates{path};
    std::string text = path.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    // Needs the trailing slashes gone: the parent of "/a/b/" would be "/a/b", the same folder
    // again, while "/a/b" gives "/a". For "/" or a bare name no second candidate is added.
    const fs::path parent = fs::path(text).parent_path();
    if (!parent.empty() && parent != fs::path(text)) candidates.push_back(parent);
    // Adapters form the outer loop, so an earlier adapter that knows the parent wins over a later
    // one that knows the folder itself.
    for (const auto& adapter : all_adapters(folders))
        for (const auto& candidate : candidates)
            if (auto root = adapter->probe(candidate)) {
                auto record = describe(*adapter, *root, false);
                // A match without instances does not end the search; the parent and the remaining
                // adapters still get their turn.
                if (record.instanceCount > 0) return record;
            }
    return std::nullopt;
}

Result<OpenedLauncher> open(const UserFolders& folders, ExternalLauncher launcher, const fs::path& folder) {
    for (auto& adapter : all_adapters(folders)) {
        if (adapter->kind() != launcher) continue;
        auto root = adapter->probe(folder);
        if (!root)
            return Err(AppError::other(fmt::format("'{}' does not look like a {} folder", utils::path_text(folder),
                                                   display_name(launcher))));
        // The adapter moves out of the local list to the caller together with the root it probed;
        // the other adapters are destroyed on return.
        return OpenedLauncher{std::move(adapter), std::move(*root)};
    }
    return Err(AppError::other(fmt::format("No importer for launcher '{}'", as_str(launcher))));
}

Result<ExternalInstance> read_instance(const UserFolders& folders, ExternalLauncher launcher, const fs::path& root,
                                       const fs::path& instance_dir) {
    const auto opened = TRY(open(folders, launcher, root));
    return opened.adapter->read_instance(opened.root, instance_dir);
}

}  // namespace state::launcher_import
