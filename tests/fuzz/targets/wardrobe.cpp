// The companion client's wardrobe files in a profile's config folder: which cosmetic is worn
// in which slot ("quorvane.json") and the custom cape and skin files. The bytes are the slot
// file, and the cape and skin files as well.
#include <filesystem>

#include "commands/zarvo_wardrobe_command.hpp"
#include "fuzz_input.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& wardrobe_folder() {
    static const fs::path folder = tdx_fuzz::scratch_folder("wardrobe");
    return folder;
}

}  // namespace

TDX_FUZZ_TARGET(wardrobe) {
    namespace wr = commands::zarvo_wardrobe_command;
    const fs::path& folder = wardrobe_folder();
    for (std::string_view name : wr::kWardrobeFiles) tdx_fuzz::put_file(folder / name, data, size);
    const auto found = wr::wardrobe(folder);
    for (const auto& [slot, id] : found.worn) {
        tdx_fuzz::require(std::ranges::find(wr::kSlots, slot) != std::end(wr::kSlots), "a worn slot is a known slot");
        tdx_fuzz::require(wr::id_like(id), "a worn cosmetic has an id's form");
    }
    tdx_fuzz::require(!found.custom_cape || found.worn.at("cape") == "custom_cape",
                      "a custom cape is worn in the cape slot");
    (void)found.to_json().dump();
    return 0;
}
