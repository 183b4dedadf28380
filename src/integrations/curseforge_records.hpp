/*
 * Describes each platform record as a plain struct whose json_fields ties JSON keys to members and
 * whose json_name is the type name for messages. Small records nest in files and mods, and those
 * nest in the answer envelopes, so reading one envelope reads the whole tree through these lists.
 * The kind of entry chosen for a key decides how far a bad value reaches: a required one fails the
 * record around it, a lenient one costs only that element. Enums and their text functions stand
 * apart, as they serve requests and logs.
 */
#pragma once
// The CurseForge platform's records exactly as its API (path /v1) gives them: files, mods and
// their sub-records, the answer envelopes of the client and the fingerprint answer. Keys and
// numbers are the platform's own and pass through unchanged; dates stay text.
//
// Reading (jr::from_text / from_bytes / from_value): unknown keys are skipped, a key given twice
// fails, a missing required key or a null required value fails with the reader's text naming
// the key; a value of the wrong type names the record ("struct CurseForgeFile"). Lists of
// sub-records are tolerant: a bad element is left out with the warning "Skipping unparseable
// <Type> <identity>: <error>"; a bad `logo` gives no logo and "Dropping unparseable
// CurseForgeAttachment <id>: <error>"; a list value that is not an array fails the record.
//
// Writing (jr::to_text / to_value): compact JSON, every key in declaration order, absent values
// as null, so a written record reads back equal.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "utils/json_record.hpp"
#include "utils/json_record_lenient.hpp"

namespace integrations::curseforge {

// ---- files ----

struct CurseForgeFileHash {
    std::string value;  // hexadecimal digest
    std::uint32_t algo = 0;  // 1 SHA-1, 2 MD5; other numbers are kept

    // Both keys are required, so a hash without its digest or its number is a bad element.
    // CurseForgeFile reads its hashes tolerantly and then loses only that entry.
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("value", &CurseForgeFileHash::value), jr::required("algo", &CurseForgeFileHash::algo)};
    }
    static constexpr std::string_view json_name = "CurseForgeFileHash";
    // Also needed by CurseForgeFile: its defaulted comparison compares a vector of hashes and
    // would be deleted without this one.
    bool operator==(const CurseForgeFileHash&) const = default;
};

// A game version in several text forms. Only gameVersionTypeId may be absent or null; a missing
// text drops the entry from the file's sortableGameVersions, while the plain gameVersions list is
// unaffected.
struct CurseForgeSortableGameVersion {
    std::string gameVersionName;
    std::string gameVersionPadded;
    std::string gameVersion;
    std::string gameVersionReleaseDate;
    std::optional<std::uint32_t> gameVersionTypeId;

    static constexpr auto json_fields() {
        using S = CurseForgeSortableGameVersion;
        return jr::Fields{jr::required("gameVersionName", &S::gameVersionName),
                          jr::required("gameVersionPadded", &S::gameVersionPadded),
                          jr::required("gameVersion", &S::gameVersion),
                          jr::required("gameVersionReleaseDate", &S::gameVersionReleaseDate),
                          jr::optional("gameVersionTypeId", &S::gameVersionTypeId)};
    }
    static constexpr std::string_view json_name = "CurseForgeSortableGameVersion";
    bool operator==(const CurseForgeSortableGameVersion&) const = default;
};

// The relation stays a plain number instead of an enum, so a number not listed below is still read
// and written back unchanged. The update check copies these records from the new file into its
// result.
struct CurseForgeDependency {
    std::uint32_t modId = 0;
    std::uint32_t relationType = 0;  // 1 embedded, 2 optional, 3 required, 5 incompatible; others kept

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("modId", &CurseForgeDependency::modId),
                          jr::required("relationType", &CurseForgeDependency::relationType)};
    }
    static constexpr std::string_view json_name = "CurseForgeDependency";
    bool operator==(const CurseForgeDependency&) const = default;
};

struct CurseForgeModule {
    std::string name;
    // Held in 64 bits like CurseForgeFile::fileFingerprint, so the two can be compared without a
    // cast.
    std::uint64_t fingerprint = 0;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("name", &CurseForgeModule::name),
                          jr::required("fingerprint", &CurseForgeModule::fingerprint)};
    }
    static constexpr std::string_view json_name = "CurseForgeModule";
    bool operator==(const CurseForgeModule&) const = default;
};

