#pragma once
// The records of a loader meta service's version list ("/versions/loader/<game version>"),
// shared by the Fabric and Quilt families (fabric_meta.hpp, quilt_meta.hpp), which differ
// only in their names and in Quilt reading a missing "stable" as false.
//
// Reading is strict: exact keys, unknown keys skipped, a repeated key, a missing required key
// or a number out of range fails; an optional field is empty when missing or null. A record
// may also be an array of its field values in declaration order, every field present
// (optional ones may be null) except Quilt's "stable". Writing leaves empty optional fields out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"
#include "utils/json_record_ext.hpp"

namespace minecraft::dto::loader_meta {

// Flavor: names of the family's records, and whether "stable" is required.
//   struct F { static constexpr std::string_view version_info = "FabricVersionInfo", ...;
//              static constexpr bool stable_required = true; };

template <class F>
struct LoaderVersion {
    std::string separator;
    std::int32_t build = 0;
    std::string maven;
    std::string version;
    bool stable = false;

    bool operator==(const LoaderVersion&) const = default;
    static constexpr std::string_view json_name = F::loader_version;
    static constexpr auto json_fields() {
        using T = LoaderVersion;
        if constexpr (F::stable_required)
            return jr::Fields{jr::required("separator", &T::separator), jr::required("build", &T::build),
                              jr::required("maven", &T::maven), jr::required("version", &T::version),
                              jr::required("stable", &T::stable)};
        else
            return jr::Fields{jr::required("separator", &T::separator), jr::required("build", &T::build),
                              jr::required("maven", &T::maven), jr::required("version", &T::version),
                              jr::optional("stable", &T::stable, jr::NotNullable)};
    }
};

template <class F>
struct Intermediary {
    std::string maven;
    std::string version;
    bool stable = false;

    bool operator==(const Intermediary&) const = default;
    static constexpr std::string_view json_name = F::intermediary;
    static constexpr auto json_fields() {
        using T = Intermediary;
        if constexpr (F::stable_required)
            return jr::Fields{jr::required("maven", &T::maven), jr::required("version", &T::version),
                              jr::required("stable", &T::stable)};
        else
            return jr::Fields{jr::required("maven", &T::maven), jr::required("version", &T::version),
                              jr::optional("stable", &T::stable, jr::NotNullable)};
    }
};

template <class F>
struct Library {
    std::string name;  // Maven coordinates
    std::optional<std::string> url;  // base URL of the repository that holds it
    std::optional<std::string> md5;
    std::optional<std::string> sha1;
    std::optional<std::string> sha256;
    std::optional<std::string> sha512;
    std::optional<std::uint64_t> size;

    bool operator==(const Library&) const = default;
    static constexpr std::string_view json_name = F::library;
    static constexpr auto json_fields() {
        using T = Library;
        return jr::Fields{jr::required("name", &T::name), jr::optional("url", &T::url, jr::SkipIfNone),
                          jr::optional("md5", &T::md5, jr::SkipIfNone), jr::optional("sha1", &T::sha1, jr::SkipIfNone),
                          jr::optional("sha256", &T::sha256, jr::SkipIfNone),
                          jr::optional("sha512", &T::sha512, jr::SkipIfNone),
                          jr::optional("size", &T::size, jr::SkipIfNone)};
    }
};

template <class F>
struct Libraries {
    std::vector<Library<F>> client;
    std::vector<Library<F>> common;
    std::vector<Library<F>> server;
    std::optional<std::vector<Library<F>>> development;

    bool operator==(const Libraries&) const = default;
    static constexpr std::string_view json_name = F::libraries;
    static constexpr auto json_fields() {
        using T = Libraries;
        return jr::Fields{jr::required("client", &T::client), jr::required("common", &T::common),
                          jr::required("server", &T::server),
                          jr::optional("development", &T::development, jr::SkipIfNone)};
    }
};

template <class F>
struct MainClassObject {
    std::string client;
    std::string server;

    bool operator==(const MainClassObject&) const = default;
    static constexpr std::string_view json_name = F::main_class_object;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("client", &MainClassObject::client),
                          jr::required("server", &MainClassObject::server)};
    }
};

// A single class name, or one per side; told apart by content alone.
template <class F>
struct MainClass {
    std::variant<std::string, MainClassObject<F>> value;

