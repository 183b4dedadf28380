#pragma once
// The pack imports' world: a launcher in a temporary root (a whole State with the real
// "app.db" and profile manager) with a temporary folder of its own, pack archives made entry by
// entry, the events through a recording sink and the free space through the disk-space seam.
// MrWorld adds Modrinth, a CDN and a source-code host faked on 127.0.0.1 (the loopback fakes
// stand for the allowed modpack hosts); the CurseForge import's test adds its own fake.

#include <gtest/gtest.h>

#include "commands/launcher_fixture.hpp"
#include "fakes/fake_modrinth.hpp"
#include "fakes/recording_sink.hpp"
#include "fakes/task_progress.hpp"
#include "fakes/scoped_env.hpp"
#include "minecraft/downloads/mod_downloader.hpp"
#include "minecraft/downloads/mod_resolver.hpp"
#include "minecraft/forge/forge_test_support.hpp"
#include "minecraft/installer.hpp"
#include "state/content/profile_mods.hpp"
#include "state/state_test_support.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace pack_world {

namespace fs = std::filesystem;
namespace ps = state::profile_state;
using Json = nlohmann::json;
using forge_test::ZipEntry;
using Level = tandel_logging::Level;

inline std::string sha1(const std::string& s) { return utils::hash_utils::calculate_sha1_from_bytes(s); }
inline std::string sha512(const std::string& s) {
    utils::hash_utils::StreamingDigest d(utils::hash_utils::Algorithm::Sha512);
    d.update(s);
    return d.finish();
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
}
inline std::size_t count_lines(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; }));
}

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline Json index_file(const std::string& path, const std::string& hash, const std::string& url,
                std::optional<std::string> client_env = std::nullopt) {
    Json f = {{"path", path}, {"hashes", {{"sha1", hash}}}, {"downloads", Json::array({url})}, {"fileSize", 1}};
    if (client_env) f["env"] = {{"client", *client_env}};
    return f;
}

