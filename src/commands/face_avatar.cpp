#include "commands/face_avatar.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "commands/minecraft_skin_command.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/image_preview.hpp"
#include "utils/json_record.hpp"
#include "utils/mc_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::minecraft_command {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "commands::minecraft_command";
constexpr std::uint32_t kFace = 8;
// A cached face of another player is fresh while younger than a day.
constexpr std::chrono::seconds kFreshFor(86'400);

using Pixels = std::string;  // 8x8 RGBA, rows top to bottom

bool is_plain_uuid(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The 8x8 region at (x, y) of an RGBA picture.
Pixels region(const utils::image_preview::Image& image, std::uint32_t x, std::uint32_t y) {
    Pixels out(kFace * kFace * 4, '\0');
    for (std::uint32_t row = 0; row < kFace; ++row)
        std::memcpy(out.data() + row * kFace * 4, image.pixels.data() + ((y + row) * image.width + x) * 4, kFace * 4);
    return out;
}

// The hat pixel over the face pixel, each channel as a single-precision fraction of 255 and
// the result truncated: the pictures match those of the other skin views to the byte.
void composite(unsigned char* face, const unsigned char* hat) {
    if (hat[3] == 0) return;
    if (hat[3] == 255) {
        std::memcpy(face, hat, 4);
        return;
    }
    const float a_hat = static_cast<float>(hat[3]) / 255.0f;
    const float a_face = static_cast<float>(face[3]) / 255.0f;
    const float out_a = a_face + a_hat - a_face * a_hat;
    if (out_a == 0.0f) return;
    for (int c = 0; c < 3; ++c) {
        const float mixed = (static_cast<float>(hat[c]) / 255.0f * a_hat +
                             static_cast<float>(face[c]) / 255.0f * a_face * (1.0f - a_hat)) /
                            out_a;
        face[c] = static_cast<unsigned char>(static_cast<int>(255.0f * mixed));
    }
    face[3] = static_cast<unsigned char>(static_cast<int>(255.0f * out_a));
}

// Nearest-neighbour scaling of the 8x8 face: target (x, y) takes face (floor((x + 0.5) * r),
// floor((y + 0.5) * r)) with r = 8 / size, all in single precision.
Pixels scale(const Pixels& face, std::uint32_t size) {
    if (size == kFace) return face;
    const float r = static_cast<float>(kFace) / static_cast<float>(size);
    std::vector<std::uint32_t> source(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        const float at = (static_cast<float>(i) + 0.5f) * r;
        source[i] = static_cast<std::uint32_t>(std::clamp(static_cast<int>(std::floor(at)), 0, 7));
    }
    Pixels out(static_cast<std::size_t>(size) * size * 4, '\0');
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x)
            std::memcpy(out.data() + (static_cast<std::size_t>(y) * size + x) * 4,
                        face.data() + (source[y] * kFace + source[x]) * 4, 4);
    return out;
}

// The modification time of the file, or none when it cannot be read.
std::optional<std::chrono::system_clock::time_point> modified_at(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

// Renders the player's current skin from the services into the file.
Result<void> render_current_skin(const std::string& uuid, const fs::path& file, bool overlay, std::uint32_t size) {
    const auto skin = TRY(utils::mc_utils::fetch_skin_base64_for_uuid(uuid));
    return write_face_avatar(file, skin.base64, overlay, size);
}

// The applied skin of the player when it is the active account's; none otherwise, also when
// the account cannot be had.
std::optional<std::string> applied_skin_of_active(const state::State& state, const std::string& uuid) {
    auto account = state.minecraft_account_manager->get_active_account();
    if (!account || !*account) return std::nullopt;
    if (utils::mc_utils::normalize_uuid((*account)->id.to_string()) != uuid) return std::nullopt;
    auto applied = state.active_skin_manager->get(uuid);
    if (!applied) return std::nullopt;
    return applied->base64_data;
}

// Stale faces of other players and their redraws. At most `kRedrawers` background tasks
// redraw them, one face after another: a log window full of players starts neither a thread
// per face nor as many requests to the session service at once, and a face queued while every
// redrawer is busy wakes no thread (on some machines a wake costs as much as a whole hit). A
// face asked for again while its redraw is queued or running is not queued twice.
class Redraws {
public:
    static constexpr std::size_t kRedrawers = 4;

    void start(std::string uuid, fs::path file, bool overlay, std::uint32_t size) {
        {
            std::lock_guard lock(mu_);
            if (!pending_.insert(file.native()).second) return;
            queue_.push_back(Job{std::move(uuid), std::move(file), overlay, size});
            if (redrawers_ == kRedrawers) return;
            ++redrawers_;
        }
        background_tasks().spawn([this] { run(); });
    }

private:
    struct Job {
        std::string uuid;
        fs::path file;
        bool overlay = true;
        std::uint32_t size = 0;
    };

    // Redraws queued faces until none is left; a failed redraw is dropped without a word.
    void run() {
        for (;;) {
            Job job;
            {
                std::lock_guard lock(mu_);
                if (queue_.empty()) {
                    --redrawers_;
                    return;
                }
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                (void)render_current_skin(job.uuid, job.file, job.overlay, job.size);
            } catch (...) {
                // Out of memory, say: the face stays stale and is tried again when asked for; the
                // redrawer goes on, so the count of redrawers stays true.
            }
            std::lock_guard lock(mu_);
            pending_.erase(job.file.native());
        }
    }

    std::mutex mu_;
    std::deque<Job> queue_;
    std::unordered_set<std::string> pending_;  // queued or being redrawn
    std::size_t redrawers_ = 0;
};

// Never destroyed: a redrawer may still run while the process exits.
Redraws& redraws() {
    static auto* redraws = new Redraws();
    return *redraws;
}

}  // namespace

fs::path face_cache_dir() { return config::meta_dir() / "face_cache"; }

Result<void> write_face_avatar(const fs::path& path, std::string_view skin_base64, bool overlay, std::uint32_t size) {
    namespace image = utils::image_preview;
    const auto bytes = utils::hash_utils::base64_decode(skin_base64);
    if (!bytes) return Err(AppError::other(fmt::format("Failed to decode skin base64: {}", bytes.error())));
    // Only a picture of a skin's size is decoded: its header decides, before any pixel.
    if (auto checked = utils::mc_utils::check_skin_png(*bytes, "skin"); !checked)
        return Err(AppError::other(fmt::format("Failed to decode skin PNG: {}", checked.error().message())));
    auto decoded = image::decode(*bytes, "skin");
    if (!decoded) return Err(AppError::other(fmt::format("Failed to decode skin PNG: {}", decoded.error().message())));
    const image::Image skin = image::to_rgba8(*decoded);
    if (skin.width < 48 || skin.height < 16)
        return Err(AppError::other(fmt::format("Skin image too small for face crop: {}x{}", skin.width, skin.height)));

    Pixels face = region(skin, 8, 8);
    if (overlay) {
        const Pixels hat = region(skin, 40, 8);
        for (std::size_t i = 0; i < face.size(); i += 4)
            composite(reinterpret_cast<unsigned char*>(face.data() + i), reinterpret_cast<const unsigned char*>(hat.data() + i));
    }
    const std::uint32_t edge = std::max(size, kFace);
    image::Image avatar{edge, edge, 4, image::Layout::Rgba8, scale(face, edge)};
    auto png = image::encode_png(avatar);
    if (!png) return Err(AppError::other(fmt::format("Failed to encode face avatar: {}", png.error().message())));

    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (auto written = utils::file_utils::write_atomic_sync(path, *png); !written)
        return Err(AppError::other(fmt::format("Failed to write face avatar: {}", jr::reader_message(written.error()))));
    return {};
}

Result<nlohmann::json> get_face_avatar(const nlohmann::json& args) {
    const auto given_uuid = TRY(args::required<std::string>(args, "uuid"));
    const auto given_size = TRY(args::optional<std::uint32_t>(args, "size"));
    const bool overlay = TRY(args::optional<bool>(args, "overlay")).value_or(true);
    // The id names a file and a request path: only the plain form of a UUID gets that far.
    std::string uuid = utils::mc_utils::normalize_uuid(given_uuid);
    if (!is_plain_uuid(uuid)) return Err(AppError::invalid_input(fmt::format("Invalid player UUID: {}", given_uuid)));
    if (given_size && *given_size > kMaxFaceAvatarSize)
        return Err(AppError::invalid_input(
            fmt::format("Face avatar size too large: {} (at most {})", *given_size, kMaxFaceAvatarSize)));
    const std::uint32_t size = std::max(given_size.value_or(64), kFace);
    const std::string flag = overlay ? "true" : "false";

    const auto state = state::State::get();
    const fs::path folder = face_cache_dir();
    std::error_code ec;
    if (!fs::is_directory(folder, ec) && (fs::create_directories(folder, ec), ec))
        return Err(AppError::other(
            fmt::format("Failed to create face cache dir: {}", utils::file_utils::os_error_text(ec.value()))));

    if (const auto applied = applied_skin_of_active(*state, uuid)) {
        const std::string hash8 = utils::hash_utils::calculate_sha1_from_bytes(*applied).substr(0, 8);
        const fs::path file = folder / fmt::format("{}_{}_{}_{}.png", uuid, hash8, size, flag);
        if (!fs::exists(file, ec)) TRY(write_face_avatar(file, *applied, overlay, size));
        return nlohmann::json(utils::path_text(file));
    }

    fs::path file = folder / fmt::format("{}_{}_{}.png", uuid, size, flag);
    if (!fs::exists(file, ec)) {
        TRY(render_current_skin(uuid, file, overlay, size));
        LOG_DEBUG(kTarget, "Command completed: get_face_avatar, path: {}", utils::path_text(file));
        return nlohmann::json(utils::path_text(file));
    }
    const auto now = state->skin_manager->clock().now();
    const auto modified = modified_at(file);
    const bool fresh = modified && *modified <= now && now - *modified < kFreshFor;
    nlohmann::json answer(utils::path_text(file));
    if (!fresh) redraws().start(std::move(uuid), std::move(file), overlay, size);
    return answer;
}

}  // namespace commands::minecraft_command
