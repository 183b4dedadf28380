/*
 * Keeps a UUID for the launcher's root folder and uses it to tell which folders this launcher
 * made. load reads or creates the UUID, here pairs it with whether the configured game folder is
 * the standard one, and judge weighs a folder's marker text against both. Marking and unmarking
 * use the same one-line text, which parse_marker reads back. Without an identity, a folder whose
 * marker names a launcher is never claimed.
 */
#include "state/launcher_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "config/config.hpp"
#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_identity {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "state::launcher_identity";
// A marker holds a UUID and a line end; anything much larger is not one.
constexpr std::uint64_t kMarkerLimit = 256;

}  // namespace

std::string marker_text(const base::Uuid& id) { return id.to_string() + "\n"; }

// Blank space at both ends is cut first, so the line end marker_text adds does no harm. The nil
// UUID is refused like unreadable text, so a zeroed marker never names a launcher.
std::optional<base::Uuid> parse_marker(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
    auto id = base::Uuid::parse(text);
    if (!id || id->is_nil()) return std::nullopt;
    return id;
}

std::optional<std::string> read_marker(const fs::path& folder, std::string_view name) {
    auto text = utils::file_utils::read_regular_file(folder / name, kMarkerLimit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::string> read_marker_at(int dir, std::string_view name) {
    struct stat st {};
    const std::string entry(name);
    auto fd = utils::file_utils::open_regular_file_at(dir, entry, entry, &st);
    // The size from the open descriptor is checked before anything is read, and the read carries
    // the same limit in case the file grows in between.
    if (!fd || static_cast<std::uint64_t>(st.st_size) > kMarkerLimit) return std::nullopt;
    auto text = utils::file_utils::read_open_file(fd->get(), entry, kMarkerLimit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

Maker Ownership::judge(const std::optional<std::string>& marker) const {
    // A readable marker decides alone, even in the standard game folder. Text that does not parse,
    // such as a marker cut short, falls through to the rule for unmarked folders.
    if (const auto named = marker ? parse_marker(*marker) : std::nullopt) {
        // Without an identity of its own the launcher cannot claim a marked folder.
        return self && *named == *self ? Maker::ThisLauncher : Maker::AnotherLauncher;
    }
    // Unmarked: only the launcher's own root holds the standard game folder.
    return standard_game_folder ? Maker::ThisLauncher : Maker::CannotTell;
}

bool is_standard_game_folder(const fs::path& root, const fs::path& game_folder) {
    const fs::path standard = root / "meta";
    // Comparing names first gives an answer even when neither folder exists yet, where
    // fs::equivalent would report an error. The second test recognizes one folder reached by two
    // names, for example through a link.
    if (standard.lexically_normal() == game_folder.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(standard, game_folder, ec) && !ec;
}

Ownership Identity::here() const { return Ownership{id, is_standard_game_folder(root, config::meta_dir())}; }

Identity load(const fs::path& root) {
    const fs::path file = root / kIdFileName;
    struct stat st {};
    // lstat sees the entry itself, so a dangling link counts as present. Errors other than ENOENT
    // also lead to the read attempt, since they do not prove that the file is missing.
    if (::lstat(file.c_str(), &st) == 0 || errno != ENOENT) {
        // A link to a regular file (as dotfile managers keep files) is read through.
        auto text = utils::file_utils::read_regular_file(file, kMarkerLimit, utils::file_utils::FinalLink::Follow);
        // Separates the two ways a read can fail. A regular file of marker size may hold a valid
        // identity and must not be replaced, while a folder, a dangling link or an oversized file
        // cannot be one.
        const bool regular = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (text) {
            if (auto id = parse_marker(*text)) return Identity{id, root};
            LOG_WARN(kTarget, "The launcher folder's identity {} holds {}, no identity; a new one takes its place",
                     base::debug_quoted(file), base::debug_quoted(utils::utf8_lossy(*text)));
        } else if (regular && static_cast<std::uint64_t>(st.st_size) <= kMarkerLimit) {
            // A file that is there but cannot be read stays as it is: it may name this folder.
            LOG_WARN(kTarget,
                     "Could not read the launcher folder's identity: {}; this run marks nothing, and leaves every "
                     "unmarked folder of a custom game folder as it is",
                     text.error().message());
            return Identity{std::nullopt, root};
        } else {
            LOG_WARN(kTarget, "The launcher folder's identity {} is no file of an identity ({}); a new one takes its place",
                     base::debug_quoted(file), text.error().message());
        }
    }
    const base::Uuid id = base::Uuid::new_v4();
    // The identity is used only once it is stored. Folders marked with an unsaved UUID would look
    // like another launcher's at the next start.
    if (auto written = utils::file_utils::write_atomic_sync(file, marker_text(id)); !written) {
        LOG_WARN(kTarget,
                 "Could not keep the launcher folder's identity in {}: {}; this run marks nothing, and leaves every "
                 "unmarked folder of a custom game folder as it is",
                 base::debug_quoted(file), written.error().message());
        return Identity{std::nullopt, root};
    }
    LOG_INFO(kTarget, "This launcher folder's identity is {} (kept in {})", id.to_string(), base::debug_quoted(file));
    return Identity{id, root};
}

Result<bool> mark_folder(const fs::path& folder, const base::Uuid& id) {
    const fs::path marker = folder / kMarkerName;
    struct stat st {};
    // Whatever already bears the marker's name is kept, even a dangling link, so a folder marked
    // by another launcher is not taken over.
    if (::lstat(marker.c_str(), &st) == 0) return false;
    if (errno != ENOENT) return Err(AppError::io_errno(errno, marker.native()));
    TRY(utils::file_utils::write_atomic_sync(marker, marker_text(id)));
    return true;
}

Result<bool> unmark_folder(const fs::path& folder, const base::Uuid& id) {
    const auto named = parse_marker(read_marker(folder).value_or(""));
    // The marker is removed only when it parses and equals id, so another launcher's claim stays.
    if (!named || *named != id) return false;
    const fs::path marker = folder / kMarkerName;
    // A marker that vanished between the read and the unlink is gone as wanted, so ENOENT still
    // gives true.
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return Err(AppError::io_errno(errno, marker.native()));
    return true;
}

// Expects a marker that judge did not give to this launcher. It does not compare the named UUID
// with self, so a folder of its own would be reported as MadeElsewhere.
Ownership::NotOwn Ownership::not_own(const std::optional<std::string>& marker) const {
    const auto named = marker ? parse_marker(*marker) : std::nullopt;
    if (!named) return {NotOwn::Kind::Unmarked, std::nullopt};
    return {self ? NotOwn::Kind::MadeElsewhere : NotOwn::Kind::NoIdentity, named};
}

// The dereferences below rely on not_own: named is set for both marked kinds, and self is set
// whenever the kind is MadeElsewhere.
std::string Ownership::why_left(const std::optional<std::string>& marker) const {
    const NotOwn why = not_own(marker);
    switch (why.kind) {
        case NotOwn::Kind::NoIdentity:
            return fmt::format("its mark names the launcher folder {}, and this run has no identity of its own",
                               why.named->to_string());
        case NotOwn::Kind::MadeElsewhere:
            return fmt::format("another launcher folder made it (its mark names {}, this one is {})",
                               why.named->to_string(), self->to_string());
        case NotOwn::Kind::Unmarked: break;
    }
    return "it carries no mark of the launcher folder that made it (made by an earlier version, or its mark was cut "
           "short), and another launcher folder may use this custom game folder too";
}

}  // namespace state::launcher_identity
