#pragma once
// The NeoForge twin of ForgePatcher: the same coordinate rule, NeoForge's error variant.

#include <filesystem>
#include <string_view>

#include "error/app_error.hpp"

namespace minecraft::launch {

class NeoForgePatcher {
public:
    explicit NeoForgePatcher(std::filesystem::path base) : base_(std::move(base)) {}

    // As ForgePatcher::get_library_path; fails with NeoForgeError "Invalid library name".
    Result<std::filesystem::path> get_library_path(std::string_view coordinate) const;

    const std::filesystem::path& base() const { return base_; }

private:
    std::filesystem::path base_;
};

}  // namespace minecraft::launch
