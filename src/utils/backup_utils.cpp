/*
 * Keeps backups of files, prunes them and restores from them. A backup is a pair in one folder:
 * the copied bytes and a ".meta" record that names the source path. scan_series finds the series
 * of one source by file name and record, and listing, pruning and restoring build on it.
 * create_backup writes the copy, then the record, then prunes; a copy without its record belongs
 * to no series. Ages come from the copies' modification times. keep_aside works without records:
 * it puts one file under a free name, and restore_from_backup calls it before it overwrites its
 * target.
 */
#include "utils/backup_utils.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/instant.hpp"
#include "utils/utf8_utils.hpp"
#include "base/uuid.hpp"

namespace utils::backup_utils {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view kLog = "utils::backup_utils";

// One backup of a series. Sorting and ageing go by mtime; the seconds in the file name are only
// checked for their form.
struct Entry {
    fs::path path;
    fs::file_time_type mtime;
};

// The file clock may count from another epoch than the system clock, so a file's time has to be
// converted before it is compared with a Clock's time.
TimePoint to_system(fs::file_time_type t) {
    return time_point_cast<system_clock::duration>(fs::file_time_type::clock::to_sys(t));
}

fs::file_time_type to_file_time(TimePoint t) {
    return time_point_cast<fs::file_time_type::duration>(fs::file_time_type::clock::from_sys(t));
}

using utils::path_text;

// None means the file could not be read; an empty file gives an empty string.
std::optional<std::string> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    try {  // the stream buffer throws on a read error such as a folder's
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return out;
}

// "{name}.{seconds}.{32 hex}.backup" for exactly this name.
bool matches_backup_name(std::string_view file, std::string_view name) {
    constexpr std::string_view suffix = ".backup";
    // This length check comes first because the next line reads file[name.size()] and the middle
    // part is cut out by subtraction; a shorter name would break both.
    if (file.size() <= name.size() + 1 + suffix.size()) return false;
    if (!file.starts_with(name) || file[name.size()] != '.' || !file.ends_with(suffix)) return false;
    std::string_view mid = file.substr(name.size() + 1, file.size() - name.size() - 1 - suffix.size());
    // The middle must be the seconds and the id and nothing more. For the name "a.json", the file
    // "a.json.old.1700000000.<id>.backup" gives "old" as its seconds and is refused, so a longer
    // name that begins alike does not join the series.
    const auto dot = mid.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view secs = mid.substr(0, dot), id = mid.substr(dot + 1);
    // create_backup writes negative seconds for a time before 1970, so one leading minus is
    // accepted.
    if (secs.starts_with('-')) secs.remove_prefix(1);
    if (secs.empty() || !std::all_of(secs.begin(), secs.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Appends to the whole file name, so "x.backup" has its record at "x.backup.meta". That name does
// not end in ".backup", and scan_series passes over it.
fs::path record_path(const fs::path& backup) {
    fs::path out = backup;
    out += ".meta";
    return out;
}

constexpr std::string_view kOriginalPath = "original_path=";
// The source's own bytes, %-encoded: read back exactly whatever the path holds (a line break, a
// byte that is not UTF-8). "original_path=" stays beside it for people and earlier versions.
constexpr std::string_view kOriginalPathEncoded = "original_path_encoded=";

std::string percent_encoded(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The space is encoded as well as the percent sign, the control characters and every byte
        // from 0x7f up: "/a b%" becomes "/a%20b%25". Encoding the percent sign is what makes the
        // text reversible.
        if (b > 0x20 && b < 0x7f && b != '%') out.push_back(c);
        else out += fmt::format("%{:02X}", b);
    }
    return out;
}

// The inverse of percent_encoded, which also takes lower-case hex digits. None when a percent sign
// is not followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: in "%2F" the index 0 + 2 is below the size 3 and
        // passes, while "%2" is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = i + 1; k <= i + 2; ++k) {
            const char h = text[k];
            // The first digit moves up four bits before the second joins it: for "2F", 2 becomes
            // 32, and 32 with 15 gives 47, the slash.
            value <<= 4;
            if (h >= '0' && h <= '9') value |= static_cast<unsigned>(h - '0');
            else if (h >= 'A' && h <= 'F') value |= static_cast<unsigned>(h - 'A' + 10);
            else if (h >= 'a' && h <= 'f') value |= static_cast<unsigned>(h - 'a' + 10);
            else return std::nullopt;
        }
        out.push_back(static_cast<char>(value));
        i += 2;
    }
    return out;
}

