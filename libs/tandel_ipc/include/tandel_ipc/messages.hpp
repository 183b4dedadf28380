/*
 * Defines the data that passes between the launcher and the capture engine, together with the JSON
 * form of the parts that have one. Most records describe themselves through json_name and
 * json_fields, which the record toolkit reads; a specialisation of jr::EnumNames gives an
 * enumeration its wire names. ClipOverlay is the exception: its keys depend on its kind, so a
 * hand-written codec reads the common keys first and then a small record for that kind, both from
 * the same object. Jobs and configuration have no field lists; they travel as plain C++ values
 * inside LauncherToCapture, whose variant picks the message. The name tables stand before the
 * overlay code because the index reader takes its values and its bound from them.
 */
#pragma once
// The capture vocabulary: the remaining clip-setting enumerations, the records of a clip edit
// (overlays, spans, track levels and cuts), what the engine reports about itself, and the
// messages the launcher hands the engine.
//
// JSON forms: an enumeration is its wire name (also read from {"name": null}); records are
// objects whose unknown keys are ignored. `Span`, `TrackCut` and `TrackLevel` may also be given
// as an array of their values in key order; `ClipOverlay` only as one flat object, in which
// "kind", "towards", "align" and "vertical" may also be given as a variant index.
// `LauncherToCapture`, `CaptureConfig` and `ReadyInfo` are never written as JSON.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "tandel_ipc/clip_settings.hpp"
#include "utils/json_record.hpp"

namespace tandel_ipc {

// Auto doubles as the fallback of encoder_from_setting, so a setting with unknown text and one
// that asks for "auto" end up the same. A new encoder needs an entry here, in the name table, and
// in that function.
enum class EncoderPreference : std::uint8_t { Auto, Nvenc, Amf, QuickSync, VideoToolbox, Software };
enum class ClipShape : std::uint8_t { Vertical, Square, Wide, Original };
// The kind decides which fields of ClipOverlay are read and written. A new kind needs its name in
// the table, a record of its own fields, and a case in both switches of the overlay codec.
enum class OverlayKind : std::uint8_t { Blur, Box, Arrow, Text };
enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class TextVertical : std::uint8_t { Top, Center, Bottom };
// The side or corner an arrow points towards.
enum class Corner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight, Top, Right, Bottom, Left };

// Reported by the engine; the launcher only writes them.
enum class CaptureState : std::uint8_t { Idle, Attaching, Buffering, Paused, BlockedFullscreenExclusive, Failed };
// Unknown is a method the engine did report, under the name "unknown"; CaptureStats expresses the
// lack of any report with an empty optional instead.
enum class CaptureMethod : std::uint8_t { GraphicsHook, WindowCapture, ScreenCapture, ScreenCaptureKit, Unknown };
// Paused appears here and in CaptureState with the same wire name, "paused". The two are separate
// types, so the field being read decides which one is meant.
enum class CaptureErrorCode : std::uint8_t {
    WindowNotFound,
    EncoderUnavailable,
    GraphicsDevice,
    AudioDevice,
    ClipWrite,
    BufferEmpty,
    NotRecording,
    Paused,
    Internal,
    Protocol
};

// The encoder the clip settings' text names: an exact (case-sensitive) match of "nvenc", "amf",
// "quick_sync", "video_toolbox" or "software"; anything else is auto.
EncoderPreference encoder_from_setting(std::string_view text);

