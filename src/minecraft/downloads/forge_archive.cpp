/*
 * Reads installer archives through libzip and unpacks chosen entries below a base folder. The
 * three extract functions differ only in the selector they give extract_selected, which walks the
 * entries in order, has safe_target check each chosen name and lets write_entry make the folders
 * and the file. Files that already match their entry are left alone, so a repeated run writes only
 * what differs. A separate parser, central_directory_names, reads the names straight from the
 * file's bytes. An extraction stops at the first error, and files written before it stay.
 */
#include "minecraft/downloads/forge_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <zip.h>
#include <zlib.h>

#include "base/debug_text.hpp"
#include "minecraft/downloads/safe_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/json_record.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::downloads::forge_archive {

namespace fs = std::filesystem;

namespace {

// A failed zip_open leaves no archive to ask, so the text is built from the code alone. It is
// copied before zip_error_fini because the error object may own the string.
std::string zip_error_text(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return text;
}

std::string archive_error_text(zip_t* z) { return zip_error_strerror(zip_get_error(z)); }

}  // namespace

// `fail` lets the caller choose the error kind for an archive that does not read; a file that
// cannot be opened is an Io error whatever `fail` is.
Result<ZipArchive> ZipArchive::open(const fs::path& path, AppError (*fail)(std::string)) {
    // Opening the file first tells an Io failure from an archive that does not read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(AppError::io_errno(errno, path.string()));
    ::close(fd);
    int code = 0;
    // ZIP_CHECKCONS has libzip compare the archive's records with each other and refuse the file
    // when they disagree.
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!z) return Err(fail(fmt::format("Failed to read JAR as ZIP: {}", zip_error_text(code))));
    return ZipArchive(z, path);
}

ZipArchive::~ZipArchive() {
    // Discarding closes the archive without writing anything back.
    if (z_) zip_discard(z_);
}

// libzip answers a negative count for no archive; that becomes 0, so loops over the entries do
// nothing.
std::size_t ZipArchive::size() const {
    const zip_int64_t n = zip_get_num_entries(z_, 0);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::expected<std::string, std::string> ZipArchive::name(std::size_t index) const {
    // The raw flag returns the stored bytes. Without it libzip may convert a name from a guessed
    // encoding, and the UTF-8 test below would no longer judge what the archive holds.
    const char* raw = zip_get_name(z_, index, ZIP_FL_ENC_RAW);
    if (!raw) return std::unexpected(archive_error_text(z_));
    std::string name(raw);
    if (!utils::is_valid_utf8(name)) return std::unexpected(std::string("invalid UTF-8 in entry name"));
    return name;
}

// Opening shows that libzip can handle the entry, for instance its compression method, but no
// content is read, so damaged data is found only by reading.
std::expected<void, std::string> ZipArchive::can_open(std::size_t index) const {
    zip_file_t* f = zip_fopen_index(z_, index, 0);
    if (!f) return std::unexpected(archive_error_text(z_));
    zip_fclose(f);
    return {};
}

// The reader takes over the handle and closes it. Keep the archive alive while reading, since the
// handle works through it.
std::expected<EntryReader, std::string> ZipArchive::open_entry(std::size_t index) const {
    zip_file_t* f = zip_fopen_index(z_, index, 0);
    if (!f) return std::unexpected(archive_error_text(z_));
    return EntryReader(f);
}

EntryReader::~EntryReader() {
    if (f_) zip_fclose(f_);
}

// Answers 0 at the end of the entry. Read until then: stopping early skips the checksum test.
std::expected<std::size_t, std::string> EntryReader::read(char* buffer, std::size_t size) {
    const zip_int64_t n = zip_fread(f_, buffer, size);
    // libzip checks the CRC-32 when the last byte has been read.
    if (n < 0) return std::unexpected(std::string(zip_error_strerror(zip_file_get_error(f_))));
    return static_cast<std::size_t>(n);
}

std::expected<std::string, std::string> ZipArchive::read(std::size_t index) const {
    auto reader = open_entry(index);
    if (!reader) return std::unexpected(reader.error());
    std::string out;
    out.reserve(static_cast<std::size_t>(entry_size(index)));
    char buf[65536];
    for (;;) {
        auto n = reader->read(buf, sizeof buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        out.append(buf, *n);
    }
    // Catches content shorter or longer than recorded. As entry_size answers 0 for an unknown
    // size, an entry with content but no known size fails here too.
    if (out.size() != entry_size(index)) return std::unexpected("entry size does not match its record");
    return out;
}

// name() ends at the first zero byte, as libzip hands out C strings; these names are cut by their
// recorded length and keep such bytes. The counts must agree so that an index means the same entry
// in both lists.
std::expected<std::vector<std::string>, std::string> ZipArchive::raw_names() const {
    auto names = central_directory_names(path_);
    if (!names) return names;
    if (names->size() != size()) return std::unexpected(std::string("central directory does not match the zip reader"));
    return names;
}

// 0 stands for an unknown size as well as for an empty entry.
std::uint64_t ZipArchive::entry_size(std::size_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return st.size;
}

// 0 also stands for an unknown checksum, and it is the true CRC-32 of empty content.
std::uint32_t ZipArchive::entry_crc(std::size_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_CRC)) return 0;
    return st.crc;
}

