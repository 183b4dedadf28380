/*
 * Turns an error kind and its payload into text for users, text for diagnostics and the answer to
 * an IPC command. The factories pair each kind with the payload type that message() expects, and
 * wrap() is the common path for errors of underlying components. message() chooses its wording by
 * kind, while debug() chooses by the payload's type. CommandError::from then combines both forms
 * into the fields that to_json() writes out. The two tables are indexed by the numeric value of
 * ErrorKind, so they must keep the enum's order.
 */
#include "error/app_error.hpp"

#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"

namespace error {

namespace {

// Entry n belongs to the kind with value n: Io is 1 and gives "Io". The fixed size makes the
// compiler reject an extra entry, but a missing one would only leave a null pointer at the end.
constexpr const char* kNames[kErrorKindCount] = {
    "MinecraftApi", "Io", "Config", "Download", "Json", "Task", "Zip", "Profile", "JavaDownload",
    "VersionNotFound", "FabricError", "QuiltError", "Unknown", "LibraryNotFound", "ForgeError",
    "NeoForgeError", "Semaphore", "ProfileNotFound", "ModNotFoundInProfile", "Other", "Database",
    "DatabaseUnavailable", "EventStateNotInitialized", "ShellError", "ProcessError", "AccountError",
    "EventError", "DiscordError", "MinecraftAuthenticationError", "NoCredentialsError",
    "MissingModDependency", "ModrinthPrimaryFileNotFound", "InvalidModLoader", "TandelPackNotFound",
    "ModResolutionFailed", "ProcessSpawnFailed", "ProcessNotFound", "ProcessKillFailed",
    "ModrinthHashNotFound", "MrpackError", "UnsupportedOS", "UnsupportedArchitecture",
    "MclogsUploadFailed", "RequestError", "ApiError", "ParseError", "InvalidInput", "FileNotFound",
    "Nbt", "ArchiveReadError", "PngNotFoundInArchive", "WorldNotFound", "WorldAlreadyExists",
    "WorldLocked", "FsOperation", "NotImplemented", "NotFound", "InvalidOperation",
    "ImageProcessingError", "InsufficientDiskSpace",
};

// Display prefixes of the variants whose text is "<prefix><payload>".
constexpr const char* kPrefixes[kErrorKindCount] = {
    "Minecraft API error: ", "IO error: ", "Configuration error: ", "Download error: ",
    "JSON error: ", "Task error: ", "Zip error: ", "Profile error: ", "Java download error: ",
    "Version not found: ", "Fabric error: ", "Quilt error: ", "Unknown error: ",
    "Library not found: ", "Forge error: ", "NeoForge error: ", "Semaphore acquire error: ",
    "Profile not found: ", nullptr, "Other error: ", "Database error: ", "", nullptr,
    "WebView shell error: ", "Process error: ", "Account error: ", "Event error: ",
    "Discord error: ", "Minecraft authentication error: ", nullptr, nullptr, nullptr,
    "Invalid Mod Loader: ", "Tandel Pack not found: ", "Failed to resolve mod: ",
    "Process spawn failed: ", "Process not found: ", "Process kill failed: ",
    "Modrinth hash not found: ", "Mrpack error: ", "Unsupported OS: ", "Unsupported architecture: ",
    "Failed to upload log to mclo.gs: ", "Request error: ", nullptr, "Parse error: ",
    "Invalid Input: ", "File not found: ", "NBT parsing error: ", "Archive read error: ",
    "PNG not found in archive: ", nullptr, nullptr, nullptr, "Filesystem operation error (fs_extra): ",
    "Feature not implemented: ", "Resource not found: ", "Invalid operation: ",
    "Image processing error: ", nullptr,
};

// Renders the payloads that consist of one value. Paths go through debug_quoted, while strings and
// component messages are returned unchanged.
std::string payload_display(const AppError::Payload& p) {
    if (const auto* s = std::get_if<std::string>(&p)) return *s;
    if (const auto* c = std::get_if<ComponentError>(&p)) return c->message;
    if (const auto* u = std::get_if<base::Uuid>(&p)) return u->to_string();
    if (const auto* path = std::get_if<std::filesystem::path>(&p)) return base::debug_quoted(*path);
    if (const auto* n = std::get_if<std::uint32_t>(&p)) return std::to_string(*n);
    // Reached for an empty payload and for the struct payloads, whose kinds have their own wording
    // in message().
    return {};
}

// Joins the items as a bracketed list with a comma and a space between them; an empty vector gives
// "[]".
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += base::debug_quoted(items[i]);
    }
    return out + "]";
}

}  // namespace

// The value is used as an index without a range check, so it must be a declared enumerator.
const char* kind_name(ErrorKind kind) { return kNames[static_cast<int>(kind)]; }

