/*
 * Fetches the library files a version record or install profile names into libraries_dir and lists
 * their paths for the class path. Modern libraries pass through download_modern, which checks and
 * de-duplicates the records before handing them to download_file through run_bounded. Legacy
 * libraries are sorted out one by one first, into present, invalid and to be fetched, and only
 * then transferred. A failed modern transfer fails the whole call, while a failed legacy transfer
 * is only logged. collect_library_paths works from the record alone and does not look whether the
 * files exist.
 */
#pragma once
// Member definitions of LibrariesDownload; included by the two modules that instantiate it.

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "minecraft/downloads/concurrent.hpp"
#include "minecraft/downloads/forge_libraries_download.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace minecraft::downloads::forge_libraries_download {

namespace detail {
// Whether the file's SHA-1 is one of `checksums` (any letter case).
bool matches_checksums(const std::filesystem::path& file, const std::vector<std::string>& checksums);
}  // namespace detail

template <class F>
LibrariesDownload<F>::LibrariesDownload() : libraries_dir(config::meta_dir() / "libraries") {}

template <class F>
LibrariesDownload<F>::LibrariesDownload(std::filesystem::path dir) : libraries_dir(std::move(dir)) {}

// Can be called on its own, so it checks the path itself even though download_modern has already
// done so. An empty address counts as success and returns before that check.
template <class F>
Result<void> LibrariesDownload<F>::download_file(const DownloadInfo& info) const {
    if (info.url.empty()) {
        LOG_TRACE(F::log_target, "⏩ Skipping file with empty URL: {}", info.path);
        return {};
    }
    const auto rel = safe_paths::safe_relative(info.path);
    if (!rel) return Err(AppError::download(fmt::format("Unsafe library path {}", base::debug_quoted(info.path))));
    const auto target = libraries_dir / *rel;
    LOG_TRACE(F::log_target, "⬇️ Downloading: {}", info.path);
    utils::download_utils::DownloadConfig config;
    config.expected_sha1 = info.sha1;
    // A negative size means unknown and leaves expected_size unset. Casting -1 to 64 unsigned bits
    // would instead demand 18446744073709551615 bytes.
    if (info.size >= 0) config.expected_size = static_cast<std::uint64_t>(info.size);
    config.max_retries = 3;
    config.streaming = false;
    config.executable = true;
    if (auto r = utils::download_utils::DownloadUtils::download_file(info.url, target, std::move(config)); !r)
        return Err(std::move(r).error());
    LOG_TRACE(F::log_target, "💾 Saved: {}", info.path);
    return {};
}

// `installer` changes only the wording of the log and of the error; the transfers are the same.
template <class F>
Result<void> LibrariesDownload<F>::download_modern(const std::vector<Library>& libraries, bool installer) const {
    // These point into `libraries`, which the caller keeps alive for the whole call, so no record
    // is copied.
    std::vector<const DownloadInfo*> jobs;
    for (const auto& library : libraries) {
        if (!library.downloads) continue;
        if (library.downloads->artifact) jobs.push_back(&*library.downloads->artifact);
        // Classifiers are all taken, with no choice by name; collect_library_paths lists them the
        // same way.
        for (const auto& [name, info] : library.downloads->classifiers) jobs.push_back(&info);
    }
    // Every path is checked before the first transfer starts.
    for (const auto* info : jobs)
        if (!safe_paths::safe_relative(info->path))
            return Err(AppError::download(fmt::format("Unsafe library path {}", base::debug_quoted(info->path))));
    if (installer) {
        LOG_INFO(F::log_target, "Found {} installer libraries to download", jobs.size());
    } else {
        LOG_INFO(F::log_target, "Found {} files to download", jobs.size());
        LOG_TRACE(F::log_target, "Downloading with {} concurrent downloads", max_concurrent_downloads);
    }
    // One transfer per target: a file listed twice must not have two writers at once.
    std::vector<const DownloadInfo*> unique;
    // The first record with a path wins. Records with an empty address pass without being noted in
    // `seen`; otherwise one of them could push out a later record that has the same path and a
    // real address.
    std::set<std::string> seen;
    for (const auto* info : jobs)
        if (info->url.empty() || seen.insert(info->path).second) unique.push_back(info);
    const auto outcomes = run_bounded(unique.size(), static_cast<std::size_t>(max_concurrent_downloads),
                                      [&](std::size_t i) { return download_file(*unique[i]); });
    // These point into `outcomes`, which must stay alive until the messages are logged.
    std::vector<const AppError*> failures;
    for (const auto& [index, result] : outcomes)
        if (!result) failures.push_back(&result.error());
    if (failures.empty()) return {};
    if (installer) LOG_INFO(F::log_target, "⚠️ Some installer library downloads failed:");
    else LOG_INFO(F::log_target, "⚠️ Some downloads failed:");
    for (const auto* e : failures) LOG_INFO(F::log_target, "  - {}", e->message());
    // The caller gets only this general message; the single causes are in the log lines above.
    return Err(AppError::download(installer ? "Some installer library downloads failed" : "Some library downloads failed"));
}

