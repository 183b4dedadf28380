#pragma once
// Maven coordinates of Forge install profiles and their processor arguments, turned into paths
// in a Maven-style library folder.

#include <filesystem>
#include <string_view>

#include "error/app_error.hpp"

namespace minecraft::launch {

class ForgePatcher {
public:
    // `base`: the library folder of the installation being patched.
    explicit ForgePatcher(std::filesystem::path base) : base_(std::move(base)) {}

    // "group:artifact:version[:classifier]", optionally in "[...]", with an "@ext" on the version
    // or the classifier -> base/group/as/folders/artifact/version/artifact-version[-classifier].ext.
    // Fewer than three parts: ForgeError "Invalid library name".
    Result<std::filesystem::path> get_library_path(std::string_view coordinate) const;

    const std::filesystem::path& base() const { return base_; }

private:
    std::filesystem::path base_;
};

namespace detail {
// The shared path rule of the Forge and NeoForge patchers; `target` is the log target and
// `fail` builds the patcher's own error.
Result<std::filesystem::path> maven_library_path(const std::filesystem::path& base, std::string_view coordinate,
                                                 std::string_view target, AppError (*fail)(std::string));
}  // namespace detail

}  // namespace minecraft::launch
