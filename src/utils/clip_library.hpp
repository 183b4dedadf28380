#pragma once
// The clip library on disk: which files of the clip folder are clips, the sidecars the
// launcher keeps for a clip (a details record and a still picture, flat in the metadata folder
// and named after the clip's stem and a fingerprint of its path), the listing, the guard every
// clip path from the UI passes, the clip operations of the library commands, and the choice and
// reservation of a free name for a clip derived from another.
//
// Only files directly inside the clip folder are clips; the library never creates that folder.
// All operations are blocking file work; failures are Other errors with the texts below.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace utils::clip_library {

namespace fs = std::filesystem;

inline constexpr std::string_view kDetailsSuffix = "tdx.json";
inline constexpr std::string_view kThumbnailSuffix = "thumb.jpg";

// One audio track of a clip as its details sidecar describes it.
struct ClipAudioTrack {
    std::string label;
    std::uint32_t stream = 0;
    bool adjustable = false;
    std::vector<std::uint8_t> peaks;
    bool operator==(const ClipAudioTrack&) const = default;
    static constexpr std::string_view json_name = "ClipAudioTrack";
    static constexpr auto json_fields() {
        using T = ClipAudioTrack;
        return jr::Fields{jr::required("label", &T::label), jr::required("stream", &T::stream),
                          jr::required("adjustable", &T::adjustable), jr::required("peaks", &T::peaks)};
    }
};

// The details sidecar.
struct ClipDetails {
    float duration_seconds = 0;
    std::uint32_t width = 0, height = 0, fps = 0, peak_step_ms = 0;
    std::vector<ClipAudioTrack> audio_tracks;
    std::optional<std::string> game;
    bool favourite = false;
    bool operator==(const ClipDetails&) const = default;
    static constexpr std::string_view json_name = "ClipDetails";
    static constexpr auto json_fields() {
        using D = ClipDetails;
        return jr::Fields{jr::required("durationSeconds", &D::duration_seconds), jr::required("width", &D::width),
                          jr::required("height", &D::height),
                          jr::required("fps", &D::fps),
                          jr::required("peakStepMs", &D::peak_step_ms),
                          jr::required("audioTracks", &D::audio_tracks),
                          jr::optional("game", &D::game),
                          jr::optional("favourite", &D::favourite)};
    }
};

// One listed clip.
struct ClipEntry {
    std::string path;
    std::string name;
    std::uint64_t size_bytes = 0;
    std::int64_t created_at = 0;
    std::optional<float> duration_seconds;
    std::optional<std::string> game;
    std::optional<std::string> thumbnail;
    bool favourite = false;
    bool managed = false;
    static constexpr std::string_view json_name = "ClipEntry";
    static constexpr auto json_fields() {
        using E = ClipEntry;
        return jr::Fields{jr::required("path", &E::path),
                          jr::required("name", &E::name),
                          jr::required("sizeBytes", &E::size_bytes),
                          jr::required("createdAt", &E::created_at),
                          jr::optional("durationSeconds", &E::duration_seconds),
                          jr::optional("game", &E::game),
                          jr::optional("thumbnail", &E::thumbnail),
                          jr::required("favourite", &E::favourite),
                          jr::required("managed", &E::managed)};
    }
};

// The reserved names of derived clips (lower-cased plain path texts), for the life of the process.
struct Pending {
    std::mutex mutex;
    std::set<std::string> keys;
};

// ---- paths and fingerprints ----

// The path text without a leading "\\?\" (and "\\?\UNC\" becomes "\\"); other paths unchanged.
fs::path plain(const fs::path& path);
// The canonical path made plain; the given path made plain when it cannot be resolved.
fs::path resolved(const fs::path& path);
// 64-bit FNV-1a of the fully lower-cased text, folded to 32 bits (upper XOR lower half).
std::uint32_t hashed(std::string_view text);
// `hashed` of the plain path text as passed (not canonicalised); bad UTF-8 becomes U+FFFD.
std::uint32_t fingerprint(const fs::path& path);
// The key of a path in `Pending`: its plain text, lower-cased.
std::string reservation(const fs::path& path);

