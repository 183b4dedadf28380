// The index of a Modrinth pack archive ("modrinth.index.json"), and the rules that turn its
// file paths into paths below the game folder.
#include <filesystem>

#include "fuzz_input.hpp"
#include "integrations/mrpack.hpp"

namespace {

// A path below the game folder: relative, and no piece that climbs out of it.
bool stays_inside(const std::string& path) {
    const std::filesystem::path p(path);
    if (p.is_absolute() || path.empty()) return false;
    for (const auto& piece : p)
        if (piece == ".." || piece == ".") return false;
    return true;
}

}  // namespace

TDX_FUZZ_TARGET(mrpack_index) {
    namespace mr = integrations::mrpack;
    const auto text = tdx_fuzz::text(data, size);
    if (auto index = mr::read_index(text)) {
        (void)mr::determine_loader_from_dependencies(index->dependencies);
        for (const auto& file : index->files) {
            (void)mr::is_needed_on_client(file);
            (void)mr::is_mod_path(file.path);
            (void)mr::base_name(file.path);
            if (auto safe = mr::sanitize_manifest_relative_path(file.path))
                tdx_fuzz::require(stays_inside(*safe), "an index path made safe stays below the game folder");
        }
    }
    // An override entry's name after its root, as the archive gives it.
    const std::string rest = mr::override_entry_path(text);
    tdx_fuzz::require(rest.empty() || stays_inside(rest), "an override entry stays below the game folder");
    return 0;
}
