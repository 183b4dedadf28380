#pragma once
// The account store. Stand-in until sign-in lands: creating it makes sure the launcher
// root exists (the one step of the real store that can fail start-up); it holds no
// accounts, so there is never an active one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "error/app_error.hpp"
#include "utils/uuid.hpp"

namespace minecraft::auth {

// One signed-in account (only what the core reads of it so far).
struct Credentials {
    utils::Uuid id;        // the player UUID
    std::string username;  // the player name
};

class MinecraftAuthStore {
public:
    // Creates the folder of `path` when missing; an I/O failure is returned.
    static Result<std::shared_ptr<MinecraftAuthStore>> create(std::filesystem::path path);
    explicit MinecraftAuthStore(std::filesystem::path path) : path_(std::move(path)) {}

    // The active account with fresh tokens, none without one.
    Result<std::optional<Credentials>> get_active_account();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace minecraft::auth
