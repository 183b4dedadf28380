#pragma once
// The one table of named base addresses of every outside service. Defaults are the real
// services; tests point entries at fakes on 127.0.0.1 with set(), and whole-process tests
// name a JSON file of replacements ({"name": "http://127.0.0.1:PORT", ...}) in
// TDX_ENDPOINTS_FILE. A base address never ends with '/'; callers append "/path". One entry is
// no web address: "featured_server", the start page's featured Minecraft server (host[:port]).
//
// Each service adds one line (name and real default) to the table in endpoints.cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace utils {

// The real address of the start page's featured server, as the page names it.
inline constexpr std::string_view kFeaturedServerDefault = "play.rivedovuzod.com";

class Endpoints {
public:
    // The environment variable naming the override file.
    static constexpr const char* kOverrideVariable = "TDX_ENDPOINTS_FILE";

    // The base address of a service. An unknown name is a programming error: aborts.
    static std::string get(std::string_view name);
    // Replaces one entry in this process (tests). Unknown names abort, as in get().
    static void set(std::string_view name, std::string value);
    // Tests only: lets fetches of addresses from outside input (HTTP requests under
    // http_client::PublicAddressesOnly) reach 127.0.0.1 and ::1, where the test's fakes listen.
    static void set_loopback_fetches_allowed(bool allowed);
    static bool loopback_fetches_allowed();
    // Back to the real defaults.
    static void reset();
    // All names, sorted.
    static std::vector<std::string> names();

    // Applies a JSON object of name -> http(s) address. Nothing is applied unless every
    // entry is valid; the error (AppError Config) says which name or value is wrong.
    static Result<void> load_override_file(const std::filesystem::path& path);
    // load_override_file on the file named by TDX_ENDPOINTS_FILE; nothing when unset or empty.
    // The program calls it at start, before its first request.
    static Result<void> load_override_from_env();

    // False while "microsoft_client_id" is the placeholder a build gets when its packager set
    // no client id: Microsoft refuses every sign-in with it.
    static bool microsoft_sign_in_configured();
    // The scheme and host (and port) of an address entry: "https://api.example.net" of
    // "https://api.example.net/mod/api/launcher". None for an entry that is no address.
    static std::optional<std::string> origin(std::string_view name);
};

}  // namespace utils
