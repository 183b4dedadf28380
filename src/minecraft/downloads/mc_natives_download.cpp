#include "minecraft/downloads/mc_natives_download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/mc_libraries_download.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/string_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;

namespace minecraft::downloads::mc_natives_download {
namespace {

constexpr const char* kTarget = "minecraft::downloads::mc_natives_download";
constexpr std::string_view kOs = "linux";
constexpr std::string_view kArch = "x86";

std::string q(const fs::path& p) { return utils::debug_quoted(p); }

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The old method: the classifier that the `natives` map names for this system.
const dto::DownloadInfo* old_method_file(const dto::Library& lib, std::string_view os, std::string_view arch) {
    if (!lib.natives || !lib.downloads.classifiers) return nullptr;
    const auto it = lib.natives->find(std::string(os));
    if (it == lib.natives->end()) return nullptr;
    const std::string key = replace_all(it->second, "${arch}", arch == "x86" ? "64" : arch);
    const auto c = lib.downloads.classifiers->find(key);
    return c == lib.downloads.classifiers->end() ? nullptr : &c->second;
}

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

bool name_matches(const dto::Library& lib, const std::vector<std::string>& suffixes) {
    for (const auto& s : suffixes)
        if (ends_with(lib.name, s)) return true;
    return false;
}

// An exclusive lock on a file, held for the object's life.
class FileLock {
public:
    static Result<FileLock> take(const fs::path& path) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, path.parent_path().string()));
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return Err(AppError::io_errno(errno, path.string()));
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return Err(AppError::io_errno(err, path.string()));
        }
        return FileLock(fd);
    }
    FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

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
    const std::string_view first = std::string_view(text).substr(0, pos);
    if (first != fingerprint) {
        LOG_INFO(kTarget, "Natives fingerprint changed for {}, re-extracting", version_id);
        return false;
    }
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
            if (used != len.size() || len.empty() || len.front() == '-' || len.front() == '+') expected = 0;
        } catch (...) {
            expected = 0;
        }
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

// Empties the natives folder; the messages say what happened. An error only when the
// folder does not exist afterwards.
Result<void> prepare_folder(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        fs::remove_all(dir, ec);
        if (ec) {
            LOG_DEBUG(kTarget, "Could not clean natives directory: {}. Will try to use existing directory.", ec.message());
        } else {
            fs::create_directories(dir, ec);
            if (ec)
                LOG_DEBUG(kTarget, "Could not create natives directory after deletion: {}. Will try to use existing directory.",
                          ec.message());
            else
                LOG_DEBUG(kTarget, "Created fresh natives directory at {}", q(dir));
        }
    } else {
        fs::create_directories(dir, ec);
        if (ec) LOG_DEBUG(kTarget, "Could not create natives directory: {}", ec.message());
        else LOG_DEBUG(kTarget, "Created natives directory at {}", q(dir));
    }
    std::error_code ec2;
    if (ec && !fs::is_directory(dir, ec2)) return Err(AppError::io(ec, dir.string()));
    return {};
}

