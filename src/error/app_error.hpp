#pragma once
// The one error type of all library code, and the error answer of IPC commands.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"

namespace error {

// Declaration order is the tag order 0..59; do not reorder.
enum class ErrorKind : std::uint8_t {
    MinecraftApi, Io, Config, Download, Json, Task, Zip, Profile, JavaDownload, VersionNotFound,
    FabricError, QuiltError, Unknown, LibraryNotFound, ForgeError, NeoForgeError, Semaphore,
    ProfileNotFound, ModNotFoundInProfile, Other, Database, DatabaseUnavailable,
    EventStateNotInitialized, ShellError, ProcessError, AccountError, EventError, DiscordError,
    MinecraftAuthenticationError, NoCredentialsError, MissingModDependency,
    ModrinthPrimaryFileNotFound, InvalidModLoader, TandelPackNotFound, ModResolutionFailed,
    ProcessSpawnFailed, ProcessNotFound, ProcessKillFailed, ModrinthHashNotFound, MrpackError,
    UnsupportedOS, UnsupportedArchitecture, MclogsUploadFailed, RequestError, ApiError, ParseError,
    InvalidInput, FileNotFound, Nbt, ArchiveReadError, PngNotFoundInArchive, WorldNotFound,
    WorldAlreadyExists, WorldLocked, FsOperation, NotImplemented, NotFound, InvalidOperation,
    ImageProcessingError, InsufficientDiskSpace,
};
inline constexpr int kErrorKindCount = 60;

// The variant's name as written in diagnostic forms ("ProfileNotFound").
const char* kind_name(ErrorKind kind);

// An error of a component underneath (HTTP client, file system, JSON reader, zip, SQL, shell,
// NBT, task join, semaphore, sign-in chain): its own display text and diagnostic form.
struct ComponentError {
    std::string message;
    std::string debug;
    // What the component knows of the cause, for callers that decide by it: a request that
    // could not connect or ran out of time, or the HTTP status of an answer it could not use.
    enum class Cause { Unknown, Connect, Timeout };
    Cause cause = Cause::Unknown;
    std::uint16_t http_status = 0;
    // The system's error number of an I/O error made from one (0: the launcher's own words), so
    // a caller can pass on the system's own text without the context the message adds.
    int os_error = 0;
};

struct ModRef { base::Uuid profile_id; base::Uuid mod_id; };
struct MissingDependency { base::Uuid profile_id; base::Uuid mod_id; std::string missing_project_id; };
struct PrimaryFileRef { std::string version_id; };
struct ApiErrorInfo { std::uint16_t status = 0; std::string translatable_key; std::vector<std::string> args; };
struct WorldRef { base::Uuid profile_id; std::string world_folder; };
struct DiskShortage { std::filesystem::path path; std::uint64_t required_mb = 0, available_mb = 0, shortfall_mb = 0; };

class AppError {
public:
    using Payload = std::variant<std::monostate, std::string, ComponentError, base::Uuid,
                                 std::filesystem::path, std::uint32_t, ModRef, MissingDependency,
                                 PrimaryFileRef, ApiErrorInfo, WorldRef, DiskShortage>;

    AppError(ErrorKind kind, Payload payload);

    ErrorKind kind() const { return kind_; }
    const Payload& payload() const { return payload_; }
    // The text payload of a text variant (empty for others).
    const std::string& text() const;

    std::string message() const;  // the display text
    // A component error's own words, without its kind's display prefix ("IO error: "), for a
    // message that says itself what failed; the display text for any other error.
    std::string own_text() const;
    // The system's error number of an I/O error made from one; 0 for any other error.
    int os_error() const;
    std::string debug() const;    // the diagnostic form (variant name with payload)

