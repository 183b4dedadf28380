// The accounts file, read as the account store reads it at start.
#include "fuzz_input.hpp"
#include "state/accounts/minecraft_accounts.hpp"
#include "utils/utf8_utils.hpp"

TDX_FUZZ_TARGET(accounts) {
    const auto text = tdx_fuzz::text(data, size);
    if (!utils::is_valid_utf8(text)) return 0;
    if (auto store = jr::from_text<state::AccountStore>(text))
        for (const auto& account : store->accounts) (void)state::public_account_json(account);
    return 0;
}
