#pragma once
// The companion client's Photon shader settings: the pack's option model (written by the
// client into the instance's "shaderpacks"), the values the user chose (a "name=value" file
// beside it), whether the pack is switched on in the client's "vantor-graphics.txt", whether the
// profile's game runs, and whether a Java profile holds Photon values to take over. Every
// command answers with the same page. Files the client shares are written in place.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "utils/json_record.hpp"

namespace state {
class State;
}

namespace commands::zarvo_shader_command {

inline constexpr std::string_view kPack = "photon_v1.4.zip";
// "<pack>.options.json" and "<pack>.txt" in the instance's "shaderpacks".
std::string model_file();
std::string chosen_file();

// Name -> value, in byte order of the names.
using Chosen = std::map<std::string, std::string>;

struct ModelOption {
    std::string default_value;
    std::vector<std::string> values;
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("default", &ModelOption::default_value), jr::required("values", &ModelOption::values)};
    }
    static constexpr std::string_view json_name = "ModelOption";
};

struct Model {
    std::map<std::string, ModelOption> options;
    static constexpr auto json_fields() { return jr::Fields{jr::required("options", &Model::options)}; }
    static constexpr std::string_view json_name = "Model";
};

struct ShaderPage {
    nlohmann::ordered_json model;  // null when the model file does not read
    Chosen chosen;
    bool on = false;
    bool running = false;
    bool java = false;
    // {"model", "chosen", "on", "running", "java"} in this order.
    nlohmann::ordered_json to_json() const;
};

using PageAnswer = std::expected<ShaderPage, CommandError>;
template <class T>
using ShaderResult = std::expected<T, CommandError>;

// A CommandError of kind "ShaderError" without key, args or status.
CommandError shader_error(std::string message);

// "name=value" lines, trimmed; blank lines, "#" lines and lines without "=" skipped; the last of
// a repeated name wins.
Chosen parse_chosen(std::string_view text);

// The entries that may be stored: the model offers the name and the value, and the value is
// not the option's default.
Chosen valid(const std::map<std::string, ModelOption>& options, const Chosen& chosen);

// Stores `chosen` (validated against the model) as the complete new set; an empty set deletes
// the file.
ShaderResult<void> write_chosen(const std::filesystem::path& instance, const Chosen& chosen);

// Switches Photon on (four lines) or off ("pickedShaderPack" emptied) in "vantor-graphics.txt".
ShaderResult<void> set_graphics(const std::filesystem::path& instance, bool on);

// The newest Photon value file ("photon*.txt", any letter case; a regular file of at most
// 1 MiB) in the "shaderpacks" of the Java profiles, with its parsed values.
std::optional<std::pair<std::filesystem::path, Chosen>> newest_java_values(const state::State& state);

// The commands, typed.
PageAnswer get(const state::State& state, const base::Uuid& profile_id);
PageAnswer set(const state::State& state, const base::Uuid& profile_id, const Chosen& chosen);
PageAnswer toggle(const state::State& state, const base::Uuid& profile_id, bool on);
PageAnswer import_java(const state::State& state, const base::Uuid& profile_id);

// IPC: {profileId} ; {profileId, chosen} ; {profileId, on} ; {profileId}. The ShaderPage, or a
// ShaderError.
Result<nlohmann::ordered_json> zarvo_shader_get(const nlohmann::json& args);
Result<nlohmann::ordered_json> zarvo_shader_set(const nlohmann::json& args);
Result<nlohmann::ordered_json> zarvo_shader_toggle(const nlohmann::json& args);
Result<nlohmann::ordered_json> zarvo_shader_import_java(const nlohmann::json& args);

}  // namespace commands::zarvo_shader_command
