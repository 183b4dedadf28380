#pragma once
// The one place where a file is fetched from the network onto disk.
//
// A download reuses a target that already passes verification; otherwise, after a
// disk-space check, it makes up to max_retries + 1 attempts. Each attempt streams the body
// into a temporary file beside the target, checks size (against the expected size, else
// against Content-Length), SHA-1, SHA-256 and, for ".jar" files, the zip end record there,
// and only then renames it over the target. So a failed download leaves nothing at the
// target, and a cut-off or mismatching file is never picked up by a later reuse check.
// Downloads marked executable (jars, natives, runtimes) go over https only (plain http is
// allowed to loopback hosts, where the test fakes live).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace utils::download_utils {

// The counters of one download category of a launch, shared by every download of it.
struct DownloadStats {
    std::atomic<std::uint64_t> reused{0};      // existing files kept by the reuse check
    std::atomic<std::uint64_t> downloaded{0};  // files downloaded successfully
    std::atomic<std::uint64_t> failed{0};      // downloads that failed after all attempts
    std::atomic<std::uint64_t> bytes{0};       // total size of the downloaded files

    bool is_empty() const { return reused == 0 && downloaded == 0 && failed == 0; }
};

// (bytes so far, total when known)
using ProgressCallback = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

struct DownloadConfig {
    std::optional<std::uint64_t> expected_size;
    std::optional<std::string> expected_sha1;    // hex, any letter case
    std::optional<std::string> expected_sha256;  // hex, any letter case
    std::optional<std::string> user_agent;       // replaces the shared client's
    ProgressCallback progress;
    double disk_space_buffer = 0.25;
    std::shared_ptr<DownloadStats> stats;
    std::uint32_t max_retries = 3;  // attempts = max_retries + 1
    bool streaming = true;
    bool force = false;  // skip the reuse check
    bool check_disk_space = true;
    bool verify_existing_hashes = true;
    bool executable = false;  // code the game runs: refused unless https (or loopback)

    DownloadConfig with_sha1(std::string sha1) && {
        expected_sha1 = std::move(sha1);
        return std::move(*this);
    }
    DownloadConfig with_sha256(std::string sha256) && {
        expected_sha256 = std::move(sha256);
        return std::move(*this);
    }
};

class DownloadUtils {
public:
    static Result<void> download_file(std::string_view url, const std::filesystem::path& target, DownloadConfig config);
    static Result<void> download_simple(std::string_view url, const std::filesystem::path& target);
    static Result<void> download_with_sha1(std::string_view url, const std::filesystem::path& target, std::string sha1);

    // True when the file starts with "PK" and holds an end-of-central-directory signature in
    // its last 65,557 bytes. Never fails.
    static bool is_zip_file_complete(const std::filesystem::path& path);
    // The SHA-1 published beside a file ("<url>.sha1"): its first word when it is 40 hex digits.
    static std::optional<std::string> try_fetch_sha1_sidecar(std::string_view url);

    // Steps of download_file.
    static Result<bool> verify_existing_file(const std::filesystem::path& path, const DownloadConfig& config);
    static Result<void> download_attempt(std::string_view url, const std::filesystem::path& path,
                                         const DownloadConfig& config);
};

// The suffix of the temporary files beside a target (".<name>.<random>.part").
inline constexpr std::string_view kPartSuffix = ".part";

}  // namespace utils::download_utils
