/*
 * Puts the native libraries of a bundle into a folder of their own, named by a key over the
 * artifact coordinates, so another version lands beside the old one instead of over it. An install
 * fetches each jar, unpacks the platform's libraries flat into a ".part" folder, writes the
 * ".complete" marker last and then renames the folder into place. A folder counts as installed
 * only through that marker, which makes the order of those steps essential. One lock covers a
 * whole run, and one byte budget, passed by reference down to the single write, is shared by all
 * jars of a run. Folders of other versions go only once the wanted one is in place.
 */
#include "minecraft/downloads/tandel_natives_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/forge_archive.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;

namespace minecraft::downloads::tandel_natives_download {

namespace {

constexpr const char* kTarget = "minecraft::downloads::tandel_natives_download";
// Goes into the hashed text of install_key, so raising it gives each bundle a new folder and
// forces a fresh install. Raise it when the contents or arrangement of an installed folder change.
constexpr int kLayoutVersion = 4;
// ".complete" lists a few dozen names; anything larger is no marker of ours.
constexpr std::uint64_t kMaxMarkerBytes = 1024 * 1024;

// Every run of the installer, in this process, one after another.
std::mutex& install_lock() {
    static std::mutex m;
    return m;
}

// One group for the whole process: install_in_background spawns into it and background() hands out
// the same object, so waiting on that covers each background install.
utils::TaskGroup& tasks() {
    static utils::TaskGroup group;
    return group;
}

// Maven keeps a group as nested folders: "org.bytedeco" becomes "org/bytedeco". The result is
// unchecked here; download_artifact passes it through safe_relative before using it.
std::string group_path(std::string_view group) {
    std::string out(group);
    std::replace(out.begin(), out.end(), '.', '/');
    return out;
}

// Gets the full entry path, and the match is case-sensitive. ".so" may stand anywhere because
// Linux libraries often carry a version after it, as in "libavcodec.so.62".
bool is_native_library(std::string_view name) {
    return name.ends_with(".dll") || name.ends_with(".dylib") || name.ends_with(".jnilib") ||
           name.find(".so") != std::string_view::npos;
}

// Not empty, no NUL, not absolute, never above the archive root through "..".
bool is_safe_entry_name(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos || name.front() == '/' || name.front() == '\\')
        return false;
    // Counts how deep the path stands after each piece, with both slash kinds as separators.
    // "a/../b" goes 1, 0, 1 and passes; "a/../../b" goes 1, 0, -1 and is refused at the second
    // "..".
    int depth = 0;
    std::size_t start = 0;
    // The bound includes size() so that a name without a separator still has its last piece looked
    // at; start then becomes size() + 1 and ends the loop.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view piece = name.substr(start, end - start);
        if (piece == "..") {
            if (--depth < 0) return false;
        } else if (!piece.empty() && piece != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

AppError expands_past(const fs::path& jar, std::string_view entry, std::string_view what) {
    return AppError::download(fmt::format("The media bundle {} expands past {} at its entry {}; not installed",
                                          jar.filename().string(), what, entry));
}

// Streams one entry into `target` (replaced, never written through a link) and flushes it.
// Every byte counts against `budget`, and the entry may not yield more than it declares; a
// failure removes the file.
Result<void> write_entry(const forge_archive::ZipArchive& archive, std::size_t index, const fs::path& jar,
                         std::string_view name, const fs::path& target, std::uint64_t& budget) {
    const std::uint64_t declared = archive.entry_size(index);
    // Refused before the target is touched, so an entry that is too large by its own declaration
    // costs no write.
    if (declared > budget) return Err(expands_past(jar, name, fmt::format("the {} bytes left to write", budget)));
    auto reader = archive.open_entry(index);
    if (!reader) return Err(AppError::download(reader.error()));
    ::unlink(target.c_str());
    // The unlink above drops an old file or link by its name. Should a link stand there again by
    // now, O_NOFOLLOW makes the open fail instead of writing to where it points.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Err(AppError::io_errno(errno, target.string()));
    utils::file_utils::UniqueFd owned(fd);
    // For failures after the file exists; the returns above need no removal because nothing was
    // created yet. Budget already spent is not given back.
    auto fail = [&](AppError e) -> Result<void> {
        ::unlink(target.c_str());
        return Err(std::move(e));
    };
    std::vector<char> buffer(64 * 1024);
    std::uint64_t written = 0;
    for (;;) {
        auto got = reader->read(buffer.data(), buffer.size());
        if (!got) return fail(AppError::download(got.error()));
        if (*got == 0) break;
        written += *got;
        // Compared before the write, so the chunk that crosses the declared size never reaches the
        // disk.
        if (written > declared)
            return fail(expands_past(jar, name, fmt::format("the {} bytes it declares", declared)));
        // Keeps the unsigned subtraction below from wrapping round to a huge budget.
        if (*got > budget) return fail(expands_past(jar, name, "the bytes left to write"));
        budget -= *got;
        // write may take less than it was offered. If 40000 of 65536 bytes are accepted, the next
        // round offers the remaining 25536; an interrupted call offers the same bytes again.
        for (std::size_t done = 0; done < *got;) {
            const ssize_t w = ::write(fd, buffer.data() + done, *got - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(AppError::io_errno(errno, target.string()));
            }
            done += static_cast<std::size_t>(w);
        }
    }
    // The marker written later vouches for this file by name only, so its bytes must be on disk
    // before that.
    if (::fsync(fd) != 0) return fail(AppError::io_errno(errno, target.string()));
    return {};
}

}  // namespace

// Built anew on each call, with the repository address looked up then. Only the coordinates enter
// the install key: a changed version leads to a new folder, while a changed notice or repository
// alone leaves an installed folder as it is.
NativeBundle FFMPEG_BUNDLE() {
    return NativeBundle{
        "tdx-ffmpeg",
        utils::Endpoints::get("maven_central") + "/maven2",
        "FFmpeg is licensed under the GNU Lesser General Public License v2.1 or later.\n"
        "License: https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html\n"
        "Source: https://ffmpeg.org/download.html\n"
        "\n"
        "JavaCPP and the JavaCPP Presets for FFmpeg are licensed under the Apache License 2.0.\n"
        "License: https://www.apache.org/licenses/LICENSE-2.0\n"
        "Source: https://github.com/bytedeco/javacpp and https://github.com/bytedeco/javacpp-presets\n"
        "\n"
        "The Microsoft Visual C++ runtime libraries are redistributed by the JavaCPP Presets\n"
        "under the Microsoft Visual C++ Redistributable license.",
        {
            // No digests are pinned here: the jars are checked against the SHA-1 the
            // repository publishes beside each of them.
            NativeArtifact{"org.bytedeco", "javacpp", "1.5.14", {}},
            NativeArtifact{"org.bytedeco", "ffmpeg", "8.1.2-1.5.14", {}},
        },
    };
}

fs::path TandelNativesDownloadService::bundle_root(std::string_view name) {
    return bundle_root(name, config::meta_dir());
}

fs::path TandelNativesDownloadService::bundle_root(std::string_view name, const fs::path& game_data_dir) {
    return game_data_dir / "natives" / std::string(name);
}

// Hashes the layout version and the coordinates. For "linux-x86_64" the FFmpeg bundle gives "v4
// org.bytedeco:ffmpeg:8.1.2-1.5.14:linux-x86_64,org.bytedeco:javacpp:1.5.14:linux-x86_64", of
// whose digest the first 16 characters name the folder.
std::string TandelNativesDownloadService::install_key(const NativeBundle& bundle, std::string_view platform) {
    std::vector<std::string> coordinates;
    for (const auto& a : bundle.artifacts)
        coordinates.push_back(fmt::format("{}:{}:{}:{}", a.group, a.artifact, a.version, platform));
    // Makes the key independent of the order in which the record lists its artifacts.
    std::sort(coordinates.begin(), coordinates.end());
    const std::string hashed = fmt::format("v{} {}", kLayoutVersion, fmt::join(coordinates, ","));
    return utils::hash_utils::calculate_sha256_from_bytes(std::string_view(hashed)).substr(0, 16);
}

fs::path TandelNativesDownloadService::install_dir(const NativeBundle& bundle, std::string_view platform) {
    return install_dir(bundle, platform, config::meta_dir());
}

fs::path TandelNativesDownloadService::install_dir(const NativeBundle& bundle, std::string_view platform,
                                                   const fs::path& game_data_dir) {
    return bundle_root(bundle.name, game_data_dir) / install_key(bundle, platform);
}

// Both arguments are taken by value and moved into the task, which may outlive the caller. A
// failure is only logged; a caller that needs the outcome must use install.
void TandelNativesDownloadService::install_in_background(NativeBundle bundle, fs::path game_data_dir) {
    tasks().spawn([bundle = std::move(bundle), dir = std::move(game_data_dir)] {
        if (auto r = install(bundle, kPlatform, dir); !r)
            LOG_WARN(kTarget, "[TDX Natives] Could not install '{}': {}", bundle.name, r.error().message());
    });
}

const utils::TaskGroup& TandelNativesDownloadService::background() { return tasks(); }

// Checks that each name in the marker is a regular file directly in the folder, not a link; sizes
// and contents are not compared. A missing or empty marker means not installed, and so does one
// deleted library, which brings a full reinstall.
bool TandelNativesDownloadService::is_installed(const fs::path& dir) {
    auto text = utils::file_utils::read_regular_file(dir / ".complete", kMaxMarkerBytes);
    if (!text || text->empty()) return false;
    std::size_t start = 0;
    // "a.so\nb.so" yields the ranges 0-4 and 5-9, then start is 10 and the loop ends. A trailing
    // newline would yield an empty name, which stands for the folder itself and fails the check,
    // so install joins the names without one.
    while (start <= text->size()) {
        const std::size_t end = std::min(text->find('\n', start), text->size());
        const std::string_view name = std::string_view(*text).substr(start, end - start);
        std::error_code ec;
        if (!safe_paths::is_safe_component(name) ||
            !fs::is_regular_file(fs::symlink_status(dir / std::string(name), ec)))
            return false;
        start = end + 1;
    }
    return true;
}

Result<void> TandelNativesDownloadService::install(const NativeBundle& bundle, std::string_view platform,
                                                   const fs::path& game_data_dir, std::uint64_t max_bytes) {
    // Taken before the installed check, so a second caller waits out the first run and then finds
    // its result. The mutex is not recursive: install must not be called from within itself.
    std::lock_guard lock(install_lock());
    const fs::path dir = install_dir(bundle, platform, game_data_dir);
    if (!is_installed(dir)) {
        LOG_INFO(kTarget, "[TDX Natives] Installing '{}' for {} into {}", bundle.name, platform, dir.string());
        // A sibling of the final folder, so the rename stays within one parent. Whatever an
        // earlier, unfinished run left here is removed before use.
        const fs::path staging = fs::path(dir.string() + ".part");
        (void)utils::file_utils::remove_tree(staging);
        std::error_code ec;
        fs::create_directories(staging, ec);
        if (ec) return Err(AppError::io(ec, staging.string()));

        std::vector<std::string> names;
        // Not reset between jars: with a limit of 100 bytes, a first jar that writes 70 leaves 30
        // for the second.
        std::uint64_t budget = max_bytes;
        for (const auto& artifact : bundle.artifacts) {
            const fs::path jar = TRY(download_artifact(bundle, artifact, platform, game_data_dir));
            auto extracted = extract_bundle(jar, staging, platform, budget);
            if (!extracted) {
                (void)utils::file_utils::remove_tree(staging);
                return Err(std::move(extracted).error());
            }
            names.insert(names.end(), extracted->begin(), extracted->end());
        }
        // An empty marker would read as not installed, so accepting this would repeat the whole
        // install on each call.
        if (names.empty()) return Err(AppError::download(fmt::format("no native libraries found for {}", platform)));

        std::vector<std::string> lines;
        for (const auto& a : bundle.artifacts)
            lines.push_back(fmt::format("  {}:{}:{}:{}", a.group, a.artifact, a.version, platform));
        TRY(utils::file_utils::write_atomic_sync(
            staging / "NOTICE.txt",
            fmt::format("{}\n\nInstalled from {}:\n{}\n", bundle.notice, bundle.repository, fmt::join(lines, "\n"))));
        // Written after the libraries and the notice, so a folder cut short before this point has
        // no marker and is not taken for an install.
        TRY(utils::file_utils::write_atomic_sync(staging / ".complete", fmt::format("{}", fmt::join(names, "\n"))));

        (void)utils::file_utils::remove_tree(dir);
        // The old folder had to go first, since rename does not replace a folder that has content.
        // Capturing by reference is fine because join waits for the task before the locals end.
        auto renamed = utils::Runtime::global()
                           .spawn_blocking([&]() -> Result<void> {
                               if (::rename(staging.c_str(), dir.c_str()) != 0)
                                   return Err(AppError::io_errno(errno, dir.string()));
                               return {};
                           })
                           .join();
        if (!renamed) return Err(std::move(renamed).error());
        LOG_INFO(kTarget, "[TDX Natives] '{}' ready: {} files", bundle.name, names.size());
    }
    // Also runs when nothing had to be installed, which retries folders that an earlier run could
    // not remove. A failed install returns before this and keeps the older versions.
    remove_other_versions(bundle, dir, game_data_dir);
    return {};
}

Result<fs::path> TandelNativesDownloadService::download_artifact(const NativeBundle& bundle,
                                                                 const NativeArtifact& artifact,
                                                                 std::string_view platform,
                                                                 const fs::path& game_data_dir) {
    // The coordinates come from the record; still, they become a path.
    for (std::string_view part : {std::string_view(artifact.artifact), std::string_view(artifact.version), platform})
        TRY(safe_paths::safe_component(part, "native artifact coordinate"));
    // A group may span several folders, so it is checked as a relative path and not as a single
    // component like the other parts.
    const auto group = safe_paths::safe_relative(group_path(artifact.group));
    if (!group) return Err(AppError::download(fmt::format("Unsafe native artifact group '{}'", artifact.group)));
    // The same Maven path serves the address and the local file, for example
    // "org/bytedeco/javacpp/1.5.14/javacpp-1.5.14-linux-x86_64.jar".
    const std::string relative =
        fmt::format("{}/{}/{}/{}-{}-{}.jar", group->generic_string(), artifact.artifact, artifact.version,
                    artifact.artifact, artifact.version, platform);
    std::string repository = bundle.repository;
    while (!repository.empty() && repository.back() == '/') repository.pop_back();
    const std::string url = fmt::format("{}/{}", repository, relative);
    const fs::path target = game_data_dir / "libraries" / relative;

    utils::download_utils::DownloadConfig cfg;
    cfg.executable = true;  // code the game loads: https only
    // Digests are listed per platform, so an artifact pinned for one platform still takes the
    // published SHA-1 on another.
    const auto pinned = std::find_if(artifact.checksums.begin(), artifact.checksums.end(),
                                     [&](const auto& c) { return c.first == platform; });
    if (pinned != artifact.checksums.end()) {
        cfg = std::move(cfg).with_sha256(pinned->second);
    } else {
        // Without a pinned digest the jar is checked as Maven checks it: against the SHA-1
        // the repository publishes beside it. No usable one, no jar.
        auto published = utils::download_utils::DownloadUtils::try_fetch_sha1_sidecar(url);
        if (!published)
            return Err(AppError::download(
                fmt::format("no pinned checksum for {} on {}, and no published SHA-1 at {}.sha1", artifact.artifact,
                            platform, url)));
        cfg = std::move(cfg).with_sha1(std::move(*published));
    }
    TRY(utils::download_utils::DownloadUtils::download_file(url, target, std::move(cfg)));
    return target;
}

Result<std::vector<std::string>> TandelNativesDownloadService::extract_bundle(const fs::path& jar,
                                                                              const fs::path& staging,
                                                                              std::string_view platform,
                                                                              std::uint64_t& budget) {
    // Carries the extraction's own result as a plain value, so a failure of the task itself stays
    // distinct from a failure inside the archive.
    struct Extracted {
        Result<std::vector<std::string>> names;
    };
    // The slashes on both sides make the platform match a whole folder name: "/linux-x86/" is not
    // found in "org/bytedeco/javacpp/linux-x86_64/".
    const std::string marker = fmt::format("/{}/", platform);
    auto joined = utils::Runtime::global()
                      .spawn_blocking([&]() { return Extracted{extract_platform_libraries(jar, staging, marker, budget)}; })
                      .join();
    if (!joined) return Err(AppError::other(fmt::format("native extraction task failed: {}", joined.error().message())));
    return std::move(joined->names);
}

// Flattens the matching entries into `target` by their last name. When two share that name, the
// later one replaces the earlier and the name is listed twice, which the installed check
// tolerates. An error midway leaves the files written so far; install then removes the staging
// folder.
Result<std::vector<std::string>> TandelNativesDownloadService::extract_platform_libraries(const fs::path& jar,
                                                                                          const fs::path& target,
                                                                                          std::string_view marker,
                                                                                          std::uint64_t& budget) {
    const auto archive = TRY(forge_archive::ZipArchive::open(jar, [](std::string why) { return AppError::download(why); }));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        auto name = archive.name(i);
        if (!name) return Err(AppError::download(name.error()));
        if (name->ends_with('/')) continue;
        if (name->find(marker) == std::string::npos || name->starts_with("META-INF/") || !is_native_library(*name))
            continue;
        if (!is_safe_entry_name(*name)) {
            LOG_WARN(kTarget, "[TDX Natives] Skipping unsafe entry name: {}", *name);
            continue;
        }
        // The cleaned text is used both for the file and for the list, so the marker names exactly
        // what is on disk.
        const std::string leaf = utils::utf8_lossy(fs::path(*name).filename().string());
        if (!safe_paths::is_safe_component(leaf)) continue;
        TRY(write_entry(archive, i, jar, *name, target / leaf, budget));
        names.push_back(leaf);
    }
    return names;
}

void TandelNativesDownloadService::remove_other_versions(const NativeBundle& bundle, const fs::path& keep,
                                                         const fs::path& game_data_dir) {
    const fs::path root = bundle_root(bundle.name, game_data_dir);
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    // Collected first and removed afterwards, so the folder does not change while it is being
    // iterated.
    std::vector<fs::path> others;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Compares path text, so `keep` must be built from the same game_data_dir as the root, as
        // install does. Left-over ".part" folders differ from it and go too.
        if (it->path() != keep) others.push_back(it->path());
    }
    for (const auto& path : others) {
        // Only folders go: a file in the bundle root is not one of ours to remove.
        std::error_code sec;
        // Looks at the entry itself: a link to a folder is not a folder here and stays.
        if (!fs::is_directory(fs::symlink_status(path, sec))) {
            LOG_DEBUG(kTarget, "[TDX Natives] Could not remove {} yet: {}", path.string(), "Not a directory (os error 20)");
            continue;
        }
        if (auto removed = utils::file_utils::remove_tree(path); !removed)
            LOG_DEBUG(kTarget, "[TDX Natives] Could not remove {} yet: {}", path.string(), removed.error().message());
    }
}

}  // namespace minecraft::downloads::tandel_natives_download
