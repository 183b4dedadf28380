/*
 * Turns a profile's instance folder into a pack archive. A guarded walk lists the files, the
 * selection maps them to names under "overrides/", and jars that must be carried are looked up on
 * disk and in the mod cache, after an optional download of absent ones. The archive is then
 * written by one thread while several reader tasks load file contents ahead of it. The two sides
 * share a Pipeline, whose mutex and condition variable keep the readers within a bounded window.
 * The result is built under a hidden name and renamed at the end.
 */
#include "minecraft/export_utils.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/debug_text.hpp"
#include "error/try.hpp"
#include "minecraft/downloads/mod_downloader.hpp"
#include "minecraft/modloader/modloader_installer.hpp"
#include "state/profiles/launcher_files.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/import_safety.hpp"
#include "utils/path_utils.hpp"
#include "utils/mod_cache.hpp"
#include "utils/runtime.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::export_utils {

namespace fs = std::filesystem;
namespace ps = state::profile_state;

namespace {

constexpr const char* kTarget = "utils::export_utils";

// Files that only belong to the launcher or to one run of the game, never to a pack.
constexpr std::string_view kSkipPrefixes[] = {"profile.json", "logs/", "crash-reports/", ".fabric/", ".mixin.out/",
                                              "__MACOSX/"};
// Matched against the end of the relative path, so it applies at any depth. The prefixes above are
// anchored at the instance root: "logs/a.txt" is dropped, "config/logs/a.txt" is kept.
constexpr std::string_view kSkipSuffix = ".DS_Store";

// The mod's file name in a pack: its override, else its source's name, as one safe component.
Result<std::string> resolve_mod_file_name(const ps::Mod& mod) {
    // An override wins even when the source could not name a file. Either name then passes through
    // the same component check; a failed source lookup skips that check and is returned as it is.
    auto name = mod.file_name_override ? Result<std::string>(*mod.file_name_override)
                                       : ps::get_profile_mod_filename(mod.source);
    if (name) name = utils::import_safety::safe_file_component(*name);
    return name;
}

// How an error names a mod left out: its display name with its file name, or the file name.
std::string missing_mod_label(const ps::Profile& profile, const std::string& file_name) {
    // The first mod that resolves to this file name decides. With display name "Fancy Map" and
    // file "map.jar" the label is "Fancy Map (map.jar)"; without a display name, or with one equal
    // to the file name, it is "map.jar".
    for (const auto& mod : profile.mods) {
        const auto name = resolve_mod_file_name(mod);
        if (!name || *name != file_name) continue;
        if (mod.display_name && !mod.display_name->empty() && *mod.display_name != file_name)
            return fmt::format("{} ({})", *mod.display_name, file_name);
        break;
    }
    return file_name;
}

// Formats that are already compressed (or gain nothing) are stored as they are.
constexpr std::string_view kStoredExtensions[] = {"png", "jpg", "jpeg", "gif", "zip", "jar",
                                                  "gz",  "mca", "dat",  "dat_old", "dat_mcr"};

// Reader tasks; how many of them read at once is bounded by the I/O semaphore.
constexpr std::size_t kReaderTasks = 16;
// Upper bound of one read when the writer streams a file: 1 << 20 bytes, or 1 MiB.
constexpr std::size_t kStreamChunk = 1 << 20;

// Where a walk may lead: the instance itself (by its real path) and the folders and files the
// launcher linked into it. A link that leads anywhere else came with outside content (a world, a pack)
// and is left out, counted.
struct WalkScope {
    // Held in resolved form because follows() compares it with resolved link targets; an
    // unresolved root that itself contains a link would match none of them.
    fs::path real_root;
    std::vector<fs::path> linked;
    std::size_t left_out = 0;

