/*
 * Supplies a small installable game for tests: real jars, native libraries and a Java runtime
 * archive, with the version documents that describe them. artifacts() builds the files with javac,
 * jar and gcc and keeps them in a directory that later runs reuse. GameFixture copies what it
 * needs from there; serve() then writes the JSON from the inside out, because a document carries
 * the hash and size of what it points to, and registers the results as routes on the fake server.
 * use_endpoints() points the launcher's service names at that server. The archive helpers return
 * their tar or zip as a byte string.
 */
#include "fakes/install_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/subprocess.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;

namespace install_fixture {
namespace {

const fs::path kSources = fs::path(TDX_TEST_FIXTURES) / "install";

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("fixture: cannot read " + p.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_all(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Falls back to the two usual directories when PATH is not set, and throws when the tool is
// missing, so a machine without javac, jar or gcc fails with the tool's name.
fs::path tool(const char* name) {
    const char* path = std::getenv("PATH");
    auto found = utils::subprocess::find_in_path(name, path ? path : "/usr/bin:/bin");
    if (!found) throw std::runtime_error(std::string("fixture: tool not found: ") + name);
    return *found;
}

// The call itself, the result inside it and the exit status must all be good. In the message the
// tool's error output comes before its normal output; "did not run" stands for the cases that have
// no output to show.
void run(const char* name, std::vector<std::string> args) {
    utils::subprocess::Command c;
    c.program = tool(name);
    c.args = std::move(args);
    auto out = utils::subprocess::run_captured(c, std::chrono::minutes(3));
    if (!out || !*out || !(*out)->success())
        throw std::runtime_error(fmt::format("fixture: {} failed: {}", name,
                                             out && *out ? (*out)->err + (*out)->out : std::string("did not run")));
}

// Write callback of libarchive: `data` is the string given to archive_write_open. It has to return
// the number of bytes taken, and a negative value would mean an error.
la_ssize_t write_to_string(struct archive*, void* data, const void* buf, size_t len) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buf), len);
    return static_cast<la_ssize_t>(len);
}

// Builds in a private work directory and renames it into place, so other processes see either no
// cache or a complete one. The later reads always go through the cache, whoever built it.
Artifacts build_artifacts() {
    // Named after the fixture's sources: a change to them (a new mode of the game) takes a new name.
    const fs::path cache = fs::path(TDX_TEST_BINARY_DIR) / "install-fixture-v5";
    if (!fs::exists(cache / "done")) {
        std::random_device rd;
        // The process id and a random number keep parallel builds apart. The directory sits beside
        // the cache, so the rename stays within one file system and needs no copying.
        const fs::path work = cache.string() + fmt::format(".tmp.{}.{}", ::getpid(), rd());
        fs::create_directories(work / "classes");
        // The library class goes only into the library jar, the game only into the client jar.
        run("javac", {"--release", "8", "-d", (work / "classes").string(), (kSources / "GameMain.java").string(),
                      (kSources / "LibraryProof.java").string()});
        run("jar", {"cf", (work / "library.jar").string(), "-C", (work / "classes").string(), "tdxlib"});
        run("jar", {"cfe", (work / "client.jar").string(), "GameMain", "-C", (work / "classes").string(), "GameMain.class"});
        run("gcc", {"-shared", "-fPIC", "-O2", "-o", (work / "libhello.so").string(), (kSources / "native_hello.c").string()});
        const std::string so = read_all(work / "libhello.so");
        // The added text gives each library its own content and hash while the start of the file
        // stays that of a real shared object. The paths differ in depth too: one at the root, one
        // in "sub", one under "linux/x64".
        write_all(work / "old" / "liblwjgl.so", so);
        write_all(work / "old" / "sub" / "libsub.so", so + "sub");
        write_all(work / "new" / "libglfw.so", so + "glfw");
        write_all(work / "new" / "linux" / "x64" / "libnested.so", so + "nested");
        write_all(work / "osx" / "libobjc.dylib", "not a linux library");
        // The jar tool adds a META-INF directory of its own, which gives the "META-INF/" exclusion
        // in the version document something to exclude.
        run("jar", {"cf", (work / "natives-old.jar").string(), "-C", (work / "old").string(), "."});
        run("jar", {"cf", (work / "natives-new.jar").string(), "-C", (work / "new").string(), "."});
        run("jar", {"cf", (work / "osx.jar").string(), "-C", (work / "osx").string(), "."});
        // Written last, because its presence is what marks a cache as usable.
        write_all(work / "done", "ok");
        std::error_code ec;
        // Renaming onto a directory that has files in it fails, so the process that comes second
        // gets an error code here, throws its own copy away and reads the first one's.
        fs::rename(work, cache, ec);
        if (ec) fs::remove_all(work, ec);  // another process built it first
    }
    Artifacts a;
    a.library_jar = read_all(cache / "library.jar");
    a.client_jar = read_all(cache / "client.jar");
    a.natives_old_jar = read_all(cache / "natives-old.jar");
    a.natives_new_jar = read_all(cache / "natives-new.jar");
    a.osx_jar = read_all(cache / "osx.jar");
    a.native_so = read_all(cache / "libhello.so");
    a.log_config = read_all(kSources / "client-1.12.xml");
    // The runtime's "java" is a shell script that hands its arguments to the machine's own Java.
    // With exec the JVM takes over the shell's process, so the process id and the exit status a
    // launcher sees are the JVM's.
    const std::string java = fmt::format("#!/bin/sh\nexec \"{}\" \"$@\"\n", machine_java17().string());
    // Directories come before what they contain. bin/java is stored as 0644, without an execute
    // bit, so it can be run directly only after the unpacking side has set one. The link
    // lib/current points to "../release", which resolves to zulu17-jre/release, inside the
    // unpacked tree.
    a.runtime_tgz = make_tar_gz({{TarEntry::Kind::Dir, "zulu17-jre/", "", "", 0755},
                                 {TarEntry::Kind::Dir, "zulu17-jre/bin/", "", "", 0755},
                                 {TarEntry::Kind::File, "zulu17-jre/bin/java", java, "", 0644},
                                 {TarEntry::Kind::Dir, "zulu17-jre/lib/", "", "", 0755},
                                 {TarEntry::Kind::File, "zulu17-jre/release", "JAVA_VERSION=\"17.0.15\"\n", "", 0644},
                                 {TarEntry::Kind::Symlink, "zulu17-jre/lib/current", "", "../release", 0777}});
    return a;
}

std::string sha1(const std::string& s) { return utils::hash_utils::calculate_sha1_from_bytes(s); }

}  // namespace

