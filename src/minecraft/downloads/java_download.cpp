#include "minecraft/downloads/java_download.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "error/try.hpp"
#include "minecraft/dto/java_distribution.hpp"
#include "tandel_logging/log.hpp"
#include "utils/disk_space_utils.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/http_client.hpp"

namespace fs = std::filesystem;

namespace minecraft::downloads::java_download {
namespace {

constexpr const char* kTarget = "minecraft::downloads::java_download";
constexpr std::string_view kOs = "linux";
constexpr std::string_view kArch = "x64";
constexpr std::string_view kExtension = "tar.gz";

// The Zulu API's word for an architecture.
Result<std::string> zulu_arch(std::string_view arch) {
    if (arch == "x64" || arch == "aarch64") return std::string(arch);
    if (arch == "arm") return std::string("arm32-vfp-hflt");
    return Err(AppError::java_download(fmt::format("Zulu does not support {} architecture", arch)));
}

// Makes a found executable runnable: at a standard place the mode is widened to at least
// 755 unless all three execute bits are set; a search result only gets the three execute
// bits, and only when it has none. The file must be a regular file, and a link is never
// followed while its mode changes.
Result<void> widen_mode(const fs::path& file, bool require_all_exec) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) return Err(AppError::io_errno(errno, file.string()));
    if (!S_ISREG(st.st_mode))
        return Err(AppError::java_download(fmt::format("Java binary {} is not a regular file", file.string())));
    const mode_t exec = S_IXUSR | S_IXGRP | S_IXOTH;
    const mode_t mode = st.st_mode & 07777;
    mode_t wanted = mode;
    if (require_all_exec) {
        if ((mode & exec) != exec) wanted = mode | 0755;
    } else if ((mode & exec) == 0) {
        wanted = mode | 0111;
    }
    if (wanted != mode && ::fchmodat(AT_FDCWD, file.c_str(), wanted, AT_SYMLINK_NOFOLLOW) != 0)
        return Err(AppError::io_errno(errno, file.string()));
    return {};
}

// The pieces of an archive path: empty and "." pieces dropped.
std::vector<std::string> pieces_of(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!piece.empty() && piece != ".") out.emplace_back(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

fs::path joined(const fs::path& root, const std::vector<std::string>& pieces) {
    fs::path out = root;
    for (const auto& p : pieces) out /= p;
    return out;
}

// Where a path leads inside `root`, following the links already on disk the way the system
// would. `from` are the pieces of a real folder below `root` (a link's own folder) and `path`
// the text to follow from there.
struct Resolved {
    std::vector<std::string> pieces;  // below root
    bool exists = false;              // every piece is on disk (the last one a file or folder)
};
constexpr int kMaxLinkHops = 40;

// None when the path leaves `root`: a ".." above it, an absolute link, too many links, or a
// ".." after a piece that is not an existing folder (what that would mean depends on entries
// still to come).
std::optional<Resolved> resolve_inside(const fs::path& root, std::vector<std::string> from, std::string_view path) {
    // Pieces still to walk, the next one last.
    std::vector<std::string> todo = pieces_of(path);
    std::reverse(todo.begin(), todo.end());
    Resolved out{std::move(from), true};
    int hops = 0;
    while (!todo.empty()) {
        std::string piece = std::move(todo.back());
        todo.pop_back();
        if (piece == "..") {
            if (out.pieces.empty() || !out.exists) return std::nullopt;
            out.pieces.pop_back();
            continue;
        }
        if (!out.exists) {
            out.pieces.push_back(std::move(piece));
            continue;
        }
        const fs::path at = joined(root, out.pieces) / piece;
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0) {
            out.pieces.push_back(std::move(piece));
            out.exists = false;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinkHops) return std::nullopt;
            std::error_code ec;
            const fs::path target = fs::read_symlink(at, ec);
            if (ec || target.empty() || target.is_absolute()) return std::nullopt;
            // The link's own pieces are walked next, from the folder that holds it.
            auto more = pieces_of(target.string());
            todo.insert(todo.end(), more.rbegin(), more.rend());
            continue;
        }
        out.pieces.push_back(std::move(piece));
        // Nothing exists below a file that is not a folder.
        if (!S_ISDIR(st.st_mode) && !todo.empty()) out.exists = false;
    }
    return out;
}

