/*
 * Merges a settings file key by key between a profile and the pack. Before a launch the profile's
 * copy is the base and the newer copies are applied over it from oldest to newest; the result goes
 * to the profile and into the master. After the game exits, a changed copy is applied to the
 * master unless the master is newer. Both directions begin with settings_of, which resolves and
 * checks the places. A completed run records the copy's hash, which the next run compares to see
 * whether the file changed.
 */
#include "sync/handlers/options_merge.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

#include "error/try.hpp"
#include "state/sync_packs/sync_pack_state.hpp"
#include "sync/options_format.hpp"
#include "utils/backup_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::handlers {

namespace fs = std::filesystem;
using options_format::OptionsDocument;

namespace {

// Option files are a few kilobytes; a copy far past this is no option file of the game.
constexpr std::uint64_t kOptionFileLimit = 16ull * 1024 * 1024;

// The places as they stood when settings_of ran. Writers resolve their place again with
// Missing::Create, since the folder may not exist yet.
struct Settings {
    char separator = ':';
    std::vector<std::string> local_keys;
    places::Place master;
    places::Place instance;
};

Result<Settings> settings_of(const SyncContext& ctx) {
    Settings s;
    model::SyncTargetKind::FileMerge merge;
    if (const auto* kind = std::get_if<model::SyncTargetKind::FileMerge>(&ctx.target.kind.value)) merge = *kind;
    s.separator = merge.format == model::MergeFormat::MinecraftOptions ? ':' : '=';
    // A shared resource packs folder lets the lists of enabled packs be shared too.
    if (!ctx.linked_paths.contains("resourcepacks")) s.local_keys = merge.local_keys;
    s.master = TRY(ctx.master_place());
    s.instance = TRY(ctx.instance_place());
    // These checks come before either file is read or written, so a refusal leaves both copies
    // untouched.
    TRY(refuse_link(ctx, s.instance));
    TRY(refuse_link(ctx, s.master));
    TRY(ctx.keep_apart(s.master, s.instance));
    return s;
}

// Another copy as a document; none when it cannot be read (it is only read, never replaced).
std::optional<OptionsDocument> load(const fs::path& path, char separator) {
    auto text = utils::file_utils::read_regular_file(path, kOptionFileLimit);
    if (!text) return std::nullopt;
    return OptionsDocument::parse(utils::utf8_lossy(*text), separator);
}

// A copy this run may replace: none when nothing is there; a copy that cannot be read whole
// (too large, unreadable, no file) fails the target, since replacing it would lose it.
Result<std::optional<OptionsDocument>> load_replaceable(const SyncContext& ctx, const places::Place& place,
                                                       char separator) {
    if (!place.exists()) return std::optional<OptionsDocument>();
    auto text = utils::file_utils::read_regular_file(place.path, kOptionFileLimit);
    if (!text)
        return Err(AppError::other(fmt::format("'{}' at {} cannot be read whole, so it was left as it is: {}",
                                               ctx.target.path, utils::path_text(place.path), text.error().message())));
    return std::optional(OptionsDocument::parse(utils::utf8_lossy(*text), separator));
}

// Nothing is parsed here that could supply the separator, so it is set by hand; render needs the
// right one for the target's format.
OptionsDocument empty_document(char separator) {
    OptionsDocument doc;
    doc.separator = separator;
    return doc;
}

}  // namespace

