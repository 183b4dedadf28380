#pragma once
// The values filled into the JVM-argument templates of a version record.

#include <filesystem>
#include <string>
#include <string_view>

namespace minecraft::launch {

struct JvmArguments {
    std::filesystem::path natives_directory;
    std::string launcher_name;
    std::string launcher_version;
    std::string classpath;

    // "${natives_directory}" (with forward slashes), "${launcher_name}", "${launcher_version}",
    // "${classpath}" (as given); unknown variables stay.
    std::string replace_variables(std::string_view text) const;
};

}  // namespace minecraft::launch
