/*
 * Describes Modrinth's JSON as plain structs. Each record lists its members in json_fields(), and
 * that one list fixes the key, its place in the output and how strictly it is read, so a new
 * member that is not listed there is neither read nor written. Records nest: a version holds files
 * and dependencies, a project its licence and gallery, a search page its hits. Enum values get
 * their JSON text from the EnumNames tables at the end. Equality is memberwise throughout, so two
 * records are equal only when every field is.
 */
#pragma once
// The Modrinth records: versions with their files and dependencies, projects and search
// pages, tag lists and team members, and the request records of the version fan-out and the
// bulk update check.
//
// They keep Modrinth's own snake_case keys everywhere: an API answer, a content-cache row and
// an IPC answer are the same JSON. Read with the JSON record toolkit: keys match exactly,
// unknown keys are skipped, a missing required key fails, null reads as absent only for an
// optional field (and as empty for a tolerant list). Text and bytes readers fail on a key
// given twice; a value parsed as a whole first (tolerant list elements, UI arguments) keeps
// the last one. Writers are compact, every key in declaration order, absent values as null.
//
// Tolerant fields (one bad element is dropped with a warning, the record stays):
// ModrinthVersion "dependencies" and "files", ModrinthProject "gallery" and "donation_urls",
// ModrinthSearchResponse "hits".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "utils/json_record.hpp"
#include "utils/json_record_lenient.hpp"

namespace integrations::modrinth {

// ---- versions ----

enum class ModrinthDependencyType { Required, Optional, Incompatible, Embedded };
// A new enumerator needs a row in its EnumNames table and a case in debug_name, which otherwise
// prints "?".
enum class ModrinthVersionType { Release, Beta, Alpha };

// The variant name (Release, Beta, Alpha), as log lines and the command line print it.
std::string_view debug_name(ModrinthVersionType type);

// The digests of one file. Either, both or neither may be present, so test a digest before using
// it for a lookup.
struct ModrinthHashes {
    std::optional<std::string> sha512;
    std::optional<std::string> sha1;

    // Both keys are written even when a digest is absent: with only a sha1 of "ab" the text is
    // {"sha512":null,"sha1":"ab"}.
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("sha512", &ModrinthHashes::sha512), jr::optional("sha1", &ModrinthHashes::sha1)};
    }
    static constexpr std::string_view json_name = "ModrinthHashes";
    // Two records without any digest compare equal, so equality alone does not prove that two
    // files have the same content.
    bool operator==(const ModrinthHashes&) const = default;
};

// One downloadable file of a version. Because the list in ModrinthVersion is tolerant, a file that
// lacks a required key disappears from it instead of failing the version.
struct ModrinthFile {
    // The object itself must be there, but it may be empty, since both digests inside are
    // optional.
    ModrinthHashes hashes;
    std::string url;
    std::string filename;
    // The key is required, so the default only serves records built in code. Nothing here ensures
    // that a version has exactly one primary file; code that picks one must cope with none or
    // several.
    bool primary = false;
    // 64 bits wide, so a file of 4 GiB or more still fits.
    std::uint64_t size = 0;
    // Kept as plain text and not as an enum, so a value unknown to this program still reads.
    std::optional<std::string> file_type;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("hashes", &ModrinthFile::hashes), jr::required("url", &ModrinthFile::url),
                          jr::required("filename", &ModrinthFile::filename),
                          jr::required("primary", &ModrinthFile::primary), jr::required("size", &ModrinthFile::size),
                          jr::optional("file_type", &ModrinthFile::file_type)};
    }
    static constexpr std::string_view json_name = "ModrinthFile";
    bool operator==(const ModrinthFile&) const = default;
};

// What a version needs, suggests, excludes or contains, according to dependency_type.
struct ModrinthDependency {
    // The three references are independent and all optional. A dependency may name a project
    // without a version, and one with none of them still reads, so check before following any.
    std::optional<std::string> version_id;
    std::optional<std::string> project_id;
    std::optional<std::string> file_name;
    // The default is for records built in code. In JSON the key is required, and an entry without
    // it is dropped from the version's list.
    ModrinthDependencyType dependency_type = ModrinthDependencyType::Required;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("version_id", &ModrinthDependency::version_id),
                          jr::optional("project_id", &ModrinthDependency::project_id),
                          jr::optional("file_name", &ModrinthDependency::file_name),
                          jr::required("dependency_type", &ModrinthDependency::dependency_type)};
    }
    static constexpr std::string_view json_name = "ModrinthDependency";
    bool operator==(const ModrinthDependency&) const = default;
};

