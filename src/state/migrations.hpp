#pragma once
// The embedded schema migrations of the launcher database, in version order.
//
// A checksum (SHA-384) of each migration's exact SQL text is recorded when it is applied,
// and every later open compares it: these texts must never change once released. A schema
// change is always a new migration with the next version.

#include <cstdint>
#include <span>
#include <string_view>

namespace state::migrations {

struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;
};

// Version 1 "init cache" .. 5 "profile sync mod exclusions".
std::span<const Migration> embedded();

}  // namespace state::migrations
