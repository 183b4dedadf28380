#include "state/state_file.hpp"

#include "base/debug_text.hpp"
#include "utils/backup_utils.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::state_file {

Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (ec) return Err(AppError::io(ec, path.string()));
    if (!exists) return std::optional<std::string>();
    return std::optional<std::string>(TRY(utils::file_utils::read_file_bytes(path)));
}

Result<void> set_aside(const std::filesystem::path& path, std::string_view target) {
    const auto moved = TRY(utils::backup_utils::move_aside(path));
    LOG_ERROR(target, "The unreadable file was kept as {}", base::debug_quoted(moved));
    return {};
}

AppError not_utf8() { return AppError::json("stream did not contain valid UTF-8"); }

bool is_utf8(std::string_view text) { return utils::is_valid_utf8(text); }

Result<void> LoadCell::ensure(const std::function<Result<void>()>& load) {
    if (loaded_.load()) return {};
    std::lock_guard lock(mu_);
    if (loaded_.load()) return {};
    TRY(load());
    loaded_.store(true);
    return {};
}

Result<bool> write_document(const std::filesystem::path& path, std::string_view text) {
    bool created = false;
    if (const auto folder = path.parent_path(); !folder.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec) return Err(AppError::io(ec, folder.string()));
            created = true;
        }
    }
    TRY(utils::file_utils::write_atomic(path, text));
    return created;
}

}  // namespace state::state_file
