#pragma once
// The version JSON of a Forge installer archive ("version.json", or the "versionInfo" member of
// an old installer's "install_profile.json"). The NeoForge twins (neo_forge_meta.hpp) are the
// same templates under other names; only the names in type errors differ.
//
// Reading is strict: exact keys, foreign keys skipped, a repeated key of the record fails, the
// first missing required key is named. A record may also be given as the array of its field
// values in declaration order; only fields with a default (library details, argument lists)
// may be left off its end.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace minecraft::dto::forge_meta {

// Names of one loader family's records:
//   struct N { static constexpr std::string_view version = "ForgeVersion", library = ..., ... };

template <class N>
struct DownloadInfo {
    std::string path;  // below the libraries folder, "/"-separated
    std::string url;   // may be empty: the file is put in place by another step
    std::optional<std::string> sha1;
    std::int64_t size = 0;

    bool operator==(const DownloadInfo&) const = default;
    static constexpr std::string_view json_name = N::download_info;
    static constexpr std::size_t array_min = 4;
    static constexpr auto json_fields() {
        using T = DownloadInfo;
        return jr::Fields{jr::required("path", &T::path), jr::required("url", &T::url),
                          jr::optional("sha1", &T::sha1), jr::required("size", &T::size)};
    }
};

template <class N>
struct LibraryDownloads {
    std::optional<DownloadInfo<N>> artifact;
    std::map<std::string, DownloadInfo<N>> classifiers;

    bool operator==(const LibraryDownloads&) const = default;
    static constexpr std::string_view json_name = N::library_downloads;
    static constexpr std::size_t array_min = 1;
    static constexpr auto json_fields() {
        using T = LibraryDownloads;
        return jr::Fields{jr::optional("artifact", &T::artifact),
                          jr::optional("classifiers", &T::classifiers, jr::NotNullable)};
    }
};

template <class N>
struct Library {
    std::string name;  // group:artifact:version[:classifier]
    std::optional<LibraryDownloads<N>> downloads;
    std::optional<std::string> url;  // repository base address (old files)
    std::optional<std::vector<std::string>> checksums;
    bool serverreq = false;
    bool clientreq = false;

    bool operator==(const Library&) const = default;
    static constexpr std::string_view json_name = N::library;
    static constexpr std::size_t array_min = 1;
    static constexpr auto json_fields() {
        using T = Library;
        return jr::Fields{jr::required("name", &T::name),          jr::optional("downloads", &T::downloads),
                          jr::optional("url", &T::url),            jr::optional("checksums", &T::checksums),
                          jr::optional("serverreq", &T::serverreq, jr::NotNullable),
                          jr::optional("clientreq", &T::clientreq, jr::NotNullable)};
    }
};

template <class N>
struct Arguments {
    std::vector<std::string> game;
    std::vector<std::string> jvm;

    bool operator==(const Arguments&) const = default;
    static constexpr std::string_view json_name = N::arguments;
    static constexpr std::size_t array_min = 0;
    static constexpr auto json_fields() {
        using T = Arguments;
        return jr::Fields{jr::optional("game", &T::game, jr::NotNullable),
                          jr::optional("jvm", &T::jvm, jr::NotNullable)};
    }
};

// Only whether a logging value was given: any object (its members skipped) or an empty array.
template <class N>
struct Logging {
    bool operator==(const Logging&) const = default;
    static constexpr std::string_view json_name = N::logging;
    static constexpr std::size_t array_min = 0;
    static constexpr auto json_fields() { return jr::Fields<>{}; }
};

template <class N>
struct Version {
    std::optional<std::vector<std::string>> comment;
    std::string id;
    std::string time;
    std::string release_time;
    std::string inherits_from;
    std::string type;
    std::optional<Logging<N>> logging;
    std::string main_class;
    std::vector<Library<N>> libraries;
    std::optional<Arguments<N>> arguments;
    std::optional<std::string> minecraft_arguments;

