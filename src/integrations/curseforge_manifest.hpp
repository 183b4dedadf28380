#pragma once
// The "manifest.json" of a CurseForge modpack archive, for reading and for writing.
//
// Reading (read_manifest): keys exactly as written, unknown keys skipped at every level; a
// missing required key, a value of the wrong type or a key given twice fails the whole
// manifest, and so does anything but white space around the object (a byte-order mark too).
// "recommendedRam" is a number or a string of decimal digits; "required" may be absent (then
// true) but not null.
//
// Writing (write_manifest): the keys in declaration order, "minecraft" first and "overrides"
// last; an absent optional value is left out, never written as null; "required" is always
// written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace integrations::curseforge {

struct CurseForgeModLoader {
    std::string id;                // "forge-47.2.0", "fabric-loader-0.15.7", ...
    std::optional<bool> primary;

    bool operator==(const CurseForgeModLoader&) const = default;
    static constexpr std::string_view json_name = "CurseForgeModLoader";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &CurseForgeModLoader::id),
                          jr::optional("primary", &CurseForgeModLoader::primary, jr::SkipIfNone)};
    }
};

struct CurseForgeMinecraft {
    std::string version;
    std::vector<CurseForgeModLoader> modLoaders;
    std::optional<std::uint64_t> recommendedRam;  // MB

    bool operator==(const CurseForgeMinecraft&) const = default;
    static constexpr std::string_view json_name = "CurseForgeMinecraft";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("version", &CurseForgeMinecraft::version),
                          jr::required("modLoaders", &CurseForgeMinecraft::modLoaders),
                          jr::optional("recommendedRam", &CurseForgeMinecraft::recommendedRam, jr::SkipIfNone,
                                       jr::ReadWith(&jr::deserialize_optional_u64_from_string))};
    }
};

struct CurseForgeManifestFile {
    std::uint32_t projectID = 0;
    std::uint32_t fileID = 0;
    bool required = true;

    bool operator==(const CurseForgeManifestFile&) const = default;
    static constexpr std::string_view json_name = "CurseForgeManifestFile";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("projectID", &CurseForgeManifestFile::projectID),
                          jr::required("fileID", &CurseForgeManifestFile::fileID),
                          jr::optional("required", &CurseForgeManifestFile::required, jr::NotNullable,
                                       jr::DefaultWith([] { return true; }))};
    }
};

struct CurseForgeManifest {
    CurseForgeMinecraft minecraft;
    std::string manifestType;
    std::uint32_t manifestVersion = 0;
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> author;
    std::optional<std::string> description;
    std::vector<CurseForgeManifestFile> files;
    std::optional<std::string> overrides;

    bool operator==(const CurseForgeManifest&) const = default;
    // The overrides folder inside the archive ("overrides" when the manifest names none).
    std::string overrides_folder() const { return overrides.value_or("overrides"); }

    static constexpr std::string_view json_name = "CurseForgeManifest";
    static constexpr auto json_fields() {
        using M = CurseForgeManifest;
        return jr::Fields{jr::required("minecraft", &M::minecraft),
                          jr::required("manifestType", &M::manifestType),
                          jr::required("manifestVersion", &M::manifestVersion),
                          jr::required("name", &M::name),
                          jr::optional("version", &M::version, jr::SkipIfNone),
                          jr::optional("author", &M::author, jr::SkipIfNone),
                          jr::optional("description", &M::description, jr::SkipIfNone),
                          jr::required("files", &M::files),
                          jr::optional("overrides", &M::overrides, jr::SkipIfNone)};
    }
};

// The manifest in `text`, or the reader's error (AppError::Json).
Result<CurseForgeManifest> read_manifest(std::string_view text);
// Compact JSON by the writing rules above.
std::string write_manifest(const CurseForgeManifest& manifest);

}  // namespace integrations::curseforge