// One picture element laid over an exported clip. Only the fields of `kind` mean anything.
struct ClipOverlay {
    // The kind must be set together with its own fields: the codec copies only those and leaves
    // the others at the defaults below. A box read from JSON therefore has strength 0 even if the
    // object also held a "strength" key.
    OverlayKind kind = OverlayKind::Blur;
    float left = 0, top = 0, width = 0, height = 0;  // fractions of the picture
    double start_seconds = 0, end_seconds = 0;
    std::uint32_t strength = 0;   // blur
    // One field serves three kinds. On the wire it is the same "colour" key for box, arrow and
    // text, and it is required for each of them.
    std::uint32_t colour = 0;     // box, arrow, text
    std::uint32_t thickness = 0;  // arrow
    Corner towards = Corner::TopLeft;  // arrow
    std::string content;          // text
    std::uint32_t size = 0;       // text
    TextAlign align = TextAlign::Center;           // text
    TextVertical vertical = TextVertical::Center;  // text
    // Compares the fields of other kinds too. Two boxes that differ only in strength are unequal
    // here although both write the same JSON, so leave the unused fields at their defaults when
    // overlays are to be compared.
    bool operator==(const ClipOverlay&) const = default;
};

// A time range of a clip.
struct Span {
    // Nothing in this record ties the two values together; it can hold an end that lies before its
    // start.
    double start_seconds = 0, end_seconds = 0;
    bool operator==(const Span&) const = default;
    static constexpr std::string_view json_name = "Span";
    static constexpr auto json_fields() {
        // The order of the fields is part of the format, because the array form follows it: [1.5,
        // 4] is a span from 1.5 to 4 seconds. Swapping the two entries would leave objects
        // readable but turn arrays around.
        return jr::Fields{jr::required("startSeconds", &Span::start_seconds),
                          jr::required("endSeconds", &Span::end_seconds)};
    }
};

// A time range of one audio track.
struct TrackCut {
    std::uint32_t stream = 0;
    double start_seconds = 0, end_seconds = 0;
    bool operator==(const TrackCut&) const = default;
    static constexpr std::string_view json_name = "TrackCut";
    static constexpr auto json_fields() {
        // The stream comes first in the array form, so [1, 2.5, 4] cuts stream 1 from 2.5 to 4
        // seconds. All three keys are required.
        return jr::Fields{jr::required("stream", &TrackCut::stream), jr::required("startSeconds", &TrackCut::start_seconds),
                          jr::required("endSeconds", &TrackCut::end_seconds)};
    }
};

// The volume of one audio track, optionally over a time range.
struct TrackLevel {
    std::uint32_t stream = 0;
    std::uint32_t volume = 0;
    double offset_seconds = 0;
    // The ends of the range are separate optionals, so one may be given without the other. An
    // absent start is also distinct from a start of 0, and the two compare unequal.
    std::optional<double> start_seconds;
    std::optional<double> end_seconds;
    bool operator==(const TrackLevel&) const = default;
    static constexpr std::string_view json_name = "TrackLevel";
    static constexpr auto json_fields() {
        // Only the stream and the volume must be present. The optional fields stand last, which
        // keeps the required ones at fixed places in the array form: stream, volume, offset,
        // start, end.
        return jr::Fields{jr::required("stream", &TrackLevel::stream), jr::required("volume", &TrackLevel::volume),
                          jr::optional("offsetSeconds", &TrackLevel::offset_seconds),
                          jr::optional("startSeconds", &TrackLevel::start_seconds),
                          jr::optional("endSeconds", &TrackLevel::end_seconds)};
    }
};

// One encoder as the engine found it.
struct EncoderCapability {
    // Codec and encoder together name what was examined; the same encoder can appear in several
    // entries, one for each codec.
    ClipCodec codec = ClipCodec::H264;
    EncoderPreference encoder = EncoderPreference::Auto;
    // Available and hardware are independent flags: a software encoder can be available without
    // being hardware, and a hardware one can be listed as not available.
    bool available = false;
    bool hardware = false;
    std::optional<std::string> detail;
    bool driver_too_old = false;
    bool operator==(const EncoderCapability&) const = default;
    static constexpr std::string_view json_name = "EncoderCapability";
    static constexpr auto json_fields() {
        using E = EncoderCapability;
        // These keys are in snake case, as in the other records the engine reports, while the clip
        // edit records use camel case such as "startSeconds". Keep each record's own style, since
        // the key text is the format.
        return jr::Fields{jr::required("codec", &E::codec),         jr::required("encoder", &E::encoder),
                          jr::required("available", &E::available), jr::required("hardware", &E::hardware),
                          jr::optional("detail", &E::detail),       jr::required("driver_too_old", &E::driver_too_old)};
    }
};