// Whether `path` is `root` or below it (both without links).
bool is_within(const fs::path& root, const fs::path& path) {
    const fs::path rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

// The file that `rel` below `dir` leads to; JavaDownload when a link on the way leaves the
// folder, Io when nothing is there.
Result<fs::path> real_file_inside(const fs::path& dir, std::string_view rel) {
    const auto resolved = resolve_inside(dir, {}, rel);
    if (!resolved)
        return Err(AppError::java_download(
            fmt::format("Refusing Java binary {}: its link leaves the runtime folder", (dir / rel).string())));
    const fs::path real = joined(dir, resolved->pieces);
    if (!resolved->exists) return Err(AppError::io_errno(ENOENT, real.string()));
    return real;
}

// ---- archive reading ----

struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};

struct DiskWriter {
    archive* a = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(a); }
};

AppError archive_error(archive* a, std::string_view what) {
    const char* msg = archive_error_string(a);
    return AppError::io_message(fmt::format("{}: {}", what, msg ? msg : "unknown archive error"));
}

Result<void> open_archive(ArchiveReader& r, const fs::path& path) {
    archive_read_support_filter_all(r.a);
    archive_read_support_format_tar(r.a);
    archive_read_support_format_gnutar(r.a);
    if (archive_read_open_filename(r.a, path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return Err(archive_error(r.a, fmt::format("Failed to open archive {}", path.string())));
    return {};
}

const char* entry_path(archive_entry* e) {
    const char* p = archive_entry_pathname_utf8(e);
    return p ? p : archive_entry_pathname(e);
}

// The path of an entry inside the runtime folder with the archive's top folder removed;
// none when nothing is left; an error for absolute or climbing names.
Result<std::optional<fs::path>> inner_path(std::string_view raw, const std::string& root) {
    if (!raw.empty() && raw.front() == '/')
        return Err(AppError::io_message(fmt::format("Refusing archive entry '{}': absolute path", raw)));
    auto pieces = pieces_of(raw);
    if (!root.empty() && !pieces.empty() && pieces.front() == root) pieces.erase(pieces.begin());
    if (pieces.empty()) return std::optional<fs::path>();
    fs::path out;
    for (const auto& p : pieces) {
        if (p == ".." || p.find('\0') != std::string::npos)
            return Err(AppError::io_message(fmt::format("Refusing archive entry '{}': it leaves the runtime folder", raw)));
        out /= p;
    }
    return std::optional<fs::path>(out);
}

// Refuses writing below a link: every existing folder between the runtime folder and the
// entry must be a real folder.
Result<void> check_no_link_on_the_way(const fs::path& runtime_dir, const fs::path& rel, std::string_view raw) {
    fs::path cur = runtime_dir;
    auto it = rel.begin();
    auto last = rel.end();
    --last;
    for (; it != last; ++it) {
        cur /= *it;
        struct stat st{};
        if (::lstat(cur.c_str(), &st) != 0) return {};  // does not exist yet: created by the writer
        if (S_ISLNK(st.st_mode))
            return Err(AppError::io_message(fmt::format("Refusing archive entry '{}': it would be written through a link", raw)));
    }
    return {};
}

// What kind of entry a file type is, for the warning that skips it.
std::string_view type_word(mode_t type) {
    switch (type) {
        case AE_IFIFO: return "FIFO";
        case AE_IFCHR: return "character device";
        case AE_IFBLK: return "block device";
        case AE_IFSOCK: return "socket";
        default: return "unknown";
    }
}

// The permission bits kept from an archive: the owner's read, write and execute, read and
// execute for group and others.
constexpr mode_t kKeptModeBits = 0755;
// What every unpacked folder gets besides: the owner may always list, enter and change it, so
// the launcher can remove a half-made ".part" or an old runtime whatever the archive stored.
constexpr mode_t kFolderOwnerBits = S_IRWXU;

// Free room checked as the files come: the disk is asked again only when what it had at the
// last look has been used up, so a full disk stops the extraction with a clear error.
class SpaceWatch {
public:
    explicit SpaceWatch(fs::path dir) : dir_(std::move(dir)) {}
    Result<void> take(std::uint64_t bytes) {
        if (bytes <= room_) {
            room_ -= bytes;
            return {};
        }
        using utils::disk_space_utils::DiskSpaceUtils;
        TRY(DiskSpaceUtils::ensure_space_for_download(dir_, bytes, 0.0));
        const auto space = TRY(DiskSpaceUtils::get_disk_space(dir_));
        room_ = space.available - std::min(space.available, bytes);
        return {};
    }

private:
    fs::path dir_;
    std::uint64_t room_ = 0;
};

Result<std::string> find_root(const fs::path& archive_path) {
    ArchiveReader r;
    TRY(open_archive(r, archive_path));
    archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        const char* p = archive_entry_pathname_utf8(e);
        if (!p) continue;  // a name that is not UTF-8 cannot be the root
        auto pieces = pieces_of(p);
        if (pieces.size() == 1 && std::string_view(p).front() != '/') return pieces.front();
    }
    if (rc != ARCHIVE_EOF) return Err(archive_error(r.a, "Failed to read archive"));
    return std::string();
}

}  // namespace