// One published version of a project, the record that most requests in api.cpp return. It also
// serves as the value type of VersionsByHash.
struct ModrinthVersion {
    std::string id;
    std::string project_id;
    // Absent and empty text are different states here: the first is written as null, the second as
    // "".
    std::optional<std::string> author_id;
    bool featured = false;
    std::string name;
    std::string version_number;
    std::optional<std::string> changelog;
    std::vector<ModrinthDependency> dependencies;  // tolerant; absent or null: empty
    // Strict, unlike dependencies and files: one element that is not text fails the whole version.
    // The same holds for loaders.
    std::vector<std::string> game_versions;
    ModrinthVersionType version_type = ModrinthVersionType::Release;
    std::vector<std::string> loaders;
    // Can be empty after a successful read, even when the answer listed files, because unreadable
    // ones are dropped. Check before taking the first.
    std::vector<ModrinthFile> files;  // tolerant; absent or null: empty
    // Kept as the text received; no date is parsed, so a malformed one is not noticed here.
    std::string date_published;
    std::uint64_t downloads = 0;  // absent: 0; null fails

    // The order of the entries is the order in which the keys are written, so moving one changes
    // the text of a stored row even though the data stays the same.
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &ModrinthVersion::id),
                          jr::required("project_id", &ModrinthVersion::project_id),
                          jr::optional("author_id", &ModrinthVersion::author_id),
                          jr::required("featured", &ModrinthVersion::featured),
                          jr::required("name", &ModrinthVersion::name),
                          jr::required("version_number", &ModrinthVersion::version_number),
                          jr::optional("changelog", &ModrinthVersion::changelog),
                          jr::lenient_vec("dependencies", &ModrinthVersion::dependencies),
                          jr::required("game_versions", &ModrinthVersion::game_versions),
                          jr::required("version_type", &ModrinthVersion::version_type),
                          jr::required("loaders", &ModrinthVersion::loaders),
                          jr::lenient_vec("files", &ModrinthVersion::files),
                          jr::required("date_published", &ModrinthVersion::date_published),
                          jr::optional("downloads", &ModrinthVersion::downloads, jr::NotNullable)};
    }
    static constexpr std::string_view json_name = "ModrinthVersion";
    bool operator==(const ModrinthVersion&) const = default;
};

// One (project, loader, game version) combination; equal and hashed by all three texts,
// letter case included.
struct ModrinthProjectContext {
    // Holds whatever the caller put in. An id and a slug of the same project are different texts
    // and therefore make different keys.
    std::string project_id;
    std::string loader;
    std::string game_version;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("project_id", &ModrinthProjectContext::project_id),
                          jr::required("loader", &ModrinthProjectContext::loader),
                          jr::required("game_version", &ModrinthProjectContext::game_version)};
    }
    static constexpr std::string_view json_name = "ModrinthProjectContext";
    // Must stay in step with ModrinthProjectContextHash: contexts that are equal here have to hash
    // alike.
    bool operator==(const ModrinthProjectContext&) const = default;
};

// To be named as the hash argument of an unordered container keyed by ModrinthProjectContext,
// since no std::hash specialization is given here.
struct ModrinthProjectContextHash {
    std::size_t operator()(const ModrinthProjectContext& c) const;
};

// The body of POST /version_files/update; `algorithm` is not checked here.
struct ModrinthBulkUpdateRequestBody {
    // One algorithm covers the whole list, so sha1 and sha512 digests cannot be mixed in a single
    // request.
    std::vector<std::string> hashes;
    std::string algorithm;
    // An empty list is written as [] and not left out, unlike the filters of get_mod_versions,
    // which drop an empty list from the query. The same goes for game_versions.
    std::vector<std::string> loaders;
    std::vector<std::string> game_versions;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("hashes", &ModrinthBulkUpdateRequestBody::hashes),
                          jr::required("algorithm", &ModrinthBulkUpdateRequestBody::algorithm),
                          jr::required("loaders", &ModrinthBulkUpdateRequestBody::loaders),
                          jr::required("game_versions", &ModrinthBulkUpdateRequestBody::game_versions)};
    }
    static constexpr std::string_view json_name = "ModrinthBulkUpdateRequestBody";
    bool operator==(const ModrinthBulkUpdateRequestBody&) const = default;
};

