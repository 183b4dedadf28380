#include "minecraft/vantor/prepare.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "error/try.hpp"
#include "minecraft/vantor/install.hpp"
#include "minecraft/vantor/progress.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/hash_utils.hpp"
#include "utils/http_client.hpp"
#include "utils/string_utils.hpp"
#include "utils/subprocess.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace minecraft::vantor::prepare {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vantor::prepare";
// Standard error kept for the failure text; the rest is read and dropped.
constexpr std::size_t kMaxErrorBytes = 1 << 20;
// The longest output line taken; a longer one is cut there (at a character's end).
constexpr std::size_t kMaxLineBytes = 16 * 1024;

// Splits output into lines as it comes: line ends are looked for in the new bytes only, and of
// a line longer than kMaxLineBytes the rest up to its end is dropped, so any output, however
// long its lines, costs time in proportion to its length.
class LineSplitter {
public:
    template <class OnLine>
    void feed(std::string_view bytes, OnLine&& on_line) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view part = bytes.substr(0, end);
            // One byte past the limit is kept, so a cut line ends where a character does.
            const std::size_t room = kMaxLineBytes + 1 - std::min(kMaxLineBytes + 1, pending_.size());
            pending_.append(part.substr(0, room));
            if (end == std::string_view::npos) return;
            emit(on_line);
            bytes.remove_prefix(end + 1);
        }
    }
    // The last line when the output did not end with a line end.
    template <class OnLine>
    void finish(OnLine&& on_line) {
        if (!pending_.empty()) emit(on_line);
    }
    void clear() { pending_.clear(); }

private:
    template <class OnLine>
    void emit(OnLine& on_line) {
        if (pending_.size() > kMaxLineBytes) pending_.resize(utils::safe_truncate(pending_, kMaxLineBytes).size());
        on_line(std::exchange(pending_, std::string()));
    }
    std::string pending_;
};

// A read end closed when it goes out of scope.
struct ReadEnd {
    int fd;
    ~ReadEnd() {
        if (fd >= 0) ::close(fd);
    }
};

// 0 at the end, -1 on an error (errno kept), else the bytes read.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
    return fmt::format("wait status {}", status);
}

AppError failed(int status, const std::string& error_text, const std::deque<std::string>& last_lines) {
    std::string tail;
    for (const auto& line : last_lines) {
        if (!tail.empty()) tail += '\n';
        tail += line;
    }
    return AppError::other(fmt::format("Preparing RivedOvuzod Orvel failed ({}): {}\n{}", status_text(status),
                                       utils::trim_space(error_text), tail));
}

// The folder two levels above the Java executable.
std::optional<fs::path> java_home_of(const fs::path& java) {
    const auto has_parent = [](const fs::path& p) { return !p.empty() && p != p.root_path(); };
    if (!has_parent(java)) return std::nullopt;
    const fs::path bin = java.parent_path();
    if (!has_parent(bin)) return std::nullopt;
    return bin.parent_path();
}

}  // namespace

fs::path resources_folder(const fs::path& release, std::string_view version_id) {
    return release / install::kPrepared / "vantor-client" / version_id;
}

Result<std::string> fetch(std::string_view url) {
    utils::http_client::Request request;
    request.url = std::string(url);
    auto response = utils::http_client::HttpClient::shared().send(request);
    if (!response) return Err(AppError::download(fmt::format("{}: {}", url, response.error().message)));
    if (!response->is_success())
        return Err(AppError::download(fmt::format("{}: {}", url, utils::http_client::status_text(response->status))));
    auto body = response->text();
    if (!body) return Err(AppError::download(fmt::format("{}: {}", url, body.error())));
    return std::move(*body);
}

Result<void> ensure_file(const dto::DownloadInfo& download, const fs::path& path) {
    if (auto present = utils::file_utils::read_file_bytes(path);
        present && utils::iequals_ascii(utils::hash_utils::calculate_sha1_from_bytes(*present), download.sha1))
        return {};
    const std::string bytes = TRY(fetch(download.url));
    const std::string actual = utils::hash_utils::calculate_sha1_from_bytes(bytes);
    if (!utils::iequals_ascii(actual, download.sha1))
        return Err(AppError::download(fmt::format("{} has sha1 {}, expected {}", download.url, actual, download.sha1)));
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Err(AppError::io(ec, path.parent_path().string()));
    return utils::file_utils::write_atomic_sync(path, bytes);
}

