#pragma once
// Java runtimes that the launcher manages itself: one folder per distribution and major
// version ("zulu_17", "zulu_21_x86_64") in the "java" folder of the launcher root's "meta"
// folder, whatever custom game directory is configured.
//
// A runtime is installed whole or not at all: the archive is downloaded and unpacked into
// "<runtime>.part", the executable is found and made executable there, a ".complete" marker
// is written and the folder is renamed into place. A runtime folder without ".complete" is
// treated as not installed and replaced. One lock file per runtime ("<runtime>.lock")
// serialises installations of the same runtime, in this process and across processes.
//
// Archive entries are unpacked only inside the runtime folder: absolute names, ".." steps,
// writes through links, links whose target (followed through the links already unpacked)
// leaves the folder, hard links to links, and entries that would replace a link are refused.
// Devices, FIFOs and sockets are skipped with a warning. Of the permission bits only the
// owner's and the read and execute bits of group and others are kept. The unpacked size is
// capped and the free room checked as the files come. The executable is looked up without
// following links out of the folder, and its mode is widened on the file itself, never
// through a link.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace minecraft::downloads::java_download {

enum class JavaDistribution { Temurin, GraalVM, Zulu };

// "temurin", "graalvm", "zulu".
std::string_view distribution_word(JavaDistribution distribution);

// The marker that makes a runtime folder count as installed.
inline constexpr std::string_view kCompleteMarker = ".complete";

// Far above any real runtime (a few hundred MiB), low enough to stop a decompression bomb.
inline constexpr std::uint64_t kMaxUnpackedBytes = 4ull * 1024 * 1024 * 1024;

struct ExtractLimits {
    std::uint64_t max_unpacked_bytes = kMaxUnpackedBytes;  // sum of the regular files' sizes
};

class JavaDownloadService {
public:
    // standard_meta_dir()/"java".
    static JavaDownloadService create();
    explicit JavaDownloadService(std::filesystem::path base_path) : base_path_(std::move(base_path)) {}

    const std::filesystem::path& base_path() const { return base_path_; }
    // "<word>_<major>" plus "_x86_64" when forced, in the base folder.
    std::filesystem::path runtime_dir(JavaDistribution distribution, std::uint32_t major, bool force_x86_64) const;

    // The executable of an installed runtime, else downloads and installs it first.
    Result<std::filesystem::path> get_or_download_java(std::uint32_t major, JavaDistribution distribution,
                                                       bool force_x86_64) const;
    // Downloads and installs the runtime (replacing an incomplete folder); the runtime folder.
    // The caller holds the runtime's lock.
    Result<std::filesystem::path> download_java(std::uint32_t major, JavaDistribution distribution,
                                                bool force_x86_64) const;
    // The executable of the runtime folder (standard places first, then a search), made
    // executable; JavaDownload "Failed to find Java binary" when there is none.
    Result<std::filesystem::path> find_java_binary(JavaDistribution distribution, std::uint32_t major,
                                                   bool force_x86_64) const;

    // The archive's download address, or the Zulu bundle query for Zulu.
    static Result<std::string> download_address(JavaDistribution distribution, std::uint32_t major);

    // The extraction's limits (tests give a small cap).
    ExtractLimits limits;

private:
    std::filesystem::path base_path_;
};

// Unpacks a gzip-compressed tar archive into `runtime_dir` without its one top folder.
Result<void> extract_java_archive(const std::filesystem::path& archive, const std::filesystem::path& runtime_dir,
                                  const ExtractLimits& limits = {});

// "bin/java", then "jre/bin/java" of `dir` (looked up with lstat; a link must stay inside
// `dir`), else the first file of that name below it (each folder searched once, so link
// loops end, and no folder outside `dir`); the executable bits widened as needed.
Result<std::filesystem::path> find_java_in(const std::filesystem::path& dir);
// The search alone: the first file named `name` below `start`.
Result<std::filesystem::path> find_java_binary_recursive(const std::filesystem::path& start, std::string_view name);

}  // namespace minecraft::downloads::java_download