    // Resolving the link first means a chain of links is judged by where it finally ends, not by
    // its first hop.
    bool follows(const fs::path& link) const {
        std::error_code ec;
        const fs::path led = fs::canonical(link, ec);
        if (ec) return true;  // dangling: its status fails below and it is skipped there
        if (led == real_root || utils::path_utils::lies_below(led, real_root)) return true;
        return std::any_of(linked.begin(), linked.end(), [&](const fs::path& l) {
            return led == l || utils::path_utils::lies_below(led, l);
        });
    }
};

// Walks depth first and appends to `files`. Paths are stored as reached, through links and not
// resolved, so relative_zip_path can still place a linked file below the root. `visited` and
// `scope` are shared by the whole recursion.
Result<void> collect_files_guarded(const fs::path& dir, std::vector<fs::path>& files, std::set<fs::path>& visited,
                                   WalkScope& scope) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A directory that cannot be opened fails the whole walk, whereas a single entry that cannot
    // be read is logged and skipped further down.
    if (ec) return Err(AppError::io(ec, utils::path_text(dir)));
    // The increment that takes an error code does not throw; on failure it makes the iterator
    // equal to the end. That is why `ec` is tested again after the loop: otherwise a listing cut
    // short would pass for a complete one.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path path = it->path();
        std::error_code sec;
        // symlink_status describes the link itself, while the later status call describes its
        // target. The link test must come first, or an outside folder would be walked like an
        // ordinary one.
        if (fs::is_symlink(fs::symlink_status(path, sec)) && !scope.follows(path)) {
            LOG_WARN(kTarget, "Leaving out {}: a link out of the profile the launcher did not make",
                     base::debug_quoted(utils::path_text(path)));
            ++scope.left_out;
            continue;
        }
        const fs::file_status st = fs::status(path, sec);
        if (sec || !fs::exists(st)) {
            const std::string reason = sec ? sec.message() : std::string("No such file or directory");
            LOG_WARN(kTarget, "Skipping unreadable entry {}: {}", base::debug_quoted(utils::path_text(path)), reason);
            continue;
        }
        // Sockets, pipes and devices match neither branch and are passed over without a message.
        if (fs::is_regular_file(st)) {
            files.push_back(path);
        } else if (fs::is_directory(st)) {
            std::error_code cec;
            // The resolved path is the key, so a folder reachable by two routes is walked once,
            // under the route met first, and a link back to a parent ends instead of recursing
            // forever. If resolving fails, the path as spelled stands in.
            fs::path key = fs::canonical(path, cec);
            if (cec) key = path;
            if (!visited.insert(key).second) {
                LOG_WARN(kTarget, "Skipping already visited directory, symlink loop: {}", base::debug_quoted(utils::path_text(path)));
                continue;
            }
            TRY(collect_files_guarded(path, files, visited, scope));
        }
    }
    if (ec) return Err(AppError::io(ec, utils::path_text(dir)));
    return {};
}

// Stored for large files and formats that are compressed already; deflated otherwise.
zip_int32_t method_for(const fs::path& path, std::uintmax_t size) {
    // The size is tested before the extension. read_entry uses the same limit to choose streaming,
    // so large files are copied into the archive without compression.
    if (size > kCompressionSizeLimit) return ZIP_CM_STORE;
    // The extension includes its dot, so the length test rules out both "" and a lone ".".
    // "Map.PNG" gives "png" and is stored; "options.txt" gives "txt" and is deflated.
    const std::string ext = path.extension().native();
    if (ext.size() > 1) {
        const std::string lower = utils::ascii_lowercase(std::string_view(ext).substr(1));
        for (const auto stored : kStoredExtensions)
            if (lower == stored) return ZIP_CM_STORE;
    }
    return ZIP_CM_DEFLATE;
}

// Copies the text, since the library's string belongs to the archive's error object. Call it
// before the archive is discarded.
std::string zip_error_text(zip_t* z) { return zip_error_strerror(zip_get_error(z)); }

// ---------------------------------------------------------------------------------------
// The reader side and the writer side of one export.
//
// Readers take entries in list order and may run at most kExportQueueCapacity entries ahead
// of the writer; each holds an I/O permit while it reads. The writer consumes the entries in
// list order from inside the zip library's close (one callback source per entry), so only
// one thread ever touches the archive. A file above the compression limit is not read by its
// reader: the writer streams it from disk under a permit of its own.

struct Slot {
    // A slot starts as Pending and is replaced as a whole by deliver(), with either Ready or
    // Failed. The writer sleeps on Pending.
    enum class Phase { Pending, Ready, Failed };
    Phase phase = Phase::Pending;
    // Set for a Ready slot whose `bytes` are left empty on purpose: the writer opens the file
    // itself.
    bool streamed = false;
    std::string bytes;
    std::optional<AppError> error;
};

struct Pipeline {
    // Borrowed from the caller of write_export_archive, as is `state` below. The reader tasks use
    // both, so they must have ended before that function returns.
    const std::vector<ExportEntry>* entries = nullptr;
    // First the sizes found on disk, then, for files read into memory, the number of bytes
    // actually read.
    std::vector<std::uintmax_t> sizes;
    std::vector<Slot> slots;
    std::shared_ptr<utils::Semaphore> semaphore;
    const state::State* state = nullptr;
    base::Uuid event_id;
    base::Uuid profile_id;
    // Kept at 1 or more, because report_progress divides by it.
    std::size_t total = 1;

    std::mutex mu;
    std::condition_variable cv;
    std::size_t consumed = 0;  // entries the writer has finished with
    bool aborted = false;
    // Runs past the number of entries: each reader that finds no work left has still taken one
    // index.
    std::atomic<std::size_t> next_claim{0};
    std::atomic<std::size_t> delivered{0};
    // The first failure met by the writer (an entry's own error), reported instead of the zip
    // library's text.
    std::optional<AppError> failure;

