/*
 * Unpacks the native libraries of one game version from jars already on disk into a folder named
 * after the version, and leaves a marker file there that describes the result. extract_natives
 * drives the step: under a lock it compares the marker with a fingerprint of the selected archives
 * and stops early when nothing changed. Otherwise it empties the folder, runs the classifier
 * lookup, then the name-suffix lookup, and writes the marker last. Both lookups pass their
 * archives to extract_native_archive, which plans an archive's entries before writing them. They
 * share one map of extracted files, which becomes the marker's text.
 */
#include "minecraft/downloads/mc_natives_download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/forge_archive.hpp"
#include "minecraft/downloads/mc_libraries_download.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;

namespace minecraft::downloads::mc_natives_download {
namespace {

constexpr const char* kTarget = "minecraft::downloads::mc_natives_download";
// Both detection methods run with these two values. old_method_file turns "x86" into "64" when it
// fills in `${arch}`, while the suffix lists look at the arch only for "windows" and "osx".
constexpr std::string_view kOs = "linux";
constexpr std::string_view kArch = "x86";

std::string q(const fs::path& p) { return base::debug_quoted(p); }

bool ends_with(std::string_view s, std::string_view suffix) {
    // The length test has to come first: with a suffix longer than `s` the subtraction would wrap
    // round and substr would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again. `from` must not be empty, as an empty text matches at each position and
    // the loop would not end.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The old method: the classifier that the `natives` map names for this system.
const dto::DownloadInfo* old_method_file(const dto::Library& lib, std::string_view os, std::string_view arch) {
    if (!lib.natives || !lib.downloads.classifiers) return nullptr;
    const auto it = lib.natives->find(std::string(os));
    if (it == lib.natives->end()) return nullptr;
    // For arch "x86" the placeholder becomes "64", so "natives-windows-${arch}" is looked up as
    // "natives-windows-64". Other arch names go in as they are, and a value without the
    // placeholder is the key itself.
    const std::string key = replace_all(it->second, "${arch}", arch == "x86" ? "64" : arch);
    const auto c = lib.downloads.classifiers->find(key);
    // The pointer leads into `lib`, so it is valid only as long as the library it came from is
    // neither changed nor destroyed.
    return c == lib.downloads.classifiers->end() ? nullptr : &c->second;
}

// A library can be unpacked for more than one ending: "windows" with "arm64" gives
// ":natives-windows-arm64" and also the general ":natives-windows". For "linux" the result is
// ":natives-linux" alone, whatever the arch.
std::vector<std::string> extraction_suffixes(std::string_view os, std::string_view arch) {
    if (os == "windows") {
        std::vector<std::string> out;
        if (arch == "arm64") out.emplace_back(":natives-windows-arm64");
        else if (arch == "x86") out.emplace_back(":natives-windows-x86");
        out.emplace_back(":natives-windows");
        return out;
    }
    if (os == "osx") {
        std::vector<std::string> out;
        if (arch == "aarch64" || arch == "arm64") out.emplace_back(":natives-macos-arm64");
        out.emplace_back(":natives-macos");
        return out;
    }
    return {fmt::format(":natives-{}", os)};
}

// The name endings whose artifacts count towards the fingerprint. For "linux" this is the same
// single ":natives-linux" that extraction_suffixes gives, so on the way through extract_natives
// the artifacts hashed are the ones unpacked.
std::vector<std::string> fingerprint_suffixes(std::string_view os, std::string_view arch) {
    if (os == "windows") {
        std::vector<std::string> out;
        if (arch == "x86") out.emplace_back(":natives-windows-x86");
        out.emplace_back(":natives-windows");
        return out;
    }
    if (os == "osx") return {":natives-macos"};
    return {fmt::format(":natives-{}", os)};
}

// The suffix must close the name: "a:b:1.0:natives-linux" matches ":natives-linux", while
// "a:b:1.0:natives-linux-arm64" does not.
bool name_matches(const dto::Library& lib, const std::vector<std::string>& suffixes) {
    for (const auto& s : suffixes)
        if (ends_with(lib.name, s)) return true;
    return false;
}

// Whether the marker says the folder still holds this selection, unchanged.
bool marker_up_to_date(const fs::path& natives_dir, const fs::path& marker, std::string_view fingerprint,
                       std::string_view version_id) {
    std::ifstream in(marker, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    const std::string text = ss.str();
    std::size_t pos = text.find('\n');
    // A run that unpacked no file leaves a marker without a newline. `pos` is then npos, the whole
    // text is taken as the fingerprint and the loop below has nothing to check.
    const std::string_view first = std::string_view(text).substr(0, pos);
    if (first != fingerprint) {
        LOG_INFO(kTarget, "Natives fingerprint changed for {}, re-extracting", version_id);
        return false;
    }
    // Each round takes the text between two newlines. With "aa\nlibx.so:12" the first newline is
    // at 2, so the line starts at 3, and as no further newline follows it runs to the end: name
    // "libx.so", length 12.
    while (pos != std::string::npos) {
        const std::size_t start = pos + 1;
        pos = text.find('\n', start);
        const std::string_view line = std::string_view(text).substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::uint64_t expected = 0;
        const std::string len(line.substr(colon + 1));
        try {
            std::size_t used = 0;
            expected = std::stoull(len, &used);
            // stoull stops at the first character that is no digit and also accepts a sign, so
            // "12x" would pass as 12. Comparing `used` (2) with the text's length (3) catches
            // that, and the length then counts as 0.
            if (used != len.size() || len.empty() || len.front() == '-' || len.front() == '+') expected = 0;
        } catch (...) {
            expected = 0;
        }
        // The names come from a file on disk, so they go through the same path check as archive
        // entries before they are joined to the folder. A name it refuses makes the marker count
        // as out of date.
        const auto rel = safe_paths::safe_relative(name);
        std::error_code ec;
        const auto size = rel ? fs::file_size(natives_dir / *rel, ec) : 0;
        if (!rel || ec || size != expected) {
            LOG_INFO(kTarget, "Native file missing or wrong size: {}, re-extracting", name);
            return false;
        }
    }
    return true;
}

// Empties the natives folder. A folder that cannot be emptied fails the step: whatever is
// left in it (a link among it) must not be written through.
Result<void> prepare_folder(const fs::path& dir) {
    std::error_code ec;
    struct stat st {};
    // lstat looks at the path itself and does not follow it, so a symbolic link in the folder's
    // place, even one that leads nowhere, is also sent through the removal before a real folder is
    // created.
    if (::lstat(dir.c_str(), &st) == 0) {
        if (auto removed = utils::file_utils::remove_tree(dir); !removed) {
            LOG_WARN(kTarget, "Could not clean natives directory: {}", removed.error().message());
            return removed;
        }
        fs::create_directories(dir, ec);
        if (ec) {
            LOG_WARN(kTarget, "Could not create natives directory after deletion: {}", ec.message());
            return Err(AppError::io(ec, dir.string()));
        }
        LOG_DEBUG(kTarget, "Created fresh natives directory at {}", q(dir));
        return {};
    }
    fs::create_directories(dir, ec);
    if (ec) {
        LOG_DEBUG(kTarget, "Could not create natives directory: {}", ec.message());
        return Err(AppError::io(ec, dir.string()));
    }
    LOG_DEBUG(kTarget, "Created natives directory at {}", q(dir));
    return {};
}

// The room asked for beyond the declared sizes, as downloads ask for it.
constexpr double kDiskMargin = 0.25;

bool has_control_character(std::string_view name) {
    // The loop variable must be unsigned. The UTF-8 letter "ö" is the bytes 0xC3 0xB6, and as a
    // signed char 0xC3 would be -61, below 0x20, so names outside ASCII would be refused. Keeping
    // out newlines also protects the marker, which holds one name per line.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// One archive entry that will be written.
struct PlannedEntry {
    std::size_t index = 0;
    std::string name;  // as stored, the key of the extracted-file list
    fs::path rel;      // below the natives folder
    bool is_dir = false;
    std::uint64_t size = 0;  // declared uncompressed size
};

// The entries to write, in central-directory order. Names are judged on their raw bytes:
// a control character (NUL included) or a name that leaves the folder is skipped with a
// warning; a name that is not UTF-8 fails the archive.
Result<std::vector<PlannedEntry>> plan_entries(const forge_archive::ZipArchive& archive,
                                               const std::vector<std::string>& names,
                                               const std::vector<std::string>& excludes, const fs::path& archive_path) {
    std::vector<PlannedEntry> plan;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (has_control_character(name)) {
            LOG_WARN(kTarget, "    Skipping unsafe entry name: {}", base::debug_quoted(name));
            continue;
        }
        if (!utils::is_valid_utf8(name))
            return Err(AppError::download(fmt::format("Invalid entry name in native archive {}", archive_path.string())));
        bool excluded = false;
        // An exclude is a plain prefix of the stored name, not a pattern: "META-INF/" drops
        // "META-INF/MANIFEST.MF" but keeps "lib/META-INF/x".
        for (const auto& e : excludes)
            if (name.rfind(e, 0) == 0) excluded = true;
        if (excluded) {
            LOG_DEBUG(kTarget, "    Skipping excluded entry: {}", name);
            continue;
        }
        // A zip archive marks a directory only by the slash at the end of its name. The slash is
        // cut off before the path check, so "linux/x64/" is judged as "linux/x64".
        const bool is_dir = !name.empty() && name.back() == '/';
        const auto rel = safe_paths::safe_relative(is_dir ? std::string_view(name).substr(0, name.size() - 1) : name);
        if (!rel) {
            LOG_WARN(kTarget, "    Skipping unsafe entry name: {}", name);
            continue;
        }
        // The index is kept beside the name because skipped entries leave gaps: the position in
        // the plan is not the position in the archive, and open_entry needs the latter.
        plan.push_back({i, name, *rel, is_dir, is_dir ? 0 : archive.entry_size(i)});
    }
    return plan;
}

// Streams one entry into `target`, never more than it declares. The bytes written, or none
// when the entry is skipped (logged as a warning with the reason); an error when the entry
// yields more than it declares.
Result<std::optional<std::uint64_t>> extract_entry(const forge_archive::ZipArchive& archive, const PlannedEntry& entry,
                                                   const fs::path& target) {
    auto reader = archive.open_entry(entry.index);
    if (!reader) {
        LOG_WARN(kTarget, "    Error getting reader for entry: {}. Skipping file {}.", reader.error(), entry.name);
        return std::optional<std::uint64_t>{};
    }
    // A link left at the target is replaced, never written through.
    ::unlink(target.c_str());
    // If a link turns up between the unlink above and this call, O_NOFOLLOW makes the open fail,
    // and the entry is skipped instead of being written to the link's destination.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        LOG_WARN(kTarget, "    Error creating file {}: {}", q(target), std::strerror(errno));
        return std::optional<std::uint64_t>{};
    }
    // Closes the descriptor on each way out of the function below this point, including the early
    // returns for skipped entries and the error for an entry that is too long.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::uint64_t written = 0;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        auto got = reader->read(buffer.data(), buffer.size());
        if (!got) {
            // Not a file the archive holds: nothing of it stays.
            ::unlink(target.c_str());
            LOG_WARN(kTarget, "    Error reading entry content: {}. Skipping file {}.", got.error(), entry.name);
            return std::optional<std::uint64_t>{};
        }
        if (*got == 0) break;
        std::size_t n = *got;
        // `written` never exceeds entry.size, so the subtraction cannot wrap. With a declared size
        // of 100000 and full reads of 65536 bytes, the first read leaves room for 34464; a second
        // full read is cut to that and marked as too long.
        const bool too_long = n > entry.size - written;
        if (too_long) n = static_cast<std::size_t>(entry.size - written);
        // write may take fewer bytes than it was given, so the rest is offered again from where it
        // stopped. An interrupted call is simply repeated.
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer.data() + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                LOG_WARN(kTarget, "    Error writing to file {}: {}", q(target), std::strerror(errno));
                return std::optional<std::uint64_t>{};
            }
            done += static_cast<std::size_t>(w);
        }
        written += n;
        // Unlike the skipped cases above, this is an error and ends the whole step. The bytes
        // already written go when extract_natives removes the folder.
        if (too_long)
            return Err(AppError::download(
                fmt::format("Native archive entry {} holds more than the {} bytes it declares", entry.name, entry.size)));
    }
    return std::optional<std::uint64_t>{written};
}

}  // namespace

