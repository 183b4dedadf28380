#include "minecraft/auth/minecraft_auth.hpp"

#include <system_error>

namespace minecraft::auth {

Result<std::shared_ptr<MinecraftAuthStore>> MinecraftAuthStore::create(std::filesystem::path path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, path.parent_path().string()));
    }
    return std::make_shared<MinecraftAuthStore>(std::move(path));
}

Result<std::optional<Credentials>> MinecraftAuthStore::get_active_account() { return std::optional<Credentials>(); }

}  // namespace minecraft::auth