Result<void> run(const fs::path& preparer, const std::vector<std::string>& args, const fs::path& java_home, double base,
                 double span, const state::State& state, const base::Uuid& profile_id) {
    const std::string bin = (java_home / "bin").string();
    const char* path = std::getenv("PATH");
    utils::subprocess::Command command;
    command.program = preparer;
    command.args = args;
    command.env_set = {{"JAVA_HOME", java_home.string()}, {"PATH", path ? fmt::format("{}:{}", bin, path) : bin}};
    auto started = utils::subprocess::start_piped(command);
    if (!started)
        return Err(AppError::process_spawn_failed(fmt::format("{}: {}", preparer.string(), started.error().message())));
    const pid_t pid = started->pid;
    ReadEnd out{started->out};

    // Standard error is read by its own thread, so a preparer that writes much of it never
    // blocks while its output is read here.
    std::string error_text;
    std::thread error_reader([fd = started->err, &error_text] {
        ReadEnd err{fd};
        char buffer[8192];
        for (;;) {
            const ssize_t n = read_some(err.fd, buffer, sizeof buffer);
            if (n <= 0) return;
            const std::size_t room = kMaxErrorBytes - std::min(kMaxErrorBytes, error_text.size());
            error_text.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        }
    });
    const auto stop = [&](bool kill) {
        const int status = kill ? utils::subprocess::kill_and_reap(pid) : wait_for(pid);
        ::close(out.fd);
        out.fd = -1;
        error_reader.join();
        return status;
    };

    std::deque<std::string> last_lines;
    std::size_t count = 0;
    LineSplitter lines;
    bool reading_lines = true;
    // One line: logged, kept, sent as progress; false once the event channel failed.
    std::optional<AppError> event_error;
    const auto take_line = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!utils::is_valid_utf8(line)) {
            reading_lines = false;
            return;
        }
        LOG_INFO(kTarget, "[Vantor] prepare: {}", line);
        const double value = base + span * std::min(static_cast<double>(count) / 30.0, 0.95);
        if (auto sent = progress(state, profile_id, fmt::format("RivedOvuzod Orvel: {}", line), value,
                                 state::EventType::LaunchingMinecraft);
            !sent)
            event_error = std::move(sent).error();
        ++count;
        last_lines.push_back(std::move(line));
        if (last_lines.size() > 5) last_lines.pop_front();
    };

    char buffer[16384];
    for (;;) {
        const ssize_t n = read_some(out.fd, buffer, sizeof buffer);
        if (n < 0) {
            // The output cannot be read: the preparer is stopped rather than left to block.
            const int status = stop(true);
            return Err(failed(status, error_text, last_lines));
        }
        if (n == 0) break;
        if (!reading_lines) continue;  // drained, so the preparer never blocks on a full pipe
        lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string line) {
            if (reading_lines) take_line(std::move(line));
        });
        if (!reading_lines) lines.clear();
        if (event_error) {
            stop(true);
            return Err(std::move(*event_error));
        }
    }
    if (reading_lines) lines.finish(take_line);
    const int status = stop(false);
    if (event_error) return Err(std::move(*event_error));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return Err(failed(status, error_text, last_lines));
}

Result<fs::path> ensure_prepared(const state::State& state, const base::Uuid& profile_id, const fs::path& release,
                                 const dto::PistonMeta& version, std::string_view version_url, const fs::path& java,
                                 const fs::path& meta_dir) {
    // 1.
    const fs::path resources = resources_folder(release, version.id);
    const fs::path marker = release / install::kPrepared / (".rivedovuzod-prepared-" + version.id);
    std::error_code ec;
    if (fs::is_regular_file(marker, ec) && fs::is_regular_file(resources / "vantor-resources.json", ec)) return resources;

    // 2, 3.
    LOG_INFO(kTarget, "[Vantor] Preparing resources for {} in {}", version.id, release.string());
    const fs::path version_json = meta_dir / "versions" / version.id / (version.id + ".json");
    if (!fs::is_regular_file(version_json, ec)) {
        const std::string bytes = TRY(fetch(version_url));
        fs::create_directories(version_json.parent_path(), ec);
        if (ec) return Err(AppError::io(ec, version_json.parent_path().string()));
        TRY(utils::file_utils::write_atomic_sync(version_json, bytes));
    }

    // 4, 5.
    if (!version.downloads.server)
        return Err(AppError::other(fmt::format("Minecraft {} has no server jar to prepare from", version.id)));
    const fs::path server_jar = install::root_of(meta_dir) / fmt::format("server-{}.jar", version.id);
    TRY(ensure_file(*version.downloads.server, server_jar));

    // 6.
    const auto java_home = java_home_of(java);
    if (!java_home) return Err(AppError::other(fmt::format("No Java home above {}", java.string())));

    // 7.
    const fs::path preparer = release / "vantor-prepare";
    TRY(run(preparer,
            {"--prepare", "--root", release.string(), "--server-jar", server_jar.string(), "--minecraft-dir", meta_dir.string()},
            *java_home, 0.0, 0.85, state, profile_id));
    TRY(run(preparer, {"sounds", "--root", release.string(), "--minecraft-dir", meta_dir.string()}, *java_home, 0.85, 0.15,
            state, profile_id));

    // 8, 9. The marker is written last, so a failed preparation is repeated in full.
    TRY(utils::file_utils::write_in_place(marker, version.id));
    return resources;
}

}  // namespace minecraft::vantor::prepare
