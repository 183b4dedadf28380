#pragma once
// JSON record toolkit: a record lists its fields once and gets a strict reader and a writer
// from that list.
//
//   struct Hooks {
//       std::optional<std::string> pre_launch;
//       std::string wrapper;
//       static constexpr auto json_fields() {
//           return jr::Fields{jr::optional("pre_launch", &Hooks::pre_launch),
//                             jr::required("wrapper", &Hooks::wrapper)};
//       }
//       static constexpr std::string_view json_name = "Hooks";
//   };
//
// Reading (from_text / from_value):
// - keys are matched exactly; keys the record does not list are skipped;
// - a listed key given twice in one object fails ("duplicate field `x`");
// - `required`: an absent key fails ("missing field `x`", the first absent one in declaration
//   order); null is accepted only when the member is a std::optional;
// - `optional`: an absent key or null gives the default (the member's default value, or the
//   result of DefaultWith(fn)); for a std::optional member null gives an empty optional;
//   with NotNullable null fails like any other value of the wrong type;
// - a record may also be given as an array of its field values in declaration order; trailing
//   optional fields may be left out;
// - enumerations are read from their string or from an object with one key naming the value
//   whose value is null, and written as the string;
// - integers are range-checked; the first error fails the whole read, nothing is half-filled.
// Supported: bool, integers, floats, std::string, base::Uuid, std::filesystem::path, Json (kept
// as given), enumerations, records, and std::optional / std::vector / std::map<std::string, X> of them.
// Error texts follow the usual wording of the JSON readers of this system ("invalid type:
// string \"yes\", expected a boolean", "unknown variant `X`, expected one of `a`, `b`, `c`");
// text input adds " at line L column C", the place where the error was detected.
//
// Writing (to_value / to_text): fields in declaration order; an empty optional is written as
// null, or left out with SkipIfNone; non-finite floats are written as null; to_text is compact
// or pretty (two-space indentation, no final line feed).
//
// Other types plug in by specialising Codec<T> (read + write); ReadContext gives their errors
// the same wording and positions.

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "base/uuid.hpp"
#include "utils/instant.hpp"

namespace utils::json_record {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Field options

struct Flags {
    unsigned bits = 0;
    friend constexpr Flags operator|(Flags a, Flags b) { return Flags{a.bits | b.bits}; }
    constexpr bool has(Flags f) const { return (bits & f.bits) == f.bits; }
};
// An empty std::optional is left out when writing instead of being written as null.
inline constexpr Flags SkipIfNone{1};
// Null is an error even for an optional field.
inline constexpr Flags NotNullable{2};

// An absent field takes fn() instead of the member's default-constructed value.
template <class F>
struct DefaultWith {
    F fn;
    constexpr explicit DefaultWith(F f) : fn(f) {}
};

// A present value (null included) is read by fn(const Json&, ReadContext&) -> Result<Member>
// instead of the member type's codec; writing still uses the codec.
template <class F>
struct ReadWith {
    F fn;
    constexpr explicit ReadWith(F f) : fn(f) {}
};

struct NoDefault {};
struct NoReader {};

template <class Owner, class Member, class Default, class Reader = NoReader>
struct Field {
    std::string_view key;
    Member Owner::*member;
    bool required;
    Flags flags;
    Default make_default;
    Reader reader;

