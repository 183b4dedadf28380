#include "commands/path_commands.hpp"

namespace commands::path_commands {

std::expected<std::string, CommandError> upload_profile_images(const UploadProfileImagesPayload&) {
    return std::unexpected(CommandError::from(AppError::other("upload_profile_images is not implemented yet")));
}

}  // namespace commands::path_commands
