/*
 * Finds a newer release of the running program, downloads its package and puts it in place of the
 * executable once its signature has been checked. The builder refuses bad settings and yields an
 * Updater, whose check() fetches a JSON manifest over HTTPS and compares versions. Its download()
 * streams the package into a temporary file beside the target, verifies it against the
 * process-wide public key and hands back a StagedPackage. That object owns the file and its
 * descriptor: install() renames the file over the target, while dropping it uninstalled deletes
 * the file. Failures travel as text in std::expected or in the check's outcome.
 */
#include "utils/self_updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"

namespace utils::self_updater {
namespace {

using Json = nlohmann::json;

// Both an absent or null field and one of the wrong type give nullopt; `error` alone tells them
// apart, so the caller must look at it after the call. It is left untouched on success.
std::optional<std::string> optional_text(const Json& object, const char* key, std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        error = fmt::format("`{}` must be a string", key);
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool is_numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number too large for 64 bits fails here as well, because from_chars reports it as out of range
// rather than wrapping. "0" passes, "01" and "" do not.
std::optional<unsigned long long> parse_number(std::string_view s) {
    // No leading zeros in a version core number.
    if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool valid_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Keeps empty pieces, which lets callers reject them: "1..2" gives "1", "", "2", and an empty
// input gives one empty piece. The views point into `s`, so its text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

}  // namespace

// Takes the text apart from the right: build, then pre-release, then the three core numbers.
// "1.2.3-rc.1+a-b" gives build "a-b", pre-release {"rc", "1"} and core 1, 2, 3.
std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    // The build part has to go first because it may itself hold a '-', which would otherwise be
    // taken for the start of the pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        // An empty build, as in "1.2.3+", splits into one empty identifier and is refused.
        for (auto id : split(v.build, '.'))
            if (!valid_identifier(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // The first '-' ends the core; later ones belong to the identifiers, so "1.0.0-rc-1" has the
    // single identifier "rc-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // compare() ranks numeric identifiers by length first, which holds only while leading
            // zeros are kept out here.
            if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major, v.minor = *minor, v.patch = *patch;
    return v;
}

// Returns -1, 0 or 1. The build part takes no share in the order, so "1.0.0+a" and "1.0.0+b"
// compare equal.
int compare(const SemVer& a, const SemVer& b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A version without a pre-release ranks above one with it: for "1.0.0-rc" against "1.0.0" this
    // compares false with true and gives -1. Two versions without one give 0.
    if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        const bool nx = is_numeric(x), ny = is_numeric(y);
        // Numeric identifiers stay text, so their length has no limit and nothing can overflow:
        // "9" sorts before "10" by size, and equal sizes compare digit by digit.
        if (nx && ny) {
            if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros: longer is larger
            if (int c = cmp(x, y)) return c;
        } else if (nx != ny) {
            return nx ? -1 : 1;  // numeric identifiers sort first
        } else if (int c = cmp(x, y)) {
            return c;
        }
    }
    // With all shared identifiers equal, the longer list is the newer version: "alpha" comes
    // before "alpha.1".
    return cmp(a.pre.size(), b.pre.size());
}

// Checks shape alone; whether `version` is a semantic version is left to Updater::check(). Each
// platform entry must be well formed, so one bad entry rejects the manifest even for machines that
// would not use it.
std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    // The last argument turns exceptions off: bad input comes back as a discarded value, which is
    // tested next.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(std::string("the release manifest is not valid JSON"));
    if (!j.is_object()) return std::unexpected(std::string("the release manifest is not a JSON object"));
    Manifest m;
    auto version = j.find("version");
    if (version == j.end() || !version->is_string())
        return std::unexpected(std::string("the release manifest has no `version`"));
    m.version = version->get<std::string>();
    std::string error;
    m.notes = optional_text(j, "notes", error);
    // Skipped after a bad `notes`, so the first error is the one reported.
    if (error.empty()) m.release_date = optional_text(j, "release_date", error);
    if (!error.empty()) return std::unexpected("the release manifest is invalid: " + error);
    auto platforms = j.find("platforms");
    if (platforms == j.end() || !platforms->is_object())
        return std::unexpected(std::string("the release manifest has no `platforms`"));
    for (const auto& [name, entry] : platforms->items()) {
        // find() on a JSON value that is not an object returns end(), so these lookups can come
        // before the is_object() test.
        auto url = entry.find("url");
        auto signature = entry.find("signature");
        if (!entry.is_object() || url == entry.end() || !url->is_string() || signature == entry.end() ||
            !signature->is_string())
            return std::unexpected(fmt::format("the release manifest's platform `{}` needs `url` and `signature`", name));
        m.platforms[name] = PlatformPackage{url->get<std::string>(), signature->get<std::string>()};
    }
    return m;
}

// The link is read once and the result kept. Linux resolves /proc/self/exe to a name marked as
// deleted once the file has been replaced, so the first call has to come before an install. The
// path is empty if the link cannot be read.
const std::filesystem::path& running_executable() {
    static const std::filesystem::path path = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : exe;
    }();
    return path;
}

// The path named by the environment variable wins if it is absolute and leads to a regular file
// this process may execute; otherwise the running executable is used. The choice is made on the
// first call and kept.
const std::filesystem::path& front_executable() {
    static const std::filesystem::path path = []() -> std::filesystem::path {
        const char* named = std::getenv(kFrontExecutableVariable);
        // The value is copied before unsetenv(), which may invalidate the pointer from getenv().
        // Removing the variable keeps child processes started later from inheriting it.
        std::filesystem::path front = named ? std::filesystem::path(named) : std::filesystem::path();
        ::unsetenv(kFrontExecutableVariable);
        struct stat st {};
        if (front.is_absolute() && ::stat(front.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(front.c_str(), X_OK) == 0)
            return front;
        return running_executable();
    }();
    return path;
}

// The result is the key looked up in the manifest's `platforms`, such as "linux-x86_64". Both
// names of 64-bit ARM map to "linux-aarch64".
std::string current_platform() {
    struct utsname u{};
    std::string arch = uname(&u) == 0 ? u.machine : "unknown";
    if (arch == "arm64") arch = "aarch64";
    return "linux-" + arch;
}

UpdaterBuilder::UpdaterBuilder(std::string current_version) : current_version_(std::move(current_version)) {}

// All URLs are checked before any is stored, so a refused list leaves the earlier one in place. An
// empty list is accepted here and refused by build().
std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
    for (const auto& url : urls)
        if (http_client::url_scheme(url).value_or("") != "https")
            return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    endpoints_ = std::move(urls);
    return {};
}

UpdaterBuilder& UpdaterBuilder::connect_timeout(std::chrono::milliseconds timeout) {
    connect_timeout_ = timeout;
    return *this;
}

UpdaterBuilder& UpdaterBuilder::max_package_size(std::uint64_t bytes) {
    max_package_bytes_ = bytes;
    return *this;
}

// The Updater gets copies, so the builder can be changed or reused afterwards. The first endpoint
// is the one used.
std::expected<Updater, std::string> UpdaterBuilder::build() const {
    if (endpoints_.empty()) return std::unexpected(std::string("no updater endpoint is configured"));
    if (!SemVer::parse(current_version_))
        return std::unexpected(fmt::format("the running version `{}` is not a semantic version", current_version_));
    Updater u;
    u.current_version_ = current_version_;
    u.endpoint_ = endpoints_.front();
    u.connect_timeout_ = connect_timeout_;
    u.max_package_bytes_ = max_package_bytes_;
    return u;
}

// Yields an Update, NoUpdate, TimedOut or an error text. An equal or older remote version counts
// as NoUpdate, and the platform is looked up after that, so a release lacking this platform is an
// error only when it is newer.
CheckOutcome Updater::check(std::chrono::milliseconds limit) const {
    http_client::Request request;
    request.url = endpoint_;
    request.headers = {{"Accept", "application/json"}};
    request.time_limit = limit;
    request.connect_timeout = connect_timeout_;
    request.https_only = true;
    const auto started = std::chrono::steady_clock::now();
    auto response = http_client::HttpClient::shared().send(request);
    // Measured right after the request so that a failure can be told apart: one that comes at or
    // past the limit is reported as TimedOut, an earlier one with its own message. A reply that
    // did arrive is still used even if it came late.
    const bool out_of_time = std::chrono::steady_clock::now() - started >= limit;
    if (!response) {
        if (out_of_time) return TimedOut{};
        return response.error().message;
    }
    auto body = response->text();
    if (!body) return out_of_time ? CheckOutcome(TimedOut{}) : CheckOutcome(body.error());
    if (!response->is_success())
        return fmt::format("the update server answered {}", http_client::status_text(response->status));
    auto manifest = parse_manifest(*body);
    if (!manifest) return manifest.error();
    const auto remote = SemVer::parse(manifest->version);
    if (!remote) return fmt::format("the release manifest's version `{}` is not a semantic version", manifest->version);
    const auto current = SemVer::parse(current_version_);
    if (!current || compare(*remote, *current) <= 0) return NoUpdate{};
    const std::string platform = current_platform();
    auto package = manifest->platforms.find(platform);
    if (package == manifest->platforms.end())
        return fmt::format("the release manifest has no package for the platform `{}`", platform);
    return Update{current_version_,          manifest->version,       manifest->release_date, manifest->notes,
                  package->second.url, package->second.signature};
}

// ---- Package signatures ----------------------------------------------------------------

const std::string_view kBuiltInPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDRCMkYzRDFBOUU3QzYwNTUKUldSVllIeWVHajB2U3pqQ3RrUFhvTklpUXR3"
    "Y0dGN2lBTDdMUVNqMmdFNTdWRmY1RFFlS3g5Y2EK";

namespace {

// Guards the string in configured_key(), which is to be touched only with this lock held.
std::mutex g_key_mutex;
std::string& configured_key() {
    static std::string key(kBuiltInPublicKey);
    return key;
}

// Standard base64 with padding; white space is ignored.
std::optional<std::string> base64_decode(std::string_view in) {
    // White space is dropped before decoding so that wrapped or newline-terminated text is
    // accepted. Input with nothing else in it counts as a failure, not as empty data.
    std::string clean;
    clean.reserve(in.size());
    for (char c : in)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean.push_back(c);
    if (clean.empty()) return std::nullopt;
    auto out = hash_utils::base64_decode(clean);
    if (!out) return std::nullopt;
    return std::move(*out);
}

// Blank lines are dropped and CRLF endings trimmed, so read_signature() can address lines by fixed
// index whichever way the file was saved.
std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (auto line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

// The key or signature file: given as the base64 of its text (as the manifest and the
// configuration carry it) or as the text itself.
std::string file_text(std::string_view given) {
    // The decoded text is taken only if it starts like a minisign file. A bare base64 key line
    // decodes too, but to binary, and so is passed on as given.
    if (auto decoded = base64_decode(given); decoded && decoded->starts_with("untrusted comment:")) return *decoded;
    return std::string(given);
}

// False covers a bad key, an OpenSSL failure and a mismatch alike; callers cannot tell which it
// was.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 hashes the message itself; OpenSSL offers it
    // as a one-shot call, so the whole message must be addressable at once.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

std::optional<std::string> blake2b512(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), len);
}

// BLAKE2b-512 of the file's whole content, read from its start in pieces.
std::optional<std::string> blake2b512_of_file(int fd) {
    // Hashing in pieces of 1 MiB keeps memory use independent of the package's size.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return std::nullopt;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (off_t at = 0;;) {
        // pread() takes its own offset, so the hash starts at byte 0 even though the download left
        // the descriptor's position at the end of the file.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n)) != 1) {
            ok = false;
            break;
        }
        at += n;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, out, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), len);
}