std::string_view distribution_word(JavaDistribution distribution) {
    switch (distribution) {
        case JavaDistribution::Temurin: return "temurin";
        case JavaDistribution::GraalVM: return "graalvm";
        case JavaDistribution::Zulu: return "zulu";
    }
    return "zulu";
}

JavaDownloadService JavaDownloadService::create() { return JavaDownloadService(config::standard_meta_dir() / "java"); }

fs::path JavaDownloadService::runtime_dir(JavaDistribution distribution, std::uint32_t major, bool force_x86_64) const {
    return base_path_ / fmt::format("{}_{}{}", distribution_word(distribution), major, force_x86_64 ? "_x86_64" : "");
}

Result<std::string> JavaDownloadService::download_address(JavaDistribution distribution, std::uint32_t major) {
    switch (distribution) {
        case JavaDistribution::Temurin:
            return fmt::format("{}/v3/binary/latest/{}/ga/{}/{}/jre/hotspot/normal/eclipse?project=jdk",
                               utils::Endpoints::get("adoptium_api"), major, kOs, kArch);
        case JavaDistribution::GraalVM:
            if (major < 17) return Err(AppError::java_download("GraalVM only supports Java 17+"));
            if (major == 17)
                return fmt::format("{}/graalvm/17/archive/graalvm-jdk-17.0.12_{}-{}_bin.{}",
                                   utils::Endpoints::get("graalvm_download"), kOs, kArch, kExtension);
            return fmt::format("{}/graalvm/{}/latest/graalvm-jdk-{}_{}-{}_bin.{}", utils::Endpoints::get("graalvm_download"),
                               major, major, kOs, kArch, kExtension);
        case JavaDistribution::Zulu: {
            const std::string arch = TRY(zulu_arch(kArch));
            return fmt::format("{}/zulu/download/community/v1.0/bundles/latest/?jdk_version={}&bundle_type=jre&ext={}&arch={}&os={}",
                               utils::Endpoints::get("zulu_api"), major, kExtension, arch, kOs);
        }
    }
    return Err(AppError::java_download("Unknown Java distribution"));
}

