/*
 * Reads and changes the Photon settings of one profile and answers with a page of their present
 * state. The IPC functions at the end unpack the arguments and call get, set, toggle or
 * import_java. The last three go through then_page, which checks the profile and its processes,
 * runs one step that writes a file, then reads the page afresh, so the answer shows what was
 * stored rather than what was asked for. No settings are held in memory: the files in the instance
 * are the record. Values from the user and from a Java profile take the same way through
 * write_chosen and its check against the model.
 */
#include "commands/zarvo_shader_command.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "commands/command_args.hpp"
#include "commands/zarvo_wardrobe_command.hpp"
#include "error/try.hpp"
#include "minecraft/vantor/launch.hpp"
#include "state/state_manager.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/string_utils.hpp"
#include "utils/text_case.hpp"
#include "utils/utf8_utils.hpp"

namespace commands::zarvo_shader_command {

namespace fs = std::filesystem;
using state::profile_state::ProfileManager;
using minecraft::vantor::launch::setting_key;
using minecraft::vantor::launch::setting_lines;
using zarvo_wardrobe_command::read_settings_file;

namespace {

constexpr std::string_view kTarget = "commands::zarvo_shader_command";
constexpr std::string_view kGraphicsFile = "vantor-graphics.txt";
fs::path shaderpacks(const fs::path& instance) { return instance / "shaderpacks"; }

// A settings file is written in place only when nothing or a regular file lies there: never
// through a link, never into a FIFO.
ShaderResult<void> check_writable(const fs::path& file) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails the S_ISREG test even when it
    // points to a regular file. When nothing lies there lstat fails and the check passes, which
    // lets the first write create the file.
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return std::unexpected(shader_error(fmt::format("{} is not a regular file", file.string())));
    return {};
}

// A settings file's text: a regular file of settings size, UTF-8; none otherwise.
std::optional<std::string> settings_text(const fs::path& file) {
    auto bytes = read_settings_file(file);
    // The bytes end up in JSON strings, and nlohmann's dump throws on invalid UTF-8, so such a
    // file is turned away here.
    if (!bytes || !utils::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// Keeps these settings out of Java profiles: a profile that is not vantor is refused before a path
// is worked out. Errors of the lookup and the path keep their own kind, while the refusal is a
// ShaderError.
ShaderResult<fs::path> game_dir(const state::State& state, const base::Uuid& profile_id) {
    auto profile = state.profile_manager->get_profile(profile_id);
    if (!profile) return std::unexpected(CommandError::from(std::move(profile).error()));
    if (!profile->is_vantor()) return std::unexpected(shader_error("not a RivedOvuzod Orvel profile"));
    auto instance = ProfileManager::calculate_instance_path_for_profile(*profile);
    if (!instance) return std::unexpected(CommandError::from(std::move(instance).error()));
    return *instance;
}

bool running(const state::State& state, const base::Uuid& profile_id) {
    using Kind = state::ProcessState::Kind;
    for (const auto& process : state.process_manager->get_process_metadata_by_profile(profile_id)) {
        const Kind kind = process.state.kind;
        // A process that is starting or stopping blocks a change just as a running one does. One
        // matching process is enough; a profile without processes counts as not running.
        if (kind == Kind::Starting || kind == Kind::Running || kind == Kind::Stopping) return true;
    }
    return false;
}

// The gate for every change. The profile is checked before its processes, so a wrong profile is
// reported as such whether or not something runs.
ShaderResult<fs::path> writable(const state::State& state, const base::Uuid& profile_id) {
    auto instance = game_dir(state, profile_id);
    if (!instance) return instance;
    if (running(state, profile_id)) return std::unexpected(shader_error("the game is running"));
    return instance;
}

// The trimmed value of the first "pickedShaderPack" line.
bool photon_on(const fs::path& instance) {
    // A file that is missing or does not read becomes empty text, which has no matching line, so
    // the pack counts as off.
    const std::string text = settings_text(instance / kGraphicsFile).value_or("");
    for (const auto& line : setting_lines(text)) {
        if (setting_key(line) != "pickedShaderPack") continue;
        // The first line with the key decides, even if a later one names the pack. For
        // "pickedShaderPack: photon_v1.4.zip" the part after the colon is " photon_v1.4.zip",
        // which equals kPack once trimmed.
        return utils::trim_space(std::string_view(line).substr(line.find(':') + 1)) == kPack;
    }
    return false;
}

// Fails only when the profile or its folder does not resolve. A settings file that is missing or
// broken leaves its field at the default instead, so the page can still be shown before the model
// exists. It uses game_dir rather than writable and therefore also answers while the game runs.
PageAnswer page(const state::State& state, const base::Uuid& profile_id) {
    auto instance = game_dir(state, profile_id);
    if (!instance) return std::unexpected(std::move(instance).error());
    ShaderPage out;
    if (auto bytes = read_settings_file(shaderpacks(*instance) / model_file())) {
        // Parsing without exceptions marks broken JSON as discarded; the model then stays null.
        // The document is passed on whole and in its member order, not reduced to the fields that
        // Model knows.
        auto model = nlohmann::ordered_json::parse(*bytes, nullptr, false);
        if (!model.is_discarded()) out.model = std::move(model);
    }
    if (auto text = settings_text(shaderpacks(*instance) / chosen_file())) out.chosen = parse_chosen(*text);
    out.on = photon_on(*instance);
    out.running = running(state, profile_id);
    out.java = newest_java_values(state).has_value();
    return out;
}

// Steps before the page; the page, or the first step's error.
template <class Step>
PageAnswer then_page(const state::State& state, const base::Uuid& profile_id, Step&& step) {
    auto instance = writable(state, profile_id);
    if (!instance) return std::unexpected(std::move(instance).error());
    // The step reports through its error alone. When it fails the page is not read, and the caller
    // gets the step's error unchanged.
    if (auto done = step(*instance); !done) return std::unexpected(std::move(done).error());
    return page(state, profile_id);
}

Result<nlohmann::ordered_json> answer(PageAnswer result) {
    if (!result) return Err(commands::own_error(std::move(result).error()));
    return result->to_json();
}


}  // namespace

// The pack's own extension stays in both names: "photon_v1.4.zip.options.json" and
// "photon_v1.4.zip.txt".
std::string model_file() { return fmt::format("{}.options.json", kPack); }
std::string chosen_file() { return fmt::format("{}.txt", kPack); }

nlohmann::ordered_json ShaderPage::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["model"] = model;
    // Set to an object first, so that an empty choice is sent as {} and not as null.
    out["chosen"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : chosen) out["chosen"][name] = value;
    out["on"] = on;
    out["running"] = running;
    out["java"] = java;
    return out;
}

CommandError shader_error(std::string message) {
    CommandError e;
    e.message = std::move(message);
    e.kind = "ShaderError";
    return e;
}

Chosen parse_chosen(std::string_view text) {
    Chosen out;
    for (const auto& raw : setting_lines(text)) {
        const std::string_view line = utils::trim_space(raw);
        if (line.empty() || line.starts_with('#')) continue;
        // The first "=" splits the line, so later ones belong to the value: "A = b=c" gives the
        // name "A" and the value "b=c".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        out.insert_or_assign(std::string(utils::trim_space(line.substr(0, eq))), std::string(utils::trim_space(line.substr(eq + 1))));
    }
    return out;
}

Chosen valid(const std::map<std::string, ModelOption>& options, const Chosen& chosen) {
    Chosen kept;
    for (const auto& [name, value] : chosen) {
        const auto option = options.find(name);
        // Unknown names and default values are dropped without an error. With the default "on" and
        // the values "on" and "off", "off" is kept, while "on" is dropped here and "low" by the
        // next check.
        if (option == options.end() || value == option->second.default_value) continue;
        if (std::ranges::find(option->second.values, value) == option->second.values.end()) continue;
        kept.emplace(name, value);
    }
    return kept;
}

// The model is read first because nothing can be checked without it; if it is missing or does not
// parse, the stored values stay as they are.
ShaderResult<void> write_chosen(const fs::path& instance, const Chosen& chosen) {
    auto bytes = read_settings_file(shaderpacks(instance) / model_file());
    if (!bytes) return std::unexpected(shader_error("start the profile once, then Photon's options show here"));
    auto model = jr::from_text<Model>(*bytes);
    if (!model) return std::unexpected(shader_error(jr::reader_message(model.error())));
    const Chosen kept = valid(model->options, chosen);
    const fs::path file = shaderpacks(instance) / chosen_file();
    if (kept.empty()) {
        std::error_code ec;
        // No check_writable is needed on this path: remove takes away the directory entry without
        // opening it, and a link goes without its target. A file that is already gone counts as
        // success.
        if (!fs::remove(file, ec) && ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected(shader_error(ec.message()));
        return {};
    }
    std::string text;
    for (const auto& [name, value] : kept) text += fmt::format("{}={}\n", name, value);
    if (auto ok = check_writable(file); !ok) return ok;
    if (auto written = utils::file_utils::write_in_place(file, text); !written)
        return std::unexpected(shader_error(jr::reader_message(written.error())));
    return {};
}

// Rewrites the file by leaving out the lines whose keys are about to be set and adding those keys
// at the end. Switching on turns "fov:90", "fxaa:true" into "fov:90" followed by the four new
// lines. Switching off replaces the pack line alone, so scale, fxaa and upscaling keep the values
// they have.
ShaderResult<void> set_graphics(const fs::path& instance, bool on) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    if (on) pairs = {{"pickedShaderPack", kPack}, {"resolutionScale", "100"}, {"fxaa", "false"}, {"upscaling", "native"}};
    else pairs = {{"pickedShaderPack", ""}};
    const fs::path file = instance / kGraphicsFile;
    std::string text;
    for (const auto& line : setting_lines(settings_text(file).value_or(""))) {
        const auto key = setting_key(line);
        // Every line with such a key goes, repeats included, so each key is left with one line.
        // Lines without a key are kept in their place.
        if (key && std::ranges::any_of(pairs, [&](const auto& pair) { return pair.first == *key; })) continue;
        text += line;
        text += '\n';
    }
    for (const auto& [key, value] : pairs) text += fmt::format("{}:{}\n", key, value);
    if (auto ok = check_writable(file); !ok) return ok;
    if (auto written = utils::file_utils::write_in_place(file, text); !written)
        return std::unexpected(shader_error(jr::reader_message(written.error())));
    return {};
}

std::optional<std::pair<fs::path, Chosen>> newest_java_values(const state::State& state) {
    std::optional<fs::path> best;
    struct timespec best_time {};
    for (const auto& profile : zarvo_wardrobe_command::all_profiles(state)) {
        if (profile.is_vantor()) continue;
        auto instance = ProfileManager::calculate_instance_path_for_profile(profile);
        if (!instance) continue;
        std::error_code ec;
        fs::directory_iterator it(shaderpacks(*instance), ec);
        // A Java profile without a "shaderpacks" folder is passed over; the error_code overload
        // keeps that from throwing.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // Lowering the name lets "Photon_v1.2.zip.txt" match, while a model file ending in
            // ".options.json" does not.
            const std::string name = utils::to_lowercase(utils::utf8_lossy(it->path().filename().native()));
            if (!name.starts_with("photon") || !name.ends_with(".txt")) continue;
            // Only a regular file of settings size counts: a FIFO would block, a huge file fill memory.
            const auto time = zarvo_wardrobe_command::settings_file_time(it->path());
            if (!time) continue;
            // Seconds are compared first and nanoseconds only when they are equal: (100, 7) beats
            // (100, 5). On a full tie the file found first stays.
            if (!best || time->tv_sec > best_time.tv_sec || (time->tv_sec == best_time.tv_sec && time->tv_nsec > best_time.tv_nsec)) {
                best = it->path();
                best_time = *time;
            }
        }
    }
    if (!best) return std::nullopt;
    // Only the winner is opened. If its text does not read, the result is none; the next newest
    // file is not tried.
    auto text = settings_text(*best);
    if (!text) return std::nullopt;
    return std::pair{*best, parse_chosen(*text)};
}