    using owner_type = Owner;
    using member_type = Member;
};

namespace detail {
template <class T> struct is_default_with : std::false_type {};
template <class F> struct is_default_with<DefaultWith<F>> : std::true_type {};
template <class T> struct is_read_with : std::false_type {};
template <class F> struct is_read_with<ReadWith<F>> : std::true_type {};

constexpr Flags collect_flags() { return {}; }
template <class O, class... Rest>
constexpr Flags collect_flags(const O& o, const Rest&... rest) {
    if constexpr (std::is_same_v<O, Flags>) return o | collect_flags(rest...);
    else return collect_flags(rest...);
}

constexpr NoDefault collect_default() { return {}; }
template <class O, class... Rest>
constexpr auto collect_default(const O& o, const Rest&... rest) {
    if constexpr (is_default_with<O>::value) return o;
    else return collect_default(rest...);
}

constexpr NoReader collect_reader() { return {}; }
template <class O, class... Rest>
constexpr auto collect_reader(const O& o, const Rest&... rest) {
    if constexpr (is_read_with<O>::value) return o;
    else return collect_reader(rest...);
}

template <class O, class M, class... Opts>
constexpr auto make_field(std::string_view key, M O::*member, bool required, const Opts&... opts) {
    static_assert(((std::is_same_v<Opts, Flags> || is_default_with<Opts>::value || is_read_with<Opts>::value) && ...),
                  "field options are Flags (SkipIfNone, NotNullable), DefaultWith(fn) or ReadWith(fn)");
    auto def = collect_default(opts...);
    auto reader = collect_reader(opts...);
    return Field<O, M, decltype(def), decltype(reader)>{key, member, required, collect_flags(opts...), def, reader};
}
}  // namespace detail

// A field that must be present.
template <class O, class M, class... Opts>
constexpr auto required(std::string_view key, M O::*member, Opts... opts) {
    return detail::make_field(key, member, true, opts...);
}
// A field that may be absent (or null): it then takes its default.
template <class O, class M, class... Opts>
constexpr auto optional(std::string_view key, M O::*member, Opts... opts) {
    return detail::make_field(key, member, false, opts...);
}

// ---------------------------------------------------------------------------------------------
// The field list a record's json_fields() gives: `return jr::Fields{jr::required(...), ...};`.
// A flat aggregate rather than a std::tuple: a tuple instantiates its constraint machinery
// for every record in every file that includes the record's header, and with a few hundred
// records that was the largest share of the build's compile time.

template <std::size_t I, class F>
struct FieldSlot {
    F field;
};

namespace detail {
template <class Seq, class... F>
struct FieldsBase;
template <std::size_t... I, class... F>
struct FieldsBase<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {};
}  // namespace detail

template <class... F>
struct Fields : detail::FieldsBase<std::index_sequence_for<F...>, F...> {
    static constexpr std::size_t size = sizeof...(F);
};
template <class... F>
Fields(F...) -> Fields<F...>;

// The I-th field of a list.
template <std::size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) {
    return slot.field;
}

// The number of fields of record T.
template <class T>
inline constexpr std::size_t field_count = std::remove_cvref_t<decltype(T::json_fields())>::size;

// fn(field...) over a whole list, like std::apply.
template <class Fn, class List>
constexpr decltype(auto) apply_fields(Fn&& fn, const List& fields) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
        return fn(field_at<I>(fields)...);
    }(std::make_index_sequence<List::size>{});
}

// ---------------------------------------------------------------------------------------------
// Enumerations: specialise with `static constexpr std::array values = {std::pair{E::A, std::string_view("a")}, ...};`

template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::values; };

template <class T>
concept Record = requires {
    T::json_fields();
    T::json_name;
};

// ---------------------------------------------------------------------------------------------
// Positions of a value read from text (byte counts as the reader consumed them).

struct TextPos {
    std::uint32_t before = 0;  // consumed bytes before the value's first byte
    std::uint32_t end = 0;     // consumed bytes through the value's last byte
    std::vector<TextPos> children;       // array elements / object member values, in order
    std::vector<std::uint32_t> key_ends; // objects: consumed bytes through each key's closing quote
};

struct ParsedText {
    std::string_view text;
    Json value;  // objects may hold a key twice; readers see every occurrence
    TextPos pos;
};

// Where a value sits (for the " at line L column C" suffix) and how errors are worded.
class ReadContext {
public:
    ReadContext() = default;
    ReadContext(const ParsedText* doc, const TextPos* pos) : doc_(doc), pos_(pos) {}

    bool from_text() const { return doc_ != nullptr; }
    // The context of an array element / an object member's value (index in member order).
    ReadContext element(std::size_t index) const;
    ReadContext member(std::size_t index) const { return element(index); }

