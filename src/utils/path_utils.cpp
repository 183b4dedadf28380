/*
 * Reads directory trees into nested FileNode values, filters, measures and copies them, and turns
 * free text into folder names for profiles. A selective copy lists the source, keeps the nodes
 * whose path text was asked for, creates the folders and collects the file pairs in one pass, and
 * then copies the files in parallel tasks under a semaphore. Copies of a whole folder skip the
 * node tree and go to rooted_dir instead. A profile name is transliterated, cleaned and capped,
 * then claimed by creating its folder, so the name handed back already exists on disk. The
 * transliteration engine and its cache belong to one thread each, while the pause hook is shared
 * by the whole process.
 */
#include "utils/path_utils.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/download_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/import_safety.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/runtime.hpp"
#include "utils/trash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace fs = std::filesystem;

namespace utils::path_utils {
namespace {

constexpr const char* kTarget = "utils::path_utils";

using utils::path_text;

// A time before 1970 has no unsigned form: cast as it is, -1 would become 18446744073709551615.
// Such a file gets no time at all, which to_json writes as null.
std::optional<std::uint64_t> epoch_seconds(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// The root "/" has no file name, and neither has its parent, so it is named by its whole path.
std::string node_name(const fs::path& path) {
    auto name = path.filename();
    if (name.empty()) name = path.parent_path().filename();  // "a/b/" names "b"
    if (name.empty()) return path_text(path);
    return path_text(name);
}

// Full Unicode lower-casing for sorting.
std::string lower_key(const std::string& name) {
    std::string out;
    // The root locale keeps the order the same on every system; under Turkish rules "I" would
    // lower to a dotless i and sort elsewhere.
    icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// Calls itself for each entry of a directory. `follow` holds for the starting path alone, so a
// link to a folder can be listed when it is asked for by name, while links found further down stay
// leaves and cannot lead the walk into a loop.
Result<FileNode> build_node(const fs::path& path, bool include_hidden, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return Err(AppError::io_errno(errno, path.native()));

    FileNode node;
    node.name = node_name(path);
    node.path = path;
    node.last_modified = epoch_seconds(st);
    if (!S_ISDIR(st.st_mode)) {
        // A link is a leaf of its own: its target is never walked.
        node.size = S_ISLNK(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
        return node;
    }
    node.is_dir = true;

    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return Err(AppError::io(ec, path.native()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path child = path / it->path().filename();
        const std::string child_name = path_text(it->path().filename());
        // A hidden folder is left out with everything below it. The starting path is never tested,
        // so a folder that itself begins with a dot can still be listed.
        if (!include_hidden && child_name.starts_with('.')) continue;
        auto child_node = build_node(child, include_hidden, false);
        // One entry that cannot be read, perhaps because it vanished after the listing, costs only
        // itself; the rest of the folder is still returned.
        if (!child_node) {
            LOG_ERROR(kTarget, "Error processing entry {}: {}", path_text(child), child_node.error().message());
            continue;
        }
        node.children.push_back(std::move(*child_node));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // folder were complete. Without this check a listing cut short would pass for a whole one.
    if (ec) return Err(AppError::io(ec, path.native()));

    // Each sort key is made once and travels with its node, instead of being lower-cased again in
    // every comparison.
    std::vector<std::pair<std::string, FileNode>> keyed;
    keyed.reserve(node.children.size());
    for (auto& c : node.children) keyed.emplace_back(lower_key(c.name), std::move(c));
    // Folders come first, then names without regard to case: "Alpha.txt", "b/", "A/" becomes "A/",
    // "b/", "Alpha.txt". Names that differ only in case have equal keys and keep the order in
    // which the directory gave them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
        return a.first < b.first;
    });
    node.children.clear();
    for (auto& [_, c] : keyed) node.children.push_back(std::move(c));
    return node;
}

// True for an empty path and for "/", but not for a relative name such as "mods", although its
// parent path is empty too.
bool has_no_parent(const fs::path& p) { return p.empty() || p == p.root_path(); }

// The part of `path` after `base`, compared component by component.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& base) {
    // Whole components are compared, so "/a/bc" is not under "/a/b". "/a/b/c" without "/a/" gives
    // "b/c", and two equal paths give an empty path, which callers must tell apart from nullopt.
    // Nothing is resolved: ".." and links count as plain names.
    auto pi = path.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi) {
        if (bi->empty()) continue;  // trailing separator of the base
        if (pi == path.end() || *pi != *bi) return std::nullopt;
        ++pi;
    }
    fs::path rest;
    for (; pi != path.end(); ++pi)
        if (!pi->empty()) rest /= *pi;
    return rest;
}

// Asks about the entry itself, so a link whose target is gone still counts as present. Any failure
// of lstat, a denied permission included, reads as absent.
bool lexists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

Result<void> create_dirs(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return Err(AppError::io(ec, p.native()));
    return {};
}

// One transliteration engine per thread: ICU transliterators are not safe to share.
icu::Transliterator* transliterator() {
    thread_local std::unique_ptr<icu::Transliterator> t = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        // A failed creation leaves a null pointer, which is kept for the life of the thread and
        // not tried again; transliterate_char then answers "[?]" for each new character.
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return t.get();
}

// The ASCII replacement of one non-ASCII code point; "[?]" when there is none.
std::string transliterate_char(UChar32 cp) {
    // One cache per thread needs no lock. It keeps an entry for each distinct code point seen,
    // failures included, and is never emptied.
    thread_local std::unordered_map<UChar32, std::string> cache;
    if (auto it = cache.find(cp); it != cache.end()) return it->second;
    std::string out = "[?]";
    // U8_NEXT reports malformed bytes as a negative value. Those and the replacement character
    // U+FFFD have nothing to transliterate and stay "[?]".
    if (cp >= 0 && cp != 0xFFFD) {
        if (auto* t = transliterator()) {
            icu::UnicodeString s(cp);
            t->transliterate(s);
            std::string utf8;
            s.toUTF8String(utf8);
            const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x80;
            });
            // The result counts only when it is ASCII throughout; a character the engine leaves as
            // it was keeps "[?]". One that maps to nothing gives an empty string, which
            // transliterate has to expect among its parts.
            if (ascii) out = utf8;
        }
    }
    cache.emplace(cp, out);
    return out;
}

std::string transliterate(std::string_view text) {
    // Finds the leading stretch that needs no work; text made up of it alone is returned
    // unchanged. For "Café" the stretch is 3 bytes long, and only the last character goes through
    // the engine, giving "Cafe".
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) < 0x7F) ++first;
    if (first == text.size()) return std::string(text);

    std::vector<std::string> parts;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // U8_NEXT moves `i` past the whole sequence it decodes, so the loop header must not advance it
    // as well.
    for (std::int32_t i = static_cast<std::int32_t>(first); i < length;) {
        UChar32 cp;
        U8_NEXT(bytes, i, length, cp);
        if (cp >= 0 && cp < 0x80) parts.emplace_back(1, static_cast<char>(cp));
        else parts.push_back(transliterate_char(cp));
    }
    std::string out(text.substr(0, first));
    for (std::size_t k = 0; k < parts.size(); ++k) {
        std::string_view part = parts[k];
        // A transliterated part may bring its own trailing space. It is dropped at the end of the
        // text or before another space, so "ab " followed by " " gives one space and not two.
        // Parts of a single character are exempt, which keeps the spaces the text had itself.
        const bool next_starts_blank = k + 1 == parts.size() || (!parts[k + 1].empty() && parts[k + 1][0] == ' ');
        if (part.size() >= 2 && part.back() == ' ' && next_starts_blank) part.remove_suffix(1);
        out.append(part);
    }
    return out;
}

