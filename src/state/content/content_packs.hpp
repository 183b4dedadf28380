#pragma once
// The records of a profile's resource, shader and data packs as their listings give them, and
// the one lister behind the three kinds: the local content listing of the kind, each item
// converted into a pack record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "integrations/modrinth/records.hpp"
#include "state/profiles/profile_state.hpp"
#include "state/content/profile_utils.hpp"
#include "utils/json_record.hpp"
#include "utils/json_record_ext.hpp"

namespace state::content_packs {

// The Modrinth version that owns a pack file with exactly the listed SHA-1.
template <class Kind>
struct PackModrinthInfo {
    std::string project_id;
    std::string version_id;
    std::string name;  // the project's title when it could be loaded, else the version's name
    std::string version_number;
    std::string download_url;  // the primary file's, else the first file's, else ""

    bool operator==(const PackModrinthInfo&) const = default;
    static constexpr std::string_view json_name = Kind::modrinth_json_name;
    static constexpr auto json_fields() {
        using M = PackModrinthInfo;
        return jr::Fields{jr::required("project_id", &M::project_id), jr::required("version_id", &M::version_id),
                          jr::required("name", &M::name), jr::required("version_number", &M::version_number),
                          jr::required("download_url", &M::download_url)};
    }
};

// One pack entry found on disk.
template <class Kind>
struct PackInfo {
    std::string filename;  // the name on disk without one trailing ".disabled"
    std::string path;      // as found, ".disabled" included
    std::optional<std::string> sha1_hash;
    std::uint64_t file_size = 0;
    bool is_disabled = false;
    std::optional<PackModrinthInfo<Kind>> modrinth_info;

    bool operator==(const PackInfo&) const = default;
    static constexpr std::string_view json_name = Kind::json_name;
    static constexpr auto json_fields() {
        using P = PackInfo;
        return jr::Fields{jr::required("filename", &P::filename),       jr::required("path", &P::path),
                          jr::optional("sha1_hash", &P::sha1_hash),     jr::required("file_size", &P::file_size),
                          jr::required("is_disabled", &P::is_disabled), jr::optional("modrinth_info", &P::modrinth_info)};
    }
};

// The words of a kind: its folder, which names it in the log lines, and what the pack update
// says of it.
struct PackWords {
    std::string_view folder_word;  // "resourcepacks"
    std::string_view noun;         // "resource pack", in log lines
    std::string_view old_noun;     // "resource pack file", in the removal lines
};

// What the three kinds differ in.
struct ResourcePackKind {
    static constexpr auto content_type = profile_utils::ContentType::ResourcePack;
    static constexpr PackWords words{"resourcepacks", "resource pack", "resource pack file"};
    static constexpr std::string_view json_name = "ResourcePackInfo";
    static constexpr std::string_view modrinth_json_name = "ResourcePackModrinthInfo";
};
struct ShaderPackKind {
    static constexpr auto content_type = profile_utils::ContentType::ShaderPack;
    static constexpr PackWords words{"shaderpacks", "shader pack", "shader pack"};
    static constexpr std::string_view json_name = "ShaderPackInfo";
    static constexpr std::string_view modrinth_json_name = "ShaderPackModrinthInfo";
};
struct DataPackKind {
    static constexpr auto content_type = profile_utils::ContentType::DataPack;
    static constexpr PackWords words{"datapacks", "data pack", "data pack file"};
    static constexpr std::string_view json_name = "DataPackInfo";
    static constexpr std::string_view modrinth_json_name = "DataPackModrinthInfo";
};

// The listing of one pack kind (cache behaviour stale_while_revalidate) in the listing's
// order; `folder_word` names the kind in the log lines.
Result<std::vector<profile_utils::LocalContentItem>> load_pack_items(const state::profile_state::Profile& profile,
                                                                     profile_utils::ContentType type,
                                                                     std::string_view folder_word,
                                                                     bool calculate_hashes, bool fetch_modrinth_data);

// One listed item as a pack record: the icon and everything but the file, hash and Modrinth
// ids are dropped; a missing download address becomes "".
template <class Kind>
PackInfo<Kind> to_pack_info(const profile_utils::LocalContentItem& item) {
    PackInfo<Kind> out{item.filename, item.path_str, item.sha1_hash, item.file_size, item.is_disabled, std::nullopt};
    if (item.modrinth_info) {
        const auto& m = *item.modrinth_info;
        out.modrinth_info =
            PackModrinthInfo<Kind>{m.project_id, m.version_id, m.name, m.version_number, m.download_url.value_or("")};
    }
    return out;
}

// Logs the count of converted records.
void log_converted(std::size_t count, std::string_view record_name, const base::Uuid& profile_id);

// The packs of one kind in the profile's instance folder, in the listing's order.
template <class Kind>
Result<std::vector<PackInfo<Kind>>> list_packs_for_profile(const state::profile_state::Profile& profile,
                                                           bool calculate_hashes, bool fetch_modrinth_data) {
    auto items =
        load_pack_items(profile, Kind::content_type, Kind::words.folder_word, calculate_hashes, fetch_modrinth_data);
    if (!items) return std::unexpected(std::move(items.error()));
    std::vector<PackInfo<Kind>> out;
    out.reserve(items->size());
    for (const auto& item : *items) out.push_back(to_pack_info<Kind>(item));
    log_converted(out.size(), Kind::json_name, profile.id);
    return out;
}

// Replaces the installed pack `filename` (found as is, else with ".disabled") of the kind's
// folder by the primary file of `version`. The record's name and the primary file's name
// must each be one safe file-name component, and the version must have a primary file;
// otherwise nothing is touched. The new file is downloaded (SHA-1 checked) under a temporary
// name first; only then do the old pack and anything at the new name go to the trash, and
// the download takes the new name, followed by ".disabled" when `is_disabled`. A failed
// download leaves the old pack and no temporary file.
Result<void> update_pack(const state::profile_state::Profile& profile, const std::string& filename, bool is_disabled,
                         const integrations::modrinth::ModrinthVersion& version, const PackWords& words);

template <class Kind>
Result<void> update_pack_from_modrinth(const state::profile_state::Profile& profile, const PackInfo<Kind>& pack,
                                       const integrations::modrinth::ModrinthVersion& version) {
    return update_pack(profile, pack.filename, pack.is_disabled, version, Kind::words);
}

// A listed item as the record the pack update reads (no Modrinth match).
template <class Kind>
PackInfo<Kind> pack_record_of(const profile_utils::LocalContentItem& item) {
    return PackInfo<Kind>{item.filename, item.path_str, item.sha1_hash, item.file_size, item.is_disabled, std::nullopt};
}

}  // namespace state::content_packs

namespace utils::json_record {
// A listing record in the array form needs all six values.
template <class Kind>
struct Codec<state::content_packs::PackInfo<Kind>> {
    using Info = state::content_packs::PackInfo<Kind>;
    static Result<Info> read(const Json& v, ReadContext& ctx) {
        return ext::read_record<Info>(v, ctx, {.expected = "struct " + std::string(Kind::json_name), .array_all_required = true});
    }
    static Json write(const Info& v) {
        Json obj = Json::object();
        ext::write_fields(v, obj);
        return obj;
    }
};
}  // namespace utils::json_record
