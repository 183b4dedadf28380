#include "integrations/mrpack.hpp"

namespace integrations::mrpack {

namespace {

AppError not_yet() { return AppError::other("not implemented yet"); }

}  // namespace

std::pair<std::string, std::optional<std::string>> determine_loader_from_dependencies(
    const std::map<std::string, std::string>& dependencies) {
    static constexpr std::pair<std::string_view, std::string_view> kOrder[] = {
        {"fabric-loader", "fabric"}, {"quilt-loader", "quilt"}, {"forge", "forge"}, {"neoforge", "neoforge"}};
    for (const auto& [key, loader] : kOrder)
        if (auto it = dependencies.find(std::string(key)); it != dependencies.end())
            return {std::string(loader), it->second};
    return {"vanilla", std::nullopt};
}

Result<ModrinthIndex> process_mrpack(const std::filesystem::path&) { return Err(not_yet()); }

Result<std::vector<MrpackMod>> resolve_manifest_files(const ModrinthIndex&) { return Err(not_yet()); }

Result<void> extract_mrpack_overrides(const std::filesystem::path&, const std::filesystem::path&, std::optional<base::Uuid>,
                                      double, double) {
    return Err(not_yet());
}

Result<void> download_manifest_content_files(const ModrinthIndex&, const std::filesystem::path&) { return Err(not_yet()); }

}  // namespace integrations::mrpack