// One file of a project, used in two roles by the update check: as the installed file it supplies
// id and fileFingerprint, and as the new file it supplies name, URL, date, length, dependencies
// and digest.
struct CurseForgeFile {
    std::uint32_t id = 0;
    std::uint32_t gameId = 0;
    std::uint32_t modId = 0;
    bool isAvailable = false;
    std::string displayName;
    std::string fileName;
    std::uint32_t releaseType = 0;  // 1 release, 2 beta, 3 alpha
    std::uint32_t fileStatus = 0;
    // If no hash entry can be read, the file still loads with an empty list here, and sha1() then
    // gives no value.
    std::vector<CurseForgeFileHash> hashes;
    std::string fileDate;
    // Size in bytes. A file of 5,000,000,000 bytes would not fit in 32 bits, whose largest value
    // is 4,294,967,295.
    std::uint64_t fileLength = 0;
    std::uint64_t downloadCount = 0;
    std::optional<std::uint64_t> fileSizeOnDisk;
    // Required text, so a null here makes the file unreadable. A tolerant list such as
    // CurseForgeMod::latestFiles then leaves the file out, while GetModFilesResponse fails as a
    // whole.
    std::string downloadUrl;
    std::vector<std::string> gameVersions;  // game versions and loader names, mixed
    std::vector<CurseForgeSortableGameVersion> sortableGameVersions;
    std::vector<CurseForgeDependency> dependencies;
    // Like the other optional flags here, it has three states: true, false and not given. Putting
    // false in place of the empty state would change what is written back from null to false.
    std::optional<bool> exposeAsAlternative;
    std::optional<std::uint32_t> parentProjectFileId;
    std::optional<std::uint32_t> alternateFileId;
    std::optional<bool> isServerPack;
    std::optional<std::uint32_t> serverPackFileId;
    std::optional<bool> isEarlyAccessContent;
    std::optional<std::string> earlyAccessEndDate;
    std::uint64_t fileFingerprint = 0;  // the 32-bit fingerprint, held in 64 bits
    std::vector<CurseForgeModule> modules;

    // The first SHA-1 entry of `hashes`, if any (a file may list only an MD5).
    std::optional<std::string> sha1() const;

    // Keep this list in step with the members. One left out would be neither read nor written, yet
    // operator== would still compare it, so a written file would no longer read back equal.
    static constexpr auto json_fields() {
        using F = CurseForgeFile;
        return jr::Fields{jr::required("id", &F::id),
                          jr::required("gameId", &F::gameId),
                          jr::required("modId", &F::modId),
                          jr::required("isAvailable", &F::isAvailable),
                          jr::required("displayName", &F::displayName),
                          jr::required("fileName", &F::fileName),
                          jr::required("releaseType", &F::releaseType),
                          jr::required("fileStatus", &F::fileStatus),
                          jr::lenient_vec("hashes", &F::hashes),
                          jr::required("fileDate", &F::fileDate),
                          jr::required("fileLength", &F::fileLength),
                          jr::required("downloadCount", &F::downloadCount),
                          jr::optional("fileSizeOnDisk", &F::fileSizeOnDisk),
                          jr::required("downloadUrl", &F::downloadUrl),
                          // Absent gives []; null or a bad element fails the file.
                          jr::optional("gameVersions", &F::gameVersions, jr::NotNullable),
                          jr::lenient_vec("sortableGameVersions", &F::sortableGameVersions),
                          jr::lenient_vec("dependencies", &F::dependencies),
                          jr::optional("exposeAsAlternative", &F::exposeAsAlternative),
                          jr::optional("parentProjectFileId", &F::parentProjectFileId),
                          jr::optional("alternateFileId", &F::alternateFileId),
                          jr::optional("isServerPack", &F::isServerPack),
                          jr::optional("serverPackFileId", &F::serverPackFileId),
                          jr::optional("isEarlyAccessContent", &F::isEarlyAccessContent),
                          jr::optional("earlyAccessEndDate", &F::earlyAccessEndDate),
                          jr::required("fileFingerprint", &F::fileFingerprint),
                          jr::lenient_vec("modules", &F::modules)};
    }
    static constexpr std::string_view json_name = "CurseForgeFile";
    // Compares lists in order, so two files that hold the same hashes in a different sequence are
    // unequal.
    bool operator==(const CurseForgeFile&) const = default;
};