// With fingerprint "aa,bb" and one file the result is "aa,bb\nlibx.so:12", without a newline at
// the end. marker_up_to_date reads exactly this layout, so the two must change together.
std::string marker_text(std::string_view fingerprint, const ExtractedFiles& extracted) {
    std::string out(fingerprint);
    for (const auto& [name, len] : extracted) out += fmt::format("\n{}:{}", name, len);
    return out;
}

MinecraftNativesDownloadService MinecraftNativesDownloadService::create() {
    return MinecraftNativesDownloadService(config::meta_dir() / "natives", config::meta_dir() / "libraries");
}

std::string MinecraftNativesDownloadService::compute_natives_fingerprint(std::span<const dto::Library> libraries,
                                                                         std::string_view os, std::string_view arch) {
    // The set sorts the hashes and drops duplicates, so the order of the libraries does not
    // matter: "bb", "aa", "aa" gives "aa,bb". A library can add a hash by either method, or by
    // both.
    std::set<std::string> hashes;
    const auto suffixes = fingerprint_suffixes(os, arch);
    for (const auto& lib : libraries) {
        if (const auto* f = old_method_file(lib, os, arch)) hashes.insert(f->sha1);
        if (lib.downloads.artifact && name_matches(lib, suffixes)) hashes.insert(lib.downloads.artifact->sha1);
    }
    std::string out;
    for (const auto& h : hashes) {
        if (!out.empty()) out += ",";
        out += h;
    }
    return out;
}

