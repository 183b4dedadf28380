#pragma once
// The clip-setting enumerations that the capture engine and the launcher settings share.
// Declaration order is the wire order; each is read and written as its wire name through the
// launcher's JSON record toolkit.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "utils/json_record.hpp"

namespace tandel_ipc {

// The video codec of clips: "h264", "h265", "av1".
enum class ClipCodec : std::uint8_t { H264, H265, Av1 };

// Which sound a clip records: "system", "game_only", "both".
enum class AudioSourceChoice : std::uint8_t { System, GameOnly, Both };

inline constexpr std::array kClipCodecNames = {
    std::pair{ClipCodec::H264, std::string_view("h264")},
    std::pair{ClipCodec::H265, std::string_view("h265")},
    std::pair{ClipCodec::Av1, std::string_view("av1")},
};

inline constexpr std::array kAudioSourceChoiceNames = {
    std::pair{AudioSourceChoice::System, std::string_view("system")},
    std::pair{AudioSourceChoice::GameOnly, std::string_view("game_only")},
    std::pair{AudioSourceChoice::Both, std::string_view("both")},
};

}  // namespace tandel_ipc

template <>
struct jr::EnumNames<tandel_ipc::ClipCodec> {
    static constexpr std::array values = tandel_ipc::kClipCodecNames;
};

template <>
struct jr::EnumNames<tandel_ipc::AudioSourceChoice> {
    static constexpr std::array values = tandel_ipc::kAudioSourceChoiceNames;
};