Result<fs::path> JavaDownloadService::get_or_download_java(std::uint32_t major, JavaDistribution distribution,
                                                           bool force_x86_64) const {
    LOG_INFO(kTarget, "Checking Java version: {}", major);
    const fs::path dir = runtime_dir(distribution, major, force_x86_64);
    auto lock = TRY(utils::file_utils::FileLock::take(dir.string() + ".lock"));
    std::error_code ec;
    if (fs::exists(dir / kCompleteMarker, ec)) {
        if (auto found = find_java_binary(distribution, major, force_x86_64)) {
            LOG_INFO(kTarget, "Found existing Java installation at: {}", found->string());
            return found;
        }
    }
    LOG_INFO(kTarget, "Downloading Java {}...", major);
    TRY(download_java(major, distribution, force_x86_64));
    return find_java_binary(distribution, major, force_x86_64);
}

Result<fs::path> JavaDownloadService::download_java(std::uint32_t major, JavaDistribution distribution,
                                                    bool force_x86_64) const {
    LOG_INFO(kTarget, "Downloading Java {} for distribution: {}{}", major, distribution_word(distribution),
             force_x86_64 ? "_x86_64" : "");
    std::string url = TRY(download_address(distribution, major));
    LOG_INFO(kTarget, "Java Download URL: {}", url);

    std::optional<std::string> sha256;
    if (distribution == JavaDistribution::Zulu) {
        LOG_INFO(kTarget, "Fetching actual download URL from Zulu API...");
        utils::http_client::Request req;
        req.url = url;
        req.headers.emplace_back("Accept", "application/json");
        auto sent = utils::http_client::HttpClient::shared().send(req);
        if (!sent) return Err(AppError::java_download(fmt::format("Failed to fetch Zulu API: {}", sent.error().message)));
        if (!sent->is_success())
            return Err(AppError::java_download(
                fmt::format("Zulu API returned error status: {}", utils::http_client::status_text(sent->status))));
        auto body = sent->text();
        if (!body) return Err(AppError::java_download(fmt::format("Failed to parse Zulu API response: {}", body.error())));
        auto parsed = jr::from_text<dto::ZuluApiResponse>(*body);
        if (!parsed)
            return Err(AppError::java_download(fmt::format("Failed to parse Zulu API response: {}", parsed.error().message())));
        url = parsed->url;
        // The bundle record names the archive's checksum; verify it when it is there.
        const auto doc = nlohmann::json::parse(*body, nullptr, false);
        if (doc.is_object() && doc.contains("sha256_hash") && doc["sha256_hash"].is_string() &&
            !doc["sha256_hash"].get_ref<const std::string&>().empty())
            sha256 = doc["sha256_hash"].get<std::string>();
        LOG_INFO(kTarget, "Actual download URL: {}", url);
    }

    const fs::path dir = runtime_dir(distribution, major, force_x86_64);
    const fs::path part = dir.string() + ".part";
    std::error_code ec;
    TRY(utils::file_utils::remove_tree(part));
    fs::create_directories(part, ec);
    if (ec) return Err(AppError::io(ec, part.string()));
    // Whatever fails from here leaves no half-made runtime behind.
    struct PartGuard {
        fs::path path;
        bool keep = false;
        ~PartGuard() {
            if (keep) return;
            if (auto removed = utils::file_utils::remove_tree(path); !removed)
                LOG_WARN(kTarget, "Could not remove the unfinished runtime {}: {}", path.string(), removed.error().message());
        }
    } guard{part};

    const fs::path archive = part / fmt::format("java.{}", kExtension);
    utils::download_utils::DownloadConfig cfg;
    cfg.force = true;
    cfg.executable = true;
    cfg.expected_sha256 = sha256;
    if (auto r = utils::download_utils::DownloadUtils::download_file(url, archive, std::move(cfg)); !r)
        return Err(AppError::java_download(fmt::format("Failed to download Java archive: {}", r.error().message())));

    TRY(extract_java_archive(archive, part, limits));
    fs::remove(archive, ec);
    if (ec) return Err(AppError::io(ec, archive.string()));
    TRY(find_java_in(part));

    if (int fd = ::open((part / kCompleteMarker).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); fd >= 0) {
        const std::string text = url + "\n";
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return Err(AppError::io_errno(errno, (part / kCompleteMarker).string()));
    } else {
        return Err(AppError::io_errno(errno, (part / kCompleteMarker).string()));
    }

    TRY(utils::file_utils::remove_tree(dir));
    fs::rename(part, dir, ec);
    if (ec) return Err(AppError::io(ec, dir.string()));
    guard.keep = true;
    return dir;
}