// Does not check that the payload fits the kind. A mismatch shows up later, when std::get in
// message() throws std::bad_variant_access, so prefer the factories.
AppError::AppError(ErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

// Returns a reference, so the fallback is a static string that outlives the call. A component
// error also yields the empty string here; its words come from own_text(). A reference to the
// payload is valid only as long as this error.
const std::string& AppError::text() const {
    static const std::string empty;
    if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
    return empty;
}

std::string AppError::own_text() const {
    if (const auto* c = std::get_if<ComponentError>(&payload_)) return c->message;
    return message();
}

// A component error that was not made from a system error number also gives 0, the field's
// default.
int AppError::os_error() const {
    const auto* c = std::get_if<ComponentError>(&payload_);
    return c ? c->os_error : 0;
}

// Fills only the two texts. The cause, HTTP status and system error number keep their defaults
// until someone sets them.
AppError AppError::wrap(ErrorKind kind, std::string message, std::string debug) {
    return {kind, ComponentError{std::move(message), std::move(debug)}};
}

// Builds the text in two steps: the system's words with their number, then the context in front.
// On Linux, ENOENT with context "/x" gives "/x: No such file or directory (os error 2)". Without a
// context the leading part and its colon are dropped.
AppError AppError::io(std::error_code ec, std::string_view context) {
    std::string msg = ec.message();
    // Only these two categories carry operating system numbers. A code from another category keeps
    // its plain text, without the suffix.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        msg += fmt::format(" (os error {})", ec.value());
    std::string full = context.empty() ? msg : fmt::format("{}: {}", context, msg);
    // The doubled braces are fmt's escape for literal ones. The diagnostic form holds the full
    // text, context included, beside the bare code.
    AppError out =
        wrap(ErrorKind::Io, full, fmt::format("Os {{ code: {}, message: {} }}", ec.value(), base::debug_quoted(full)));
    // wrap() takes no error number, so it is stored afterwards, under the same condition as the
    // suffix. os_error() therefore stays 0 for other categories.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        std::get<ComponentError>(out.payload_).os_error = ec.value();
    return out;
}

// An errno value belongs to the generic category, so io() adds the suffix and records the number.
AppError AppError::io_errno(int err, std::string_view context) {
    return io(std::error_code(err, std::generic_category()), context);
}

// The message is copied into both texts. With no system number involved, os_error() returns 0 for
// the result.
AppError AppError::io_message(std::string message) {
    return wrap(ErrorKind::Io, message, fmt::format("Custom {{ error: {} }}", base::debug_quoted(message)));
}

AppError AppError::semaphore_closed() { return wrap(ErrorKind::Semaphore, "semaphore closed", "AcquireError(Closed)"); }

// Kinds whose text needs several fields or a fixed sentence have their own case; the rest use
// prefix plus payload. Each std::get relies on the payload type that the kind's factory stores.
std::string AppError::message() const {
    switch (kind_) {
        case ErrorKind::ModNotFoundInProfile: {
            const auto& r = std::get<ModRef>(payload_);
            return fmt::format("Mod with ID '{}' not found in profile '{}'", r.mod_id.to_string(), r.profile_id.to_string());
        }
        case ErrorKind::EventStateNotInitialized: return "Event state was not properly initialized";
        case ErrorKind::NoCredentialsError: return "User is not logged in, no credentials available!";
        case ErrorKind::MissingModDependency: {
            const auto& r = std::get<MissingDependency>(payload_);
            return fmt::format(
                "Profile '{}' cannot update mod '{}': Missing required dependency project ID '{}'. Please add this mod first.",
                r.profile_id.to_string(), r.mod_id.to_string(), r.missing_project_id);
        }
        case ErrorKind::ModrinthPrimaryFileNotFound:
            return fmt::format("Could not find primary file for Modrinth version '{}'",
                               std::get<PrimaryFileRef>(payload_).version_id);
        // The args are left out of this text; they appear in debug() and in the CommandError.
        // Status 404 with key "k" gives "API error [404]: k".
        case ErrorKind::ApiError: {
            const auto& a = std::get<ApiErrorInfo>(payload_);
            return fmt::format("API error [{}]: {}", a.status, a.translatable_key);
        }
        case ErrorKind::WorldNotFound: {
            const auto& w = std::get<WorldRef>(payload_);
            return fmt::format("World '{}' not found in profile {}.", w.world_folder, w.profile_id.to_string());
        }
        case ErrorKind::WorldAlreadyExists: {
            const auto& w = std::get<WorldRef>(payload_);
            return fmt::format("World '{}' already exists in profile {}.", w.world_folder, w.profile_id.to_string());
        }
        case ErrorKind::WorldLocked: {
            const auto& w = std::get<WorldRef>(payload_);
            return fmt::format("World '{}' in profile {} is currently locked (in use).", w.world_folder,
                               w.profile_id.to_string());
        }
        // The three amounts are printed as the caller supplied them; the shortfall is not worked
        // out here.
        case ErrorKind::InsufficientDiskSpace: {
            const auto& d = std::get<DiskShortage>(payload_);
            return fmt::format("Insufficient disk space on {}. Required: {} MB, Available: {} MB, Shortfall: {} MB",
                               base::debug_quoted(d.path), d.required_mb, d.available_mb, d.shortfall_mb);
        }
        // Process kill failure with pid 42 gives "Process kill failed: 42". The kinds with a null
        // prefix must all be handled above, because building a std::string from a null pointer is
        // undefined. The empty prefix of DatabaseUnavailable is different: it leaves the payload
        // alone as the text.
        default: return std::string(kPrefixes[static_cast<int>(kind_)]) + payload_display(payload_);
    }
}

// Tests the payload type in turn and does not look at the kind beyond its name, so an unusual
// pairing still renders. An empty payload gives just the name.
std::string AppError::debug() const {
    const std::string name = kind_name(kind_);
    const auto& p = payload_;
    if (std::holds_alternative<std::monostate>(p)) return name;
    if (const auto* s = std::get_if<std::string>(&p)) return fmt::format("{}({})", name, base::debug_quoted(*s));
    // The component's debug text is inserted without quoting because it is already a diagnostic
    // form, as in Semaphore(AcquireError(Closed)).
    if (const auto* c = std::get_if<ComponentError>(&p)) return fmt::format("{}({})", name, c->debug);
    if (const auto* u = std::get_if<base::Uuid>(&p)) return fmt::format("{}({})", name, u->to_string());
    if (const auto* path = std::get_if<std::filesystem::path>(&p))
        return fmt::format("{}({})", name, base::debug_quoted(*path));
    if (const auto* n = std::get_if<std::uint32_t>(&p)) return fmt::format("{}({})", name, *n);
    if (const auto* r = std::get_if<ModRef>(&p))
        return fmt::format("{} {{ profile_id: {}, mod_id: {} }}", name, r->profile_id.to_string(), r->mod_id.to_string());
    if (const auto* r = std::get_if<MissingDependency>(&p))
        return fmt::format("{} {{ profile_id: {}, mod_id: {}, missing_project_id: {} }}", name,
                           r->profile_id.to_string(), r->mod_id.to_string(), base::debug_quoted(r->missing_project_id));
    if (const auto* r = std::get_if<PrimaryFileRef>(&p))
        return fmt::format("{} {{ version_id: {} }}", name, base::debug_quoted(r->version_id));
    if (const auto* a = std::get_if<ApiErrorInfo>(&p))
        return fmt::format("{} {{ status: {}, translatable_key: {}, args: {} }}", name, a->status,
                           base::debug_quoted(a->translatable_key), debug_list(a->args));
    if (const auto* w = std::get_if<WorldRef>(&p))
        return fmt::format("{} {{ profile_id: {}, world_folder: {} }}", name, w->profile_id.to_string(),
                           base::debug_quoted(w->world_folder));
    // The one alternative left after the tests above. A new payload type needs its own branch
    // before this line, or std::get throws for it.
    const auto& d = std::get<DiskShortage>(p);
    return fmt::format("{} {{ path: {}, required_mb: {}, available_mb: {}, shortfall_mb: {} }}", name,
                       base::debug_quoted(d.path), d.required_mb, d.available_mb, d.shortfall_mb);
}

// An API error gets the bare kind "ApiError" and its details in separate fields. For other errors
// kind is the whole diagnostic form, payload included, such as ProcessKillFailed(42), and the
// optional fields stay unset.
CommandError CommandError::from(AppError e) {
    CommandError out;
    out.message = e.message();
    if (e.kind() == ErrorKind::ApiError) {
        const auto& a = std::get<ApiErrorInfo>(e.payload());
        out.kind = "ApiError";
        out.translatable_key = a.translatable_key;
        out.args = a.args;
        out.status = a.status;
    } else {
        out.kind = e.debug();
    }
    return out;
}

std::string CommandError::debug() const {
    // Renders a set optional as Some(...) using the given function and an unset one as None:
    // status 404 becomes Some(404).
    auto opt = [](const auto& v, auto render) { return v ? fmt::format("Some({})", render(*v)) : std::string("None"); };
    return fmt::format("CommandError {{ message: {}, kind: {}, translatable_key: {}, args: {}, status: {} }}",
                       base::debug_quoted(message), base::debug_quoted(kind),
                       opt(translatable_key, [](const std::string& s) { return base::debug_quoted(s); }),
                       opt(args, [](const std::vector<std::string>& a) { return debug_list(a); }),
                       opt(status, [](std::uint16_t s) { return std::to_string(s); }));
}

// A set but empty args list is still written, as an empty array; only an unset one is omitted.
nlohmann::json CommandError::to_json() const {
    nlohmann::json j = nlohmann::json::object();
    j["message"] = message;
    j["kind"] = kind;
    if (translatable_key) j["translatable_key"] = *translatable_key;
    if (args) j["args"] = *args;
    if (status) j["status"] = *status;
    return j;
}

}  // namespace error
