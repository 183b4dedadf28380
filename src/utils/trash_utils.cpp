#include "utils/trash_utils.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/instant.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/runtime.hpp"
#include "utils/utf8_utils.hpp"
#include "base/uuid.hpp"

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace utils::trash_utils {
namespace {

constexpr const char* kTarget = "utils::trash_utils";

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}
testing::RenameHook& hook() {
    static testing::RenameHook h;
    return h;
}

std::error_code rename_entry(const rooted_dir::EntryAt& from, const rooted_dir::EntryAt& to) {
    {
        std::lock_guard lock(hook_mutex());
        if (hook()) return hook()(from.shown, to.shown);
    }
    if (::renameat(from.dir, from.name.c_str(), to.dir, to.name.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

std::string text(const fs::path& p) { return utf8_lossy(p.native()); }

// The name an item keeps inside its trash entry.
std::string trashed_item_name(const fs::path& path) {
    fs::path last = path.filename();
    if (last.empty()) last = path.parent_path().filename();
    return !last.empty() && is_valid_utf8(last.native()) ? last.native() : "unknown";
}

// The compact marker form "20240501T100000Z" as the RFC 3339 text of the same instant
// ("2024-05-01T10:00:00Z"); nullopt for any other shape.
std::optional<std::string> compact_as_rfc3339(std::string_view s) {
    if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    return fmt::format("{}-{}-{}T{}:{}:{}Z", s.substr(0, 4), s.substr(4, 2), s.substr(6, 2), s.substr(9, 2),
                       s.substr(11, 2), s.substr(13, 2));
}

// The time the marker ".trashed_at" of the open entry folder names; none when it is missing,
// not a regular file or unreadable. Never read through a link.
std::optional<system_clock::time_point> marker_time_at(int entry) {
    const rooted_dir::UniqueFd fd(::openat(entry, ".trashed_at", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    char buf[128];
    ssize_t n;
    do {
        n = ::read(fd.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    return parse_trashed_at(utf8_lossy(std::string_view(buf, static_cast<std::size_t>(n))));
}

system_clock::time_point changed_at(const struct stat& st) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool is_lower_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the trash of the game-data folder `custom` names (none: the standard one) is the one
// in the standard "meta" of the launcher root: all it holds is the launcher's, entries of earlier
// versions included. A custom game directory is a folder the player chose, which may have held
// a "trash" of their own before.
bool trash_in_launcher_root(const std::optional<fs::path>& custom, const fs::path& standard) {
    if (!custom) return true;
    std::error_code ec;
    return custom->lexically_normal() == standard.lexically_normal() || fs::equivalent(*custom, standard, ec);
}

std::mutex& judged_hook_mutex() {
    static std::mutex m;
    return m;
}
std::function<void(const fs::path&)>& judged_hook() {
    static std::function<void(const fs::path&)> h;
    return h;
}

// Removes the expired entry `entry`, judged as the folder `judged`: only when the folder found
// under its name now is that one, and its marker last, so that an entry a purge cut short still
// carries its time and goes at the next start rather than being dated anew by its folder's time.
Result<void> remove_entry(const rooted_dir::EntryAt& entry, const struct stat& judged) {
    const auto folder = TRY(rooted_dir::open_folder_at(entry));
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return Err(AppError::io_errno(errno, entry.shown));
    if (st.st_dev != judged.st_dev || st.st_ino != judged.st_ino)
        return Err(AppError::other(fmt::format("'{}' is no longer the folder that was judged", entry.shown)));
    TRY(rooted_dir::may_remove_at(entry));
    for (const auto& item : TRY(rooted_dir::list_at(folder.get(), entry.shown)))
        if (item.name != ".trashed_at")
            TRY(rooted_dir::remove_tree_at({folder.get(), item.name, rooted_dir::shown_in(entry.shown, item.name)}));
    TRY(rooted_dir::remove_tree_at({folder.get(), ".trashed_at", rooted_dir::shown_in(entry.shown, ".trashed_at")}));
    if (::unlinkat(entry.dir, entry.name.c_str(), AT_REMOVEDIR) != 0) return Err(AppError::io_errno(errno, entry.shown));
    return {};
}

}  // namespace

fs::path get_trash_root() { return config::meta_dir() / "trash"; }

Result<fs::path> ensure_trash_dir(std::optional<std::string_view> category) {
    fs::path dir = get_trash_root();
    if (category) dir /= fs::path(std::string(*category));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err(AppError::io(ec, dir.native()));
    return dir;
}

std::string format_trash_stamp(system_clock::time_point t) {
    const std::time_t secs = system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

std::string sanitize_item_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (std::string_view("/?<>\\:*|\"").find(static_cast<char>(b)) != std::string_view::npos) continue;
        if (b < 0x20) continue;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < name.size()) {
            const auto b1 = static_cast<unsigned char>(name[i + 1]);
            if (b1 >= 0x80 && b1 <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(b));
    }
    if (out.find_first_not_of('.') == std::string::npos) out.clear();
    // The whole entry name must fit the file system's 255-byte name limit.
    return std::string(utf8_prefix(out, kMaxEntryNameBytes - kEntryPrefixBytes));
}

bool is_trash_entry_name(std::string_view name) {
    if (name.size() < kEntryPrefixBytes) return false;
    return compact_as_rfc3339(name.substr(0, 16)).has_value() && name.substr(16, 2) == "__" &&
           is_lower_hex(name.substr(18, 32)) && name.substr(50, 2) == "__";
}

std::optional<system_clock::time_point> parse_trashed_at(std::string_view text) {
    auto t = utils::parse_rfc3339(text);
    if (!t) {
        const auto compact = compact_as_rfc3339(text);
        if (!compact) return std::nullopt;
        t = utils::parse_rfc3339(*compact);
        if (!t) return std::nullopt;
    }
    // Whole seconds: the age of a trashed item is counted in days.
    return system_clock::time_point(std::chrono::seconds(t->seconds));
}

Result<fs::path> move_path_to_trash(const fs::path& path, std::optional<std::string_view> category) {
    struct stat src {};
    if (::lstat(path.c_str(), &src) != 0)  // a dangling link still exists and is trashed as a link
        return Err(AppError::other(fmt::format("Source path does not exist: {}", text(path))));
    const auto item = TRY(rooted_dir::open_entry(path));
    return move_entry_to_trash(item.at(), category);
}

Result<fs::path> move_entry_to_trash(const rooted_dir::EntryAt& item, std::optional<std::string_view> category) {
    if (!rooted_dir::stat_at(item.dir, item.name))
        return Err(AppError::other(fmt::format("Source path does not exist: {}", text(item.shown))));

    const fs::path category_dir = TRY(ensure_trash_dir(category));
    const auto now = system_clock::now();
    const std::string stamp = format_trash_stamp(now);
    const std::string item_name = trashed_item_name(fs::path(item.name));
    const std::string entry_name =
        fmt::format("{}__{}__{}", stamp, base::Uuid::new_v4().to_simple_string(), sanitize_item_name(item_name));

    const fs::path entry = category_dir / entry_name;
    std::error_code ec;
    fs::create_directories(entry, ec);
    if (ec) return Err(AppError::io(ec, entry.native()));
    const rooted_dir::UniqueFd entry_dir(::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!entry_dir) return Err(AppError::io_errno(errno, entry.native()));
    const rooted_dir::EntryAt destination{entry_dir.get(), item_name, entry / item_name};

    if (auto rec = rename_entry(item, destination); !rec) {
        LOG_INFO(kTarget, "Moved '{}' to trash at '{}'", text(item.shown), text(destination.shown));
    } else {
        LOG_WARN(kTarget, "Rename failed moving to trash ({}). Falling back to copy+remove: {}", text(item.shown),
                 rec.message());
        // Copied whole first, by descriptor and without following a link; only then does the item
        // go. An item its folder does not let go is not copied at all.
        if (auto may = rooted_dir::may_remove_at(item); !may) {
            ::rmdir(entry.c_str());  // made for the item, still empty
            return Err(std::move(may).error());
        }
        if (auto copied = rooted_dir::copy_tree_at(item, destination); !copied) {
            LOG_ERROR(kTarget, "Failed to copy '{}' to trash '{}': {}", text(item.shown), text(destination.shown),
                      copied.error().message());
            return Err(std::move(copied).error());
        }
        TRY(rooted_dir::remove_tree_at(item));
    }

    // The item is in the trash already: a marker that cannot be written (a full disk) costs
    // only the exact age, which the purge then takes from the entry's own time.
    std::ofstream marker(entry / ".trashed_at", std::ios::binary | std::ios::trunc);
    marker << stamp;
    marker.close();
    if (!marker) LOG_WARN(kTarget, "Failed to write trash marker in {}; the item is trashed without it", text(entry));
    return entry;
}

TrashUnlessKept::~TrashUnlessKept() {
    if (kept_) return;
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0) return;  // never made, or gone already
    if (auto moved = move_path_to_trash(folder_, category_); !moved)
        LOG_WARN(kTarget, "Failed to move the folder of a failed operation {} to the trash: {}", text(folder_),
                 moved.error().message());
    else
        LOG_INFO(kTarget, "Moved the folder of a failed operation to the trash: {}", text(folder_));
}

Result<void> restore_from_trash(const fs::path& entry, const fs::path& original) {
    const fs::path item = entry / trashed_item_name(original);
    if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        LOG_ERROR(kTarget, "Failed to put '{}' back from the trash at '{}': {}", text(original), text(item),
                  std::error_code(err, std::generic_category()).message());
        return Err(AppError::io_errno(err, original.native()));
    }
    std::error_code ec;
    fs::remove(entry / ".trashed_at", ec);
    fs::remove(entry, ec);  // only when nothing else is in it
    LOG_INFO(kTarget, "Put '{}' back from the trash", text(original));
    return {};
}

Result<std::uint64_t> purge_expired(std::chrono::seconds max_age) { return purge_expired(max_age, utils::real_clock()); }

Result<std::uint64_t> purge_expired(std::chrono::seconds max_age, utils::Clock& clock) {
    // The game-data folder as configured now, read once: which trash, and whose it is.
    const auto custom = config::custom_game_dir();
    const fs::path standard = config::standard_meta_dir();
    const fs::path root = (custom ? *custom : standard) / "trash";
    // The trash folder as its path leads (the trash's own moves go there too); below it the
    // walk holds each folder it stands in and follows no link.
    const rooted_dir::UniqueFd trash(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!trash) {
        if (errno == ENOENT) return std::uint64_t{0};
        return Err(AppError::io_errno(errno, root.native()));
    }
    const bool all_own = trash_in_launcher_root(custom, standard);
    std::uint64_t removed = 0;
    std::vector<std::string> left;  // the first few entries the launcher did not make, left as they are
    std::size_t left_count = 0;
    for (const auto& category : TRY(rooted_dir::list_at(trash.get(), root))) {
        if (category.kind != rooted_dir::DirEntry::Kind::Folder) continue;
        const rooted_dir::EntryAt category_at{trash.get(), category.name, rooted_dir::shown_in(text(root), category.name)};
        auto folder = rooted_dir::open_folder_at(category_at);
        if (!folder) {
            LOG_WARN(kTarget, "Failed to read the trash category '{}': {}", category_at.shown, folder.error().message());
            continue;
        }
        auto entries = rooted_dir::list_at(folder->get(), category_at.shown);
        if (!entries) {
            LOG_WARN(kTarget, "Failed to read the trash category '{}': {}", category_at.shown, entries.error().message());
            continue;
        }
        for (const auto& item : *entries) {
            if (item.kind != rooted_dir::DirEntry::Kind::Folder) continue;
            const rooted_dir::EntryAt entry{folder->get(), item.name, rooted_dir::shown_in(category_at.shown, item.name)};
            if (!all_own && !is_trash_entry_name(item.name)) {
                if (++left_count <= 10) left.push_back(entry.shown);
                continue;
            }
            auto opened = rooted_dir::open_folder_at(entry);
            struct stat st {};
            if (!opened || ::fstat(opened->get(), &st) != 0) {
                LOG_WARN(kTarget, "Failed to determine age for trashed item '{}': {}", entry.shown,
                         opened ? std::string(std::strerror(errno)) : opened.error().message());
                continue;
            }
            // The marker's time, else the folder's own. An entry emptied by a purge cut after its
            // marker went, before the folder did, goes by the same instant as its name carries.
            auto when = marker_time_at(opened->get());
            if (!when && is_trash_entry_name(item.name))
                if (const auto inside = rooted_dir::list_at(opened->get(), entry.shown); inside && inside->empty())
                    when = parse_trashed_at(item.name.substr(0, 16));
            if (!when) when = changed_at(st);
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - *when);
            if (age <= max_age) continue;
            {
                std::function<void(const fs::path&)> h;
                {
                    std::lock_guard lock(judged_hook_mutex());
                    h = judged_hook();
                }
                if (h) h(root / category.name / item.name);
            }
            if (auto purged = remove_entry(entry, st); !purged) {
                LOG_WARN(kTarget, "Failed to purge trashed item '{}': {}", entry.shown, purged.error().message());
                continue;
            }
            LOG_INFO(kTarget, "Purged trashed item: {}", entry.shown);
            ++removed;
        }
    }
    if (left_count > 0)
        LOG_INFO(kTarget, "Left {} folder(s) in the trash of the custom game directory as they are: the launcher did not "
                          "put them there ({}{})",
                 left_count, fmt::join(left, ", "), left_count > left.size() ? ", ..." : "");
    return removed;
}

namespace {
// Initialised while the program loads, before anything can make a temp instance.
const system_clock::time_point g_process_start = system_clock::now();

bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}
}  // namespace

system_clock::time_point process_start_time() { return g_process_start; }

bool used_by_live_process(const fs::path& path) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Its working folder, or the program it runs (a companion client started from its
        // release folder; a replaced file reads with " (deleted)" after its name).
        for (const char* link : {"cwd", "exe"}) {
            std::error_code lec;
            const fs::path at = fs::read_symlink(it->path() / link, lec);
            if (!lec && within(at, target)) return true;
        }
    }
    return false;
}

void reap_temp_profiles(const TempReapOptions& options) {
    std::error_code ec;
    fs::directory_iterator it(options.folder, ec);
    if (ec) return;
    // The listing is taken first: the moves change the folder being listed.
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::uint64_t swept = 0;
    for (const fs::path& entry : entries) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) continue;
        const auto changed = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (changed >= options.process_start) {
            LOG_DEBUG(kTarget, "[temp-reap] keeping {}: changed after this launcher started", text(entry));
            continue;
        }
        if (options.in_use && options.in_use(entry)) {
            LOG_DEBUG(kTarget, "[temp-reap] keeping {}: a running game uses it", text(entry));
            continue;
        }
        if (auto moved = move_path_to_trash(entry, "temp-profiles"); !moved) {
            LOG_WARN(kTarget, "[temp-reap] failed to trash {}: {}", text(entry), moved.error().message());
            continue;
        }
        ++swept;
    }
    if (swept > 0) LOG_INFO(kTarget, "[temp-reap] swept {} temp profile(s) into trash", swept);
}

namespace testing {
void set_rename_hook(RenameHook h) {
    std::lock_guard lock(hook_mutex());
    hook() = std::move(h);
}
void set_judged_hook(std::function<void(const fs::path& entry)> h) {
    std::lock_guard lock(judged_hook_mutex());
    judged_hook() = std::move(h);
}
}  // namespace testing

}  // namespace utils::trash_utils