// The shown form of the source on the record's "original_path=" line: its text with the line
// breaks and other control characters %-encoded, so the line stays one line.
std::string shown_original(const fs::path& source) {
    // A percent sign is left as it is here, so this text cannot be decoded back without doubt;
    // belongs_to compares it undecoded.
    std::string out;
    for (const char c : path_text(source)) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) out += fmt::format("%{:02X}", b);
        else out.push_back(c);
    }
    return out;
}

// Whether the backup's record names `source`: a series belongs to one source path, not to
// every file that shares its name. The encoded line decides; a record of an earlier version
// has only the shown one.
bool belongs_to(const fs::path& backup, const fs::path& source) {
    auto text = read_bytes(record_path(backup));
    // A backup without a readable record belongs to no source, so it is neither listed nor pruned
    // nor restored.
    if (!text) return false;
    std::istringstream lines(*text);
    std::string line;
    std::optional<std::string> shown;
    while (std::getline(lines, line)) {
        if (line.starts_with(kOriginalPathEncoded)) {
            const auto bytes = percent_decoded(std::string_view(line).substr(kOriginalPathEncoded.size()));
            // A damaged encoded line ends the search with no match; the shown line is not used in
            // its place.
            if (!bytes) return false;
            // The normal form is compared as text only: "/a/./b" matches "/a/b", but links are not
            // resolved, so two routes to one file are two sources.
            return *bytes == source.native() || fs::path(*bytes).lexically_normal() == source.lexically_normal();
        }
        // The encoded line cannot match this prefix, since it has an underscore where this one has
        // the equals sign. The loop goes on after a match because an encoded line further down
        // still decides.
        if (!shown && line.starts_with(kOriginalPath)) shown = line.substr(kOriginalPath.size());
    }
    if (!shown) return false;
    return *shown == path_text(source) || fs::path(*shown).lexically_normal() == source.lexically_normal();
}

// The series of `source` in `folder`, in the folder's order.
std::vector<Entry> scan_series(const fs::path& folder, const fs::path& source) {
    std::vector<Entry> out;
    const std::string name = backup_name(source);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened gives an empty series, not an error.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string file = it->path().filename().native();
        // The name is checked before the record is read, so files of other series cost no read.
        if (!utils::is_valid_utf8(file) || !matches_backup_name(file, name)) continue;
        std::error_code mec;
        const auto status = it->status(mec);
        // An entry that vanishes or cannot be examined during the scan is left out, and the rest
        // of the series is still answered.
        if (mec) continue;
        (void)status;
        const auto mtime = it->last_write_time(mec);
        if (mec) continue;
        if (!belongs_to(it->path(), source)) continue;
        out.push_back({it->path(), mtime});
    }
    return out;
}

void sort_newest_first(std::vector<Entry>& entries) {
    // Stable, so copies with equal times keep the folder's order, and the front is the same entry
    // that latest_backup_path picks.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
}

// Cuts toward zero, so 1.9 seconds count as 1. Negative when `to` lies at least a whole second
// before `from`, as with a copy dated in the future.
std::int64_t whole_seconds_between(TimePoint from, TimePoint to) {
    return duration_cast<seconds>(to - from).count();
}

// Writes the offset as digits: a text ending in "00:00:00Z" ends in "00:00:00+00:00" afterwards.
std::string rfc3339_numeric_utc(TimePoint t) {
    std::string text = utils::to_rfc3339(utils::Instant::from_system(t));
    if (!text.empty() && text.back() == 'Z') {
        text.pop_back();
        text += "+00:00";
    }
    return text;
}

