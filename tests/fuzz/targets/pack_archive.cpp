// A pack archive as the import's preview reads it: the zip's entry names and sizes, the index
// inside ("modrinth.index.json", "manifest.json" or "profile.json"), the bundled jars it
// hashes, and the reports built from the names; then its override folders written into a game
// folder as the Modrinth import writes them. The bytes are written to a file and read as each
// kind of pack the extension selects; the platform lookups go to a closed local port, so they
// fail at once and the report is marked incomplete.
#include <algorithm>
#include <filesystem>

#include "commands/pack_preview.hpp"
#include "fuzz_input.hpp"
#include "integrations/mrpack.hpp"
#include "utils/endpoints.hpp"
#include "utils/pack_extract.hpp"
#include "utils/saturating.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& pack_archive_folder() {
    static const fs::path folder = [] {
        utils::Endpoints::set("modrinth_api", "http://127.0.0.1:9");
        utils::Endpoints::set("curseforge_api", "http://127.0.0.1:9");
        return tdx_fuzz::scratch_folder("pack_archive");
    }();
    return folder;
}

void check_listing(const integrations::provenance::ExecutableContentReport& report) {
    using integrations::provenance::kExecutableListLimit;
    tdx_fuzz::require(report.scripts.size() <= kExecutableListLimit && report.natives.size() <= kExecutableListLimit,
                      "an executable content list holds at most the limit");
    tdx_fuzz::require(std::ranges::is_sorted(report.scripts) && std::ranges::is_sorted(report.natives),
                      "executable content lists are sorted");
    tdx_fuzz::require(report.script_count >= report.scripts.size() && report.native_count >= report.natives.size(),
                      "an executable content count covers its list");
}

// What an archive declares it unpacks to; none when it is no zip.
std::optional<std::uint64_t> declared_bytes(const fs::path& archive) {
    namespace px = utils::pack_extract;
    auto zip = px::open_zip(archive);
    if (!zip) return std::nullopt;
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < px::entry_count(zip->get()); ++i)
        total = utils::saturating_add(total, px::declared_size(zip->get(), i));
    return total;
}

// Every file the extraction left lies below the game folder, and none is a link.
void check_written(const fs::path& game) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(game, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        tdx_fuzz::require(!it->is_symlink(), "extraction writes no link");
        const auto relative = it->path().lexically_relative(game);
        tdx_fuzz::require(!relative.empty() && *relative.begin() != "..", "extraction writes below the game folder");
    }
}

}  // namespace

TDX_FUZZ_TARGET(pack_archive) {
    const fs::path& folder = pack_archive_folder();
    // One kind after the other: the same bytes under the next name.
    fs::path previous;
    for (const char* name : {"pack.mrpack", "pack.zip", "pack.tandelpack"}) {
        const fs::path path = folder / name;
        if (previous.empty()) tdx_fuzz::put_file(path, data, size);
        else fs::rename(previous, path);
        previous = path;
        // A small budget keeps one input fast; the budget's own rule still runs.
        if (auto preview = commands::pack_preview::preview_pack_at(path, 1024 * 1024)) {
            tdx_fuzz::require(preview->fileSize == size, "the preview gives the archive's size");
            check_listing(preview->executableContent);
        }
    }
    // The overrides written out, when what the archive declares is small enough to stay fast.
    const fs::path game = folder / "game";
    fs::remove_all(game);
    if (auto declared = declared_bytes(previous); declared && *declared <= 4 * 1024 * 1024) {
        (void)integrations::mrpack::extract_mrpack_overrides(previous, game, {});
        check_written(game);
    }
    fs::remove(previous);
    return 0;
}
