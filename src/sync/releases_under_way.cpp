#include "sync/releases_under_way.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "state/sync_packs/sync_pack_paths.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/json_record.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::releases_under_way {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "sync::releases_under_way";
// A few entries at a time (one per link a deletion is releasing): far below this, which only
// keeps a damaged file from being read whole.
constexpr std::uint64_t kFileLimit = 4ull * 1024 * 1024;

// Every read-modify-write of the file: deletions of two packs may run at once.
std::mutex& FILE_LOCK() {
    static std::mutex lock;
    return lock;
}

struct Line {
    std::string pack_id;
    std::string link;
    static constexpr std::string_view json_name = "ReleaseUnderWay";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("pack_id", &Line::pack_id), jr::required("link", &Line::link)};
    }
};

struct File {
    std::vector<Line> links;
    static constexpr std::string_view json_name = "ReleasesUnderWay";
    static constexpr auto json_fields() { return jr::Fields{jr::optional("links", &File::links, jr::NotNullable)}; }
};

// 'the record of releases under way "<path>" could not be <done>: <why>'.
std::string record_failure(std::string_view done, const AppError& why) {
    return fmt::format("the record of releases under way {} could not be {}: {}",
                       base::debug_quoted(utils::path_text(file())), done, why.own_text());
}

std::vector<Release> load() {
    auto text = utils::file_utils::read_regular_file(file(), kFileLimit);
    if (!text) {
        if (text.error().os_error() != ENOENT) LOG_WARN(kTarget, "{}, it names none", record_failure("read", text.error()));
        return {};
    }
    auto doc = jr::from_text<File>(*text);
    if (!doc) {
        LOG_WARN(kTarget, "The record of releases under way does not read, it names none: {}",
                 jr::reader_message(doc.error()));
        return {};
    }
    std::vector<Release> out;
    for (auto& line : doc->links)
        if (const auto id = base::Uuid::parse(line.pack_id); id && fs::path(line.link).is_absolute())
            out.push_back(Release{*id, fs::path(std::move(line.link))});
    return out;
}

// Replaces the file whole; with nothing left to name, removes it.
Result<void> write_record(const std::vector<Release>& releases) {
    if (releases.empty()) {
        if (::unlink(file().c_str()) != 0 && errno != ENOENT) return Err(AppError::io_errno(errno));
        return {};
    }
    File doc;
    for (const auto& r : releases) doc.links.push_back(Line{r.pack_id.to_string(), r.link.native()});
    return utils::file_utils::write_atomic(file(), TRY(jr::try_to_text(doc, /*pretty=*/true)));
}

// write_record, its failure worded as the record's own.
Result<void> save(const std::vector<Release>& releases) {
    if (auto saved = write_record(releases); !saved)
        return Err(AppError::other(record_failure("written", saved.error())));
    return {};
}

void save_logged(const std::vector<Release>& releases) {
    if (auto saved = save(releases); !saved) LOG_WARN(kTarget, "{}", saved.error().message());
}

}  // namespace

fs::path file() { return paths::sync_packs_root() / "releases_under_way.json"; }

Result<void> begin(const Release& release) {
    // A path the record cannot hold as text is not written down: what a kill leaves beside that
    // link stays, as it would without the record.
    if (!utils::is_valid_utf8(release.link.native())) {
        LOG_WARN(kTarget, "Not writing down the release of {}, whose path is not UTF-8",
                 utils::path_text(release.link));
        return {};
    }
    std::lock_guard lock(FILE_LOCK());
    std::vector<Release> releases = load();
    if (std::find(releases.begin(), releases.end(), release) != releases.end()) return {};
    releases.push_back(release);
    return save(releases);
}

void end(const Release& release) { forget({release}); }

std::vector<Release> under_way(const std::optional<base::Uuid>& pack_id) {
    std::lock_guard lock(FILE_LOCK());
    std::vector<Release> releases = load();
    if (pack_id) std::erase_if(releases, [&](const Release& r) { return r.pack_id != *pack_id; });
    return releases;
}

void forget(const std::vector<Release>& done) {
    if (done.empty()) return;
    std::lock_guard lock(FILE_LOCK());
    std::vector<Release> releases = load();
    const std::size_t before = releases.size();
    std::erase_if(releases, [&](const Release& r) { return std::find(done.begin(), done.end(), r) != done.end(); });
    if (releases.size() != before) save_logged(releases);
}

}  // namespace sync_packs::releases_under_way
