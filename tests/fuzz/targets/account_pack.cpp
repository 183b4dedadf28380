// The account pack's state file ("account_pack.json" in the sync packs folder): which profile
// last launched with which account. Its account keys become folder names, so only keys of 32
// lower-case hex digits and "offline" are kept; a state written reads back the same.
#include "fuzz_input.hpp"
#include "sync/account_pack.hpp"

TDX_FUZZ_TARGET(account_pack) {
    namespace ap = sync_packs::account_pack;
    const ap::PackState state = ap::parse_state(tdx_fuzz::text(data, size));
    for (const auto& [profile, key] : state.launches) {
        tdx_fuzz::require(ap::is_account_key(key), "only account keys are kept");
        tdx_fuzz::require(ap::account_dir(key).parent_path() == ap::accounts_dir(), "a key names a folder in accounts");
    }
    tdx_fuzz::require(ap::parse_state(ap::render_state(state)) == state, "a state written reads back the same");
    return 0;
}
