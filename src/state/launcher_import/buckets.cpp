/*
 * Walks the known folders and files of one game folder and turns them into a copy plan with a
 * count and size per bucket. build_plan opens the game folder once and gives each table row its
 * own Walker, which writes links, executables and notes straight into the shared plan but holds
 * its accepted files back. Those files and their bytes are merged only for a selected bucket other
 * than mods, so the totals tested against the limits come from earlier rows of the table. Folders
 * are opened relative to a folder already open, which therefore has to stay open until its
 * subfolders have been reached.
 */
#include "state/launcher_import/buckets.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "utils/import_safety.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;

namespace {

// An entry added here with a capital letter or a dot would never match, since the lookup
// lower-cases the ending and cuts the dot off.
constexpr std::string_view kExecutableExtensions[] = {"exe", "dll", "so",  "dylib", "bat", "cmd", "ps1",
                                                      "vbs", "msi", "scr", "sh",    "com", "wsf"};

struct DirCloser {
    // closedir also closes the descriptor that fdopendir took over, so nothing else may close it.
    void operator()(DIR* d) const { ::closedir(d); }
};
// An open folder shared by the entries still to be walked below it.
using SharedDir = std::shared_ptr<DIR>;

// The folder `name` of the open folder `parent` as a listing, never through a link; null when
// it is not a folder itself (or no longer one) or cannot be opened.
SharedDir open_dir_at(int parent, const std::string& name) {
    // O_NOFOLLOW with O_DIRECTORY makes the open itself refuse a link or a plain file, so an entry
    // swapped after the caller's stat is still not followed.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor; after a failure it is still ours and would leak
    // if not closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return nullptr;
    }
    return SharedDir(dir, DirCloser{});
}

// A disabled mod counts as a jar too: "Foo.JAR.disabled" is lower-cased and matches the second
// ending.
bool is_jar_name(std::string_view name) {
    const std::string lower = utils::ascii_lowercase(name);
    return lower.ends_with(".jar") || lower.ends_with(".jar.disabled");
}

// The files below an open folder (links not followed), to `depth_left` levels of folders.
std::uint64_t count_files(const SharedDir& dir, std::uint32_t depth_left) {
    std::uint64_t n = 0;
    // Folder names are copied because a dirent is valid only until the next readdir on the same
    // stream.
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) folders.emplace_back(name);
        else if (!S_ISLNK(st.st_mode)) ++n;
    }
    // At 0 the files directly in this folder still count, but its subfolders are not entered.
    if (depth_left == 0) return n;
    for (const auto& name : folders)
        if (auto sub = open_dir_at(::dirfd(dir.get()), name)) n += count_files(sub, depth_left - 1);
    return n;
}

// One bucket's walk: its own accepted files, and the plan's lists.
class Walker {
public:
    Walker(CopyPlan& plan, const PlanLimits& limits, bool executables_allowed, bool selected, bool mods)
        : plan_(plan), limits_(limits), executables_allowed_(executables_allowed), selected_(selected), mods_(mods) {}

    // Records an executable before the limits are tested, so it is listed even when it is not
    // planned or its bucket is not selected. A file that would exceed a limit is passed over
    // without ending the walk, and a smaller one after it may still fit.
    void offer_file(const fs::path& source, const fs::path& relative, std::string_view name, std::uint64_t size) {
        if (has_executable_extension(name)) {
            plan_.executables.push_back(utils::path_text(relative));
            if (!executables_allowed_) return;
        }
        // Adds this bucket's own tally to what earlier selected buckets put in the plan. With
        // max_files at 200,000 and 150,000 files already planned, this bucket can accept 50,000;
        // reaching max_bytes exactly is still allowed.
        if (count_ + plan_.files.size() >= limits_.max_files ||
            plan_.total_bytes + bytes_ + size > limits_.max_bytes) {
            plan_.truncated = true;
            return;
        }
        bytes_ += size;
        ++count_;
        files_.push_back({source, relative, size});
    }

