/*
 * Converts Fabric version lists to and from JSON text, leaving the field rules to the shared
 * record codecs.
 */
#include "minecraft/dto/fabric_meta.hpp"

namespace minecraft::dto::fabric_meta {

Result<std::vector<FabricVersionInfo>> versions_from_text(std::string_view text) {
    return jr::from_text<std::vector<FabricVersionInfo>>(text);
}

std::string versions_to_text(const std::vector<FabricVersionInfo>& list, bool pretty) {
    return jr::to_text(list, pretty);
}

}  // namespace minecraft::dto::fabric_meta
