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
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// The running program's executable as it was found the first time this is asked (the program
// asks at start): an update renamed over it later leaves the answer as it was, while the
// kernel's own link would then name a deleted file. Empty when it cannot be read.
const std::filesystem::path& running_executable();

// The program a person or the desktop starts: the small front program that started this one
// (it names itself in TDX_FRONT_EXECUTABLE, which the first call reads and takes out of the
// environment; the program asks at start), else running_executable(). Only an absolute path
// of an executable regular file is taken.
const std::filesystem::path& front_executable();
inline constexpr const char* kFrontExecutableVariable = "TDX_FRONT_EXECUTABLE";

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

// ---- Package signatures ----------------------------------------------------------------
//
// Packages are signed with minisign keys (Ed25519). The public key is the base64 text of the
// key file ("untrusted comment: ...", then the base64 of "Ed", the 8-byte key id and the
// 32-byte key); a signature is the base64 text of the signature file (an untrusted comment,
// the base64 of the algorithm "Ed" (the package signed as it is) or "ED" (its BLAKE2b-512
// hash signed), the key id and the 64-byte signature, then "trusted comment: <text>" and the
// base64 of the signature over the first signature followed by that text).

// The key built into the program.
extern const std::string_view kBuiltInPublicKey;
// The key every package is verified against: the built-in key unless the program set another
// one (tests do); no environment value changes it.
std::string public_key();
void set_public_key(std::string key);

// Checks `data` against `signature` with `key`. The failure's text says what did not match.
std::expected<void, std::string> verify_signature(std::string_view data, std::string_view signature,
                                                  std::string_view key);
// The same over the whole content of the open file `fd` (read from its start, never held in
// memory as a whole: a prehashed signature is checked over a streamed hash, a plain one over a
// read-only mapping of the file).
std::expected<void, std::string> verify_file_signature(int fd, std::string_view signature, std::string_view key);

// No package is larger than this; a bigger announcement or body is refused.
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

// A downloaded package whose signature matched, in a temporary file beside the executable it is
// to replace (created with mode 0600). The file goes away with the object unless installed.
class Updater;
class StagedPackage {
public:
    StagedPackage(std::filesystem::path path, int fd, std::uint64_t size);
    StagedPackage(StagedPackage&& other) noexcept;
    StagedPackage& operator=(StagedPackage&&) = delete;
    ~StagedPackage();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }

    // Puts the package in place of `target`: the target's mode, flushed to disk, renamed over
    // it, the folder flushed. On failure the target is unchanged and the package is removed.
    std::expected<void, std::string> install(const std::filesystem::path& target) &&;

private:
    friend class Updater;
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Pieces of a download: the length of the piece and the size the response announced, if any.
using PieceCallback = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;

class Updater {
public:
    // Fetches the manifest (at most `limit` for the whole request) and compares versions.
    CheckOutcome check(std::chrono::milliseconds limit) const;

    // Streams the package of `update` into a temporary file beside `target` (https only, the
    // connect time-out, no overall limit; a body moving less than 1 KiB/s for the client's idle
    // limit fails; a package larger than the size limit is refused), calling `on_piece` for
    // every received piece and `on_finish` when the body is complete, then verifies the file's
    // signature with public_key(). The staged package, or the failure's text; after a failure
    // nothing is left beside the target.
    std::expected<StagedPackage, std::string> download(const Update& update, const std::filesystem::path& target,
                                                       const PieceCallback& on_piece,
                                                       const std::function<void()>& on_finish) const;

    const std::string& endpoint() const { return endpoint_; }
    std::chrono::milliseconds connect_timeout() const { return connect_timeout_; }

private:
    friend class UpdaterBuilder;
    std::string current_version_;
    std::string endpoint_;
    std::chrono::milliseconds connect_timeout_{10'000};
    std::uint64_t max_package_bytes_ = kMaxPackageBytes;
};

class UpdaterBuilder {
public:
    explicit UpdaterBuilder(std::string current_version);

    // Exactly the endpoints to ask, first one used. Refused unless every one uses https:
    // "The configured updater endpoint must use a secure protocol like `https`."
    std::expected<void, std::string> endpoints(std::vector<std::string> urls);
    UpdaterBuilder& connect_timeout(std::chrono::milliseconds timeout);
    // The size limit of a package (kMaxPackageBytes unless set).
    UpdaterBuilder& max_package_size(std::uint64_t bytes);
    // Fails when no endpoint was set or the running version is not a semantic version.
    std::expected<Updater, std::string> build() const;

private:
    std::string current_version_;
    std::vector<std::string> endpoints_;
    std::chrono::milliseconds connect_timeout_{10'000};
    std::uint64_t max_package_bytes_ = kMaxPackageBytes;
};

}  // namespace utils::self_updater