// One audio output or microphone.
struct AudioDeviceInfo {
    std::string id;
    std::string name;
    bool is_default = false;
    bool operator==(const AudioDeviceInfo&) const = default;
    static constexpr std::string_view json_name = "AudioDeviceInfo";
    static constexpr auto json_fields() {
        // All three keys are required, so a device without a name has to be given with an empty
        // string and not with the key left out.
        return jr::Fields{jr::required("id", &AudioDeviceInfo::id), jr::required("name", &AudioDeviceInfo::name),
                          jr::required("is_default", &AudioDeviceInfo::is_default)};
    }
};

// The engine's last error; "source" is left out when there is none.
struct CaptureError {
    CaptureErrorCode code = CaptureErrorCode::Internal;
    std::string message;
    bool recoverable = false;
    std::optional<std::filesystem::path> source;
    bool operator==(const CaptureError&) const = default;
    static constexpr std::string_view json_name = "CaptureError";
    static constexpr auto json_fields() {
        // SkipIfNone drops the "source" key when there is no path. The other three keys are
        // required on reading, so a reader can rely on finding a code, a message and the
        // recoverable flag.
        return jr::Fields{jr::required("code", &CaptureError::code), jr::required("message", &CaptureError::message),
                          jr::required("recoverable", &CaptureError::recoverable),
                          jr::optional("source", &CaptureError::source, jr::SkipIfNone)};
    }
};

// What the engine announces once it is ready; `more` keeps what it reports beyond these.
struct ReadyInfo {
    // This record has no json_name or json_fields, so the record toolkit has no description to
    // read or write it by. Filling it is up to the code that receives the announcement.
    std::string engine_version;
    std::string adapter;
    // A plain list of encoders, without codec or reason; the capabilities next to it carry those
    // details per codec. The two are separate fields and nothing here keeps them in step.
    std::vector<EncoderPreference> available_encoders;
    std::vector<EncoderCapability> capabilities;
    std::vector<AudioDeviceInfo> audio_devices;
    std::vector<AudioDeviceInfo> microphones;
    bool supports_game_only_audio = false;
    jr::Json more;
};

// The engine's running figures; `more` keeps what it reports beyond these.
struct CaptureStats {
    // Empty means that no retry time is given, which differs from 0 seconds. Test the optional
    // itself and not only its value.
    std::optional<std::uint32_t> retry_in_seconds;
    std::uint64_t dropped_frames = 0;
    float capture_fps = 0;
    // Empty until a method is known to the sender of the figures; do not fold it into
    // CaptureMethod::Unknown, which is a value of its own.
    std::optional<CaptureMethod> capture_method;
    jr::Json more;
};

// The recording configuration handed to the engine.
struct CaptureConfig {
    std::filesystem::path output_dir;
    // An empty optional means that no particular device is named, which is distinct from an
    // optional that holds an empty string. The same holds for the next two fields.
    std::optional<std::string> audio_device_id;
    std::optional<std::string> microphone_device_id;
    std::optional<std::string> excluded_audio_executable;
    std::uint32_t width = 0, height = 0, fps = 0, bitrate_kbps = 0;
    std::uint32_t buffer_seconds = 0;
    float engine_constant = 2.0f;
    std::uint32_t game_volume = 0, other_volume = 0, microphone_volume = 0;
    // Whether sound is captured is held apart from the device ids and volumes, so switching a flag
    // off does not lose the chosen device or level.
    bool capture_audio = false, capture_microphone = false, microphone_denoise = false;
    ClipCodec codec = ClipCodec::H264;
    AudioSourceChoice audio_source = AudioSourceChoice::System;
    EncoderPreference encoder = EncoderPreference::Auto;
    // Equality covers every field, including the path and the float, so two configurations that
    // differ in a single volume are unequal. A field added above joins the comparison without
    // further work.
    bool operator==(const CaptureConfig&) const = default;
};