// ---- projects and search ----

enum class ModrinthProjectType { Mod, Modpack, ResourcePack, Shader, Datapack };
// Used for requests only: no record here has a field of this type. A new enumerator needs a row in
// its EnumNames table, or to_string returns empty text.
enum class ModrinthSortType { Relevance, Downloads, Follows, Newest, Updated };

// The variant name (Mod, Modpack, ResourcePack, Shader, Datapack).
std::string_view debug_name(ModrinthProjectType type);
// The JSON text: "mod", "modpack", "resourcepack", "shader", "datapack".
std::string_view to_string(ModrinthProjectType type);
// The text of the search's "index" parameter: "relevance", "downloads", ...
std::string_view to_string(ModrinthSortType sort);

// The licence as an object, the form a project carries. A search hit has only a text in its place.
struct ModrinthLicense {
    std::string id;
    std::string name;
    // May be absent, so a licence can be named without anything to link to.
    std::optional<std::string> url;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &ModrinthLicense::id), jr::required("name", &ModrinthLicense::name),
                          jr::optional("url", &ModrinthLicense::url)};
    }
    static constexpr std::string_view json_name = "ModrinthLicense";
    bool operator==(const ModrinthLicense&) const = default;
};

// A note attached to a project. If it is present it must have its message, and only the longer
// body may be missing; a malformed one fails the project, because moderator_message is optional
// but not tolerant.
struct ModrinthModeratorMessage {
    std::string message;
    std::optional<std::string> body;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("message", &ModrinthModeratorMessage::message),
                          jr::optional("body", &ModrinthModeratorMessage::body)};
    }
    static constexpr std::string_view json_name = "ModrinthModeratorMessage";
    bool operator==(const ModrinthModeratorMessage&) const = default;
};

// One picture of a project's gallery. An entry without a required key is dropped and the project
// stays.
struct ModrinthGalleryImage {
    std::string url;
    bool featured = false;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::string created;
    // Signed, so negative positions read too. Reading does not sort by it: the gallery keeps the
    // order of the answer, and code that wants this order has to sort.
    std::int64_t ordering = 0;
    // A second address that may be absent, so code using it needs url as its fallback.
    std::optional<std::string> raw_url;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("url", &ModrinthGalleryImage::url),
                          jr::required("featured", &ModrinthGalleryImage::featured),
                          jr::optional("title", &ModrinthGalleryImage::title),
                          jr::optional("description", &ModrinthGalleryImage::description),
                          jr::required("created", &ModrinthGalleryImage::created),
                          jr::required("ordering", &ModrinthGalleryImage::ordering),
                          jr::optional("raw_url", &ModrinthGalleryImage::raw_url)};
    }
    static constexpr std::string_view json_name = "ModrinthGalleryImage";
    bool operator==(const ModrinthGalleryImage&) const = default;
};

// All three texts are required, so an entry that lacks one is dropped from the project's list.
struct ModrinthDonationUrl {
    std::string id;
    std::string platform;
    std::string url;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &ModrinthDonationUrl::id),
                          jr::required("platform", &ModrinthDonationUrl::platform),
                          jr::required("url", &ModrinthDonationUrl::url)};
    }
    static constexpr std::string_view json_name = "ModrinthDonationUrl";
    bool operator==(const ModrinthDonationUrl&) const = default;
};

