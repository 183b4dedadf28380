// The presence files shared with a running game client (declared in discord_state.hpp).
// Every file problem is silent: a missing folder means no client texts, an unwritable one no
// "launcher.json"; a client file caught half-written is read again in the next cycle. Nothing
// a game client (or anyone) puts in the folder can make a read wait: only regular files are
// read, opened so that a FIFO never blocks.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "state/processes/discord_state.hpp"
#include "utils/file_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/utf8_utils.hpp"

namespace state::presence_files {

namespace fs = std::filesystem;

namespace {

std::string trim_unicode(std::string_view s) { return std::string(utils::trim_unicode_white_space(s)); }

std::string string_or_empty(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return {};
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A presence file holds a few short texts and a number; anything larger is not one.
constexpr std::uint64_t kClientFileLimit = 64 * 1024;

// The presence folder, held while its entries are looked at: every step goes from it by name,
// so no entry is reached through another path. Opening it never waits (a FIFO by its name is
// no folder).
utils::file_utils::UniqueFd open_folder(const fs::path& dir) {
    return utils::file_utils::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
}

// The folder's entries whose names begin with "client.", in the order the folder lists
// them; names that are not valid UTF-8 never match. A folder that cannot be listed has none.
std::vector<utils::rooted_dir::DirEntry> client_entries(const utils::file_utils::UniqueFd& folder,
                                                        const fs::path& dir) {
    auto listed = utils::rooted_dir::list_at(folder.get(), dir);
    if (!listed) return {};
    std::erase_if(*listed, [](const auto& entry) {
        return !entry.name.starts_with("client.") || !utils::is_valid_utf8(entry.name);
    });
    return std::move(*listed);
}

}  // namespace

fs::path presence_dir() { return config::meta_dir() / "discord"; }

std::uint64_t unix_millis(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void write_launcher_state_file(const fs::path& dir, const DiscordState& state, std::uint64_t now_ms) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return;
    // nlohmann's object is a sorted map: details, source, state, timestamp.
    nlohmann::json doc = nlohmann::json::object();
    switch (state.kind) {
        case DiscordState::Kind::Idle:
            doc["details"] = nullptr;
            doc["state"] = "Im Launcher";
            break;
        case DiscordState::Kind::Custom:
            doc["details"] = nullptr;
            doc["state"] = state.text;
            break;
        case DiscordState::Kind::InGame:
            doc["details"] = state.profile_name + " " + state.mc_version;
            doc["state"] = "Im Spiel";
            break;
    }
    doc["source"] = "launcher";
    doc["timestamp"] = now_ms;
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Written only into a regular file of the folder, and never waiting: a FIFO by that name
    // without a reader refuses the open, one with a reader (or a link, a folder) is left alone.
    const auto folder = open_folder(dir);
    if (!folder) return;
    const utils::file_utils::UniqueFd out(
        ::openat(folder.get(), "launcher.json", O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644));
    struct stat st {};
    if (!out || ::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(out.get(), 0) != 0) return;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::optional<nlohmann::json> read_active_client_state(const fs::path& dir, std::uint64_t now_ms) {
    const auto folder = open_folder(dir);
    if (!folder) return std::nullopt;
    std::optional<nlohmann::json> best;
    std::uint64_t best_ts = 0;
    for (const auto& entry : client_entries(folder, dir)) {
        const std::string& name = entry.name;
        if (!name.ends_with(".json")) continue;
        // Only a regular file of this folder is read, and opening it never waits: a FIFO, a
        // device, a folder or a link (to anything, anywhere) by such a name is passed over.
        struct stat st {};
        auto file = utils::file_utils::open_regular_file_at(folder.get(), name, name, &st);
        if (!file || static_cast<std::uint64_t>(st.st_size) > kClientFileLimit) continue;
        auto text = utils::file_utils::read_open_file(file->get(), name, kClientFileLimit);
        if (!text) continue;
        auto value = nlohmann::json::parse(*text, nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        const auto ts_it = value.find("timestamp");
        if (ts_it == value.end() || !ts_it->is_number_unsigned()) continue;
        const std::uint64_t ts = ts_it->get<std::uint64_t>();
        if (ts < now_ms && now_ms - ts > static_cast<std::uint64_t>(kFreshMillis)) {
            // The file that was read, not whatever took its name since.
            if (const auto now = utils::rooted_dir::stat_at(folder.get(), name);
                now && now->st_dev == st.st_dev && now->st_ino == st.st_ino)
                ::unlinkat(folder.get(), name.c_str(), 0);
            continue;
        }
        if (!best || ts >= best_ts) {
            best = std::move(value);
            best_ts = ts;
        }
    }
    return best;
}

ClientTexts client_texts(const nlohmann::json& value) {
    return {trim_unicode(string_or_empty(value, "details")), trim_unicode(string_or_empty(value, "state"))};
}

void remove_client_files(const fs::path& dir) {
    const auto folder = open_folder(dir);
    if (!folder) return;
    // Each entry goes as itself: a link, not what it leads to; a folder only when empty.
    for (const auto& entry : client_entries(folder, dir))
        ::unlinkat(folder.get(), entry.name.c_str(),
                   entry.kind == utils::rooted_dir::DirEntry::Kind::Folder ? AT_REMOVEDIR : 0);
}

}  // namespace state::presence_files
