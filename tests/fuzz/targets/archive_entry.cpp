// Entry names of natives, runtime and installer archives and names from documents, screened
// before they become paths: an accepted name stays below the folder it is joined to.
#include "fuzz_input.hpp"
#include "minecraft/downloads/safe_paths.hpp"

TDX_FUZZ_TARGET(archive_entry) {
    namespace sp = minecraft::downloads::safe_paths;
    const auto name = tdx_fuzz::text(data, size);
    if (sp::is_safe_component(name))
        tdx_fuzz::require(std::filesystem::path(std::string(name)).filename() == std::string(name),
                          "a safe component is one file name");
    if (auto rel = sp::safe_relative(name)) {
        tdx_fuzz::require(rel->is_relative() && !rel->empty(), "a safe path is relative");
        for (const auto& piece : *rel)
            tdx_fuzz::require(piece != ".." && piece != "." && !piece.empty() && sp::is_safe_component(piece.string()),
                              "every piece of a safe path is a safe component");
        const auto joined = (std::filesystem::path("/base") / *rel).lexically_normal();
        tdx_fuzz::require(joined.string().starts_with("/base/"), "a safe path stays below its folder");
    }
    (void)sp::text_after_marker(name, "natives");
    return 0;
}
