#pragma once
// The trash: user data is never deleted directly but moved into "trash" in the game-data
// folder, one entry folder per item with a ".trashed_at" time-stamp marker; entries older
// than a maximum age are purged.
//
//   trash/<category>/<stamp>__<32 hex uuid>__<sanitised name>/<item name>
//   trash/<category>/<stamp>__<32 hex uuid>__<sanitised name>/.trashed_at

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error/app_error.hpp"

namespace utils { class Clock; }
namespace utils::rooted_dir { struct EntryAt; }

namespace utils::trash_utils {

// meta_dir/"trash"; touches nothing on disk.
std::filesystem::path get_trash_root();
// The trash root (joined with the category when given), created with its parents.
Result<std::filesystem::path> ensure_trash_dir(std::optional<std::string_view> category = std::nullopt);
// Moves a file, folder or link into a new entry of the category; returns the entry folder.
// Once the item is moved the move has succeeded: a marker that cannot be written is a warning.
// Across file systems the item is copied whole into the entry, then removed, both by descriptor
// (rooted_dir.hpp): at any depth, never following a link.
Result<std::filesystem::path> move_path_to_trash(const std::filesystem::path& path,
                                                 std::optional<std::string_view> category);
// The same for the entry of a folder already open (reached by a rooted walk): the item is moved
// from that folder, never reached by its path again.
Result<std::filesystem::path> move_entry_to_trash(const rooted_dir::EntryAt& item,
                                                  std::optional<std::string_view> category);
// A folder an operation made for itself (the claimed folder of a new profile): unless kept,
// it is moved to the trash category when the object goes, so a failed import or copy leaves
// no half-made folder behind and loses nothing for good. A failed move is logged.
class TrashUnlessKept {
public:
    TrashUnlessKept(std::filesystem::path folder, std::string category)
        : folder_(std::move(folder)), category_(std::move(category)) {}
    TrashUnlessKept(const TrashUnlessKept&) = delete;
    TrashUnlessKept& operator=(const TrashUnlessKept&) = delete;
    ~TrashUnlessKept();
    // The operation succeeded: the folder stays.
    void keep() { kept_ = true; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::string category_;
    bool kept_ = false;
};

// Undoes a move: the item of `entry` (what move_path_to_trash answered for `original`) goes
// back to `original`, never over something there; the emptied entry is removed.
Result<void> restore_from_trash(const std::filesystem::path& entry, const std::filesystem::path& original);
// Removes every entry older than `max_age` that the launcher put there; returns how many were
// removed. In the standard "meta" every entry of a category is the launcher's; in a custom game
// directory, which may have held a "trash" of the player's before, only an entry named as
// move_path_to_trash names it (is_trash_entry_name) is, and the rest is left as it is (named in
// the log). An entry's age is its marker's time, else its own change time; an empty entry named
// as move_path_to_trash names it (what a purge cut after the marker leaves) goes by the time its
// name carries. What goes is the
// folder judged (a folder put under its name meanwhile stays), its marker last: a purge cut short
// leaves an entry that still carries its time.
Result<std::uint64_t> purge_expired(std::chrono::seconds max_age);
Result<std::uint64_t> purge_expired(std::chrono::seconds max_age, utils::Clock& clock);

// Temp-profile reaping: moves the throw-away instances that earlier runs left in
// "tandelclient/temp" below the instances root into the trash category "temp-profiles".
// Only entries last changed before this process started and used by no running program
// go: a fresh instance of this run, or one whose game from an earlier run still runs, stays.
struct TempReapOptions {
    std::filesystem::path folder;
    std::chrono::system_clock::time_point process_start;
    std::function<bool(const std::filesystem::path& entry)> in_use;
};
void reap_temp_profiles(const TempReapOptions& options);

// When this process started (taken as the program loads).
std::chrono::system_clock::time_point process_start_time();
// Whether a running process has its working folder or its executable at or below `path`.
bool used_by_live_process(const std::filesystem::path& path);

// ---- pieces, exposed for tests ----

// The entry name's time stamp: "%Y%m%dT%H%M%SZ" in UTC.
std::string format_trash_stamp(std::chrono::system_clock::time_point t);
// The item name as it appears in the entry name, cut so that the entry name fits 255 bytes.
std::string sanitize_item_name(std::string_view name);
// Whether `name` is "<stamp>__<32 lower-case hex>__<item>", as the trash names its entries.
bool is_trash_entry_name(std::string_view name);
// An RFC 3339 date-time or a compact stamp; nothing for anything else (no trimming).
std::optional<std::chrono::system_clock::time_point> parse_trashed_at(std::string_view text);

inline constexpr std::size_t kEntryPrefixBytes = 16 + 2 + 32 + 2;  // stamp, "__", uuid, "__"
inline constexpr std::size_t kMaxEntryNameBytes = 255;

namespace testing {
// Replaces the rename step (to simulate a move across file systems); empty restores it.
using RenameHook = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
void set_rename_hook(RenameHook hook);
// Called by the purge with an entry's path once it judged the entry expired, before it removes
// it (to change what lies under that name meanwhile); empty restores nothing being called.
void set_judged_hook(std::function<void(const std::filesystem::path& entry)> hook);
}  // namespace testing

}  // namespace utils::trash_utils
