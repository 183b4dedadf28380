#pragma once
// Prism Launcher and MultiMC, which share one layout: the launcher's configuration file and
// an instances folder whose instances hold "instance.cfg" (settings) and "mmc-pack.json" (the
// game and its loader as components).

#include <string>

#include "state/launcher_import/adapter.hpp"

namespace state::launcher_import::adapters {

class MmcAdapter : public LauncherAdapter {
public:
    // ("prismlauncher.cfg", PrismLauncher) or ("multimc.cfg", MultiMc).
    MmcAdapter(UserFolders folders, std::string cfg_file, ExternalLauncher kind);

    ExternalLauncher kind() const override { return kind_; }
    std::vector<std::filesystem::path> candidate_roots() const override;
    std::optional<LauncherRoot> probe(const std::filesystem::path& folder) const override;
    std::vector<std::string> instance_markers() const override { return {"instance.cfg", "mmc-pack.json"}; }
    Result<ExternalInstance> read_instance(const LauncherRoot& root,
                                           const std::filesystem::path& instance_dir) const override;

private:
    UserFolders folders_;
    std::string cfg_file_;
    ExternalLauncher kind_;
};

// Whether the instances folder stays inside the launcher folder, both normalised by name only
// ("." dropped, ".." removing the last kept component).
bool stays_inside(const std::filesystem::path& instances, const std::filesystem::path& folder);

}  // namespace state::launcher_import::adapters
