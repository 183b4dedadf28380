#pragma once
// The CurseForge App: an "Instances" folder whose instances each hold a
// "minecraftinstance.json" with the game version, the loader, every add-on the App installed
// (with CurseForge ids, fingerprint, SHA-1 and download address) and the modpack.

#include "state/launcher_import/adapter.hpp"

namespace state::launcher_import::adapters {

class CurseForgeAppAdapter : public LauncherAdapter {
public:
    explicit CurseForgeAppAdapter(UserFolders folders) : folders_(std::move(folders)) {}

    ExternalLauncher kind() const override { return ExternalLauncher::CurseForge; }
    std::vector<std::filesystem::path> candidate_roots() const override;
    std::optional<LauncherRoot> probe(const std::filesystem::path& folder) const override;
    std::vector<std::string> instance_markers() const override { return {"minecraftinstance.json"}; }
    Result<ExternalInstance> read_instance(const LauncherRoot& root,
                                           const std::filesystem::path& instance_dir) const override;

private:
    UserFolders folders_;
};

}  // namespace state::launcher_import::adapters