    // The flag changes under the mutex so that a thread that has just tested it and is about to
    // sleep cannot miss the wake-up. Readers waiting for room and a writer waiting for an entry
    // both end on it.
    void abort() {
        {
            std::lock_guard lock(mu);
            aborted = true;
        }
        cv.notify_all();
    }

    void deliver(std::size_t k, Slot slot) {
        {
            std::lock_guard lock(mu);
            // A file can change between being sized and being read. If it was sized at 100 bytes
            // and 120 were read, the size becomes 120, which is what the writer reports to the zip
            // library.
            if (slot.phase == Slot::Phase::Ready && !slot.streamed) sizes[k] = slot.bytes.size();
            slots[k] = std::move(slot);
        }
        cv.notify_all();
    }

    void report_progress() {
        // The atomic addition gives each caller its own count, so two readers never report the
        // same one. Streamed entries count here as soon as they are marked Ready, before their
        // data is copied.
        const std::size_t c = delivered.fetch_add(1) + 1;
        const double t = static_cast<double>(total);
        // The share of one file in the whole. With 10 files it is about 0.1, so each file is
        // reported; with 1000 it is 0.001, so only counts 100, 200 and so on are.
        const double step = static_cast<double>(c) / t - static_cast<double>(c - 1) / t;
        if (c % 100 == 0 || step >= 0.05) {
            (void)emit_export_progress(*state, fmt::format("Exporting files... {}/{}", c, total), event_id, profile_id,
                                       static_cast<double>(c) / t);
        }
    }

    void read_entry(std::size_t k) {
        const ExportEntry& entry = (*entries)[k];
        // Taken after the wait for room in the window, so a reader that is merely waiting holds no
        // permit. It is released when this function returns.
        auto permit = semaphore->acquire();
        if (!permit) {
            deliver(k, Slot{Slot::Phase::Failed, false, {},
                            AppError::other(fmt::format("Failed to acquire semaphore: {}", permit.error().message()))});
            return;
        }
        Slot slot;
        slot.phase = Slot::Phase::Ready;
        // No file is opened here. The slot is still delivered, because the writer waits for each
        // entry's slot whether it is streamed or not.
        if (sizes[k] > kCompressionSizeLimit) {
            slot.streamed = true;
        } else {
            std::ifstream in(entry.source, std::ios::binary);
            if (!in) {
                deliver(k, Slot{Slot::Phase::Failed, false, {}, AppError::io_errno(errno, utils::path_text(entry.source))});
                return;
            }
            slot.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) {
                deliver(k, Slot{Slot::Phase::Failed, false, {}, AppError::io_errno(EIO, utils::path_text(entry.source))});
                return;
            }
        }
        deliver(k, std::move(slot));
        report_progress();
        LOG_DEBUG(kTarget, "Processed file: {}", base::debug_quoted(utils::path_text(entry.source)));
    }

    void reader_loop() {
        const std::size_t n = entries->size();
        for (;;) {
            // Each index goes to exactly one reader. It is claimed before the wait, so a reader
            // sleeps holding its entry and never gives it back.
            const std::size_t k = next_claim.fetch_add(1);
            if (k >= n) return;
            {
                std::unique_lock lock(mu);
                // Bounds the memory held in slots. With a capacity of 8 and 5 entries consumed,
                // entries up to index 12 may start. The entry the writer needs next lies inside
                // the window, so the two sides do not block each other.
                cv.wait(lock, [&] { return aborted || k < consumed + kExportQueueCapacity; });
                if (aborted) return;
            }
            read_entry(k);
        }
    }

    // Waits for entry k; false (and the failure recorded) when it failed or the export ended.
    bool await(std::size_t k) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return aborted || slots[k].phase != Slot::Phase::Pending; });
        // Tested before the abort case, so an entry that was already delivered is still served
        // after an abort.
        if (slots[k].phase == Slot::Phase::Ready) return true;
        // The first failure is kept. A slot without an error can get here only through abort(),
        // which explains the fallback text.
        if (!failure) failure = slots[k].error ? *slots[k].error : AppError::other("Export was aborted");
        return false;
    }

    // Ends the writer's use of entry k. Assigning a fresh string releases the contents, and
    // advancing `consumed` opens the window for waiting readers. The maximum keeps the window from
    // moving backwards.
    void finish(std::size_t k) {
        {
            std::lock_guard lock(mu);
            slots[k].bytes = std::string();
            consumed = std::max(consumed, k + 1);
        }
        cv.notify_all();
    }

    // For failures on the writer's own side, such as opening a streamed file. Like await(), it
    // never replaces an earlier failure.
    void fail(AppError e) {
        std::lock_guard lock(mu);
        if (!failure) failure = std::move(e);
    }
};