// Prefers the Debian path, and otherwise takes the `java` from PATH with its symbolic links
// resolved.
fs::path machine_java17() {
    const fs::path debian = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
    if (fs::exists(debian)) return debian;
    return fs::canonical(tool("java"));
}

// Filter, format and block size have to be set before the archive is opened. Entries are written
// in the order given, with no checks on path or link, so a test can also describe unusual
// archives.
std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // Leaves the last block without padding, so the string ends where the compressed data ends.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &out, nullptr, write_to_string, nullptr);
    for (const auto& e : entries) {
        archive_entry* en = archive_entry_new();
        archive_entry_set_pathname(en, e.path.c_str());
        archive_entry_set_perm(en, static_cast<mode_t>(e.mode));
        // A fixed time keeps the entries from depending on the clock.
        archive_entry_set_mtime(en, 1700000000, 0);
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(en, AE_IFREG);
                // The tar header holds the size and is written before the data, so the size must
                // be known here.
                archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::Dir: archive_entry_set_filetype(en, AE_IFDIR); break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(en, AE_IFLNK);
                archive_entry_set_symlink(en, e.link.c_str());
                break;
            case TarEntry::Kind::Hardlink:
                // A hard link is a regular entry that names another path in the archive; it
                // carries no size and no data of its own.
                archive_entry_set_filetype(en, AE_IFREG);
                archive_entry_set_hardlink(en, e.link.c_str());
                break;
            case TarEntry::Kind::Fifo: archive_entry_set_filetype(en, AE_IFIFO); break;
        }
        archive_write_header(a, en);
        if (e.kind == TarEntry::Kind::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(en);
    }
    // Closing flushes what the compressor still holds into `out`, so the string is complete only
    // after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<ZipEntry> plain;
    for (const auto& [name, content] : entries) plain.push_back({name, content});
    return make_zip_entries(plain);
}

