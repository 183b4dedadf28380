#pragma once
// The JSON shape an argument reader accepts, derived from the type it reads with the same
// rules the JSON record toolkit reads by: the command contract (the table of each command's
// argument keys and shapes that the UI's test bridges check every page call against) is made
// of these. A shape is a JSON object:
//
//   {"t": "bool"} {"t": "string"} {"t": "uuid"} {"t": "path"} {"t": "instant"} {"t": "f64"}
//   {"t": "int", "int": "i64", "min": ..., "max": ...}       integers, range-checked
//   {"t": "enum", "name": ..., "values": [...]}              a name, or {"<name>": null}
//   {"t": "optional", "of": shape}                           null or the shape
//   {"t": "array", "of": shape}  {"t": "map", "of": shape}   (map: an object of any keys)
//   {"t": "record", "name": ..., "fields": {key: {"required": bool, "null": bool, "shape": ...}}}
//   {"t": "json"}                                            kept as given: any value
//   {"t": "custom", "name": ...}                             read by a codec of its own
//
// "json" and "custom" are the two shapes the check cannot look into; they are named here so
// that the contract lists them, never silently. A type with a codec of its own has no shape
// until one is given below (ArgShape<T>), so a new one fails the build of the contract tool
// instead of passing unchecked.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json_record.hpp"

namespace commands::arg_shape {

namespace jr = utils::json_record;

// A type read by a codec of its own: specialise with `static constexpr std::string_view name`.
template <class T>
struct Custom;

template <class T>
nlohmann::ordered_json shape_of();

namespace detail {

template <class T> struct is_vector : std::false_type {};
template <class X> struct is_vector<std::vector<X>> : std::true_type { using inner = X; };
template <class T> struct is_map : std::false_type {};
template <class X> struct is_map<std::map<std::string, X>> : std::true_type { using inner = X; };

template <class T>
concept BuiltInCodec = requires { typename jr::Codec<T>::built_in; };

template <class F>
nlohmann::ordered_json field_shape(const F& f) {
    using M = typename F::member_type;
    nlohmann::ordered_json out;
    out["required"] = f.required;
    // Null: a std::optional member takes it (unless NotNullable), an optional field falls back
    // to its default on it (unless NotNullable); a required plain member reads it as a value.
    const bool nullable_member = jr::detail::is_optional<M>::value;
    out["null"] = !f.flags.has(jr::NotNullable) && (nullable_member || !f.required);
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f.reader)>, jr::NoReader>) {
        // A field read by a function of its own.
        out["shape"] = {{"t", "custom"}, {"name", std::string(f.key)}};
    } else {
        out["shape"] = shape_of<M>();
    }
    return out;
}

}  // namespace detail

template <class T>
nlohmann::ordered_json shape_of() {
    using nlohmann::ordered_json;
    if constexpr (requires { Custom<T>::name; }) {
        return ordered_json{{"t", "custom"}, {"name", std::string(Custom<T>::name)}};
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
        return ordered_json{{"t", "json"}};
    } else if constexpr (std::is_same_v<T, bool>) {
        return ordered_json{{"t", "bool"}};
    } else if constexpr (std::is_integral_v<T>) {
        return ordered_json{{"t", "int"},
                            {"int", std::string(jr::detail::int_name<T>())},
                            {"min", static_cast<std::int64_t>(std::numeric_limits<T>::min())},
                            {"max", static_cast<std::uint64_t>(std::numeric_limits<T>::max())}};
    } else if constexpr (std::is_floating_point_v<T>) {
        return ordered_json{{"t", "f64"}};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return ordered_json{{"t", "string"}};
    } else if constexpr (std::is_same_v<T, base::Uuid>) {
        return ordered_json{{"t", "uuid"}};
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return ordered_json{{"t", "path"}};
    } else if constexpr (std::is_same_v<T, utils::Instant>) {
        return ordered_json{{"t", "instant"}};
    } else if constexpr (jr::detail::is_optional<T>::value) {
        return ordered_json{{"t", "optional"}, {"of", shape_of<typename jr::detail::is_optional<T>::inner>()}};
    } else if constexpr (detail::is_vector<T>::value) {
        return ordered_json{{"t", "array"}, {"of", shape_of<typename detail::is_vector<T>::inner>()}};
    } else if constexpr (detail::is_map<T>::value) {
        return ordered_json{{"t", "map"}, {"of", shape_of<typename detail::is_map<T>::inner>()}};
    } else if constexpr (!detail::BuiltInCodec<T>) {
        static_assert(sizeof(T) == 0,
                      "a type read by a codec of its own: name it with commands::arg_shape::Custom<T>");
        return {};
    } else if constexpr (jr::NamedEnum<T>) {
        ordered_json values = ordered_json::array();
        for (const auto& [value, name] : jr::EnumNames<T>::values) values.push_back(std::string(name));
        return ordered_json{{"t", "enum"}, {"values", std::move(values)}};
    } else if constexpr (jr::Record<T>) {
        ordered_json fields = ordered_json::object();
        jr::apply_fields([&](const auto&... f) { ((fields[std::string(f.key)] = detail::field_shape(f)), ...); },
                         T::json_fields());
        return ordered_json{{"t", "record"}, {"name", std::string(T::json_name)}, {"fields", std::move(fields)}};
    } else {
        static_assert(sizeof(T) == 0, "no JSON shape for this type");
        return {};
    }
}

}  // namespace commands::arg_shape