std::optional<std::uint32_t> ZipArchive::unix_mode(std::size_t index) const {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z_, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX)
        return std::nullopt;
    // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0x81ED,
    // octal 100755, a regular file with rwxr-xr-x. A mode of 0 counts as not recorded.
    const std::uint32_t mode = attributes >> 16;
    if (mode == 0) return std::nullopt;
    return mode;
}

// Compares the stored bytes exactly, case included. It scans from the front, so of duplicate names
// the first is found.
std::optional<std::size_t> ZipArchive::find(std::string_view wanted) const {
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) {
        const char* raw = zip_get_name(z_, i, ZIP_FL_ENC_RAW);
        if (raw && wanted == raw) return i;
    }
    return std::nullopt;
}

namespace {

// Zip numbers are little-endian, so the last byte is taken first: 50 4b 05 06 becomes 0x06054b50.
// `bytes` may be at most 8.
std::uint64_t le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Succeeds only when all `size` bytes were read. pread may return fewer at a time, hence the loop;
// reaching the end of the file early is a failure.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::string& out) {
    out.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Finds the end record, takes the directory's place and entry count from it, and walks the
// headers. Names come in directory order with duplicates kept and without a UTF-8 check; a record
// that does not fit its bounds fails the whole call.
std::expected<std::vector<std::string>, std::string> central_directory_names(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    // Closes the descriptor on each of the many returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    auto bad = [] { return std::unexpected(std::string("central directory does not read")); };
    constexpr std::uint64_t kEndRecord = 22;
    if (file_size < kEndRecord) return bad();

    // The end record: the last signature whose comment fits in the file.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndRecord + 0xFFFF);
    std::string tail;
    if (!read_at(fd, file_size - tail_size, static_cast<std::size_t>(tail_size), tail)) return bad();
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    std::optional<std::uint64_t> end_at;
    // Goes backwards; testing before the decrement lets the unsigned index reach 0 without
    // wrapping. With a 22-byte tail only i = 0 is tried. The length test passes over signature
    // bytes whose supposed comment would run past the end of the file.
    for (std::uint64_t i = tail_size - kEndRecord + 1; i-- > 0;) {
        if (le(t + i, 4) == 0x06054b50 && i + kEndRecord + le(t + i + 20, 2) <= tail_size) {
            end_at = i;
            break;
        }
    }
    if (!end_at) return bad();
    const unsigned char* end = t + *end_at;
    std::uint64_t count = le(end + 10, 2);
    std::uint64_t dir_size = le(end + 12, 4);
    std::uint64_t dir_offset = le(end + 16, 4);
    // A field filled with ones means that the real value did not fit and stands in the Zip64
    // record.
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
        // Zip64: the locator right before the end record names the Zip64 end record.
        const std::uint64_t end_pos = file_size - tail_size + *end_at;
        std::string locator, record;
        if (end_pos < 20 || !read_at(fd, end_pos - 20, 20, locator)) return bad();
        const auto* l = reinterpret_cast<const unsigned char*>(locator.data());
        if (le(l, 4) != 0x07064b50) return bad();
        const std::uint64_t record_at = le(l + 8, 8);
        // The order matters: once `record_at` is known to lie within the file, the subtraction
        // cannot wrap. 56 bytes is the fixed part of the record.
        if (record_at > file_size || file_size - record_at < 56 || !read_at(fd, record_at, 56, record)) return bad();
        const auto* r = reinterpret_cast<const unsigned char*>(record.data());
        if (le(r, 4) != 0x06064b50) return bad();
        count = le(r + 32, 8);
        dir_size = le(r + 40, 8);
        dir_offset = le(r + 48, 8);
    }
    // Subtracting avoids the overflow that adding two 64-bit values could bring: in a 1000-byte
    // file, offset 900 leaves room for 100 bytes, so a size of 101 is refused.
    if (dir_offset > file_size || dir_size > file_size - dir_offset) return bad();
    std::string dir;
    if (!read_at(fd, dir_offset, static_cast<std::size_t>(dir_size), dir)) return bad();
    const auto* d = reinterpret_cast<const unsigned char*>(dir.data());
    std::vector<std::string> names;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        constexpr std::uint64_t kHeader = 46;
        // `at` never passes `dir_size`, as each step is checked before it is taken, so the
        // subtraction holds. A count larger than the real number of headers ends here.
        if (dir_size - at < kHeader || le(d + at, 4) != 0x02014b50) return bad();
        const std::uint64_t name_len = le(d + at + 28, 2);
        // The name, the extra field and the comment follow the fixed header, and their lengths
        // stand at 28, 30 and 32. All three are skipped to reach the next header.
        const std::uint64_t rest = name_len + le(d + at + 30, 2) + le(d + at + 32, 2);
        if (dir_size - at - kHeader < rest) return bad();
        names.emplace_back(dir.data() + at + kHeader, static_cast<std::size_t>(name_len));
        at += kHeader + rest;
    }
    return names;
}

