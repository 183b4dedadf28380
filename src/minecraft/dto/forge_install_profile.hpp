/*
 * Turns an installer's profile JSON into typed records and back. Each record lists its JSON keys
 * and member pointers in json_fields(), and the codecs at the end drive both reading and writing
 * from that table. profile_from_text starts at the profile record, whose data, processors and
 * libraries members are then read through the codecs of their own element types. The parameter N
 * supplies only the record names, so loader families share one layout.
 */
#pragma once
// The install profile of a modern Forge installer archive ("install_profile.json"): the game
// version it installs onto, named data values, the processors that patch the game jar and the
// libraries they need. NeoForge twins: neo_forge_install_profile.hpp. The reading rules are
// those of forge_meta.hpp; no field has a default, so the array form needs every element.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "minecraft/dto/forge_meta.hpp"

namespace minecraft::dto::forge_install_profile {

// A pair of strings, one per side, stored under a name in the profile's data map. Both are
// required, so an entry that gives only one side fails to read.
template <class N>
struct DataEntry {
    std::string client;
    std::string server;

    bool operator==(const DataEntry&) const = default;
    static constexpr std::string_view json_name = N::data_entry;
    static constexpr std::size_t array_min = 2;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("client", &DataEntry::client), jr::required("server", &DataEntry::server)};
    }
};

// One processor step, in which only the jar is required. The optional members keep "not given"
// distinct from "given but empty", and both operator== and debug_text() preserve that difference.
template <class N>
struct Processor {
    std::optional<std::vector<std::string>> sides;
    std::string jar;
    std::optional<std::vector<std::string>> classpath;
    std::optional<std::vector<std::string>> args;
    std::optional<std::map<std::string, std::string>> outputs;

    bool operator==(const Processor&) const = default;
    static constexpr std::string_view json_name = N::processor;
    // Equals the number of entries in json_fields() and must change with it. An array of 4
    // elements is rejected with "invalid length 4, expected struct ForgeProcessor with 5
    // elements".
    static constexpr std::size_t array_min = 5;
    static constexpr auto json_fields() {
        using T = Processor;
        return jr::Fields{jr::optional("sides", &T::sides), jr::required("jar", &T::jar),
                          jr::optional("classpath", &T::classpath), jr::optional("args", &T::args),
                          jr::optional("outputs", &T::outputs)};
    }

    // "ForgeProcessor { sides: ..., jar: ..., classpath: ..., args: ..., outputs: ... }" for log lines.
    std::string debug_text() const;
};

// N must name the library records as well as the three defined here, because the libraries member
// reuses the forge_meta templates with the same N.
template <class N>
struct InstallProfile {
    std::optional<bool> hide_extract;
    std::optional<std::int32_t> spec;
    std::optional<std::string> profile;
    std::string version;
    std::optional<std::string> path;
    std::string minecraft;
    std::optional<std::string> server_jar_path;
    std::map<std::string, DataEntry<N>> data;
    std::vector<Processor<N>> processors;
    std::vector<forge_meta::Library<N>> libraries;

    bool operator==(const InstallProfile&) const = default;
    static constexpr std::string_view json_name = N::install_profile;
    static constexpr std::size_t array_min = 10;
    static constexpr auto json_fields() {
        using T = InstallProfile;
        // The order here is also the order of the array form, where "hideExtract" is element 0 and
        // "data" is element 7. Moving an entry changes how arrays are read, even though objects
        // still match by key.
        return jr::Fields{jr::optional("hideExtract", &T::hide_extract), jr::optional("spec", &T::spec),
                          jr::optional("profile", &T::profile),          jr::required("version", &T::version),
                          jr::optional("path", &T::path),                jr::required("minecraft", &T::minecraft),
                          jr::optional("serverJarPath", &T::server_jar_path), jr::required("data", &T::data),
                          jr::required("processors", &T::processors),    jr::required("libraries", &T::libraries)};
    }
};

namespace detail {
// Neither helper depends on N, so they are compiled once in the .cpp file and only declared here
// for the template below.
std::string debug_list(const std::optional<std::vector<std::string>>& list);
std::string debug_map(const std::optional<std::map<std::string, std::string>>& map);
}  // namespace detail

template <class N>
std::string Processor<N>::debug_text() const {
    // The name is a string_view, so it is made a std::string first to let the + chain compile.
    // With only a jar "a.jar" set, the result is: ForgeProcessor { sides: None, jar: "a.jar",
    // classpath: None, args: None, outputs: None }.
    return std::string(N::processor) + " { sides: " + detail::debug_list(sides) + ", jar: \"" + jar +
           "\", classpath: " + detail::debug_list(classpath) + ", args: " + detail::debug_list(args) +
           ", outputs: " + detail::debug_map(outputs) + " }";
}

using ForgeNames = forge_meta::ForgeNames;
using ForgeInstallProfile = InstallProfile<ForgeNames>;
using ForgeDataEntry = DataEntry<ForgeNames>;
using ForgeProcessor = Processor<ForgeNames>;

// The whole text must hold one JSON value (whitespace may follow).
template <class P>
Result<P> profile_from_text(std::string_view text) { return jr::from_text<P>(text); }

}  // namespace minecraft::dto::forge_install_profile

namespace utils::json_record {

// Partial specializations over N, so a new name family needs no codec of its own. Reading checks
// the length of an array before any field is read. A record added to this header needs its own
// line below.
#define TDX_FORGE_PROFILE_CODEC(Record)                                                             \
    template <class N>                                                                              \
    struct Codec<minecraft::dto::forge_install_profile::Record<N>> {                                \
        using T = minecraft::dto::forge_install_profile::Record<N>;                                 \
        static Result<T> read(const Json& v, ReadContext& ctx) {                                    \
            return minecraft::dto::forge_meta::read_with_array_min<T>(v, ctx);                      \
        }                                                                                           \
        static Json write(const T& v) { return detail::write_record(v); }                           \
    };
TDX_FORGE_PROFILE_CODEC(DataEntry)
TDX_FORGE_PROFILE_CODEC(Processor)
TDX_FORGE_PROFILE_CODEC(InstallProfile)

}  // namespace utils::json_record
