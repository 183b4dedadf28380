/*
 * Turns a value into log text, choosing the form at compile time from its type. `of` is the entry
 * point: optionals, vectors, maps and records call it again for what they hold, so nested values
 * need no code of their own. Enumerations pass through `variant_name`, which reshapes the name
 * listed for them.
 */
#pragma once
// The diagnostic text form of values and JSON records, as log lines show them:
// texts and paths quoted, optionals as None / Some(x), enumerations by their variant name,
// records as `Name { field: value, ... }` in declaration order.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "utils/json_record.hpp"
#include "base/uuid.hpp"

namespace utils::debug_form {

// "game_only" -> "GameOnly", "h264" -> "H264".
inline std::string variant_name(std::string_view wire) {
    // A separator raises the next character, and a digit uses that up unchanged: `in_2d` becomes
    // `In2d`.
    std::string out;
    bool upper = true;
    for (char c : wire) {
        if (c == '_' || c == '-') {
            upper = true;
            continue;
        }
        out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return out;
}

template <class T>
std::string of(const T& v);

namespace detail {
// `std::is_same_v` matches one complete type, so these traits recognise the templates with
// whatever element type they hold.
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class T> struct is_map<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

template <class T>
std::string of(const T& v) {
    // Must come before the integral test: bool is an integral type too and would print as 1 or 0.
    if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        return fmt::format("{}", v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return base::debug_quoted(v);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return base::debug_quoted(v);
    } else if constexpr (std::is_same_v<T, base::Uuid>) {
        return v.to_string();
    } else if constexpr (std::is_same_v<T, jr::Json>) {
        return v.dump();
    } else if constexpr (detail::is_optional<T>::value) {
        return v ? "Some(" + of(*v) + ")" : std::string("None");
    } else if constexpr (detail::is_vector<T>::value) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + of(v[i]);
        out += "]";
        return out;
    } else if constexpr (detail::is_map<T>::value) {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, x] : v) {
            out += (first ? "" : ", ") + base::debug_quoted(k) + ": " + of(x);
            first = false;
        }
        out += "}";
        return out;
    } else if constexpr (jr::NamedEnum<T>) {
        // The first entry with an equal value gives the name; a value missing from the table ends
        // as `?`.
        for (const auto& [value, name] : jr::EnumNames<T>::values)
            if (value == v) return variant_name(name);
        return "?";
    } else if constexpr (jr::Record<T>) {
        std::string out(T::json_name);
        out += " { ";
        bool first = true;
        // The comma fold runs left to right, so the first field alone gets no comma in front.
        jr::apply_fields([&](const auto&... f) {
            ((out += (first ? "" : ", ") + std::string(f.key) + ": " + of(v.*(f.member)), first = false), ...);
        }, T::json_fields());
        out += " }";
        return out;
    } else {
        // The condition depends on T, so it fails only when an unsupported type is actually used.
        static_assert(sizeof(T) == 0, "no diagnostic form for this type");
    }
}

}  // namespace utils::debug_form
