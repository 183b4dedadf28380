// Replacing one file (a mod jar, a resource, shader or data pack) by a download, in an order
// that never leaves the folder with neither: the download takes its final name first, and the
// old files go to the trash after. Each step is written to a journal first, so that a
// replacement the process did not live to finish is finished, or undone, at the next start.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "base/uuid.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/import_safety.hpp"
#include "utils/path_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;

namespace utils::path_utils {
namespace {

constexpr const char* kTarget = "utils::path_utils";
constexpr std::uint64_t kMaxJournalBytes = 1024 * 1024;

std::function<void(std::string_view)>& step_hook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}
void reached(std::string_view step) {
    if (step_hook()) step_hook()(step);
}

bool lexists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// What one replacement writes ahead of its steps: where it works, and how far it got.
//   "downloading"  the download may lie at `temp`; nothing else has changed
//   "placing"      the download (SHA-1 `sha1`) is renamed to `target`, or swapped with what
//                  lay there (`exchange`: that then lies at `temp`)
//   "placed"       the download is at `target`; the old files go to the trash
struct Replacement {
    fs::path folder;
    std::string temp;
    std::string target;
    std::vector<fs::path> olds;
    std::string category;
    std::string step = "downloading";
    std::string sha1;
    bool exchange = false;

    fs::path temp_path() const { return folder / temp; }
    fs::path target_path() const { return folder / target; }
};

Result<void> write_journal(const fs::path& file, const Replacement& r) {
    nlohmann::json olds = nlohmann::json::array();
    for (const auto& old : r.olds) olds.push_back(path_text(old));
    const nlohmann::json doc{{"folder", path_text(r.folder)}, {"temp", r.temp},   {"target", r.target},
                             {"olds", std::move(olds)},        {"category", r.category}, {"step", r.step},
                             {"sha1", r.sha1},                 {"exchange", r.exchange}};
    std::string text;
    try {
        text = doc.dump();
    } catch (const nlohmann::json::exception& e) {
        return Err(AppError::other(fmt::format("Cannot record the replacement in {}: {}", path_text(r.folder), e.what())));
    }
    return file_utils::write_atomic_sync(file, text);
}

std::optional<Replacement> read_journal(const fs::path& file) {
    auto text = file_utils::read_regular_file(file, kMaxJournalBytes);
    if (!text) return std::nullopt;
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    const auto text_at = [&doc](const char* key) -> std::optional<std::string> {
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Replacement r;
    const auto folder = text_at("folder"), temp = text_at("temp"), target = text_at("target"),
               category = text_at("category"), step = text_at("step"), sha1 = text_at("sha1");
    const auto olds = doc.find("olds");
    const auto exchange = doc.find("exchange");
    if (!folder || !temp || !target || !category || !step || !sha1 || olds == doc.end() || !olds->is_array() ||
        exchange == doc.end() || !exchange->is_boolean())
        return std::nullopt;
    // The names are the launcher's own, one plain component each.
    if (!import_safety::safe_file_component(*temp) || !import_safety::safe_file_component(*target)) return std::nullopt;
    r.folder = *folder;
    r.temp = *temp;
    r.target = *target;
    r.category = *category;
    r.step = *step;
    r.sha1 = *sha1;
    r.exchange = exchange->get<bool>();
    for (const auto& old : *olds) {
        if (!old.is_string()) return std::nullopt;
        r.olds.emplace_back(old.get<std::string>());
    }
    return r;
}

// The journals of this process's replacements under way: the start-up's recovery, which may
// run while the player already starts one, leaves them alone.
std::mutex& live_mutex() {
    static std::mutex m;
    return m;
}
std::set<fs::path>& live_journals() {
    static std::set<fs::path> files;
    return files;
}
bool is_live(const fs::path& file) {
    std::lock_guard lock(live_mutex());
    return live_journals().contains(file);
}

// "<32 lower-case hex>.json", as Journal::open names a journal.
bool is_journal_name(std::string_view name) {
    constexpr std::string_view ext = ".json";
    if (name.size() != 32 + ext.size() || !name.ends_with(ext)) return false;
    return std::all_of(name.begin(), name.begin() + 32, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The journal of a replacement under way; removed once the replacement is over either way.
class Journal {
public:
    static Result<Journal> open(Replacement r) {
        const fs::path dir = replacement_journal_dir();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return Err(AppError::io(ec, dir.native()));
        Journal j(dir / (base::Uuid::new_v4().to_simple_string() + ".json"), std::move(r));
        {
            std::lock_guard lock(live_mutex());
            live_journals().insert(j.file_);
        }
        TRY(write_journal(j.file_, j.r_));
        return j;
    }
    Journal(Journal&& other) noexcept : file_(std::exchange(other.file_, {})), r_(std::move(other.r_)) {}
    Journal& operator=(Journal&&) = delete;
    ~Journal() {
        if (file_.empty()) return;
        std::error_code ec;
        fs::remove(file_, ec);
        std::lock_guard lock(live_mutex());
        live_journals().erase(file_);
    }
    Result<void> step(std::string step) {
        r_.step = std::move(step);
        return write_journal(file_, r_);
    }
    Replacement& replacement() { return r_; }

private:
    Journal(fs::path file, Replacement r) : file_(std::move(file)), r_(std::move(r)) {}
    fs::path file_;
    Replacement r_;
};

// The files that go once the download is in place: what lay at the target (swapped to the
// temporary name) and the old files still there, the target aside.
std::vector<fs::path> leaving(const Replacement& r) {
    std::vector<fs::path> out;
    if (r.exchange) out.push_back(r.temp_path());
    for (const auto& old : r.olds)
        if (old != r.target_path() && old != r.temp_path()) out.push_back(old);
    return out;
}

// Whether the file holds the download's bytes.
bool holds_download(const Replacement& r, const fs::path& file) {
    if (r.sha1.empty()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
    auto sha1 = hash_utils::calculate_sha1_from_file(file);
    return sha1 && to_lowercase(*sha1) == to_lowercase(r.sha1);
}

// Whether the download is (now) at the target: already there, or whole at the temporary name
// with the target free, and then renamed into place.
bool place_for_good(const Replacement& r) {
    if (holds_download(r, r.target_path())) return true;
    if (lexists(r.target_path()) || !holds_download(r, r.temp_path())) return false;
    return ::renameat2(AT_FDCWD, r.temp_path().c_str(), AT_FDCWD, r.target_path().c_str(), RENAME_NOREPLACE) == 0;
}

// The download at the temporary name, and what a download cut short left beside it.
void remove_download(const fs::path& temp) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(temp, ec))) fs::remove(temp, ec);
    download_utils::DownloadUtils::remove_stale_part_files(temp);
}

// Finishes a replacement the download of which is in place: the old files to the trash.
bool finish(const Replacement& r) {
    bool whole = true;
    for (const auto& old : leaving(r)) {
        if (!lexists(old)) continue;
        if (auto trashed = trash_utils::move_path_to_trash(old, r.category); !trashed) {
            LOG_WARN(kTarget, "Could not move {} to the trash: {}", base::debug_quoted(old), trashed.error().message());
            whole = false;
        }
    }
    return whole;
}

}  // namespace

fs::path replacement_journal_dir() { return config::meta_dir() / "replacements"; }

Result<fs::path> replace_with_download(const fs::path& folder, const std::vector<fs::path>& olds,
                                       std::string_view new_file_name, bool disabled, std::string_view url,
                                       const std::optional<std::string>& expected_sha1, std::string_view trash_category,
                                       bool executable) {
    const std::string name = TRY(utils::import_safety::safe_file_component(new_file_name));
    if (folder.empty()) return Err(AppError::invalid_input("Invalid current item path"));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err(AppError::io(ec, folder.native()));

    Replacement plan;
    plan.folder = folder;
    plan.temp = name + ".tdx_tmp";
    plan.target = disabled ? name + ".disabled" : name;
    plan.olds = olds;
    plan.category = std::string(trash_category);
    auto journal = TRY(Journal::open(std::move(plan)));
    Replacement& r = journal.replacement();
    const fs::path temp = r.temp_path(), target = r.target_path();

    download_utils::DownloadConfig config;
    config.expected_sha1 = expected_sha1;
    config.executable = executable;
    if (auto downloaded = download_utils::DownloadUtils::download_file(url, temp, std::move(config)); !downloaded) {
        remove_download(temp);
        return Err(std::move(downloaded).error());
    }
    auto sha1 = hash_utils::calculate_sha1_from_file(temp);
    if (!sha1) {
        remove_download(temp);
        return Err(std::move(sha1).error());
    }
    r.sha1 = *sha1;
    // Something lies at the final name (the old file of the same name, or another): the two
    // swap places in one step, so the name is never empty.
    r.exchange = lexists(target);
    if (auto noted = journal.step("placing"); !noted) {
        remove_download(temp);
        return Err(std::move(noted).error());
    }
    reached("downloaded");
    const unsigned flags = r.exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    std::optional<fs::path> set_aside;  // the trash entry of what lay at the target, when it could not swap
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
        int err = errno;
        // A file system that cannot swap: what lies at the target goes first, and the journal
        // has the download put in its place should the process end in between.
        bool in_place = false;
        if (r.exchange && err == EINVAL) {
            r.exchange = false;
            if (auto noted = journal.step("placing"); noted) {
                if (auto aside = trash_utils::move_path_to_trash(target, r.category); aside) {
                    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                        in_place = true;
                        set_aside = std::move(*aside);
                    } else {
                        err = errno;
                        (void)trash_utils::restore_from_trash(*aside, target);
                    }
                }
            }
        }
        if (!in_place) {
            remove_download(temp);
            return Err(AppError::io_errno(err, target.native()));
        }
    }
    reached("placed");
    if (auto noted = journal.step("placed"); !noted)
        LOG_WARN(kTarget, "Could not record the placed download {}: {}", base::debug_quoted(target), noted.error().message());

    // Two versions of one item must not stay side by side: the old ones go now. When one of
    // them cannot, every step is taken back, last first, and the download goes.
    std::vector<std::pair<fs::path, fs::path>> moved;  // (where it was, its trash entry)
    for (const fs::path& old : leaving(r)) {
        if (!lexists(old)) continue;
        auto trashed = trash_utils::move_path_to_trash(old, r.category);
        if (trashed) {
            moved.emplace_back(old, std::move(*trashed));
            continue;
        }
        (void)journal.step("placing");  // what is left undone now is the placing
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            if (auto back = trash_utils::restore_from_trash(it->second, it->first); !back)
                LOG_ERROR(kTarget, "Could not put {} back; it is in the trash at {}", base::debug_quoted(it->first),
                          base::debug_quoted(it->second));
        if (r.exchange ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0
                       : ::unlink(target.c_str()) != 0)
            LOG_ERROR(kTarget, "Could not take the download {} back: {}", base::debug_quoted(target),
                      file_utils::os_error_text(errno));
        else if (set_aside)
            (void)trash_utils::restore_from_trash(*set_aside, target);
        remove_download(temp);
        return Err(std::move(trashed).error());
    }
    return target;
}