    // A message placed where the reader stands after reading this (scalar) value.
    AppError error(std::string message) const;
    // A message placed before the value (where a reader notices an array/object it cannot use).
    AppError error_before(std::string message) const;
    // A message placed on the value's first byte (where a reader peeks at a value it cannot use).
    AppError error_at_start(std::string message) const;
    // A message placed after the closing bracket of this array/object.
    AppError error_at_close(std::string message) const;
    // A message placed after the whitespace that follows this value.
    AppError error_after_ws(std::string message) const;
    // A message placed after the key of member `index` of this object.
    AppError error_at_key(std::size_t index, std::string message) const;

    AppError invalid_type(const Json& v, std::string_view expected) const;
    AppError invalid_value(const Json& v, std::string_view expected) const;
    AppError missing_field(std::string_view key) const { return error_at_close(fmt_missing(key)); }
    AppError duplicate_field(std::size_t index, std::string_view key) const;
    AppError unknown_variant(std::string_view variant, const std::vector<std::string_view>& names) const;

    static std::string fmt_missing(std::string_view key);

private:
    AppError at(std::uint32_t consumed, std::string message) const;
    const ParsedText* doc_ = nullptr;
    const TextPos* pos_ = nullptr;
};

// "string \"yes\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const Json& v);
// "unknown variant `X`, expected one of `a`, `b`, `c`" (one name: "expected `a`"; two: "`a` or `b`").
std::string unknown_variant_message(std::string_view variant, const std::vector<std::string_view>& names);
// The text with duplicate keys folded (the last value wins, at the first key's place).
Json normalized(const Json& v);

// Parses JSON text, keeping positions and repeated keys; syntax errors fail with positions.
Result<ParsedText> parse_text(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Codecs

template <class T>
struct Codec;

template <class T>
Result<T> read(const Json& v, ReadContext& ctx) { return Codec<T>::read(v, ctx); }
template <class T>
Json write(const T& v) { return Codec<T>::write(v); }

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type { using inner = T; };

template <class T>
constexpr std::string_view int_name() {
    if constexpr (std::is_signed_v<T>) {
        if constexpr (sizeof(T) == 1) return "i8";
        else if constexpr (sizeof(T) == 2) return "i16";
        else if constexpr (sizeof(T) == 4) return "i32";
        else return "i64";
    } else {
        if constexpr (sizeof(T) == 1) return "u8";
        else if constexpr (sizeof(T) == 2) return "u16";
        else if constexpr (sizeof(T) == 4) return "u32";
        else return "u64";
    }
}

template <class T>
Result<T> read_integer(const Json& v, ReadContext& ctx) {
    constexpr auto name = int_name<T>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
        return Err(ctx.invalid_value(v, name));
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (i >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                i <= static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(i);
        } else {
            if (i >= 0 && static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(i);
        }
        return Err(ctx.invalid_value(v, name));
    }
    return Err(ctx.invalid_type(v, name));
}

template <class E>
std::vector<std::string_view> enum_names() {
    std::vector<std::string_view> out;
    for (const auto& [value, name] : EnumNames<E>::values) out.push_back(name);
    return out;
}

template <class E>
std::optional<E> enum_from_name(std::string_view s) {
    for (const auto& [value, name] : EnumNames<E>::values)
        if (name == s) return value;
    return std::nullopt;
}

// The index of the name an enumeration value is given by (string or {"name": null}).
Result<std::size_t> read_enum_index(const Json& v, ReadContext& ctx, const std::vector<std::string_view>& names);

template <class M>
using value_of_t = typename std::conditional_t<is_optional<M>::value, is_optional<M>, std::type_identity<M>>::type;

template <class F>
void set_default(const F& f, typename F::owner_type& out) {
    using M = typename F::member_type;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.make_default)>, NoDefault>) out.*(f.member) = M{};
    else out.*(f.member) = f.make_default.fn();
}