// One archive entry's data, handed to the zip library, which pulls it while it writes.
struct EntrySource {
    Pipeline* pipeline = nullptr;
    std::size_t index = 0;
    std::size_t offset = 0;
    std::FILE* file = nullptr;
    // Held from open to close of a streamed file, so that the writer's disk reading counts against
    // the same limit as the readers'.
    std::optional<utils::SemaphorePermit> permit;
    zip_error_t error{};

    // Reports on two paths: the full error goes to the pipeline for the user, and a plain read
    // error goes to the zip library so that it stops. The -1 is the callback's own failure result.
    int fail(AppError e) {
        pipeline->fail(std::move(e));
        zip_error_set(&error, ZIP_ER_READ, EIO);
        return -1;
    }
};

// Serves one entry to the zip library, which calls it during zip_close on the thread that closes
// the archive. Stat and open wait for the entry's reader, reads hand out the data piece by piece,
// and close lets the readers move on.
zip_int64_t entry_source_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* src = static_cast<EntrySource*>(userdata);
    Pipeline& p = *src->pipeline;
    const std::size_t k = src->index;
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        // Seeking is not in the list, so the library treats the data as readable from front to
        // back only.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) return -1;
        // The size is final only once the slot is delivered, so even a question about the size has
        // to wait for the reader.
        if (!p.await(k)) {
            zip_error_set(&src->error, ZIP_ER_READ, EIO);
            return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // Only the size is marked as known; the other fields stay as zip_stat_init left them.
        st->valid |= ZIP_STAT_SIZE;
        st->size = p.sizes[k];
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN: {
        if (!p.await(k)) {
            zip_error_set(&src->error, ZIP_ER_READ, EIO);
            return -1;
        }
        src->offset = 0;
        if (p.slots[k].streamed) {
            // The reader gave its permit back without touching this file, so the writer needs one
            // of its own before opening it.
            auto permit = p.semaphore->acquire();
            if (!permit)
                return src->fail(AppError::other(fmt::format("Failed to acquire semaphore: {}", permit.error().message())));
            src->permit.emplace(std::move(*permit));
            const fs::path& path = (*p.entries)[k].source;
            src->file = std::fopen(path.c_str(), "rb");
            if (!src->file) return src->fail(AppError::io_errno(errno, utils::path_text(path)));
        }
        return 0;
    }
    case ZIP_SOURCE_READ: {
        if (src->file) {
            // fread returns 0 both at the end and on an error, and ferror tells them apart. A
            // plain 0 passed on tells the library that the data is complete.
            const std::size_t got = std::fread(data, 1, std::min<zip_uint64_t>(len, kStreamChunk), src->file);
            if (got == 0 && std::ferror(src->file))
                return src->fail(AppError::io_errno(EIO, utils::path_text((*p.entries)[k].source)));
            return static_cast<zip_int64_t>(got);
        }
        const std::string& bytes = p.slots[k].bytes;
        // Gives what is left, at most `len`. With 10 bytes, offset 8 and room for 4096, 2 bytes
        // are copied; the next call returns 0, which ends the entry.
        const std::size_t n = std::min<std::size_t>(len, bytes.size() - src->offset);
        std::copy_n(bytes.data() + src->offset, n, static_cast<char*>(data));
        src->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        if (src->file) std::fclose(src->file);
        src->file = nullptr;
        // The permit goes back before finish() wakes the readers, so a woken reader can take it.
        src->permit.reset();
        p.finish(k);
        return 0;
    // Hands over the error stored by the failing command; a command that returns -1 must have set
    // it first.
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&src->error, data, len);
    // The last command for a source. The object was created with new in write_export_archive and
    // is owned by the library once the source exists, so it is deleted here.
    case ZIP_SOURCE_FREE:
        if (src->file) std::fclose(src->file);
        delete src;
        return 0;
    default:
        zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The hidden name the archive is built under, beside the final one; unique per export.
fs::path temporary_path(const fs::path& output) {
    // Staying in the output's folder keeps the final rename within one file system. "pack.zip"
    // becomes ".pack.zip.", then a fresh UUID, then ".part".
    return output.parent_path() /
           fmt::format(".{}.{}.part", output.filename().native(), base::Uuid::new_v4().to_string());
}

Result<void> flush_file(const fs::path& path) {
    // The archive was written through the zip library's own handle, so the file is opened again; a
    // read-only descriptor is enough for fsync.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(AppError::io_errno(errno, utils::path_text(path)));
    const int rc = ::fsync(fd);
    // Saved at once, because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) return Err(AppError::io_errno(err, utils::path_text(path)));
    return {};
}

// Removes the temporary archive (and whatever the zip library left beside it) unless kept.
struct TemporaryArchive {
    fs::path path;
    zip_t* zip = nullptr;
    bool keep = false;
    // Discarding drops the archive's pending changes without writing them and must come before the
    // removal. It is reached with an open handle on each early return after zip_open succeeded.
    ~TemporaryArchive() {
        if (zip) zip_discard(zip);
        if (!keep) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
};

}  // namespace

// Compares whole components and never touches the disk. For root "/a/b", "/a/b/mods/x.jar" gives
// "mods/x.jar", while "/a/bc/x.jar" gives nothing, although the text starts alike. The root itself
// gives an empty string.
std::optional<std::string> relative_zip_path(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        // A root written "/a/b/" ends in an empty component that matches nothing in `path`.
        // Stepping `p` back cancels the loop's own increment.
        if (r->empty()) {  // a trailing separator of root
            --p;
            continue;
        }
        if (p == path.end() || *r != *p) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p)
        if (!p->empty()) rest /= *p;
    std::string text = utils::path_text(rest);
    std::replace(text.begin(), text.end(), '\\', '/');
    while (!text.empty() && text.front() == '/') text.erase(text.begin());
    return text;
}