// Jobs for the engine; source and output are paths of the clip library.
struct TrimJob {
    std::filesystem::path source;
    std::filesystem::path output;
    // A trim has a definite range: both times are plain numbers that start at 0. The video times
    // below are optional and have to be tested before use.
    double start_seconds = 0, end_seconds = 0;
    std::optional<double> video_start_seconds, video_end_seconds;
    std::vector<TrackLevel> levels;
    bool operator==(const TrimJob&) const = default;
};
// Unlike TrimJob, the main range is optional here as well, so a job can be built without any
// times.
struct ShapeExportJob {
    std::optional<double> start_seconds, end_seconds, video_start_seconds, video_end_seconds;
    std::filesystem::path source;
    std::filesystem::path output;
    std::vector<ClipOverlay> overlays;
    std::vector<TrackLevel> levels;
    // Removed, blanked and muted are three separate lists. The first two hold spans of the whole
    // clip; a muted entry also names the stream it applies to. An empty list asks for no such
    // edit.
    std::vector<Span> removed;
    std::vector<Span> blanked;
    std::vector<TrackCut> muted;
    ClipShape shape = ClipShape::Vertical;
    bool operator==(const ShapeExportJob&) const = default;
};
// Carries no times or edits: whatever part of a clip is wanted must already be what the source
// path holds.
struct GifJob {
    std::filesystem::path source;
    std::filesystem::path output;
    bool operator==(const GifJob&) const = default;
};

// A message from the launcher to the engine; it owns its payload. Variant order is the wire order.
struct LauncherToCapture {
    // Each message is a struct of its own even where the payload is a single value or nothing. The
    // variant can then be visited by type, and two messages with the same payload type would not
    // be confused.
    struct Configure { CaptureConfig config; bool operator==(const Configure&) const = default; };
    struct GameStarted { std::uint32_t pid = 0; bool operator==(const GameStarted&) const = default; };
    struct ScreenChosen { std::string name; bool operator==(const ScreenChosen&) const = default; };
    // Empty, like NoPayload and Shutdown. Two values of such a type are always equal, and the
    // alternative held by the variant is the whole message.
    struct TargetCleared { bool operator==(const TargetCleared&) const = default; };
    struct OptionalText { std::optional<std::string> text; bool operator==(const OptionalText&) const = default; };
    struct Trim { TrimJob job; bool operator==(const Trim&) const = default; };
    // Despite the name, the job carries its own shape, so this message can ask for square, wide or
    // original as well; vertical is only the default.
    struct ExportVertical { ShapeExportJob job; bool operator==(const ExportVertical&) const = default; };
    struct ExportGif { GifJob job; bool operator==(const ExportGif&) const = default; };
    struct PreparePreview { std::filesystem::path source; bool operator==(const PreparePreview&) const = default; };
    struct FlagValue { bool value = false; bool operator==(const FlagValue&) const = default; };
    struct NoPayload { bool operator==(const NoPayload&) const = default; };
    struct Shutdown { bool operator==(const Shutdown&) const = default; };

    using Value = std::variant<Configure, GameStarted, ScreenChosen, TargetCleared, OptionalText, Trim, ExportVertical,
                               ExportGif, PreparePreview, FlagValue, NoPayload, Shutdown>;
    // A default-constructed message holds the first alternative, a Configure with default
    // settings, and not an empty state. Set the value before sending. Index 0 is Configure and
    // index 11 is Shutdown, so inserting an alternative in the middle shifts the index of those
    // after it.
    Value value;
    // Compares the alternative first and then its payload, so a TargetCleared never equals a
    // Shutdown although both are empty.
    bool operator==(const LauncherToCapture&) const = default;
};

