// The asset index file and the maker's asset manifest (the same shape), the index's names as
// the named layout of the old indexes takes them, and the manifest's keys and hashes as the
// client assets step turns them into paths.
#include "fuzz_input.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "minecraft/downloads/tandel_assets_download.hpp"
#include "minecraft/dto/asset_index.hpp"

TDX_FUZZ_TARGET(asset_index) {
    const auto text = tdx_fuzz::text(data, size);
    if (const auto index = jr::from_text<minecraft::dto::AssetIndexContent>(text)) {
        // A name the named layout takes stays below its folder.
        for (const auto& [name, object] : index->objects)
            if (const auto relative = minecraft::downloads::safe_paths::safe_relative(name)) {
                if (relative->empty() || relative->is_absolute()) __builtin_trap();
                for (const auto& part : *relative)
                    if (part == ".." || part == "." || part.empty()) __builtin_trap();
            }
    }
    if (const auto manifest = jr::from_text<minecraft::dto::TandelAssets>(text)) {
        namespace ta = minecraft::downloads::tandel_assets_download;
        const std::filesystem::path target = "/instance/TandelClient/assets";
        for (const auto& [key, object] : manifest->objects) {
            const auto entry = ta::check_entry("group", key, object);
            // What passes stays below its folder.
            if (entry && (entry->destination.empty() || entry->destination.is_absolute() ||
                          *entry->destination.begin() == ".."))
                __builtin_trap();
        }
        for (const auto& path : ta::expected_paths(target, "group", manifest->objects))
            if (path != target && !path.lexically_normal().string().starts_with(target.string() + "/")) __builtin_trap();
    }
    return 0;
}
