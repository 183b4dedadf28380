/*
 * Lists, checks, renames, deletes and annotates the clip files of one folder, keeping two sidecars
 * per clip in a separate metadata folder. Only the sidecar's name, built from the clip's stem and
 * a hash of its path, ties it to its clip, so a path change has to go through move_sidecars or
 * adopt_sidecars for the details to be found again. Operations on a given clip first canonicalise
 * it and check that it lies in the folder, then touch the files. Reserved names live in the
 * caller's Pending under its mutex.
 */
#include "utils/clip_library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace utils::clip_library {

namespace {

constexpr const char* kTarget = "utils::clip_library";
constexpr std::uintmax_t kMaxThumbnailBytes = 2'097'152;
// Counted in code points, not bytes: 80 letters "é" fit although they take 160 bytes.
constexpr std::size_t kMaxNameChars = 80;

// For messages, sidecar names and hashes. File calls on the clip itself use the native path bytes,
// since the lossy text of a badly encoded name would point to no file.
std::string text_of(const fs::path& p) { return utf8_lossy(p.native()); }
std::string cause(const std::error_code& ec) { return file_utils::os_error_text(ec.value()); }
std::string errno_cause(int err) { return file_utils::os_error_text(err); }

// One function-local hook for the process, handed out by reference so that the test setter and
// rename_clip reach the same object.
std::function<void()>& before_rename_hook() {
    static std::function<void()> hook;
    return hook;
}

// The canonical form of `p`, or the error text of canonicalising it.
Result<fs::path> canonical_or(const fs::path& p, std::string_view prefix) {
    // fs::canonical fails on a path that does not exist, which is why callers can pass a prefix
    // such as "that clip no longer exists: ". The prefix brings its own colon and space.
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return Err(AppError::other(fmt::format("{}{}", prefix, cause(ec))));
    return c;
}

// Whether `inner` equals `outer` or lies below it (whole components).
bool starts_with_path(const fs::path& inner, const fs::path& outer) {
    // Comparing components and not text keeps /clips2/a.mp4 out of /clips. The four-iterator form
    // stops at the shorter path, so an `inner` shorter than `outer` leaves `o` before the end and
    // the answer is false. Both paths should be canonical, because ".." is not interpreted here.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

// Writes the bytes in place (not an atomic replacement).
Result<void> write_in_place(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Err(AppError::other(fmt::format("could not write {}: {}", text_of(path), errno_cause(errno))));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the data: if 60 of 100 bytes are accepted, the next round
        // starts at offset 60 with 40 left. An interrupted call is repeated from the same offset.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const int err = errno;
            ::close(fd);
            return Err(AppError::other(fmt::format("could not write {}: {}", text_of(path), errno_cause(err))));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so success is not claimed before
    // this.
    if (::close(fd) != 0)
        return Err(AppError::other(fmt::format("could not write {}: {}", text_of(path), errno_cause(errno))));
    return {};
}

bool exists_nofollow(const fs::path& p) {
    std::error_code ec;
    // A symbolic link counts as existing even when its target is gone, since the name is taken
    // either way. A path whose status cannot be read counts as absent.
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// ---- paths and fingerprints ----

fs::path plain(const fs::path& path) {
    const std::string& text = path.native();
    if (!is_valid_utf8(text) || !text.starts_with("\\\\?\\")) return path;
    std::string rest = text.substr(4);
    if (rest.starts_with("UNC\\")) return fs::path("\\\\" + rest.substr(4));
    return fs::path(rest);
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path c = fs::canonical(path, ec);
    // The fallback matters after a delete or rename, when the old clip path can no longer be
    // canonicalised: an already canonical path passed in still leads to the same sidecar names.
    return plain(ec ? path : c);
}

std::uint32_t hashed(std::string_view text) {
    const std::uint64_t h = hash_utils::fnv1a64(to_lowercase(text));
    // Folding lets both halves count: 0x0000000100000003 gives 1 XOR 3, which is 2. Existing
    // sidecar names depend on this value, so a change to the hash or the lower-casing would orphan
    // them.
    return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h & 0xFFFFFFFFu);
}

std::uint32_t fingerprint(const fs::path& path) { return hashed(text_of(plain(path))); }

std::string reservation(const fs::path& path) { return to_lowercase(text_of(plain(path))); }

fs::path meta_path_with(const fs::path& meta, const fs::path& clip, std::uint32_t fp, std::string_view suffix) {
    const std::string stem = clip.has_filename() ? text_of(clip.stem()) : std::string("clip");
    // Clip "Ace.mp4" with fingerprint 0x1a2b and suffix "tdx.json" gives "Ace-00001a2b.tdx.json".
    // The stem keeps its letter case while the fingerprint ignores it, and the fingerprint
    // separates clips of equal name in different folders.
    return meta / fmt::format("{}-{:08x}.{}", stem, fp, suffix);
}

fs::path meta_path(const fs::path& meta, const fs::path& clip, std::string_view suffix) {
    // The path is hashed as given, so callers must pass the resolved form, or the name will differ
    // from the one details_path builds.
    return meta_path_with(meta, clip, fingerprint(clip), suffix);
}

fs::path details_path(const fs::path& meta, const fs::path& clip) { return meta_path(meta, resolved(clip), kDetailsSuffix); }
fs::path thumbnail_path(const fs::path& meta, const fs::path& clip) {
    return meta_path(meta, resolved(clip), kThumbnailSuffix);
}

// ---- sidecars ----

Result<void> ensure_meta_dir(const fs::path& meta) {
    std::error_code ec;
    fs::create_directories(meta, ec);
    if (ec) return Err(AppError::other(fmt::format("could not create {}: {}", text_of(meta), cause(ec))));
    return {};
}

std::optional<ClipDetails> read_details_at(const fs::path& sidecar) {
    auto bytes = file_utils::read_file_bytes(sidecar);
    // A clip without a details file is ordinary, so this case is not logged; only text that fails
    // to parse is.
    if (!bytes) return std::nullopt;
    auto details = jr::from_text<ClipDetails>(*bytes);
    if (!details) {
        LOG_WARN(kTarget, "Ignoring an unreadable {}: {}", text_of(sidecar), jr::reader_message(details.error()));
        return std::nullopt;
    }
    return std::move(*details);
}

std::optional<ClipDetails> read_details(const fs::path& meta, const fs::path& clip) {
    return read_details_at(details_path(meta, clip));
}

Result<void> write_details(const fs::path& meta, const fs::path& clip, const ClipDetails& details) {
    TRY(ensure_meta_dir(meta));
    std::string text;
    // Serialising can throw; the exception is turned into an error result here so that it does not
    // leave the library.
    try {
        text = jr::to_text(details);
    } catch (const std::exception& e) {
        return Err(AppError::other(fmt::format("could not describe {}: {}", text_of(clip), e.what())));
    }
    return write_in_place(details_path(meta, clip), text);
}

void remove_sidecars(const fs::path& meta, const fs::path& clip) {
    for (const fs::path& sidecar : {details_path(meta, clip), thumbnail_path(meta, clip)}) {
        // A sidecar that was never written is no failure, hence the silence on ENOENT.
        if (::unlink(sidecar.c_str()) != 0 && errno != ENOENT)
            LOG_WARN(kTarget, "Could not remove {}: {}", text_of(sidecar), errno_cause(errno));
    }
}

void move_sidecars(const fs::path& meta, const fs::path& from, const fs::path& to) {
    for (std::string_view suffix : {kDetailsSuffix, kThumbnailSuffix}) {
        // By now the clip itself has been renamed: `from` resolves through the fallback to the
        // text passed in, while `to` exists and is canonicalised. Both should therefore be
        // canonical already, as rename_clip passes them.
        const fs::path old_path = meta_path(meta, resolved(from), suffix);
        if (!exists_nofollow(old_path)) continue;
        const fs::path new_path = meta_path(meta, resolved(to), suffix);
        std::error_code ec;
        fs::rename(old_path, new_path, ec);
        // The clip already has its new name and is not renamed back, so this is only logged and
        // the other sidecar still gets its turn.
        if (ec) LOG_WARN(kTarget, "Renamed the clip but not {}: {}", text_of(old_path), cause(ec));
    }
}

void adopt_sidecars(const fs::path& meta, const fs::path& clip, std::uint32_t old_fingerprint) {
    // Equal fingerprints give equal file names, so there is nothing to move.
    if (old_fingerprint == fingerprint(clip)) return;
    for (std::string_view suffix : {kDetailsSuffix, kThumbnailSuffix}) {
        const fs::path target = meta_path(meta, clip, suffix);
        const fs::path legacy = meta_path_with(meta, clip, old_fingerprint, suffix);
        if (exists_nofollow(target) || !exists_nofollow(legacy)) continue;
        // Never over a sidecar that appeared since the test above.
        if (::renameat2(AT_FDCWD, legacy.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            LOG_WARN(kTarget, "Could not move {} to {}: {}", text_of(legacy), text_of(target), errno_cause(errno));
    }
}

// ---- the library ----

Result<std::vector<ClipEntry>> list(const fs::path& meta, const fs::path& folder) {
    const fs::path root = resolved(folder);
    std::optional<fs::path> alternative;
    // Sidecars may have been named after the folder as passed. If /clips is a link to /data/clips,
    // one hashed from /clips/a.mp4 would not be found under /data/clips/a.mp4, so this spelling is
    // kept for adoption below.
    if (fingerprint(folder) != fingerprint(root)) alternative = folder;

    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return std::vector<ClipEntry>{};
        return Err(AppError::other(fmt::format("could not read the clip folder {}: {}", text_of(root), cause(ec))));
    }
    std::vector<ClipEntry> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        const std::string ext = name.extension().string();
        // The length is tested first because std::equal reads as many characters of "mp4" as the
        // extension has left. Letter case is ignored.
        if (ext.size() != 4 || ext[0] != '.' || !std::equal(ext.begin() + 1, ext.end(), "mp4", [](char a, char b) {
                return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
            }))
            continue;
        struct stat st {};
        const fs::path p = root / name;
        // lstat does not follow links, so a symbolic link or a folder named like a clip is left
        // out. The same call supplies the size and time used below.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (alternative) adopt_sidecars(meta, p, fingerprint(*alternative / name));
        const std::string& text = p.native();
        // For a network path \\srv\clips\a.mp4, the fingerprint is also tried over its
        // \\?\UNC\srv\clips\a.mp4 spelling, which `plain` would otherwise have shortened before
        // hashing.
        if (text.starts_with("\\\\") && !text.substr(2).starts_with("?\\"))
            adopt_sidecars(meta, p, hashed("\\\\?\\UNC\\" + text_of(fs::path(text.substr(2)))));
        // Read only after the adoptions, so a sidecar just renamed is found in this same listing.
        // The root is already resolved, so meta_path needs no second canonicalisation per clip.
        const auto details = read_details_at(meta_path(meta, p, kDetailsSuffix));
        const fs::path thumb = meta_path(meta, p, kThumbnailSuffix);
        if (!p.has_stem()) continue;

        ClipEntry entry;
        entry.path = text_of(p);
        entry.name = text_of(p.stem());
        entry.size_bytes = static_cast<std::uint64_t>(st.st_size);
        entry.created_at = st.st_mtime > 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
        if (details) {
            // Zero, negative, infinite or NaN durations stay unset. The record set_favourite
            // creates for a bare clip has duration 0 and lands here.
            if (std::isfinite(details->duration_seconds) && details->duration_seconds > 0)
                entry.duration_seconds = details->duration_seconds;
            entry.game = details->game;
            entry.favourite = details->favourite;
            // A record that only carries a favourite mark has zero width and height, so marking a
            // clip does not make it managed.
            entry.managed = details->width != 0 && details->height != 0;
        }
        if (exists_nofollow(thumb)) entry.thumbnail = text_of(thumb);
        out.push_back(std::move(entry));
    }
    std::stable_sort(out.begin(), out.end(), [](const ClipEntry& a, const ClipEntry& b) { return a.created_at > b.created_at; });
    return out;
}

Result<fs::path> guard_inside(const fs::path& folder, const fs::path& clip) {
    const fs::path dir = TRY(canonical_or(folder, "clip folder is unreadable: "));
    // Resolving both paths before the comparison removes ".." and links: /clips/../etc/a.mp4 is
    // judged as /etc/a.mp4 and refused. Callers go on with this canonical result, not with the
    // path they were given.
    const fs::path canonical = TRY(canonical_or(clip, "that clip no longer exists: "));
    if (!starts_with_path(canonical, dir)) return Err(AppError::other("refusing to touch a file outside the clip folder"));
    if (canonical.extension() != ".mp4") return Err(AppError::other("that is not a clip"));
    return canonical;
}

Result<fs::path> resolve_clip(const fs::path& folder, const fs::path& clip) {
    return plain(TRY(guard_inside(folder, clip)));
}

Result<fs::path> beside(const fs::path& folder, const fs::path& clip, std::string_view suffix, std::string_view extension,
                        Pending& pending) {
    const fs::path source = TRY(guard_inside(folder, clip));
    const fs::path dir = TRY(canonical_or(folder, "clip folder is unreadable: "));
    const std::string stem = source.stem().native();
    // The stem is formatted into new file names below and must therefore be valid text; a lossy
    // copy would name the result after something other than the clip.
    if (!source.has_stem() || !is_valid_utf8(stem)) return Err(AppError::other("that clip has no usable name"));

    std::string base = stem;
    if (!suffix.empty()) {
        std::string_view trimmed = stem;
        while (!trimmed.empty() && trimmed.back() >= '0' && trimmed.back() <= '9') trimmed.remove_suffix(1);
        // With suffix "_trim", the stem "a_trim3" loses its digits and then the suffix, so the
        // next name is built from "a" and not "a_trim3_trim". The size test keeps the base from
        // becoming empty: a clip called just "_trim" keeps its full stem.
        if (trimmed.ends_with(suffix) && trimmed.size() > suffix.size())
            base = std::string(trimmed.substr(0, trimmed.size() - suffix.size()));
    }

    const fs::path plain_dir = plain(dir);
    // Held over the whole search, so two jobs cannot settle on the same free name.
    std::lock_guard lock(pending.mutex);
    for (int n = 1; n <= 1000; ++n) {
        const std::string name = n == 1 ? fmt::format("{}{}.{}", base, suffix, extension)
                                        : fmt::format("{}{}{}.{}", base, suffix, n, extension);
        const fs::path candidate = plain_dir / name;
        std::error_code ec;
        if (fs::exists(candidate, ec)) continue;
        // The disk shows finished files, the set shows names promised to jobs that may not have
        // written yet; a candidate must be free in both. Keys are lower-cased, so "A_trim.mp4" and
        // "a_trim.mp4" block each other.
        if (pending.keys.insert(reservation(candidate)).second) return candidate;
    }
    std::string_view label = suffix;
    while (label.starts_with('_')) label.remove_prefix(1);
    // The label for the message is "trim" for suffix "_trim"; without a suffix the extension takes
    // its place.
    if (suffix.empty()) label = extension;
    return Err(AppError::other(fmt::format("there are already a thousand {} versions of this clip", label)));
}

void release(Pending& pending, const fs::path& path) {
    std::lock_guard lock(pending.mutex);
    // Takes the path `beside` returned, as the key is derived from it again. Erasing a key that is
    // not there does nothing.
    pending.keys.erase(reservation(path));
}

// ---- operations of the library commands ----

Result<fs::path> reveal_target(const fs::path& folder, const fs::path& path) {
    const fs::path canonical = TRY(canonical_or(path, "that clip no longer exists: "));
    const fs::path dir = TRY(canonical_or(folder, "clip folder is unreadable: "));
    // No extension test here, unlike guard_inside, so files other than clips can be revealed too.
    if (!starts_with_path(canonical, dir)) return Err(AppError::other("refusing to reveal a file outside the clip folder"));
    return canonical;
}

Result<fs::path> delete_clip(const fs::path& meta, const fs::path& folder, const fs::path& clip) {
    const fs::path canonical = TRY(guard_inside(folder, clip));
    if (::unlink(canonical.c_str()) != 0)
        return Err(AppError::other(fmt::format("could not delete {}: {}", text_of(canonical), errno_cause(errno))));
    // Comes after the unlink, so a clip that could not be deleted keeps its details and still.
    remove_sidecars(meta, canonical);
    return canonical;
}

Result<void> set_favourite(const fs::path& meta, const fs::path& folder, const fs::path& clip, bool favourite) {
    const fs::path canonical = TRY(guard_inside(folder, clip));
    auto current = read_details(meta, canonical);
    if (!current) {
        if (!favourite) return {};
        // All other fields stay zero, which `list` reads as no duration and not managed. An
        // unreadable record also arrives here and is replaced.
        ClipDetails fresh;
        fresh.favourite = true;
        return write_details(meta, canonical, fresh);
    }
    if (current->favourite == favourite) return {};
    current->favourite = favourite;
    // The record is written back whole, so the dimensions, tracks and game just read are kept
    // along with the new mark.
    return write_details(meta, canonical, *current);
}

Result<fs::path> save_thumbnail(const fs::path& meta, const fs::path& folder, const fs::path& clip,
                                std::span<const std::uint8_t> jpeg) {
    const fs::path canonical = TRY(guard_inside(folder, clip));
    // Exactly 2,097,152 bytes still pass. The message rounds down: 3,000,000 bytes are reported as
    // 2929 KB.
    if (jpeg.size() > kMaxThumbnailBytes)
        return Err(AppError::other(
            fmt::format("that still is {} KB, which is more than a thumbnail should ever be", jpeg.size() / 1024)));
    // The length test must come first, as it is what makes the two index reads valid.
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return Err(AppError::other("that is not a JPEG"));
    TRY(ensure_meta_dir(meta));
    const fs::path sidecar = thumbnail_path(meta, canonical);
    TRY(write_in_place(sidecar, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())));
    return plain(sidecar);
}

Result<std::string> clean_clip_name(std::string_view name) {
    auto is_ws = [](char32_t c) {
        return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    };
    // Decode to code points (the name comes from JSON, so it is valid UTF-8).
    std::u32string cps;
    for (std::size_t i = 0; i < name.size();) {
        unsigned char b = static_cast<unsigned char>(name[i]);
        char32_t cp;
        // The lead byte gives the length and its low bits start the value; each further byte adds
        // six bits. "é" is C3 A9: length 2, 0x03 shifted left by six is 0xC0, plus 0x29 gives
        // U+00E9. The bound in the inner loop stops a cut-off sequence from reading past the end.
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < len && i + k < name.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
        cps.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    auto trim = [&](std::u32string& s) {
        while (!s.empty() && is_ws(s.front())) s.erase(s.begin());
        while (!s.empty() && is_ws(s.back())) s.pop_back();
    };
    // Trailing dots and white space go together, in whatever order they come: "a. ." is "a",
    // and a name of dots and spaces is none (a cleaned name cleans to itself).
    trim(cps);
    while (!cps.empty() && (cps.back() == U'.' || is_ws(cps.back()))) cps.pop_back();
    if (cps.empty()) return Err(AppError::other("a clip needs a name"));
    if (cps.size() > kMaxNameChars)
        return Err(AppError::other(fmt::format("that name is longer than {} characters", kMaxNameChars)));
    std::string cleaned;
    for (char32_t c : cps) append_utf8(cleaned, c);
    // Checked after trimming, so a line feed at the end of a pasted name is dropped while a tab
    // inside it is refused.
    for (char32_t c : cps) {
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return Err(AppError::other("a name cannot contain control characters"));
        if (std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) {
            std::string ch;
            append_utf8(ch, c);
            return Err(AppError::other(fmt::format("a name cannot contain {}", ch)));
        }
    }
    // Windows reserves device names whatever follows the first dot, so "nul.old" is tested as
    // "NUL". Without a dot the whole name is taken.
    std::string head = cleaned.substr(0, cleaned.find('.'));
    std::string upper = head;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // "com1" is refused, while "com0" and "com10" pass. The size test comes first and keeps
    // upper[3] in range.
    const bool numbered = upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
                          upper[3] <= '9';
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || numbered)
        return Err(AppError::other(fmt::format("{} is a name Windows reserves", cleaned)));
    return cleaned;
}

Result<fs::path> rename_clip(const fs::path& meta, const fs::path& folder, const fs::path& clip, std::string_view name) {
    const fs::path canonical = TRY(guard_inside(folder, clip));
    const fs::path dir = TRY(canonical_or(folder, "clip folder is unreadable: "));
    const std::string cleaned = TRY(clean_clip_name(name));
    // Built on the canonical folder so that it can be compared directly with the canonical clip
    // path.
    const fs::path target = dir / (cleaned + ".mp4");
    // Must precede the existence test, which would otherwise find the clip itself and report its
    // own name as taken.
    if (target == canonical) return plain(canonical);
    if (exists_nofollow(target)) return Err(AppError::other(fmt::format("a clip called {} already exists", cleaned)));
    if (auto& hook = before_rename_hook()) hook();
    // The test above is only advice: the rename itself refuses a target that appeared since,
    // so a clip made meanwhile is never replaced.
    if (::renameat2(AT_FDCWD, canonical.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        // Gives the same text as the early test, so the caller sees one message whichever check
        // catches the clash.
        if (err == EEXIST) return Err(AppError::other(fmt::format("a clip called {} already exists", cleaned)));
        return Err(AppError::other(fmt::format("could not rename {}: {}", text_of(canonical), errno_cause(err))));
    }
    // Only after the rename succeeded; on the error paths above the sidecars still match the
    // clip's old name.
    move_sidecars(meta, canonical, target);
    return plain(target);
}

namespace testing {
// The hook stays set for later renames; passing an empty function turns it off, as rename_clip
// tests it before calling.
void set_before_rename(std::function<void()> hook) { before_rename_hook() = std::move(hook); }
}  // namespace testing

}  // namespace utils::clip_library
