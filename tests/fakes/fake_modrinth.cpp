#include "fakes/fake_modrinth.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "utils/endpoints.hpp"
#include "utils/text_case.hpp"

namespace fakes {

namespace m = integrations::modrinth;

namespace {

std::string fold(std::string_view text) { return utils::ascii_lowercase(text); }

// A JSON array parameter ("loaders", "game_versions", "ids"); none when absent or unreadable.
std::optional<std::vector<std::string>> array_param(const Request& req, const std::string& name) {
    if (req.params.find(name) == req.params.end()) return std::nullopt;
    auto v = nlohmann::json::parse(req.param(name), nullptr, false);
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

bool overlaps(const std::vector<std::string>& have, const std::optional<std::vector<std::string>>& wanted) {
    if (!wanted) return true;
    return std::any_of(wanted->begin(), wanted->end(),
                       [&](const std::string& w) { return std::find(have.begin(), have.end(), w) != have.end(); });
}

// The project types a search's "facets" ask for ("project_type:mod" in any group).
std::vector<std::string> project_types_asked(const Request& req) {
    std::vector<std::string> out;
    if (req.params.find("facets") == req.params.end()) return out;
    const auto facets = nlohmann::json::parse(req.param("facets"), nullptr, false);
    if (!facets.is_array()) return out;
    constexpr std::string_view kFacet = "project_type:";
    for (const auto& group : facets) {
        if (!group.is_array()) continue;
        for (const auto& f : group)
            if (f.is_string() && f.get_ref<const std::string&>().starts_with(kFacet))
                out.push_back(f.get<std::string>().substr(kFacet.size()));
    }
    return out;
}

Response json_answer(const jr::Json& value) { return Response::json(jr::dump(value)); }

}  // namespace

FakeModrinth::FakeModrinth() : tags_(tags()) {
    previous_base_ = utils::Endpoints::get("modrinth_api");
    utils::Endpoints::set("modrinth_api", server.base_url());

    server.route("GET", "/v2/projects", Handler([this](const Request& req) {
                     const auto ids = array_param(req, "ids");
                     if (!ids) return Response::json(R"({"error":"invalid_input","description":"bad ids"})", 400);
                     std::lock_guard lock(mu_);
                     jr::Json out = jr::Json::array();
                     for (const auto& p : projects_) {
                         const bool asked = std::any_of(ids->begin(), ids->end(), [&](const std::string& id) {
                             return fold(id) == fold(p.id) || fold(id) == fold(p.slug);
                         });
                         if (asked) out.push_back(jr::to_value(p));
                     }
                     return json_answer(out);
                 }));
    auto by_hashes = [this](const Request& req, bool updates) {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("hashes"))
            return Response::json(R"({"error":"invalid_input","description":"bad body"})", 400);
        std::lock_guard lock(mu_);
        jr::Json out = jr::Json::object();
        for (const auto& h : body["hashes"]) {
            if (!h.is_string()) continue;
            const std::string hash = h.get<std::string>();
            if (updates) {
                if (auto it = updates_.find(hash); it != updates_.end()) out[hash] = jr::to_value(it->second);
                continue;
            }
            for (const auto& v : versions_) {
                const bool has = std::any_of(v.files.begin(), v.files.end(),
                                             [&](const m::ModrinthFile& f) { return f.hashes.sha1 == hash; });
                if (has) {
                    out[hash] = jr::to_value(v);
                    break;
                }
            }
        }
        return json_answer(out);
    };
    server.route("POST", "/v2/version_files", Handler([by_hashes](const Request& req) { return by_hashes(req, false); }));
    server.route("POST", "/v2/version_files/update",
                 Handler([by_hashes](const Request& req) { return by_hashes(req, true); }));
    server.route("GET", "/v2/search", Handler([this](const Request& req) {
                     const auto types = project_types_asked(req);
                     std::lock_guard lock(mu_);
                     for (const auto& type : types)
                         if (auto it = searches_by_type_.find(type); it != searches_by_type_.end())
                             return json_answer(jr::to_value(it->second));
                     return json_answer(jr::to_value(search_));
                 }));
    server.route("GET", "/v2/tag/category", Handler([this](const Request&) {
                     std::lock_guard lock(mu_);
                     return json_answer(jr::to_value(tags_.categories));
                 }));
    server.route("GET", "/v2/tag/loader", Handler([this](const Request&) {
                     std::lock_guard lock(mu_);
                     return json_answer(jr::to_value(tags_.loaders));
                 }));
    server.route("GET", "/v2/tag/game_version", Handler([this](const Request&) {
                     std::lock_guard lock(mu_);
                     return json_answer(jr::to_value(tags_.game_versions));
                 }));
}

FakeModrinth::~FakeModrinth() {
    server.stop();
    utils::Endpoints::set("modrinth_api", previous_base_);
}

m::ModrinthVersion FakeModrinth::version(std::string id, std::string project, std::string sha1,
                                         std::vector<std::string> loaders, std::vector<std::string> game_versions) {
    m::ModrinthVersion v;
    v.id = id;
    v.project_id = project;
    v.author_id = "author1";
    v.name = "Version " + id;
    v.version_number = "1.0." + id;
    v.game_versions = std::move(game_versions);
    v.loaders = std::move(loaders);
    v.date_published = "2024-05-01T10:00:00.000000Z";
    v.downloads = 42;
    m::ModrinthFile file;
    file.hashes.sha1 = sha1;
    file.hashes.sha512 = sha1 + sha1;
    file.url = "https://cdn.modrinth.com/data/" + project + "/versions/" + id + "/" + id + ".jar";
    file.filename = id + ".jar";
    file.primary = true;
    file.size = 1024;
    v.files.push_back(std::move(file));
    v.dependencies.push_back(m::ModrinthDependency{std::nullopt, "P7dR8mSH", std::nullopt, m::ModrinthDependencyType::Required});
    return v;
}

m::ModrinthProject FakeModrinth::project(std::string id, std::string slug) {
    m::ModrinthProject p;
    p.id = std::move(id);
    p.slug = std::move(slug);
    p.team = "team-" + p.id;
    p.title = "Project " + p.slug;
    p.description = "A project";
    p.body = "Long text";
    p.published = "2023-01-01T00:00:00Z";
    p.updated = "2024-01-01T00:00:00Z";
    p.status = "approved";
    p.license = m::ModrinthLicense{"MIT", "MIT License", std::nullopt};
    p.client_side = "required";
    p.server_side = "optional";
    p.downloads = 1000;
    p.followers = 10;
    p.categories = {"technology"};
    p.versions = {"v1"};
    return p;
}

m::ModrinthTeamMember FakeModrinth::member(std::string user, std::string role, std::int64_t ordering) {
    return m::ModrinthTeamMember{"team1", m::ModrinthUser{"u-" + user, user, std::nullopt, std::nullopt, std::nullopt},
                                 std::move(role), ordering};
}

m::ModrinthTags FakeModrinth::tags() {
    m::ModrinthTags t;
    t.categories = {m::ModrinthCategory{"<svg/>", "technology", "mod", "categories"}};
    t.loaders = {m::ModrinthLoader{"<svg/>", "fabric", {"mod", "modpack"}},
                 m::ModrinthLoader{"<svg/>", "quilt", {"mod"}}};
    t.game_versions = {m::ModrinthGameVersion{"1.20.1", "release", "2023-06-12T13:25:51Z", true}};
    return t;
}

m::ModrinthSearchHit FakeModrinth::hit(std::string project_id, std::string slug) {
    m::ModrinthSearchHit h;
    h.project_id = std::move(project_id);
    h.project_type = "mod";
    h.slug = std::move(slug);
    h.title = "Hit " + h.slug;
    h.description = "A hit";
    h.client_side = "required";
    h.server_side = "optional";
    h.date_created = "2023-01-01T00:00:00Z";
    h.date_modified = "2024-01-01T00:00:00Z";
    h.license = "MIT";
    return h;
}

void FakeModrinth::route_project(const std::string& key) {
    server.route("GET", "/v2/project/" + key + "/version", Handler([this, key](const Request& req) {
                     const auto loaders = array_param(req, "loaders");
                     const auto game_versions = array_param(req, "game_versions");
                     std::lock_guard lock(mu_);
                     std::string id = key;
                     for (const auto& p : projects_)
                         if (fold(p.slug) == fold(key) || fold(p.id) == fold(key)) id = p.id;
                     jr::Json out = jr::Json::array();
                     for (const auto& v : versions_)
                         if (v.project_id == id && overlaps(v.loaders, loaders) && overlaps(v.game_versions, game_versions))
                             out.push_back(jr::to_value(v));
                     return json_answer(out);
                 }));
    server.route("GET", "/v2/project/" + key + "/members", Handler([this, key](const Request&) {
                     std::lock_guard lock(mu_);
                     auto it = members_.find(key);
                     return json_answer(it == members_.end() ? jr::Json::array() : jr::to_value(it->second));
                 }));
}

void FakeModrinth::add_project(const m::ModrinthProject& project) {
    {
        std::lock_guard lock(mu_);
        projects_.push_back(project);
    }
    route_project(project.id);
    route_project(project.slug);
}

void FakeModrinth::add_version(const m::ModrinthVersion& version) {
    bool known = false;
    {
        std::lock_guard lock(mu_);
        known = std::any_of(versions_.begin(), versions_.end(),
                            [&](const m::ModrinthVersion& v) { return v.project_id == version.project_id; });
        versions_.push_back(version);
    }
    if (!known) route_project(version.project_id);
    server.route("GET", "/v2/version/" + version.id, Response::json(jr::to_text(version)));
}

void FakeModrinth::set_members(const std::string& project, std::vector<m::ModrinthTeamMember> members) {
    {
        std::lock_guard lock(mu_);
        members_[project] = std::move(members);
    }
    route_project(project);
}

void FakeModrinth::set_tags(m::ModrinthTags tags) {
    std::lock_guard lock(mu_);
    tags_ = std::move(tags);
}

void FakeModrinth::set_search(const std::string& project_type, m::ModrinthSearchResponse page) {
    std::lock_guard lock(mu_);
    searches_by_type_[project_type] = std::move(page);
}

void FakeModrinth::set_update(const std::string& hash, const m::ModrinthVersion& version) {
    std::lock_guard lock(mu_);
    updates_.insert_or_assign(hash, version);
}

void FakeModrinth::set_search(m::ModrinthSearchResponse page) {
    std::lock_guard lock(mu_);
    search_ = std::move(page);
}

}  // namespace fakes