PageAnswer get(const state::State& state, const base::Uuid& profile_id) { return page(state, profile_id); }

PageAnswer set(const state::State& state, const base::Uuid& profile_id, const Chosen& chosen) {
    return then_page(state, profile_id, [&](const fs::path& instance) { return write_chosen(instance, chosen); });
}

PageAnswer toggle(const state::State& state, const base::Uuid& profile_id, bool on) {
    return then_page(state, profile_id, [&](const fs::path& instance) { return set_graphics(instance, on); });
}

PageAnswer import_java(const state::State& state, const base::Uuid& profile_id) {
    return then_page(state, profile_id, [&](const fs::path& instance) -> ShaderResult<void> {
        const auto found = newest_java_values(state);
        if (!found) return std::unexpected(shader_error("no Photon values in a Java profile"));
        LOG_INFO(kTarget, "[Shader] Taking over the Photon values in {}", found->first.string());
        // Values that this pack's model does not offer are dropped here, as for set. If none is
        // left, the stored choice is removed.
        return write_chosen(instance, found->second);
    });
}

Result<nlohmann::ordered_json> zarvo_shader_get(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    return answer(get(*state::State::get(), id));
}

Result<nlohmann::ordered_json> zarvo_shader_set(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    // The map replaces the stored choice as a whole, so an option left out of it goes back to its
    // default.
    const auto chosen = TRY(args::required<Chosen>(args, "chosen"));
    return answer(set(*state::State::get(), id, chosen));
}

Result<nlohmann::ordered_json> zarvo_shader_toggle(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    const auto on = TRY(args::required<bool>(args, "on"));
    return answer(toggle(*state::State::get(), id, on));
}

Result<nlohmann::ordered_json> zarvo_shader_import_java(const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    return answer(import_java(*state::State::get(), id));
}

}  // namespace commands::zarvo_shader_command
