/*
 * Keeps rendered pictures on disk, one file per key and format. Reading and storing both build
 * their path through cache_path, so an unchecked key never reaches the file system, and both hold
 * a picture to the same size and signature test: storing before it writes, reading before it
 * answers. Pruning takes no key; it lists the folder and picks files by name, type and age. The
 * folder is the one state these methods share.
 */
#include "commands/skin_render_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/json_record.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::skin_render_command {

namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "commands::skin_render_command";
}

fs::path cache_dir() { return config::meta_dir() / "render_cache"; }

Result<fs::path> cache_path(std::string_view key, std::string_view extension) {
    // Ranges are compared by hand, so the locale plays no part, and neither a dot nor a slash gets
    // through: "a-1_B" passes, "../x" does not.
    const bool key_ok = !key.empty() && key.size() <= 128 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!key_ok) return Err(AppError::other(fmt::format("Invalid skin render cache key: {}", key)));
    if (extension != "png" && extension != "webp")
        return Err(AppError::other(fmt::format("Unsupported skin render format: {}", extension)));
    return cache_dir() / fmt::format("{}.{}", key, extension);
}

bool is_render_name(std::string_view name) {
    const auto dot = name.find('.');
    // find gives the first dot, so a second one lands in the extension and matches neither format:
    // 40 digits and ".png" pass, 40 digits and ".tmp.png" do not. A name without a dot gives npos
    // and fails here too.
    if (dot != kRenderKeyChars) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (extension != "png" && extension != "webp") return false;
    return std::all_of(name.begin(), name.begin() + dot, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool looks_like_image(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG")) return true;
    // Bytes 4 to 7 hold the RIFF length, which varies, so they are skipped. The size test must
    // come first: substr(8) throws on a view shorter than 8 bytes.
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

bool is_valid_image_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size < kMinRenderBytes) return false;
    std::ifstream in(path, std::ios::binary);
    char head[12];
    if (!in.read(head, sizeof head)) return false;
    return looks_like_image(std::string_view(head, sizeof head));
}

Result<nlohmann::json> get_cached_skin_render(const nlohmann::json& args) {
    const auto key = TRY(args::required<std::string>(args, "cacheKey"));
    const auto extension = TRY(args::required<std::string>(args, "extension"));
    const fs::path path = TRY(cache_path(key, extension));
    std::error_code ec;
    if (!fs::exists(path, ec)) return nlohmann::json(nullptr);
    if (is_valid_image_file(path)) return nlohmann::json(utils::path_text(path));
    LOG_WARN(kTarget, "Discarding invalid cached skin render: {}", utils::path_text(path));
    // remove answers false with ec clear when the file is already gone, for example because
    // another reader discarded it, so only a real error is logged. The answer is null either way.
    if (!fs::remove(path, ec) && ec)
        LOG_WARN(kTarget, "Failed to remove invalid skin render {}: {}", utils::path_text(path),
                 utils::file_utils::os_error_text(ec.value()));
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> store_skin_render(const nlohmann::json& args) {
    const auto key = TRY(args::required<std::string>(args, "cacheKey"));
    const auto extension = TRY(args::required<std::string>(args, "extension"));
    const auto base64_data = TRY(args::required<std::string>(args, "base64Data"));
    const fs::path path = TRY(cache_path(key, extension));
    const auto bytes = utils::hash_utils::base64_decode(base64_data);
    if (!bytes) return Err(AppError::other(fmt::format("Failed to decode skin render: {}", bytes.error())));
    // The same two conditions as in is_valid_image_file, applied to the decoded bytes; if they
    // were looser, the next read would delete what was just stored.
    if (!looks_like_image(*bytes) || bytes->size() < kMinRenderBytes)
        return Err(AppError::other(
            fmt::format("Refusing to cache a skin render that is not an image ({} bytes)", bytes->size())));
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return Err(AppError::other(fmt::format("Failed to create skin render cache directory: {}",
                                               utils::file_utils::os_error_text(ec.value()))));
    // Replaced whole: a reader that meets a half-written file would delete it as unusable.
    if (auto written = utils::file_utils::write_atomic(path, *bytes); !written)
        return Err(AppError::other(fmt::format("Failed to write skin render: {}", jr::reader_message(written.error()))));
    LOG_DEBUG(kTarget, "Cached skin render at {} ({} bytes)", utils::path_text(path), bytes->size());
    return nlohmann::json(utils::path_text(path));
}

Result<std::uint64_t> prune_skin_renders(std::uint32_t max_age_days) {
    return prune_skin_renders(max_age_days, cache_dir(), utils::real_clock());
}

Result<std::uint64_t> prune_skin_renders(std::uint32_t max_age_days, const fs::path& folder, utils::Clock& clock) {
    using namespace std::chrono;
    // Widened to 64 bits before multiplying, since a large day count in seconds overflows 32 bits.
    // 0 days counts as 1, so 86400 seconds; 30 days give 2592000.
    const seconds max_age(static_cast<std::int64_t>(std::max<std::uint32_t>(max_age_days, 1)) * 86'400);
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::uint64_t{0};
    const auto now = clock.now();
    fs::directory_iterator it(folder, ec);
    if (ec) return Err(AppError::other("Failed to read skin render cache: " + ec.message()));
    // The paths are collected first, so that no file is unlinked while the iterator is still
    // walking the folder.
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    std::uint64_t removed = 0;
    for (const auto& entry : entries) {
        // Only the renders this launcher made: a custom game directory may have held a folder of
        // that name of the player's, with their pictures in it.
        if (!is_render_name(entry.filename().native())) continue;
        struct stat st {};
        // lstat looks at the entry itself: a symbolic link is not a regular file here, whatever it
        // points to, and is skipped.
        if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto modified = system_clock::time_point(duration_cast<system_clock::duration>(
            seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
        if (modified > now) continue;
        // The limit itself still counts as fresh: at 30 days a render exactly 2592000 seconds old
        // stays, and one older by a clock tick goes.
        if (now - modified <= max_age) continue;
        if (::unlink(entry.c_str()) == 0) ++removed;  // a folder or a file in use stays
    }
    if (removed > 0) LOG_DEBUG(kTarget, "Pruned {} skin renders older than {}s", removed, max_age.count());
    return removed;
}

}  // namespace commands::skin_render_command
