#pragma once
// Additions to the JSON record toolkit for records that need more than a plain field list:
// - records that keep the keys they do not know (an `extra` map written back inline),
// - array forms in which every element is required (an optional field included),
// - internally tagged unions: one object whose tag key names the variant, the tag allowed
//   anywhere among the fields, and the array form [tag, field values...].
// Errors use the toolkit's wording and positions.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "utils/json_record.hpp"

namespace utils::json_record::ext {

struct ReadOptions {
    std::string expected;             // "struct Profile", "struct variant ModSource::Url"
    bool allow_array = true;          // accept the positional array form
    bool array_all_required = false;  // in the array form, optional fields need their element too
    std::size_t array_offset = 0;     // elements before the first field (a union's tag)
};

namespace detail {

// The toolkit's own field reading, so these records honour every field option (ReadWith
// and the tolerant field kinds included).
using utils::json_record::detail::is_optional;
using utils::json_record::detail::read_present;
using utils::json_record::detail::set_default;

inline std::string length_message(std::size_t got, std::string_view expected, std::size_t n) {
    return "invalid length " + std::to_string(got) + ", expected " + std::string(expected) + " with " +
           std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace detail

// Reads the record T from an object (keys that are not fields go to `on_unknown(key, value,
// member index)`, which may fail the read) or, when allowed, from an array of field values.
template <class T, class OnUnknown>
Result<T> read_record_with(const Json& v, ReadContext& ctx, const ReadOptions& opt, OnUnknown&& on_unknown) {
    const auto fields = T::json_fields();
    constexpr std::size_t n = jr::field_count<T>;
    using Seq = std::make_index_sequence<n>;
    T out{};
    std::optional<AppError> failure;

    if (v.is_object()) {
        std::array<bool, n> seen{};
        std::size_t index = 0;
        for (const auto& [key, value] : v.template get_ref<const Json::object_t&>()) {
            bool matched = false;
            auto try_field = [&](const auto& f, std::size_t fi) -> bool {
                if (f.key != key) return false;
                matched = true;
                if (seen[fi]) {
                    failure = ctx.duplicate_field(index, f.key);
                    return true;
                }
                seen[fi] = true;
                ReadContext child = ctx.member(index);
                auto r = detail::read_present(f, out, value, child);
                if (!r) failure = std::move(r).error();
                return true;
            };
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (void)(try_field(jr::field_at<I>(fields), I) || ...);
            }(Seq{});
            if (failure) return Err(std::move(*failure));
            if (!matched) {
                Result<void> r = on_unknown(key, value, index);
                if (!r) return Err(std::move(r).error());
            }
            ++index;
        }
        auto absent = [&](const auto& f, std::size_t fi) -> bool {
            if (seen[fi]) return false;
            if (f.required) {
                failure = ctx.missing_field(f.key);
                return true;
            }
            detail::set_default(f, out);
            return false;
        };
        [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(absent(jr::field_at<I>(fields), I) || ...); }(Seq{});
        if (failure) return Err(std::move(*failure));
        return out;
    }

    if (v.is_array() && opt.allow_array) {
        const std::size_t len = v.size() > opt.array_offset ? v.size() - opt.array_offset : 0;
        auto positional = [&](const auto& f, std::size_t fi) -> bool {
            if (fi < len) {
                ReadContext child = ctx.element(fi + opt.array_offset);
                auto r = detail::read_present(f, out, v[fi + opt.array_offset], child);
                if (!r) failure = std::move(r).error();
            } else if (f.required || opt.array_all_required) {
                failure = ctx.error_at_close(detail::length_message(fi, opt.expected, n));
            } else {
                detail::set_default(f, out);
            }
            return failure.has_value();
        };
        [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(positional(jr::field_at<I>(fields), I) || ...); }(Seq{});
        if (failure) return Err(std::move(*failure));
        if (len > n) {
            if (ctx.from_text()) return Err(ctx.element(n + opt.array_offset).error_at_start("trailing characters"));
            return Err(ctx.error(detail::length_message(len, opt.expected, n)));
        }
        return out;
    }
    return Err(ctx.invalid_type(v, opt.expected));
}

// Skips keys the record does not know.
inline Result<void> skip_unknown(const std::string&, const Json&, std::size_t) { return {}; }

template <class T>
Result<T> read_record(const Json& v, ReadContext& ctx, const ReadOptions& opt) {
    return read_record_with<T>(v, ctx, opt, skip_unknown);
}

// The fields of a record in declaration order, written into `obj` after what it holds.
template <class T>
void write_fields(const T& rec, Json& obj) {
    jr::apply_fields([&](const auto&... f) {
        ([&] {
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            const M& m = rec.*(f.member);
            if constexpr (detail::is_optional<M>::value) {
                if (!m.has_value() && f.flags.has(SkipIfNone)) return;
            }
            obj.emplace(std::string(f.key), Codec<M>::write(m));
        }(), ...);
    }, T::json_fields());
}

// ---------------------------------------------------------------------------------------------
// Internally tagged unions.
//
// A union type U holds `std::variant<A, B, ...> value`; each alternative is a record (with
// json_fields and json_name "U::A"). Traits give the tag key, the union's name and the tag of
// each alternative in declaration order:
//   template <> struct TaggedUnion<U> {
//       static constexpr std::string_view tag_key = "type";
//       static constexpr std::string_view name = "U";
//       static constexpr std::array<std::string_view, 2> tags = {"a", "b"};
//   };
template <class U>
struct TaggedUnion;

namespace detail {

template <class U>
std::vector<std::string_view> union_tags() {
    return {TaggedUnion<U>::tags.begin(), TaggedUnion<U>::tags.end()};
}

template <class U>
Result<std::size_t> match_tag(const Json& tag, ReadContext& ctx) {
    if (!tag.is_string()) return Err(ctx.invalid_type(tag, "variant identifier"));
    const auto& text = tag.template get_ref<const std::string&>();
    const auto& tags = TaggedUnion<U>::tags;
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (tags[i] == text) return i;
    return Err(ctx.unknown_variant(text, union_tags<U>()));
}

template <class U, std::size_t I = 0>
Result<U> read_alternative(std::size_t which, const Json& v, ReadContext& ctx, const ReadOptions& opt) {
    using Variant = decltype(U::value);
    if constexpr (I < std::variant_size_v<Variant>) {
        if (which == I) {
            using A = std::variant_alternative_t<I, Variant>;
            ReadOptions o = opt;
            o.expected = "struct variant " + std::string(A::json_name);
            auto r = read_record<A>(v, ctx, o);
            if (!r) return Err(std::move(r).error());
            return U{std::move(*r)};
        }
        return read_alternative<U, I + 1>(which, v, ctx, opt);
    } else {
        return Err(ctx.error("variant index out of range"));
    }
}

}  // namespace detail

// `array_defaults`: in the array form, trailing fields left out take their defaults (otherwise
// every field needs its element).
template <class U>
Result<U> read_tagged(const Json& v, ReadContext& ctx, bool array_defaults = false) {
    using Traits = TaggedUnion<U>;
    const std::string expected = "internally tagged enum " + std::string(Traits::name);
    if (v.is_object()) {
        std::optional<std::size_t> which;
        std::size_t index = 0;
        for (const auto& [key, value] : v.template get_ref<const Json::object_t&>()) {
            if (key == Traits::tag_key) {
                if (which) return Err(ctx.duplicate_field(index, Traits::tag_key));
                ReadContext child = ctx.member(index);
                auto w = detail::match_tag<U>(value, child);
                if (!w) return Err(std::move(w).error());
                which = *w;
            }
            ++index;
        }
        if (!which) return Err(ctx.missing_field(Traits::tag_key));
        return detail::read_alternative<U>(*which, v, ctx, ReadOptions{.allow_array = false});
    }
    if (v.is_array()) {
        if (v.empty()) return Err(ctx.missing_field(Traits::tag_key));
        ReadContext child = ctx.element(0);
        auto w = detail::match_tag<U>(v[0], child);
        if (!w) return Err(std::move(w).error());
        return detail::read_alternative<U>(
            *w, v, ctx, ReadOptions{.allow_array = true, .array_all_required = !array_defaults, .array_offset = 1});
    }
    return Err(ctx.invalid_type(v, expected));
}

// The tag first, then the alternative's fields in declaration order.
template <class U>
Json write_tagged(const U& u) {
    Json obj = Json::object();
    obj.emplace(std::string(TaggedUnion<U>::tag_key), std::string(TaggedUnion<U>::tags[u.value.index()]));
    std::visit([&](const auto& alt) { write_fields(alt, obj); }, u.value);
    return obj;
}

}  // namespace utils::json_record::ext