std::optional<std::uint32_t> regular_file_crc32(const fs::path& path) {
    // O_NOFOLLOW makes a link at the name fail the open, so the checksum is never that of a link's
    // target.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
    }
    ::close(fd);
    return static_cast<std::uint32_t>(crc);
}

// `rel_name` is what gets checked and joined; `entry_name` only names the entry in the message,
// since the selector may have shortened it.
Result<fs::path> safe_target(const fs::path& base, std::string_view rel_name, std::string_view entry_name) {
    const auto rel = safe_paths::safe_relative(rel_name);
    if (!rel)
        return Err(AppError::download(fmt::format("Unsafe entry name in installer archive: {}", base::debug_quoted(entry_name))));
    return base / *rel;
}

// The base is made in one go, but each folder below it is looked at singly: for "/i" and
// "/i/data/x", first "/i/data", then "/i/data/x". This way a link planted below the base cannot
// lead the write elsewhere.
Result<void> create_folders_below(const fs::path& base, const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return Err(AppError::io(ec, base.string()));
    const fs::path rel = dir.lexically_relative(base);
    if (rel.empty() || rel == ".") return {};
    fs::path at = base;
    for (const auto& piece : rel) {
        if (piece == "..") return Err(AppError::download(fmt::format("Refusing to leave {}", base::debug_quoted(base))));
        at /= piece;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return Err(AppError::io_errno(errno, at.string()));
            // EEXIST is accepted because someone else may have made the entry since the lstat. The
            // second lstat then shows what really stands there.
            if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return Err(AppError::io_errno(errno, at.string()));
            if (::lstat(at.c_str(), &st) != 0) return Err(AppError::io_errno(errno, at.string()));
        }
        // lstat describes a link itself, so even a link to a folder is refused.
        if (!S_ISDIR(st.st_mode))
            return Err(AppError::download(fmt::format("Not a plain folder on the way to an archive entry: {}",
                                                      base::debug_quoted(at))));
    }
    return {};
}

// Answers true when the file was written and false when it already matched. An entry that cannot
// be opened is an error even if the target would match.
Result<bool> write_entry(const ZipArchive& archive, std::size_t index, const fs::path& base, const fs::path& target) {
    if (auto r = create_folders_below(base, target.parent_path()); !r) return Err(std::move(r).error());
    if (auto opened = archive.can_open(index); !opened)
        return Err(AppError::download(fmt::format("Failed to read entry: {}", opened.error())));
    // Same size and CRC-32: the file is what the entry holds; leave it (and its inode) alone.
    struct stat st {};
    // The cheap size test comes first, so a file is read for its checksum only when the lengths
    // agree.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) == archive.entry_size(index)) {
        if (const auto crc = regular_file_crc32(target); crc && *crc == archive.entry_crc(index)) return false;
    }
    // The content is read completely, checksum included, before the target is touched, so a
    // damaged entry leaves an existing file as it was.
    auto content = archive.read(index);
    if (!content) return Err(AppError::download(fmt::format("Failed to read content: {}", content.error())));
    if (auto r = utils::file_utils::write_atomic_sync(target, *content); !r) return Err(std::move(r).error());
    return true;
}