// Reads one field value that is present in the input (possibly null).
template <class F>
Result<void> read_present(const F& f, typename F::owner_type& out, const Json& v, ReadContext& ctx) {
    using M = typename F::member_type;
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f.reader)>, NoReader>) {
        auto r = f.reader.fn(v, ctx);
        if (!r) return Err(std::move(r).error());
        out.*(f.member) = std::move(*r);
        return {};
    }
    if (v.is_null()) {
        if constexpr (is_optional<M>::value) {
            if (f.flags.has(NotNullable)) {
                auto r = Codec<typename is_optional<M>::inner>::read(v, ctx);  // its own wording
                if (!r) return Err(std::move(r).error());
                out.*(f.member) = std::move(*r);
                return {};
            }
            out.*(f.member) = std::nullopt;
            return {};
        } else {
            if (!f.required && !f.flags.has(NotNullable)) {
                set_default(f, out);
                return {};
            }
        }
    }
    auto r = Codec<M>::read(v, ctx);
    if (!r) return Err(std::move(r).error());
    out.*(f.member) = std::move(*r);
    return {};
}

template <class T>
std::string struct_expected() { return "struct " + std::string(T::json_name); }

template <class T>
Result<T> read_record(const Json& v, ReadContext& ctx) {
    static_assert(std::is_default_constructible_v<T>, "a record must be default-constructible");
    const auto fields = T::json_fields();
    constexpr std::size_t n = field_count<T>;
    using Seq = std::make_index_sequence<n>;
    T out{};
    std::optional<AppError> failure;

    if (v.is_object()) {
        std::array<bool, n> seen{};
        std::size_t index = 0;
        for (const auto& [key, value] : v.template get_ref<const Json::object_t&>()) {
            // Finds the field named `key` (if any) and reads the value into it.
            auto try_field = [&](const auto& f, std::size_t fi) -> bool {
                if (f.key != key) return false;
                if (seen[fi]) {
                    failure = ctx.duplicate_field(index, f.key);
                    return true;
                }
                seen[fi] = true;
                ReadContext child = ctx.member(index);
                auto r = read_present(f, out, value, child);
                if (!r) failure = std::move(r).error();
                return true;
            };
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (void)(try_field(field_at<I>(fields), I) || ...);
            }(Seq{});
            if (failure) return Err(std::move(*failure));
            ++index;
        }
        // Absent fields, in declaration order: the first absent required one fails the read.
        auto absent = [&](const auto& f, std::size_t fi) -> bool {
            if (seen[fi]) return false;
            if (f.required) {
                failure = ctx.missing_field(f.key);
                return true;
            }
            set_default(f, out);
            return false;
        };
        [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(absent(field_at<I>(fields), I) || ...); }(Seq{});
        if (failure) return Err(std::move(*failure));
        return out;
    }

    if (v.is_array()) {
        const std::size_t len = v.size();
        auto positional = [&](const auto& f, std::size_t fi) -> bool {
            if (fi < len) {
                ReadContext child = ctx.element(fi);
                auto r = read_present(f, out, v[fi], child);
                if (!r) failure = std::move(r).error();
            } else if (f.required) {
                failure = ctx.error_at_close("invalid length " + std::to_string(fi) + ", expected " +
                                             struct_expected<T>() + " with " + std::to_string(n) +
                                             (n == 1 ? " element" : " elements"));
            } else {
                set_default(f, out);
            }
            return failure.has_value();
        };
        [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(positional(field_at<I>(fields), I) || ...); }(Seq{});
        if (failure) return Err(std::move(*failure));
        if (len > n) {
            if (ctx.from_text()) return Err(ctx.element(n).error_at_start("trailing characters"));
            return Err(ctx.error("invalid length " + std::to_string(len) + ", expected fewer elements in array"));
        }
        return out;
    }
    return Err(ctx.invalid_type(v, struct_expected<T>()));
}

template <class T>
Json write_record(const T& rec) {
    Json obj = Json::object();
    apply_fields([&](const auto&... f) {
        ([&] {
            using M = typename std::remove_cvref_t<decltype(f)>::member_type;
            const M& m = rec.*(f.member);
            if constexpr (is_optional<M>::value) {
                if (!m.has_value() && f.flags.has(SkipIfNone)) return;
            }
            obj.emplace(std::string(f.key), Codec<M>::write(m));
        }(), ...);
    }, T::json_fields());
    return obj;
}

}  // namespace detail

