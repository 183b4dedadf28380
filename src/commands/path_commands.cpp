/*
 * Answers the launcher root, turns a picture source into text a page can load, and stores pictures
 * in a profile's instance folder. For the last two, an overload taking JSON unpacks the arguments
 * and calls the typed code; the payload decides whether a file, an address or a block of the
 * window's pages supplies the picture. Both storing routes end in link_picture, which runs after
 * any copy or write has succeeded, so a failed one leaves the profile record as it was. Kinds and
 * relative paths pass through the import_safety helpers before they are joined to a folder.
 */
#include "commands/path_commands.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/uuid_text.hpp"
#include "commands/command_args.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/image_preview.hpp"
#include "utils/import_safety.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::path_commands {

namespace fs = std::filesystem;
using state::profile_state::ImageSource;

namespace {

constexpr std::string_view kTarget = "commands::path_commands";
// Serves both as the folder under the instance path that receives the files and as the prefix of
// the relative path kept in the profile. The two must stay equal, or a stored path no longer leads
// to its file; profiles saved earlier keep the old prefix if this changes.
constexpr std::string_view kPictureFolder = "TandelClientLauncher";

using utils::path_text;

// The error_code overload of exists does not throw: a path that cannot be examined gives false and
// ends in the same error as a missing one. A directory passes too, since only existence is asked.
Result<std::string> existing(const fs::path& p) {
    std::error_code ec;
    if (fs::exists(p, ec)) return path_text(p);
    std::string text = fmt::format("Image file does not exist: {}", base::debug_quoted(p));
    LOG_ERROR(kTarget, "{}", text);
    return Err(AppError::other(std::move(text)));
}

// ".ext" of a name's last component (a leading dot does not count), none without one.
std::optional<std::string> extension_of(std::string_view last_component) {
    // The last dot decides: "photo.final.JPG" gives ".JPG" with its case kept, and "photo." gives
    // a bare ".", which counts as none.
    const fs::path ext = fs::path(std::string(last_component)).extension();
    if (ext.empty() || ext == ".") return std::nullopt;
    const std::string text = ext.string();
    // The extension becomes part of a path that is answered as JSON, and nlohmann::json by default
    // throws when it serialises text that is not UTF-8.
    if (!utils::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The path part of an http(s) address; none for anything else.
std::optional<std::string> http_url_path(std::string_view url) {
    const auto scheme = utils::http_client::url_scheme(url);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !utils::http_client::url_host(url)) return std::nullopt;
    std::string_view rest = url.substr(url.find("://") + 3);
    const auto slash = rest.find_first_of("/?#");
    if (slash == std::string_view::npos || rest[slash] != '/') return std::string("/");
    rest = rest.substr(slash);
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

// Reads a body up to the cap; a longer one stops the transfer.
class CappedBody final : public utils::http_client::BodySink {
public:
    // The status is not looked at here; download_to_temp does that after the transfer, so the body
    // of an error answer counts towards the cap as well.
    bool on_head(const utils::http_client::Response&) override { return true; }
    bool on_data(std::string_view chunk) override {
        // Checked before the append, so the body never grows past the cap: exactly 8388608 bytes
        // still pass, one more sets the flag and refuses the whole chunk.
        if (body.size() + chunk.size() > kMaxPictureDownloadBytes) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    }
    std::string body;
    // Tells a transfer stopped by the cap from one that failed by itself, since both come back to
    // the caller as an error.
    bool too_large = false;
};

// The picture at `url` in a new temporary file of the cache folder.
Result<fs::path> download_to_temp(const std::string& url) {
    namespace http = utils::http_client;
    LOG_INFO(kTarget, "Downloading image from URL: {}", url);
    http::Request request;
    request.url = url;
    request.time_limit = std::chrono::seconds(60);
    CappedBody sink;
    // Not passed to the request: it works by being alive while the request runs. It needs a name,
    // because an unnamed temporary would be destroyed before the next statement.
    const http::PublicAddressesOnly public_only;
    auto sent = http::HttpClient::shared().send_streaming(request, sink);
    // Asked before the other failures, as a transfer refused by the sink would otherwise be
    // reported as a network error.
    if (!sent && sink.too_large)
        return Err(AppError::invalid_input(
            fmt::format("Picture at {} is larger than {} MiB", url, kMaxPictureDownloadBytes / (1024 * 1024))));
    if (!sent && sent.error().phase == http::TransferError::Phase::Send) {
        LOG_ERROR(kTarget, "Failed to download image from URL {}: {}", url, sent.error().message);
        return Err(AppError::request(sent.error().message));
    }
    if (sent && !sent->is_success()) {
        LOG_ERROR(kTarget, "Failed to download image: URL {} returned status {}", url, http::status_text(sent->status));
        return Err(AppError::other(fmt::format("Download failed: HTTP {}", http::status_text(sent->status))));
    }
    // What remains is a transfer that broke after the send phase. It answers the same kind of
    // error as a failed send; only the log text differs.
    if (!sent) {
        LOG_ERROR(kTarget, "Failed to read bytes from downloaded image {}: {}", url, sent.error().message);
        return Err(AppError::request(sent.error().message));
    }
    const fs::path cache = config::LAUNCHER_DIRECTORY().cache_dir;
    std::error_code ec;
    // An existing folder is no error for create_directories, so ec is set only when the folder
    // cannot be made available.
    fs::create_directories(cache, ec);
    if (ec) return Err(AppError::io(ec, cache.string()));
    // A new UUID for each download keeps two running at once from writing to the same file. The
    // picture's own extension is not needed here, as the caller takes it from the address.
    const fs::path temp = cache / (base::Uuid::new_v4().to_string() + ".tmp_image");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(sink.body.data(), static_cast<std::streamsize>(sink.body.size()));
        // Closed by hand so that the last flush happens before the check; a full disk may show
        // only then, and the destructor would swallow the failure. A file that could not be opened
        // also leaves the stream failed here.
        out.close();
        if (!out) {
            LOG_ERROR(kTarget, "Failed to write downloaded image to temporary file {}: {}", base::debug_quoted(temp),
                      "write failed");
            // The caller learns the path only on success, so a partly written file has to be
            // removed here.
            fs::remove(temp, ec);
            return Err(AppError::io_message(fmt::format("failed to write {}", temp.string())));
        }
    }
    LOG_INFO(kTarget, "Successfully downloaded image to temporary file: {}", base::debug_quoted(temp));
    return temp;
}

// Points the profile's field of the picture's kind at "TandelClientLauncher/<file>"; answers
// that relative path.
Result<std::string> link_picture(const base::Uuid& profile_id, const std::string& kind, const std::string& file) {
    const std::string relative = path_text(fs::path(kPictureFolder) / file);
    auto state = state::State::get();
    // The record is read after the picture has been stored, so a slow download does not lie
    // between reading the profile and writing it back.
    auto profile = TRY(state->profile_manager->get_profile(profile_id));
    const state::profile_state::ProfileBanner banner{ImageSource{ImageSource::RelativeProfile{relative}}};
    if (kind == "icon") {
        profile.banner = banner;
        LOG_INFO(kTarget, "Successfully updated profile {} to use icon at relative path: {}", profile_id.to_string(),
                 relative);
    } else if (kind == "background") {
        profile.background = banner;
        LOG_INFO(kTarget, "Successfully updated profile {} to use background at relative path: {}",
                 profile_id.to_string(), relative);
    } else {
        // Another kind is no error: the file stays, the profile goes through update_profile with
        // both picture fields unchanged, and the relative path is answered all the same.
        LOG_WARN(kTarget, "Unknown image type '{}' for profile {}. Image saved but not linked in standard fields.", kind,
                 profile_id.to_string());
    }
    TRY(state->profile_manager->update_profile(profile_id, std::move(profile)));
    return relative;
}

}  // namespace

// A local path wins when an address is given too. With neither, only the folder is ensured and the
// profile is pointed at "<kind>.png", whether or not that file exists.
Result<std::string> upload_profile_images(const UploadProfileImagesPayload& payload) {
    LOG_DEBUG(kTarget, "Uploading profile image with payload: profile {}, kind {}, path {}, url {}",
              payload.profile_id.to_string(), base::debug_quoted(payload.image_type),
              payload.path ? base::debug_quoted(*payload.path) : "None", payload.icon_url.value_or("None"));
    // The kind becomes a file name: one plain component, nothing that climbs or nests.
    const std::string kind = TRY(utils::import_safety::safe_file_component(payload.image_type));
    std::optional<std::string> url_path;
    if (!payload.path && payload.icon_url) {
        // Settled before the profile lookup and the download, so another scheme is refused early.
        // The result is kept because its last segment supplies the extension.
        url_path = http_url_path(*payload.icon_url);
        if (!url_path)
            return Err(AppError::invalid_input(
                fmt::format("Only http and https addresses can be fetched: {}", *payload.icon_url)));
    }
    auto state = state::State::get();
    // Comes before the download, so a failed lookup ends the call before anything is fetched or
    // created.
    const fs::path instance = TRY(state->profile_manager->get_profile_instance_path(payload.profile_id));
    const fs::path folder = instance / kPictureFolder;

    // Stands whenever the source's name has no usable extension. The name alone decides; the bytes
    // are neither examined nor converted.
    std::string extension = ".png";
    if (payload.path) {
        if (auto e = extension_of(fs::path(*payload.path).filename().string())) extension = *e;
    } else if (url_path) {
        // The path begins with "/", so there is a slash to find. "/img/logo.webp" leaves
        // "logo.webp" and the extension ".webp"; a path ending in "/" leaves an empty name and the
        // default.
        const auto last = url_path->substr(url_path->rfind('/') + 1);
        if (auto e = extension_of(last)) extension = *e;
    }
    // The name comes from the kind and not from the source: kind "icon" with ".webp" gives
    // "icon.webp". A later upload replaces this file only if its extension is the same.
    const fs::path picture = folder / (kind + extension);

    std::optional<fs::path> source;
    // True while the source is a file made by download_to_temp; it keeps a local file named by the
    // payload from being deleted.
    bool temporary = false;
    if (payload.path) {
        source = fs::path(*payload.path);
    } else if (payload.icon_url) {
        source = TRY(download_to_temp(*payload.icon_url));
        temporary = true;
    }
    std::error_code ec;
    // Has an error code of its own because it runs between a failed step and the check of ec:
    // sharing ec would let a successful removal erase a failed copy. Clearing the flag makes a
    // second call do nothing.
    auto remove_temp = [&] {
        if (!temporary) return;
        std::error_code rec;
        if (fs::remove(*source, rec); rec)
            LOG_WARN(kTarget, "Failed to delete temporary image file {}: {}", base::debug_quoted(*source), rec.message());
        else
            LOG_INFO(kTarget, "Successfully deleted temporary image file {}", base::debug_quoted(*source));
        temporary = false;
    };
    if (!fs::exists(folder, ec)) {
        LOG_INFO(kTarget, "Target directory {} does not exist, creating.", base::debug_quoted(folder));
        fs::create_directories(folder, ec);
        if (ec) {
            remove_temp();
            return Err(AppError::io(ec, folder.string()));
        }
    }
    if (source) {
        if (!fs::exists(*source, ec)) {
            LOG_ERROR(kTarget, "Source image path does not exist: {}", base::debug_quoted(*source));
            return Err(AppError::file_not_found(*source));
        }
        // copy_file takes regular files only, so a directory is refused here with a message that
        // names the source.
        if (!fs::is_regular_file(*source, ec)) {
            std::string text = fmt::format("Source path is not a file: {}", base::debug_quoted(*source));
            LOG_ERROR(kTarget, "{}", text);
            remove_temp();
            return Err(AppError::invalid_input(std::move(text)));
        }
        LOG_INFO(kTarget, "Copying profile image from {} to {}", base::debug_quoted(*source), base::debug_quoted(picture));
        // Without overwrite_existing, copy_file fails when the profile already has a picture of
        // this kind and extension.
        fs::copy_file(*source, picture, fs::copy_options::overwrite_existing, ec);
        remove_temp();
        if (ec) {
            LOG_ERROR(kTarget, "Failed to copy profile image from {} to {}: {}", base::debug_quoted(*source),
                      base::debug_quoted(picture), ec.message());
            return Err(AppError::io(ec, picture.string()));
        }
        LOG_INFO(kTarget, "Successfully copied profile image to {}", base::debug_quoted(picture));
    } else {
        LOG_INFO(kTarget,
                 "No source path or URL provided for profile image upload for profile {}. Ensuring directory exists "
                 "and profile will point to standard image path.",
                 payload.profile_id.to_string());
    }
    return link_picture(payload.profile_id, kind, kind + extension);
}

// Unlike an upload, this takes its bytes from the window's pages and uses ".png" throughout. The
// name and the bytes are both checked before the first folder is created.
Result<std::string> store_block_picture(const base::Uuid& profile_id, std::string_view kind_given,
                                        std::string_view block, desktop::AppHandle& app) {
    const std::string kind = TRY(utils::import_safety::safe_file_component(kind_given));
    // The name only picks a file the pages hold: no other text of the page reaches a path.
    const bool plain = !block.empty() && block.size() <= 64 && std::all_of(block.begin(), block.end(), [](char c) {
        // Plain comparisons, unlike std::isalnum, do not depend on the locale and are well defined
        // for negative char values.
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    // Dots and slashes have been refused by now, so "diamond_block" becomes
    // "/blocks/diamond_block.png" and "../x" never reaches page_file.
    const auto bytes = plain ? app.page_file(fmt::format("/blocks/{}.png", block)) : std::nullopt;
    if (!bytes) return Err(AppError::invalid_input(fmt::format("Unknown block picture: {}", base::debug_quoted(block))));
    TRY(utils::image_preview::check_picture(*bytes, fmt::format("block {}", block)));
    auto state = state::State::get();
    const fs::path folder = TRY(state->profile_manager->get_profile_instance_path(profile_id)) / kPictureFolder;
    const std::string name = kind + ".png";
    LOG_INFO(kTarget, "Storing the block picture {} as {}", block, base::debug_quoted(folder / name));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Err(AppError::io(ec, folder.string()));
    // Must come before link_picture: if the write fails, the call returns here and the profile
    // keeps its former reference.
    TRY(utils::file_utils::write_atomic_sync(folder / name, *bytes));
    return link_picture(profile_id, kind, name);
}

// The branch is chosen at compile time by the type of the alternative held. Only the file kinds
// look at the disk, through existing(); an address or a data URL is answered without being fetched
// or checked.
Result<std::string> resolve_image_path(const ImageSource& source, const std::optional<std::string>& profile_id,
                                       const fs::path& launcher_root) {
    namespace safety = utils::import_safety;
    return std::visit(
        [&](const auto& s) -> Result<std::string> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ImageSource::Url>) {
                LOG_DEBUG(kTarget, "Using direct URL: {}", s.url);
                return s.url;
            } else if constexpr (std::is_same_v<S, ImageSource::RelativePath>) {
                // The check has to precede the join, because the path operator / drops its left
                // side when the right side is absolute.
                const fs::path joined = launcher_root / TRY(safety::safe_relative_path(s.path));
                LOG_DEBUG(kTarget, "Resolved relative path to: {}", base::debug_quoted(joined));
                return existing(joined);
            } else if constexpr (std::is_same_v<S, ImageSource::RelativeProfile>) {
                // Only this kind of source needs a profile, so a missing id becomes an error here
                // and not for the others.
                if (!profile_id) {
                    const std::string text = "Profile ID is required for relativeProfile image source";
                    LOG_ERROR(kTarget, "{}", text);
                    return Err(AppError::other(text));
                }
                const auto relative = TRY(safety::safe_relative_path(s.path));
                auto state = state::State::get();
                const auto id = base::Uuid::parse(*profile_id);
                if (!id) {
                    std::string text = fmt::format("Failed to parse profile UUID: {}", base::uuid_parse_error_text(*profile_id));
                    LOG_ERROR(kTarget, "{}", text);
                    return Err(AppError::other(std::move(text)));
                }
                // link_picture stores paths relative to the instance folder, so this join leads
                // back to the file the upload wrote.
                const fs::path joined = TRY(state->profile_manager->get_profile_instance_path(*id)) / relative;
                LOG_DEBUG(kTarget, "Resolved profile-relative path to: {}", base::debug_quoted(joined));
                return existing(joined);
            } else if constexpr (std::is_same_v<S, ImageSource::AbsolutePath>) {
                LOG_DEBUG(kTarget, "Using absolute path: {}", base::debug_quoted(s.path));
                return existing(fs::path(s.path));
            } else {
                // Takes whichever alternative has no branch above; a new kind of source needs its
                // own branch unless it offers mime_type and data_url() too.
                LOG_DEBUG(kTarget, "Using Base64 data with MIME type: {}", s.mime_type.value_or("image/png"));
                return s.data_url();
            }
        },
        source.value);
}

Result<nlohmann::json> get_launcher_directory(const nlohmann::json&) {
    const fs::path root = config::root_dir();
    LOG_DEBUG(kTarget, "Returning launcher directory: {}", base::debug_quoted(root));
    return nlohmann::json(path_text(root));
}

Result<nlohmann::json> resolve_image_path(const nlohmann::json& args) {
    const auto source = TRY(args::required<ImageSource>(args, "imageSource"));
    const auto profile_id = TRY(args::optional<std::string>(args, "profileId"));
    LOG_DEBUG(kTarget, "Resolving image path for profile: {}", profile_id.value_or("None"));
    // The root is a parameter of the typed overload, so relative paths can be resolved there
    // against another folder.
    return nlohmann::json(TRY(resolve_image_path(source, profile_id, config::root_dir())));
}

Result<nlohmann::json> upload_profile_images(const nlohmann::json& args, const CommandContext& context) {
    // The contains check is needed because operator[] on a const nlohmann::json requires the key
    // to exist. Without a payload, null is passed on.
    nlohmann::json payload_value = args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    // The payload may also come as the four values in field order.
    if (payload_value.is_array() && payload_value.size() == 4)
        payload_value = nlohmann::json{{"path", payload_value[0]},
                                       {"profileId", payload_value[1]},
                                       {"iconUrl", payload_value[2]},
                                       {"imageType", payload_value[3]}};
    // Wrapped under "payload" again so that the object form and the rebuilt four-value form go
    // through the same parsing. The four-value form has no place for a block.
    const auto payload = TRY(args::required<UploadProfileImagesPayload>(nlohmann::json{{"payload", payload_value}}, "payload"));
    if (payload.block && !payload.path && !payload.icon_url) {
        // Only a block picture needs the window shell; files and addresses are handled without
        // one.
        if (!context.app) return Err(AppError::shell("no window shell to take the block picture from"));
        return nlohmann::json(TRY(store_block_picture(payload.profile_id, payload.image_type, *payload.block, *context.app)));
    }
    return nlohmann::json(TRY(upload_profile_images(payload)));
}

}  // namespace commands::path_commands