// Inline because the definition sits in a header that several source files may include. The texts
// repeat the wire names of the EncoderPreference table and have to be kept equal to it by hand.
inline EncoderPreference encoder_from_setting(std::string_view text) {
    if (text == "nvenc") return EncoderPreference::Nvenc;
    if (text == "amf") return EncoderPreference::Amf;
    if (text == "quick_sync") return EncoderPreference::QuickSync;
    if (text == "video_toolbox") return EncoderPreference::VideoToolbox;
    if (text == "software") return EncoderPreference::Software;
    // Reached by "auto" itself as well as by empty text, by "NVENC" in capitals and by any name
    // not listed. No error is reported, so a caller cannot tell a misspelt setting from a
    // deliberate auto.
    return EncoderPreference::Auto;
}

}  // namespace tandel_ipc

// ---- wire names ----

template <>
struct jr::EnumNames<tandel_ipc::EncoderPreference> {
    using E = tandel_ipc::EncoderPreference;
    // Each entry pairs a value with its text. The text is the format: renaming one makes data that
    // was written with the old name unreadable under the new one.
    static constexpr std::array values = {
        std::pair{E::Auto, std::string_view("auto")},           std::pair{E::Nvenc, std::string_view("nvenc")},
        std::pair{E::Amf, std::string_view("amf")},             std::pair{E::QuickSync, std::string_view("quick_sync")},
        std::pair{E::VideoToolbox, std::string_view("video_toolbox")}, std::pair{E::Software, std::string_view("software")},
    };
};
template <>
struct jr::EnumNames<tandel_ipc::ClipShape> {
    using E = tandel_ipc::ClipShape;
    static constexpr std::array values = {
        std::pair{E::Vertical, std::string_view("vertical")}, std::pair{E::Square, std::string_view("square")},
        std::pair{E::Wide, std::string_view("wide")},         std::pair{E::Original, std::string_view("original")},
    };
};
// The position in this table is also the variant index an overlay may use: 0 is blur, 1 box, 2
// arrow, 3 text. Append new entries at the end, in the same order as the enumeration.
template <>
struct jr::EnumNames<tandel_ipc::OverlayKind> {
    using E = tandel_ipc::OverlayKind;
    static constexpr std::array values = {
        std::pair{E::Blur, std::string_view("blur")}, std::pair{E::Box, std::string_view("box")},
        std::pair{E::Arrow, std::string_view("arrow")}, std::pair{E::Text, std::string_view("text")},
    };
};
template <>
struct jr::EnumNames<tandel_ipc::TextAlign> {
    using E = tandel_ipc::TextAlign;
    // Index 0 is left, 1 center and 2 right when an overlay gives its alignment as a number.
    static constexpr std::array values = {std::pair{E::Left, std::string_view("left")},
                                          std::pair{E::Center, std::string_view("center")},
                                          std::pair{E::Right, std::string_view("right")}};
};
template <>
struct jr::EnumNames<tandel_ipc::TextVertical> {
    using E = tandel_ipc::TextVertical;
    // Index 0 is top, 1 center and 2 bottom, so 1 means the middle both here and for TextAlign.
    static constexpr std::array values = {std::pair{E::Top, std::string_view("top")},
                                          std::pair{E::Center, std::string_view("center")},
                                          std::pair{E::Bottom, std::string_view("bottom")}};
};
template <>
struct jr::EnumNames<tandel_ipc::Corner> {
    using E = tandel_ipc::Corner;
    // The four corners take indices 0 to 3 and the four sides 4 to 7. An arrow with "towards": 6
    // points to the bottom, and 8 is refused.
    static constexpr std::array values = {
        std::pair{E::TopLeft, std::string_view("top_left")},       std::pair{E::TopRight, std::string_view("top_right")},
        std::pair{E::BottomLeft, std::string_view("bottom_left")}, std::pair{E::BottomRight, std::string_view("bottom_right")},
        std::pair{E::Top, std::string_view("top")},                std::pair{E::Right, std::string_view("right")},
        std::pair{E::Bottom, std::string_view("bottom")},          std::pair{E::Left, std::string_view("left")},
    };
};
template <>
struct jr::EnumNames<tandel_ipc::CaptureState> {
    using E = tandel_ipc::CaptureState;
    static constexpr std::array values = {
        std::pair{E::Idle, std::string_view("idle")},
        std::pair{E::Attaching, std::string_view("attaching")},
        std::pair{E::Buffering, std::string_view("buffering")},
        std::pair{E::Paused, std::string_view("paused")},
        std::pair{E::BlockedFullscreenExclusive, std::string_view("blocked_fullscreen_exclusive")},
        std::pair{E::Failed, std::string_view("failed")},
    };
};
template <>
struct jr::EnumNames<tandel_ipc::CaptureMethod> {
    using E = tandel_ipc::CaptureMethod;
    // These names contain spaces, and "screencapturekit" is a single word, unlike the underscored
    // names of the other tables. Do not bring them into line, or reports that use the present
    // texts no longer match.
    static constexpr std::array values = {
        std::pair{E::GraphicsHook, std::string_view("graphics hook")},
        std::pair{E::WindowCapture, std::string_view("window capture")},
        std::pair{E::ScreenCapture, std::string_view("screen capture")},
        std::pair{E::ScreenCaptureKit, std::string_view("screencapturekit")},
        std::pair{E::Unknown, std::string_view("unknown")},
    };
};
template <>
struct jr::EnumNames<tandel_ipc::CaptureErrorCode> {
    using E = tandel_ipc::CaptureErrorCode;
    static constexpr std::array values = {
        std::pair{E::WindowNotFound, std::string_view("window_not_found")},
        std::pair{E::EncoderUnavailable, std::string_view("encoder_unavailable")},
        std::pair{E::GraphicsDevice, std::string_view("graphics_device")},
        std::pair{E::AudioDevice, std::string_view("audio_device")},
        std::pair{E::ClipWrite, std::string_view("clip_write")},
        std::pair{E::BufferEmpty, std::string_view("buffer_empty")},
        std::pair{E::NotRecording, std::string_view("not_recording")},
        std::pair{E::Paused, std::string_view("paused")},
        std::pair{E::Internal, std::string_view("internal")},
        std::pair{E::Protocol, std::string_view("protocol")},
    };
};

