#pragma once
// A fake of the Modrinth API v2 on fakes::FakeServer: a small catalogue of projects,
// versions, teams, tags, update offers and one search page, answered on the ten routes the
// client uses. It points the "modrinth_api" endpoint at itself while it lives.
//
//   fakes::FakeModrinth modrinth;
//   modrinth.add_version(fakes::FakeModrinth::version("v1", "proj", "aa11"));
//   ... integrations::modrinth::get_mod_versions("proj", ...) ...
//   modrinth.server.requests_to("/v2/project/proj/version")
//
// Answers are computed from the catalogue at request time: GET /project/{id}/version filters
// by the "loaders" and "game_versions" arrays; GET /projects by "ids" (id or slug, ASCII case
// ignored); POST /version_files by the body's hashes (SHA-1 of any file); GET /search by the
// project type its facets ask for, where a page was set for it. Routes of unknown
// ids are unrouted and answer 404. A test scripts a failure or a stall by routing the same
// method and path on `server` itself (a route replaces the catalogue's).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"
#include "integrations/modrinth/records.hpp"

namespace fakes {

class FakeModrinth {
public:
    FakeModrinth();
    ~FakeModrinth();
    FakeModrinth(const FakeModrinth&) = delete;
    FakeModrinth& operator=(const FakeModrinth&) = delete;

    FakeServer server;

    // Fixtures: a release with one primary file whose SHA-1 is `sha1` (the SHA-512 derived from it).
    static integrations::modrinth::ModrinthVersion version(std::string id, std::string project, std::string sha1,
                                                           std::vector<std::string> loaders = {"fabric"},
                                                           std::vector<std::string> game_versions = {"1.20.1"});
    static integrations::modrinth::ModrinthProject project(std::string id, std::string slug);
    static integrations::modrinth::ModrinthTeamMember member(std::string user, std::string role, std::int64_t ordering);
    static integrations::modrinth::ModrinthTags tags();
    static integrations::modrinth::ModrinthSearchHit hit(std::string project_id, std::string slug);

    // The project (GET /projects) and its version and member routes under its id and slug.
    void add_project(const integrations::modrinth::ModrinthProject& project);
    // Listed under its project's id (GET /project/{id}/version), found by id (GET /version/{id})
    // and by the SHA-1 of its files (POST /version_files).
    void add_version(const integrations::modrinth::ModrinthVersion& version);
    void set_members(const std::string& project, std::vector<integrations::modrinth::ModrinthTeamMember> members);
    void set_tags(integrations::modrinth::ModrinthTags tags);
    // What POST /version_files/update offers for a hash.
    void set_update(const std::string& hash, const integrations::modrinth::ModrinthVersion& version);
    void set_search(integrations::modrinth::ModrinthSearchResponse page);
    // The page of a search whose facets ask for `project_type`; other searches get the one above.
    void set_search(const std::string& project_type, integrations::modrinth::ModrinthSearchResponse page);

    std::string base_url() const { return server.base_url(); }

private:
    void route_project(const std::string& key);

    mutable std::mutex mu_;
    std::vector<integrations::modrinth::ModrinthProject> projects_;
    std::vector<integrations::modrinth::ModrinthVersion> versions_;
    std::map<std::string, std::vector<integrations::modrinth::ModrinthTeamMember>> members_;
    integrations::modrinth::ModrinthTags tags_;
    std::map<std::string, integrations::modrinth::ModrinthVersion> updates_;
    integrations::modrinth::ModrinthSearchResponse search_;
    std::map<std::string, integrations::modrinth::ModrinthSearchResponse> searches_by_type_;
    std::string previous_base_;
};

}  // namespace fakes
