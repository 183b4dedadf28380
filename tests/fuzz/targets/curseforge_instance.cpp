// The CurseForge App's "minecraftinstance.json" (the game, the loader, every add-on with its
// ids, fingerprint, hashes and address, the modpack), read by the adapter.
#include "launcher_instances.hpp"
#include "state/launcher_import/adapters/curseforge_app.hpp"

TDX_FUZZ_TARGET(curseforge_instance) {
    namespace li = state::launcher_import;
    static const std::filesystem::path root = tdx_fuzz::scratch_folder("curseforge_instance");
    static const std::filesystem::path instance = tdx_fuzz::launcher_instances::instance_folder(root, "Instances");
    tdx_fuzz::put_file(instance / "minecraftinstance.json", data, size);
    const li::adapters::CurseForgeAppAdapter adapter(li::UserFolders{});
    const li::LauncherRoot launcher{root, root / "Instances", li::ExternalLauncher::CurseForge};
    const auto read = adapter.read_instance(launcher, instance);
    if (!read) return 0;
    tdx_fuzz::launcher_instances::check(*read, instance);
    return 0;
}
