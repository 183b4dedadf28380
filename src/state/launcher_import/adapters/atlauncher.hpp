#pragma once
// ATLauncher: an "instances" folder whose instances each hold an "instance.json" with the game
// version, the loader, the mods ATLauncher installed and the modpack the instance came from.

#include "state/launcher_import/adapter.hpp"

namespace state::launcher_import::adapters {

class AtLauncherAdapter : public LauncherAdapter {
public:
    explicit AtLauncherAdapter(UserFolders folders) : folders_(std::move(folders)) {}

    ExternalLauncher kind() const override { return ExternalLauncher::AtLauncher; }
    std::vector<std::filesystem::path> candidate_roots() const override;
    std::optional<LauncherRoot> probe(const std::filesystem::path& folder) const override;
    std::vector<std::string> instance_markers() const override { return {"instance.json"}; }
    Result<ExternalInstance> read_instance(const LauncherRoot& root,
                                           const std::filesystem::path& instance_dir) const override;

private:
    UserFolders folders_;
};

}  // namespace state::launcher_import::adapters
