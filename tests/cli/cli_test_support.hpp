#pragma once
// Shared by the shell tests: a real State in a temporary launcher root with a real account
// store, and a fake of the maker's API on 127.0.0.1 that records what it is sent.

#include <memory>
#include <optional>
#include <string>

#include "fakes/fake_server.hpp"
#include "state/accounts/minecraft_auth_store.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/instant.hpp"

namespace cli_test {

inline constexpr const char* kSteve = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr const char* kAlex = "11111111-2222-4333-8444-555555555555";

inline Result<void> skip_reconcile(std::string_view step) {
    if (step == "SkinReconcile") return Err(AppError::other("not in this test"));
    return {};
}

// Tokens that never need renewing, so reading the active account makes no request.
inline state::Credentials account(const char* id, std::string name, bool active,
                                            std::optional<std::string> production,
                                            std::optional<std::string> experimental = std::nullopt) {
    state::Credentials c;
    c.id = *base::Uuid::parse(id);
    c.username = std::move(name);
    c.access_token = "mc";
    c.refresh_token = "rt";
    c.expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
    c.mc_access_token_expires = *utils::parse_rfc3339("2099-01-01T00:00:00Z");
    c.active = active;
    if (production) c.tandel_credentials.production = state::TandelToken{*production};
    if (experimental) c.tandel_credentials.experimental = state::TandelToken{*experimental};
    return c;
}

// A started State (phase 2 without the skin reconcile) in its own launcher root.
struct StateFixture {
    state_test::TempDir root;
    std::shared_ptr<state::State> state;

    StateFixture() {
        state::testing::reset_state();
        state::InitOptions o;
        o.root = root.path();
        o.before_step = skip_reconcile;
        (void)state::State::init(nullptr, o);
        state = state::State::try_get();
    }
    ~StateFixture() {
        // Our own reference first: the reset waits until it holds the last one.
        state.reset();
        state::testing::reset_state();
    }
    state::MinecraftAuthStore& store() { return *state->minecraft_account_manager; }
    void set_experimental(bool on) {
        auto config = state->config_manager->get_config();
        config.is_experimental = on;
        (void)state->config_manager->set_config(config);
    }
};

// The maker's API (production base and a staging base below "/staging") on one fake server.
struct MakerApi {
    fakes::FakeServer server;
    MakerApi() {
        utils::Endpoints::set("maker_api", server.base_url());
        utils::Endpoints::set("maker_api_staging", server.base_url() + "/staging");
    }
    ~MakerApi() { utils::Endpoints::reset(); }
};

}  // namespace cli_test