// A signature file read and matched to the key file: what remains is checking the message.
struct SignatureCheck {
    bool prehashed = false;  // "ED": the BLAKE2b-512 of the package is signed
    std::string public_key;  // 32 bytes
    std::string signature;   // 64 bytes
    // Held without its "trusted comment: " prefix, since the global signature covers just the text
    // after it.
    std::string trusted_comment;
    std::string global_signature;  // over the signature followed by the trusted comment
};

// Parses both texts and matches their key ids, but does no cryptography: a result means well
// formed, not genuine. finish_check() has to follow.
std::expected<SignatureCheck, std::string> read_signature(std::string_view signature, std::string_view key) {
    using Fail = std::unexpected<std::string>;
    // Key: "Ed", key id (8), Ed25519 key (32).
    const auto key_lines = text_lines(file_text(key));
    // The first line that is not a comment is the key, so a key given without its comment line
    // works too.
    std::optional<std::string> key_blob;
    for (const auto& line : key_lines)
        if (!line.starts_with("untrusted comment:")) {
            key_blob = base64_decode(line);
            break;
        }
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
    if (!key_blob || key_blob->size() != 42 || key_blob->substr(0, 2) != "Ed")
        return Fail("the configured public key is not a valid minisign key");

    // Signature: untrusted comment, algorithm + key id + signature, trusted comment, global signature.
    const auto lines = text_lines(file_text(signature));
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
        return Fail("the signature is not a minisign signature");
    const auto sig_blob = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is a bare
    // 64 bytes.
    if (!sig_blob || sig_blob->size() != 74 || !global || global->size() != 64)
        return Fail("the signature is not a minisign signature");
    const std::string algorithm = sig_blob->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return Fail("the signature uses an unknown algorithm");
    // Comparing ids first gives a clear message for a wrong key, where the signature check could
    // report just a mismatch.
    if (sig_blob->substr(2, 8) != key_blob->substr(2, 8))
        return Fail("the signature was made with another key than the configured one");
    SignatureCheck check;
    check.prehashed = algorithm == "ED";
    check.public_key = key_blob->substr(10, 32);
    check.signature = sig_blob->substr(10, 64);
    check.trusted_comment = lines[2].substr(std::string_view("trusted comment: ").size());
    check.global_signature = *global;
    return check;
}