Result<void> collect_all_files_recursive(const fs::path& root, std::vector<fs::path>& files,
                                        std::size_t* links_left_out) {
    std::set<fs::path> visited;
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    // Entering the root beforehand stops a link that leads back to it from listing the instance a
    // second time.
    if (!ec) visited.insert(canonical);
    WalkScope scope{ec ? root.lexically_normal() : canonical, {}, 0};
    for (const auto& linked : state::launcher_files::LauncherFolders::current().linked) {
        std::error_code lec;
        // Linked folders are resolved for the same reason as the root: follows() compares resolved
        // paths. One that cannot be resolved is kept as written.
        const fs::path real = fs::canonical(linked, lec);
        scope.linked.push_back(lec ? linked : real);
    }
    auto walked = collect_files_guarded(root, files, visited, scope);
    // Added to the caller's count, not assigned, and done even when the walk failed. A null
    // pointer means the caller does not want the number.
    if (links_left_out) *links_left_out += scope.left_out;
    return walked;
}

Result<std::vector<fs::path>> select_export_files(const fs::path& root,
                                                  const std::optional<std::vector<fs::path>>& include_files,
                                                  std::size_t* links_left_out) {
    // A missing include list selects nothing, not the whole instance; the disk is not walked at
    // all.
    if (!include_files) return std::vector<fs::path>{};
    std::vector<fs::path> all;
    TRY(collect_all_files_recursive(root, all, links_left_out));
    std::vector<std::string> prefixes;
    // Includes outside the root drop out here. The root itself becomes an empty prefix, which
    // matches each file and so selects the whole instance.
    for (const auto& include : *include_files)
        if (auto prefix = relative_zip_path(root, include)) prefixes.push_back(std::move(*prefix));
    std::vector<fs::path> selected;
    for (auto& file : all) {
        const auto rel = relative_zip_path(root, file);
        if (!rel) continue;
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& pre) { return rel->starts_with(pre); }))
            selected.push_back(std::move(file));
    }
    return selected;
}

// Works in two passes: first the selected files, then the jars of `mods_to_carry` not already
// covered. `used` holds the archive names given out so far, which keeps them unique across both
// passes.
Result<std::vector<ExportEntry>> collect_export_entries(const fs::path& instance_dir,
                                                        const std::vector<std::string>& mods_to_carry,
                                                        const std::optional<std::vector<fs::path>>& include_files,
                                                        const ps::Profile& profile,
                                                        const std::set<std::string>& referenced_names,
                                                        std::size_t* links_left_out) {
    std::vector<ExportEntry> entries;
    std::set<std::string> used;
    const auto selected = TRY(select_export_files(instance_dir, include_files, links_left_out));
    for (const auto& file : selected) {
        const auto rel = relative_zip_path(instance_dir, file);
        if (!rel) continue;
        if (rel->ends_with(kSkipSuffix) ||
            std::any_of(std::begin(kSkipPrefixes), std::end(kSkipPrefixes),
                        [&](std::string_view pre) { return rel->starts_with(pre); }))
            continue;
        std::string name;
        // Jars from these folders are flattened into the pack's mods folder: "mods/tdx-a/x.jar"
        // and "custom_mods/x.jar" both become "overrides/mods/x.jar". Other files keep their
        // relative path.
        if (rel->starts_with("mods/tdx-") || rel->starts_with("custom_mods/"))
            name = "overrides/mods/" + rel->substr(rel->rfind('/') + 1);
        else
            name = "overrides/" + *rel;
        if (name.starts_with("overrides/mods/")) {
            const std::string base_name = name.substr(name.rfind('/') + 1);
            // Compared by bare file name, so a referenced jar is left out whichever subfolder of
            // mods it lies in.
            if (referenced_names.contains(base_name)) continue;
        }
        // Flattening can give two files the same name; the one the walk met first stays.
        if (!used.insert(name).second) continue;
        entries.push_back(ExportEntry{file, std::move(name)});
    }
    // Gathered over the whole loop so that one error can name all the absent jars together.
    std::vector<std::string> missing;
    for (const auto& mod_name : mods_to_carry) {
        std::string name = "overrides/mods/" + mod_name;
        if (used.contains(name)) continue;
        if (auto jar = locate_mod_jar(profile, instance_dir, mod_name)) {
            used.insert(name);
            entries.push_back(ExportEntry{std::move(*jar), std::move(name)});
        } else {
            LOG_ERROR(kTarget, "Could not locate jar for mod '{}', the exported pack would lack it", mod_name);
            // Recording the name even though no jar was found keeps a mod listed twice from being
            // named twice in the error.
            if (used.insert(name).second) missing.push_back(missing_mod_label(profile, mod_name));
        }
    }
    // The export dialog says this refusal in the player's language: it knows the sentence as it
    // stands and shows what follows it, the mods' names, as they are.
    if (!missing.empty())
        return Err(AppError::other(fmt::format(
            "No pack was written: the jars of these mods are not on disk and could not be downloaded: {}",
            fmt::join(missing, ", "))));
    return entries;
}

