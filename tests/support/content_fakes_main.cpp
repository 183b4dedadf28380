// For the real-program check: a Modrinth and a CurseForge on 127.0.0.1 with a small catalogue
// (three resource packs, a mod, a modpack of two versions with Markdown changelogs for the game
// fixture's release, so that its profile plays, icons as
// data: URLs, one project whose body carries hostile markup) and the files to download, and the
// game's version service of the installation fixture (install_fixture::GameFixture: the version
// manifest of one release, its version JSON, client jar, libraries, assets, log configuration and
// Java runtime; its game is the fixture's GameMain in the mode "play", compiled with javac by the
// fixture). Prints "modrinth <url>", "curseforge <url>" and "game <url>", then "known-mod <sha1>
// <url>" (a jar Modrinth knows by its hash, for packs the check makes), "game-version <id>" and
// "game-object <path>" (the path of one asset object), then "ready", and serves until stdin closes
// or it is killed.
//
// Standard input takes commands, one a line, so that the check can see a long job part-way:
//   hold <fake> <path>      a request for that path of "modrinth" or "game" sends its head, then
//                           its body a byte every half second until released, so the client's
//                           limit for a silent transfer never ends it; prints "holding <fake>
//                           <path>" once the hold is in place, "held <fake> <path>" once a
//                           request meets it
//   release <fake> <path>
//   counts <fake> <tag>              prints "count <tag> <path> <requests>" for each path the fake
//                                    was asked for so far, then "counted <tag>"
//
//   tdx_content_fakes
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/install_fixture.hpp"
#include "minecraft/forge/forge_test_support.hpp"
#include "utils/hash_utils.hpp"
#include "utils/json_record.hpp"

namespace {

namespace m = integrations::modrinth;

// Lines on standard output come from the main thread and the fakes' threads.
std::mutex g_out_mu;
void say(const std::string& line) {
    std::lock_guard lock(g_out_mu);
    std::cout << line << std::endl;
}

// The holds of standard input's "hold" commands: each keeps one request's body trickling.
class Holds {
public:
    using Key = std::pair<std::string, std::string>;  // fake, path

    void hold(const Key& key) {
        std::lock_guard lock(mu_);
        held_.insert(key);
    }
    void release(const Key& key) {
        std::lock_guard lock(mu_);
        held_.erase(key);
        cv_.notify_all();
    }
    // Lets every held request go (at the end).
    void release_all() {
        std::lock_guard lock(mu_);
        closing_ = true;
        held_.clear();
        cv_.notify_all();
    }
    bool held(const Key& key) {
        std::lock_guard lock(mu_);
        return held_.contains(key) && !closing_;
    }
    // Waits half a second at most, sooner when the key is released.
    void pace(const Key& key) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(500), [&] { return closing_ || !held_.contains(key); });
    }

    // `response` for GET `path` of `fake`, whose body trickles while it is held.
    void route(fakes::FakeServer& server, const std::string& fake, const std::string& path, fakes::Response response) {
        server.route("GET", path, [this, fake, path, response](const fakes::Request&) {
            fakes::Response r = response;
            const Key key{fake, path};
            if (!held(key)) return r;
            auto body = std::make_shared<std::string>(std::move(r.body));
            r.body.clear();
            say("held " + fake + " " + path);
            r.generated = fakes::Response::Generated{
                body->size(),
                [this, key, body](std::uint64_t offset, char* out, std::size_t length) {
                    if (held(key)) pace(key);
                    body->copy(out, length, static_cast<std::size_t>(offset));
                },
                1};
            return r;
        });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<Key> held_;
    bool closing_ = false;
};

Holds g_holds;

// A 1 × 1 PNG: the hits' icons come inline, so nothing is fetched from outside.
constexpr const char* kIcon =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// The body of the first pack: its text must show, the embed must stay, nothing else may run.
constexpr const char* kHostileBody =
    "# Crisp Pack\n\nVisible body text of the pack.\n\n"
    "<script>window.__hostile = 1</script>\n"
    "<img src=\"x\" onerror=\"window.__hostile = 2\">\n"
    "<form action=\"https://evil.example/\"><input name=\"q\"></form>\n"
    "<iframe src=\"https://evil.example/frame\"></iframe>\n"
    "<iframe src=\"https://www.youtube.com/embed/dQw4w9WgXcQ\"></iframe>\n";