Result<fs::path> JavaDownloadService::find_java_binary(JavaDistribution distribution, std::uint32_t major,
                                                       bool force_x86_64) const {
    LOG_DEBUG(kTarget, "Attempting to find Java binary for distribution: {}, version: {}, force_x86_64: {}",
              distribution_word(distribution), major, force_x86_64);
    return find_java_in(runtime_dir(distribution, major, force_x86_64));
}

Result<fs::path> find_java_in(const fs::path& dir) {
    // Looked up without following links: a link counts as present, and leads only where it
    // stays inside the runtime folder.
    for (const char* rel : {"bin/java", "jre/bin/java"}) {
        const fs::path candidate = dir / rel;
        LOG_DEBUG(kTarget, "Checking for Java binary at: {}", candidate.string());
        struct stat st{};
        if (::lstat(candidate.c_str(), &st) != 0) continue;
        const fs::path real = TRY(real_file_inside(dir, rel));
        TRY(widen_mode(real, true));
        LOG_DEBUG(kTarget, "Found Java binary at: {}", candidate.string());
        return candidate;
    }
    LOG_DEBUG(kTarget, "Java binary not found in standard locations of {}. Attempting recursive search.", dir.string());
    auto found = TRY(find_java_binary_recursive(dir, "java"));
    const fs::path real = TRY(real_file_inside(dir, found.lexically_relative(dir).string()));
    TRY(widen_mode(real, false));
    return found;
}

Result<fs::path> find_java_binary_recursive(const fs::path& start, std::string_view name) {
    LOG_DEBUG(kTarget, "Starting recursive search for '{}' in directory: {}", name, start.string());
    std::vector<fs::path> stack{start};
    std::set<fs::path> visited;
    std::error_code root_ec;
    const fs::path real_start = fs::canonical(start, root_ec);
    while (!stack.empty()) {
        fs::path folder = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        const fs::path real = fs::canonical(folder, ec);
        if (ec || !visited.insert(real).second) continue;  // unreadable, or reached again through a link
        if (root_ec || !is_within(real_start, real)) continue;  // a link out of the folder is not searched
        LOG_DEBUG(kTarget, "Recursively searching in: {}", folder.string());
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code tec;
            if (it->is_directory(tec)) {
                stack.push_back(it->path());
            } else if (it->path().filename() == name) {
                LOG_DEBUG(kTarget, "Found Java binary recursively at: {}", it->path().string());
                return it->path();
            }
        }
    }
    LOG_ERROR(kTarget, "Failed to find Java binary ('{}') recursively in directory: {}", name, start.string());
    return Err(AppError::java_download("Failed to find Java binary"));
}

