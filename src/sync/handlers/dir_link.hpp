#pragma once
// Makes a profile's folder a link to the pack's master folder, adopting what the profile already
// had there (by the target's adopt strategy), and turns it back into a real folder when the pack
// lets go.

#include "sync/handlers/handler.hpp"

namespace sync_packs::handlers {

// Puts a real folder where the launcher's link `link` stands: a whole copy of the folder
// `master` when `copy` (made beside the link by descriptor and swapped for it in one step: a cut
// leaves the link or the whole copy; a copy that fails, a tree that cannot be read whole among
// them, leaves the link and is the error "Could not restore a local copy of '<target>': <why>"),
// else an empty folder. Only the link the caller checked (the one `link` saw) is replaced:
// anything that took its name, before or during the copy, stays and is the refusal
// "<link> is no longer the link that was checked: ...".
Result<void> replace_link(const places::Place& link, const places::Place& master, bool copy, std::string_view target,
                          utils::Semaphore& io);

class DirLinkHandler final : public SyncHandler {
public:
    Result<HandlerOutcome> apply_pre_launch(const SyncContext& ctx) const override;
    Result<HandlerOutcome> write_back_post_exit(const SyncContext& ctx) const override;
    Result<HandlerOutcome> detach(const SyncContext& ctx, model::DetachMode mode) const override;
    std::optional<SyncPreviewEntry> preview(const SyncContext& ctx) const override;
};

}  // namespace sync_packs::handlers
