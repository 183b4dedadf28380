/*
 * Builds file and mod records by parsing a fixed JSON text and overwriting the ids, so the
 * remaining values are the same in each test. The ordered JSON type keeps the keys in the order of
 * the text, where the default type would sort them on dump. A mod record embeds one file record
 * made for the same mod id, and the text helpers dump what the value builders return.
 */
#pragma once
// CurseForge records in the written form (every key, declaration order, absent values as
// null), as values a test edits before it dumps them: fixtures of the CurseForge tests.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace fakes::curseforge {

using Json = nlohmann::ordered_json;

// Parses the template and applies a JSON Patch of three replace operations. A replace needs an
// existing target, so the three keys stand in the template as 0 and keep their place in the key
// order. file_value(5, 9, 42) gives id 5, modId 9 and fileFingerprint 42, while the module
// fingerprints stay 111 and 222.
inline Json file_value(std::uint32_t id = 1, std::uint32_t mod_id = 7, std::uint64_t fingerprint = 123) {
    return Json::parse(R"({"id":0,"gameId":432,"modId":0,"isAvailable":true,"displayName":"Mod 1.0","fileName":"mod-1.0.jar",)"
                       R"("releaseType":1,"fileStatus":4,"hashes":[{"value":"a9993e36","algo":1},{"value":"900150983cd2","algo":2}],)"
                       R"("fileDate":"2024-05-01T10:00:00.000Z","fileLength":2048,"downloadCount":99,"fileSizeOnDisk":null,)"
                       R"("downloadUrl":"https://edge.example/files/mod-1.0.jar","gameVersions":["1.20.1","Fabric"],)"
                       R"("sortableGameVersions":[{"gameVersionName":"1.20.1","gameVersionPadded":"0000000001.0000000020.0000000001",)"
                       R"("gameVersion":"1.20.1","gameVersionReleaseDate":"2023-06-12T00:00:00Z","gameVersionTypeId":75125}],)"
                       R"("dependencies":[{"modId":306612,"relationType":3}],"exposeAsAlternative":null,"parentProjectFileId":null,)"
                       R"("alternateFileId":null,"isServerPack":false,"serverPackFileId":null,"isEarlyAccessContent":null,)"
                       R"("earlyAccessEndDate":null,"fileFingerprint":0,"modules":[{"name":"META-INF","fingerprint":111},)"
                       R"({"name":"mod.json","fingerprint":222}]})")
        .patch(Json::array({{{"op", "replace"}, {"path", "/id"}, {"value", id}},
                            {{"op", "replace"}, {"path", "/modId"}, {"value", mod_id}},
                            {{"op", "replace"}, {"path", "/fileFingerprint"}, {"value", fingerprint}}}));
}

// The template's mainFileId and its latestFilesIndexes entry both name file 1, the id of the file
// appended at the end. A test that changes one of them has to change the others to keep the record
// consistent.
inline Json mod_value(std::uint32_t id = 7) {
    Json mod = Json::parse(
        R"({"id":0,"gameId":432,"name":"Some Mod","slug":"some-mod","links":{"websiteUrl":"https://www.example/mc/some-mod",)"
        R"("wikiUrl":null,"issuesUrl":"https://issues.example/some-mod","sourceUrl":null},"summary":"Adds things.","status":4,)"
        R"("downloadCount":123456789,"isFeatured":false,"primaryCategoryId":406,"categories":[{"id":406,"gameId":432,)"
        R"("name":"World Gen","slug":"world-gen","url":"https://www.example/c/world-gen","iconUrl":"https://media.example/c.png",)"
        R"("dateModified":"2014-05-08T17:44:55.057Z","isClass":false,"classId":6,"parentCategoryId":6,"displayIndex":null}],)"
        R"("classId":6,"authors":[{"id":5,"name":"someone","url":"https://www.example/members/someone"}],)"
        R"("logo":{"id":90,"modId":0,"title":"logo","description":"","thumbnailUrl":"https://media.example/t.png",)"
        R"("url":"https://media.example/l.png"},"screenshots":[],"mainFileId":1,"latestFiles":[],"latestFilesIndexes":[)"
        R"({"gameVersion":"1.20.1","fileId":1,"filename":"mod-1.0.jar","releaseType":1,"gameVersionTypeId":75125,"modLoader":4}],)"
        R"("latestEarlyAccessFilesIndexes":[],"dateCreated":"2020-01-01T00:00:00Z","dateModified":"2024-05-01T10:00:00Z",)"
        R"("dateReleased":"2024-05-01T10:00:00Z","allowModDistribution":true,"gamePopularityRank":42,"isAvailable":true,)"
        R"("thumbsUpCount":0,"rating":null})");
    // Assigning to a key that is already there keeps its position, so id stays first in the dump.
    mod["id"] = id;
    // The logo repeats the id of its mod and has to follow it.
    mod["logo"]["modId"] = id;
    mod["latestFiles"].push_back(file_value(1, id, 123));
    return mod;
}

inline std::string mod_json(std::uint32_t id) { return mod_value(id).dump(); }
inline std::string file_json(std::uint32_t id, std::uint32_t mod_id, std::uint64_t fingerprint) {
    return file_value(id, mod_id, fingerprint).dump();
}

}  // namespace fakes::curseforge
