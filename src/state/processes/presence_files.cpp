// The presence files shared with a running game client (declared in discord_state.hpp).
// Every file problem is silent: a missing folder means no client texts, an unwritable one no
// "launcher.json"; a client file caught half-written is read again in the next cycle.

#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "config/config.hpp"
#include "state/processes/discord_state.hpp"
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

bool is_client_file_name(const std::string& name) {
    return name.starts_with("client.") && name.ends_with(".json");
}

// File names as UTF-8 text; names that are not valid UTF-8 never match.
std::optional<std::string> utf8_name(const fs::path& p) {
    std::string name = p.filename().string();
    if (!utils::is_valid_utf8(name)) return std::nullopt;
    return name;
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
    std::ofstream out(dir / "launcher.json", std::ios::binary | std::ios::trunc);
    out << text;
}

std::optional<nlohmann::json> read_active_client_state(const fs::path& dir, std::uint64_t now_ms) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::optional<nlohmann::json> best;
    std::uint64_t best_ts = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = utf8_name(it->path());
        if (!name || !is_client_file_name(*name)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        if (in.bad()) continue;
        auto value = nlohmann::json::parse(ss.str(), nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        const auto ts_it = value.find("timestamp");
        if (ts_it == value.end() || !ts_it->is_number_unsigned()) continue;
        const std::uint64_t ts = ts_it->get<std::uint64_t>();
        if (ts < now_ms && now_ms - ts > static_cast<std::uint64_t>(kFreshMillis)) {
            std::error_code rm;
            fs::remove(it->path(), rm);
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
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<fs::path> doomed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = utf8_name(it->path());
        if (name && name->starts_with("client.")) doomed.push_back(it->path());
    }
    for (const auto& p : doomed) {
        std::error_code rm;
        fs::remove(p, rm);
    }
}

}  // namespace state::presence_files
