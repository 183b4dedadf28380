#pragma once
// The argument of the command that adds a skin to the library from a source.

#include <optional>
#include <string>
#include <string_view>

#include "utils/json_record.hpp"
#include "utils/mc_utils.hpp"

namespace minecraft::dto {

using utils::mc_utils::SkinModelVariant;
using utils::mc_utils::SkinSource;

struct AddLocalSkinCommandPayload {
    SkinSource source;
    std::string target_skin_name;  // empty: the name comes from the source
    SkinModelVariant target_skin_variant = SkinModelVariant::Classic;
    std::optional<std::string> description;  // absent or null: none; "" is a description

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("source", &AddLocalSkinCommandPayload::source),
                          jr::required("target_skin_name", &AddLocalSkinCommandPayload::target_skin_name),
                          jr::required("target_skin_variant", &AddLocalSkinCommandPayload::target_skin_variant),
                          jr::optional("description", &AddLocalSkinCommandPayload::description)};
    }
    static constexpr std::string_view json_name = "AddLocalSkinCommandPayload";
};

}  // namespace minecraft::dto
