#pragma once
// Removes secrets and personal data from every text the launcher logs.
//
// Masking runs three stages, always in this order:
//   1. a fixed table of pattern rules (credentials on command lines, in headers, JSON and
//      query strings, tokens of known shapes, user folders in paths, e-mail addresses, chat
//      password commands, hardware addresses, API keys);
//   2. IPv4 and IPv6 addresses ("<IP>"; loopback, unspecified and version-like numbers kept);
//   3. literal needles: the local host name, the local user name and the signed-in accounts.
//
// The patterns are written in the Unicode dialect (\s, \S and \d are Unicode classes, word
// boundaries are ASCII); they are translated for RE2, whose own \s and \d are ASCII only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace tandel_logging::redact {

// Texts longer than this are masked piece by piece, each piece ending after a line feed.
inline constexpr std::size_t kChunkBytes = 262'144;

// The masked copy of a UTF-8 text. Never fails; never drops a line.
std::string mask_sensitive_data(std::string_view text);
// The same, but nullopt when nothing needed masking (spares a copy of large texts).
std::optional<std::string> try_mask_sensitive_data(std::string_view text);
// One piece through the three stages (used by mask_sensitive_data).
std::string mask_chunk(std::string_view chunk);
// Stage 2 alone.
std::string mask_ip_addresses(std::string_view text);
// The short form of an identifier for logs: first 8 characters and "...", or "*****".
std::string mask_identifier(std::string_view identifier);

// The byte offsets at which mask_sensitive_data ends its pieces (the last is the text's size).
std::vector<std::size_t> chunk_ends(std::string_view text);

// A capture group of a rule's match: absent when the group took no part.
using Groups = std::span<const std::optional<std::string_view>>;
// Rule 6: masks a Basic credential when it looks like one (digits or base64 punctuation) or
// follows the "Authorization:" header name; otherwise the match stays (nothing returned).
std::optional<std::string> basic_auth(Groups groups);
// Rule 24: keeps the character before the command and the command, drops the rest of the line.
std::string chat_password_command(Groups groups);

// Number of rules in the table (the 25 base rules and the API-key rules after them).
std::size_t rule_count();
// The rule's pattern text as given to RE2 (Unicode classes spelled out).
const std::string& compiled_pattern(std::size_t index);

// A matcher of literal needles: one case-insensitive alternation, longest needle first.
class NeedleMatcher {
public:
    using Needles = std::vector<std::pair<std::string, std::string>>;  // (needle, replacement)

    // Needles of fewer than 3 characters are dropped; none left (or no pattern) -> nullptr.
    static std::shared_ptr<const NeedleMatcher> create(const Needles& needles, bool whole_words);

    std::string apply(std::string_view text) const;
    // Like apply, but nullopt when nothing was replaced (saves a copy).
    std::optional<std::string> try_apply(std::string_view text) const;

    NeedleMatcher(std::unique_ptr<re2::RE2> pattern, std::unordered_map<std::string, std::string> replacements,
                  bool whole_words);
    ~NeedleMatcher();

private:
    std::unique_ptr<re2::RE2> pattern_;
    std::unordered_map<std::string, std::string> replacements_;  // Unicode lower case -> replacement
    bool whole_words_;
};

// Names that are never masked ("localhost", "user", "admin", "root", ...), ASCII case ignored.
bool is_generic(std::string_view name);

// How environment variables are looked up (a seam for tests).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

// The first of the variables that is valid UTF-8 and not blank, trimmed.
std::optional<std::string> non_empty_env(std::span<const char* const> names, const EnvLookup& env = process_env());

// The whole-word matcher for a local user or host name, its first dotted part and its short
// "~1".."~4" forms; nullptr when the name is missing, too short or generic.
std::shared_ptr<const NeedleMatcher> identity_matcher(std::optional<std::string_view> name,
                                                      std::string_view replacement);

// The local user matcher ("USERNAME", "USER", "LOGNAME"; "<USER>") and host matcher
// ("COMPUTERNAME", "HOSTNAME", else the hostname file; "<HOST>") from an environment.
std::shared_ptr<const NeedleMatcher> local_username_matcher(const EnvLookup& env);
std::shared_ptr<const NeedleMatcher> local_hostname_matcher(const EnvLookup& env,
                                                            const std::string& hostname_file = "/etc/hostname");

// Replaces the known-account needles: for each (player name, player UUID) pair the name
// ("<PLAYER>"), the hyphenated UUID and the UUID without hyphens ("<PLAYER_UUID>"), masked
// anywhere, also inside longer words. Masking in progress finishes with the matcher it took.
void publish_log_redactions(std::span<const std::pair<std::string, std::string>> accounts);

// Unicode helpers shared with the log setup.
std::string to_lower(std::string_view text);         // Unicode lower case
std::string trim(std::string_view text);             // Unicode white space at both ends
std::size_t char_count(std::string_view text);       // Unicode scalar values
bool is_valid_utf8(std::string_view text);
std::string to_valid_utf8(std::string_view bytes);   // invalid sequences -> U+FFFD

namespace testing {
// Replaces the process's local user and host matchers (normally read once from the
// environment), so tests can mask with a fake environment.
void set_local_identity(std::shared_ptr<const NeedleMatcher> user, std::shared_ptr<const NeedleMatcher> host);
}  // namespace testing

}  // namespace tandel_logging::redact