// ---- mods ----

struct CurseForgeLinks {
    std::string websiteUrl;
    std::optional<std::string> wikiUrl;
    std::optional<std::string> issuesUrl;
    std::optional<std::string> sourceUrl;

    // CurseForgeMod reads its links as a required value, so a missing websiteUrl fails the whole
    // mod and not just the links. The other three addresses may be absent or null.
    static constexpr auto json_fields() {
        using L = CurseForgeLinks;
        return jr::Fields{jr::required("websiteUrl", &L::websiteUrl), jr::optional("wikiUrl", &L::wikiUrl),
                          jr::optional("issuesUrl", &L::issuesUrl), jr::optional("sourceUrl", &L::sourceUrl)};
    }
    static constexpr std::string_view json_name = "CurseForgeLinks";
    bool operator==(const CurseForgeLinks&) const = default;
};

struct CurseForgeCategory {
    std::uint32_t id = 0;
    std::uint32_t gameId = 0;
    std::string name;
    std::string slug;
    std::string url;
    std::string iconUrl;
    std::string dateModified;
    // Empty means the answer did not say, which is not the same as false.
    std::optional<bool> isClass;
    std::optional<std::uint32_t> classId;
    std::optional<std::uint32_t> parentCategoryId;
    std::optional<std::uint32_t> displayIndex;

    // The seven keys up to dateModified are required. A category that lacks one, say iconUrl, is
    // dropped from the mod's categories while the mod itself stays.
    static constexpr auto json_fields() {
        using C = CurseForgeCategory;
        return jr::Fields{jr::required("id", &C::id),           jr::required("gameId", &C::gameId),
                          jr::required("name", &C::name),       jr::required("slug", &C::slug),
                          jr::required("url", &C::url),         jr::required("iconUrl", &C::iconUrl),
                          jr::required("dateModified", &C::dateModified), jr::optional("isClass", &C::isClass),
                          jr::optional("classId", &C::classId), jr::optional("parentCategoryId", &C::parentCategoryId),
                          jr::optional("displayIndex", &C::displayIndex)};
    }
    static constexpr std::string_view json_name = "CurseForgeCategory";
    bool operator==(const CurseForgeCategory&) const = default;
};

struct CurseForgeAuthor {
    std::uint32_t id = 0;
    std::string name;
    std::string url;

    // An author missing one of these keys is left out of CurseForgeMod::authors and does not fail
    // the mod.
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &CurseForgeAuthor::id), jr::required("name", &CurseForgeAuthor::name),
                          jr::required("url", &CurseForgeAuthor::url)};
    }
    static constexpr std::string_view json_name = "CurseForgeAuthor";
    bool operator==(const CurseForgeAuthor&) const = default;
};

// Serves as both the logo and the screenshots of a mod. All six keys are required, but the mod
// reads both places tolerantly, so a picture without a thumbnailUrl costs only that picture.
struct CurseForgeAttachment {
    std::uint32_t id = 0;
    std::uint32_t modId = 0;
    std::string title;
    std::string description;
    std::string thumbnailUrl;
    std::string url;

    static constexpr auto json_fields() {
        using A = CurseForgeAttachment;
        return jr::Fields{jr::required("id", &A::id),
                          jr::required("modId", &A::modId),
                          jr::required("title", &A::title),
                          jr::required("description", &A::description),
                          jr::required("thumbnailUrl", &A::thumbnailUrl),
                          jr::required("url", &A::url)};
    }
    static constexpr std::string_view json_name = "CurseForgeAttachment";
    bool operator==(const CurseForgeAttachment&) const = default;
};