    // Text variants.
    static AppError config(std::string t) { return {ErrorKind::Config, std::move(t)}; }
    static AppError download(std::string t) { return {ErrorKind::Download, std::move(t)}; }
    static AppError profile(std::string t) { return {ErrorKind::Profile, std::move(t)}; }
    static AppError java_download(std::string t) { return {ErrorKind::JavaDownload, std::move(t)}; }
    static AppError version_not_found(std::string t) { return {ErrorKind::VersionNotFound, std::move(t)}; }
    static AppError fabric(std::string t) { return {ErrorKind::FabricError, std::move(t)}; }
    static AppError quilt(std::string t) { return {ErrorKind::QuiltError, std::move(t)}; }
    static AppError unknown(std::string t) { return {ErrorKind::Unknown, std::move(t)}; }
    static AppError library_not_found(std::string t) { return {ErrorKind::LibraryNotFound, std::move(t)}; }
    static AppError forge(std::string t) { return {ErrorKind::ForgeError, std::move(t)}; }
    static AppError neoforge(std::string t) { return {ErrorKind::NeoForgeError, std::move(t)}; }
    static AppError other(std::string t) { return {ErrorKind::Other, std::move(t)}; }
    static AppError database_unavailable(std::string t) { return {ErrorKind::DatabaseUnavailable, std::move(t)}; }
    static AppError process(std::string t) { return {ErrorKind::ProcessError, std::move(t)}; }
    static AppError account(std::string t) { return {ErrorKind::AccountError, std::move(t)}; }
    static AppError event(std::string t) { return {ErrorKind::EventError, std::move(t)}; }
    static AppError discord(std::string t) { return {ErrorKind::DiscordError, std::move(t)}; }
    static AppError invalid_mod_loader(std::string t) { return {ErrorKind::InvalidModLoader, std::move(t)}; }
    static AppError tandel_pack_not_found(std::string t) { return {ErrorKind::TandelPackNotFound, std::move(t)}; }
    static AppError mod_resolution_failed(std::string t) { return {ErrorKind::ModResolutionFailed, std::move(t)}; }
    static AppError process_spawn_failed(std::string t) { return {ErrorKind::ProcessSpawnFailed, std::move(t)}; }
    static AppError modrinth_hash_not_found(std::string t) { return {ErrorKind::ModrinthHashNotFound, std::move(t)}; }
    static AppError mrpack(std::string t) { return {ErrorKind::MrpackError, std::move(t)}; }
    static AppError unsupported_os(std::string t) { return {ErrorKind::UnsupportedOS, std::move(t)}; }
    static AppError unsupported_architecture(std::string t) { return {ErrorKind::UnsupportedArchitecture, std::move(t)}; }
    static AppError mclogs_upload_failed(std::string t) { return {ErrorKind::MclogsUploadFailed, std::move(t)}; }
    static AppError request(std::string t) { return {ErrorKind::RequestError, std::move(t)}; }
    static AppError parse(std::string t) { return {ErrorKind::ParseError, std::move(t)}; }
    static AppError invalid_input(std::string t) { return {ErrorKind::InvalidInput, std::move(t)}; }
    static AppError archive_read(std::string t) { return {ErrorKind::ArchiveReadError, std::move(t)}; }
    static AppError not_implemented(std::string t) { return {ErrorKind::NotImplemented, std::move(t)}; }
    static AppError not_found(std::string t) { return {ErrorKind::NotFound, std::move(t)}; }
    static AppError invalid_operation(std::string t) { return {ErrorKind::InvalidOperation, std::move(t)}; }
    static AppError image_processing(std::string t) { return {ErrorKind::ImageProcessingError, std::move(t)}; }

