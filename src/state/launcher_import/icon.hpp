#pragma once
// The picture of an instance of another launcher: the one check every adapter puts its
// candidates through, the picture the preview shows and the copy the new profile keeps.
//
// A candidate counts only when its real path lies, by whole components, inside the real path
// of a folder the adapter allows (the launcher folder, the instance folder) and is a regular
// file; the reference then holds that real path, and it is read without following a link.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "state/launcher_import/model.hpp"
#include "state/profiles/profile_state.hpp"

namespace state::launcher_import {

// The largest picture the preview shows.
inline constexpr std::uint64_t kMaxPreviewIconBytes = 262'144;

// The first candidate that passes the check, as a File reference to its real path.
std::optional<IconRef> first_icon(const std::vector<std::filesystem::path>& candidates,
                                  const std::vector<std::filesystem::path>& allowed);

// The preview's picture: an address as it is; a file of at most 262,144 bytes as base64 with
// the MIME type of its extension; none for anything else.
std::optional<profile_state::ImageSource> as_image_source(const IconRef& icon);

// The new profile's picture: an address as it is; a file copied into `instance_dir` as
// "imported-icon.<extension>" ("png" without a usable one) and named relative to the profile.
// None when the copy fails.
std::optional<profile_state::ImageSource> store_in(const IconRef& icon, const std::filesystem::path& instance_dir);

}  // namespace state::launcher_import