struct Pack {
    const char* id;
    const char* slug;
    const char* title;
    const char* summary;
    std::uint64_t downloads;
    const char* category;
};

constexpr Pack kPacks[] = {
    {"rpCrisp1", "crisp-pack", "Crisp Pack", "Sharp textures for every block.", 1500, "realistic"},
    {"rpSoft22", "soft-light", "Soft Light", "Gentle colours and calm skies.", 2'345'678, "cartoon"},
    {"rpMini33", "mini-gui", "Mini GUI", "A smaller, cleaner interface.", 987, "gui"},
};

// A version of `project` with one file, `content`, served by the fake under /files/.
m::ModrinthVersion served_version(fakes::FakeModrinth& modrinth, const std::string& id, const std::string& project,
                                  const std::string& file, const std::string& content,
                                  std::vector<std::string> loaders) {
    auto version = fakes::FakeModrinth::version(id, project, "", std::move(loaders), {"1.21.1", "1.20.1"});
    version.dependencies.clear();
    version.files[0].filename = file;
    version.files[0].url = modrinth.base_url() + "/files/" + file;
    version.files[0].size = content.size();
    version.files[0].hashes.sha1 = utils::hash_utils::calculate_sha1_from_bytes(content);
    version.files[0].hashes.sha512 = std::nullopt;
    modrinth.server.route("GET", "/files/" + file, fakes::Response::bytes(content));
    return version;
}

// The modpack: two releases of a pack without a loader for the game fixture's release (its
// profile plays with the fixture's game), the newer one last in time order. Each ships two
// config files that name it.
struct PackRelease {
    const char* id;
    const char* number;
    const char* date;
    const char* changelog;
};

constexpr PackRelease kPackReleases[] = {
    {"mpTest11-v1", "1.0.0", "2024-03-01T10:00:00.000000Z",
     "## First release\n\n- **Twelve** mods picked for a calm start\n- Shaders off by default\n"},
    {"mpTest11-v2", "1.1.0", "2024-06-01T10:00:00.000000Z",
     "## What's new\n\n- **Faster** world loading\n- Fixed a crash with `optifine` installed\n\n"
     "<script>window.__hostile = 3</script>\n"},
};

// The game fixture's release (main below makes the fixture of it).
constexpr const char* kPackGameVersion = "1.20.1";

void add_modpack(fakes::FakeModrinth& modrinth, m::ModrinthSearchResponse& page) {
    constexpr const char* kId = "mpTest11";
    auto project = fakes::FakeModrinth::project(kId, "test-pack");
    project.project_type = m::ModrinthProjectType::Modpack;
    project.title = "Test Pack";
    project.description = "A small pack for a calm start.";
    project.icon_url = kIcon;
    project.loaders = std::vector<std::string>{"minecraft"};
    project.game_versions = std::vector<std::string>{kPackGameVersion};
    for (const PackRelease& r : kPackReleases) {
        project.versions.push_back(r.id);
        const nlohmann::json index = {
            {"formatVersion", 1}, {"game", "minecraft"}, {"versionId", r.number}, {"name", "Test Pack"},
            {"files", nlohmann::json::array()}, {"dependencies", {{"minecraft", kPackGameVersion}}}};
        const std::string archive = forge_test::make_zip(
            {{"modrinth.index.json", index.dump()},
             {"overrides/config/test-pack.txt", std::string("release ") + r.number + "\n"},
             {"overrides/config/test-pack/common.json5", std::string("{ release: \"") + r.number + "\" }\n"}});
        const std::string file = std::string("test-pack-") + r.number + ".mrpack";
        auto version = served_version(modrinth, r.id, kId, file, archive, {"minecraft"});
        g_holds.route(modrinth.server, "modrinth", "/files/" + file, fakes::Response::bytes(archive));
        version.name = std::string("Test Pack ") + r.number;
        version.version_number = r.number;
        version.date_published = r.date;
        version.changelog = r.changelog;
        version.game_versions = {kPackGameVersion};
        modrinth.add_version(version);
        // The record the install reads before the file: holding it shows the install at its start.
        g_holds.route(modrinth.server, "modrinth", "/v2/version/" + version.id,
                      fakes::Response::json(utils::json_record::to_text(version)));
    }
    modrinth.add_project(project);
    modrinth.set_members(kId, {fakes::FakeModrinth::member("PackAuthor", "Owner", 0)});

    auto hit = fakes::FakeModrinth::hit(kId, "test-pack");
    hit.project_type = "modpack";
    hit.title = project.title;
    hit.description = project.description;
    hit.author = "PackAuthor";
    hit.downloads = 1500;
    hit.follows = 15;
    hit.categories = {"technology"};
    hit.display_categories = {"technology"};
    hit.icon_url = kIcon;
    hit.latest_version = kPackReleases[1].id;
    page.hits.push_back(hit);
    page.limit = 20;
    page.total_hits = 1;
}