struct ZipHandle {
    zip_t* z = nullptr;
    ~ZipHandle() {
        if (z) zip_discard(z);
    }
};

}  // namespace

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
    const std::string id = TRY(safe_paths::safe_component(version_id, "version id"));
    const fs::path natives_dir = base_path / id;
    const fs::path marker = natives_dir / kMarkerName;
    const std::string fingerprint = compute_natives_fingerprint(libraries, kOs, kArch);
    auto lock = TRY(FileLock::take(base_path / (id + ".lock")));

    std::error_code ec;
    if (cache_natives_extraction && fs::exists(marker, ec) &&
        marker_up_to_date(natives_dir, marker, fingerprint, version_id)) {
        LOG_INFO(kTarget, "Natives already up to date for {}, skipping extraction", version_id);
        return {};
    }

    LOG_INFO(kTarget, "Extracting natives for {}...", version_id);
    TRY(prepare_folder(natives_dir));
    LOG_DEBUG(kTarget, "Looking for natives for OS: {} and arch: {}", kOs, kArch);
    ExtractedFiles extracted;
    TRY(extract_old_natives(libraries, natives_dir, kOs, kArch, extracted));
    TRY(extract_new_natives(libraries, natives_dir, kOs, kArch, extracted));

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
    const fs::path archive = TRY(get_library_path(file.url));
    std::string bytes;
    {
        std::ifstream in(archive, std::ios::binary);
        if (!in) return Err(AppError::io_errno(errno ? errno : ENOENT, archive.string()));
        std::stringstream ss;
        ss << in.rdbuf();
        if (in.bad()) return Err(AppError::io_message(fmt::format("Failed to read {}", archive.string())));
        bytes = ss.str();
    }
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
    ZipHandle zh;
    if (src) {
        zh.z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
        if (!zh.z) zip_source_free(src);
    }
    if (!zh.z) {
        const std::string why = zip_error_strerror(&zerr);
        zip_error_fini(&zerr);
        return Err(AppError::download(fmt::format("Failed to open native archive {}: {}", archive.string(), why)));
    }
    zip_error_fini(&zerr);

    const std::vector<std::string> excludes =
        library.extract && library.extract->exclude ? *library.extract->exclude : std::vector<std::string>{};
    std::vector<std::string> quoted;
    for (const auto& e : excludes) quoted.push_back(utils::debug_quoted(e));
    LOG_DEBUG(kTarget, "    Using exclude patterns: [{}]", fmt::join(quoted, ", "));

    const zip_int64_t count = zip_get_num_entries(zh.z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(zh.z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw || !utils::is_valid_utf8(raw))
            return Err(AppError::download(fmt::format("Invalid entry name in native archive {}", archive.string())));
        const std::string name = raw;
        bool excluded = false;
        for (const auto& e : excludes)
            if (name.rfind(e, 0) == 0) excluded = true;
        if (excluded) {
            LOG_DEBUG(kTarget, "    Skipping excluded entry: {}", name);
            continue;
        }
        const bool is_dir = !name.empty() && name.back() == '/';
        const auto rel = safe_paths::safe_relative(is_dir ? std::string_view(name).substr(0, name.size() - 1) : name);
        if (!rel) {
            LOG_WARN(kTarget, "    Skipping unsafe entry name: {}", name);
            continue;
        }
        const fs::path target = natives_dir / *rel;
        std::error_code ec;
        if (is_dir) {
            const bool exists = fs::exists(target, ec);
            if (ec) return Err(AppError::io(ec, target.string()));
            if (!exists) {
                fs::create_directories(target, ec);
                if (ec) LOG_DEBUG(kTarget, "    Error creating directory {}: {}", q(target), ec.message());
            }
            continue;
        }
        if (target.has_parent_path()) {
            const bool exists = fs::exists(target.parent_path(), ec);
            if (ec) return Err(AppError::io(ec, target.parent_path().string()));
            if (!exists) {
                fs::create_directories(target.parent_path(), ec);
                if (ec) LOG_DEBUG(kTarget, "    Error creating parent directory {}: {}", q(target.parent_path()), ec.message());
            }
        }
        zip_file_t* zf = zip_fopen_index(zh.z, static_cast<zip_uint64_t>(i), 0);
        if (!zf) {
            LOG_DEBUG(kTarget, "    Error getting reader for entry: {}. Skipping file.", zip_strerror(zh.z));
            continue;
        }
        std::string content;
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(zf, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
        const bool read_ok = n == 0;
        std::string read_error = read_ok ? std::string() : zip_error_strerror(zip_file_get_error(zf));
        zip_fclose(zf);
        if (!read_ok) {
            LOG_DEBUG(kTarget, "    Error reading entry content: {}. Skipping file.", read_error);
            continue;
        }
        // A link left at the target is replaced, never written through.
        ::unlink(target.c_str());
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            LOG_DEBUG(kTarget, "    Error creating file {}: {}", q(target), std::strerror(errno));
            continue;
        }
        std::size_t written = 0;
        bool write_ok = true;
        while (written < content.size()) {
            const ssize_t w = ::write(fd, content.data() + written, content.size() - written);
            if (w < 0) {
                if (errno == EINTR) continue;
                write_ok = false;
                break;
            }
            written += static_cast<std::size_t>(w);
        }
        const int werr = errno;
        ::close(fd);
        if (!write_ok) {
            LOG_DEBUG(kTarget, "    Error writing to file {}: {}", q(target), std::strerror(werr));
            continue;
        }
        extracted[name] = written;
        LOG_DEBUG(kTarget, "    Extracted: {}", name);
    }
    return {};
}

}  // namespace minecraft::downloads::mc_natives_download
