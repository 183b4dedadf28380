#pragma once
// Steps the pack imports share: progress events for the UI, the pack icon of a new profile,
// its folder, the pack download, and the jars a pack ships itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "utils/hash_utils.hpp"
#include "state/profiles/profile_state.hpp"

namespace commands::pack_import_steps {

// One task_progress event with the operation's id, no target, the message and the fraction of
// the whole bar; waits until it is handed over. Nothing without an event id, and a failure to
// send is ignored.
void send_import_progress(const std::optional<base::Uuid>& event_id, double progress, std::string message);

// Sets the profile's icon from an http(s) address (any other address is not fetched). A
// failure is logged, never returned: the profile stays without icon.
void set_pack_icon(const base::Uuid& profile_id, const std::string& icon_url, std::string_view log_target);

// The new profile's folder under the profiles root: `wanted`, or "<fallback_prefix><UTC
// milliseconds>" when `wanted` is empty (the profile is then named so too), made free by
// find_unique_profile_segment, which creates it. Sets the profile's path; answers the folder.
Result<std::filesystem::path> claim_profile_folder(state::profile_state::Profile& profile, std::string wanted,
                                                   std::string_view fallback_prefix, std::string_view log_target);

// The texts of one platform's pack download failures: "<request>: <error>" (the request
// failed), "<request>: HTTP <status>", "<read>: <error>" (the body broke off), the log line
// "<sync>: <error>", and `mismatch` for a body longer than expected.
struct PackDownloadTexts {
    std::string_view request;
    std::string_view read;
    std::string_view sync;
    std::string_view mismatch;
};

// What a pack download wrote: the digest of the body (lower-case hex) and its length.
struct DownloadedPack {
    std::string digest;
    std::uint64_t length = 0;
};

// One GET of `url` (https on every hop, or a loopback host) streamed into the new file `target`
// (never through a link) and flushed; a body of more than `limit` bytes is stopped. Progress 0.1
// once a success status arrived and 0.18 after the body.
Result<DownloadedPack> download_pack_file(const std::string& url, const std::filesystem::path& target,
                                          std::uint64_t limit, utils::hash_utils::Algorithm algorithm,
                                          const std::optional<base::Uuid>& event_id, const PackDownloadTexts& texts,
                                          std::string_view log_target);

// The jars a pack ships itself ("overrides/mods/", now in "<instance>/mods"; switched-off
// ".jar.disabled" ones too) move into "<instance>/custom_mods", where the player's own jars live
// for every loader: every loader's final list takes them from there and the profile lists them
// as its own (a Quilt launch keeps "mods" for its copies). A name taken there gets a free
// numbered one. The two folders are reached by a rooted walk: a link in the way leaves the jars
// where they are, with a warning. Answers how many moved.
Result<std::size_t> move_shipped_jars_to_own_folder(const std::filesystem::path& instance, std::string_view log_target);

}  // namespace commands::pack_import_steps