Result<void> MinecraftNativesDownloadService::extract_natives(std::span<const dto::Library> libraries,
                                                              std::string_view version_id,
                                                              bool cache_natives_extraction) const {
    // The id becomes both a folder name and the name of the lock file, so it has to pass as a
    // single path component before either path is built.
    const std::string id = TRY(safe_paths::safe_component(version_id, "version id"));
    const fs::path natives_dir = base_path / id;
    const fs::path marker = natives_dir / kMarkerName;
    const std::string fingerprint = compute_natives_fingerprint(libraries, kOs, kArch);
    // The lock file lies beside the natives folder, not in it, because prepare_folder removes that
    // folder while the lock is held. The lock comes before the marker is read, so that a second
    // run sees the finished result of the first.
    auto lock = TRY(utils::file_utils::FileLock::take(base_path / (id + ".lock")));

    std::error_code ec;
    // Without caching the marker is not even read and the folder is always built anew.
    if (cache_natives_extraction && fs::exists(marker, ec) &&
        marker_up_to_date(natives_dir, marker, fingerprint, version_id)) {
        LOG_INFO(kTarget, "Natives already up to date for {}, skipping extraction", version_id);
        return {};
    }

    LOG_INFO(kTarget, "Extracting natives for {}...", version_id);
    // This removes the old marker along with the files. From here until the new marker is written,
    // a run that is cut short leaves a folder that the next one will not take for complete.
    TRY(prepare_folder(natives_dir));
    LOG_DEBUG(kTarget, "Looking for natives for OS: {} and arch: {}", kOs, kArch);
    ExtractedFiles extracted;
    // Both methods write into the same folder and the same map. The second runs only if the first
    // succeeded, and where it meets the same entry name its file and its length replace the
    // earlier ones.
    auto done = extract_old_natives(libraries, natives_dir, kOs, kArch, extracted);
    if (done) done = extract_new_natives(libraries, natives_dir, kOs, kArch, extracted);
    if (!done) {
        // A refused archive leaves no folder without its marker behind.
        if (auto removed = utils::file_utils::remove_tree(natives_dir); !removed)
            LOG_WARN(kTarget, "Could not remove natives directory {}: {}", q(natives_dir), removed.error().message());
        return done;
    }

    // A marker that cannot be written does not fail the step, since the files are already in
    // place; the next cached run finds no marker and unpacks again.
    if (auto w = utils::file_utils::write_atomic_sync(marker, marker_text(fingerprint, extracted)); !w)
        LOG_DEBUG(kTarget, "Could not write natives marker file: {}", w.error().message());
    LOG_INFO(kTarget, "Native extraction completed!");
    return {};
}

