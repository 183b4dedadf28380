/*
 * Fetches the jars of one loader build in parallel and adds jars already on disk to a class path.
 * The build's coordinates and metadata libraries are gathered into one list, reduced to one job
 * per target path, and drained by workers that share an atomic index; each job goes through the
 * same single-library download. Failures are collected under a mutex and looked at only after all
 * workers have ended. The class-path functions download nothing, so the libraries must have been
 * fetched before they are called.
 */
#pragma once
// Member definitions of LibrariesDownloadService; included by the modules that instantiate it.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "minecraft/downloads/loader_libraries_download.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/runtime.hpp"
#include "utils/text_case.hpp"

namespace minecraft::downloads::loader_libraries_download {

namespace detail {

std::vector<std::string_view> split_coordinate(std::string_view text);
// The lower-case hex SHA-512 of a file.
Result<std::string> sha512_of_file(const std::filesystem::path& path);

}  // namespace detail

template <class F>
LibrariesDownloadService<F>::LibrariesDownloadService() : libraries_dir_(config::meta_dir() / "libraries") {}

template <class F>
LibrariesDownloadService<F>::LibrariesDownloadService(std::filesystem::path libraries_dir)
    : libraries_dir_(std::move(libraries_dir)) {}

template <class F>
typename F::Library LibrariesDownloadService<F>::create_library_from_maven(std::string_view coordinate) const {
    Library library;
    library.name = std::string(coordinate);
    library.url = F::own_repository();
    return library;
}

template <class F>
Result<void> LibrariesDownloadService<F>::download_library(const Library& library) const {
    const auto parts = detail::split_coordinate(library.name);
    // A name with fewer than three pieces counts as success and nothing is fetched. Pieces after
    // the third are not used here, whereas the class-path functions demand exactly three.
    if (parts.size() < 3) return {};
    const auto target = maven_jar_path(libraries_dir_, parts[0], parts[1], parts[2]);
    if (!target)
        return Err(F::error(fmt::format("Failed to download library: unsafe Maven coordinates {}",
                                        base::debug_quoted(library.name))));
    std::string group_path(parts[0]);
    std::replace(group_path.begin(), group_path.end(), '.', '/');
    // The base is joined to the group without a separator, so a library's own URL has to end in
    // '/'. For "net.fabricmc:fabric-loader:0.15.0" the part added to it is
    // "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar".
    const std::string base = library.url ? *library.url : utils::Endpoints::get("maven_central") + "/maven2/";
    const std::string url = fmt::format("{}{}/{}/{}/{}-{}.jar", base, group_path, parts[1], parts[2], parts[1], parts[2]);

    utils::download_utils::DownloadConfig config;
    config.expected_sha1 = library.sha1;
    config.expected_sha256 = library.sha256;
    config.expected_size = library.size;
    config.streaming = F::streaming;
    config.executable = true;

    // Decided at compile time by the flavor. A present jar with a SHA-1 skips this block's check
    // and goes on to the downloader; one without is verified here against the same config, and a
    // negative answer falls through to a normal download, while an error ends the call.
    if constexpr (F::check_existing) {
        std::error_code ec;
        const bool exists = std::filesystem::exists(*target, ec);
        if (ec) return Err(AppError::io(ec, target->string()));
        if (exists && !library.sha1) {
            auto kept = utils::download_utils::DownloadUtils::verify_existing_file(*target, config);
            if (!kept) return Err(std::move(kept).error());
            if (*kept) {
                LOG_TRACE(F::log_target, "📦 Library already exists: {}", library.name);
                return {};
            }
        }
    }

    LOG_TRACE(F::log_target, "⬇️ Downloading: {} from {}", library.name, url);
    auto fail = [](const AppError& e) { return F::error(fmt::format("Failed to download library: {}", e.message())); };
    if (auto r = utils::download_utils::DownloadUtils::download_file(url, *target, config); !r) return Err(fail(r.error()));
    if (library.sha512) {
        // The downloader knows no SHA-512: a kept jar that fails it is fetched once more, and
        // a fetched one that fails it is removed.
        auto got = detail::sha512_of_file(*target);
        if (!got) return Err(fail(got.error()));
        // The computed digest is lower-case hex but the expected one may be written in upper case,
        // so letter case must not count as a mismatch.
        if (!utils::iequals_ascii(*got, *library.sha512)) {
            // The jar on disk has already satisfied the checks the downloader knows, so without
            // force it could be kept again instead of fetched.
            config.force = true;
            if (auto r = utils::download_utils::DownloadUtils::download_file(url, *target, config); !r)
                return Err(fail(r.error()));
            got = detail::sha512_of_file(*target);
            if (!got) return Err(fail(got.error()));
            if (!utils::iequals_ascii(*got, *library.sha512)) {
                std::error_code ec;
                // The class-path functions test only that a jar exists, so a mismatching one left
                // here would be picked up by them. The removal's own error is ignored because the
                // mismatch is the error to report.
                std::filesystem::remove(*target, ec);
                return Err(F::error(fmt::format("Failed to download library: SHA512 mismatch for {}: expected {}, got {}",
                                                base::debug_quoted(target->string()), *library.sha512, *got)));
            }
        }
    }
    LOG_TRACE(F::log_target, "💾 Saved: {}", library.name);
    return {};
}

template <class F>
Result<void> LibrariesDownloadService<F>::download_libraries(const Info& build) const {
    LOG_INFO(F::log_target, "Downloading {} components...", F::name);
    std::vector<Library> components;
    components.push_back(create_library_from_maven(build.loader.maven));
    // A coordinate such as "net.fabricmc:intermediary:1.20.1" gets the Fabric repository only when
    // the flavor asks for it; other intermediaries come from the loader's own repository.
    if (F::intermediary_from_fabric && std::string_view(build.intermediary.maven).starts_with("net.fabricmc:")) {
        Library intermediary;
        intermediary.name = build.intermediary.maven;
        intermediary.url = F::fabric_repository();
        components.push_back(std::move(intermediary));
    } else {
        components.push_back(create_library_from_maven(build.intermediary.maven));
    }
    const auto& libs = build.launcher_meta.libraries;
    for (const auto* side : {&libs.common, &libs.client, &libs.server})
        components.insert(components.end(), side->begin(), side->end());
    if (libs.development) components.insert(components.end(), libs.development->begin(), libs.development->end());

    LOG_INFO(F::log_target, "Found {} components to download", components.size());
    LOG_TRACE(F::log_target, "Downloading with {} concurrent downloads", concurrent_downloads_);

    // One job per target: a library listed twice must not have two writers.
    std::vector<const Library*> jobs;
    // The first library with a given target wins and later ones are dropped along with their URL
    // and hashes. The loader and the intermediary come first in the list, so their records, which
    // carry no hashes, take precedence over metadata entries for the same jar.
    std::set<std::filesystem::path> targets;
    for (const auto& library : components) {
        const auto parts = detail::split_coordinate(library.name);
        if (parts.size() >= 3) {
            if (auto target = maven_jar_path(libraries_dir_, parts[0], parts[1], parts[2]))
                if (!targets.insert(*target).second) continue;
        }
        // Names without a usable path are queued too, so that download_library decides: unsafe
        // coordinates become a reported failure and short names pass. The pointers refer into
        // `components`, which must not grow or be reordered from here on.
        jobs.push_back(&library);
    }

    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::vector<AppError> failures;  // in the order the jobs ended
    auto worker = [&] {
        for (;;) {
            // fetch_add gives each index to exactly one worker, so no job runs twice. Every worker
            // ends by drawing an index past the end of the list; a failed job does not stop the
            // others.
            const std::size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            const Library& library = *jobs[i];
            auto r = download_library(library);
            if (!r) {
                LOG_INFO(F::log_target, "❌ Failed to download {}: {}", library.name, r.error().message());
                std::lock_guard lock(mu);
                failures.push_back(std::move(r).error());
            } else {
                LOG_TRACE(F::log_target, "✅ Successfully downloaded: {}", library.name);
            }
        }
    };
    // A limit of 0 is treated as 1, and there are never more workers than jobs: with a limit of 10
    // and 3 jobs there are 3 workers, 2 of them spawned and the third being this thread.
    const std::size_t workers = std::min<std::uint64_t>(std::max<std::uint64_t>(concurrent_downloads_, 1), jobs.size());
    std::vector<utils::Task<void>> tasks;
    tasks.reserve(workers);
    for (std::size_t w = 1; w < workers; ++w) tasks.push_back(utils::Runtime::global().spawn(worker));
    if (workers > 0) worker();  // the caller's own thread is one of the workers
    // The workers use this function's locals by reference, so they must all have ended before it
    // returns. After the joins nobody else writes to `failures`, which is why it is read below
    // without the lock.
    for (auto& t : tasks) (void)t.join();

    if (!failures.empty()) {
        LOG_INFO(F::log_target, "⚠️ Some downloads failed:");
        for (const auto& e : failures) LOG_INFO(F::log_target, "  - {}", e.message());
        return Err(F::error("Some components failed to download"));
    }
    LOG_INFO(F::log_target, "✅ All {} components downloaded successfully!", F::name);
    return {};
}

namespace detail {

// The jar of a name with exactly three safe pieces appended when present; `invalid` otherwise.
template <class F>
Result<void> add_path(const std::filesystem::path& libraries_dir, std::string_view name, const char* invalid,
                      std::vector<std::filesystem::path>& class_path) {
    const auto parts = split_coordinate(name);
    std::optional<std::filesystem::path> path;
    if (parts.size() == 3) path = maven_jar_path(libraries_dir, parts[0], parts[1], parts[2]);
    // Covers both a wrong number of pieces and an unsafe piece, so the disk is not touched for
    // such a name.
    if (!path) return Err(F::error(invalid));
    std::error_code ec;
    // With the error code given, exists() does not throw on a file system error but returns false,
    // so a path that cannot be examined is reported as not found. The class path is left unchanged
    // on every error.
    if (!std::filesystem::exists(*path, ec))
        return Err(AppError::library_not_found(fmt::format("{} library not found: {}", F::name, path->string())));
    class_path.push_back(std::move(*path));
    return {};
}

}  // namespace detail

template <class F>
Result<void> LibrariesDownloadService<F>::add_maven_library_path(const std::filesystem::path& libraries_dir,
                                                                 std::string_view coordinate,
                                                                 std::vector<std::filesystem::path>& class_path) {
    return detail::add_path<F>(libraries_dir, coordinate, "Invalid Maven coordinates", class_path);
}

template <class F>
Result<void> LibrariesDownloadService<F>::add_library_path(const std::filesystem::path& libraries_dir,
                                                           std::string_view name,
                                                           std::vector<std::filesystem::path>& class_path) {
    return detail::add_path<F>(libraries_dir, name, "Invalid library name", class_path);
}

}  // namespace minecraft::downloads::loader_libraries_download
