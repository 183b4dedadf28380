// The records of applied crash fixes, which the interface keeps and sends back for a revert,
// and the action it sends to apply one: what reads is written back and must read again.
#include "commands/crash_fix_command.hpp"
#include "fuzz_input.hpp"

TDX_FUZZ_TARGET(crash_fix) {
    namespace cf = commands::crash_fix_command;
    const auto text = tdx_fuzz::text(data, size);
    if (auto fix = jr::from_text<cf::AppliedFix>(text)) {
        auto again = jr::from_text<cf::AppliedFix>(jr::to_text(*fix));
        tdx_fuzz::require(again.has_value() && *again == *fix, "a written fix record reads back the same");
        (void)cf::ApplyOutcome::applied(*fix).to_json();
    }
    if (auto pin = jr::from_text<cf::SyncPinRevert>(text)) {
        auto again = jr::from_text<cf::SyncPinRevert>(jr::to_text(*pin));
        tdx_fuzz::require(again.has_value() && *again == *pin, "a written pin record reads back the same");
    }
    if (auto action = jr::from_text<cf::CrashActionDto>(text)) {
        (void)cf::norm(action->target);
        (void)cf::matches_target(action->target, action->target_version, action->target, action->direction);
    }
    return 0;
}
