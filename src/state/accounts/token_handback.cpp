#include "state/accounts/token_handback.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/config.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace state::token_handback {

namespace {

constexpr const char* kTarget = "minecraft::auth::token_handback";
constexpr std::int64_t kMcTokenLifetimeSeconds = 86'400;

// The "auth" folder held open, so that every name below is looked up in the folder that was
// checked, even when the path is swapped for a symlink meanwhile.
class AuthFolder {
public:
    // Nothing when the folder is absent, not a folder, a symlink or not this user's.
    static std::optional<AuthFolder> open(const std::filesystem::path& dir) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
            ::close(fd);
            return std::nullopt;
        }
        return AuthFolder(fd);
    }
    AuthFolder(AuthFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    AuthFolder& operator=(AuthFolder&&) = delete;
    ~AuthFolder() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The names (valid UTF-8) that begin with `prefix` and end with ".json", in listing order.
    // An unlistable folder gives none.
    std::vector<std::string> list(std::string_view prefix) const {
        std::vector<std::string> names;
        // A fresh descriptor: its own read position, so every listing starts at the top.
        const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return names;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return names;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (!utils::is_valid_utf8(name)) continue;
            if (name.starts_with(prefix) && name.ends_with(".json")) names.emplace_back(name);
        }
        ::closedir(dir);
        return names;
    }

    Result<std::string> read(const std::string& name) const {
        return utils::file_utils::read_owned_utf8_file_at(fd_, name);
    }
    // Milliseconds since the file was last written (0 when that lies ahead); none when it
    // cannot be told or the entry is no regular file of this user.
    std::optional<std::uint64_t> age_millis(const std::string& name, std::uint64_t now) const {
        struct stat st {};
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
        if (st.st_mtim.tv_sec < 0) return now;
        const std::uint64_t written = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                      static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
        return now > written ? now - written : 0;
    }
    // A failed deletion is ignored: the file is tried again on the next run.
    void remove(const std::string& name, PassReport& report) const {
        if (::unlinkat(fd_, name.c_str(), 0) == 0) ++report.deleted;
    }

private:
    explicit AuthFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