std::optional<fs::path> locate_mod_jar(const ps::Profile& profile, const fs::path& instance_dir,
                                       std::string_view file_name) {
    std::vector<fs::path> candidates;
    // The order is the priority: the instance's mods folder, the profile's mods path, the custom
    // mods, then the cache. The first one that is a regular file wins.
    candidates.push_back(instance_dir / "mods" / file_name);
    if (auto mods = ps::ProfileManager::get_profile_mods_path(profile)) candidates.push_back(*mods / file_name);
    candidates.push_back(instance_dir / "custom_mods" / file_name);
    // In the mod cache the file lies under its mod's key: the first profile mod of that name.
    for (const auto& mod : profile.mods) {
        auto key = ps::get_profile_mod_cache_key(mod.source);
        // A mod matches by the file name of its cache key or by its override, since `file_name`
        // may be either.
        if (!key || (key->file_name != file_name && mod.file_name_override != file_name)) continue;
        if (auto cached = utils::mod_cache::cache_path(*key)) {
            candidates.push_back(std::move(*cached));
            break;
        }
    }
    for (auto& candidate : candidates) {
        std::error_code ec;
        // Errors count as "not there", so an unreadable place just moves the search to the next
        // candidate.
        if (fs::is_regular_file(candidate, ec)) return std::move(candidate);
    }
    return std::nullopt;
}

// The forgiving form of resolve_mod_file_name: a failure is logged and becomes an empty result, so
// a caller can pass over the mod.
std::optional<std::string> mod_file_name(const ps::Mod& mod) {
    auto name = resolve_mod_file_name(mod);
    if (!name) {
        LOG_WARN(kTarget, "Skipping mod without resolvable filename: {}", name.error().message());
        return std::nullopt;
    }
    return std::move(*name);
}

// Fetches on a best-effort basis: failures are logged, not returned. A jar that is still absent
// afterwards is refused by collect_export_entries if the pack has to carry it.
void fetch_missing_mod_jars(const state::State& state, const ps::Profile& profile, const fs::path& instance_dir,
                            const std::function<bool(const ps::Mod&, const std::string&)>& needs) {
    std::vector<ps::Mod> absent;
    for (const auto& mod : profile.mods) {
        if (!mod.enabled) continue;
        // Only a mod with a platform or an address has somewhere to come from.
        if (!ps::get_profile_mod_cache_key(mod.source)) continue;
        const auto name = resolve_mod_file_name(mod);
        // The caller's filter is asked before the disk is searched, so mods the pack does not need
        // cost no file lookups.
        if (!name || !needs(mod, *name) || locate_mod_jar(profile, instance_dir, *name)) continue;
        absent.push_back(mod);
    }
    if (absent.empty()) return;
    LOG_INFO(kTarget, "Downloading {} mod jar(s) of profile '{}' that are not on disk yet", absent.size(), profile.name);
    if (auto emitted = emit_export_progress(
            state, fmt::format("Downloading mods that are not on disk yet ({})...", absent.size()), base::Uuid::new_v4(),
            profile.id, 0.0);
        !emitted)
        LOG_DEBUG(kTarget, "Could not report the mod downloads: {}", emitted.error().message());
    downloads::mod_downloader::ModDownloadService service;
    // A configured 0 becomes 1, so the service is not told to run no downloads at a time.
    service.concurrent_downloads =
        static_cast<std::size_t>(std::max<std::uint64_t>(state.config_manager->get_config().concurrent_downloads, 1));
    service.mod_cache = utils::mod_cache::cache_dir();
    if (auto fetched = service.download_mod_list_to_cache(absent); !fetched)
        LOG_WARN(kTarget, "Not every missing mod jar could be downloaded: {}", fetched.error().message());
}