// ---- the overlay's flat object ----

namespace tandel_ipc::detail {

// An enumeration given by wire name, {"name": null}, or (inside an overlay) its variant index.
template <class E>
Result<E> read_name_or_index(const jr::Json& v, jr::ReadContext& ctx) {
    // Taken from the name table and not from the enumeration, so the bound grows by itself when an
    // entry is added.
    constexpr std::size_t n = jr::EnumNames<E>::values.size();
    // True for signed and unsigned integers, but not for a fraction or for 1.0, which is stored as
    // a float. Those go on to the name codec below.
    if (v.is_number_integer()) {
        // The sign is settled before the unsigned comparison. For -1 the signed test fails and the
        // rest is not evaluated; read as unsigned, -1 would become a huge number. A value stored
        // as unsigned is compared directly, since one above the signed range would not survive a
        // signed read. For TextAlign, n is 3: 2 passes and 3 does not.
        const bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() < n
                                                     : v.get<std::int64_t>() >= 0 && v.get<std::uint64_t>() < n;
        // The message names the allowed range, for example "variant index 0 <= i < 4" for an
        // overlay kind.
        if (!in_range) return Err(ctx.invalid_value(v, fmt::format("variant index 0 <= i < {}", n)));
        // The lookup is by table position, not by a cast of the number, so the table alone defines
        // what an index means. The range check above is what keeps this access within the array.
        return jr::EnumNames<E>::values[v.get<std::uint64_t>()].first;
    }
    // Anything that is not an integer, a wire name included, is left to the ordinary codec, and
    // its error is returned unchanged.
    return jr::Codec<E>::read(v, ctx);
}

// The keys shared by all kinds, read before anything else because the kind found here decides
// which record is read next. It and the four records below all carry the json_name "ClipOverlay",
// since to the outside they are one object.
struct OverlayCommon {
    OverlayKind kind{};
    float left = 0, top = 0, width = 0, height = 0;
    double start_seconds = 0, end_seconds = 0;
    static constexpr std::string_view json_name = "ClipOverlay";
    static constexpr auto json_fields() {
        using O = OverlayCommon;
        // ReadWith swaps in the reader that also takes an index, for this key only; elsewhere an
        // enumeration keeps its usual codec. All seven keys are required, so an overlay without
        // "width" fails whatever its kind.
        return jr::Fields{jr::required("kind", &O::kind, jr::ReadWith(read_name_or_index<OverlayKind>)),
                          jr::required("left", &O::left),
                          jr::required("top", &O::top),
                          jr::required("width", &O::width),
                          jr::required("height", &O::height),
                          jr::required("startSeconds", &O::start_seconds),
                          jr::required("endSeconds", &O::end_seconds)};
    }
};
// Read from the complete overlay object, so it also meets the common keys; unknown keys are
// ignored, which is what lets one object be read twice.
struct BlurFields {
    std::uint32_t strength = 0;
    static constexpr std::string_view json_name = "ClipOverlay";
    static constexpr auto json_fields() { return jr::Fields{jr::required("strength", &BlurFields::strength)}; }
};
struct BoxFields {
    std::uint32_t colour = 0;
    static constexpr std::string_view json_name = "ClipOverlay";
    static constexpr auto json_fields() { return jr::Fields{jr::required("colour", &BoxFields::colour)}; }
};
struct ArrowFields {
    std::uint32_t colour = 0, thickness = 0;
    Corner towards{};
    static constexpr std::string_view json_name = "ClipOverlay";
    static constexpr auto json_fields() {
        // All three are required for an arrow. The direction may be "top_left" or 0, for example.
        return jr::Fields{jr::required("colour", &ArrowFields::colour), jr::required("thickness", &ArrowFields::thickness),
                          jr::required("towards", &ArrowFields::towards, jr::ReadWith(read_name_or_index<Corner>))};
    }
};
struct TextFields {
    std::string content;
    std::uint32_t size = 0, colour = 0;
    TextAlign align = TextAlign::Center;
    TextVertical vertical = TextVertical::Center;
    static constexpr std::string_view json_name = "ClipOverlay";
    static constexpr auto json_fields() {
        using T = TextFields;
        // Content, size and colour are required, while the two placements may be missing and then
        // become center. The default is spelled out here as well as in the members above and in
        // ClipOverlay; change them together.
        return jr::Fields{jr::required("content", &T::content), jr::required("size", &T::size),
                          jr::required("colour", &T::colour),
                          jr::optional("align", &T::align, jr::ReadWith(read_name_or_index<TextAlign>),
                                       jr::DefaultWith([] { return TextAlign::Center; })),
                          jr::optional("vertical", &T::vertical, jr::ReadWith(read_name_or_index<TextVertical>),
                                       jr::DefaultWith([] { return TextVertical::Center; }))};
    }
};

}  // namespace tandel_ipc::detail