// The game's downloads, each holdable: the version JSON, the asset index and objects, the
// libraries, the client jar and the Java runtime.
void serve_game(install_fixture::GameFixture& game) {
    game.extra_game_arguments = {"--tdxMode", "play"};
    game.serve();
    auto& server = game.server;
    g_holds.route(server, "game", install_fixture::GameFixture::meta_path(game.version_id),
                  fakes::Response::json(game.version_json.dump()));
    g_holds.route(server, "game", install_fixture::GameFixture::kIndexPath, fakes::Response::json(game.index_json));
    for (const auto& [hash, content] : game.objects)
        g_holds.route(server, "game", "/resources/" + hash.substr(0, 2) + "/" + hash, fakes::Response::bytes(content));
    for (const auto& [rel, body] : game.library_files)
        g_holds.route(server, "game", "/libraries/" + rel, fakes::Response::bytes(body));
    g_holds.route(server, "game", install_fixture::GameFixture::kClientPath, fakes::Response::bytes(game.client_jar));
    g_holds.route(server, "game", install_fixture::GameFixture::kRuntimePath, fakes::Response::bytes(game.runtime_tgz));
}

}  // namespace

int main() {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    fakes::FakeServer game_server;
    install_fixture::GameFixture game(game_server, 5, "1.20.1");
    serve_game(game);

    m::ModrinthTags tags;
    for (const char* name : {"realistic", "cartoon", "gui"})
        tags.categories.push_back(m::ModrinthCategory{"<svg/>", name, "resourcepack", "categories"});
    tags.categories.push_back(m::ModrinthCategory{"<svg/>", "technology", "mod", "categories"});
    tags.loaders = {m::ModrinthLoader{"<svg/>", "fabric", {"mod", "modpack"}},
                    m::ModrinthLoader{"<svg/>", "minecraft", {"resourcepack"}}};
    tags.game_versions = {m::ModrinthGameVersion{"1.21.1", "release", "2024-08-08T12:00:00Z", true},
                          m::ModrinthGameVersion{"24w10a", "snapshot", "2024-03-06T14:35:42Z", false},
                          m::ModrinthGameVersion{"1.20.1", "release", "2023-06-12T13:25:51Z", true}};
    modrinth.set_tags(tags);

    m::ModrinthSearchResponse page;
    for (const Pack& pack : kPacks) {
        auto project = fakes::FakeModrinth::project(pack.id, pack.slug);
        project.project_type = m::ModrinthProjectType::ResourcePack;
        project.title = pack.title;
        project.description = pack.summary;
        project.body = pack.id == kPacks[0].id ? kHostileBody : std::string("Plain body of ") + pack.title + ".";
        project.downloads = pack.downloads;
        project.categories = {pack.category};
        project.icon_url = kIcon;
        project.versions = {std::string(pack.id) + "-v1"};
        project.game_versions = std::vector<std::string>{"1.21.1", "1.20.1"};
        project.loaders = std::vector<std::string>{"minecraft"};
        modrinth.add_project(project);
        modrinth.set_members(pack.id, {fakes::FakeModrinth::member("PackAuthor", "Owner", 0)});

        auto version = served_version(modrinth, std::string(pack.id) + "-v1", pack.id, std::string(pack.slug) + "-1.0.zip",
                                      std::string("fake resource pack ") + pack.slug + "\n", {"minecraft"});
        // The first pack's version names a snapshot too: a hit's version list leaves it out, and
        // the game versions the sidebar does not tick, until "Show All Versions".
        if (pack.id == kPacks[0].id) version.game_versions = {"1.21.1", "24w10a", "1.20.1"};
        modrinth.add_version(version);

        auto hit = fakes::FakeModrinth::hit(pack.id, pack.slug);
        hit.project_type = "resourcepack";
        hit.title = pack.title;
        hit.description = pack.summary;
        hit.author = "PackAuthor";
        hit.downloads = pack.downloads;
        hit.follows = pack.downloads / 100;
        hit.categories = {pack.category, "minecraft"};
        hit.display_categories = {pack.category, "minecraft"};
        hit.icon_url = kIcon;
        hit.latest_version = std::string(pack.id) + "-v1";
        page.hits.push_back(hit);
    }
    page.limit = 20;
    page.total_hits = static_cast<std::uint32_t>(page.hits.size());
    modrinth.set_search(page);
    m::ModrinthSearchResponse modpacks;
    add_modpack(modrinth, modpacks);
    modrinth.set_search("modpack", modpacks);

    // A Fabric mod for 1.21.1, the one hit of a mod search: what a sync pack adds through its drawer.
    {
        constexpr const char* kId = "mdSync01";
        auto project = fakes::FakeModrinth::project(kId, "sync-test-mod");
        project.project_type = m::ModrinthProjectType::Mod;
        project.title = "Sync Test Mod";
        project.description = "A small mod every linked profile gets.";
        project.icon_url = kIcon;
        project.versions = {"mdSync01-v1"};
        project.loaders = std::vector<std::string>{"fabric"};
        project.game_versions = std::vector<std::string>{"1.21.1"};
        modrinth.add_project(project);
        modrinth.set_members(kId, {fakes::FakeModrinth::member("ModAuthor", "Owner", 0)});
        auto version = served_version(modrinth, "mdSync01-v1", kId, "sync-test-mod-1.0.jar", "fake mod jar sync-test-mod\n", {"fabric"});
        version.name = "Sync Test Mod 1.0";
        version.version_number = "1.0.0";
        version.game_versions = {"1.21.1"};
        modrinth.add_version(version);
        auto hit = fakes::FakeModrinth::hit(kId, "sync-test-mod");
        hit.project_type = "mod";
        hit.title = project.title;
        hit.description = project.description;
        hit.author = "ModAuthor";
        hit.categories = {"technology", "fabric"};
        hit.display_categories = {"technology", "fabric"};
        hit.icon_url = kIcon;
        hit.latest_version = "mdSync01-v1";
        m::ModrinthSearchResponse mods;
        mods.hits.push_back(hit);
        mods.limit = 20;
        mods.total_hits = 1;
        modrinth.set_search("mod", mods);
    }

    // A mod Modrinth knows by the hash of its jar.
    const std::string known = "fake mod jar known-mod\n";
    auto known_mod = served_version(modrinth, "mdKnown1-v1", "mdKnown1", "known-mod-1.0.jar", known, {"fabric"});
    known_mod.name = "Known Mod 1.0";
    modrinth.add_version(known_mod);

    const std::string& object = game.objects.begin()->first;
    say("modrinth " + modrinth.base_url() + "\ncurseforge " + curseforge.server().base_url() + "\ngame " +
        game_server.base_url() + "\nknown-mod " + *known_mod.files[0].hashes.sha1 + " " + known_mod.files[0].url +
        "\ngame-version " + game.version_id + "\ngame-object /resources/" + object.substr(0, 2) + "/" + object + "\nready");
    const std::map<std::string, fakes::FakeServer*> servers = {{"modrinth", &modrinth.server}, {"game", &game_server}};
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, fake, path;
        words >> command >> fake >> path;
        if (command == "hold" && servers.contains(fake)) {
            g_holds.hold({fake, path});
            say("holding " + fake + " " + path);
        }
        else if (command == "release") g_holds.release({fake, path});
        else if (command == "counts" && servers.contains(fake)) {
            // `path` is the tag here: the check waits for "counted <tag>".
            for (const auto& [requested, n] : install_fixture::request_counts(*servers.at(fake)))
                say("count " + path + " " + requested + " " + std::to_string(n));
            say("counted " + path);
        }
    }
    g_holds.release_all();
    return 0;
}