Result<void> extract_java_archive(const fs::path& archive_path, const fs::path& runtime_dir, const ExtractLimits& limits) {
    LOG_INFO(kTarget, "Extracting Java archive: {} to {}", archive_path.string(), runtime_dir.string());
    const std::string root = TRY(find_root(archive_path));

    ArchiveReader r;
    TRY(open_archive(r, archive_path));
    DiskWriter w;
    archive_write_disk_set_options(w.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK);
    archive_write_disk_set_standard_lookup(w.a);
    SpaceWatch space(runtime_dir);
    std::uint64_t unpacked = 0;

    archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        const char* raw_c = entry_path(e);
        if (!raw_c) return Err(AppError::io_message("Failed to read an archive entry's path"));
        const std::string raw = raw_c;
        auto rel = TRY(inner_path(raw, root));
        if (!rel) continue;

        const auto type = archive_entry_filetype(e);
        const char* hardlink = archive_entry_hardlink(e);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK && !hardlink) {
            LOG_WARN(kTarget, "Skipping archive entry '{}': {} entries are not unpacked", raw, type_word(type));
            continue;
        }

        TRY(check_no_link_on_the_way(runtime_dir, *rel, raw));
        const fs::path target = runtime_dir / *rel;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, target.parent_path().string()));

        // What an earlier link resolved through must stay as it was: an entry never replaces a
        // link, and a link never replaces a folder.
        struct stat existing{};
        const bool exists = ::lstat(target.c_str(), &existing) == 0;
        if (exists && S_ISLNK(existing.st_mode))
            return Err(AppError::io_message(fmt::format("Refusing archive entry '{}': it would replace a link", raw)));
        if (exists && S_ISDIR(existing.st_mode) && type != AE_IFDIR)
            return Err(AppError::io_message(fmt::format("Refusing archive entry '{}': it would replace a folder", raw)));

        if (hardlink) {
            auto link_rel = TRY(inner_path(hardlink, root));
            if (!link_rel)
                return Err(AppError::io_message(fmt::format("Refusing archive entry '{}': bad link target", raw)));
            TRY(check_no_link_on_the_way(runtime_dir, *link_rel, raw));
            // A hard link to a symbolic link would carry that link into another folder, where
            // its relative target means something else.
            const fs::path link_target = runtime_dir / *link_rel;
            struct stat st{};
            if (::lstat(link_target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return Err(AppError::io_message(
                    fmt::format("Refusing archive entry '{}': a hard link must name a file unpacked before it", raw)));
            archive_entry_set_hardlink(e, link_target.c_str());
            archive_entry_set_size(e, 0);
        } else if (type == AE_IFLNK) {
            const char* link_target = archive_entry_symlink(e);
            const std::string_view lt = link_target ? std::string_view(link_target) : std::string_view();
            std::vector<std::string> from;
            for (const auto& piece : rel->parent_path()) from.push_back(piece.string());
            if (lt.empty() || lt.front() == '/' || !resolve_inside(runtime_dir, std::move(from), lt))
                return Err(AppError::io_message(
                    fmt::format("Refusing archive entry '{}': its link leaves the runtime folder", raw)));
        } else if (type == AE_IFREG) {
            const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(e), 0));
            if (size > limits.max_unpacked_bytes - std::min(unpacked, limits.max_unpacked_bytes))
                return Err(AppError::io_message(fmt::format(
                    "Refusing Java archive {}: it unpacks to more than {} bytes", archive_path.string(), limits.max_unpacked_bytes)));
            unpacked += size;
            TRY(space.take(size));
        }
        // Only the owner may write; set-id, sticky and group or other write bits are dropped.
        mode_t perm = archive_entry_perm(e) & kKeptModeBits;
        if (type == AE_IFDIR) perm |= kFolderOwnerBits;
        archive_entry_set_perm(e, perm);

        archive_entry_set_pathname(e, target.c_str());
        if (archive_write_header(w.a, e) < ARCHIVE_WARN)
            return Err(archive_error(w.a, fmt::format("Failed to unpack {}", raw)));
        if (archive_entry_size(e) > 0 && type == AE_IFREG && !hardlink) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int drc;
            while ((drc = archive_read_data_block(r.a, &buf, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(w.a, buf, size, offset) < ARCHIVE_WARN)
                    return Err(archive_error(w.a, fmt::format("Failed to write {}", raw)));
            }
            if (drc != ARCHIVE_EOF) return Err(archive_error(r.a, fmt::format("Failed to read {}", raw)));
        }
        if (archive_write_finish_entry(w.a) < ARCHIVE_WARN)
            return Err(archive_error(w.a, fmt::format("Failed to finish {}", raw)));
    }
    if (rc != ARCHIVE_EOF) return Err(archive_error(r.a, "Failed to read archive"));
    if (archive_write_close(w.a) < ARCHIVE_WARN) return Err(archive_error(w.a, "Failed to finish the runtime folder"));
    LOG_INFO(kTarget, "Finished Java archive extraction.");
    return {};
}

}  // namespace minecraft::downloads::java_download