// The two texts are format strings chosen at run time: `failed_text` needs places for the path and
// the error, `done_text` one for the path. A failure is only logged, so one stubborn file does not
// stop a cleanup.
void remove_with_record(const fs::path& path, std::string_view failed_text, std::string_view done_text) {
    std::error_code ec;
    // remove answers false without an error code when nothing was there, hence the text supplied
    // below. The record goes only after its backup: while the backup stays, its record keeps it in
    // the series for the next cleanup.
    if (!fs::remove(path, ec) || ec) {
        const std::string error = ec ? ec.message() : std::string("No such file or directory");
        LOG_WARN(kLog, "{}", fmt::format(fmt::runtime(failed_text), path_text(path), error));
        return;
    }
    std::error_code ignored;
    fs::remove(record_path(path), ignored);
    LOG_INFO(kLog, "{}", fmt::format(fmt::runtime(done_text), path_text(path)));
}

// Whole-day count from 0001-01-01 (day 1) of the UTC date of `t`.
std::int64_t day_number(TimePoint t) {
    // 1970-01-01 is day 719163 in this count, so that number is added to the days since the epoch.
    return floor<days>(t).time_since_epoch().count() + 719163;
}

std::int64_t month_key(TimePoint t) {
    const year_month_day ymd{floor<days>(t)};
    // Neighbouring months get neighbouring numbers across a year's end: December 2024 is 2024 * 12
    // + 12 = 24300 and January 2025 is 2025 * 12 + 1 = 24301.
    return static_cast<std::int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month());
}

bool below(std::int64_t age_days, std::uint64_t limit_days) {
    // A negative age, from a copy dated at least a day ahead, counts as within the limit. It is
    // tested first because the cast would turn it into a huge number.
    return age_days < 0 || static_cast<std::uint64_t>(age_days) < limit_days;
}

// Parses without exceptions: broken JSON comes back as a discarded value. An empty array is
// refused too, so restoring goes on to an older copy that has entries.
bool is_nonempty_array(const fs::path& p) {
    auto text = read_bytes(p);
    if (!text || !utils::is_valid_utf8(*text)) return false;
    auto value = nlohmann::json::parse(*text, nullptr, false);
    return !value.is_discarded() && value.is_array() && !value.empty();
}

}  // namespace

// Judges the name alone. Sources in different folders can share a file name, and only the record
// tells their backups apart.
bool is_backup_file_name(std::string_view file, std::string_view name) { return matches_backup_name(file, name); }

std::string backup_name(const fs::path& source) {
    const std::string last = source.filename().native();
    // A path ending in a slash has an empty last part. All such sources share the name "unknown",
    // and their records keep the series separate.
    if (last.empty() || !utils::is_valid_utf8(last)) return "unknown";
    return last;
}

std::string utc_stamp(TimePoint now) {
    const std::time_t secs = system_clock::to_time_t(floor<seconds>(now));
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

fs::path corrupted_path(const fs::path& path, TimePoint now) {
    fs::path out = path;
    // Replaces the last extension: "list.json" becomes "list.corrupted.19700101_000000" at the
    // epoch. corrupted_aside_name below keeps the extension instead.
    out.replace_extension("corrupted." + utc_stamp(now));
    return out;
}

namespace {

// Copies `source` to a new file `target` (never an existing one). 0 or the errno; EEXIST when
// the name is taken. A failed copy leaves no file behind.
int copy_to_new_file(const fs::path& source, const fs::path& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    // O_EXCL makes the check for a free name and the creation one step, and only the owner may
    // read the new file.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than asked, so the rest of the piece is offered again until
        // all n are written.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                err = errno;
                break;
            }
            done += w;
        }
        // The break above leaves only the inner loop; this one ends the copy.
        if (err) break;
    }
    // The bytes are forced to disk before success is answered, so an error that shows up only then
    // also removes the new file.
    if (!err && ::fsync(out) != 0) err = errno;
    ::close(out);
    ::close(in);
    if (err) ::unlink(target.c_str());
    return err;
}

}  // namespace

