#pragma once
// Reading Forge and NeoForge installer archives and processor jars (libzip), and writing
// their entries into the shared folders.
//
// Every full read of an entry is checked against the CRC-32 the archive records. Entry
// names are used only when they are UTF-8. An entry is written only below its folder: a name
// that is absolute, has an empty, "." or ".." piece, or holds '\' or NUL is refused before
// anything is written, and no folder on the way may be a symbolic link. A file that already
// has the entry's size and CRC-32 is left alone (a running game may have it open); any other
// is replaced through a temporary file and a rename, so no reader sees it half-written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

struct zip;
struct zip_file;

namespace minecraft::downloads::forge_archive {

// One entry opened for reading in pieces, so its content never has to be held whole.
class EntryReader {
public:
    EntryReader(EntryReader&& other) noexcept : f_(other.f_) { other.f_ = nullptr; }
    EntryReader& operator=(EntryReader&&) = delete;
    ~EntryReader();

    // Up to `size` bytes of the content; 0 at its end. The CRC-32 mismatch of a damaged entry
    // shows as an error of the read that reaches the end.
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size);

private:
    friend class ZipArchive;
    explicit EntryReader(zip_file* f) : f_(f) {}
    zip_file* f_ = nullptr;
};

class ZipArchive {
public:
    // Io when the file cannot be opened; `fail("Failed to read JAR as ZIP: <why>")` when it is
    // no readable zip archive.
    static Result<ZipArchive> open(const std::filesystem::path& path, AppError (*fail)(std::string));

    ZipArchive(ZipArchive&& other) noexcept : z_(other.z_), path_(std::move(other.path_)) { other.z_ = nullptr; }
    ZipArchive& operator=(ZipArchive&&) = delete;
    ~ZipArchive();

    std::size_t size() const;
    // The entry's name, or why it cannot be had (not UTF-8).
    std::expected<std::string, std::string> name(std::size_t index) const;
    // The whole content, verified against the recorded CRC-32; or the reader's error.
    std::expected<std::string, std::string> read(std::size_t index) const;
    // Opens the entry without reading it (the "cannot open" failure apart from the read).
    std::expected<void, std::string> can_open(std::size_t index) const;
    // The entry opened for reading in pieces (an encrypted entry, or one of an unknown
    // compression, fails here).
    std::expected<EntryReader, std::string> open_entry(std::size_t index) const;
    // The names exactly as the central directory stores them, in entry order. The zip reader
    // turns a NUL inside a name into a blank, so names that must be checked byte for byte
    // come from here; an error when the directory does not read or disagrees with the reader.
    std::expected<std::vector<std::string>, std::string> raw_names() const;
    std::uint64_t entry_size(std::size_t index) const;
    std::uint32_t entry_crc(std::size_t index) const;
    // The Unix mode (type and permission bits) the entry records; none when the archive was
    // made on another system or records none.
    std::optional<std::uint32_t> unix_mode(std::size_t index) const;
    // The first entry named exactly `name` (raw bytes compared).
    std::optional<std::size_t> find(std::string_view name) const;

private:
    ZipArchive(zip* z, std::filesystem::path path) : z_(z), path_(std::move(path)) {}
    zip* z_ = nullptr;
    std::filesystem::path path_;
};

// The entry names of a zip file's central directory, byte for byte, in directory order.
std::expected<std::vector<std::string>, std::string> central_directory_names(const std::filesystem::path& path);

// The CRC-32 of a regular file (symbolic links are not followed); none when there is none.
std::optional<std::uint32_t> regular_file_crc32(const std::filesystem::path& path);

// The path of a relative entry name below `base`, or Download "Unsafe entry name in
// installer archive: '<name>'".
Result<std::filesystem::path> safe_target(const std::filesystem::path& base, std::string_view rel_name,
                                          std::string_view entry_name);

// Creates the folders from `base` (which must exist or is created) down to `dir`, refusing
// a symbolic link or non-folder on the way (Download naming it).
Result<void> create_folders_below(const std::filesystem::path& base, const std::filesystem::path& dir);

// Writes entry `index` to `target` (below `base`) unless the file there already has the
// entry's size and CRC-32. True when the file was (re)written.
Result<bool> write_entry(const ZipArchive& archive, std::size_t index, const std::filesystem::path& base,
                         const std::filesystem::path& target);

// Counters of one extraction, for the logs and for callers that measure rewrites.
struct ExtractCount {
    std::size_t entries = 0;  // entries that belong to the operation
    std::size_t written = 0;  // files (re)written
};

// The three extraction operations of an installer archive at `installer`.
// "data/..." files below `installer_dir`, whole names kept.
Result<ExtractCount> extract_data_folder(const std::filesystem::path& installer, const std::filesystem::path& installer_dir,
                                         std::string_view log_target);
// "maven/..." files below `libraries_dir`, leading "maven/" pieces removed.
Result<ExtractCount> extract_maven_folder(const std::filesystem::path& installer,
                                          const std::filesystem::path& libraries_dir, std::string_view log_target);
// Every "*.jar" entry into `installer_dir` under its last name piece.
Result<ExtractCount> extract_jars(const std::filesystem::path& installer, const std::filesystem::path& installer_dir,
                                  std::string_view log_target);

}  // namespace minecraft::downloads::forge_archive
