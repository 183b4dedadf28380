#pragma once
// Installation of the companion client's current release.
//
// "orvel.json" on the product's launcher API names the release: its version, and per platform
// a zip package with its size and SHA-256. The package is streamed into "<version>.zip.part"
// in the companion root, checked, unpacked into a hidden staging folder, made executable where
// needed and renamed into the release folder "<root>/<version>", whose ".installed" marker then
// records the package's digest. Older releases are removed afterwards, except one a running
// client uses; prepared resources (".local") of an older release with the same resources key
// are taken over, unless a running client uses that release. Without the manifest the newest
// installed release is used, so the client also starts offline.
//
// What the package brings is code the launcher runs, so the manifest and the package are
// fetched over https only (plain http to a loopback host aside), and extraction writes only
// folders and regular files inside the staging folder: link entries are skipped. One lock file
// in the root serialises installations, across launches and launcher processes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace state {
class State;
}

namespace minecraft::vantor::install {

// One platform's package.
struct Package {
    std::string url;
    std::string sha256;  // hexadecimal, any letter case
    std::uint64_t size = 0;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("url", &Package::url), jr::required("sha256", &Package::sha256),
                          jr::required("size", &Package::size)};
    }
    static constexpr std::string_view json_name = "Package";
};

// "orvel.json". The top-level package is the "windows-x86_64" one; the other platforms are
// in "platforms".
struct Release {
    std::string version;
    std::string vantor;  // shown in the installation log only
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::map<std::string, Package> platforms;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("version", &Release::version), jr::required("vantor", &Release::vantor),
                          jr::required("url", &Release::url),         jr::required("sha256", &Release::sha256),
                          jr::required("size", &Release::size),       jr::optional("platforms", &Release::platforms)};
    }
    static constexpr std::string_view json_name = "Release";
};

// "rivedovuzod-orvel.json" of a release folder.
struct Info {
    std::string vantor;
    std::optional<std::string> resources;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("vantor", &Info::vantor), jr::optional("resources", &Info::resources)};
    }
    static constexpr std::string_view json_name = "Info";
};

inline constexpr std::string_view kMarker = ".installed";
inline constexpr std::string_view kPrepared = ".local";
inline constexpr std::string_view kInfoFile = "rivedovuzod-orvel.json";
inline constexpr std::string_view kExecutables[] = {"vantor-client", "vantor-prepare", "vantor-ctl"};

// The companion root of a game-data folder ("vantor" in it); root() is the launcher's own.
std::filesystem::path root_of(const std::filesystem::path& meta_dir);
std::filesystem::path root();

// "<os>-<architecture>" of this build: "linux-x86_64" on 64-bit x86 Linux.
std::string platform_key();

// Not empty, only digits and ".", not starting with ".".
bool valid_version(std::string_view name);
// The name split at "."; a part that is no unsigned 64-bit number counts as 0.
std::vector<std::uint64_t> version_numbers(std::string_view name);

struct Installed {
    std::vector<std::uint64_t> version;
    std::filesystem::path folder;
};
// The release folders of `folder` (valid version name, a ".installed" inside), oldest first by
// version numbers, then path. Never fails: what cannot be listed is left out.
std::vector<Installed> installed_in(const std::filesystem::path& folder);

// "resources" of the folder's key file, else its "vantor"; none when it does not read.
std::optional<std::string> resources_key(const std::filesystem::path& folder);

// Removes every installed release but `version`, except one a running process uses (a
// companion client started from it, as its program or its working folder). Never fails: what
// cannot be removed is logged and tried again at the next installation.
void remove_old(const std::filesystem::path& companion_root, std::string_view version);

// Makes sure the current release is installed in `companion_root` and gives its folder.
// Progress goes to the profile as downloading_client events.
Result<std::filesystem::path> ensure_installed(const state::State& state, const base::Uuid& profile_id,
                                               const std::filesystem::path& companion_root);

// Unpacks the package into `staging` (made fresh): folders and regular files only, with the
// permission bits the archive stores, then 0755 added to the companion executables that are
// regular files. Errors are Other "RivedOvuzod Orvel zip: <why>" or Io.
Result<void> unpack(const std::filesystem::path& package, const std::filesystem::path& staging);

}  // namespace minecraft::vantor::install
