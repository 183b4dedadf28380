/*
 * Reads and writes the version document through the generic JSON record code, and supplies by hand
 * the codecs for the two untagged argument types, where the JSON value's own shape picks the
 * alternative. A conditional argument is read as a record by the GameArgument codec, and its value
 * member goes through the ArgumentValue codec in turn.
 */
#include "minecraft/dto/piston_meta.hpp"

#include "base/debug_text.hpp"

namespace minecraft::dto {

std::string ArgumentValue::debug() const {
    if (const auto* s = as_single()) return "Single(" + base::debug_quoted(*s) + ")";
    std::string out = "Multiple([";
    bool first = true;
    // The variant has two alternatives, so a null as_single means the list is there; an empty list
    // gives Multiple([]).
    for (const auto& s : *as_multiple()) {
        if (!first) out += ", ";
        first = false;
        out += base::debug_quoted(s);
    }
    return out + "])";
}

Result<PistonMeta> piston_meta_from_text(std::string_view text) { return jr::from_text<PistonMeta>(text); }

Result<PistonMeta> piston_meta_from_bytes(std::string_view bytes) {
    // The reader checks every string's bytes as it goes.
    return jr::from_text<PistonMeta>(bytes);
}

std::string piston_meta_to_pretty(const PistonMeta& meta) { return jr::to_text(meta, true); }

}  // namespace minecraft::dto

namespace utils::json_record {

using minecraft::dto::ArgumentValue;
using minecraft::dto::ComplexArgument;
using minecraft::dto::GameArgument;

Result<ArgumentValue> Codec<ArgumentValue>::read(const Json& v, ReadContext& ctx) {
    if (v.is_string()) return ArgumentValue::single(v.get<std::string>());
    if (v.is_array()) {
        // The list is tried with a copy of the context, so that the error below is built from the
        // caller's own object and not from the one used by the failed attempt. For example, ["a",
        // 1] fails here and ends in that error.
        ReadContext attempt = ctx;
        if (auto list = Codec<std::vector<std::string>>::read(v, attempt)) return ArgumentValue::multiple(std::move(*list));
    }
    return Err(ctx.error("data did not match any variant of untagged enum ArgumentValue"));
}

Json Codec<ArgumentValue>::write(const ArgumentValue& v) {
    if (const auto* s = v.as_single()) return Json(*s);
    return Codec<std::vector<std::string>>::write(*v.as_multiple());
}

Result<GameArgument> Codec<GameArgument>::read(const Json& v, ReadContext& ctx) {
    if (v.is_string()) return GameArgument::simple(v.get<std::string>());
    // Whatever makes the conditional form fail, only the untagged message is reported.
    ReadContext attempt = ctx;
    if (auto complex = Codec<ComplexArgument>::read(v, attempt)) return GameArgument::complex(std::move(*complex));
    return Err(ctx.error("data did not match any variant of untagged enum GameArgument"));
}

Json Codec<GameArgument>::write(const GameArgument& v) {
    if (const auto* s = v.as_simple()) return Json(*s);
    return Codec<ComplexArgument>::write(*v.as_complex());
}

}  // namespace utils::json_record