// The built-in codecs; specialise Codec<T> for other types.
template <class T>
struct Codec {
    // Marks the built-in rules: a specialisation (a record or a type read by hand) lacks it.
    using built_in = void;

    static Result<T> read(const Json& v, ReadContext& ctx) {
        if constexpr (std::is_same_v<T, bool>) {
            if (v.is_boolean()) return v.get<bool>();
            return Err(ctx.invalid_type(v, "a boolean"));
        } else if constexpr (std::is_integral_v<T>) {
            return detail::read_integer<T>(v, ctx);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (v.is_number()) return static_cast<T>(v.get<double>());
            return Err(ctx.invalid_type(v, sizeof(T) == 4 ? "f32" : "f64"));
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (v.is_string()) return v.get_ref<const std::string&>();
            return Err(ctx.invalid_type(v, "a string"));
        } else if constexpr (std::is_same_v<T, Json>) {
            if (ctx.from_text()) return normalized(v);
            return v;
        } else if constexpr (detail::is_optional<T>::value) {
            if (v.is_null()) return T{};
            auto r = Codec<typename detail::is_optional<T>::inner>::read(v, ctx);
            if (!r) return Err(std::move(r).error());
            return T{std::move(*r)};
        } else if constexpr (NamedEnum<T>) {
            static const auto names = detail::enum_names<T>();
            auto index = detail::read_enum_index(v, ctx, names);
            if (!index) return Err(std::move(index).error());
            return EnumNames<T>::values[*index].first;
        } else if constexpr (Record<T>) {
            return detail::read_record<T>(v, ctx);
        } else {
            static_assert(sizeof(T) == 0, "no JSON codec for this type: specialise jr::Codec<T>");
        }
    }

    static Json write(const T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            return Json(v);
        } else if constexpr (std::is_integral_v<T>) {
            if constexpr (std::is_signed_v<T>) return Json(static_cast<std::int64_t>(v));
            else return Json(static_cast<std::uint64_t>(v));
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(v)) return Json(nullptr);
            return Json(static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
            return Json(v);
        } else if constexpr (std::is_same_v<T, Json>) {
            return v;
        } else if constexpr (detail::is_optional<T>::value) {
            if (!v.has_value()) return Json(nullptr);
            return Codec<typename detail::is_optional<T>::inner>::write(*v);
        } else if constexpr (NamedEnum<T>) {
            for (const auto& [value, name] : EnumNames<T>::values)
                if (value == v) return Json(std::string(name));
            return Json(nullptr);  // a value the table does not name
        } else if constexpr (Record<T>) {
            return detail::write_record(v);
        } else {
            static_assert(sizeof(T) == 0, "no JSON codec for this type: specialise jr::Codec<T>");
        }
    }
};

template <>
struct Codec<base::Uuid> {
    static Result<base::Uuid> read(const Json& v, ReadContext& ctx);
    static Json write(const base::Uuid& v) { return Json(v.to_string()); }
};

// RFC 3339 text: any offset read, UTC with "Z" written.
template <>
struct Codec<utils::Instant> {
    static Result<utils::Instant> read(const Json& v, ReadContext& ctx);
    static Json write(const utils::Instant& v);
};

// A path is written as its text; a path that is not valid UTF-8 cannot be written exactly:
// to_value/to_text write it with U+FFFD in place of the bad bytes, try_to_value/try_to_text fail
// with "path contains invalid UTF-8 characters".
template <>
struct Codec<std::filesystem::path> {
    static Result<std::filesystem::path> read(const Json& v, ReadContext& ctx);
    static Json write(const std::filesystem::path& v);
};

