#pragma once
// The platform-neutral view of Modrinth and CurseForge content.

namespace integrations::unified_mod {

// The platform of a content item. JSON form and debug text: "Modrinth", "CurseForge".
enum class ModPlatform { Modrinth, CurseForge };

}  // namespace integrations::unified_mod