// Tries `aside`, then `aside`-1 up to `aside`-999, and answers the name that holds the bytes. Only
// a taken name leads to another try; any other error ends the search at once.
Result<fs::path> keep_aside(const fs::path& source, const fs::path& aside, AsideMode mode) {
    for (int n = 0; n < 1000; ++n) {
        const fs::path target = n == 0 ? aside : fs::path(aside.native() + "-" + std::to_string(n));
        int err = 0;
        if (mode == AsideMode::Move) {
            // The kernel refuses a taken name with EEXIST in the same step as the rename, so a
            // file created there meanwhile is not overwritten.
            err = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
            // Never through a link: a link kept aside must not make its target private.
            if (!err) (void)::fchmodat(AT_FDCWD, target.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
        } else if (mode == AsideMode::Link) {
            // A hard link shares its file with the source, mode included, so the mode is not
            // changed here: that would change the source as well.
            err = ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) == 0 ? 0 : errno;
            // No link here (a file system without them, another disk, a file that may not be
            // linked): a copy holds the bytes instead.
            if (err == EPERM || err == EXDEV || err == EMLINK || err == EOPNOTSUPP) err = copy_to_new_file(source, target);
        } else {
            err = copy_to_new_file(source, target);
        }
        if (!err) return target;
        if (err != EEXIST)
            return Err(AppError::io_errno(err, fmt::format("Failed to keep {} as {}", path_text(source), path_text(target))));
        // The taken name already holds the same bytes, so it is answered instead of adding another
        // copy. For a move the source still has to go, since the caller expects its name to be
        // free.
        if (files_equal(source, target)) {
            if (mode == AsideMode::Move) ::unlink(source.c_str());
            return target;
        }
    }
    return Err(AppError::io_message(fmt::format("No free name to keep {} aside", path_text(source))));
}

fs::path get_backup_root() { return config::meta_dir() / "backups"; }

Result<fs::path> ensure_backup_dir(Category category) {
    fs::path dir = get_backup_root();
    if (category) dir /= fs::path(std::string(*category));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err(AppError::io(ec, fmt::format("Failed to create backup directory {}", path_text(dir))));
    return dir;
}

std::optional<fs::path> latest_backup_path(const fs::path& folder, const fs::path& source) {
    // One pass without sorting; the strict comparison keeps the first entry found among equal
    // times.
    std::optional<Entry> best;
    for (auto& e : scan_series(folder, source))
        if (!best || e.mtime > best->mtime) best = std::move(e);
    if (!best) return std::nullopt;
    return best->path;
}

bool files_equal(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const auto sa = fs::file_size(a, ea);
    const auto sb = fs::file_size(b, eb);
    // Sizes are compared first, so most differing files are never opened. A file that cannot be
    // examined counts as different.
    if (ea || eb || sa != sb) return false;
    // Read side by side in pieces: the files may be large (a pack's resource pack).
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::string pa(1 << 16, '\0'), pb(1 << 16, '\0');
    while (true) {
        fa.read(pa.data(), static_cast<std::streamsize>(pa.size()));
        fb.read(pb.data(), static_cast<std::streamsize>(pb.size()));
        const auto na = fa.gcount(), nb = fb.gcount();
        if (na != nb || pa.compare(0, static_cast<std::size_t>(na), pb, 0, static_cast<std::size_t>(nb)) != 0) return false;
        // A short read sets the end flag on both streams: files of 70000 bytes match in a piece of
        // 65536 and one of 4464. A stream that stopped for another reason than its end makes the
        // answer false.
        if (!fa || !fb) return fa.eof() && fb.eof();
    }
}

