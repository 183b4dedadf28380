/*
 * Turns the library entries of a version into files below the base folder. The entries are
 * flattened into one list of files, which a bounded runner works through, and each job derives its
 * target from its own URL. Jobs report their results by index, which is how a failure is traced
 * back to its library. The config, batch and counters are the same for each file.
 */
#include "minecraft/downloads/mc_libraries_download.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/concurrent.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "utils/endpoints.hpp"

namespace fs = std::filesystem;

namespace minecraft::downloads::mc_libraries_download {

std::string library_host_marker() {
    std::string base = utils::Endpoints::get("mojang_libraries");
    if (const auto scheme = base.find("://"); scheme != std::string::npos) base.erase(0, scheme + 3);
    return base;
}

Result<fs::path> library_path_for_url(const fs::path& libraries_dir, std::string_view url) {
    const auto rest = safe_paths::text_after_marker(url, library_host_marker());
    // A URL without the marker and one whose remaining path is unsafe both end as an empty `rel`,
    // and so give the same error.
    const auto rel = rest ? safe_paths::safe_relative(*rest) : std::nullopt;
    if (!rel) return Err(AppError::download(fmt::format("Invalid library URL: {}", url)));
    return libraries_dir / *rel;
}

MinecraftLibrariesDownloadService MinecraftLibrariesDownloadService::create() {
    return MinecraftLibrariesDownloadService(config::meta_dir() / "libraries");
}

Result<void> MinecraftLibrariesDownloadService::download_libraries(std::span<const dto::Library> libraries) const {
    // Every file of every library in one queue, at most `concurrent_downloads` at a time.
    struct File {
        std::size_t library;
        // Borrowed from the caller's `libraries`, which must stay unchanged until the call
        // returns.
        const dto::DownloadInfo* info;
    };
    std::vector<File> files;
    for (std::size_t i = 0; i < libraries.size(); ++i)
        for (const auto* info : files_of(libraries[i])) files.push_back(File{i, info});
    // The whole sum is announced before the first job starts; a negative size adds 0.
    if (batch)
        for (const auto& f : files) batch->expect_bytes(static_cast<std::uint64_t>(std::max<std::int64_t>(f.info->size, 0)));
    const std::vector<JobOutcome> outcomes =
        run_bounded(files.size(), concurrent_downloads, [&](std::size_t i) { return download_file(*files[i].info); });
    // Every file finishes; the first failing library in list order decides.
    const JobOutcome* first = nullptr;
    // An outcome whose index is outside `files` belongs to no library; it gets `libraries.size()`
    // and so ranks behind each real one.
    auto library_of = [&](const JobOutcome& o) { return o.first < files.size() ? files[o.first].library : libraries.size(); };
    // Outcomes need not be in list order, so the lowest library index is searched for. The strict
    // comparison keeps the earlier outcome on a tie: failures from libraries 4, 2, 2 report the
    // first of library 2.
    for (const auto& o : outcomes)
        if (!o.second && (!first || library_of(o) < library_of(*first))) first = &o;
    if (first) return Err(first->second.error());
    return {};
}

// The pointers lead into `library`, so they are valid only while it lives unmodified. A library
// with neither kind of file gives an empty list.
std::vector<const dto::DownloadInfo*> MinecraftLibrariesDownloadService::files_of(const dto::Library& library) {
    std::vector<const dto::DownloadInfo*> files;
    if (library.downloads.artifact) files.push_back(&*library.downloads.artifact);
    if (library.downloads.classifiers)
        for (const auto& [name, info] : *library.downloads.classifiers) files.push_back(&info);
    return files;
}

Result<void> MinecraftLibrariesDownloadService::download_library(const dto::Library& library) const {
    const std::vector<const dto::DownloadInfo*> files = files_of(library);
    // The first failed outcome in the returned order decides; with no files there are no outcomes
    // and the call succeeds.
    for (const auto& o : run_bounded(files.size(), concurrent_downloads, [&](std::size_t i) { return download_file(*files[i]); }))
        if (!o.second) return Err(o.second.error());
    return {};
}

Result<void> MinecraftLibrariesDownloadService::download_file(const dto::DownloadInfo& info) const {
    // A URL that gives no path fails here, before anything is requested, and becomes this job's
    // outcome.
    const fs::path target = TRY(library_path_for_url(base_path, info.url));
    utils::download_utils::DownloadConfig cfg;
    cfg.expected_size = static_cast<std::uint64_t>(info.size);
    if (!info.sha1.empty()) cfg.expected_sha1 = info.sha1;
    cfg.max_retries = 3;
    cfg.streaming = false;
    cfg.verify_existing_hashes = verify_existing_hashes;
    cfg.stats = download_stats;
    cfg.executable = true;
    cfg.batch = batch;
    return utils::download_utils::DownloadUtils::download_file(info.url, target, std::move(cfg));
}

}  // namespace minecraft::downloads::mc_libraries_download