// Reduces a loader version to its bare number. For game version 1.20.1, "1.20.1-47.2.0" gives
// "47.2.0", "21.0-1.20.1" gives "21.0", and "0.15.7 (stable)" gives "0.15.7".
std::string normalize_loader_version(std::string_view raw_version, std::string_view game_version) {
    const std::string_view trimmed = utils::trim_space(raw_version);
    std::string_view word = trimmed.substr(0, trimmed.find_first_of(" \t\r\n\v\f"));
    if (word.empty()) word = trimmed;
    const std::string prefix = fmt::format("{}-", game_version);
    const std::string suffix = fmt::format("-{}", game_version);
    if (word.starts_with(prefix)) word.remove_prefix(prefix.size());
    if (word.ends_with(suffix)) word.remove_suffix(suffix.size());
    // If stripping leaves nothing, as with "1.20.1-" for game version 1.20.1, the trimmed input is
    // returned instead of an empty version.
    return std::string(word.empty() ? trimmed : word);
}

Result<std::string> resolve_export_loader_version(const state::State& state, const ps::Profile& profile,
                                                  std::string_view format_label) {
    // A version set in the profile wins, but a blank one counts as unset. Otherwise the loader
    // factory decides, with the pack configuration at hand; both results are normalized the same
    // way.
    if (profile.loader_version && !utils::trim_space(*profile.loader_version).empty())
        return normalize_loader_version(*profile.loader_version, profile.game_version);
    const auto packs = state.tandel_pack_manager->get_config();
    const auto resolved = modloader::ModloaderFactory::resolve_loader_version(profile, profile.game_version, &packs);
    if (resolved.version) return normalize_loader_version(*resolved.version, profile.game_version);
    return Err(AppError::other(fmt::format("Could not resolve a {} version for MC {} - {} requires an exact loader version",
                                           ps::as_str(profile.loader), profile.game_version, format_label)));
}

// `progress` is a fraction from 0.0 to 1.0. write_export_archive uses one event id for its whole
// run, so its messages belong to a single event.
Result<void> emit_export_progress(const state::State& state, std::string message, const base::Uuid& event_id,
                                  const base::Uuid& profile_id, double progress) {
    state::EventPayload payload;
    payload.event_id = event_id;
    payload.event_type = state::EventType::ExportingProfile;
    payload.target_id = profile_id;
    payload.message = std::move(message);
    payload.progress = progress;
    return state.event_state->emit(std::move(payload));
}

Result<ExportSource> load_export_source(const base::Uuid& profile_id) {
    ExportSource source;
    source.state = state::State::get();
    source.profile = TRY(source.state->profile_manager->get_profile(profile_id));
    source.instance_dir = TRY(source.state->profile_manager->get_profile_instance_path(profile_id));
    return source;
}