// A short pointer to a file, with just enough to test game version and loader. The update check
// chooses among these entries first and fetches the full CurseForgeFile by fileId only for the
// chosen ones.
struct CurseForgeFileIndex {
    // One version per entry, compared as exact text: "1.20" does not match "1.20.1".
    std::string gameVersion;
    std::uint32_t fileId = 0;
    std::string filename;  // lower-case n, unlike CurseForgeFile::fileName
    std::uint32_t releaseType = 0;
    std::optional<std::uint32_t> gameVersionTypeId;
    // When empty, the update check accepts the entry for every loader. A number is first turned
    // into a lower-case name by file_index_loader_name.
    std::optional<std::uint32_t> modLoader;  // numbered as CurseForgeModLoaderType

    // Keys are matched by their exact text, so "filename" must not be changed to the "fileName" of
    // CurseForgeFile; the required key would then be missing from each entry.
    static constexpr auto json_fields() {
        using I = CurseForgeFileIndex;
        return jr::Fields{jr::required("gameVersion", &I::gameVersion), jr::required("fileId", &I::fileId),
                          jr::required("filename", &I::filename),       jr::required("releaseType", &I::releaseType),
                          jr::optional("gameVersionTypeId", &I::gameVersionTypeId),
                          jr::optional("modLoader", &I::modLoader)};
    }
    static constexpr std::string_view json_name = "CurseForgeFileIndex";
    bool operator==(const CurseForgeFileIndex&) const = default;
};

// A project with its descriptive data and its recent files. The update check finds it by id and
// then needs only name and latestFilesIndexes.
struct CurseForgeMod {
    std::uint32_t id = 0;
    std::uint32_t gameId = 0;
    std::string name;
    std::string slug;
    // Has to be present and readable, unlike the logo, whose failure leaves the mod intact.
    CurseForgeLinks links;
    std::string summary;
    std::uint32_t status = 0;
    std::uint64_t downloadCount = 0;
    bool isFeatured = false;
    std::uint32_t primaryCategoryId = 0;
    std::vector<CurseForgeCategory> categories;
    std::optional<std::uint32_t> classId;  // 6 mods, 12 resource packs, 4471 modpacks, 6552 shader packs
    std::vector<CurseForgeAuthor> authors;
    // Empty both when the project has no logo and when the logo could not be read; only the logged
    // warning tells the two apart.
    std::optional<CurseForgeAttachment> logo;
    std::vector<CurseForgeAttachment> screenshots;
    std::uint32_t mainFileId = 0;
    std::vector<CurseForgeFile> latestFiles;
    // Order carries meaning: the update check treats entries ahead of the installed file as newer.
    // Sorting or regrouping this list would change which file is offered.
    std::vector<CurseForgeFileIndex> latestFilesIndexes;
    // The update check does not look here, so a file listed only in this list is not offered as an
    // update.
    std::vector<CurseForgeFileIndex> latestEarlyAccessFilesIndexes;
    std::string dateCreated;
    std::string dateModified;
    std::string dateReleased;
    // Three states again: a caller that tests this flag has to decide what the empty one means for
    // it.
    std::optional<bool> allowModDistribution;
    std::uint32_t gamePopularityRank = 0;
    bool isAvailable = false;
    std::uint32_t thumbsUpCount = 0;
    // An empty value keeps a project without a rating apart from one rated 0.0.
    std::optional<double> rating;

