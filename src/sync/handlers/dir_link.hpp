#pragma once
// Makes a profile's folder a link to the pack's master folder, adopting what the profile already
// had there (by the target's adopt strategy), and turns it back into a real folder when the pack
// lets go.

#include "sync/handlers/handler.hpp"

namespace sync_packs::handlers {

class DirLinkHandler final : public SyncHandler {
public:
    Result<HandlerOutcome> apply_pre_launch(const SyncContext& ctx) const override;
    Result<HandlerOutcome> write_back_post_exit(const SyncContext& ctx) const override;
    Result<HandlerOutcome> detach(const SyncContext& ctx, model::DetachMode mode) const override;
    std::optional<SyncPreviewEntry> preview(const SyncContext& ctx) const override;
};

}  // namespace sync_packs::handlers
