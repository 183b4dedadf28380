#pragma once
// The opener's rules. A URL is opened only when it matches the opener's URL scope (http, https,
// mailto, tel); a path only when it is a folder: no page opens a file, and opening a file with
// the system's handler can run it. Revealing an item shows it in the file manager.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/access_table.hpp"
#include "desktop/app_handle.hpp"

namespace shell {

// The opener's URL scope as the access table grants it.
const std::vector<const AccessScope*>& default_opener_url_scope();

// None when allowed, else the refusal text ("Not allowed to open url <url>").
std::optional<std::string> check_open_url(const std::vector<const AccessScope*>& scopes, const std::string& url);
// None when allowed ("Not allowed to open path <path>" for anything but an existing folder).
std::optional<std::string> check_open_path(const std::vector<const AccessScope*>& scopes, const std::string& path);

// Checks and opens through the given opener: what native code uses.
Result<void> open_url_checked(desktop::Opener& opener, const std::string& url);
Result<void> open_path_checked(desktop::Opener& opener, const std::filesystem::path& path);

// The desktop's opener (GIO default handlers; the file manager's D-Bus interface to reveal).
std::unique_ptr<desktop::Opener> make_system_opener();

}  // namespace shell
