// ATLauncher's "instance.json" (the game version, the loader, the mods it installed, the pack
// it came from), read by the adapter.
#include "launcher_instances.hpp"
#include "state/launcher_import/adapters/atlauncher.hpp"

TDX_FUZZ_TARGET(atlauncher_instance) {
    namespace li = state::launcher_import;
    static const std::filesystem::path root = tdx_fuzz::scratch_folder("atlauncher_instance");
    static const std::filesystem::path instance = tdx_fuzz::launcher_instances::instance_folder(root, "instances");
    tdx_fuzz::put_file(instance / "instance.json", data, size);
    const li::adapters::AtLauncherAdapter adapter(li::UserFolders{});
    const li::LauncherRoot launcher{root, root / "instances", li::ExternalLauncher::AtLauncher};
    const auto read = adapter.read_instance(launcher, instance);
    if (!read) return 0;
    tdx_fuzz::launcher_instances::check(*read, instance);
    return 0;
}
