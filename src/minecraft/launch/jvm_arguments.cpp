/*
 * Fills the four JVM variables of one template by passing it through replace_all once for each.
 */
#include "minecraft/launch/jvm_arguments.hpp"

#include <algorithm>

#include "minecraft/launch/game_arguments.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::launch {

std::string JvmArguments::replace_variables(std::string_view template_text) const {
    using detail::replace_all;
    std::string natives = utils::utf8_lossy(natives_directory.native());
    // Only the natives path is converted, and before it is inserted; the classpath keeps its
    // separators and backslashes as given.
    std::replace(natives.begin(), natives.end(), '\\', '/');
    std::string text(template_text);
    text = replace_all(std::move(text), "${natives_directory}", natives);
    text = replace_all(std::move(text), "${launcher_name}", launcher_name);
    text = replace_all(std::move(text), "${launcher_version}", launcher_version);
    text = replace_all(std::move(text), "${classpath}", classpath);
    return text;
}

}  // namespace minecraft::launch
