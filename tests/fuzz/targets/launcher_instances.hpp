#pragma once
// What the fuzz targets of the other launchers' instance files share: a launcher folder with
// one instance folder in the target's scratch folder, and the rules every read instance keeps.
#include <filesystem>
#include <string>

#include "fuzz_input.hpp"
#include "state/launcher_import/model.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/json_record.hpp"

namespace tdx_fuzz::launcher_instances {

// `root`/`instances`/"inst", made once per process.
inline std::filesystem::path instance_folder(const std::filesystem::path& root, const char* instances) {
    const std::filesystem::path dir = root / instances / "inst";
    std::filesystem::create_directories(dir);
    return dir;
}

// The rules of a read instance: its declared mods name one plain file each, its game folder is
// the instance folder or below it, and its listing record survives its own JSON form.
inline void check(const state::launcher_import::ExternalInstance& read, const std::filesystem::path& instance) {
    for (const auto& mod : read.declared_mods)
        require(!utils::import_safety::check_content_file_name(mod.file_name), "a declared mod names one plain file");
    const std::string game = read.game_dir.string();
    require(game == instance.string() || game.starts_with(instance.string() + "/"), "the game folder is inside the instance");
    const auto again = jr::from_text<state::launcher_import::ExternalInstanceRef>(jr::to_text(read.instance));
    require(again.has_value(), "the listing record reads back");
    require(again->name == read.instance.name, "the name reads back");
    (void)read.instance.loader_kind();
}

}  // namespace tdx_fuzz::launcher_instances