// Answers the path of the new backup, or of the latest one when that is recent enough or holds the
// same bytes. A skipped backup writes nothing and prunes nothing.
Result<fs::path> create_backup(const fs::path& source, const BackupPolicy& policy, Category category, Clock& clock) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return Err(AppError::other(fmt::format("Source file does not exist: {}", path_text(source))));
    const fs::path folder = TRY(ensure_backup_dir(category));
    const TimePoint now = clock.now();
    const std::int64_t secs = floor<seconds>(now).time_since_epoch().count();
    // The random id keeps two backups made in the same second apart.
    const fs::path target =
        folder / fmt::format("{}.{}.{}.backup", backup_name(source), secs, base::Uuid::new_v4().to_simple_string());

    if (auto latest = latest_backup_path(folder, source)) {
        std::error_code tec;
        const auto mtime = fs::last_write_time(*latest, tec);
        // A time that cannot be read, or one in the future, counts as age 0. With a minimum of 300
        // seconds, a copy 120 seconds old is answered as it is; with a minimum of 0 this test
        // never skips, and the contents decide.
        std::int64_t age = tec ? 0 : whole_seconds_between(to_system(mtime), clock.now());
        if (age < 0) age = 0;
        if (static_cast<std::uint64_t>(age) < policy.min_interval_secs) {
            LOG_DEBUG(kLog, "Skipping backup for {} - last backup is {}s old", path_text(source), age);
            return *latest;
        }
        if (files_equal(source, *latest)) {
            LOG_DEBUG(kLog, "Skipping backup for {} - content identical to latest backup", path_text(source));
            return *latest;
        }
    }

    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return Err(AppError::io(ec, fmt::format("Failed to copy {} to {}", path_text(source), path_text(target))));
    // The copy carries the instant of its making, so the clock that named it also ages it.
    fs::last_write_time(target, to_file_time(now), ec);
    LOG_INFO(kLog, "Created backup of '{}' at '{}'", path_text(source), path_text(target));

    const auto size = fs::file_size(source, ec);
    if (ec) return Err(AppError::io(ec, fmt::format("Failed to read metadata of {}", path_text(source))));
    const std::string record =
        fmt::format("{}{}\n{}{}\nbackup_time={}\nfile_size={}\n", kOriginalPath, shown_original(source),
                    kOriginalPathEncoded, percent_encoded(source.native()), rfc3339_numeric_utc(now), size);
    {
        // Written before the cleanup below, which finds backups through their records: the new
        // copy then counts toward the limits.
        std::ofstream out(record_path(target), std::ios::binary | std::ios::trunc);
        out << record;
        // Flushed before the check, so a write error still waiting in the buffer is seen.
        out.flush();
        if (!out) return Err(AppError::io_message(fmt::format("Failed to write backup record {}", path_text(record_path(target)))));
    }

    if (policy.mode == BackupMode::Generational)
        TRY(cleanup_old_backups_generational(source, policy.gfs, category, clock));
    else
        TRY(cleanup_old_backups(category, source, policy, clock));
    return target;
}

// Creates the category's folder when it is missing, so a source without backups gives an empty
// list.
Result<std::vector<std::pair<fs::path, TimePoint>>> list_backups(const fs::path& source, Category category) {
    const fs::path folder = TRY(ensure_backup_dir(category));
    auto entries = scan_series(folder, source);
    sort_newest_first(entries);
    std::vector<std::pair<fs::path, TimePoint>> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.emplace_back(std::move(e.path), to_system(e.mtime));
    return out;
}

Result<void> cleanup_old_backups(Category category, const fs::path& source, const BackupPolicy& policy, Clock& clock) {
    const fs::path folder = TRY(ensure_backup_dir(category));
    const TimePoint now = clock.now();
    auto entries = scan_series(folder, source);
    sort_newest_first(entries);

    // The count limit goes first and the age limit then looks only at what it kept, so no file is
    // removed twice. With 12 backups and a limit of 10, the entries 10 and 11 go here and 0 to 9
    // are checked for age.
    std::size_t kept = entries.size();
    if (entries.size() > policy.max_backups) {
        kept = static_cast<std::size_t>(policy.max_backups);
        for (std::size_t i = kept; i < entries.size(); ++i)
            remove_with_record(entries[i].path, "Failed to remove old backup '{}': {}", "Removed old backup: {}");
    }
    for (std::size_t i = 0; i < kept; ++i) {
        const std::int64_t age = whole_seconds_between(to_system(entries[i].mtime), now);
        // An age equal to the limit stays, and a copy dated in the future does not expire while
        // its age is negative.
        if (age > policy.max_age_secs)
            remove_with_record(entries[i].path, "Failed to remove expired backup '{}': {}", "Removed expired backup: {}");
    }
    return {};
}