    // Walks the folder `name` of the open game folder; `source` is its path (for the plan's
    // source paths only: nothing is opened by path).
    void walk(const SharedDir& game, const std::string& name, const fs::path& source) {
        struct Item {
            SharedDir parent;
            std::string name;
            fs::path source;
            fs::path relative;
            std::uint32_t depth;
        };
        // An explicit stack replaces recursion, and the folder pushed last is walked first. The
        // bucket's own folder has depth 0, so with max_depth 32 a folder at depth 32 is still read
        // and one at 33 is only noted.
        std::vector<Item> stack{{game, name, source, fs::path(name), 0}};
        while (!stack.empty()) {
            Item item = std::move(stack.back());
            stack.pop_back();
            if (item.depth > limits_.max_depth) {
                plan_.skipped.push_back("too_deep:" + utils::path_text(item.relative));
                continue;
            }
            const SharedDir dir = open_dir_at(::dirfd(item.parent.get()), item.name);
            if (!dir) {
                // Made a link since it was seen: listed like every other link, never followed.
                if (utils::rooted_dir::is_link_at(::dirfd(item.parent.get()), item.name))
                    plan_.symlinks.push_back(utils::path_text(item.relative));
                continue;
            }
            // Drops this item's hold on the parent as soon as its own folder is open. The parent's
            // descriptor closes once no waiting sibling shares it, which keeps the number of open
            // folders down during a long walk.
            item.parent.reset();
            for (;;) {
                const dirent* entry = ::readdir(dir.get());
                if (!entry) break;
                const std::string_view entry_name = entry->d_name;
                if (entry_name == "." || entry_name == "..") continue;
                if (!utils::is_valid_utf8(entry_name)) {
                    // The note carries the containing folder's path, because the entry's own name
                    // is not valid text.
                    plan_.skipped.push_back("unreadable_name:" + utils::path_text(item.relative));
                    continue;
                }
                struct stat st {};
                // A failed stat does not end the entry here: a refused name is still noted below,
                // but st may be used only when known is true.
                const bool known = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                fs::path rel = item.relative / std::string(entry_name);
                if (!utils::import_safety::safe_file_component(entry_name)) {
                    plan_.skipped.push_back("unsafe_name:" + std::string(entry_name));
                    if (known) leave_out(dir, entry_name, rel, st, item.depth);
                    continue;
                }
                if (!known) continue;
                fs::path path = item.source / std::string(entry_name);
                if (S_ISDIR(st.st_mode))
                    stack.push_back({dir, std::string(entry_name), std::move(path), std::move(rel), item.depth + 1});
                else if (S_ISLNK(st.st_mode)) plan_.symlinks.push_back(utils::path_text(rel));
                else offer_file(path, rel, entry_name, static_cast<std::uint64_t>(st.st_size));
            }
        }
    }

    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t count() const { return count_; }
    // Empties the file list, so call it once; bytes() and count() are kept separately and stay
    // valid afterwards.
    std::vector<PlannedFile> take_files() { return std::move(files_); }

private:
    // A refused name in a selected bucket: the import leaves the entry out, and says so. In
    // the mods bucket only the jars the discovery would find count (the rest is never copied).
    void leave_out(const SharedDir& dir, std::string_view name, const fs::path& relative, const struct stat& st,
                   std::uint32_t depth) {
        if (!selected_ || S_ISLNK(st.st_mode)) return;
        const bool folder = S_ISDIR(st.st_mode);
        // The depth is that of the containing folder: 0 is the mods folder itself and 1 a folder
        // directly in it. Jars deeper than that, other files and whole folders are not reported.
        if (mods_ && (folder || depth > 1 || !is_jar_name(name))) return;
        LeftOut out{utils::path_text(relative), folder, folder ? 0u : 1u};
        // Counts as deep as the walk would have gone. With max_depth 32 and a refused folder found
        // at depth 0, the folder itself sits at depth 1 and 31 more levels reach depth 32.
        if (folder)
            if (auto sub = open_dir_at(::dirfd(dir.get()), std::string(name)))
                out.files = count_files(sub, limits_.max_depth > depth ? limits_.max_depth - depth - 1 : 0);
        plan_.left_out.push_back(std::move(out));
    }

    CopyPlan& plan_;
    const PlanLimits& limits_;
    bool executables_allowed_;
    bool selected_;
    bool mods_;
    std::vector<PlannedFile> files_;
    std::uint64_t bytes_ = 0;
    std::uint64_t count_ = 0;
};

// Folders directly inside the folder `name` of the open game folder (their own type); 0 when
// it cannot be listed.
std::uint64_t count_subfolders(const SharedDir& game, const std::string& name) {
    // Opens its own stream instead of sharing the walk's, since a stream has a single read
    // position and the walk has already used its own up.
    const SharedDir dir = open_dir_at(::dirfd(game.get()), name);
    if (!dir) return 0;
    std::uint64_t n = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) ++n;
    }
    return n;
}

}  // namespace

// Row order matters: build_plan fills the limits in this order, so earlier selected buckets are
// served first. The name is also the key that includes() looks up and the plan reports.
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
    // A leading dot alone is no extension, so ".sh" is not a program while "run.SH" is. Only the
    // last ending counts: "a.exe.txt" is not matched.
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
    // The game folder itself is the caller's choice (its adapter checked it); below it nothing
    // is reached through a link.
    SharedDir game;
    if (DIR* dir = ::opendir(game_dir.c_str())) game = SharedDir(dir, DirCloser{});
    for (const auto& row : buckets()) {
        const bool selected = includes(selection, row.name);
        Walker walker(plan, limits, selection.allowExecutableContent, selected, row.name == "mods");
        std::uint64_t worlds = 0;
        for (const auto entry : row.entries) {
            // Without an open game folder every bucket is still reported, with zero counts.
            if (!game) break;
            const std::string name(entry);
            struct stat st {};
            // An entry that does not exist is normal, as few instances have all of them.
            if (::fstatat(::dirfd(game.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const fs::path path = game_dir / name;
            if (S_ISDIR(st.st_mode)) {
                walker.walk(game, name, path);
                if (row.counts_subfolders) worlds += count_subfolders(game, name);
            } else if (S_ISLNK(st.st_mode)) {
                plan.symlinks.emplace_back(entry);
            } else {
                walker.offer_file(path, fs::path(name), entry, static_cast<std::uint64_t>(st.st_size));
            }
        }
        // Unselected buckets and mods are reported with their sizes as well. For saves the count
        // is the number of worlds, not of files.
        plan.buckets.push_back(ContentBucket{std::string(row.name), row.counts_subfolders ? worlds : walker.count(),
                                             walker.bytes(), includes(defaults, row.name)});
        // Only here do the plan's totals grow, so the files of an unselected bucket or of mods use
        // up none of the limits for later buckets.
        if (row.name != "mods" && selected) {
            plan.total_bytes += walker.bytes();
            auto files = walker.take_files();
            plan.files.insert(plan.files.end(), std::make_move_iterator(files.begin()),
                              std::make_move_iterator(files.end()));
        }
    }
    // unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(plan.executables.begin(), plan.executables.end());
    plan.executables.erase(std::unique(plan.executables.begin(), plan.executables.end()), plan.executables.end());
    std::sort(plan.symlinks.begin(), plan.symlinks.end());
    return plan;
}

}  // namespace state::launcher_import