    // The six lists and the logo are tolerant, so one bad sub-record does not lose the project. A
    // dropped entry still has an effect: if the index entry of the installed file is unreadable,
    // the update check takes that file as not listed and searches all the entries that remain.
    static constexpr auto json_fields() {
        using M = CurseForgeMod;
        return jr::Fields{jr::required("id", &M::id),
                          jr::required("gameId", &M::gameId),
                          jr::required("name", &M::name),
                          jr::required("slug", &M::slug),
                          jr::required("links", &M::links),
                          jr::required("summary", &M::summary),
                          jr::required("status", &M::status),
                          jr::required("downloadCount", &M::downloadCount),
                          jr::required("isFeatured", &M::isFeatured),
                          jr::required("primaryCategoryId", &M::primaryCategoryId),
                          jr::lenient_vec("categories", &M::categories),
                          jr::optional("classId", &M::classId),
                          jr::lenient_vec("authors", &M::authors),
                          jr::lenient_opt("logo", &M::logo),
                          jr::lenient_vec("screenshots", &M::screenshots),
                          jr::required("mainFileId", &M::mainFileId),
                          jr::lenient_vec("latestFiles", &M::latestFiles),
                          jr::lenient_vec("latestFilesIndexes", &M::latestFilesIndexes),
                          jr::lenient_vec("latestEarlyAccessFilesIndexes", &M::latestEarlyAccessFilesIndexes),
                          jr::required("dateCreated", &M::dateCreated),
                          jr::required("dateModified", &M::dateModified),
                          jr::required("dateReleased", &M::dateReleased),
                          jr::optional("allowModDistribution", &M::allowModDistribution),
                          jr::required("gamePopularityRank", &M::gamePopularityRank),
                          jr::required("isAvailable", &M::isAvailable),
                          jr::required("thumbsUpCount", &M::thumbsUpCount),
                          jr::optional("rating", &M::rating)};
    }
    static constexpr std::string_view json_name = "CurseForgeMod";
    // Depends on the comparisons of the nested records, so each of those must keep its own
    // operator==.
    bool operator==(const CurseForgeMod&) const = default;
};

// ---- values sent to the platform (no JSON form of their own) ----

enum class CurseForgeModLoaderType : std::uint32_t { Any = 0, Forge = 1, Cauldron = 2, LiteLoader = 3, Fabric = 4, Quilt = 5, NeoForge = 6 };

// Numbering starts at 1, so a zero-initialised value is not a valid field. A new enumerator needs
// the platform's number here and a case in name(), otherwise logs show it as "Featured".
enum class CurseForgeModSearchSortField : std::uint32_t {
    Featured = 1,
    Popularity = 2,
    LastUpdated = 3,
    Name = 4,
    Author = 5,
    TotalDownloads = 6,
    Category = 7,
    GameVersion = 8,
    EarlyAccess = 9,
    FeaturedReleased = 10,
    ReleasedDate = 11,
    Rating = 12,
};

// Has no number() overload, because query_text supplies its request form. Both text functions test
// for Asc alone, so a value that is not Asc reads as descending.
enum class CurseForgeSortOrder : std::uint32_t { Asc = 1, Desc = 2 };

// The number the platform knows a value by.
constexpr std::uint32_t number(CurseForgeModLoaderType t) { return static_cast<std::uint32_t>(t); }
// A plain cast without a range check: TotalDownloads gives 6, and a value cast from an unlisted
// number comes back as that number.
constexpr std::uint32_t number(CurseForgeModSearchSortField f) { return static_cast<std::uint32_t>(f); }
// "asc" or "desc", the query text of the order.
std::string_view query_text(CurseForgeSortOrder order);
// Variant names, as logs show them ("NeoForge", "TotalDownloads", "Desc").
std::string_view name(CurseForgeModLoaderType t);
// The view refers to a string literal, so it stays valid for the whole run and may be stored
// without a copy.
std::string_view name(CurseForgeModSearchSortField f);
// For logs only. It is capitalised, so it differs from the "asc" and "desc" that query_text gives
// for the same values.
std::string_view name(CurseForgeSortOrder order);
// "[Forge, Fabric]".
std::string names(const std::vector<CurseForgeModLoaderType>& types);

// ---- answer envelopes and request bodies ----

struct CurseForgePagination {
    std::uint32_t index = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t resultCount = 0;
    std::uint32_t totalCount = 0;  // entries in all pages

    // All four numbers are required here, and the envelopes require the pagination itself. An
    // answer with incomplete paging data therefore fails, even though its data list tolerates bad
    // entries.
    static constexpr auto json_fields() {
        using P = CurseForgePagination;
        return jr::Fields{jr::required("index", &P::index), jr::required("pageSize", &P::pageSize),
                          jr::required("resultCount", &P::resultCount), jr::required("totalCount", &P::totalCount)};
    }
    static constexpr std::string_view json_name = "CurseForgePagination";
    // The envelopes that hold this record declare no comparison of their own, so compare their
    // members instead.
    bool operator==(const CurseForgePagination&) const = default;
};