template <class F>
Result<void> LibrariesDownload<F>::download_libraries(const Version& version) const {
    return download_modern(version.libraries, false);
}

template <class F>
Result<void> LibrariesDownload<F>::download_installer_libraries(const Profile& profile) const {
    return download_modern(profile.libraries, true);
}

// The first pass runs alone and decides what to fetch; the second transfers. An unsafe name, a
// failed look at the disk or a folder that cannot be made ends the call before any transfer
// starts. Later transfer failures do not reach the caller, so success does not mean that every jar
// is there.
template <class F>
Result<void> LibrariesDownload<F>::download_legacy_libraries(const Version& version) const {
    LOG_TRACE(F::log_target, "🔍 Starting legacy library download:");
    LOG_INFO(F::log_target, "📚 Total libraries to process: {}", version.libraries.size());
    struct Job {
        std::string relative;
        std::string url;
        std::filesystem::path target;
        // Points into version.libraries and is read again during the transfers for the checksums
        // and the name.
        const Library* library;
        bool replace = false;  // a present file that fails its checksums
    };
    std::vector<Job> jobs;
    std::size_t present = 0, invalid = 0;
    std::set<std::filesystem::path> targets;
    for (const auto& library : version.libraries) {
        const auto path = legacy_relative_path(library.name, "");
        if (path.status == LegacyPath::Status::Invalid) {
            LOG_INFO(F::log_target, "❌ Invalid library format: {}", library.name);
            ++invalid;
            continue;
        }
        if (path.status == LegacyPath::Status::Unsafe)
            return Err(AppError::download(fmt::format("Unsafe library name {}", base::debug_quoted(library.name))));
        // The relative path is appended as plain text, so a library's own url has to end in '/'.
        // The default address gets its slash here.
        const std::string base =
            library.url ? *library.url : utils::Endpoints::get("mojang_libraries") + "/";
        Job job{path.relative, base + path.relative, libraries_dir / path.relative, &library};
        std::error_code ec;
        const bool exists = std::filesystem::exists(job.target, ec);
        // A missing file is no error for exists(); `ec` is set only when the disk could not be
        // asked, for example for lack of permission.
        if (ec) return Err(AppError::io(ec, job.target.string()));
        if (exists) {
            // Without checksums a present file is accepted whatever it holds.
            const bool checked = library.checksums && !library.checksums->empty();
            if (!checked || detail::matches_checksums(job.target, *library.checksums)) {
                LOG_TRACE(F::log_target, "📦 Library already exists: {}", path.relative);
                ++present;
                continue;
            }
            LOG_INFO(F::log_target, "Library {} does not match its checksums, downloading it again", path.relative);
            job.replace = true;
        }
        // A second entry for the same target would put two writers on one file. It is dropped
        // without being counted: with 10 libraries, 6 present, 1 invalid and the other 3 naming
        // two missing files, the summary shows 6, 1 and 2.
        if (!targets.insert(job.target).second) continue;
        std::filesystem::create_directories(job.target.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, job.target.parent_path().string()));
        // Moved last, because job.target is still needed for the folder above.
        jobs.push_back(std::move(job));
    }
    LOG_INFO(F::log_target, "📊 Download Summary:");
    LOG_INFO(F::log_target, "  - Total libraries: {}", version.libraries.size());
    LOG_INFO(F::log_target, "  - Already exists: {}", present);
    LOG_INFO(F::log_target, "  - Invalid format: {}", invalid);
    LOG_INFO(F::log_target, "  - To download: {}", jobs.size());
    LOG_INFO(F::log_target, "  - Concurrent downloads: {}", max_concurrent_downloads);

    (void)run_bounded(jobs.size(), static_cast<std::size_t>(max_concurrent_downloads), [&](std::size_t i) -> Result<void> {
        const Job& job = jobs[i];
        LOG_TRACE(F::log_target, "⬇️ Downloading: {}", job.relative);
        LOG_TRACE(F::log_target, "  📎 URL: {}", job.url);
        utils::download_utils::DownloadConfig config;
        config.max_retries = 2;
        config.streaming = false;
        // Set only for a present file that failed its checksums, so that it is fetched again
        // rather than kept.
        config.force = job.replace;
        auto r = utils::download_utils::DownloadUtils::download_file(job.url, job.target, std::move(config));
        // The checksums are compared here and not by the downloader, because a library may list
        // several and one match is enough.
        if (r && job.library->checksums && !job.library->checksums->empty() &&
            !detail::matches_checksums(job.target, *job.library->checksums)) {
            std::error_code ec;
            // Takes the wrong file off a path that may be on the class path. An error from the
            // removal is ignored, since the mismatch is reported either way.
            std::filesystem::remove(job.target, ec);
            r = Err(AppError::download(fmt::format("checksum mismatch for {}", job.relative)));
        }
        if (r) LOG_TRACE(F::log_target, "✅ Successfully downloaded: {}", job.relative);
        else LOG_INFO(F::log_target, "❌ Failed to download library '{}': {}", job.library->name, r.error().message());
        // Success is returned even after a failure, which has just been logged; the outcomes of
        // run_bounded are discarded.
        return {};
    });
    LOG_INFO(F::log_target, "✨ All legacy libraries processed successfully!");
    return {};
}

