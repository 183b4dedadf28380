#pragma once
// The launcher root, the resolution of a profile picture's source into something a page can
// load, and the upload of a profile's own pictures.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/json_record.hpp"

namespace commands::path_commands {

// The argument of upload_profile_images.
struct UploadProfileImagesPayload {
    std::optional<std::string> path;      // a local file
    base::Uuid profile_id;
    std::optional<std::string> icon_url;  // an http(s) address (any kind of picture)
    std::string image_type;               // "icon" (sets `banner`) or "background"

    static constexpr std::string_view json_name = "UploadProfileImagesPayload";
    static constexpr auto json_fields() {
        using P = UploadProfileImagesPayload;
        return jr::Fields{jr::optional("path", &P::path), jr::required("profileId", &P::profile_id),
                          jr::optional("iconUrl", &P::icon_url), jr::required("imageType", &P::image_type)};
    }
};

// The most bytes a downloaded picture may have.
inline constexpr std::uint64_t kMaxPictureDownloadBytes = 8ull * 1024 * 1024;

// Copies or downloads the picture into "<instance>/TandelClientLauncher/<kind><.ext>" and
// points the profile's `banner` ("icon") or `background` at it; answers the path relative to
// the instance folder. The kind must be one plain file-name component. A download is http(s)
// only, to public addresses, at most kMaxPictureDownloadBytes; its temporary file in the
// cache folder is always removed.
Result<std::string> upload_profile_images(const UploadProfileImagesPayload& payload);

// The text a page can load for a picture source: the URL, the full path of an existing file
// (relative paths must stay inside their base folder), or a data URL.
Result<std::string> resolve_image_path(const state::profile_state::ImageSource& source,
                                       const std::optional<std::string>& profile_id,
                                       const std::filesystem::path& launcher_root);

// No arguments -> the launcher root as text.
Result<nlohmann::json> get_launcher_directory(const nlohmann::json& args);
// {imageSource, profileId?} -> text.
Result<nlohmann::json> resolve_image_path(const nlohmann::json& args);
// {payload} -> the picture's path relative to the instance folder.
Result<nlohmann::json> upload_profile_images(const nlohmann::json& args);

}  // namespace commands::path_commands