// The answer of POST /mods; also the answer of the UI command that gives mods by id.
struct CurseForgeModsResponse {
    // Match entries by id and not by position. If the answer holds projects 10, 20 and 30 and 20
    // cannot be read, this list holds 10 and 30.
    std::vector<CurseForgeMod> data;
    static constexpr auto json_fields() { return jr::Fields{jr::lenient_vec("data", &CurseForgeModsResponse::data)}; }
    static constexpr std::string_view json_name = "CurseForgeModsResponse";
};

// The answer of GET /mods/{modId}/files.
struct CurseForgeFilesResponse {
    // Can be shorter than the page the platform sent. With 50 files of which one is bad, 49 remain
    // here while pagination keeps the platform's counts, so step through pages by those counts and
    // not by data.size().
    std::vector<CurseForgeFile> data;
    CurseForgePagination pagination;
    static constexpr auto json_fields() {
        return jr::Fields{jr::lenient_vec("data", &CurseForgeFilesResponse::data),
                          jr::required("pagination", &CurseForgeFilesResponse::pagination)};
    }
    static constexpr std::string_view json_name = "CurseForgeFilesResponse";
};

// The answer of GET /mods/search.
struct CurseForgeSearchResponse {
    // An empty list does not prove that nothing was found: unreadable mods are left out too, and
    // pagination.totalCount then still tells of them.
    std::vector<CurseForgeMod> data;
    CurseForgePagination pagination;
    static constexpr auto json_fields() {
        return jr::Fields{jr::lenient_vec("data", &CurseForgeSearchResponse::data),
                          jr::required("pagination", &CurseForgeSearchResponse::pagination)};
    }
    static constexpr std::string_view json_name = "CurseForgeSearchResponse";
};

// The answer of POST /mods/files: one bad file fails the whole answer.
struct GetModFilesResponse {
    // Read strictly so that an unreadable file cannot pass for one the platform did not return.
    // The tolerance inside each file remains: a bad hash is still just dropped from its list.
    std::vector<CurseForgeFile> data;
    static constexpr auto json_fields() { return jr::Fields{jr::required("data", &GetModFilesResponse::data)}; }
    static constexpr std::string_view json_name = "GetModFilesResponse";
};

// The answer of GET /mods/{modId}/files/{fileId}.
struct CurseForgeFileResponse {
    // A single record with no list around it, so there is no partial result: either the file is
    // read or the answer fails.
    CurseForgeFile data;
    static constexpr auto json_fields() { return jr::Fields{jr::required("data", &CurseForgeFileResponse::data)}; }
    static constexpr std::string_view json_name = "CurseForgeFileResponse";
};

// The answers of the description and changelog endpoints: HTML text.
struct CurseForgeDescriptionResponse {
    // Still markup and not plain text, since reading neither strips tags nor rewrites the content.
    std::string data;
    static constexpr auto json_fields() { return jr::Fields{jr::required("data", &CurseForgeDescriptionResponse::data)}; }
    static constexpr std::string_view json_name = "CurseForgeDescriptionResponse";
};
// Same shape as CurseForgeDescriptionResponse, but a type of its own, so that json_name lets an
// error tell which of the two answers failed.
struct CurseForgeChangelogResponse {
    std::string data;
    static constexpr auto json_fields() { return jr::Fields{jr::required("data", &CurseForgeChangelogResponse::data)}; }
    static constexpr std::string_view json_name = "CurseForgeChangelogResponse";
};

// The body of POST /mods: "filterPcOnly" is always written, null when not given.
struct GetModsByIdsRequestBody {
    // An empty list is not rejected here and would be written as []. The update check returns
    // early when it has no project ids to ask for.
    std::vector<std::uint32_t> modIds;
    std::optional<bool> filterPcOnly;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("modIds", &GetModsByIdsRequestBody::modIds),
                          jr::optional("filterPcOnly", &GetModsByIdsRequestBody::filterPcOnly)};
    }
    static constexpr std::string_view json_name = "GetModsByIdsRequestBody";
};

