#include "utils/mc_utils.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "state/event_state.hpp"

namespace utils::mc_utils {

namespace {

// The whole piece as an unsigned 32-bit number; no sign, blank or trailing text allowed.
std::optional<std::uint32_t> parse_piece(std::string_view piece) {
    std::uint32_t value = 0;
    const char* end = piece.data() + piece.size();
    auto [ptr, ec] = std::from_chars(piece.data(), end, value);
    if (piece.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

bool is_legacy_minecraft_version(std::string_view version) {
    const auto dot = version.find('.');
    const auto major = parse_piece(version.substr(0, dot));
    if (!major) return false;
    if (*major == 0) return true;
    if (*major != 1 || dot == std::string_view::npos) return false;
    std::string_view rest = version.substr(dot + 1);
    const auto minor = parse_piece(rest.substr(0, rest.find('.')));
    return minor && *minor < 13;
}

Result<void> emit_copy_progress(const state::EventState& events, const base::Uuid& profile_id, std::string message,
                                double progress) {
    state::EventPayload payload;
    payload.event_id = base::Uuid::new_v4();
    payload.event_type = state::EventType::CopyingInitialData;
    payload.target_id = profile_id;
    payload.message = std::move(message);
    payload.progress = progress;
    return events.emit(std::move(payload));
}

Result<SkinData> fetch_skin_base64_for_uuid(const std::string&) {
    return Err(AppError::not_implemented("player skin lookup"));
}

}  // namespace utils::mc_utils