// Covers the space and the bytes 0x09 to 0x0D, whatever the locale. Unlike std::isspace it is also
// defined for a negative char.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result is a view into the caller's text, which has to outlive it. Text that matches
// throughout comes back empty.
std::string_view trim_by(std::string_view s, bool (*pred)(char)) {
    while (!s.empty() && pred(s.front())) s.remove_prefix(1);
    while (!s.empty() && pred(s.back())) s.remove_suffix(1);
    return s;
}

// mkdir without parents: success reserves the name, EEXIST means taken.
enum class Claim { Created, Taken };
// mkdir tests and creates in one step, so two callers asking for the same name at once cannot both
// get Created. A file or a link of that name makes it Taken as well.
Result<Claim> claim_dir(const fs::path& p) {
    if (::mkdir(p.c_str(), 0777) == 0) return Claim::Created;
    if (errno == EEXIST) return Claim::Taken;
    return Err(AppError::io_errno(errno, p.native()));
}

// Only the message survives, behind the prefix; the kind of the original error is replaced by
// "other".
AppError join_error(const AppError& e, std::string_view prefix) { return AppError::other(fmt::format("{}{}", prefix, e.message())); }

}  // namespace

// The ordered JSON type writes the keys in the order they are assigned here, and the children in
// the order of the node.
nlohmann::ordered_json to_json(const FileNode& node) {
    nlohmann::ordered_json j;
    j["name"] = node.name;
    j["path"] = path_text(node.path);
    j["is_dir"] = node.is_dir;
    auto children = nlohmann::ordered_json::array();
    for (const auto& c : node.children) children.push_back(to_json(c));
    j["children"] = std::move(children);
    j["size"] = node.size;
    j["last_modified"] = node.last_modified ? nlohmann::ordered_json(*node.last_modified) : nlohmann::ordered_json();
    return j;
}

