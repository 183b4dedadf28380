#pragma once
// The Modrinth App: a "profiles" folder and the App's own SQLite database "app.db", which is
// opened read-only (a link in its place refused), one short connection per operation, with
// fixed queries only. Two schemas are read: the current one (instances and their content
// sets, links, launch overrides and file index) and the legacy one (one "profiles" table).
// Without a readable database the listing falls back to the bare folders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/launcher_import/adapter.hpp"

namespace state::launcher_import::adapters {

// One row of either profile query.
struct ModrinthProfileRow {
    std::optional<std::string> instance_id;
    std::string path;
    std::string name;
    std::optional<std::string> icon_path;
    std::optional<std::string> game_version;
    std::optional<std::string> mod_loader;
    std::optional<std::string> mod_loader_version;
    std::optional<std::string> linked_project_id;
    std::optional<std::string> linked_version_id;
    std::optional<std::int64_t> last_played;
    std::optional<std::string> override_java_path;
    std::optional<std::vector<std::string>> override_extra_launch_args;
};

class ModrinthAppAdapter : public LauncherAdapter {
public:
    explicit ModrinthAppAdapter(UserFolders folders) : folders_(std::move(folders)) {}

    ExternalLauncher kind() const override { return ExternalLauncher::ModrinthApp; }
    std::vector<std::filesystem::path> candidate_roots() const override;
    std::optional<LauncherRoot> probe(const std::filesystem::path& folder) const override;
    std::vector<std::string> instance_markers() const override { return {}; }
    Result<ExternalInstance> read_instance(const LauncherRoot& root,
                                           const std::filesystem::path& instance_dir) const override;
    Result<std::vector<ExternalInstanceRef>> list_instances(const LauncherRoot& root) const override;
    std::uint64_t count_instances(const LauncherRoot& root) const override;

    // Every profile row of the database in the launcher folder, in the order it returns them.
    static Result<std::vector<ModrinthProfileRow>> rows(const std::filesystem::path& root);

private:
    UserFolders folders_;
};

// The instant of a stored last-played value: up to 10,000,000,000 seconds, above that
// milliseconds; none for 0, negative values and instants out of range.
std::optional<utils::Instant> modrinth_last_played(std::int64_t value);

}  // namespace state::launcher_import::adapters