// Keeps the order of the record and does not remove duplicates. Unsafe names and paths are logged
// and left out here, whereas the download steps fail on them.
template <class F>
std::vector<std::filesystem::path> LibrariesDownload<F>::collect_library_paths(const Version& version, bool legacy) const {
    std::vector<std::filesystem::path> out;
    for (const auto& library : version.libraries) {
        if (legacy) {
            // This first call only validates. Once Invalid is ruled out the name has at least two
            // ':', which the searches below rely on.
            const auto parts = legacy_relative_path(library.name, "");
            if (parts.status == LegacyPath::Status::Invalid) {
                LOG_INFO(F::log_target, "❌ Invalid legacy library format: {}", library.name);
                continue;
            }
            if (parts.status == LegacyPath::Status::Unsafe) {
                LOG_INFO(F::log_target, "❌ Unsafe legacy library name: {}", library.name);
                continue;
            }
            // group path / artifact: the first two pieces of the relative path's folders.
            std::string_view name = library.name;
            const auto c1 = name.find(':');
            const auto c2 = name.find(':', c1 + 1);
            std::string group(name.substr(0, c1));
            std::replace(group.begin(), group.end(), '.', '/');
            // For "net.minecraftforge:forge:1.7.10", c1 is 18 and c2 is 24, so 5 characters from
            // 19 give "forge".
            const std::string_view artifact = name.substr(c1 + 1, c2 - c1 - 1);
            std::string suffix;
            // universal_group is written with slashes, so the dots must be replaced before this
            // comparison. The listed file then ends in "-universal.jar", while
            // download_legacy_libraries builds its target with an empty suffix.
            if (group == F::universal_group && artifact == F::universal_artifact) {
                LOG_INFO(F::log_target, "🔧 Detected {} library, adding -universal suffix: {}", F::name, library.name);
                suffix = "-universal";
            }
            const auto path = libraries_dir / legacy_relative_path(library.name, suffix).relative;
            LOG_TRACE(F::log_target, "Adding Legacy Library Path: {}", path.string());
            out.push_back(path);
            continue;
        }
        if (!library.downloads) continue;
        // A record with an empty address is listed as well, although download_file skips it.
        auto add = [&](const DownloadInfo& info, bool log) {
            const auto rel = safe_paths::safe_relative(info.path);
            if (!rel) {
                LOG_INFO(F::log_target, "❌ Unsafe library path: {}", info.path);
                return;
            }
            out.push_back(libraries_dir / *rel);
            if (log) LOG_TRACE(F::log_target, "Adding Modern Library Path: {}", out.back().string());
        };
        if (library.downloads->artifact) add(*library.downloads->artifact, true);
        for (const auto& [name, info] : library.downloads->classifiers) add(info, false);
    }
    return out;
}

}  // namespace minecraft::downloads::forge_libraries_download
