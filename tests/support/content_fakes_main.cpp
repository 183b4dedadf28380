// For the real-program check: a Modrinth and a CurseForge on 127.0.0.1 with a small catalogue
// (three resource packs and a mod, icons as data: URLs, one project whose body carries hostile
// markup) and the packs' files to download; prints "modrinth <url>" and "curseforge <url>",
// then "ready", and serves until stdin closes or it is killed.
//
//   tdx_content_fakes
#include <iostream>
#include <string>

#include "fakes/fake_curseforge.hpp"
#include "fakes/fake_modrinth.hpp"
#include "utils/hash_utils.hpp"

namespace {

namespace m = integrations::modrinth;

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

}  // namespace

int main() {
    fakes::FakeModrinth modrinth;
    fakes::FakeCurseForge curseforge;
    const std::string base = modrinth.base_url();

    m::ModrinthTags tags;
    for (const char* name : {"realistic", "cartoon", "gui"})
        tags.categories.push_back(m::ModrinthCategory{"<svg/>", name, "resourcepack", "categories"});
    tags.categories.push_back(m::ModrinthCategory{"<svg/>", "technology", "mod", "categories"});
    tags.loaders = {m::ModrinthLoader{"<svg/>", "fabric", {"mod", "modpack"}},
                    m::ModrinthLoader{"<svg/>", "minecraft", {"resourcepack"}}};
    tags.game_versions = {m::ModrinthGameVersion{"1.21.1", "release", "2024-08-08T12:00:00Z", true},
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

        auto version = fakes::FakeModrinth::version(std::string(pack.id) + "-v1", pack.id, "",
                                                    {"minecraft"}, {"1.21.1", "1.20.1"});
        version.dependencies.clear();
        const std::string file = std::string(pack.slug) + "-1.0.zip";
        version.files[0].filename = file;
        version.files[0].url = base + "/files/" + file;
        const std::string content = std::string("fake resource pack ") + pack.slug + "\n";
        version.files[0].size = content.size();
        version.files[0].hashes.sha1 = utils::hash_utils::calculate_sha1_from_bytes(content);
        version.files[0].hashes.sha512 = std::nullopt;
        modrinth.server.route("GET", "/files/" + file, fakes::Response::text(content));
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

    std::cout << "modrinth " << modrinth.base_url() << "\ncurseforge " << curseforge.server().base_url()
              << "\nready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