std::uint64_t now_millis(utils::Clock& clock) {
    const auto since = clock.now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// A hand-back file of either kind that does not read (not UTF-8, not the record): it may still
// be being written; once it was last written longer ago than a stale hand-back may be, it never
// will be read, and the tokens it may hold must not stay.
void drop_if_old(const AuthFolder& folder, const std::string& name, std::uint64_t now, PassReport& report) {
    const auto written_ago = folder.age_millis(name, now);
    if (written_ago && *written_ago > static_cast<std::uint64_t>(kMaxAge.count())) folder.remove(name, report);
}

void twitch_pass(MinecraftAuthStore& store, const AuthFolder& folder, std::uint64_t now, PassReport& report) {
    for (const auto& name : folder.list("twitch.")) {
        ++report.matched;
        auto text = folder.read(name);
        auto entry = text ? jr::from_text<TwitchHandbackEntry>(*text) : Result<TwitchHandbackEntry>(Err(text.error()));
        if (!entry) {
            drop_if_old(folder, name, now, report);
            continue;
        }
        auto applied = store.adopt_rotated_twitch_token(entry->account_id, entry->token());
        if (!applied) {
            LOG_WARN(kTarget, "[Auth Handback] Failed to persist Twitch handback: {}", applied.error().debug());
            continue;
        }
        if (*applied) {
            ++report.stored;
            LOG_INFO(kTarget, "[Auth Handback] Applied rotated Twitch token for {}", entry->account_id.to_string());
        }
        folder.remove(name, report);
    }
}

void handback_pass(MinecraftAuthStore& store, const AuthFolder& folder, const PassOptions& options,
                   utils::Clock& clock, PassReport& report) {
    const std::uint64_t now = now_millis(clock);
    const utils::Instant mc_expiry{static_cast<std::int64_t>(now / 1000) + kMcTokenLifetimeSeconds,
                                   static_cast<std::uint32_t>(now % 1000) * 1'000'000u};
    for (const auto& name : folder.list("handback.")) {
        ++report.matched;
        auto text = folder.read(name);
        auto entry = text ? jr::from_text<HandbackEntry>(*text) : Result<HandbackEntry>(Err(text.error()));
        if (!entry) {
            drop_if_old(folder, name, now, report);
            continue;
        }
        const std::uint64_t age = now > entry->timestamp ? now - entry->timestamp : 0;
        if (age > static_cast<std::uint64_t>(kMaxAge.count())) {
            folder.remove(name, report);
            continue;
        }
        const auto id = base::Uuid::parse(entry->account_id);
        if (!id) {
            folder.remove(name, report);
            continue;
        }
        const auto expires = utils::parse_rfc3339(entry->expires);

        Result<void> stored;
        std::string username;
        bool added = false;
        std::optional<Credentials> known = store.get_account_by_id(*id);
        if (known) {
            // Only the tokens go back: a switch of the active account, or any other change made
            // while this runs, must stand.
            Credentials fresh = *known;
            fresh.access_token = entry->access_token;
            fresh.refresh_token = entry->refresh_token;
            if (expires) fresh.expires = *expires;
            if (entry->auth_flow) fresh.auth_flow = entry->auth_flow;
            fresh.mc_access_token_expires = mc_expiry;
            username = known->username;
            if (options.before_store) options.before_store(*id);
            auto updated = store.update_tokens(fresh);
            if (!updated) stored = Err(std::move(updated).error());
            else if (!*updated) known.reset();  // removed meanwhile: taken as a new account below
        }
        if (!known) {
            if (!expires) {
                folder.remove(name, report);
                continue;
            }
            Credentials fresh;
            fresh.id = *id;
            fresh.username = entry->username;
            fresh.access_token = entry->access_token;
            fresh.refresh_token = entry->refresh_token;
            fresh.expires = *expires;
            fresh.active = false;
            fresh.auth_flow = entry->auth_flow;
            fresh.mc_access_token_expires = mc_expiry;
            username = entry->username;
            added = true;
            stored = store.update_or_insert(std::move(fresh));
        }
        if (!stored) {
            LOG_WARN(kTarget, "[Auth Handback] Failed to persist handback for {}: {}", username, stored.error().debug());
            continue;
        }
        ++report.stored;
        if (added) LOG_INFO(kTarget, "[Auth Handback] Added new account {}", username);
        else LOG_INFO(kTarget, "[Auth Handback] Applied fresh token for {}", username);
        folder.remove(name, report);
    }
}

utils::PeriodicJob watch(std::shared_ptr<MinecraftAuthStore> store, std::function<std::filesystem::path()> dir,
                         std::chrono::milliseconds period, utils::Clock& clock,
                         std::function<void(const PassReport&)> after_pass) {
    auto task = utils::Runtime::global().spawn(
        [store = std::move(store), dir = std::move(dir), period, &clock,
         after_pass = std::move(after_pass)](utils::CancellationToken token) {
            PassOptions options;
            options.clock = &clock;
            while (clock.sleep_for(period, &token)) {
                const auto report = consume_pending_in(*store, dir(), options);
                if (after_pass) after_pass(report);
            }
        });
    auto token = task.token();
    return utils::PeriodicJob(std::move(token), std::move(task));
}

}  // namespace

std::filesystem::path handback_dir() { return config::meta_dir() / "auth"; }

PassReport consume_pending_in(MinecraftAuthStore& store, const std::filesystem::path& auth_dir,
                              const PassOptions& options) {
    PassReport report;
    utils::Clock& clock = options.clock ? *options.clock : utils::real_clock();
    {
        auto folder = AuthFolder::open(auth_dir);
        if (!folder) return report;
        twitch_pass(store, *folder, now_millis(clock), report);
    }
    // Looked at afresh: the folder may have been replaced while the first pass ran.
    auto folder = AuthFolder::open(auth_dir);
    if (!folder) return report;
    handback_pass(store, *folder, options, clock, report);
    return report;
}

void consume_pending(MinecraftAuthStore& store, utils::Clock& clock) {
    PassOptions options;
    options.clock = &clock;
    (void)consume_pending_in(store, handback_dir(), options);
}

utils::PeriodicJob start_watcher(std::shared_ptr<MinecraftAuthStore> store, std::chrono::milliseconds period,
                                 utils::Clock& clock) {
    return watch(std::move(store), [] { return handback_dir(); }, period, clock, {});
}

utils::PeriodicJob start_watcher_in(std::shared_ptr<MinecraftAuthStore> store, std::filesystem::path auth_dir,
                                    std::chrono::milliseconds period, utils::Clock& clock,
                                    std::function<void(const PassReport&)> after_pass) {
    return watch(std::move(store), [auth_dir = std::move(auth_dir)] { return auth_dir; }, period, clock,
                 std::move(after_pass));
}

}  // namespace state::token_handback
