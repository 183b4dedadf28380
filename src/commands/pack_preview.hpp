#pragma once
// What a pack archive holds and how safe it looks, before it is imported: its descriptor, mod
// and override counts, where its mods come from (provenance), download hosts off the allowed
// list, and the scripts and native programs under its override folders. Read-only: nothing is
// written and no profile is made.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "integrations/mrpack.hpp"
#include "integrations/provenance.hpp"
#include "utils/import_safety_checks.hpp"
#include "utils/json_record.hpp"

namespace commands::pack_preview {

using integrations::provenance::ExecutableContentReport;
using integrations::provenance::ProvenanceReport;
using utils::import_safety::ImportSecurityReport;

// The decompressed bytes of bundled jars that are hashed at most, over all of them.
inline constexpr std::uint64_t kBundledJarBudget = 2ull * 1024 * 1024 * 1024;

struct TandelPackOffer {
    std::string packId = "tandel-prod";
    bool preselected = false;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("packId", &TandelPackOffer::packId),
                          jr::required("preselected", &TandelPackOffer::preselected)};
    }
    static constexpr std::string_view json_name = "TandelPackOffer";
};

struct ImportPackPreview {
    std::string filePath;
    std::string fileName;
    std::uint64_t fileSize = 0;
    std::string packType;
    std::optional<std::string> profileName;
    std::optional<std::string> group;
    std::optional<std::string> gameVersion;
    std::optional<std::string> loader;
    std::optional<std::string> loaderVersion;
    std::uint64_t modCount = 0;
    std::uint64_t overrideFileCount = 0;
    ImportSecurityReport security;
    ProvenanceReport provenance;
    TandelPackOffer tandelPack;
    ExecutableContentReport executableContent;

    static constexpr auto json_fields() {
        using P = ImportPackPreview;
        return jr::Fields{jr::required("filePath", &P::filePath),         jr::required("fileName", &P::fileName),
                          jr::required("fileSize", &P::fileSize),         jr::required("packType", &P::packType),
                          jr::optional("profileName", &P::profileName),   jr::optional("group", &P::group),
                          jr::optional("gameVersion", &P::gameVersion),   jr::optional("loader", &P::loader),
                          jr::optional("loaderVersion", &P::loaderVersion), jr::required("modCount", &P::modCount),
                          jr::required("overrideFileCount", &P::overrideFileCount),
                          jr::required("security", &P::security),         jr::required("provenance", &P::provenance),
                          jr::required("tandelPack", &P::tandelPack),
                          jr::required("executableContent", &P::executableContent)};
    }
    static constexpr std::string_view json_name = "ImportPackPreview";
};

// The preview of the archive at `path`; `jar_budget` bounds the bundled-jar hashing.
Result<ImportPackPreview> preview_pack_at(const std::filesystem::path& path,
                                          std::uint64_t jar_budget = kBundledJarBudget);

// Entry names that are files under one of the roots (case-sensitive).
std::uint64_t count_entries_under(const std::vector<std::string>& names, const std::vector<std::string>& roots);
// The scripts and native programs among the entries under the roots; jars under "<root>mods/"
// are neither.
ExecutableContentReport scan_executable_content(const std::vector<std::string>& names,
                                                const std::vector<std::string>& roots);
// Hosts of the non-mod files' downloads that are off the modpack host list, sorted, unique.
std::vector<std::string> collect_third_party_hosts(const integrations::mrpack::ModrinthIndex& index);

// IPC: {filePathStr} -> ImportPackPreview.
Result<nlohmann::json> preview_import_pack_command(const nlohmann::json& args);

}  // namespace commands::pack_preview