// A backup survives when it is among the newest keep_recent, or is the newest of its day, week or
// month inside that rule's span. One backup may fill several of these places; what fills none is
// removed.
Result<void> cleanup_old_backups_generational(const fs::path& source, const GfsRetention& gfs, Category category,
                                              Clock& clock) {
    const auto list = TRY(list_backups(source, category));
    // Besides sparing the work, this keeps the index in the loop below inside the list.
    if (list.size() <= gfs.keep_recent) return {};
    const TimePoint now = clock.now();

    std::set<fs::path> survivors;
    for (std::size_t i = 0; i < gfs.keep_recent; ++i) survivors.insert(list[i].first);
    std::set<std::int64_t> days_taken, weeks_taken, months_taken;
    // The list runs newest first, and insert reports true only for a new key, so the newest backup
    // of each period takes the place.
    for (const auto& [path, time] : list) {
        const std::int64_t age_days = whole_seconds_between(time, now) / 86400;
        const std::int64_t day = day_number(time);
        // Weeks run from Sunday to Saturday: Thursday 1970-01-01 is day 719163 and gives 102737,
        // while Sunday 1970-01-04 is day 719166 and gives 102738.
        const std::int64_t week = day / 7;
        const std::int64_t month = month_key(time);
        // The age is tested before the insert, so a backup outside the span does not take up its
        // period's place. With daily at 7, ages of 0 to 6 whole days qualify.
        if (below(age_days, gfs.daily) && days_taken.insert(day).second) survivors.insert(path);
        if (below(age_days, gfs.weekly * 7) && weeks_taken.insert(week).second) survivors.insert(path);
        if (below(age_days, gfs.monthly * 31) && months_taken.insert(month).second) survivors.insert(path);
    }
    for (const auto& [path, time] : list)
        if (!survivors.contains(path))
            remove_with_record(path, "Failed to remove old backup '{}': {}", "GFS prune: removed backup {}");
    return {};
}

// Answers the backup that was used, not the target. The series is looked up by the target's own
// path, so only backups made from that path are found.
Result<fs::path> restore_from_backup(const fs::path& target, Category category, Clock& clock) {
    const auto list = TRY(list_backups(target, category));
    if (list.empty()) return Err(AppError::other(fmt::format("No backup found for '{}'", path_text(target))));
    fs::path chosen = list.front().first;
    if (category && *category == "profiles") {
        // A profile list is restored only from a copy that reads: a damaged one would be
        // taken for the list and lose it.
        const auto good = std::find_if(list.begin(), list.end(), [](const auto& b) { return is_nonempty_array(b.first); });
        if (good == list.end())
            return Err(AppError::other(fmt::format("No backup of '{}' holds a readable profile list", path_text(target))));
        chosen = good->first;
    }
    std::error_code ec;
    if (fs::exists(target, ec)) {
        // Must come before the copy below, which overwrites the target. If the present file cannot
        // be kept, the restore ends here and the target stays as it was.
        const fs::path aside = TRY(keep_aside(target, corrupted_path(target, clock.now()), AsideMode::Copy));
        LOG_INFO(kLog, "Saved potentially corrupted file as: {}", path_text(aside));
    }
    fs::copy_file(chosen, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return Err(AppError::io(ec, fmt::format("Failed to copy {} to {}", path_text(chosen), path_text(target))));
    LOG_INFO(kLog, "Restored '{}' from backup '{}'", path_text(target), path_text(chosen));
    return chosen;
}

Result<void> safe_write_with_backup(const fs::path& path, std::string_view content, Category category,
                                    const BackupPolicy& policy, Clock& clock) {
    std::error_code ec;
    // The old content is saved first, and a failed backup stops the write, so the file keeps what
    // it had. A new file has nothing to save.
    if (fs::exists(path, ec)) TRY(create_backup(path, policy, category, clock));
    TRY(utils::file_utils::write_atomic(path, content));
    LOG_INFO(kLog, "Successfully wrote file with backup: {}", path_text(path));
    return {};
}

namespace {

// "<file>.corrupted.<%Y%m%dT%H%M%SZ>" (UTC).
fs::path corrupted_aside_name(const fs::path& path, TimePoint now) {
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // Added after the full name: "list.json" becomes "list.json.corrupted.19700101T000000Z" at the
    // epoch.
    return path.string() + ".corrupted." + stamp;
}

}  // namespace

// On success nothing is left at `path`, so a new file can be made there.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path, TimePoint now) {
    return keep_aside(path, corrupted_aside_name(path, now), AsideMode::Move);
}

// The file also stays under its own name. While the two names are hard links to one file, writing
// into it in place changes both; replacing `path` by a rename leaves the kept one as it was.
Result<std::filesystem::path> link_aside(const std::filesystem::path& path, TimePoint now) {
    return keep_aside(path, corrupted_aside_name(path, now), AsideMode::Link);
}

}  // namespace utils::backup_utils
