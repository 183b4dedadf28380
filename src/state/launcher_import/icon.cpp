/*
 * Picks an instance's picture and turns it into one of two forms: inline data for a preview, or a
 * file kept in the new instance folder. first_icon resolves and checks the path, and
 * as_image_source and store_in later work from the reference it returns. Failures end in no
 * picture rather than an error.
 */
#include "state/launcher_import/icon.hpp"

#include <sys/stat.h>

#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/path_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;
namespace ps = profile_state;

namespace {

constexpr std::string_view T = "launcher_import::icon";

// The extension without its dot, when the file name has one that is valid UTF-8.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string ext = path.extension().native();
    // A name ending in a bare dot has the extension ".", which is too short to count.
    if (ext.size() < 2 || !utils::is_valid_utf8(ext)) return std::nullopt;
    return ext.substr(1);
}

std::string mime_of(const fs::path& path) {
    const std::string ext = utils::ascii_lowercase(extension_of(path).value_or(""));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "ico") return "image/x-icon";
    if (ext == "svg") return "image/svg+xml";
    // Also the answer for a missing or unlisted extension.
    return "image/png";
}

}  // namespace

std::optional<IconRef> first_icon(const std::vector<fs::path>& candidates, const std::vector<fs::path>& allowed) {
    std::vector<fs::path> real_allowed;
    for (const auto& folder : allowed) {
        std::error_code ec;
        auto real = fs::canonical(folder, ec);
        // An allowed folder that cannot be resolved is left out; with none left, no candidate
        // passes.
        if (!ec) real_allowed.push_back(std::move(real));
    }
    for (const auto& candidate : candidates) {
        std::error_code ec;
        const fs::path real = fs::canonical(candidate, ec);
        if (ec) continue;
        struct stat st {};
        if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Both sides are resolved, so a link inside an allowed folder that points elsewhere does
        // not pass.
        for (const auto& folder : real_allowed)
            if (utils::path_utils::lies_below(real, folder)) return IconRef{IconRef::File{real}};
    }
    return std::nullopt;
}

std::optional<ps::ImageSource> as_image_source(const IconRef& icon) {
    if (const auto* url = std::get_if<IconRef::Url>(&icon.value)) return ps::ImageSource{ps::ImageSource::Url{url->url}};
    const fs::path& path = std::get<IconRef::File>(icon.value).path;
    namespace fu = utils::file_utils;
    struct stat st {};
    // The reference from first_icon is already resolved, so a link found here means the path has
    // changed since; the open then fails and there is no picture.
    auto fd = fu::open_regular_file(path, fu::FinalLink::Refuse, &st);
    if (!fd) return std::nullopt;
    // A file of exactly 262,144 bytes still passes; one byte more does not.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPreviewIconBytes) {
        LOG_DEBUG(T, "Instance icon '{}' is too large to preview", utils::path_text(path));
        return std::nullopt;
    }
    // The limit is handed on again because the file can grow after its size was taken.
    auto bytes = fu::read_open_file(fd->get(), path, kMaxPreviewIconBytes);
    if (!bytes) return std::nullopt;
    return ps::ImageSource{ps::ImageSource::Base64{utils::hash_utils::base64_encode(*bytes), mime_of(path)}};
}

std::optional<ps::ImageSource> store_in(const IconRef& icon, const fs::path& instance_dir) {
    if (const auto* url = std::get_if<IconRef::Url>(&icon.value)) return ps::ImageSource{ps::ImageSource::Url{url->url}};
    const fs::path& path = std::get<IconRef::File>(icon.value).path;
    // The extension keeps its letter case: "Logo.PNG" becomes "imported-icon.PNG".
    const std::string name = "imported-icon." + extension_of(path).value_or("png");
    auto copied = utils::file_utils::copy_regular_file(path, instance_dir / name, utils::file_utils::ExistingTarget::Replace);
    if (!copied) {
        LOG_WARN(T, "Could not copy the instance icon '{}': {}", utils::path_text(path), copied.error().message());
        return std::nullopt;
    }
    // Only the name is kept, not the full path, so the reference still holds when the instance
    // folder is moved.
    return ps::ImageSource{ps::ImageSource::RelativeProfile{name}};
}

}  // namespace state::launcher_import
