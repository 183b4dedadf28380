/*
 * Reads and writes a record that keeps its unlisted JSON members: the listed fields go through the
 * generic record code, the others through the extra map, so unknown keys are written back.
 */
#include "minecraft/dto/tandel_user.hpp"

#include <algorithm>

namespace utils::json_record {

using minecraft::dto::TandelUserMinimal;

namespace {

bool is_listed(std::string_view key) {
    bool found = false;
    jr::apply_fields([&](const auto&... f) { ((found = found || f.key == key), ...); }, TandelUserMinimal::json_fields());
    return found;
}

}  // namespace

Result<TandelUserMinimal> Codec<TandelUserMinimal>::read(const Json& v, ReadContext& ctx) {
    // Checked first because get_ref below needs an object.
    if (!v.is_object()) return Err(ctx.invalid_type(v, "struct TandelUserMinimal"));
    auto out = detail::read_record<TandelUserMinimal>(v, ctx);
    if (!out) return out;
    for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
        if (is_listed(key)) continue;
        // A member given twice: the later one wins.
        out->extra.insert_or_assign(key, ctx.from_text() ? normalized(value) : value);
    }
    return out;
}

Json Codec<TandelUserMinimal>::write(const TandelUserMinimal& v) {
    Json obj = detail::write_record(v);
    // A listed field wins: an extra member with the same key is skipped.
    for (const auto& [key, value] : v.extra)
        if (!obj.contains(key)) obj[key] = value;
    return obj;
}

}  // namespace utils::json_record