// The full project record, much larger than a search hit. In a bulk answer a project that misses a
// required key is skipped, so making a field required here can make projects vanish from
// get_multiple_projects without an error.
struct ModrinthProject {
    std::string id;
    std::string slug;
    // Limited to the five types of the enum, while a search hit keeps its type as plain text. The
    // default matters only for records built in code.
    ModrinthProjectType project_type = ModrinthProjectType::Mod;
    std::string team;
    std::optional<std::string> organization;
    std::string title;
    std::string description;
    std::string body;
    std::optional<std::string> body_url;
    // Dates are texts here as well: published and updated must be present, approved and queued may
    // be missing.
    std::string published;
    std::string updated;
    std::optional<std::string> approved;
    std::optional<std::string> queued;
    std::string status;
    std::optional<std::string> requested_status;
    std::optional<ModrinthModeratorMessage> moderator_message;
    // A required nested record: a project without a licence object, or with one that lacks id or
    // name, does not read.
    ModrinthLicense license;
    std::string client_side;
    std::string server_side;
    std::uint64_t downloads = 0;
    // The key is "followers" here but "follows" in a search hit, so the two records cannot share a
    // field list.
    std::uint64_t followers = 0;
    std::vector<std::string> categories;
    // Absent and empty are kept apart: no value is written as null, an empty list as [].
    // game_versions and loaders below work the same way.
    std::optional<std::vector<std::string>> additional_categories;
    std::vector<std::string> versions;
    std::optional<std::string> icon_url;
    // A number, not a colour text. Zero is a valid value, so test for presence and not for
    // non-zero.
    std::optional<std::int64_t> color;
    std::optional<std::string> thread_id;
    std::optional<std::string> monetization_status;
    std::optional<std::string> issues_url;
    std::optional<std::string> source_url;
    std::optional<std::string> wiki_url;
    std::optional<std::string> discord_url;
    std::optional<std::vector<ModrinthDonationUrl>> donation_urls;  // tolerant; null: absent
    std::vector<ModrinthGalleryImage> gallery;                      // tolerant; null: empty
    std::optional<std::vector<std::string>> game_versions;
    std::optional<std::vector<std::string>> loaders;

    // Member order and entry order match throughout. Keep them so when adding a field, because the
    // written text follows the entries.
    static constexpr auto json_fields() {
        using P = ModrinthProject;
        // The two tolerant lists differ on null: lenient_opt_vec leaves donation_urls without a
        // value, while lenient_vec leaves gallery as an empty list, as their member types demand.
        return jr::Fields{jr::required("id", &P::id),
                          jr::required("slug", &P::slug),
                          jr::required("project_type", &P::project_type),
                          jr::required("team", &P::team),
                          jr::optional("organization", &P::organization),
                          jr::required("title", &P::title),
                          jr::required("description", &P::description),
                          jr::required("body", &P::body),
                          jr::optional("body_url", &P::body_url),
                          jr::required("published", &P::published),
                          jr::required("updated", &P::updated),
                          jr::optional("approved", &P::approved),
                          jr::optional("queued", &P::queued),
                          jr::required("status", &P::status),
                          jr::optional("requested_status", &P::requested_status),
                          jr::optional("moderator_message", &P::moderator_message),
                          jr::required("license", &P::license),
                          jr::required("client_side", &P::client_side),
                          jr::required("server_side", &P::server_side),
                          jr::required("downloads", &P::downloads),
                          jr::required("followers", &P::followers),
                          jr::required("categories", &P::categories),
                          jr::optional("additional_categories", &P::additional_categories),
                          jr::required("versions", &P::versions),
                          jr::optional("icon_url", &P::icon_url),
                          jr::optional("color", &P::color),
                          jr::optional("thread_id", &P::thread_id),
                          jr::optional("monetization_status", &P::monetization_status),
                          jr::optional("issues_url", &P::issues_url),
                          jr::optional("source_url", &P::source_url),
                          jr::optional("wiki_url", &P::wiki_url),
                          jr::optional("discord_url", &P::discord_url),
                          jr::lenient_opt_vec("donation_urls", &P::donation_urls),
                          jr::lenient_vec("gallery", &P::gallery),
                          jr::optional("game_versions", &P::game_versions),
                          jr::optional("loaders", &P::loaders)};
    }
    static constexpr std::string_view json_name = "ModrinthProject";
    bool operator==(const ModrinthProject&) const = default;
};

// One search hit; unlike a project its project type and licence are plain text.
struct ModrinthSearchHit {
    // The key is "project_id", where the full project record has "id" for the same thing.
    std::string project_id;
    std::string project_type;
    std::string slug;
    // Optional, so a hit without an author still reads and the display must cope with that.
    std::optional<std::string> author;
    std::string title;
    std::string description;
    // Strict lists: an element that is not text makes this hit unreadable, and the search page
    // then drops the hit.
    std::vector<std::string> categories;
    std::vector<std::string> display_categories;
    std::string client_side;
    std::string server_side;
    std::uint64_t downloads = 0;
    std::uint64_t follows = 0;
    std::optional<std::string> icon_url;
    std::optional<std::string> latest_version;
    // These keys also differ from the project's, which calls its dates published and updated.
    std::string date_created;
    std::string date_modified;
    std::string license;
    // Plain texts, where the project has ModrinthGalleryImage records; there is no title, order or
    // featured mark to use here.
    std::vector<std::string> gallery;