inline std::string mrpack(const std::string& name, Json files, std::vector<ZipEntry> entries = {},
                   Json deps = Json{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.11"}}) {
    const Json index = {{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1.0"},
                        {"name", name},      {"files", std::move(files)}, {"dependencies", std::move(deps)}};
    entries.insert(entries.begin(), ZipEntry{"modrinth.index.json", index.dump()});
    return forge_test::make_zip(entries);
}

// Sets the central directory's uncompressed size of `name` (every entry of that name).
inline void patch_declared_size(std::string& zip, const std::string& name, std::uint32_t size) {
    for (std::size_t at = zip.find(name); at != std::string::npos; at = zip.find(name, at + 1)) {
        if (at < 46 || zip.compare(at - 46, 4, std::string("PK\x01\x02", 4)) != 0) continue;
        for (int i = 0; i < 4; ++i) zip[at - 46 + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
}

struct InjectedSpace {
    InjectedSpace(const fs::path& mount, std::uint64_t available) {
        utils::disk_space_utils::DiskSpaceUtils::set_mount_lister([mount, available] {
            return std::vector<utils::disk_space_utils::MountedDisk>{{mount, std::uint64_t{1} << 40, available}};
        });
    }
    ~InjectedSpace() { utils::disk_space_utils::DiskSpaceUtils::set_mount_lister({}); }
};

// A launcher in a temporary root whose temporary folder is its own "tmp".
struct LauncherWorld {
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    profile_test::Launcher launcher{std::nullopt, false, sink};
    fs::path tmp = launcher.root() / "tmp";
    fakes::ScopedEnv tmpdir{"TMPDIR", (launcher.root() / "tmp").string()};

    LauncherWorld() { fs::create_directories(tmp); }

    fs::path profiles() const { return ps::default_profile_path(); }
    fs::path write_pack(const std::string& file_name, const std::string& zip) {
        const fs::path p = launcher.root() / file_name;
        state_test::write_file(p, zip);
        return p;
    }

    // (progress, message) of the task_progress events.
    std::vector<std::pair<double, std::string>> progress() const { return fakes::task_progress(*sink); }
    std::vector<ps::Profile> profiles_list() {
        auto all = launcher.manager().list_profiles();
        EXPECT_TRUE(all) << all.error().message();
        return all ? *all : std::vector<ps::Profile>{};
    }
    // Whether an import left a temporary folder whose name starts with `prefix`.
    bool temp_left_with(std::string_view prefix) const {
        for (const auto& n : names_in(tmp))
            if (n.starts_with(prefix)) return true;
        return false;
    }
};

// A small archive a loader could open: local header, content, end record.
inline std::string shipped_jar(const std::string& content) {
    return "PK\x03\x04" + content + std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

// The mod steps of a launch of the stored profile (none of its own mods needs a download):
// the final list with the profile's own jars, the delivery to its loader and to the mods
// folder. Gives the names then in the folder the game reads.
inline std::vector<std::string> launch_mod_steps(LauncherWorld& w, const base::Uuid& id) {
    namespace mr = minecraft::downloads::mod_resolver;
    namespace inst = minecraft::installer;
    auto profile = w.launcher.manager().get_profile(id);
    EXPECT_TRUE(profile) << profile.error().message();
    if (!profile) return {};
    auto own = state::profile_mods::list_custom_mods(w.launcher.manager(), *profile);
    EXPECT_TRUE(own) << own.error().message();
    const fs::path meta = config::meta_dir();
    const fs::path instance = *ps::ProfileManager::calculate_instance_path_for_profile(*profile);
    const std::string loader(ps::as_str(profile->loader));
    auto resolved = mr::resolve_target_mods(*profile, {}, profile->game_version, loader, meta / "mod_cache", std::nullopt,
                                            own ? *own : std::vector<state::profile_utils::CustomModInfo>{});
    EXPECT_TRUE(resolved) << resolved.error().message();
    if (!resolved) return {};
    inst::MinecraftLaunchParameters params;
    auto delivered = inst::deliver_mods_to_loader(profile->loader, meta, *profile, profile->game_version, instance,
                                                  resolved->mods, params);
    EXPECT_TRUE(delivered) << delivered.error().message();
    if (!delivered) return {};
    const fs::path mods = *ps::ProfileManager::get_profile_mods_path(*profile);
    minecraft::downloads::mod_downloader::ModDownloadService service;
    service.mod_cache = meta / "mod_cache";
    auto folder = inst::deliver_mods_to_folder(profile->loader, mods, resolved->mods, *delivered, service);
    EXPECT_TRUE(folder) << folder.error().message();
    return names_in(mods);
}

// A launcher with Modrinth, a CDN and a source-code host faked on 127.0.0.1.
struct MrWorld : LauncherWorld {
    fakes::FakeModrinth modrinth;
    fakes::FakeServer cdn;
    fakes::FakeServer github;

    MrWorld() {
        utils::Endpoints::set("modrinth_cdn", cdn.base_url());
        utils::Endpoints::set("github_web", github.base_url());
        utils::Endpoints::set_loopback_fetches_allowed(true);
    }
    ~MrWorld() {
        utils::Endpoints::set_loopback_fetches_allowed(false);
        utils::Endpoints::set("modrinth_cdn", "https://cdn.modrinth.com");
        utils::Endpoints::set("github_web", "https://github.com");
    }

    std::string cdn_url(const std::string& project, const std::string& version, const std::string& file) {
        return cdn.url("/data/" + project + "/versions/" + version + "/" + file);
    }
    // A jar known to Modrinth as version `id` of `project`, served by the CDN.
    std::string known(const std::string& id, const std::string& project, const std::string& content) {
        auto v = fakes::FakeModrinth::version(id, project, sha1(content));
        v.files[0].url = cdn_url(project, id, id + ".jar");
        modrinth.add_version(v);
        cdn.route("GET", "/data/" + project + "/versions/" + id + "/" + id + ".jar", fakes::Response::bytes(content));
        return v.files[0].url;
    }
    bool temp_left() const { return temp_left_with("tdx-mrpack-"); }
};

}  // namespace pack_world