template <>
struct jr::Codec<tandel_ipc::ClipOverlay> {
    // Works in two passes over the same object: the common keys first, then the keys of the kind.
    // The first failure ends the read, so a caller gets either a complete overlay or an error,
    // never a half-filled one.
    static Result<tandel_ipc::ClipOverlay> read(const Json& v, ReadContext& ctx) {
        namespace d = tandel_ipc::detail;
        // Checked up front so that an array is refused here; the other edit records do accept
        // their values as an array.
        if (!v.is_object()) return Err(ctx.invalid_type(v, "struct ClipOverlay"));
        auto common = Codec<d::OverlayCommon>::read(v, ctx);
        if (!common) return Err(std::move(common).error());
        tandel_ipc::ClipOverlay out;
        out.kind = common->kind;
        out.left = common->left;
        out.top = common->top;
        out.width = common->width;
        out.height = common->height;
        out.start_seconds = common->start_seconds;
        out.end_seconds = common->end_seconds;
        // Only the record of the chosen kind is read, so keys that belong to another kind are
        // neither required nor copied. A box with "colour": 255 and "strength": 9 comes out with
        // colour 255 and strength 0, and a box without "colour" is an error.
        switch (out.kind) {
            case tandel_ipc::OverlayKind::Blur: {
                auto f = Codec<d::BlurFields>::read(v, ctx);
                if (!f) return Err(std::move(f).error());
                out.strength = f->strength;
                break;
            }
            case tandel_ipc::OverlayKind::Box: {
                auto f = Codec<d::BoxFields>::read(v, ctx);
                if (!f) return Err(std::move(f).error());
                out.colour = f->colour;
                break;
            }
            case tandel_ipc::OverlayKind::Arrow: {
                auto f = Codec<d::ArrowFields>::read(v, ctx);
                if (!f) return Err(std::move(f).error());
                out.colour = f->colour;
                out.thickness = f->thickness;
                out.towards = f->towards;
                break;
            }
            case tandel_ipc::OverlayKind::Text: {
                auto f = Codec<d::TextFields>::read(v, ctx);
                if (!f) return Err(std::move(f).error());
                // Moved because the temporary record is dropped at the end of the case, which
                // saves copying the text.
                out.content = std::move(f->content);
                out.size = f->size;
                out.colour = f->colour;
                out.align = f->align;
                out.vertical = f->vertical;
                break;
            }
        }
        return out;
    }

