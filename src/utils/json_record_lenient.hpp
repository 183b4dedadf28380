#pragma once
// Tolerant readers of the JSON record toolkit, for the list answers of the content platforms:
// one malformed element is left out with a warning instead of failing the whole answer.
//
//   struct Version {
//       std::string id;
//       std::vector<File> files;
//       static constexpr auto json_fields() {
//           return jr::Fields{jr::required("id", &Version::id), jr::lenient_vec("files", &Version::files)};
//       }
//       static constexpr std::string_view json_name = "Version";
//   };
//   auto versions = jr::lenient::list_from_str<Version>(body);
//
// The three tolerant field kinds are declared like any other field and read the same from
// text, bytes or a parsed value (text and bytes still fail on a repeated key, a parsed value
// keeps the last one). The elements of a whole answer (list_from_str, map_from_str) are read
// as values parsed whole: a key repeated inside an element keeps its last value. An absent key gives the empty list (lenient_vec) or absent
// (lenient_opt_vec, lenient_opt); null gives the same. A list field whose value is not an
// array fails the record holding it; an element that does not read is skipped. A sub-record
// of lenient_opt that does not read is absent and the record holding it still reads.
//
// Only element faults are absorbed: text that is not JSON, or whose outermost value has the
// wrong kind, fails the reader with the toolkit's error. Each skipped element writes one
// warning (target "integrations::lenient", the module the platform clients read through):
//   "Skipping unparseable <Type> <identity>: <reader error>"
//   "Skipping unparseable <Type> for key <key>: <reader error>"   (map entries)
//   "Dropping unparseable <Type> <identity>: <reader error>"      (lenient_opt)
// The identity is the element's "id", else "slug", else "name" (the first key present, even
// when null) as compact JSON, or "<unidentified>".

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/json_record.hpp"

namespace utils::json_record::lenient {

inline constexpr std::string_view kLogTarget = "integrations::lenient";

// The record's name without its module path: the part after the last "::".
template <class T>
std::string_view type_name() {
    static_assert(Record<T>, "a tolerant reader needs a record type (json_fields and json_name)");
    const std::string_view full = T::json_name;
    const auto at = full.rfind("::");
    return at == std::string_view::npos ? full : full.substr(at + 2);
}

// The text that names an element in a warning.
std::string identify(const Json& value);

namespace detail {
// The three warnings; the identity is only worked out when the warning is written.
void skipped(std::string_view type, const Json& element, const AppError& error);
void skipped_key(std::string_view type, const std::string& key, const AppError& error);
void dropped(std::string_view type, const Json& element, const AppError& error);
// Whether an object anywhere in the value gives one key twice.
bool has_repeated_key(const Json& value);

// One element of a whole answer, read as a value parsed whole: a repeated key keeps its last
// value. Read by the text rules first (with positions); only an element that fails and
// repeats a key is read again with its repeats folded.
template <class T>
Result<T> read_element(const Json& element, ReadContext& ctx) {
    auto r = Codec<T>::read(element, ctx);
    if (r || !has_repeated_key(element)) return r;
    ReadContext folded;
    return Codec<T>::read(normalized(element), folded);
}
}  // namespace detail

// The elements of a whole answer that read as T, in input order.
template <class T>
std::vector<T> collect_answer(const Json& array, const ReadContext& ctx) {
    std::vector<T> out;
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        ReadContext child = ctx.element(i);
        auto r = detail::read_element<T>(array[i], child);
        if (r) out.push_back(std::move(*r));
        else detail::skipped(type_name<T>(), array[i], r.error());
    }
    return out;
}

// The elements of an array that read as T, in input order.
template <class T>
std::vector<T> collect(const Json& array, const ReadContext& ctx) {
    std::vector<T> out;
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        ReadContext child = ctx.element(i);
        auto r = Codec<T>::read(array[i], child);
        if (r) out.push_back(std::move(*r));
        else detail::skipped(type_name<T>(), array[i], r.error());
    }
    return out;
}

template <class T>
std::vector<T> collect(const std::vector<Json>& values) {
    std::vector<T> out;
    out.reserve(values.size());
    for (const auto& value : values) {
        ReadContext ctx;
        auto r = Codec<T>::read(value, ctx);
        if (r) out.push_back(std::move(*r));
        else detail::skipped(type_name<T>(), value, r.error());
    }
    return out;
}