// `message` is the package itself or, for a prehashed signature, its digest (none when the
// digest could not be made).
std::expected<void, std::string> finish_check(const SignatureCheck& check, std::optional<std::string_view> message) {
    using Fail = std::unexpected<std::string>;
    if (!message || !ed25519_verify(check.public_key, *message, check.signature))
        return Fail("the package's signature does not match");
    // The second signature ties the comment to this package's signature: for a comment of 20 bytes
    // the signed message is 64 + 20 = 84 bytes, in that order.
    if (!ed25519_verify(check.public_key, check.signature + check.trusted_comment, check.global_signature))
        return Fail("the signature's trusted comment does not match");
    return {};
}

}  // namespace

// Returns a copy, so the caller can go on using it after the lock is released and while another
// thread sets a new key.
std::string public_key() {
    std::lock_guard lock(g_key_mutex);
    return configured_key();
}

void set_public_key(std::string key) {
    std::lock_guard lock(g_key_mutex);
    configured_key() = std::move(key);
}

// For a package already in memory. A digest that could not be made is passed on as no message,
// which finish_check() refuses.
std::expected<void, std::string> verify_signature(std::string_view data, std::string_view signature,
                                                  std::string_view key) {
    const auto check = read_signature(signature, key);
    if (!check) return std::unexpected(check.error());
    if (!check->prehashed) return finish_check(*check, data);
    // The digest needs a name of its own: finish_check() receives a view into it.
    const auto digest = blake2b512(data);
    return finish_check(*check, digest ? std::optional<std::string_view>(*digest) : std::nullopt);
}

