#pragma once
// The launcher root, the resolution of a profile picture's source into something a page can
// load, and the upload of a profile's own pictures.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "commands/command_args.hpp"
#include "desktop/app_handle.hpp"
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
    // A block picture of the window's own pages ("diamond_block"), when neither a file nor an
    // address is given: taken from the pages the program carries, never downloaded.
    std::optional<std::string> block;

    static constexpr std::string_view json_name = "UploadProfileImagesPayload";
    static constexpr auto json_fields() {
        using P = UploadProfileImagesPayload;
        return jr::Fields{jr::optional("path", &P::path), jr::required("profileId", &P::profile_id),
                          jr::optional("iconUrl", &P::icon_url), jr::required("imageType", &P::image_type),
                          jr::optional("block", &P::block)};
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
// Stores the block picture `block` of the window's own pages (its file "/blocks/<block>.png",
// a name of lower-case letters, digits and "_" that the pages hold) as the profile's picture of
// `kind`, written whole, and points the profile at it; answers the relative path as above.
// InvalidInput for a name the pages do not hold.
Result<std::string> store_block_picture(const base::Uuid& profile_id, std::string_view kind, std::string_view block,
                                        desktop::AppHandle& app);

// {payload} -> the picture's path relative to the instance folder. A payload naming a block and
// neither a file nor an address stores that block's picture (store_block_picture).
Result<nlohmann::json> upload_profile_images(const nlohmann::json& args, const CommandContext& context);

}  // namespace commands::path_commands