    static constexpr auto json_fields() {
        using H = ModrinthSearchHit;
        return jr::Fields{jr::required("project_id", &H::project_id),
                          jr::required("project_type", &H::project_type),
                          jr::required("slug", &H::slug),
                          jr::optional("author", &H::author),
                          jr::required("title", &H::title),
                          jr::required("description", &H::description),
                          jr::required("categories", &H::categories),
                          jr::required("display_categories", &H::display_categories),
                          jr::required("client_side", &H::client_side),
                          jr::required("server_side", &H::server_side),
                          jr::required("downloads", &H::downloads),
                          jr::required("follows", &H::follows),
                          jr::optional("icon_url", &H::icon_url),
                          jr::optional("latest_version", &H::latest_version),
                          jr::required("date_created", &H::date_created),
                          jr::required("date_modified", &H::date_modified),
                          jr::required("license", &H::license),
                          jr::required("gallery", &H::gallery)};
    }
    static constexpr std::string_view json_name = "ModrinthSearchHit";
    bool operator==(const ModrinthSearchHit&) const = default;
};

// One page of search results together with the numbers needed to ask for the next.
struct ModrinthSearchResponse {
    std::vector<ModrinthSearchHit> hits;  // tolerant; absent or null: empty
    // The next page starts at offset + limit, not at offset + hits.size(), because unreadable hits
    // are dropped. With offset 20, limit 10 and one dropped hit there are 9 hits, yet the next
    // offset is 30.
    std::uint32_t offset = 0;
    std::uint32_t limit = 0;
    // Required like offset and limit: a page without its numbers fails, although a page without
    // hits reads as empty.
    std::uint32_t total_hits = 0;

    static constexpr auto json_fields() {
        return jr::Fields{jr::lenient_vec("hits", &ModrinthSearchResponse::hits),
                          jr::required("offset", &ModrinthSearchResponse::offset),
                          jr::required("limit", &ModrinthSearchResponse::limit),
                          jr::required("total_hits", &ModrinthSearchResponse::total_hits)};
    }
    static constexpr std::string_view json_name = "ModrinthSearchResponse";
    bool operator==(const ModrinthSearchResponse&) const = default;
};

// ---- tags and teams ----

struct ModrinthCategory {
    // All four texts are required, and an empty text satisfies that.
    std::string icon;
    std::string name;
    std::string project_type;  // plain text: any value reads
    std::string header;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("icon", &ModrinthCategory::icon), jr::required("name", &ModrinthCategory::name),
                          jr::required("project_type", &ModrinthCategory::project_type),
                          jr::required("header", &ModrinthCategory::header)};
    }
    static constexpr std::string_view json_name = "ModrinthCategory";
    bool operator==(const ModrinthCategory&) const = default;
};

// A mod loader as the tag list describes it.
struct ModrinthLoader {
    std::string icon;
    std::string name;
    // Plain texts, so a type unknown to ModrinthProjectType does not make the loader unreadable.
    // To test for a known type, compare with to_string(ModrinthProjectType).
    std::vector<std::string> supported_project_types;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("icon", &ModrinthLoader::icon), jr::required("name", &ModrinthLoader::name),
                          jr::required("supported_project_types", &ModrinthLoader::supported_project_types)};
    }
    static constexpr std::string_view json_name = "ModrinthLoader";
    bool operator==(const ModrinthLoader&) const = default;
};

// One Minecraft version from the tag list. Its version_type is unrelated to ModrinthVersionType,
// although the key has the same name.
struct ModrinthGameVersion {
    std::string version;
    std::string version_type;  // plain text: "snapshot" reads
    // Text as received, so sorting by age needs the caller to parse or compare it.
    std::string date;
    bool major = false;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("version", &ModrinthGameVersion::version),
                          jr::required("version_type", &ModrinthGameVersion::version_type),
                          jr::required("date", &ModrinthGameVersion::date),
                          jr::required("major", &ModrinthGameVersion::major)};
    }
    static constexpr std::string_view json_name = "ModrinthGameVersion";
    bool operator==(const ModrinthGameVersion&) const = default;
};

// The three tag lists as one value (a cached row: every element must read).
struct ModrinthTags {
    // Filled by required entries and not by tolerant ones, so one unreadable element fails the
    // whole value instead of quietly shortening a tag list.
    std::vector<ModrinthCategory> categories;
    std::vector<ModrinthLoader> loaders;
    std::vector<ModrinthGameVersion> game_versions;

