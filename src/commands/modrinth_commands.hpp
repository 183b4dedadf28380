#pragma once
// The content-platform commands of the UI: so far the clearing of the content cache.

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace commands::modrinth_commands {

// No arguments. Deletes every cached row and shrinks the database; answers
// {"rows_deleted", "bytes_before", "bytes_after"} (all zero while the database is not open),
// or "Other error: Could not clear the cache: ..." when the rows could not be deleted.
Result<nlohmann::json> clear_content_cache_command(const nlohmann::json& args);

}  // namespace commands::modrinth_commands
