#pragma once
// Profile pictures. Only the function's shape stands here for now: the picture upload itself is
// not built yet, and every call answers "upload_profile_images is not implemented yet".

#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace commands::path_commands {

struct UploadProfileImagesPayload {
    std::optional<std::string> path;
    base::Uuid profile_id;
    std::optional<std::string> icon_url;
    std::string image_type;  // "icon" or "background"

    static constexpr std::string_view json_name = "UploadProfileImagesPayload";
    static constexpr auto json_fields() {
        using P = UploadProfileImagesPayload;
        return std::tuple{jr::optional("path", &P::path), jr::required("profileId", &P::profile_id),
                          jr::optional("iconUrl", &P::icon_url), jr::required("imageType", &P::image_type)};
    }
};

// The stored picture's path as text.
std::expected<std::string, CommandError> upload_profile_images(const UploadProfileImagesPayload& payload);

}  // namespace commands::path_commands