Result<void> MinecraftNativesDownloadService::extract_old_natives(std::span<const dto::Library> libraries,
                                                                  const fs::path& natives_dir, std::string_view os,
                                                                  std::string_view arch, ExtractedFiles& extracted) const {
    LOG_DEBUG(kTarget, "Starting old natives detection method...");
    for (const auto& lib : libraries) {
        const auto* f = old_method_file(lib, os, arch);
        if (!f) continue;
        LOG_DEBUG(kTarget, "Extracting native (old method): {} ({})", lib.name, f->sha1);
        TRY(extract_native_archive(*f, natives_dir, lib, extracted));
    }
    LOG_DEBUG(kTarget, "Old natives detection completed!");
    return {};
}

Result<void> MinecraftNativesDownloadService::extract_new_natives(std::span<const dto::Library> libraries,
                                                                  const fs::path& natives_dir, std::string_view os,
                                                                  std::string_view arch, ExtractedFiles& extracted) const {
    LOG_DEBUG(kTarget, "Starting new natives detection method...");
    const auto suffixes = extraction_suffixes(os, arch);
    for (const auto& lib : libraries) {
        if (!lib.downloads.artifact || !name_matches(lib, suffixes)) continue;
        LOG_DEBUG(kTarget, "Extracting native (new method): {} ({})", lib.name, lib.downloads.artifact->sha1);
        TRY(extract_native_archive(*lib.downloads.artifact, natives_dir, lib, extracted));
    }
    LOG_DEBUG(kTarget, "New natives detection completed!");
    return {};
}