Result<HandlerOutcome> OptionsMergeHandler::apply_pre_launch(const SyncContext& ctx) const {
    const Settings s = TRY(settings_of(ctx));
    HandlerOutcome outcome;
    // Comes before the times and documents are read, because it may write the profile's change
    // into the master, and the reads below should see that.
    TRY(keep_unrecorded_change(*this, ctx, s.instance, outcome));
    // A missing copy counts as older than everything, so each source with a later time takes part
    // in the merge.
    const std::int64_t t_instance = s.instance.is_file()
                                        ? modified_millis(s.instance.path).value_or(std::numeric_limits<std::int64_t>::min())
                                        : std::numeric_limits<std::int64_t>::min();

    struct Source {
        std::int64_t time;
        fs::path path;
    };
    std::vector<Source> sources;
    // The comparison is strict, so a master stamped with this copy's time is not applied again. An
    // account pack's master is a source whatever its age.
    if (s.master.is_file())
        if (const auto t = modified_millis(s.master.path); t && (*t > t_instance || ctx.is_account_pack()))
            sources.push_back({*t, s.master.path});
    for (const auto& [profile_id, copy] : ctx.subscriber_copies()) {
        // Leaves out the profile itself and another subscriber whose copy is the very same file.
        if (profile_id == ctx.profile.id || copy.path == s.instance.path) continue;
        if (const auto t = modified_millis(copy.path); t && *t > t_instance) sources.push_back({*t, copy.path});
    }
    // The last one applied wins. With the profile's copy at 100, the master at 150 and others at
    // 120 and 90, the 90 is dropped, 120 is applied, then 150. The sort is stable, so at equal
    // times the master goes before the subscribers' copies.
    std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.time < b.time; });

    // Both documents are loaded before the merge writes anything, so one that cannot be read stops
    // it before a file is replaced.
    auto instance_doc = TRY(load_replaceable(ctx, s.instance, s.separator));
    auto master_doc_read = TRY(load_replaceable(ctx, s.master, s.separator));
    const bool instance_loaded = instance_doc.has_value();
    // A profile without a copy starts from the master's settings, or from an empty document when
    // there is no master either.
    OptionsDocument base = instance_doc ? std::move(*instance_doc) : master_doc_read.value_or(empty_document(s.separator));
    bool changed = false;
    // apply stands left of the || on purpose: the other way round, the first change would
    // short-circuit and the later, newer sources would be skipped.
    for (const auto& source : sources)
        if (auto doc = load(source.path, s.separator)) changed = base.apply(*doc, s.local_keys) || changed;

    const std::string text = base.render();
    if (changed || !instance_loaded) {
        // An empty result creates no file, and leaving here records no state either.
        if (text.empty()) return outcome;
        const places::Place place = TRY(ctx.instance_place(places::rooted::Missing::Create));
        TRY(refuse_link(ctx, place));
        const auto stored =
            TRY(ctx.store.get_target_state(ctx.pack.id, profile_state_key(ctx.target.path, ctx.profile.id)));
        // The first merge into a copy the pack never wrote keeps its content as a backup.
        if (!stored.content_sha1 && instance_loaded && place.exists())
            TRY(utils::backup_utils::create_backup(place.path, utils::backup_utils::sync_policy(), "sync"));
        TRY(utils::file_utils::write_atomic_at(place.dir.get(), place.name, place.path, text));
        outcome.messages.push_back(fmt::format("Merged '{}' from the sync pack", ctx.target.path));
        outcome.changed = true;
    }

    OptionsDocument master_doc = master_doc_read.value_or(empty_document(s.separator));
    // apply runs first even when the master is missing, since it also fills the document that is
    // then written.
    if (master_doc.apply(base, s.local_keys) || !s.master.exists()) {
        if (const std::string master_text = master_doc.render(); !master_text.empty()) {
            const places::Place place = TRY(ctx.master_place(places::rooted::Missing::Create));
            TRY(refuse_link(ctx, place));
            TRY(utils::file_utils::write_atomic_at(place.dir.get(), place.name, place.path, master_text));
        }
    }
    // Resolved again because the earlier place predates the write and may still say there is no
    // file. The state is recorded even when the copy was left as it was, so the next comparison
    // starts from its present content.
    const places::Place now = TRY(ctx.instance_place());
    TRY(record_file_state(ctx, now.is_file() ? sha1_of(ctx, now.path) : std::nullopt));
    return outcome;
}

Result<HandlerOutcome> OptionsMergeHandler::write_back_post_exit(const SyncContext& ctx) const {
    const Settings s = TRY(settings_of(ctx));
    const auto sha1 = s.instance.is_file() ? sha1_of(ctx, s.instance.path) : std::nullopt;
    if (!sha1) return HandlerOutcome{};
    const auto stored = TRY(ctx.store.get_target_state(ctx.pack.id, profile_state_key(ctx.target.path, ctx.profile.id)));
    // The copy is still what was last recorded, so there is nothing to carry back.
    if (stored.content_sha1 == sha1) return HandlerOutcome{};
    HandlerOutcome outcome;
    const std::int64_t t_instance = modified_millis(s.instance.path).value_or(std::numeric_limits<std::int64_t>::min());
    // A master with an equal time does not block the write-back. The skip returns without
    // recording the new hash, and keep_unrecorded_change relies on that: at the next launch it
    // still sees a difference and keeps the profile's copy.
    if (const auto t_master = s.master.exists() ? modified_millis(s.master.path) : std::nullopt;
        t_master && *t_master > t_instance) {
        outcome.warnings.push_back(
            fmt::format("Another instance changed '{}' more recently, the write back was skipped", ctx.target.path));
        return outcome;
    }
    const auto instance_doc = TRY(load_replaceable(ctx, s.instance, s.separator));
    if (!instance_doc) return HandlerOutcome{};
    OptionsDocument master_doc = TRY(load_replaceable(ctx, s.master, s.separator)).value_or(empty_document(s.separator));
    // False when the copy's change adds nothing to the master, for instance one in local keys
    // alone; the state is recorded all the same, so this content is not examined again.
    const bool write = master_doc.apply(*instance_doc, s.local_keys) || !s.master.exists();
    if (write) {
        const places::Place place = TRY(ctx.master_place(places::rooted::Missing::Create));
        TRY(refuse_link(ctx, place));
        TRY(utils::file_utils::write_atomic_at(place.dir.get(), place.name, place.path, master_doc.render()));
        // Must follow the write, which gives the file the current time.
        TRY(stamp_with_time_of(place.entry_at(), s.instance.entry_at()));
    }
    // This is the hash taken at the start, so if the file is changed meanwhile, its new content
    // differs from the record and is noticed next time.
    TRY(record_file_state(ctx, sha1));
    outcome.changed = write;
    if (write) outcome.messages.push_back(fmt::format("Wrote '{}' back into the sync pack", ctx.target.path));
    return outcome;
}

// The profile's copy is a file of its own, not a link into the pack, so it can stay as it is.
Result<HandlerOutcome> OptionsMergeHandler::detach(const SyncContext&, model::DetachMode) const {
    return HandlerOutcome{};
}

std::optional<SyncPreviewEntry> OptionsMergeHandler::preview(const SyncContext& ctx) const {
    return ctx.preview_entry(report::SyncPreviewAction::Merge);
}

}  // namespace sync_packs::handlers