// <meta>/<stem>-<8 hex digits>.<suffix>; the stem is "clip" when the path has no file name.
fs::path meta_path_with(const fs::path& meta, const fs::path& clip, std::uint32_t fp, std::string_view suffix);
fs::path meta_path(const fs::path& meta, const fs::path& clip, std::string_view suffix);
// The sidecars of a clip, named after its resolved path.
fs::path details_path(const fs::path& meta, const fs::path& clip);
fs::path thumbnail_path(const fs::path& meta, const fs::path& clip);

// ---- sidecars ----

// Creates the metadata folder with its parents: "could not create <folder>: <cause>".
Result<void> ensure_meta_dir(const fs::path& meta);
// The details in that file; none when it cannot be read, or (logged) does not parse.
std::optional<ClipDetails> read_details_at(const fs::path& sidecar);
std::optional<ClipDetails> read_details(const fs::path& meta, const fs::path& clip);
// Writes the details sidecar in place: "could not describe <clip>: <cause>",
// "could not write <sidecar>: <cause>".
Result<void> write_details(const fs::path& meta, const fs::path& clip, const ClipDetails& details);
// After a delete / a rename of the clip; failures are logged, never returned.
void remove_sidecars(const fs::path& meta, const fs::path& clip);
void move_sidecars(const fs::path& meta, const fs::path& from, const fs::path& to);
// Renames sidecars written under another form of this clip's path (old fingerprint) to its own
// names; an existing sidecar is never replaced.
void adopt_sidecars(const fs::path& meta, const fs::path& clip, std::uint32_t old_fingerprint);

// ---- the library ----

// The clips of the folder, newest first (equal times keep the folder's order); a missing folder
// is empty; "could not read the clip folder <folder>: <cause>".
Result<std::vector<ClipEntry>> list(const fs::path& meta, const fs::path& folder);
// The canonical clip path when it lies inside the folder and ends in ".mp4": "clip folder is
// unreadable: <cause>", "that clip no longer exists: <cause>", "refusing to touch a file outside
// the clip folder", "that is not a clip".
Result<fs::path> guard_inside(const fs::path& folder, const fs::path& clip);
Result<fs::path> resolve_clip(const fs::path& folder, const fs::path& clip);
// A free path beside the clip named <base><suffix>[n].<extension>, reserved in `pending` (n from
// 2 to 1000; a stem already ending in the suffix and digits starts from its base):
// "that clip has no usable name", "there are already a thousand <label> versions of this clip".
Result<fs::path> beside(const fs::path& folder, const fs::path& clip, std::string_view suffix,
                        std::string_view extension, Pending& pending);
// Forgets a reservation (a job whose hand-over failed).
void release(Pending& pending, const fs::path& path);

// ---- operations of the library commands ----

// The canonical path of anything inside the clip folder (the folder itself included), for the
// file manager: "that clip no longer exists: <cause>", "clip folder is unreadable: <cause>",
// "refusing to reveal a file outside the clip folder".
Result<fs::path> reveal_target(const fs::path& folder, const fs::path& path);
// Deletes the clip for good, then its sidecars; answers the canonical clip path.
Result<fs::path> delete_clip(const fs::path& meta, const fs::path& folder, const fs::path& clip);
// Sets or clears the favourite mark; a clip without (readable) details gets a zero record only
// when marked. Nothing is written when the mark does not change.
Result<void> set_favourite(const fs::path& meta, const fs::path& folder, const fs::path& clip, bool favourite);
// Stores a JPEG still (at most 2 MiB, starting FF D8) as the clip's still sidecar; answers its
// plain path.
Result<fs::path> save_thumbnail(const fs::path& meta, const fs::path& folder, const fs::path& clip,
                                std::span<const std::uint8_t> jpeg);
// The cleaned name or the reason it cannot name a clip.
Result<std::string> clean_clip_name(std::string_view name);
// Renames the clip to <cleaned name>.mp4 in the folder without ever replacing another file;
// answers the new plain path (the old one when the name did not change).
Result<fs::path> rename_clip(const fs::path& meta, const fs::path& folder, const fs::path& clip, std::string_view name);

namespace testing {
// Runs between rename_clip's test that the target is free and the rename itself.
void set_before_rename(std::function<void()> hook);
}  // namespace testing

}  // namespace utils::clip_library