Result<fs::path> MinecraftNativesDownloadService::get_library_path(std::string_view url) const {
    return mc_libraries_download::library_path_for_url(libraries_path, url);
}

Result<void> MinecraftNativesDownloadService::extract_native_archive(const dto::DownloadInfo& file,
                                                                     const fs::path& natives_dir,
                                                                     const dto::Library& library,
                                                                     ExtractedFiles& extracted) const {
    // The jar is found from its URL under libraries_path and is only opened here, not fetched, so
    // the libraries must have been downloaded before. A jar that cannot be opened fails the step.
    const fs::path archive_path = TRY(get_library_path(file.url));
    auto archive = TRY(forge_archive::ZipArchive::open(archive_path, &AppError::download));
    auto names = archive.raw_names();
    if (!names)
        return Err(AppError::download(fmt::format("Failed to read the entry names of {}: {}", archive_path.string(), names.error())));

    const std::vector<std::string> excludes =
        library.extract && library.extract->exclude ? *library.extract->exclude : std::vector<std::string>{};
    std::vector<std::string> quoted;
    for (const auto& e : excludes) quoted.push_back(base::debug_quoted(e));
    LOG_DEBUG(kTarget, "    Using exclude patterns: [{}]", fmt::join(quoted, ", "));

    // Every name is judged, and the declared sizes added up, before anything is written.
    const std::vector<PlannedEntry> plan = TRY(plan_entries(archive, *names, excludes, archive_path));
    std::uint64_t declared = 0;
    for (const auto& entry : plan) declared += entry.is_dir ? 0 : entry.size;
    // The limit applies to one archive at a time, after excluded and skipped entries have dropped
    // out of the plan. A sum of exactly max_declared_bytes is still accepted.
    if (declared > max_declared_bytes)
        return Err(AppError::download(fmt::format("Refusing native archive {}: its entries declare {} bytes, more than {}",
                                                  archive_path.string(), declared, max_declared_bytes)));
    TRY(utils::disk_space_utils::DiskSpaceUtils::ensure_space_for_download(natives_dir, declared, kDiskMargin));

    for (const auto& entry : plan) {
        const fs::path target = natives_dir / entry.rel;
        std::error_code ec;
        if (entry.is_dir) {
            const bool exists = fs::exists(target, ec);
            // fs::exists sets no error for a path that is merely absent, so an error here means
            // the path could not be examined at all. That fails the step, while a directory that
            // cannot be created is only logged.
            if (ec) return Err(AppError::io(ec, target.string()));
            if (!exists) {
                fs::create_directories(target, ec);
                if (ec) LOG_WARN(kTarget, "    Error creating directory {}: {}", q(target), ec.message());
            }
            continue;
        }
        if (target.has_parent_path()) {
            const bool exists = fs::exists(target.parent_path(), ec);
            if (ec) return Err(AppError::io(ec, target.parent_path().string()));
            if (!exists) {
                // If this fails, the open in extract_entry fails as well, and the entry is skipped
                // there with its own warning.
                fs::create_directories(target.parent_path(), ec);
                if (ec) LOG_WARN(kTarget, "    Error creating parent directory {}: {}", q(target.parent_path()), ec.message());
            }
        }
        auto written = TRY(extract_entry(archive, entry, target));
        if (!written) continue;
        // The length recorded is the number of bytes written, not the declared size, since an
        // entry may yield less than it declares and marker_up_to_date compares with the file on
        // disk. Skipped entries are not recorded, so their absence does not force a new
        // extraction.
        extracted[entry.name] = *written;
        LOG_DEBUG(kTarget, "    Extracted: {}", entry.name);
    }
    return {};
}

}  // namespace minecraft::downloads::mc_natives_download