namespace {

// Visits the archive's entries in order; `select(name)` gives the target's relative name
// below `base` for entries that belong to the operation.
template <class Select>
Result<ExtractCount> extract_selected(const fs::path& installer, const fs::path& base, std::string_view log_target,
                                      Select&& select) {
    auto archive = ZipArchive::open(installer, &AppError::download);
    if (!archive) return Err(std::move(archive).error());
    ExtractCount count;
    const std::size_t n = archive->size();
    for (std::size_t i = 0; i < n; ++i) {
        auto name = archive->name(i);
        if (!name) return Err(AppError::download(fmt::format("Failed to get filename: {}", name.error())));
        const std::optional<std::string> rel = select(*name);
        if (!rel) continue;
        auto target = safe_target(base, *rel, *name);
        if (!target) return Err(std::move(target).error());
        LOG_TRACE(log_target, "  📍 Target path: {}", target->string());
        auto written = write_entry(*archive, i, base, *target);
        if (!written) return Err(std::move(written).error());
        // `entries` counts every selected file, `written` only those that changed on disk.
        ++count.entries;
        if (*written) ++count.written;
        LOG_TRACE(log_target, "  ✅ Successfully extracted to: {}", target->string());
    }
    return count;
}

}  // namespace

// The "data/" prefix is kept, so "data/client.bin" lands in the "data" folder of `installer_dir`.
// Folder entries are skipped, as write_entry makes the folders it needs.
Result<ExtractCount> extract_data_folder(const fs::path& installer, const fs::path& installer_dir,
                                         std::string_view log_target) {
    LOG_INFO(log_target, "Extracting data folder from: {}", installer.string());
    LOG_TRACE(log_target, "Installer directory: {}", installer_dir.string());
    auto count = extract_selected(installer, installer_dir, log_target, [&](const std::string& name) -> std::optional<std::string> {
        if (!name.starts_with("data/") || name.ends_with("/")) return std::nullopt;
        LOG_TRACE(log_target, "Found data file: {}", name);
        return name;
    });
    if (!count) return count;
    LOG_INFO(log_target, "Successfully extracted data folder");
    return count;
}

Result<ExtractCount> extract_maven_folder(const fs::path& installer, const fs::path& libraries_dir,
                                          std::string_view log_target) {
    LOG_TRACE(log_target, "🔍 Starting maven folder extraction:");
    LOG_TRACE(log_target, "📦 Installer JAR: {}", installer.string());
    LOG_TRACE(log_target, "📚 Libraries dir: {}", libraries_dir.string());
    {
        // Every name is checked before anything is written.
        auto archive = ZipArchive::open(installer, &AppError::download);
        if (!archive) return Err(std::move(archive).error());
        LOG_TRACE(log_target, "📂 Contents of installer JAR:");
        // An unreadable name ends the call here, before the second pass has written any file.
        for (std::size_t i = 0; i < archive->size(); ++i) {
            auto name = archive->name(i);
            if (!name) return Err(AppError::download(fmt::format("Failed to get filename: {}", name.error())));
            LOG_TRACE(log_target, "  - {}", *name);
        }
    }
    LOG_TRACE(log_target, "Extracting maven files:");
    auto count = extract_selected(installer, libraries_dir, log_target, [&](const std::string& name) -> std::optional<std::string> {
        if (!name.starts_with("maven/") || name.ends_with("/")) return std::nullopt;
        LOG_TRACE(log_target, "📄 Found maven file: {}", name);
        // The prefix is dropped, as the libraries folder is itself the root of the layout:
        // "maven/net/x.jar" becomes "net/x.jar". A repeated prefix goes too.
        std::string_view rest = name;
        while (rest.starts_with("maven/")) rest.remove_prefix(6);
        return std::string(rest);
    });
    if (!count) return count;
    LOG_INFO(log_target, "Maven folder extraction completed ({} files)", count->entries);
    return count;
}

// Flattens the archive: "lib/a.jar" is written as "a.jar" directly in `installer_dir`. A full name
// that fails the check is handed on uncut, so that safe_target refuses it and the extraction
// fails; cutting it first would hide the bad part.
Result<ExtractCount> extract_jars(const fs::path& installer, const fs::path& installer_dir, std::string_view log_target) {
    LOG_TRACE(log_target, "🔍 Starting JAR extraction:");
    LOG_TRACE(log_target, "📦 Installer JAR: {}", installer.string());
    LOG_TRACE(log_target, "📂 Target directory: {}", installer_dir.string());
    LOG_TRACE(log_target, "Extracting JAR files:");
    auto count = extract_selected(installer, installer_dir, log_target, [&](const std::string& name) -> std::optional<std::string> {
        if (!name.ends_with(".jar")) return std::nullopt;
        LOG_TRACE(log_target, "📄 Found JAR file: {}", name);
        // The whole name must be safe, even though only its last piece is used.
        if (!safe_paths::safe_relative(name)) return name;
        const auto slash = name.rfind('/');
        return slash == std::string::npos ? name : name.substr(slash + 1);
    });
    if (!count) return count;
    LOG_INFO(log_target, "JAR extraction completed ({} files)", count->entries);
    return count;
}

}  // namespace minecraft::downloads::forge_archive