// Both entry lists must stay alive and unchanged during the call, because the archive refers to
// them until it is closed. `output` is not touched before the final rename, so a failed export
// leaves an earlier pack in place.
Result<void> write_export_archive(const std::vector<ExportEntry>& file_entries,
                                  const std::vector<MemoryEntry>& memory_entries, const state::State& state,
                                  const fs::path& output, const base::Uuid& profile_id, std::size_t links_left_out) {
    const std::size_t n = file_entries.size();
    LOG_INFO(kTarget, "Creating export archive at {} ({} files)", base::debug_quoted(utils::path_text(output)), n);
    const fs::path parent = output.parent_path();
    // A bare file name has no parent, and there is then no folder to create.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return Err(AppError::io(ec, utils::path_text(parent)));
    }
    TemporaryArchive temp{temporary_path(output)};
    {
        // O_EXCL refuses a name that already exists. Creating the file now also reveals a folder
        // that cannot be written to before any reader starts.
        const int fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return Err(AppError::io_errno(errno, utils::path_text(output)));
        ::close(fd);
    }
    int code = 0;
    temp.zip = zip_open(temp.path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!temp.zip) {
        zip_error_t err;
        // A failed zip_open returns no archive to ask, just a code, so a temporary error object
        // turns it into text. The text is copied before that object is released.
        zip_error_init_with_code(&err, code);
        const std::string text = zip_error_strerror(&err);
        zip_error_fini(&err);
        return Err(AppError::io_message(fmt::format("{}: {}", utils::path_text(output), text)));
    }

    auto pipeline = std::make_shared<Pipeline>();
    pipeline->entries = &file_entries;
    pipeline->slots.resize(n);
    pipeline->semaphore = state.io_semaphore;
    pipeline->state = &state;
    pipeline->event_id = base::Uuid::new_v4();
    pipeline->profile_id = profile_id;
    pipeline->total = std::max<std::size_t>(n, 1);

    // Failing to send this first event ends the export, whereas failures of the readers' progress
    // events are ignored.
    TRY(emit_export_progress(state, fmt::format("Starting export of {} files...", n), pipeline->event_id, profile_id,
                             0.0));

    // The method of each entry is fixed when it is added, so sizes are read first. A file
    // that is gone fails the export here, before anything is read.
    pipeline->sizes.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::error_code ec;
        const auto size = fs::file_size(file_entries[k].source, ec);
        if (ec) return Err(AppError::io(ec, utils::path_text(file_entries[k].source)));
        pipeline->sizes[k] = size;
    }

    std::vector<utils::Task<void>> readers;
    struct StopReaders {
        std::shared_ptr<Pipeline> pipeline;
        std::vector<utils::Task<void>>* readers;
        ~StopReaders() {
            // The order matters: without the abort, a reader waiting for room in the window would
            // never wake and join() would hang. Running in a destructor covers the early returns
            // below as well.
            pipeline->abort();
            for (auto& task : *readers) (void)task.join();
        }
    } stop_readers{pipeline, &readers};
    // No more readers than files: 3 files start 3 tasks, and none start for an empty list.
    for (std::size_t i = 0; i < std::min(n, kReaderTasks); ++i)
        readers.push_back(utils::Runtime::global().spawn([pipeline] { pipeline->reader_loop(); }));

    for (std::size_t k = 0; k < n; ++k) {
        auto* userdata = new EntrySource{pipeline.get(), k};
        zip_source_t* src = zip_source_function(temp.zip, entry_source_callback, userdata);
        if (!src) {
            // Without a source the library never took the object, so it is deleted here. Once the
            // source exists, the free command does it.
            delete userdata;
            return Err(AppError::other(fmt::format("Failed to write zip entry: {}", zip_error_text(temp.zip))));
        }
        const zip_int64_t idx = zip_file_add(temp.zip, file_entries[k].entry_name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // zip_file_add takes over the source only when it succeeds; after a failure it still
            // has to be freed here.
            zip_source_free(src);
            return Err(AppError::other(fmt::format("Failed to write zip entry: {}", zip_error_text(temp.zip))));
        }
        zip_set_file_compression(temp.zip, static_cast<zip_uint64_t>(idx),
                                 method_for(file_entries[k].source, pipeline->sizes[k]), 0);
    }
    for (const auto& entry : memory_entries) {
        // The final 0 tells the library not to free the buffer. It keeps the pointer and reads the
        // bytes at zip_close, so they must not move before then.
        zip_source_t* src = zip_source_buffer(temp.zip, entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t idx = src ? zip_file_add(temp.zip, entry.entry_name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            if (src) zip_source_free(src);
            return Err(AppError::other(
                fmt::format("Failed to write {} to zip: {}", entry.entry_name, zip_error_text(temp.zip))));
        }
        zip_set_file_compression(temp.zip, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    }

    // The entries' data is pulled and written here, with this thread waiting on the readers. On
    // failure the archive stays open, so its error text can still be read and TemporaryArchive
    // discards it.
    if (zip_close(temp.zip) != 0) {
        const std::string text = zip_error_text(temp.zip);
        std::lock_guard lock(pipeline->mu);
        // The recorded failure names the file and its cause, where the library knows just that a
        // read failed. The lock is needed because readers may still be running.
        if (pipeline->failure) return Err(*pipeline->failure);
        return Err(AppError::other(fmt::format("Failed to finalize zip file: {}", text)));
    }
    // A successful zip_close has freed the handle; leaving it set would make the destructor
    // discard it again.
    temp.zip = nullptr;
    // The zip library writes no file for an archive without entries: an empty archive is its
    // end record alone.
    if (std::error_code missing; !fs::exists(temp.path, missing)) {
        // The 4-byte signature and 18 zero bytes make 22 bytes, the length of an end record
        // without a comment.
        std::ofstream(temp.path, std::ios::binary) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    }
    // Flushed before the rename, so that the final name does not appear before the data has been
    // sent to disk.
    TRY(flush_file(temp.path));
    std::error_code ec;
    // Replaces an existing file of that name in one step, so other programs see either the old
    // pack or the complete new one.
    fs::rename(temp.path, output, ec);
    if (ec) return Err(AppError::io(ec, utils::path_text(output)));
    temp.keep = true;

    // The count covers the files from disk; the entries supplied from memory are not included.
    std::string done = fmt::format("Export completed! {} files exported.", n);
    if (links_left_out == 1) done += " 1 link out of the profile was left out.";
    else if (links_left_out > 1) done += fmt::format(" {} links out of the profile were left out.", links_left_out);
    return emit_export_progress(state, std::move(done), pipeline->event_id, profile_id, 1.0);
}

}  // namespace minecraft::export_utils