// libzip writes to a path here, so the archive goes through a temporary file whose name holds the
// process id and a random number. The bytes are read back after closing and the file is removed.
std::string make_zip_entries(const std::vector<ZipEntry>& entries) {
    std::random_device rd;
    const fs::path tmp = fs::temp_directory_path() / fmt::format("tdx-fixture-{}-{}.zip", ::getpid(), rd());
    int err = 0;
    zip_t* z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("fixture: zip_open failed");
    for (const auto& e : entries) {
        zip_int64_t index = -1;
        // A name ending in '/' becomes a directory entry. The slash is cut off because zip_dir_add
        // puts one back: "a/b/" is passed as "a/b". A link is excluded, since its target has to be
        // stored as content.
        if (!e.link && !e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // A link's content is its target, as zip tools store it.
            const std::string& bytes = e.link ? *e.link : e.content;
            // The last argument, 0, means libzip neither copies nor frees the buffer, and it reads
            // it only in zip_close. `bytes` must therefore stay a reference into `entries`; a
            // local copy would be gone by the time the archive is written.
            zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
            index = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        }
        if (index < 0) throw std::runtime_error("fixture: zip entry not added: " + e.name);
        if (e.link || e.mode) {
            // Unix mode bits sit in the upper 16 bits of the attributes. A file with mode 0755
            // gives 0100755, or 0x81ED, stored as 0x81ED0000; a link gives 0120777, or 0xA1FF. An
            // entry with neither link nor mode keeps the library's default.
            const std::uint32_t mode = e.link ? (0120000u | 0777u) : (0100000u | static_cast<std::uint32_t>(*e.mode));
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
        }
    }
    if (zip_close(z) != 0) throw std::runtime_error("fixture: zip_close failed");
    std::string bytes = read_all(tmp);
    fs::remove(tmp);
    return bytes;
}

// Built at most once per process, also when several threads ask at the same time. If the build
// throws, the flag stays unset and the next call tries again. The reference stays valid until the
// program ends.
const Artifacts& artifacts() {
    static std::once_flag once;
    static Artifacts a;
    std::call_once(once, [] { a = build_artifacts(); });
    return a;
}

// The number in the text makes each object's content, and so its hash, different. The jar, log
// configuration and runtime are copies: changing them in one fixture leaves the shared artifacts
// alone, and serve() hashes whatever the fields hold when it is called.
GameFixture::GameFixture(fakes::FakeServer& s, int asset_count, std::string id) : server(s), version_id(std::move(id)) {
    const auto& a = artifacts();
    for (int i = 0; i < asset_count; ++i) {
        std::string content = fmt::format("asset object {} of the fixture\n", i);
        objects[sha1(content)] = std::move(content);
    }
    log_config = a.log_config;
    client_jar = a.client_jar;
    runtime_tgz = a.runtime_tgz;
}

// The two services with a bare base URL are routed by their full paths in serve(); libraries and
// resources get a prefix, and serve() registers their files under the same one.
void GameFixture::use_endpoints() const {
    utils::Endpoints::set("mojang_meta", server.base_url());
    utils::Endpoints::set("mojang_libraries", server.url("/libraries"));
    utils::Endpoints::set("mojang_resources", server.url("/resources"));
    utils::Endpoints::set("zulu_api", server.base_url());
}