Result<FileNode> get_directory_structure(const fs::path& path, bool include_hidden) {
    return build_node(path, include_hidden, true);
}

// Paths are matched as exact text, one node at a time. Naming a folder does not bring in its
// contents: with only "/p/config" included, "/p/config/a.txt" is dropped and an empty "config"
// remains. A folder not named stays when something below it does, so that the kept nodes still
// hang together.
std::optional<FileNode> filter_directory_structure_by_includes(const FileNode& node,
                                                               const std::unordered_set<std::string>& includes) {
    const bool included = includes.contains(path_text(node.path));
    if (!node.is_dir) {
        if (included) return node;
        return std::nullopt;
    }
    FileNode out;
    out.name = node.name;
    out.path = node.path;
    out.is_dir = true;
    out.size = node.size;
    out.last_modified = node.last_modified;
    for (const auto& child : node.children)
        if (auto kept = filter_directory_structure_by_includes(child, includes)) out.children.push_back(std::move(*kept));
    // A root such as "/" is kept even when nothing matched, so for it the caller gets an empty
    // tree and not nullopt.
    if (!out.children.empty() || included || has_no_parent(node.path)) return out;
    return std::nullopt;
}

// Adds up the regular files below `dir` on a blocking task and waits for it. Folders and entries
// that cannot be read are passed over, so the sum may be too low, and a missing folder gives 0
// instead of an error.
Result<std::uint64_t> calculate_dir_size_recursively(const fs::path& dir) {
    auto task = utils::Runtime::global().spawn_blocking([dir]() -> std::uint64_t {
        std::uint64_t total = 0;
        // A list of folders still to visit replaces recursion, so a deep tree cannot exhaust the
        // task's call stack.
        std::vector<fs::path> stack{dir};
        while (!stack.empty()) {
            const fs::path current = std::move(stack.back());
            stack.pop_back();
            std::error_code ec;
            fs::directory_iterator it(current, ec);
            if (ec) continue;
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const fs::path entry = it->path();
                struct stat st {};
                // lstat does not follow links, so a link adds nothing and a link to a parent
                // folder cannot make the walk endless.
                if (::lstat(entry.c_str(), &st) != 0) continue;
                if (S_ISDIR(st.st_mode)) {
                    stack.push_back(entry);
                } else if (S_ISREG(st.st_mode)) {
                    const auto len = static_cast<std::uint64_t>(st.st_size);
                    // The sum stops at the largest value instead of wrapping. The comparison
                    // subtracts from the maximum because `total + len` could itself overflow.
                    total = len > std::numeric_limits<std::uint64_t>::max() - total
                                ? std::numeric_limits<std::uint64_t>::max()
                                : total + len;
                }
            }
        }
        return total;
    });
    return TRY_MAP(task.join(), [](AppError e) { return join_error(e, "Dir size task failed: "); });
}

