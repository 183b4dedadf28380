// Prism Launcher's and MultiMC's "mmc-pack.json" (the game and its loader as components), read
// by the adapter with the instance's "instance.cfg" beside it.
#include "launcher_instances.hpp"
#include "state/launcher_import/adapters/mmc.hpp"

// Each run replaces only the pack file in a launcher folder built once per process, then has the
// adapter read the instance; a refused file ends the run without failure.
TDX_FUZZ_TARGET(mmc_pack) {
    namespace li = state::launcher_import;
    static const std::filesystem::path root = tdx_fuzz::scratch_folder("mmc_pack");
    // Must come after root, which the lambda uses; the configuration and game folder made here
    // serve every later input.
    static const std::filesystem::path instance = [] {
        const auto dir = tdx_fuzz::launcher_instances::instance_folder(root, "instances");
        std::filesystem::create_directories(dir / "minecraft");
        const std::string cfg = "[General]\nname=Pack\nManagedPack=true\nManagedPackType=flame\nManagedPackID=12\n";
        tdx_fuzz::put_file(dir / "instance.cfg", reinterpret_cast<const std::uint8_t*>(cfg.data()), cfg.size());
        return dir;
    }();
    tdx_fuzz::put_file(instance / "mmc-pack.json", data, size);
    const li::adapters::MmcAdapter adapter(li::UserFolders{}, "prismlauncher.cfg", li::ExternalLauncher::PrismLauncher);
    const li::LauncherRoot launcher{root, root / "instances", li::ExternalLauncher::PrismLauncher};
    const auto read = adapter.read_instance(launcher, instance);
    if (!read) return 0;
    tdx_fuzz::launcher_instances::check(*read, instance);
    // Stricter than the shared check, which would also accept the instance folder itself or any
    // other folder below it.
    tdx_fuzz::require(read->game_dir == instance / "minecraft", "the game folder is the instance's \"minecraft\"");
    return 0;
}