    // The counterpart of read: the common keys, then those of the kind. Every key that read
    // requires for a kind is written for it, so keep the two switches in step when a field is
    // added.
    static Json write(const tandel_ipc::ClipOverlay& o) {
        Json out = Json::object();
        // Always the name, even when the overlay was read from an index: "kind": 2 comes back as
        // "arrow".
        out["kind"] = Codec<tandel_ipc::OverlayKind>::write(o.kind);
        out["left"] = Codec<float>::write(o.left);
        out["top"] = Codec<float>::write(o.top);
        out["width"] = Codec<float>::write(o.width);
        out["height"] = Codec<float>::write(o.height);
        out["startSeconds"] = Codec<double>::write(o.start_seconds);
        out["endSeconds"] = Codec<double>::write(o.end_seconds);
        // Fields of other kinds are left out, so values left over in them are lost when an overlay
        // is written and read again.
        switch (o.kind) {
            case tandel_ipc::OverlayKind::Blur: out["strength"] = o.strength; break;
            case tandel_ipc::OverlayKind::Box: out["colour"] = o.colour; break;
            case tandel_ipc::OverlayKind::Arrow:
                out["colour"] = o.colour;
                out["thickness"] = o.thickness;
                out["towards"] = Codec<tandel_ipc::Corner>::write(o.towards);
                break;
            case tandel_ipc::OverlayKind::Text:
                out["content"] = o.content;
                out["size"] = o.size;
                out["colour"] = o.colour;
                // Written even when it is center, so the reader's default matters only for objects
                // that lack the key.
                out["align"] = Codec<tandel_ipc::TextAlign>::write(o.align);
                out["vertical"] = Codec<tandel_ipc::TextVertical>::write(o.vertical);
                break;
        }
        return out;
    }
};