// Gives text of printable ASCII that is never empty. Each run of control characters becomes one
// underscore: "Café\tPack" gives "Cafe_Pack".
std::string to_launchable_ascii(std::string_view text) {
    const std::string ascii = transliterate(text);

    std::string collapsed;
    collapsed.reserve(ascii.size());
    // A run is written only when the next printable character arrives, so its length does not
    // matter. A run at the very start also yields an underscore, which the trimming below removes.
    bool pending_run = false;
    bool kept_any = false;
    for (char c : ascii) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b <= 0x7E) {
            if (pending_run) collapsed.push_back('_');
            pending_run = false;
            collapsed.push_back(c);
            kept_any = true;
        } else {
            pending_run = true;
        }
    }
    if (pending_run && kept_any) collapsed.push_back('_');

    // Removing the outer underscores can lay bare further spaces, hence the second pass for them:
    // "_ Pack _" becomes " Pack " and then "Pack".
    std::string_view t = trim_by(collapsed, is_space);
    t = trim_by(t, [](char c) { return c == '_'; });
    t = trim_by(t, is_space);
    if (!t.empty()) return std::string(t);
    // Reached when trimming left nothing. The hash is taken from the text as it came in, so the
    // same name gives the same fallback each time. Its low 24 bits are padded to six digits: 0xabc
    // gives "profile-000abc".
    return fmt::format("profile-{:06x}", hash_utils::fnv1a64(text) & 0xFFFFFF);
}

// Overwrites the first character instead of adding one, so a name already cut to the length limit
// stays within it.
std::string avoid_import_owned_name(std::string segment) {
    if (segment.starts_with(kImportOwnedPrefix)) segment.front() = '_';
    return segment;
}

// On success the folder exists, empty, and belongs to the caller, who has to remove it if the
// profile is not made after all. `base_dir` must exist beforehand, because claim_dir creates no
// parents and would return the failure.
Result<std::string> find_unique_profile_segment(const fs::path& base_dir, std::string_view wanted) {
    LOG_INFO(kTarget, "Finding unique profile segment for '{}' in base dir '{}'", wanted, path_text(base_dir));
    std::string replaced(wanted);
    for (char& c : replaced)
        if (std::string_view("/\\?!<>*:'\"|").find(c) != std::string_view::npos) c = '_';
    // The view points into a temporary string, so it is copied within this same statement. The
    // next statement trims once more because the cut may fall right behind a space.
    std::string stem(trim_by(to_launchable_ascii(replaced), is_space));
    // A cap keeps "name(N)" within the file-name limit; the text is ASCII, so any cut is a boundary.
    stem = avoid_import_owned_name(std::string(trim_by(utf8_prefix(stem, kMaxProfileStemBytes), is_space)));

    const fs::path initial = base_dir / stem;
    auto claim = claim_dir(initial);
    // Only a taken name is worth another attempt. Other failures, such as a missing base folder or
    // a denied permission, would meet every candidate and are returned at once.
    if (!claim) {
        LOG_ERROR(kTarget, "Error checking existence of path '{}': {}", path_text(initial), claim.error().message());
        return Err(claim.error());
    }
    if (*claim == Claim::Created) {
        LOG_INFO(kTarget, "Initial segment '{}' is unique.", stem);
        return stem;
    }
    LOG_INFO(kTarget, "Initial path '{}' already exists.", path_text(initial));

    // With "Pack" and "Pack(1)" taken, the answer is "Pack(2)". The bound ends the search after
    // 1001 names, the plain one included.
    for (int n = 1; n <= 1000; ++n) {
        std::string candidate = fmt::format("{}({})", stem, n);
        const fs::path candidate_path = base_dir / candidate;
        LOG_INFO(kTarget, "Checking candidate path: {}", path_text(candidate_path));
        auto c = claim_dir(candidate_path);
        if (!c) {
            LOG_ERROR(kTarget, "Error checking existence of candidate path '{}': {}", path_text(candidate_path),
                      c.error().message());
            return Err(c.error());
        }
        if (*c == Claim::Created) {
            LOG_INFO(kTarget, "Found unique segment: '{}'", candidate);
            return candidate;
        }
    }
    LOG_ERROR(kTarget, "Could not find unique segment for '{}' after {} attempts.", stem, 1001);
    return Err(AppError::other(fmt::format("Too many profiles with similar names starting with '{}'", stem)));
}

// ---- copying ----