// The descriptor must be open for reading; its position does not matter and is not moved.
std::expected<void, std::string> verify_file_signature(int fd, std::string_view signature, std::string_view key) {
    const auto check = read_signature(signature, key);
    if (!check) return std::unexpected(check.error());
    if (check->prehashed) {
        const auto digest = blake2b512_of_file(fd);
        return finish_check(*check, digest ? std::optional<std::string_view>(*digest) : std::nullopt);
    }
    // A plain signature covers the package itself: read through a mapping, which the kernel
    // pages in and out, rather than a copy in memory.
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(fmt::format("cannot read the package: {}", std::strerror(errno)));
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap() refuses a length of zero, so an empty file is checked as an empty message instead.
    if (size == 0) return finish_check(*check, std::string_view());
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return std::unexpected(fmt::format("cannot read the package: {}", std::strerror(errno)));
    // The check has to finish before the mapping goes away; its result holds its own text and no
    // view into the package.
    auto result = finish_check(*check, std::string_view(static_cast<const char*>(mapped), size));
    ::munmap(mapped, size);
    return result;
}

StagedPackage::StagedPackage(std::filesystem::path path, int fd, std::uint64_t size)
    : path_(std::move(path)), fd_(fd), size_(size) {}

// The source is left with descriptor -1 and an empty path, so its destructor neither closes nor
// deletes what the new object now owns. The path is cleared explicitly because a moved-from path
// has no guaranteed value.
StagedPackage::StagedPackage(StagedPackage&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {
    other.path_.clear();
}

StagedPackage::~StagedPackage() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

// Callable on an rvalue only, as it uses the package up. The target must already exist, since its
// mode is copied. On failure before or at the rename, the target stays as it was and the
// destructor removes the temporary file.
std::expected<void, std::string> StagedPackage::install(const std::filesystem::path& target) && {
    using Fail = std::unexpected<std::string>;
    struct stat st{};
    if (::stat(target.c_str(), &st) != 0)
        return Fail(fmt::format("cannot read {}: {}", target.string(), std::strerror(errno)));
    const std::string temp = path_.string();
    // The new file gets the old one's mode before it takes its place: the running program's
    // path never holds a file that is not executable.
    if (::fchmod(fd_, st.st_mode & 07777) != 0)
        return Fail(fmt::format("cannot set the mode of {}: {}", temp, std::strerror(errno)));
    // The content is flushed before the rename; otherwise a crash could leave the target's name on
    // a file whose data had not reached the disk.
    if (::fsync(fd_) != 0) return Fail(fmt::format("cannot flush {}: {}", temp, std::strerror(errno)));
    // The descriptor is given up before the result is looked at, so the destructor does not close
    // the same number again after a failed close.
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return Fail(fmt::format("cannot close {}: {}", temp, std::strerror(errno)));
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return Fail(fmt::format("cannot replace {}: {}", target.string(), std::strerror(errno)));
    path_.clear();  // it is the target now
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    // Flushing the folder makes the rename itself last through a crash. Its failure is ignored
    // because the new file is already in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

namespace {

// Below this many bytes per second, measured over windows of the client's idle limit, a
// download fails; the client itself ends a transfer that moves nothing for that long.
constexpr std::uint64_t kMinimumDownloadRate = 1024;

// Writes the package to its file, reports each piece, and stops a download that only trickles
// or outgrows the size limit.
class PackageSink final : public http_client::BodySink {
public:
    // `on_piece` is kept by reference and must outlive the sink.
    PackageSink(int fd, std::uint64_t limit, const PieceCallback& on_piece)
        : fd_(fd), limit_(limit), on_piece_(on_piece), window_(http_client::HttpClient::idle_timeout()) {}
    // Returning false ends the transfer. A declared length above the limit stops it before a byte
    // is written; without a declared length, on_data() enforces the limit.
    bool on_head(const http_client::Response& head) override {
        if (!head.is_success()) {
            error_ = fmt::format("the update server answered {}", http_client::status_text(head.status));
            return false;
        }
        total_ = head.content_length();
        if (total_ && *total_ > limit_) {
            error_ = too_large(*total_);
            return false;
        }
        // Restarted here so that time spent connecting and waiting for the reply does not count
        // against the download rate.
        window_start_ = std::chrono::steady_clock::now();
        return true;
    }
    bool on_data(std::string_view chunk) override {
        // `received_` does not exceed `limit_`, so the subtraction cannot wrap, while adding the
        // sizes could. With a limit of 100 and 90 received, a chunk of 11 is refused and one of 10
        // fits.
        if (chunk.size() > limit_ - received_) {
            error_ = too_large(received_ + chunk.size());
            return false;
        }
        // write() may take part of the data, so the loop goes on from what was written; a call
        // interrupted by a signal is repeated.
        for (std::size_t done = 0; done < chunk.size();) {
            const ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error_ = fmt::format("cannot write the package: {}", std::strerror(errno));
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        received_ += chunk.size();
        // Reported after the whole chunk is written. The first argument is this chunk's size, not
        // a running sum, and the total is empty when the server declared none.
        if (on_piece_) on_piece_(chunk.size(), total_);
        window_bytes_ += chunk.size();
        const auto now = std::chrono::steady_clock::now();
        // Tested as data arrives, so a window may run longer than its nominal length. A window of
        // 30 s, for example, needs 1024 * 30 = 30720 bytes; less ends the download, otherwise
        // counting starts afresh.
        if (now - window_start_ >= window_) {
            const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(window_).count());
            // The floor of 1 keeps a window shorter than a second from lowering the required
            // amount to zero.
            if (window_bytes_ < kMinimumDownloadRate * std::max<std::uint64_t>(seconds, 1)) {
                error_ = fmt::format("the download moved less than {} bytes per second for {} s", kMinimumDownloadRate,
                                     seconds);
                return false;
            }
            window_start_ = now;
            window_bytes_ = 0;
        }
        return true;
    }
    std::uint64_t received_ = 0;
    std::optional<std::string> error_;

private:
    std::string too_large(std::uint64_t bytes) const {
        return fmt::format("the update package ({} bytes or more) is larger than the limit of {} bytes", bytes, limit_);
    }

    int fd_;
    std::uint64_t limit_;
    const PieceCallback& on_piece_;
    std::optional<std::uint64_t> total_;
    std::chrono::steady_clock::duration window_;
    std::chrono::steady_clock::time_point window_start_ = std::chrono::steady_clock::now();
    std::uint64_t window_bytes_ = 0;
};

}  // namespace

// Returns a package only after its signature matched. `on_finish` runs between the end of the
// transfer and the verification, so it does not mean that the package was accepted.
std::expected<StagedPackage, std::string> Updater::download(const Update& update, const std::filesystem::path& target,
                                                           const PieceCallback& on_piece,
                                                           const std::function<void()>& on_finish) const {
    // The package waits beside the target, so putting it in place is a rename on one file system.
    std::mt19937_64 rng(std::random_device{}());
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const auto temp = folder / fmt::format(".{}.update-{:016x}", target.filename().string(), rng());
    // O_EXCL refuses a name that already exists, so no other file is overwritten. Read access is
    // needed to verify through the same descriptor, and mode 0600 holds until install() copies the
    // target's mode.
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", temp.string(), std::strerror(errno)));
    StagedPackage staged(temp, fd, 0);  // removed on every failure below

    // No total time limit is set, since a large package may take long; the sink's rate check and
    // the client's idle limit end a stalled transfer.
    http_client::Request request;
    request.url = update.download_url;
    request.headers = {{"Accept", "application/octet-stream"}};
    request.connect_timeout = connect_timeout_;
    request.https_only = true;
    PackageSink sink(fd, max_package_bytes_, on_piece);
    auto response = http_client::HttpClient::shared().send_streaming(request, sink);
    // The sink's error comes first: when it stops the transfer, its text holds the actual reason.
    if (sink.error_) return std::unexpected(*sink.error_);
    if (!response) return std::unexpected(response.error().message);
    if (on_finish) on_finish();
    // The key is read at this point, so one set during the download is the one that counts.
    if (auto ok = verify_file_signature(fd, update.signature, public_key()); !ok) return std::unexpected(ok.error());
    staged.size_ = sink.received_;
    return staged;
}

}  // namespace utils::self_updater
