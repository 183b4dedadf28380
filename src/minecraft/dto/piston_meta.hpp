#pragma once
// The game's per-version JSON document ("piston meta"): main class, libraries, arguments,
// downloads, asset index reference, Java runtime and logging configuration.
//
// The keys are the outside format's own (camelCase at the top level and in "javaVersion",
// snake_case in "downloads" and "features"). Reading is strict: a listed key given twice or a
// missing required key fails the whole document; unlisted keys are skipped and not kept; an
// optional key that is absent or null is left empty. Writing emits every field in declaration
// order, an empty optional as null.
//
// The argument lists are untagged: an element is a plain string or a conditional object
// {"rules", "value"}, whose "value" is a string or a list of strings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "minecraft/dto/asset_index.hpp"
#include "utils/json_record.hpp"

namespace minecraft::dto {

struct DownloadInfo {
    std::optional<std::string> path;
    std::string sha1;
    std::int64_t size = 0;
    std::string url;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("path", &DownloadInfo::path), jr::required("sha1", &DownloadInfo::sha1),
                          jr::required("size", &DownloadInfo::size), jr::required("url", &DownloadInfo::url)};
    }
    static constexpr std::string_view json_name = "DownloadInfo";
    bool operator==(const DownloadInfo&) const = default;
};

struct OsRule {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> arch;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("name", &OsRule::name), jr::optional("version", &OsRule::version),
                          jr::optional("arch", &OsRule::arch)};
    }
    static constexpr std::string_view json_name = "OsRule";
    bool operator==(const OsRule&) const = default;
};

// Feature conditions: each flag is true, false or absent.
struct Features {
    std::optional<bool> is_demo_user;
    std::optional<bool> has_custom_resolution;
    std::optional<bool> has_quick_plays_support;
    std::optional<bool> is_quick_play_singleplayer;
    std::optional<bool> is_quick_play_multiplayer;
    std::optional<bool> is_quick_play_realms;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("is_demo_user", &Features::is_demo_user),
                          jr::optional("has_custom_resolution", &Features::has_custom_resolution),
                          jr::optional("has_quick_plays_support", &Features::has_quick_plays_support),
                          jr::optional("is_quick_play_singleplayer", &Features::is_quick_play_singleplayer),
                          jr::optional("is_quick_play_multiplayer", &Features::is_quick_play_multiplayer),
                          jr::optional("is_quick_play_realms", &Features::is_quick_play_realms)};
    }
    static constexpr std::string_view json_name = "Features";
    bool operator==(const Features&) const = default;
};

// "action" is kept as given ("allow", "disallow", or anything else).
struct Rule {
    std::string action;
    std::optional<Features> features;
    std::optional<OsRule> os;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("action", &Rule::action), jr::optional("features", &Rule::features),
                          jr::optional("os", &Rule::os)};
    }
    static constexpr std::string_view json_name = "Rule";
    bool operator==(const Rule&) const = default;
};

// The value of a conditional argument: Single (a string) or Multiple (a list of strings).
struct ArgumentValue {
    std::variant<std::string, std::vector<std::string>> value;

    static ArgumentValue single(std::string text) { return {std::move(text)}; }
    static ArgumentValue multiple(std::vector<std::string> texts) { return {std::move(texts)}; }
    bool is_single() const { return value.index() == 0; }
    const std::string* as_single() const { return std::get_if<0>(&value); }
    const std::vector<std::string>* as_multiple() const { return std::get_if<1>(&value); }
    // Single("x") or Multiple(["a", "b"]), for trace lines.
    std::string debug() const;
    bool operator==(const ArgumentValue&) const = default;
};

struct ComplexArgument {
    std::vector<Rule> rules;
    ArgumentValue value;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("rules", &ComplexArgument::rules), jr::required("value", &ComplexArgument::value)};
    }
    static constexpr std::string_view json_name = "ComplexArgument";
    bool operator==(const ComplexArgument&) const = default;
};

// One element of "game" or "jvm": Simple (a string) or Complex (a conditional object).
struct GameArgument {
    std::variant<std::string, ComplexArgument> value;

    static GameArgument simple(std::string text) { return {std::move(text)}; }
    static GameArgument complex(ComplexArgument arg) { return {std::move(arg)}; }
    bool is_simple() const { return value.index() == 0; }
    const std::string* as_simple() const { return std::get_if<0>(&value); }
    const ComplexArgument* as_complex() const { return std::get_if<1>(&value); }
    bool operator==(const GameArgument&) const = default;
};

struct Arguments {
    std::vector<GameArgument> game;
    std::vector<GameArgument> jvm;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("game", &Arguments::game), jr::required("jvm", &Arguments::jvm)};
    }
    static constexpr std::string_view json_name = "Arguments";
    bool operator==(const Arguments&) const = default;
};

struct LibraryDownloads {
    std::optional<DownloadInfo> artifact;
    std::optional<std::map<std::string, DownloadInfo>> classifiers;

    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("artifact", &LibraryDownloads::artifact),
                          jr::optional("classifiers", &LibraryDownloads::classifiers)};
    }
    static constexpr std::string_view json_name = "LibraryDownloads";
    bool operator==(const LibraryDownloads&) const = default;
};

struct Extract {
    std::optional<std::vector<std::string>> exclude;

    static constexpr auto json_fields() { return jr::Fields{jr::optional("exclude", &Extract::exclude)}; }
    static constexpr std::string_view json_name = "Extract";
    bool operator==(const Extract&) const = default;
};

