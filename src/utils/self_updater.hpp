#pragma once
// The self-update component: the release manifest, its check against the running version and
// the updater built around one endpoint.
//
// The manifest is our own JSON form:
//   {"version": "0.3.2", "notes": "...", "release_date": "2026-12-01T10:00:00+01:00",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
// "notes" and "release_date" may be absent or null; "platforms" must hold an entry for the
// running platform. A release is an update when its version is newer by semantic-versioning
// precedence than the running one.

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace utils::self_updater {

struct PlatformPackage {
    std::string url;
    std::string signature;
};

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> release_date;
    std::map<std::string, PlatformPackage> platforms;
};

// Reads the manifest text. Failure: the reason as text.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The manifest's key for the running platform ("linux-x86_64", "linux-aarch64", ...).
std::string current_platform();

// A semantic version: major.minor.patch[-pre][+build].
struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers
    std::string build;

    static std::optional<SemVer> parse(std::string_view text);
    // Precedence: build metadata is ignored; a pre-release sorts before its release.
    friend int compare(const SemVer& a, const SemVer& b);
};

// A release newer than the running version, for the running platform.
struct Update {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;  // the manifest's release date as given
    std::optional<std::string> body;  // the release notes
    std::string download_url;
    std::string signature;
};

struct TimedOut {};
struct NoUpdate {};
// The outcome of a check: an update, none, the time limit reached, or the failure's text.
using CheckOutcome = std::variant<Update, NoUpdate, TimedOut, std::string>;

class Updater {
public:
    // Fetches the manifest (at most `limit` for the whole request) and compares versions.
    CheckOutcome check(std::chrono::milliseconds limit) const;

    const std::string& endpoint() const { return endpoint_; }
    std::chrono::milliseconds connect_timeout() const { return connect_timeout_; }

private:
    friend class UpdaterBuilder;
    std::string current_version_;
    std::string endpoint_;
    std::chrono::milliseconds connect_timeout_{10'000};
};

class UpdaterBuilder {
public:
    explicit UpdaterBuilder(std::string current_version);

    // Exactly the endpoints to ask, first one used. Refused unless every one uses https:
    // "The configured updater endpoint must use a secure protocol like `https`."
    std::expected<void, std::string> endpoints(std::vector<std::string> urls);
    UpdaterBuilder& connect_timeout(std::chrono::milliseconds timeout);
    // Fails when no endpoint was set or the running version is not a semantic version.
    std::expected<Updater, std::string> build() const;

private:
    std::string current_version_;
    std::vector<std::string> endpoints_;
    std::chrono::milliseconds connect_timeout_{10'000};
};

}  // namespace utils::self_updater
