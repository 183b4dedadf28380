#include "state/launcher_import/buckets.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "utils/import_safety.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExecutableExtensions[] = {"exe", "dll", "so",  "dylib", "bat", "cmd", "ps1",
                                                      "vbs", "msi", "scr", "sh",    "com", "wsf"};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// One bucket's walk: its own accepted files, and the plan's lists.
class Walker {
public:
    Walker(CopyPlan& plan, const PlanLimits& limits, bool executables_allowed)
        : plan_(plan), limits_(limits), executables_allowed_(executables_allowed) {}

    void offer_file(const fs::path& source, const fs::path& relative, std::string_view name, std::uint64_t size) {
        if (has_executable_extension(name)) {
            plan_.executables.push_back(utils::path_text(relative));
            if (!executables_allowed_) return;
        }
        if (count_ + plan_.files.size() >= limits_.max_files ||
            plan_.total_bytes + bytes_ + size > limits_.max_bytes) {
            plan_.truncated = true;
            return;
        }
        bytes_ += size;
        ++count_;
        files_.push_back({source, relative, size});
    }

    void walk(const fs::path& folder, const fs::path& relative) {
        struct Item {
            fs::path path;
            fs::path relative;
            std::uint32_t depth;
        };
        std::vector<Item> stack{{folder, relative, 0}};
        while (!stack.empty()) {
            Item item = std::move(stack.back());
            stack.pop_back();
            if (item.depth > limits_.max_depth) {
                plan_.skipped.push_back("too_deep:" + utils::path_text(item.relative));
                continue;
            }
            std::unique_ptr<DIR, DirCloser> dir(::opendir(item.path.c_str()));
            if (!dir) continue;
            for (;;) {
                const dirent* entry = ::readdir(dir.get());
                if (!entry) break;
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                if (!utils::is_valid_utf8(name)) {
                    plan_.skipped.push_back("unreadable_name:" + utils::path_text(item.relative));
                    continue;
                }
                if (!utils::import_safety::safe_file_component(name)) {
                    plan_.skipped.push_back("unsafe_name:" + std::string(name));
                    continue;
                }
                struct stat st {};
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                fs::path path = item.path / std::string(name);
                fs::path rel = item.relative / std::string(name);
                if (S_ISDIR(st.st_mode)) stack.push_back({std::move(path), std::move(rel), item.depth + 1});
                else if (S_ISLNK(st.st_mode)) plan_.symlinks.push_back(utils::path_text(rel));
                else offer_file(path, rel, name, static_cast<std::uint64_t>(st.st_size));
            }
        }
    }

    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t count() const { return count_; }
    std::vector<PlannedFile> take_files() { return std::move(files_); }

private:
    CopyPlan& plan_;
    const PlanLimits& limits_;
    bool executables_allowed_;
    std::vector<PlannedFile> files_;
    std::uint64_t bytes_ = 0;
    std::uint64_t count_ = 0;
};

// Folders directly inside `folder` (their own type); 0 when it cannot be listed.
std::uint64_t count_subfolders(const fs::path& folder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return 0;
    std::uint64_t n = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) ++n;
    }
    return n;
}

}  // namespace

const std::vector<BucketRow>& buckets() {
    static const std::vector<BucketRow> rows = {
        {"mods", {"mods"}, &ImportSelection::mods, false},
        {"config", {"config", "defaultconfigs", "kubejs", "scripts", "patchouli_books"}, &ImportSelection::config, false},
        {"options", {"options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat"}, &ImportSelection::options, false},
        {"saves", {"saves"}, &ImportSelection::saves, true},
        {"resourcepacks", {"resourcepacks"}, &ImportSelection::resourcepacks, false},
        {"shaderpacks", {"shaderpacks"}, &ImportSelection::shaderpacks, false},
        {"screenshots", {"screenshots"}, &ImportSelection::screenshots, false},
    };
    return rows;
}

bool has_executable_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = utils::ascii_lowercase(file_name.substr(dot + 1));
    return std::find(std::begin(kExecutableExtensions), std::end(kExecutableExtensions), ext) !=
           std::end(kExecutableExtensions);
}

bool includes(const ImportSelection& selection, std::string_view bucket) {
    for (const auto& row : buckets())
        if (row.name == bucket) return selection.*(row.flag);
    return false;
}

CopyPlan build_plan(const fs::path& game_dir, const ImportSelection& selection, const ImportSelection& defaults,
                    const PlanLimits& limits) {
    CopyPlan plan;
    for (const auto& row : buckets()) {
        Walker walker(plan, limits, selection.allowExecutableContent);
        std::uint64_t worlds = 0;
        for (const auto entry : row.entries) {
            const fs::path path = game_dir / std::string(entry);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                walker.walk(path, fs::path(std::string(entry)));
                if (row.counts_subfolders) worlds += count_subfolders(path);
            } else if (S_ISLNK(st.st_mode)) {
                plan.symlinks.emplace_back(entry);
            } else {
                walker.offer_file(path, fs::path(std::string(entry)), entry, static_cast<std::uint64_t>(st.st_size));
            }
        }
        plan.buckets.push_back(ContentBucket{std::string(row.name), row.counts_subfolders ? worlds : walker.count(),
                                             walker.bytes(), includes(defaults, row.name)});
        if (row.name != "mods" && includes(selection, row.name)) {
            plan.total_bytes += walker.bytes();
            auto files = walker.take_files();
            plan.files.insert(plan.files.end(), std::make_move_iterator(files.begin()),
                              std::make_move_iterator(files.end()));
        }
    }
    std::sort(plan.executables.begin(), plan.executables.end());
    plan.executables.erase(std::unique(plan.executables.begin(), plan.executables.end()), plan.executables.end());
    std::sort(plan.symlinks.begin(), plan.symlinks.end());
    return plan;
}

}  // namespace state::launcher_import
