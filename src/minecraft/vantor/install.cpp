/*
 * Installs a companion client into versioned folders below one root and returns the folder to run.
 * ensure_installed reads the manifest, picks this platform's package, downloads it to a part file,
 * checks size and SHA-256, unpacks it into a hidden staging folder and renames that to the
 * version's folder. A marker file with the package hash is written after the rename, and
 * installed_in lists marked folders alone, so an interrupted install does not pass for a finished
 * one. A file lock makes concurrent launches take turns. Without a manifest the newest marked
 * release is used.
 */
#include "minecraft/vantor/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "integrations/tandel_api.hpp"
#include "minecraft/downloads/forge_archive.hpp"
#include "minecraft/vantor/progress.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/trash_utils.hpp"
#include "utils/url_policy.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::vantor::install {

namespace fs = std::filesystem;
namespace archive = minecraft::downloads::forge_archive;

namespace {

constexpr std::string_view kTarget = "vantor::install";

// The text of an error without its kind's prefix, for errors quoted inside another one.
std::string plain(const AppError& e) { return e.text().empty() ? e.message() : e.text(); }

AppError zip_error(std::string_view why) { return AppError::other(fmt::format("RivedOvuzod Orvel zip: {}", why)); }

// Code the launcher runs comes over https only (loopback http aside, where test fakes live).
Result<void> require_secure(std::string_view url) {
    if (utils::url_policy::is_secure_or_loopback_url(url)) return {};
    return Err(AppError::other(fmt::format("'{}' does not use https", url)));
}

Result<Release> fetch_manifest() {
    // Checked before the request is made, so an address that fails the rule is not contacted.
    TRY(require_secure(integrations::tandel_api::rivedovuzod_launcher_api() + "/orvel.json"));
    return integrations::tandel_api::get_rivedovuzod_json<Release>("orvel.json");
}

// Streams the package into `part`, sending a progress event every 5 percentage points.
Result<void> download(const state::State& state, const base::Uuid& profile_id, const Package& package,
                      const fs::path& part) {
    TRY(require_secure(package.url));
    std::uint64_t last_reported = 0;
    // The progress callback returns nothing, so a failed event is kept here and returned once the
    // download call is over. No further events are sent after it.
    std::optional<AppError> event_error;
    utils::download_utils::DownloadConfig config;
    config.force = true;
    config.executable = true;
    config.progress = [&](std::uint64_t bytes, std::optional<std::uint64_t>) {
        // At least 1, so that a package listed with size 0 does not cause a division by zero.
        const std::uint64_t size = std::max<std::uint64_t>(package.size, 1);
        // Capped at 100 in case more bytes arrive than the manifest lists.
        const std::uint64_t percent = std::min<std::uint64_t>(bytes * 100 / size, 100);
        // With a 200 MB package, 8 MB is 4% and sends nothing, while 10 MB is 5% and does. The
        // next threshold counts from the value sent: after a jump to 12% it is 17%, not 15%.
        if (event_error || percent < last_reported + 5) return;
        last_reported = percent;
        // The download fills the first 0.9 of the bar: 50% is sent as 0.45. That leaves 0.95 for
        // unpacking and 1.0 for the end.
        if (auto sent = progress(state, profile_id,
                                 fmt::format("RivedOvuzod Orvel: downloading {} MB ({}%)", package.size / 1'000'000, percent),
                                 static_cast<double>(percent) / 100.0 * 0.9, state::EventType::DownloadingClient);
            !sent)
            event_error = std::move(sent).error();
    };
    TRY(utils::download_utils::DownloadUtils::download_file(package.url, part, std::move(config)));
    if (event_error) return Err(std::move(*event_error));

    std::error_code ec;
    const std::uint64_t bytes = fs::file_size(part, ec);
    if (ec) return Err(AppError::io(ec, part.string()));
    const std::string digest = TRY(utils::hash_utils::calculate_sha256_from_file(part));
    // Byte count and hash must both match the manifest; the hash's hex letters may be in either
    // case. A file that does not match is deleted before the error is returned.
    if (bytes == package.size && utils::iequals_ascii(digest, package.sha256)) return {};
    fs::remove(part, ec);
    return Err(AppError::download(
        fmt::format("RivedOvuzod Orvel download is damaged ({} bytes, sha256 {}), please try again", bytes, digest)));
}

// Writes one entry as a new regular file (never through an existing name or link).
Result<void> write_file_entry(const archive::ZipArchive& zip, std::size_t index, const fs::path& target, mode_t mode) {
    auto reader = zip.open_entry(index);
    if (!reader) return Err(zip_error(reader.error()));
    // O_EXCL refuses a path that exists, so a package that lists the same file twice fails to
    // unpack. The file starts as 0600 and gets its own mode after the last byte.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Err(zip_error(fmt::format("{}: {}", target.string(), utils::file_utils::os_error_text(errno))));
    // Callers build the text, errno included, before this closes the descriptor, since close() may
    // change errno. The partial file stays, because ensure_installed removes the whole staging
    // folder on failure.
    auto fail = [&](std::string why) {
        ::close(fd);
        return Err(zip_error(why));
    };
    std::vector<char> buffer(1 << 16);
    for (;;) {
        auto got = reader->read(buffer.data(), buffer.size());
        if (!got) return fail(got.error());
        if (*got == 0) break;
        const char* at = buffer.data();
        std::size_t left = *got;
        while (left > 0) {
            // write() may take fewer bytes than asked, so the loop advances by what was taken:
            // 40000 of 65536 bytes leave 25536 for the next round. An interrupted call is simply
            // repeated.
            const ssize_t n = ::write(fd, at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(fmt::format("{}: {}", target.string(), utils::file_utils::os_error_text(errno)));
            at += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // The mask drops the file type and the setuid, setgid and sticky bits: 0104755 becomes 0755.
    // Unlike the mode given to open(), this one is not reduced by the umask.
    if (::fchmod(fd, mode & 0777) != 0) return fail(fmt::format("{}: {}", target.string(), utils::file_utils::os_error_text(errno)));
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return Err(zip_error(fmt::format("{}: {}", target.string(), utils::file_utils::os_error_text(errno))));
    return {};
}

// Adds 0755 to the companion executables present as regular files (a link is left alone: its
// target may lie anywhere).
Result<void> make_executable(const fs::path& staging) {
    for (const std::string_view name : kExecutables) {
        const fs::path file = staging / name;
        struct stat st {};
        // lstat describes a link itself where stat would follow it. A name the package does not
        // contain is skipped without an error.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::chmod(file.c_str(), (st.st_mode & 07777) | 0755) != 0) return Err(AppError::io_errno(errno, file.string()));
    }
    return {};
}

// installed_in sorts oldest first, so the last entry is the newest.
std::optional<Installed> newest_installed(const fs::path& companion_root) {
    auto all = installed_in(companion_root);
    if (all.empty()) return std::nullopt;
    return std::move(all.back());
}

// Moves the prepared resources of an installed release into the staging folder when both have the
// same resources key. Releases are tried newest first, and the first usable one ends the search
// even if its rename fails; that is logged and the install goes on.
void adopt_prepared(const fs::path& companion_root, const fs::path& staging) {
    const auto key = resources_key(staging);
    // Needed before the loop: two absent keys compare equal, so a folder whose own key cannot be
    // read would otherwise count as a match.
    if (!key) return;
    auto all = installed_in(companion_root);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (resources_key(it->folder) != key) continue;
        // A running client reads its resources from there: the new release prepares its own.
        if (utils::trash_utils::used_by_live_process(it->folder)) continue;
        const fs::path prepared = it->folder / kPrepared;
        std::error_code ec;
        if (!fs::is_directory(prepared, ec)) continue;
        fs::rename(prepared, staging / kPrepared, ec);
        if (ec)
            LOG_WARN(kTarget, "[Vantor] Could not take over the prepared resources of {}: {}", it->folder.string(),
                     AppError::io(ec).message());
        else
            LOG_INFO(kTarget, "[Vantor] Took over the prepared resources of {}", it->folder.string());
        return;
    }
}

}  // namespace

// Removes marked releases other than `version`, higher numbers included: when the manifest goes
// back from 1.5 to 1.4, an unused 1.5 is deleted and newest_installed no longer offers it. A
// failed removal is logged and does not fail the install.
void remove_old(const fs::path& companion_root, std::string_view version) {
    for (const auto& old : installed_in(companion_root)) {
        if (old.folder.filename() == version) continue;
        // A companion client of another profile may still run from it: it goes at a later install.
        if (utils::trash_utils::used_by_live_process(old.folder)) {
            LOG_INFO(kTarget, "[Vantor] Keeping the old release {}: a running client uses it", old.folder.string());
            continue;
        }
        if (auto removed = utils::file_utils::remove_tree(old.folder); !removed)
            LOG_WARN(kTarget, "[Vantor] Could not remove the old release {}: {}", old.folder.string(),
                     removed.error().message());
    }
}

fs::path root_of(const fs::path& meta_dir) { return meta_dir / "vantor"; }
fs::path root() { return root_of(config::meta_dir()); }

// The architecture is that of the build, fixed at compile time, not that of the machine: a 32-bit
// x86 build gives linux-x86 on a 64-bit system too.
std::string platform_key() {
#if defined(__x86_64__)
    constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view arch = "aarch64";
#elif defined(__i386__)
    constexpr std::string_view arch = "x86";
#else
    constexpr std::string_view arch = "unknown";
#endif
    return fmt::format("linux-{}", arch);
}

// 1.20.4 passes; an empty name, "..", 1.0-beta and names with a slash do not. ensure_installed
// joins the version to paths, so this rule keeps it a single folder name below the root and tells
// releases from the dot-named lock and staging entries.
bool valid_version(std::string_view name) {
    return !name.empty() && name.front() != '.' &&
           std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Splits at the dots: 1.10.2 gives {1, 10, 2}. A part that is empty, not a plain number or too
// large for 64 bits becomes 0, so 1..3 gives {1, 0, 3} and an empty name gives {0}.
std::vector<std::uint64_t> version_numbers(std::string_view name) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    for (;;) {
        // For the last part find() returns npos, which min() turns into the end of the text; the
        // loop stops there.
        const std::size_t end = std::min(name.find('.', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        out.push_back(ec == std::errc() && ptr == part.data() + part.size() && !part.empty() ? value : 0);
        if (end == name.size()) break;
        start = end + 1;
    }
    return out;
}

// A folder that cannot be opened gives an empty list, and an error while listing ends the scan
// with the entries found so far.
std::vector<Installed> installed_in(const fs::path& folder) {
    std::vector<Installed> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = utils::utf8_lossy(it->path().filename().native());
        std::error_code marker_ec;
        if (!valid_version(name) || !fs::exists(it->path() / kMarker, marker_ec)) continue;
        out.push_back({version_numbers(name), it->path()});
    }
    // Numbers are compared, not text, so 1.9 comes before 1.10. Names with equal numbers, such as
    // 1.0 and 1.00, are ordered by path to keep the result fixed.
    std::ranges::sort(out, [](const Installed& a, const Installed& b) {
        return a.version != b.version ? a.version < b.version : a.folder < b.folder;
    });
    return out;
}

// The info file's resources value, or its vantor value when that is absent. A file that is missing
// or does not parse gives no key, and adopt_prepared then skips the folder.
std::optional<std::string> resources_key(const fs::path& folder) {
    auto text = utils::file_utils::read_file_bytes(folder / kInfoFile);
    if (!text) return std::nullopt;
    auto info = jr::from_text<Info>(*text);
    if (!info) return std::nullopt;
    return info->resources ? *info->resources : info->vantor;
}

Result<void> unpack(const fs::path& package, const fs::path& staging) {
    // Clears what an earlier run with the same process id may have left; write_file_entry would
    // fail on files that already exist.
    TRY(utils::file_utils::remove_tree(staging));
    // The plus turns the captureless lambda into a plain function pointer.
    auto zip = archive::ZipArchive::open(package, +[](std::string why) { return zip_error(why); });
    if (!zip) return Err(std::move(zip).error());
    if (auto made = archive::create_folders_below(staging, staging); !made) return Err(zip_error(plain(made.error())));
    for (std::size_t i = 0; i < zip->size(); ++i) {
        auto name = zip->name(i);
        if (!name) return Err(zip_error(name.error()));
        const std::optional<std::uint32_t> mode = zip->unix_mode(i);
        if (mode && S_ISLNK(*mode)) {
            LOG_WARN(kTarget, "[Vantor] Skipped the link {} in the package: only folders and files are unpacked", *name);
            continue;
        }
        // Either sign is enough, because an entry may carry no Unix mode.
        const bool folder = name->ends_with('/') || (mode && S_ISDIR(*mode));
        std::string_view rel = *name;
        while (rel.ends_with('/')) rel.remove_suffix(1);
        // A name made up of slashes alone has nothing left to create.
        if (rel.empty()) continue;
        auto target = archive::safe_target(staging, rel, *name);
        if (!target) return Err(zip_error(plain(target.error())));
        if (auto made = archive::create_folders_below(staging, folder ? *target : target->parent_path()); !made)
            return Err(zip_error(plain(made.error())));
        if (folder) continue;
        // Entries without a Unix mode become 0644; the companion executables among them gain their
        // execute bits in make_executable, which therefore runs after the loop.
        TRY(write_file_entry(*zip, i, *target, mode ? static_cast<mode_t>(*mode) : 0644));
    }
    return make_executable(staging);
}

Result<fs::path> ensure_installed(const state::State& state, const base::Uuid& profile_id, const fs::path& companion_root) {
    // 1. The manifest, else the newest installed release.
    auto manifest = fetch_manifest();
    // This fallback returns before the lock is taken and downloads nothing; the manifest's error
    // surfaces only when no marked release exists.
    if (!manifest) {
        LOG_WARN(kTarget, "[Vantor] orvel.json not available ({}), using an installed release", manifest.error().message());
        if (auto newest = newest_installed(companion_root)) return newest->folder;
        return Err(AppError::other(fmt::format("RivedOvuzod Orvel could not be downloaded: {}", manifest.error().message())));
    }
    const Release& release = *manifest;

    // 2. This system's package.
    const std::string key = platform_key();
    Package package;
    if (auto found = release.platforms.find(key); found != release.platforms.end()) package = found->second;
    else if (key == "windows-x86_64") package = Package{release.url, release.sha256, release.size};
    else return Err(AppError::other(fmt::format("RivedOvuzod Orvel is not available for this system yet ({})", key)));

    // 3.
    if (!valid_version(release.version))
        return Err(AppError::other(fmt::format("orvel.json names an invalid version: {}", release.version)));

    // Two launches at once would share the part file and the staging folder: one at a time,
    // and the marker is read only once the lock is held.
    const auto lock = TRY(utils::file_utils::FileLock::take(companion_root / ".install.lock"));

    // 4. Installed already?
    const fs::path folder = companion_root / release.version;
    // Of two launches started together, the second waits for the lock, finds the first one's
    // marker here and returns without downloading. A version published again with another hash
    // does not match and is installed anew.
    if (auto marker = utils::file_utils::read_file_bytes(folder / kMarker);
        marker && utils::trim_space(*marker) == package.sha256)
        return folder;

    // 5.
    LOG_INFO(kTarget, "[Vantor] Installing RivedOvuzod Orvel {} (Vantor {})", release.version, release.vantor);
    std::error_code ec;
    fs::create_directories(companion_root, ec);
    if (ec) return Err(AppError::io(ec, companion_root.string()));

    // 6-9.
    const fs::path part = companion_root / fmt::format("{}.zip.part", release.version);
    TRY(download(state, profile_id, package, part));
    TRY(progress(state, profile_id, "RivedOvuzod Orvel: unpacking...", 0.95, state::EventType::DownloadingClient));
    // For version 1.2.3 and process 4242 this is .1.2.3-4242. The leading dot keeps installed_in
    // from listing it, and lying below the same root lets it be renamed into place.
    const fs::path staging = companion_root / fmt::format(".{}-{}", release.version, ::getpid());
    auto unpacked = unpack(part, staging);
    // The part file is of no further use whether or not unpacking worked, so it goes before the
    // result is looked at.
    fs::remove(part, ec);
    if (!unpacked) {
        (void)utils::file_utils::remove_tree(staging);
        return Err(std::move(unpacked).error());
    }

    // 10-13.
    adopt_prepared(companion_root, staging);
    // rename() cannot replace a folder that has content, so the old one goes first. adopt_prepared
    // has to run before this, as a folder of the same version with another hash may hold the
    // resources to take over.
    TRY(utils::file_utils::remove_tree(folder));
    fs::rename(staging, folder, ec);
    if (ec) return Err(AppError::io(ec, folder.string()));
    // Stopping between the rename and this write leaves a folder without a marker: installed_in
    // ignores it and the next call installs it again. remove_old follows, so older releases stay
    // until the new one is marked.
    TRY(utils::file_utils::write_atomic_sync(folder / kMarker, package.sha256));

    // 14, 15.
    remove_old(companion_root, release.version);
    TRY(progress(state, profile_id, "RivedOvuzod Orvel installed", 1.0, state::EventType::DownloadingClient));
    return folder;
}

}  // namespace minecraft::vantor::install