    bool operator==(const MainClass&) const = default;
    // The class the game client starts with.
    const std::string& client() const {
        if (const auto* text = std::get_if<std::string>(&value)) return *text;
        return std::get<MainClassObject<F>>(value).client;
    }
};

template <class F>
struct LauncherMeta {
    std::int32_t version = 0;
    std::optional<std::int32_t> min_java_version;
    Libraries<F> libraries;
    MainClass<F> main_class;

    bool operator==(const LauncherMeta&) const = default;
    static constexpr std::string_view json_name = F::launcher_meta;
    static constexpr auto json_fields() {
        using T = LauncherMeta;
        return jr::Fields{jr::required("version", &T::version),
                          jr::optional("min_java_version", &T::min_java_version, jr::SkipIfNone),
                          jr::required("libraries", &T::libraries), jr::required("mainClass", &T::main_class)};
    }
};

// One entry of a version list: a loader build with its mappings and launcher metadata.
template <class F>
struct VersionInfo {
    LoaderVersion<F> loader;
    Intermediary<F> intermediary;
    LauncherMeta<F> launcher_meta;

    bool operator==(const VersionInfo&) const = default;
    static constexpr std::string_view json_name = F::version_info;
    static constexpr auto json_fields() {
        using T = VersionInfo;
        return jr::Fields{jr::required("loader", &T::loader), jr::required("intermediary", &T::intermediary),
                          jr::required("launcherMeta", &T::launcher_meta)};
    }
};

}  // namespace minecraft::dto::loader_meta

namespace utils::json_record {

// In the array form every field needs its element, except a family's optional "stable".
#define TDX_LOADER_META_STRICT_CODEC(Record, all_required)                                                     \
    template <class F>                                                                                         \
    struct Codec<minecraft::dto::loader_meta::Record<F>> {                                                     \
        using T = minecraft::dto::loader_meta::Record<F>;                                                      \
        static Result<T> read(const Json& v, ReadContext& ctx) {                                               \
            return ext::read_record<T>(v, ctx,                                                                 \
                                       ext::ReadOptions{.expected = "struct " + std::string(T::json_name),     \
                                                        .allow_array = true, .array_all_required = all_required}); \
        }                                                                                                      \
        static Json write(const T& rec) {                                                                      \
            Json obj = Json::object();                                                                         \
            ext::write_fields(rec, obj);                                                                       \
            return obj;                                                                                        \
        }                                                                                                      \
    }
TDX_LOADER_META_STRICT_CODEC(LoaderVersion, F::stable_required);
TDX_LOADER_META_STRICT_CODEC(Intermediary, F::stable_required);
TDX_LOADER_META_STRICT_CODEC(Library, true);
TDX_LOADER_META_STRICT_CODEC(Libraries, true);
TDX_LOADER_META_STRICT_CODEC(MainClassObject, true);
TDX_LOADER_META_STRICT_CODEC(LauncherMeta, true);
TDX_LOADER_META_STRICT_CODEC(VersionInfo, true);
#undef TDX_LOADER_META_STRICT_CODEC

// The text form first, then the object form; neither gives the family's untagged message.
template <class F>
struct Codec<minecraft::dto::loader_meta::MainClass<F>> {
    using T = minecraft::dto::loader_meta::MainClass<F>;
    static Result<T> read(const Json& v, ReadContext& ctx) {
        if (v.is_string()) return T{v.get_ref<const std::string&>()};
        if (auto object = Codec<minecraft::dto::loader_meta::MainClassObject<F>>::read(v, ctx))
            return T{std::move(*object)};
        std::string message = "data did not match any variant of untagged enum " + std::string(F::main_class);
        if (v.is_object() || v.is_array()) return Err(ctx.error_at_close(std::move(message)));
        return Err(ctx.error(std::move(message)));
    }
    static Json write(const T& main_class) {
        if (const auto* text = std::get_if<std::string>(&main_class.value)) return Json(*text);
        return Codec<minecraft::dto::loader_meta::MainClassObject<F>>::write(
            std::get<minecraft::dto::loader_meta::MainClassObject<F>>(main_class.value));
    }
};

}  // namespace utils::json_record
