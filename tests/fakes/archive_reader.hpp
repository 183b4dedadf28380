#pragma once
// Reads back a zip a test made the program write: every entry in archive order with its
// compression method and contents.

#include <zip.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fakes {

struct ArchiveEntry {
    std::string name;
    zip_uint16_t method = 0;
    std::string bytes;
};

// Empty when the file is not a readable, consistent zip.
inline std::vector<ArchiveEntry> read_archive(const std::filesystem::path& path) {
    std::vector<ArchiveEntry> out;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) return out;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        ArchiveEntry e{st.name, st.comp_method, std::string(st.size, '\0')};
        if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(f, e.bytes.data(), st.size);
            zip_fclose(f);
        }
        out.push_back(std::move(e));
    }
    zip_close(z);
    return out;
}

// Entry name -> contents.
inline std::map<std::string, std::string> archive_contents(const std::filesystem::path& path) {
    std::map<std::string, std::string> out;
    for (auto& e : read_archive(path)) out[e.name] = std::move(e.bytes);
    return out;
}

}  // namespace fakes