    bool operator==(const Version&) const = default;
    static constexpr std::string_view json_name = N::version;
    static constexpr std::size_t array_min = 11;
    static constexpr auto json_fields() {
        using T = Version;
        return jr::Fields{jr::optional("_comment", &T::comment),
                          jr::required("id", &T::id),
                          jr::required("time", &T::time),
                          jr::required("releaseTime", &T::release_time),
                          jr::required("inheritsFrom", &T::inherits_from),
                          jr::required("type", &T::type),
                          jr::optional("logging", &T::logging),
                          jr::required("mainClass", &T::main_class),
                          jr::required("libraries", &T::libraries),
                          jr::optional("arguments", &T::arguments),
                          jr::optional("minecraftArguments", &T::minecraft_arguments)};
    }
};

// Reads a record whose array form must hold at least T::array_min elements.
template <class T>
Result<T> read_with_array_min(const jr::Json& v, jr::ReadContext& ctx) {
    if (v.is_array() && v.size() < T::array_min) {
        constexpr std::size_t n = jr::field_count<T>;
        return Err(ctx.error_at_close("invalid length " + std::to_string(v.size()) + ", expected struct " +
                                      std::string(T::json_name) + " with " + std::to_string(n) +
                                      (n == 1 ? " element" : " elements")));
    }
    return jr::detail::read_record<T>(v, ctx);
}

struct ForgeNames {
    static constexpr std::string_view version = "ForgeVersion";
    static constexpr std::string_view library = "ForgeLibrary";
    static constexpr std::string_view library_downloads = "ForgeLibraryDownloads";
    static constexpr std::string_view download_info = "ForgeDownloadInfo";
    static constexpr std::string_view arguments = "ForgeArguments";
    static constexpr std::string_view logging = "ForgeLogging";
    static constexpr std::string_view install_profile = "ForgeInstallProfile";
    static constexpr std::string_view data_entry = "ForgeDataEntry";
    static constexpr std::string_view processor = "ForgeProcessor";
};

using ForgeVersion = Version<ForgeNames>;
using ForgeLibrary = Library<ForgeNames>;
using ForgeLibraryDownloads = LibraryDownloads<ForgeNames>;
using ForgeDownloadInfo = DownloadInfo<ForgeNames>;
using ForgeArguments = Arguments<ForgeNames>;
using ForgeLogging = Logging<ForgeNames>;

// The whole text must hold one JSON value (whitespace may follow).
template <class V>
Result<V> version_from_text(std::string_view text) { return jr::from_text<V>(text); }
// From a parsed value (a legacy "versionInfo"; repeated keys were already folded).
template <class V>
Result<V> version_from_value(const jr::Json& value) { return jr::from_value<V>(value); }
// A library list, as the install profile's "libraries" holds it.
template <class L>
Result<std::vector<L>> libraries_from_text(std::string_view text) { return jr::from_text<std::vector<L>>(text); }

}  // namespace minecraft::dto::forge_meta

namespace utils::json_record {

#define TDX_FORGE_RECORD_CODEC(Record)                                                              \
    template <class N>                                                                              \
    struct Codec<minecraft::dto::forge_meta::Record<N>> {                                           \
        using T = minecraft::dto::forge_meta::Record<N>;                                            \
        static Result<T> read(const Json& v, ReadContext& ctx) {                                    \
            return minecraft::dto::forge_meta::read_with_array_min<T>(v, ctx);                      \
        }                                                                                           \
        static Json write(const T& v) { return detail::write_record(v); }                           \
    };
TDX_FORGE_RECORD_CODEC(DownloadInfo)
TDX_FORGE_RECORD_CODEC(LibraryDownloads)
TDX_FORGE_RECORD_CODEC(Library)
TDX_FORGE_RECORD_CODEC(Arguments)
TDX_FORGE_RECORD_CODEC(Logging)
TDX_FORGE_RECORD_CODEC(Version)

}  // namespace utils::json_record
