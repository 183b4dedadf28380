#include "state/profiles/linked_folders.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/path_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "state::linked_folders";

constexpr state_file::Messages kMessages{
    kTarget,
    "No record of linked folders yet",
    "Failed to parse the record of linked folders: {}",
    "Starting an empty record of linked folders",
};

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

LinkedFolders::LinkedFolders(fs::path file) : file_(std::move(file)) {}

Result<void> LinkedFolders::ensure_loaded() {
    return load_cell_.ensure([this]() -> Result<void> {
        auto doc = TRY(state_file::read_document<LinkedFoldersFile>(file_, kMessages));
        std::lock_guard lock(mu_);
        links_.clear();
        if (!doc) return {};
        const std::size_t before = doc->links.size();
        // A link that is gone no longer brings its folder in.
        for (auto& l : doc->links)
            if (is_link(l.link)) links_.push_back(std::move(l));
        if (links_.size() != before) {
            LOG_INFO(kTarget, "Dropped {} record(s) of links that no longer exist", before - links_.size());
            TRY(save_locked());
        }
        return {};
    });
}

Result<void> LinkedFolders::save_locked() {
    LinkedFoldersFile doc{links_};
    TRY(state_file::write_document(file_, TRY(jr::try_to_text(doc, true))));
    return {};
}

Result<void> LinkedFolders::record(const fs::path& link, const fs::path& target,
                                   const std::optional<fs::path>& backup) {
    TRY(ensure_loaded());
    std::error_code ec;
    const fs::path real = fs::canonical(target, ec);
    // Looked at without opening it: opening a FIFO would wait for a writer.
    struct stat st {};
    if (ec || ::stat(real.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        return Err(AppError::invalid_input(fmt::format("Not a folder or file: {}", base::debug_quoted(target))));
    const fs::path where = link.lexically_normal();
    const std::optional<std::string> aside = backup ? std::optional(backup->lexically_normal().native()) : std::nullopt;
    if (!utils::is_valid_utf8(where.native()) || !utils::is_valid_utf8(real.native()) ||
        (aside && !utils::is_valid_utf8(*aside)))
        return Err(AppError::invalid_input(
            fmt::format("A linked folder's path must be UTF-8: {}", base::debug_quoted(real))));
    std::lock_guard lock(mu_);
    // Recorded as it is already: nothing to write (a run that finds its link in place says so
    // every time).
    const LinkedFolder wanted{where.native(), real.native(), aside};
    if (std::find(links_.begin(), links_.end(), wanted) != links_.end()) return {};
    std::erase_if(links_, [&](const LinkedFolder& l) { return l.link == where.native(); });
    links_.push_back(wanted);
    LOG_INFO(kTarget, "Recorded the launcher's link {} to {}", base::debug_quoted(where), base::debug_quoted(real));
    return save_locked();
}

Result<void> LinkedFolders::forget(const fs::path& link) {
    TRY(ensure_loaded());
    const std::string where = link.lexically_normal().native();
    std::lock_guard lock(mu_);
    if (std::erase_if(links_, [&](const LinkedFolder& l) { return l.link == where; }) == 0) return {};
    return save_locked();
}

std::vector<fs::path> LinkedFolders::targets() {
    if (auto loaded = ensure_loaded(); !loaded) {
        LOG_WARN(kTarget, "The record of linked folders cannot be read: {}", loaded.error().message());
        return {};
    }
    std::lock_guard lock(mu_);
    std::vector<fs::path> out;
    for (const auto& l : links_)
        if (std::find(out.begin(), out.end(), fs::path(l.target)) == out.end()) out.emplace_back(l.target);
    return out;
}

std::optional<fs::path> LinkedFolders::target_of(const fs::path& link) {
    if (!ensure_loaded()) return std::nullopt;
    const std::string where = link.lexically_normal().native();
    std::lock_guard lock(mu_);
    for (const auto& l : links_)
        if (l.link == where) return fs::path(l.target);
    return std::nullopt;
}

std::optional<fs::path> LinkedFolders::backup_of(const fs::path& link) {
    if (!ensure_loaded()) return std::nullopt;
    const std::string where = link.lexically_normal().native();
    std::lock_guard lock(mu_);
    for (const auto& l : links_)
        if (l.link == where && l.backup) return fs::path(*l.backup);
    return std::nullopt;
}

Result<std::vector<LinkedFolder>> LinkedFolders::links_into(const fs::path& folder) {
    TRY(ensure_loaded());
    const fs::path within = folder.lexically_normal();
    std::lock_guard lock(mu_);
    std::vector<LinkedFolder> out;
    for (const auto& l : links_) {
        const fs::path target = fs::path(l.target).lexically_normal();
        if (target == within || utils::path_utils::lies_below(target, within)) out.push_back(l);
    }
    return out;
}

std::optional<std::string> LinkedFolders::gaps() {
    if (auto loaded = ensure_loaded(); !loaded) return fmt::format("it cannot be read: {}", loaded.error().message());
    const std::string aside = file_.filename().native() + ".corrupted.";
    std::error_code ec;
    for (fs::directory_iterator it(file_.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().native().starts_with(aside))
            return fmt::format("an earlier record that did not read was set aside as {}",
                               base::debug_quoted(it->path()));
    if (ec) return fmt::format("its folder cannot be listed: {}", AppError::io(ec, file_.parent_path().native()).message());
    return std::nullopt;
}

}  // namespace state
