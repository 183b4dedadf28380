// The launcher's skin files as it finds them on disk: the skin library
// ("minecraft_skins.json", saved by its own writer) and the store of the skins last applied per
// player ("active_skins.json"), each loaded by its manager and saved again; and a skin source
// as the interface sends it.
#include <filesystem>
#include <fstream>

#include "fuzz_input.hpp"
#include "state/accounts/active_skin_state.hpp"
#include "state/accounts/skin_state.hpp"
#include "utils/mc_utils.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& skin_files_folder() {
    static const fs::path folder = tdx_fuzz::scratch_folder("skin_files");
    return folder;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TDX_FUZZ_TARGET(skin_files) {
    const fs::path& folder = skin_files_folder();
    // Leftovers of the last input (a file set aside as unreadable) go first.
    fs::remove_all(folder);
    fs::create_directories(folder);
    utils::ManualClock clock;

    const fs::path library_path = folder / "minecraft_skins.json";
    tdx_fuzz::put_file(library_path, data, size);
    {
        state::SkinManager library(library_path, clock);
        const auto skins = library.get_all_skins();
        if (library.save_skins()) {
            // The library's own writer writes what the record writer would, and it reads back.
            const std::string saved = contents(library_path);
            tdx_fuzz::require(saved == jr::to_text(state::SkinDatabase{skins}, true),
                              "the skin library is saved as the record writer writes it");
            auto again = jr::from_text<state::SkinDatabase>(saved);
            tdx_fuzz::require(again && again->skins == skins, "a saved skin library reads back the same");
        }
    }

    const fs::path active_path = folder / "active_skins.json";
    tdx_fuzz::put_file(active_path, data, size);
    {
        state::ActiveSkinManager active(active_path, clock);
        if (active.ensure_loaded() && active.save()) {
            auto again = jr::from_text<state::ActiveSkinDatabase>(contents(active_path));
            tdx_fuzz::require(again.has_value(), "a saved active skin store reads back");
            for (const auto& [key, skin] : again->skins) (void)active.get(key);
        }
    }

    if (auto source = jr::from_text<utils::mc_utils::SkinSource>(tdx_fuzz::text(data, size))) {
        (void)utils::mc_utils::debug_form(*source);
        auto again = jr::from_text<utils::mc_utils::SkinSource>(jr::to_text(*source));
        tdx_fuzz::require(again && again->value.index() == source->value.index(), "a skin source reads back its kind");
    }
    return 0;
}