// Hashes are taken from the final bytes, so the order matters: libraries and asset index first,
// then the version document, then the manifest. Calling it again after a change replaces the
// routes with the same paths, as FakeServer::route does.
void GameFixture::serve() {
    const auto& a = artifacts();
    library_files = {
        {"com/example/lib/1.0/lib-1.0.jar", a.library_jar},
        {"org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar", a.natives_old_jar},
        {"org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-osx.jar", a.osx_jar},
        {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", a.natives_new_jar},
        {"ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar", a.osx_jar},
    };
    // Describes one library file with the hash and size of the bytes that will be served. `at`
    // throws for a path missing from library_files, so the document cannot name a library that has
    // no route.
    auto info = [&](const std::string& rel) {
        const std::string& body = library_files.at(rel);
        return nlohmann::json{{"path", rel}, {"sha1", sha1(body)}, {"size", body.size()}, {"url", library_url(rel)}};
    };
    nlohmann::json libraries = nlohmann::json::array();
    libraries.push_back({{"name", "com.example:lib:1.0"}, {"downloads", {{"artifact", info("com/example/lib/1.0/lib-1.0.jar")}}}});
    // The older way to describe natives: one library with a classifier per system, picked through
    // the "natives" map. On Linux this leads to "natives-linux" and leaves the osx jar unused.
    libraries.push_back(
        {{"name", "org.lwjgl.lwjgl:lwjgl-platform:2.9.4"},
         {"downloads",
          {{"classifiers",
            {{"natives-linux", info("org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar")},
             {"natives-osx", info("org/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-osx.jar")}}}}},
         {"natives", {{"linux", "natives-linux"}, {"osx", "natives-osx"}}},
         {"extract", {{"exclude", {"META-INF/"}}}}});
    // The newer way: the natives jar is an ordinary artifact, limited to Linux by a rule.
    libraries.push_back({{"name", "org.lwjgl:lwjgl:3.3.3:natives-linux"},
                         {"downloads", {{"artifact", info("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar")}}},
                         {"extract", {{"exclude", {"META-INF/"}}}},
                         {"rules", {{{"action", "allow"}, {"os", {{"name", "linux"}}}}}}});
    // Allowed on osx only, so an installer that follows the rules on Linux never requests it.
    libraries.push_back({{"name", "ca.weblite:java-objc-bridge:1.1"},
                         {"downloads", {{"artifact", info("ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar")}}},
                         {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}});

    nlohmann::json objs = nlohmann::json::object();
    int i = 0;
    // The number follows the order in which `objects` is walked, not the one in the content, so
    // sound0 need not be "asset object 0".
    for (const auto& [hash, content] : objects)
        objs[fmt::format("minecraft/sounds/sound{}.ogg", i++)] = {{"hash", hash}, {"size", content.size()}};
    // Kept as text because the hash in the version document must match these exact bytes, which
    // are also the ones served.
    index_json = nlohmann::json{{"objects", objs}}.dump();

    nlohmann::json arguments = {{"game", {"--username", "${auth_player_name}"}}, {"jvm", {"-cp", "${classpath}"}}};
    if (full_arguments) {
        // An argument that applies only when the named feature is on. `value` may be one string or
        // a list, and both forms are used below.
        auto feature = [](const char* name, nlohmann::json value) {
            return nlohmann::json{{"rules", {{{"action", "allow"}, {"features", {{name, true}}}}}}, {"value", std::move(value)}};
        };
        arguments["game"] = {
            "--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
            "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
            "--accessToken", "${auth_access_token}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
            "--userType", "${user_type}", "--versionType", "${version_type}",
            feature("is_demo_user", "--demo"),
            feature("has_custom_resolution", {"--width", "${resolution_width}", "--height", "${resolution_height}"}),
            feature("has_quick_plays_support", {"--quickPlayPath", "${quickPlayPath}"}),
            feature("is_quick_play_singleplayer", {"--quickPlaySingleplayer", "${quickPlaySingleplayer}"})};
        // The first two entries are bound to osx and to x86, so a 64-bit Linux launcher has to
        // leave them out. One has a list as its value and the other a plain string.
        arguments["jvm"] = {
            {{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}, {"value", {"-XstartOnFirstThread"}}},
            {{"rules", {{{"action", "allow"}, {"os", {{"arch", "x86"}}}}}}, {"value", "-Xss1M"}},
            "-Djava.library.path=${natives_directory}",
            "-Dminecraft.launcher.brand=${launcher_name}",
            "-Dminecraft.launcher.version=${launcher_version}",
            "-cp",
            "${classpath}"};
    }
    // Added after either argument list, so they come last on the game's command line.
    for (const auto& a : extra_game_arguments) arguments["game"].push_back(a);
    version_json = {
        {"id", version_id},
        {"type", "release"},
        {"mainClass", "GameMain"},
        {"arguments", arguments},
        {"assetIndex",
         {{"id", asset_index_id}, {"sha1", sha1(index_json)}, {"size", index_json.size()}, {"totalSize", 1234},
          {"url", server.url(kIndexPath)}}},
        {"assets", asset_index_id},
        {"complianceLevel", 1},
        {"downloads",
         {{"client", {{"sha1", sha1(client_jar)}, {"size", client_jar.size()}, {"url", server.url(kClientPath)}}},
          {"server", {{"sha1", sha1(server_jar)}, {"size", server_jar.size()}, {"url", server.url(kServerPath)}}}}},
        {"javaVersion", {{"component", java_component}, {"majorVersion", java_major}}},
        {"libraries", libraries},
        {"logging",
         {{"client",
           {{"argument", "-Dlog4j.configurationFile=${path}"},
            {"file", {{"id", "client-1.12.xml"}, {"sha1", sha1(log_config)}, {"size", log_config.size()},
                      {"url", server.url(kLogConfigPath)}}},
            {"type", "log4j2-xml"}}}}},
        {"minimumLauncherVersion", 21},
        {"releaseTime", "2023-06-12T13:25:51+00:00"},
        {"time", "2023-06-12T13:25:51+00:00"},
    };
    // Parses the same text that is served, so `meta` matches what the launcher reads, and a
    // mistake in the document shows up here instead of in the middle of an install.
    auto parsed = minecraft::dto::piston_meta_from_text(version_json.dump());
    if (!parsed) throw std::runtime_error("fixture: version JSON does not parse: " + parsed.error().message());
    meta = *parsed;

    nlohmann::json versions = nlohmann::json::array();
    std::vector<std::string> ids = {version_id};
    ids.insert(ids.end(), extra_versions.begin(), extra_versions.end());
    for (const auto& id : ids) {
        versions.push_back({{"id", id}, {"type", "release"}, {"url", server.url(meta_path(id))},
                            {"time", "2023-06-12T13:25:51+00:00"}, {"releaseTime", "2023-06-12T13:25:51+00:00"}});
        // An extra version is the same document under another id, so it shares the libraries,
        // client jar and asset index.
        nlohmann::json own = version_json;
        own["id"] = id;
        server.route("GET", meta_path(id), fakes::Response::json(own.dump()));
    }
    shaped_documents.clear();
    for (const auto& shaped : shaped_versions) {
        nlohmann::json named = nlohmann::json::object();
        for (const auto& [name, content] : shaped.assets) {
            named[name] = {{"hash", sha1(content)}, {"size", content.size()}};
            // Objects are stored under the first two characters of their hash: "ab12..." is served
            // at /resources/ab/ab12...
            server.route("GET", "/resources/" + sha1(content).substr(0, 2) + "/" + sha1(content), fakes::Response::bytes(content));
        }
        nlohmann::json index = shaped.index_flags;
        index["objects"] = named;
        const std::string index_text = index.dump();
        const std::string path = ShapedVersion::index_path(shaped.asset_index_id);
        server.route("GET", path, fakes::Response::json(index_text));
        nlohmann::json doc = version_json;
        doc["id"] = shaped.id;
        doc["assets"] = shaped.asset_index_id;
        doc["assetIndex"] = {{"id", shaped.asset_index_id}, {"sha1", sha1(index_text)}, {"size", index_text.size()},
                             {"totalSize", 1234}, {"url", server.url(path)}};
        // Runs after the id and the asset index are filled in, so it can change those too. The
        // check after it makes sure the result still parses; the route and the manifest entry keep
        // using shaped.id.
        if (shaped.reshape) shaped.reshape(doc);
        if (auto parsed = minecraft::dto::piston_meta_from_text(doc.dump()); !parsed)
            throw std::runtime_error("fixture: shaped version JSON does not parse: " + parsed.error().message());
        // Type and times are read from the document after reshaping, so the manifest agrees with
        // it. A field that was removed falls back to "release" or an empty string.
        versions.push_back({{"id", shaped.id}, {"type", doc.value("type", "release")}, {"url", server.url(meta_path(shaped.id))},
                            {"time", doc.value("time", "")}, {"releaseTime", doc.value("releaseTime", "")}});
        server.route("GET", meta_path(shaped.id), fakes::Response::json(doc.dump()));
        // Moved last, since the manifest entry and the route above still read `doc`.
        shaped_documents[shaped.id] = std::move(doc);
    }
    const nlohmann::json manifest = {{"latest", {{"release", version_id}, {"snapshot", version_id}}}, {"versions", versions}};
    server.route("GET", "/mc/game/version_manifest.json", fakes::Response::json(manifest.dump()));
    for (const auto& [rel, body] : library_files) server.route("GET", "/libraries/" + rel, fakes::Response::bytes(body));
    server.route("GET", kClientPath, fakes::Response::bytes(client_jar));
    server.route("GET", kServerPath, fakes::Response::bytes(server_jar));
    server.route("GET", kIndexPath, fakes::Response::json(index_json));
    for (const auto& [hash, content] : objects)
        server.route("GET", "/resources/" + hash.substr(0, 2) + "/" + hash, fakes::Response::bytes(content));
    server.route("GET", kLogConfigPath, fakes::Response::text(log_config));
    server.route("GET", kRuntimePath, fakes::Response::bytes(runtime_tgz));
    // A test can set zulu_answer to replace the whole reply. Otherwise the hash is computed from
    // runtime_tgz as it is now, so a changed archive still matches its description.
    const std::string answer = zulu_answer ? *zulu_answer
                                           : nlohmann::json{{"url", server.url(kRuntimePath)},
                                                            {"sha256_hash", utils::hash_utils::calculate_sha256_from_bytes(runtime_tgz)}}
                                                 .dump();
    // Routes compare the path without its query, so this one answer serves every combination of
    // query parameters.
    server.route("GET", "/zulu/download/community/v1.0/bundles/latest/", fakes::Response::json(answer));
}

// Counts by path alone, adding up different methods and queries. Requests that got a 404 are
// included, and a path never requested has no entry.
std::map<std::string, int> request_counts(const fakes::FakeServer& server) {
    std::map<std::string, int> out;
    for (const auto& r : server.requests()) ++out[r.path];
    return out;
}

}  // namespace install_fixture