Result<void> download_and_replace_file(const fs::path& current, std::string_view new_file_name, std::string_view url,
                                       const std::optional<std::string>& expected_sha1) {
    if (current.parent_path().empty() || !current.has_filename())
        return Err(AppError::invalid_input("Invalid current item path"));
    constexpr std::string_view kDisabled = ".disabled";
    const std::string current_name = current.filename().string();
    const bool keep_disabled = current_name.size() > kDisabled.size() && current_name.ends_with(kDisabled);
    // The jar is code the game runs: the download follows the mods' address rule.
    const fs::path target = TRY(replace_with_download(current.parent_path(), {current}, new_file_name, keep_disabled,
                                                      url, expected_sha1, "files", true));
    LOG_INFO(kTarget, "Switched local mod '{}' -> '{}'", current.string(), target.string());
    return {};
}

std::size_t finish_interrupted_replacements() {
    const fs::path dir = replacement_journal_dir();
    std::vector<fs::path> journals;
    std::error_code ec;
    // Only the journals this launcher names ("<32 hex>.json", regular files): a custom game
    // directory may have held a "replacements" folder of the player's.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (is_journal_name(it->path().filename().native()) && !is_live(it->path()) &&
            fs::is_regular_file(fs::symlink_status(it->path(), ec)))
            journals.push_back(it->path());
    std::size_t done = 0;
    for (const auto& file : journals) {
        const auto r = read_journal(file);
        bool whole = true;
        if (!r) {
            LOG_WARN(kTarget, "Ignoring an unreadable record of an interrupted replacement: {}", base::debug_quoted(file));
        } else if (r->step == "placed" || (r->step == "placing" && place_for_good(*r))) {
            LOG_INFO(kTarget, "Finishing the interrupted replacement in {}: {} is in place, the old files go to the trash",
                     base::debug_quoted(r->folder), r->target);
            // A swap that did happen left what lay at the target at the temporary name.
            whole = finish(*r);
        } else {
            // The download never came whole, or something else took its name: it goes, and every
            // old file is where it was.
            LOG_INFO(kTarget, "Undoing the interrupted replacement in {}: {} was not placed",
                     base::debug_quoted(r->folder), r->target);
            remove_download(r->temp_path());
        }
        if (whole) {
            fs::remove(file, ec);
            ++done;
        }
    }
    return done;
}

namespace testing {
void set_replacement_step_hook(std::function<void(std::string_view step)> hook) { step_hook() = std::move(hook); }
}  // namespace testing

}  // namespace utils::path_utils