std::error_code copy_entry(const fs::path& source, const fs::path& target) {
    // Both sides are examined with lstat at the time of the copy, so what counts is what lies
    // there now and not what an earlier listing saw.
    std::error_code ec;
    struct stat src {};
    if (::lstat(source.c_str(), &src) != 0) return {errno, std::generic_category()};
    struct stat dst {};
    // `dst` is filled only when this holds, so its mode must not be read without testing
    // `target_exists` first. An old target is also removed when the source is a link, since
    // create_symlink does not replace anything.
    const bool target_exists = ::lstat(target.c_str(), &dst) == 0;
    // Never write through a link that sits at the target.
    if (target_exists && (S_ISLNK(dst.st_mode) || S_ISLNK(src.st_mode)) && ::unlink(target.c_str()) != 0)
        return {errno, std::generic_category()};
    if (S_ISLNK(src.st_mode)) {
        // The link is made anew with the same stored text. A relative one is therefore resolved
        // from its new folder and may lead elsewhere than the original.
        const fs::path link_target = fs::read_symlink(source, ec);
        if (ec) return ec;
        fs::create_symlink(link_target, target, ec);
        return ec;
    }
    // An existing regular file is overwritten. A folder as source ends here with an error, as
    // copy_file takes regular files only.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    return ec;
}

namespace {

// A tree copy from the path `source` into `target` (made with its parents), what is there
// merged: copy_tree_at from the folders holding both. Nothing at `source` copies nothing.
Result<std::uint64_t> copy_tree_merging(const fs::path& source, const fs::path& target,
                                        const rooted_dir::TreeCopy& how) {
    struct stat st {};
    // Only ENOENT means there is nothing to copy; after any other failure the function goes on to
    // open the source.
    if (::lstat(source.c_str(), &st) != 0 && errno == ENOENT) return 0;
    const auto from = TRY(rooted_dir::open_entry(source));
    // A bare relative name has no parent path, and there is nothing to create for it.
    if (target.has_parent_path()) TRY(create_dirs(target.parent_path()));
    const auto to = TRY(rooted_dir::open_entry(target));
    return rooted_dir::copy_tree_at(from.at(), to.at(), how);
}

}  // namespace

// A missing source counts as success with 0 files here, whereas copy_dir_reporting returns an
// error for it.
Result<void> copy_dir_recursively(const fs::path& source, const fs::path& target, utils::Semaphore& semaphore) {
    LOG_INFO(kTarget, "Recursively copying from {} to {} with parallelism", path_text(source), path_text(target));
    const std::uint64_t copied =
        TRY(copy_tree_merging(source, target, rooted_dir::TreeCopy{&semaphore, rooted_dir::Existing::Merge, {}}));
    LOG_INFO(kTarget, "Parallel copy from {} to {} completed: {} files.", path_text(source), path_text(target), copied);
    return {};
}

Result<void> copy_dir_reporting(const fs::path& source, const fs::path& target, utils::Semaphore& semaphore,
                                const CopyReport& on_copied) {
    // The folder to copy must be there: a migration from nothing is no success.
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return Err(AppError::io_errno(errno, source.native()));
    // Made ahead of the copy, so the target folder is there even if the copy then fails.
    TRY(create_dirs(target));
    TRY(copy_tree_merging(source, target,
                          rooted_dir::TreeCopy{&semaphore, rooted_dir::Existing::Merge,
                                               [&](std::uint64_t copied, const std::string& name) {
                                                   return on_copied(copied, fs::path(name));
                                               }}));
    return {};
}

Result<std::uint64_t> count_files_recursively(const fs::path& dir) {
    const auto folder = TRY(rooted_dir::open_entry(dir));
    return rooted_dir::count_files_at(folder.at());
}