struct Library {
    LibraryDownloads downloads;
    std::string name;
    std::optional<std::vector<Rule>> rules;
    std::optional<std::map<std::string, std::string>> natives;  // operating system -> classifier key
    std::optional<Extract> extract;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("downloads", &Library::downloads), jr::required("name", &Library::name),
                          jr::optional("rules", &Library::rules), jr::optional("natives", &Library::natives),
                          jr::optional("extract", &Library::extract)};
    }
    static constexpr std::string_view json_name = "Library";
    bool operator==(const Library&) const = default;
};

struct Downloads {
    DownloadInfo client;
    std::optional<DownloadInfo> client_mappings;
    std::optional<DownloadInfo> server;
    std::optional<DownloadInfo> server_mappings;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("client", &Downloads::client),
                          jr::optional("client_mappings", &Downloads::client_mappings),
                          jr::optional("server", &Downloads::server),
                          jr::optional("server_mappings", &Downloads::server_mappings)};
    }
    static constexpr std::string_view json_name = "Downloads";
    bool operator==(const Downloads&) const = default;
};

struct JavaVersion {
    std::string component;
    std::int32_t major_version = 0;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("component", &JavaVersion::component),
                          jr::required("majorVersion", &JavaVersion::major_version)};
    }
    static constexpr std::string_view json_name = "JavaVersion";
    bool operator==(const JavaVersion&) const = default;
};

struct LoggingFile {
    std::string id;
    std::string sha1;
    std::int64_t size = 0;
    std::string url;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &LoggingFile::id), jr::required("sha1", &LoggingFile::sha1),
                          jr::required("size", &LoggingFile::size), jr::required("url", &LoggingFile::url)};
    }
    static constexpr std::string_view json_name = "LoggingFile";
    bool operator==(const LoggingFile&) const = default;
};

struct LoggingClient {
    std::string argument;
    LoggingFile file;
    std::string type;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("argument", &LoggingClient::argument), jr::required("file", &LoggingClient::file),
                          jr::required("type", &LoggingClient::type)};
    }
    static constexpr std::string_view json_name = "LoggingClient";
    bool operator==(const LoggingClient&) const = default;
};

struct Logging {
    LoggingClient client;

    static constexpr auto json_fields() { return jr::Fields{jr::required("client", &Logging::client)}; }
    static constexpr std::string_view json_name = "Logging";
    bool operator==(const Logging&) const = default;
};

// The runtime of the versions whose documents name none (1.6 to 1.6.4 and the snapshots of
// that summer): the one the official metadata gives their neighbours.
inline constexpr std::string_view kLegacyJavaComponent = "jre-legacy";
inline constexpr std::int32_t kLegacyJavaMajor = 8;

// The document. "type", "time" and "releaseTime" are kept as given; "arguments" and
// "minecraftArguments" may both, either or neither be present. "complianceLevel" and
// "javaVersion" are absent from the official documents of 1.6 to 1.6.4 and of the snapshots
// 13w24a to 13w38c, so both are optional.
struct PistonMeta {
    std::string id;
    std::string main_class;
    std::vector<Library> libraries;
    AssetIndex asset_index;
    std::string type;
    std::optional<Arguments> arguments;
    std::string assets;
    std::optional<std::int32_t> compliance_level;
    Downloads downloads;
    std::optional<JavaVersion> java_version;
    std::int32_t minimum_launcher_version = 0;
    std::string release_time;
    std::string time;
    std::optional<std::string> minecraft_arguments;
    std::optional<Logging> logging;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &PistonMeta::id),
                          jr::required("mainClass", &PistonMeta::main_class),
                          jr::required("libraries", &PistonMeta::libraries),
                          jr::required("assetIndex", &PistonMeta::asset_index),
                          jr::required("type", &PistonMeta::type),
                          jr::optional("arguments", &PistonMeta::arguments),
                          jr::required("assets", &PistonMeta::assets),
                          jr::optional("complianceLevel", &PistonMeta::compliance_level),
                          jr::required("downloads", &PistonMeta::downloads),
                          jr::optional("javaVersion", &PistonMeta::java_version),
                          jr::required("minimumLauncherVersion", &PistonMeta::minimum_launcher_version),
                          jr::required("releaseTime", &PistonMeta::release_time),
                          jr::required("time", &PistonMeta::time),
                          jr::optional("minecraftArguments", &PistonMeta::minecraft_arguments),
                          jr::optional("logging", &PistonMeta::logging)};
    }
    static constexpr std::string_view json_name = "PistonMeta";
    bool operator==(const PistonMeta&) const = default;

    // The Java runtime the version runs on: its "javaVersion", else "jre-legacy" (major 8).
    JavaVersion java_runtime() const {
        if (java_version) return *java_version;
        return JavaVersion{std::string(kLegacyJavaComponent), kLegacyJavaMajor};
    }
};

// The document read from text (the cache file, already checked to be UTF-8).
Result<PistonMeta> piston_meta_from_text(std::string_view text);
// The document read from a downloaded body: the same rules, and a string whose bytes are
// not valid UTF-8 fails with "invalid unicode code point".
Result<PistonMeta> piston_meta_from_bytes(std::string_view bytes);
// Two-space indentation, one member per line, no final line break (the cache file).
std::string piston_meta_to_pretty(const PistonMeta& meta);

}  // namespace minecraft::dto

// The untagged argument forms.
template <>
struct jr::Codec<minecraft::dto::ArgumentValue> {
    static Result<minecraft::dto::ArgumentValue> read(const Json& v, ReadContext& ctx);
    static Json write(const minecraft::dto::ArgumentValue& v);
};
template <>
struct jr::Codec<minecraft::dto::GameArgument> {
    static Result<minecraft::dto::GameArgument> read(const Json& v, ReadContext& ctx);
    static Json write(const minecraft::dto::GameArgument& v);
};
