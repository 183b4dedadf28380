#pragma once
// The installation fixture: real jars (javac and jar from a small main class), native jars
// of both selection styles holding a JNI library built by gcc (with a subfolder entry and
// META-INF/), an osx-only library, an asset index with N objects, a log4j configuration with
// <XMLLayout /> and a Java runtime archive whose bin/java (mode 0644) runs the machine's
// Java 17. The compiled parts are built once per build tree; the documents that name URLs
// (manifest, version JSON, index) are made once the fake server's port is known.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"
#include "minecraft/dto/piston_meta.hpp"

namespace install_fixture {

// One tar entry for make_tar_gz.
struct TarEntry {
    enum class Kind { File, Dir, Symlink, Hardlink, Fifo } kind = Kind::File;
    std::string path;
    std::string content;  // files
    std::string link;     // symlink or hardlink target
    int mode = 0644;
};
std::string make_tar_gz(const std::vector<TarEntry>& entries);

// A zip made of (name, content) pairs in order; a name ending in "/" is a folder.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);
// A zip entry with what a Unix zip tool records: a file's permission bits, or a symbolic link
// (its content is the link's target).
struct ZipEntry {
    std::string name;
    std::string content;
    std::optional<int> mode;          // permission bits of a file (0755, ...)
    std::optional<std::string> link;  // a symbolic link to this target
};
std::string make_zip_entries(const std::vector<ZipEntry>& entries);

// The bytes built from the committed sources (once per build tree).
struct Artifacts {
    std::string library_jar;      // javac + jar
    std::string client_jar;       // javac + jar, with Main-Class
    std::string natives_old_jar;  // liblwjgl.so, sub/libsub.so, META-INF/
    std::string natives_new_jar;  // libglfw.so, linux/x64/libnested.so, META-INF/
    std::string osx_jar;
    std::string native_so;        // gcc -shared
    std::string log_config;       // with <XMLLayout />
    std::string runtime_tgz;      // top folder, bin/java 0644 exec'ing the machine's Java 17
};
const Artifacts& artifacts();

// The machine's Java 17 executable.
std::filesystem::path machine_java17();

// A further version served beside the fixture's own, shaped as a real document of another age:
// the fixture's document (its libraries, client and game) under its own id with an asset index
// of its own, then edited by `reshape` (old documents lack fields newer ones carry).
struct ShapedVersion {
    std::string id;
    std::string asset_index_id;
    nlohmann::json index_flags = nlohmann::json::object();  // members of the index beside "objects"
    std::map<std::string, std::string> assets;              // asset name -> content
    std::function<void(nlohmann::json& document)> reshape;
    static std::string index_path(const std::string& index_id) { return "/indexes/" + index_id + ".json"; }
};

// A game version served by a fake: call serve() after changing anything.
class GameFixture {
public:
    explicit GameFixture(fakes::FakeServer& server, int asset_count = 5, std::string version_id = "1.20.1");

    // Points the endpoints (mojang_meta, mojang_libraries, mojang_resources, zulu_api) at the fake.
    void use_endpoints() const;
    // (Re)builds the manifest, version JSON and index from the fields below and routes them all.
    void serve();

    fakes::FakeServer& server;
    std::string version_id;
    std::string java_component = "java-runtime-gamma";
    int java_major = 17;
    std::map<std::string, std::string> objects;  // hash -> content
    std::string asset_index_id = "5";
    std::string log_config;
    std::string client_jar;
    std::string server_jar = "the server jar of the fixture\n";  // "downloads.server"
    std::string runtime_tgz;
    std::optional<std::string> zulu_answer;  // default: {"url": <archive>, "sha256_hash": <its sha256>}
    // The argument lists of a modern version JSON (account, assets, feature-tied demo,
    // resolution and quick-play entries, an osx-only JVM entry, the natives folder and the
    // class path) instead of the short pair the install tests use.
    bool full_arguments = false;
    // Game arguments the version JSON adds after its own (the fixture game's mode, e.g.
    // {"--tdxMode", "play"}); a profile's extra game arguments come after these and win.
    std::vector<std::string> extra_game_arguments;
    // Extra versions the manifest lists (same files, their own id), e.g. for a version override.
    std::vector<std::string> extra_versions;
    // Versions of other shapes the manifest lists after those.
    std::vector<ShapedVersion> shaped_versions;

    // Filled by serve().
    nlohmann::json version_json;
    minecraft::dto::PistonMeta meta;
    std::string index_json;
    std::map<std::string, std::string> library_files;  // relative path under libraries -> bytes
    std::map<std::string, nlohmann::json> shaped_documents;  // id -> the document served

    std::string library_url(const std::string& rel) const { return server.url("/libraries/" + rel); }
    std::string object_url(const std::string& hash) const {
        return server.url("/resources/" + hash.substr(0, 2) + "/" + hash);
    }
    static constexpr const char* kRuntimePath = "/zulu/bin/zulu17-jre.tar.gz";
    static constexpr const char* kLogConfigPath = "/logging/client-1.12.xml";
    static constexpr const char* kClientPath = "/client/client.jar";
    static constexpr const char* kServerPath = "/server/server.jar";
    static constexpr const char* kIndexPath = "/indexes/5.json";
    static std::string meta_path(const std::string& id) { return "/v1/packages/" + id + ".json"; }
};

// Counts requests per path of a fake server.
std::map<std::string, int> request_counts(const fakes::FakeServer& server);

}  // namespace install_fixture