    // Wrapped component errors (MinecraftApi, Io, Json, Task, Zip, Semaphore, Database,
    // ShellError, MinecraftAuthenticationError, Nbt, FsOperation).
    static AppError wrap(ErrorKind kind, std::string message, std::string debug);
    // An I/O error from an errno value or a std::error_code, with an optional context
    // (usually the path) placed before the system's text.
    static AppError io(std::error_code ec, std::string_view context = {});
    static AppError io_errno(int err, std::string_view context = {});
    static AppError io_message(std::string message);  // an I/O failure without an errno
    static AppError json(std::string message) { return wrap(ErrorKind::Json, message, message); }
    static AppError task(std::string message) { return wrap(ErrorKind::Task, message, message); }
    static AppError zip(std::string message) { return wrap(ErrorKind::Zip, message, message); }
    static AppError semaphore_closed();
    static AppError database(std::string message) { return wrap(ErrorKind::Database, message, message); }
    static AppError shell(std::string message) { return wrap(ErrorKind::ShellError, message, message); }
    static AppError nbt(std::string message) { return wrap(ErrorKind::Nbt, message, message); }
    static AppError fs_operation(std::string message) { return wrap(ErrorKind::FsOperation, message, message); }
    static AppError minecraft_api(std::string message) { return wrap(ErrorKind::MinecraftApi, message, message); }

    // Payload variants.
    static AppError profile_not_found(const base::Uuid& id) { return {ErrorKind::ProfileNotFound, id}; }
    static AppError process_not_found(const base::Uuid& id) { return {ErrorKind::ProcessNotFound, id}; }
    static AppError process_kill_failed(std::uint32_t pid) { return {ErrorKind::ProcessKillFailed, pid}; }
    static AppError file_not_found(std::filesystem::path p) { return {ErrorKind::FileNotFound, std::move(p)}; }
    static AppError png_not_found_in_archive(std::filesystem::path p) { return {ErrorKind::PngNotFoundInArchive, std::move(p)}; }
    static AppError mod_not_found_in_profile(base::Uuid profile_id, base::Uuid mod_id) {
        return {ErrorKind::ModNotFoundInProfile, ModRef{profile_id, mod_id}};
    }
    static AppError missing_mod_dependency(base::Uuid profile_id, base::Uuid mod_id, std::string project) {
        return {ErrorKind::MissingModDependency, MissingDependency{profile_id, mod_id, std::move(project)}};
    }
    static AppError modrinth_primary_file_not_found(std::string version_id) {
        return {ErrorKind::ModrinthPrimaryFileNotFound, PrimaryFileRef{std::move(version_id)}};
    }
    static AppError api(std::uint16_t status, std::string key, std::vector<std::string> args) {
        return {ErrorKind::ApiError, ApiErrorInfo{status, std::move(key), std::move(args)}};
    }
    static AppError world_not_found(base::Uuid p, std::string w) { return {ErrorKind::WorldNotFound, WorldRef{p, std::move(w)}}; }
    static AppError world_already_exists(base::Uuid p, std::string w) { return {ErrorKind::WorldAlreadyExists, WorldRef{p, std::move(w)}}; }
    static AppError world_locked(base::Uuid p, std::string w) { return {ErrorKind::WorldLocked, WorldRef{p, std::move(w)}}; }
    static AppError insufficient_disk_space(std::filesystem::path p, std::uint64_t required, std::uint64_t available,
                                            std::uint64_t shortfall) {
        return {ErrorKind::InsufficientDiskSpace, DiskShortage{std::move(p), required, available, shortfall}};
    }
    static AppError event_state_not_initialized() { return {ErrorKind::EventStateNotInitialized, std::monostate{}}; }
    static AppError no_credentials() { return {ErrorKind::NoCredentialsError, std::monostate{}}; }

private:
    ErrorKind kind_;
    Payload payload_;
};

// The error answer of every IPC command.
struct CommandError {
    std::string message;
    std::string kind;
    std::optional<std::string> translatable_key;
    std::optional<std::vector<std::string>> args;
    std::optional<std::uint16_t> status;

    static CommandError from(AppError e);
    std::string debug() const;
    // The JSON value the UI's call is rejected with; absent fields are left out, never null.
    nlohmann::json to_json() const;
};

}  // namespace error

// Library code uses these everywhere, so they live at the top level.
using error::AppError;
using error::CommandError;
using error::ErrorKind;

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> Err(AppError e) { return std::unexpected<AppError>(std::move(e)); }