namespace {
// Empty unless a test sets it, and read without a lock, so it has to be set before a copy starts
// on another thread.
std::function<void()>& include_copy_pause() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

namespace testing {
void set_include_copy_pause(std::function<void()> hook) { include_copy_pause() = std::move(hook); }
}  // namespace testing

// `include_paths` holds full paths spelled as the listing spells them, starting with `source`: for
// the source "/p/a" the entry "/p/a/mods/x.jar" matches and "mods/x.jar" does not.
Result<CopyCounts> copy_profile_with_includes(const fs::path& source, const fs::path& target,
                                              const std::vector<std::string>& include_paths,
                                              utils::Semaphore& semaphore) {
    LOG_INFO(kTarget, "Copying selected files from {} to {}", path_text(source), path_text(target));
    // Hidden entries are not listed, so a name with a leading dot is not copied even when it is
    // among the includes.
    const FileNode tree = TRY(get_directory_structure(source, false));
    std::unordered_set<std::string> includes;
    for (const auto& p : include_paths) includes.insert(utf8_lossy(p));
    LOG_INFO(kTarget, "Filtering directory structure with {} include paths", includes.size());
    auto filtered = filter_directory_structure_by_includes(tree, includes);
    if (!filtered) return Err(AppError::other("No files matched the include criteria, nothing to copy"));
    // Runs between the listing and the copy, the moment at which files can still change under the
    // finished tree.
    if (const auto& hook = include_copy_pause()) hook();
    const CopyCounts counts = TRY(copy_profile_files(*filtered, source, target, semaphore));
    LOG_INFO(kTarget, "Profile copy completed. Copied {} files.", counts.copied);
    if (counts.failed > 0) LOG_WARN(kTarget, "Profile copy incomplete: {} files could not be copied.", counts.failed);
    return counts;
}

// Works in two passes: folders are made one after another while the file pairs are collected, then
// the files are copied in parallel. A file that fails is counted and does not stop the others, so
// a successful result may still have `failed` above 0, and callers have to look at it.
Result<CopyCounts> copy_profile_files(const FileNode& tree, const fs::path& source_root, const fs::path& target_root,
                                      utils::Semaphore& semaphore) {
    if (!lexists(target_root)) TRY(create_dirs(target_root));
    LOG_INFO(kTarget, "Collecting file operations and creating directories from {} to {}", path_text(source_root),
             path_text(target_root));
    std::vector<CopyOperation> operations;
    TRY(collect_file_ops_and_create_dirs(tree, source_root, target_root, operations));
    LOG_INFO(kTarget, "Collected {} file copy operations. Starting parallel copy.", operations.size());

    CopyCounts counts;
    std::vector<utils::Task<bool>> tasks;
    tasks.reserve(operations.size());
    for (auto& op : operations) {
        // The permit is taken before the task is started, so this loop holds back new tasks and
        // not only their copying. If none can be had, the file counts as failed and the loop goes
        // on.
        auto permit = semaphore.acquire();
        if (!permit) {
            LOG_ERROR(kTarget, "Failed to copy file {} to {}: Semaphore acquire error: {}", path_text(op.source),
                      path_text(op.target), permit.error().message());
            ++counts.failed;
            continue;
        }
        auto held = std::make_shared<utils::SemaphorePermit>(std::move(*permit));
        tasks.push_back(utils::Runtime::global().spawn_blocking([op = std::move(op), held]() mutable {
            bool ok = true;
            const auto parent = op.target.parent_path();
            // The first pass made this folder, but it may have gone since. Several tasks may
            // create it at the same time, because create_directories accepts a folder that already
            // exists.
            if (!parent.empty() && !lexists(parent)) {
                std::error_code ec;
                fs::create_directories(parent, ec);
                if (ec) {
                    LOG_ERROR(kTarget, "Failed to copy file {} to {}: {}", path_text(op.source), path_text(op.target),
                              ec.message());
                    ok = false;
                }
            }
            if (ok) {
                if (auto ec = copy_entry(op.source, op.target)) {
                    LOG_ERROR(kTarget, "Failed to copy file {} to {}: {}", path_text(op.source), path_text(op.target),
                              ec.message());
                    ok = false;
                } else {
                    LOG_INFO(kTarget, "Copied file: {} to {}", path_text(op.source), path_text(op.target));
                }
            }
            // Lets go of the task's share of the permit as soon as the copying ends, instead of
            // when the closure is destroyed.
            held.reset();
            return ok;
        }));
    }
    std::optional<AppError> task_error;
    // Every task is joined even after one has failed, so no copy is still running when the
    // function returns. The first task error is kept for the caller; later ones are dropped.
    for (auto& t : tasks) {
        auto r = t.join();
        if (!r) {
            if (!task_error) {
                LOG_ERROR(kTarget, "Error during parallel copy task execution: {}", r.error().message());
                const bool panicked = r.error().message().starts_with("task panicked");
                task_error = AppError::other(
                    panicked ? fmt::format("A file copy task panicked: {}", r.error().debug())
                             : fmt::format("One or more file copy operations failed. See logs for details. Task error: {}",
                                           r.error().debug()));
            }
            continue;
        }
        if (*r) ++counts.copied;
        else ++counts.failed;
    }
    if (task_error) return Err(*task_error);
    LOG_INFO(kTarget, "Successfully copied {} files in parallel.", counts.copied);
    if (counts.failed > 0) LOG_WARN(kTarget, "{} files could not be copied in parallel.", counts.failed);
    return counts;
}

// A folder is created before its children are visited, so folders without files are carried over
// too. With "/p/a" as source root and "/p/b" as target root, "/p/a/mods/x.jar" is paired with
// "/p/b/mods/x.jar". Pairs are appended, and whatever `operations` already held stays.
Result<void> collect_file_ops_and_create_dirs(const FileNode& node, const fs::path& source_root,
                                              const fs::path& target_root, std::vector<CopyOperation>& operations) {
    const auto relative = strip_prefix(node.path, source_root);
    if (node.is_dir) {
        if (!relative)
            return Err(AppError::other(
                fmt::format("Path prefix error (dir): prefix not found for path {}", path_text(node.path))));
        // For the root node the relative path is empty; joining it would add a trailing separator
        // to the target.
        const fs::path target = relative->empty() ? target_root : target_root / *relative;
        if (!lexists(target)) {
            TRY(create_dirs(target));
            LOG_INFO(kTarget, "Created directory: {}", path_text(target));
        }
        for (const auto& child : node.children)
            TRY(collect_file_ops_and_create_dirs(child, source_root, target_root, operations));
        return {};
    }
    if (!relative)
        return Err(AppError::other(
            fmt::format("Path prefix error (file): prefix not found for path {}", path_text(node.path))));
    const fs::path target = target_root / *relative;
    if (target.has_parent_path() && !lexists(target.parent_path())) {
        TRY(create_dirs(target.parent_path()));
        LOG_INFO(kTarget, "Created parent directory for file: {}", path_text(target.parent_path()));
    }
    operations.push_back({node.path, target});
    return {};
}

// Each call raises exactly one of the two counters by one and reports failures only through
// `skipped` and the log. The counters are not reset, so one pair can serve a whole batch.
void copy_local_mod(const fs::path& file, const fs::path& mods_dir, const base::Uuid& profile_id,
                    std::uint64_t& imported, std::uint64_t& skipped) {
    std::string ext = file.extension().native();
    // "Mod.JAR" is accepted as well. "x.jar.disabled" is skipped for its last extension, and so is
    // a file named just ".jar", which has no extension at all. The unsigned parameter matters
    // because std::tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext != ".jar") {
        LOG_WARN(kTarget, "Skipping local mod import as it does not have a .jar extension: {}", base::debug_quoted(file));
        ++skipped;
        return;
    }
    const auto name = file.filename();
    if (name.empty()) {
        LOG_WARN(kTarget, "Could not extract filename from path: {}", base::debug_quoted(file));
        ++skipped;
        return;
    }
    const std::string name_text = path_text(name);
    const fs::path target = mods_dir / name;
    if (lexists(target)) {
        LOG_WARN(kTarget, "Skipping local mod import: File '{}' already exists in mods for profile {}.", name_text,
                 profile_id.to_string());
        ++skipped;
        return;
    }
    std::error_code ec;
    // Without an overwrite option the copy fails if the name was taken after the check above, so a
    // mod already there is not replaced.
    fs::copy_file(file, target, fs::copy_options::none, ec);
    if (ec) {
        LOG_ERROR(kTarget, "Failed to copy file '{}' as local mod for profile {}: {}", name_text, profile_id.to_string(),
                  ec.message());
        ++skipped;
        return;
    }
    LOG_INFO(kTarget, "Successfully imported '{}' as local mod to profile {}.", name_text, profile_id.to_string());
    ++imported;
}

// Compares component by component and as text only: "/a/b/c" lies below "/a/b", "/a/bc" does not,
// and links or ".." are not resolved.
bool lies_below(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    // At least one real component must be left over, so a path does not lie below itself, and
    // "/a/b/" does not lie below "/a/b".
    for (; i != inner.end(); ++i)
        if (!i->empty()) return true;
    return false;
}

}  // namespace utils::path_utils