// Field readers (the ReadWith form of the field kinds below): null or an array; anything
// else fails the record.
template <class T>
Result<std::vector<T>> vec_field(const Json& value, ReadContext& ctx) {
    if (value.is_null()) return std::vector<T>{};
    if (!value.is_array()) return Err(ctx.invalid_type(value, "a sequence"));
    return collect<T>(value, ctx);
}

// As vec, but null gives absent and an array always gives a present list.
template <class T>
Result<std::optional<std::vector<T>>> opt_vec_field(const Json& value, ReadContext& ctx) {
    if (value.is_null()) return std::optional<std::vector<T>>();
    if (!value.is_array()) return Err(ctx.invalid_type(value, "a sequence"));
    return std::optional<std::vector<T>>(collect<T>(value, ctx));
}

// One sub-record: absent when null or when it does not read. Never fails.
template <class T>
Result<std::optional<T>> opt_field(const Json& value, ReadContext& ctx) {
    if (value.is_null()) return std::optional<T>();
    auto r = Codec<T>::read(value, ctx);
    if (r) return std::optional<T>(std::move(*r));
    detail::dropped(type_name<T>(), value, r.error());
    return std::optional<T>();
}

// The same readers over a parsed field value.
template <class T>
Result<std::vector<T>> vec(const Json& value) {
    ReadContext ctx;
    return vec_field<T>(value, ctx);
}
template <class T>
Result<std::optional<std::vector<T>>> opt_vec(const Json& value) {
    ReadContext ctx;
    return opt_vec_field<T>(value, ctx);
}
template <class T>
std::optional<T> opt(const Json& value) {
    ReadContext ctx;
    return *opt_field<T>(value, ctx);
}

// A whole document that must be an array.
template <class T>
Result<std::vector<T>> list_from_str(std::string_view text) {
    auto doc = parse_text(text);
    if (!doc) return Err(std::move(doc).error());
    ReadContext ctx(&*doc, &doc->pos);
    if (!doc->value.is_array()) return Err(ctx.invalid_type(doc->value, "a sequence"));
    return collect_answer<T>(doc->value, ctx);
}

// A whole document that must be an object; a repeated key keeps its last value. Entries that
// do not read are left out.
template <class T>
Result<std::unordered_map<std::string, T>> map_from_str(std::string_view text) {
    auto doc = parse_text(text);
    if (!doc) return Err(std::move(doc).error());
    ReadContext ctx(&*doc, &doc->pos);
    if (!doc->value.is_object()) return Err(ctx.invalid_type(doc->value, "a map"));
    const auto& members = doc->value.template get_ref<const Json::object_t&>();
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(members.size());
    const auto entry = [&](std::size_t i) -> const auto& { return *(members.begin() + static_cast<std::ptrdiff_t>(i)); };
    for (std::size_t i = 0; i < members.size(); ++i) last[entry(i).first] = i;
    std::unordered_map<std::string, T> out;
    out.reserve(last.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& [key, value] = entry(i);
        if (last[key] != i) continue;
        ReadContext child = ctx.member(i);
        auto r = detail::read_element<T>(value, child);
        if (r) out.emplace(key, std::move(*r));
        else detail::skipped_key(type_name<T>(), key, r.error());
    }
    return out;
}

}  // namespace utils::json_record::lenient

namespace utils::json_record {

// A list of records read element by element (absent or null: empty).
template <class O, class T>
constexpr auto lenient_vec(std::string_view key, std::vector<T> O::*member) {
    return optional(key, member, ReadWith(&lenient::vec_field<T>));
}
// An optional list read element by element (absent or null: absent; an array: present).
template <class O, class T>
constexpr auto lenient_opt_vec(std::string_view key, std::optional<std::vector<T>> O::*member) {
    return optional(key, member, ReadWith(&lenient::opt_vec_field<T>));
}
// An optional sub-record that is dropped, not fatal, when it does not read.
template <class O, class T>
constexpr auto lenient_opt(std::string_view key, std::optional<T> O::*member) {
    return optional(key, member, ReadWith(&lenient::opt_field<T>));
}

}  // namespace utils::json_record
