#include "sync/handlers/options_merge.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

#include "error/try.hpp"
#include "state/sync_pack_state.hpp"
#include "sync/options_format.hpp"
#include "tandel_logging/log.hpp"
#include "utils/backup_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace sync_packs::handlers {

namespace fs = std::filesystem;
using options_format::OptionsDocument;

namespace {

constexpr std::string_view kTarget = "sync::handlers::options_merge";
// Option files are a few kilobytes; a copy far past this is no option file of the game.
constexpr std::uint64_t kOptionFileLimit = 16ull * 1024 * 1024;

struct Settings {
    char separator = ':';
    std::vector<std::string> local_keys;
    fs::path master;
    fs::path instance;
};

Result<Settings> settings_of(const SyncContext& ctx) {
    Settings s;
    model::SyncTargetKind::FileMerge merge;
    if (const auto* kind = std::get_if<model::SyncTargetKind::FileMerge>(&ctx.target.kind.value)) merge = *kind;
    s.separator = merge.format == model::MergeFormat::MinecraftOptions ? ':' : '=';
    // A shared resource packs folder lets the lists of enabled packs be shared too.
    if (!ctx.linked_paths.contains("resourcepacks")) s.local_keys = merge.local_keys;
    s.master = TRY(ctx.master_path());
    s.instance = TRY(ctx.instance_path());
    return s;
}

// The file as a document; none when it cannot be read (a missing file included).
std::optional<OptionsDocument> load(const fs::path& path, char separator) {
    auto text = utils::file_utils::read_regular_file(path, kOptionFileLimit, utils::file_utils::FinalLink::Follow);
    if (!text) return std::nullopt;
    return OptionsDocument::parse(utils::utf8_lossy(*text), separator);
}

OptionsDocument empty_document(char separator) {
    OptionsDocument doc;
    doc.separator = separator;
    return doc;
}

}  // namespace

Result<HandlerOutcome> OptionsMergeHandler::apply_pre_launch(const SyncContext& ctx) const {
    const Settings s = TRY(settings_of(ctx));
    HandlerOutcome outcome;
    const std::int64_t t_instance = modified_millis(s.instance).value_or(std::numeric_limits<std::int64_t>::min());

    struct Source {
        std::int64_t time;
        fs::path path;
    };
    std::vector<Source> sources;
    if (const auto t = modified_millis(s.master); t && (*t > t_instance || ctx.is_account_pack()))
        sources.push_back({*t, s.master});
    for (const auto& [profile_id, path] : ctx.subscriber_target_paths()) {
        if (profile_id == ctx.profile.id || path == s.instance) continue;
        if (const auto t = modified_millis(path); t && *t > t_instance) sources.push_back({*t, path});
    }
    std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.time < b.time; });

    auto instance_doc = load(s.instance, s.separator);
    const bool instance_loaded = instance_doc.has_value();
    OptionsDocument base = instance_doc ? std::move(*instance_doc) : load(s.master, s.separator).value_or(empty_document(s.separator));
    bool changed = false;
    for (const auto& source : sources)
        if (auto doc = load(source.path, s.separator)) changed = base.apply(*doc, s.local_keys) || changed;

    const std::string text = base.render();
    if (changed || !instance_loaded) {
        if (text.empty()) return outcome;
        TRY(make_parent(s.instance));
        const auto stored =
            TRY(ctx.store.get_target_state(ctx.pack.id, profile_state_key(ctx.target.path, ctx.profile.id)));
        if (!stored.content_sha1 && instance_loaded)
            TRY(utils::backup_utils::safe_write_with_backup(s.instance, text, "sync", utils::backup_utils::sync_policy()));
        else
            TRY(utils::file_utils::write_atomic(s.instance, text));
        outcome.messages.push_back(fmt::format("Merged '{}' from the sync pack", ctx.target.path));
        outcome.changed = true;
    }

    OptionsDocument master_doc = load(s.master, s.separator).value_or(empty_document(s.separator));
    if (master_doc.apply(base, s.local_keys) || !exists_itself(s.master)) {
        TRY(make_parent(s.master));
        if (const std::string master_text = master_doc.render(); !master_text.empty())
            TRY(utils::file_utils::write_atomic(s.master, master_text));
    }
    TRY(record_file_state(ctx, file_sha1(s.instance)));
    return outcome;
}

Result<HandlerOutcome> OptionsMergeHandler::write_back_post_exit(const SyncContext& ctx) const {
    const Settings s = TRY(settings_of(ctx));
    const auto sha1 = file_sha1(s.instance);
    if (!sha1) return HandlerOutcome{};
    const auto stored = TRY(ctx.store.get_target_state(ctx.pack.id, profile_state_key(ctx.target.path, ctx.profile.id)));
    if (stored.content_sha1 == sha1) return HandlerOutcome{};
    HandlerOutcome outcome;
    const std::int64_t t_instance = modified_millis(s.instance).value_or(std::numeric_limits<std::int64_t>::min());
    if (const auto t_master = modified_millis(s.master); t_master && *t_master > t_instance) {
        LOG_WARN(kTarget, "Sync pack master for '{}' is newer than the instance file, skipping the write back",
                 ctx.target.path);
        outcome.warnings.push_back(
            fmt::format("Another instance changed '{}' more recently, the write back was skipped", ctx.target.path));
        return outcome;
    }
    const auto instance_doc = load(s.instance, s.separator);
    if (!instance_doc) return HandlerOutcome{};
    OptionsDocument master_doc = load(s.master, s.separator).value_or(empty_document(s.separator));
    const bool write = master_doc.apply(*instance_doc, s.local_keys) || !exists_itself(s.master);
    if (write) {
        TRY(make_parent(s.master));
        TRY(utils::file_utils::write_atomic(s.master, master_doc.render()));
    }
    TRY(record_file_state(ctx, sha1));
    outcome.changed = write;
    if (write) outcome.messages.push_back(fmt::format("Wrote '{}' back into the sync pack", ctx.target.path));
    return outcome;
}

Result<HandlerOutcome> OptionsMergeHandler::detach(const SyncContext&, model::DetachMode) const {
    return HandlerOutcome{};
}

std::optional<SyncPreviewEntry> OptionsMergeHandler::preview(const SyncContext& ctx) const {
    return ctx.preview_entry(report::SyncPreviewAction::Merge);
}

}  // namespace sync_packs::handlers