    // All three keys must be present; an empty list is accepted, a missing one is not.
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("categories", &ModrinthTags::categories),
                          jr::required("loaders", &ModrinthTags::loaders),
                          jr::required("game_versions", &ModrinthTags::game_versions)};
    }
    static constexpr std::string_view json_name = "ModrinthTags";
    bool operator==(const ModrinthTags&) const = default;
};

// The account behind a team member. Only id and username are certain to be there.
struct ModrinthUser {
    std::string id;
    std::string username;
    std::optional<std::string> avatar_url;
    std::optional<std::string> bio;
    // The role of the account itself, not the role in a team, which is ModrinthTeamMember::role.
    std::optional<std::string> role;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &ModrinthUser::id), jr::required("username", &ModrinthUser::username),
                          jr::optional("avatar_url", &ModrinthUser::avatar_url),
                          jr::optional("bio", &ModrinthUser::bio), jr::optional("role", &ModrinthUser::role)};
    }
    static constexpr std::string_view json_name = "ModrinthUser";
    bool operator==(const ModrinthUser&) const = default;
};

// One member of a project's team, as returned by get_project_members. A member without a readable
// user is skipped there, since user is required and the list is tolerant.
struct ModrinthTeamMember {
    std::string team_id;
    ModrinthUser user;
    std::string role;
    // Signed, and not applied on reading: members stay in the order of the answer.
    std::int64_t ordering = 0;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("team_id", &ModrinthTeamMember::team_id),
                          jr::required("user", &ModrinthTeamMember::user),
                          jr::required("role", &ModrinthTeamMember::role),
                          jr::required("ordering", &ModrinthTeamMember::ordering)};
    }
    static constexpr std::string_view json_name = "ModrinthTeamMember";
    bool operator==(const ModrinthTeamMember&) const = default;
};

}  // namespace integrations::modrinth

namespace utils::json_record {
// The specializations stand in the toolkit's namespace because C++ requires them in a namespace
// that encloses the primary template.
template <>
struct EnumNames<integrations::modrinth::ModrinthDependencyType> {
    using E = integrations::modrinth::ModrinthDependencyType;
    // Spelling out std::string_view gives each pair the same type, which the compiler needs to
    // deduce the element type of the array.
    static constexpr std::array values = {
        std::pair{E::Required, std::string_view("required")},
        std::pair{E::Optional, std::string_view("optional")},
        std::pair{E::Incompatible, std::string_view("incompatible")},
        std::pair{E::Embedded, std::string_view("embedded")},
    };
};
// These are the JSON texts; debug_name gives the capitalized variant names, so Beta is "beta" here
// and "Beta" in a log line.
template <>
struct EnumNames<integrations::modrinth::ModrinthVersionType> {
    using E = integrations::modrinth::ModrinthVersionType;
    static constexpr std::array values = {
        std::pair{E::Release, std::string_view("release")},
        std::pair{E::Beta, std::string_view("beta")},
        std::pair{E::Alpha, std::string_view("alpha")},
    };
};
// Shared with to_string(ModrinthProjectType), so a changed text here changes that result as well.
template <>
struct EnumNames<integrations::modrinth::ModrinthProjectType> {
    using E = integrations::modrinth::ModrinthProjectType;
    // wire_name searches from the front and takes the first match, so each enumerator should have
    // one row. ResourcePack is written as the single word "resourcepack".
    static constexpr std::array values = {
        std::pair{E::Mod, std::string_view("mod")},
        std::pair{E::Modpack, std::string_view("modpack")},
        std::pair{E::ResourcePack, std::string_view("resourcepack")},
        std::pair{E::Shader, std::string_view("shader")},
        std::pair{E::Datapack, std::string_view("datapack")},
    };
};
// Read by to_string(ModrinthSortType) for the search request, so these texts have to be the ones
// the search accepts.
template <>
struct EnumNames<integrations::modrinth::ModrinthSortType> {
    using E = integrations::modrinth::ModrinthSortType;
    static constexpr std::array values = {
        std::pair{E::Relevance, std::string_view("relevance")},
        std::pair{E::Downloads, std::string_view("downloads")},
        std::pair{E::Follows, std::string_view("follows")},
        std::pair{E::Newest, std::string_view("newest")},
        std::pair{E::Updated, std::string_view("updated")},
    };
};
}  // namespace utils::json_record