// The body of POST /mods/files.
struct GetModFilesRequestBody {
    // Repeated ids are written as given; this record does not make them unique.
    std::vector<std::uint32_t> fileIds;
    static constexpr auto json_fields() { return jr::Fields{jr::required("fileIds", &GetModFilesRequestBody::fileIds)}; }
    static constexpr std::string_view json_name = "GetModFilesRequestBody";
};

// ---- fingerprints ----

// The body of POST /fingerprints.
struct CurseForgeFingerprintRequest {
    // The same width as CurseForgeFile::fileFingerprint, so values taken from file records fit
    // without narrowing.
    std::vector<std::uint64_t> fingerprints;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("fingerprints", &CurseForgeFingerprintRequest::fingerprints)};
    }
    static constexpr std::string_view json_name = "CurseForgeFingerprintRequest";
};

// Ties a matched file to its project. The update check treats `file` as the installed one and
// looks for a newer entry in the project with this id.
struct CurseForgeFingerprintMatch {
    std::uint32_t id = 0;  // the project of the matched file
    // Required, unlike latestFiles. If it cannot be read the whole match is dropped from its list,
    // and the update check then has nothing to work from for that installed file.
    CurseForgeFile file;
    std::vector<CurseForgeFile> latestFiles;

    static constexpr auto json_fields() {
        using M = CurseForgeFingerprintMatch;
        return jr::Fields{jr::required("id", &M::id), jr::required("file", &M::file),
                          jr::lenient_vec("latestFiles", &M::latestFiles)};
    }
    static constexpr std::string_view json_name = "CurseForgeFingerprintMatch";
    bool operator==(const CurseForgeFingerprintMatch&) const = default;
};

// The outcome of a fingerprint lookup: full match records beside lists of bare fingerprints. The
// two kinds are read by different rules, so they can differ in length.
struct CurseForgeFingerprintResponse {
    bool isCacheBuilt = false;
    std::vector<CurseForgeFingerprintMatch> exactMatches;
    // Do not pair with exactMatches by position. If three fingerprints matched and the second
    // match record was dropped as unreadable, exactMatches[1] belongs to the third fingerprint.
    std::vector<std::uint64_t> exactFingerprints;
    std::vector<CurseForgeFingerprintMatch> partialMatches;
    // Keyed by project id as decimal text, because JSON object keys are strings: project 42 is
    // found under "42". The map orders keys as text, so "10" comes before "9".
    std::map<std::string, std::vector<std::uint64_t>> partialMatchFingerprints;
    std::vector<std::uint64_t> installedFingerprints;
    // The one list here that may be null, and null stays distinct from []. Test it before calling
    // size(), as the update check does when it logs the count.
    std::optional<std::vector<std::uint64_t>> unmatchedFingerprints;

    // Matches are read tolerantly, but fingerprint lists are not: one bad number in
    // exactFingerprints fails the response, while one bad match is only left out.
    static constexpr auto json_fields() {
        using R = CurseForgeFingerprintResponse;
        return jr::Fields{jr::required("isCacheBuilt", &R::isCacheBuilt),
                          jr::lenient_vec("exactMatches", &R::exactMatches),
                          jr::optional("exactFingerprints", &R::exactFingerprints, jr::NotNullable),
                          jr::lenient_vec("partialMatches", &R::partialMatches),
                          jr::optional("partialMatchFingerprints", &R::partialMatchFingerprints, jr::NotNullable),
                          jr::optional("installedFingerprints", &R::installedFingerprints, jr::NotNullable),
                          jr::optional("unmatchedFingerprints", &R::unmatchedFingerprints)};
    }
    static constexpr std::string_view json_name = "CurseForgeFingerprintResponse";
    bool operator==(const CurseForgeFingerprintResponse&) const = default;
};

// The answer of POST /fingerprints.
struct CurseForgeFingerprintApiResponse {
    // The result sits one level down, under "data". If it is missing or unreadable the answer
    // fails, so callers do not get an empty result in its place.
    CurseForgeFingerprintResponse data;
    static constexpr auto json_fields() { return jr::Fields{jr::required("data", &CurseForgeFingerprintApiResponse::data)}; }
    static constexpr std::string_view json_name = "CurseForgeFingerprintApiResponse";
};

}  // namespace integrations::curseforge