template <class X>
struct Codec<std::vector<X>> {
    static Result<std::vector<X>> read(const Json& v, ReadContext& ctx) {
        if (!v.is_array()) return Err(ctx.invalid_type(v, "a sequence"));
        std::vector<X> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            ReadContext child = ctx.element(i);
            auto r = Codec<X>::read(v[i], child);
            if (!r) return Err(std::move(r).error());
            out.push_back(std::move(*r));
        }
        return out;
    }
    static Json write(const std::vector<X>& v) {
        Json arr = Json::array();
        for (const auto& x : v) arr.push_back(Codec<X>::write(x));
        return arr;
    }
};

template <class X>
struct Codec<std::map<std::string, X>> {
    static Result<std::map<std::string, X>> read(const Json& v, ReadContext& ctx) {
        if (!v.is_object()) return Err(ctx.invalid_type(v, "a map"));
        std::map<std::string, X> out;
        std::size_t index = 0;
        for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
            ReadContext child = ctx.member(index++);
            auto r = Codec<X>::read(value, child);
            if (!r) return Err(std::move(r).error());
            out.insert_or_assign(key, std::move(*r));  // a repeated key: the last one wins
        }
        return out;
    }
    // Appended, not emplaced: the object keeps its members in order and searches them on every
    // emplace, which made a map of n keys cost n^2/2 comparisons (an 80,000-entry asset
    // manifest took 16 s). A map's keys are unique already.
    static Json write(const std::map<std::string, X>& m) {
        Json obj = Json::object();
        auto& members = obj.get_ref<Json::object_t&>();
        members.reserve(m.size());
        for (const auto& [k, x] : m) members.emplace_back(k, Codec<X>::write(x));
        return obj;
    }
};

// ---------------------------------------------------------------------------------------------
// Entry points (tolerant list readers and field kinds: json_record_lenient.hpp)

template <class T>
Result<T> from_value(const Json& v) {
    ReadContext ctx;
    return Codec<T>::read(v, ctx);
}

template <class T>
Result<T> from_text(std::string_view text) {
    auto parsed = parse_text(text);
    if (!parsed) return Err(std::move(parsed).error());
    ReadContext ctx(&*parsed, &parsed->pos);
    return Codec<T>::read(parsed->value, ctx);
}

// Bytes as they arrived (an HTTP body): read by the text rules; bytes that are not UTF-8 inside
// a string fail the read.
template <class T>
Result<T> from_bytes(std::span<const std::uint8_t> bytes) {
    return from_text<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The reader's own message of an error from these readers, without the "JSON error: " kind
// prefix of its display text (other errors give their display text).
std::string reader_message(const AppError& e);

template <class T>
Json to_value(const T& v) { return Codec<T>::write(v); }

// Compact, or pretty with two-space indentation and no final line feed.
std::string dump(const Json& v, bool pretty = false);

template <class T>
std::string to_text(const T& v, bool pretty = false) { return dump(Codec<T>::write(v), pretty); }

// A field reader (use with ReadWith) for services that give a number either as a JSON number or
// as a decimal string: null gives none; a string must be an optional "+" and digits 0-9 within
// 64 bits; an integer from 0 to 2^64 - 1 gives its value; anything else fails.
Result<std::optional<std::uint64_t>> deserialize_optional_u64_from_string(const Json& v, ReadContext& ctx);


namespace detail {
// The first value a codec could not write exactly on this thread since the last reset.
void reset_write_failure();
std::optional<std::string> take_write_failure();
void note_write_failure(std::string message);
}  // namespace detail

// Like to_value/to_text, but a value that cannot be written exactly (a path that is not valid
// UTF-8) fails the write.
template <class T>
Result<Json> try_to_value(const T& v) {
    detail::reset_write_failure();
    Json out = Codec<T>::write(v);
    if (auto failure = detail::take_write_failure()) return Err(AppError::json(std::move(*failure)));
    return out;
}
template <class T>
Result<std::string> try_to_text(const T& v, bool pretty = false) {
    auto value = try_to_value(v);
    if (!value) return Err(std::move(value).error());
    return dump(*value, pretty);
}

}  // namespace utils::json_record

namespace jr = utils::json_record;
