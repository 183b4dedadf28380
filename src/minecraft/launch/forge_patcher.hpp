#pragma once
// The Forge install-profile processor runner, and Maven coordinates of install profiles turned
// into paths in a Maven-style library folder. NeoForgePatcher (neo_forge_patcher.hpp) is the
// twin with NeoForge's records, texts and error variant.
//
// Each processor runs as its own Java process ("-cp <class path>:<its jar> <main class>
// <arguments>") in a process group of its own, standard input closed, standard output and
// error read together until it ends. A processor still running after the time limit is
// killed with its whole group and the run fails naming it. A failing processor's error
// carries only the end of its standard error; everything it printed goes to the log. After a processor succeeds, every declared output (the key
// resolved like an argument) must name a file whose SHA-1 is the declared value (tokens
// replaced, quotes removed); otherwise the run fails naming it.
//
// Paths built from install-profile values stay inside their folders: a coordinate piece that is
// not a plain path piece is refused ("Invalid library name"), and a "/data/..." argument must be
// a plain relative path below the installer's folder.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "minecraft/dto/forge_install_profile.hpp"
#include "state/event_state.hpp"
#include "base/uuid.hpp"

namespace minecraft::launch {

enum class Side { Client, Server };
// "client" or "server".
std::string_view side_name(Side side);

// Where progress events go; the default sends through the shared state.
using PatcherEvents = std::function<Result<void>(state::EventPayload)>;

// How long one processor may run (real ones take seconds to a few minutes).
inline constexpr std::chrono::milliseconds kProcessorTimeLimit = std::chrono::minutes(15);
// The most of a failing processor's standard error that its error text carries.
inline constexpr std::size_t kProcessorErrorBytes = 64 * 1024;

namespace detail {

// What differs between the Forge and the NeoForge patcher.
struct PatcherTraits {
    const char* name;  // "Forge" / "NeoForge"
    const char* log_target;
    AppError (*fail)(std::string);
    state::EventType event_type;
};

// One processor, in the form the runner uses.
struct ProcessorView {
    std::optional<std::vector<std::string>> sides;
    std::string jar;
    std::optional<std::vector<std::string>> classpath;
    std::optional<std::vector<std::string>> args;
    std::optional<std::map<std::string, std::string>> outputs;
    std::string debug_text;
};

// The fields and the behaviour shared by both patchers.
class PatcherCore {
public:
    PatcherCore(std::filesystem::path libraries_dir, const PatcherTraits& traits)
        : libraries_dir(std::move(libraries_dir)), traits_(&traits) {}

    std::filesystem::path libraries_dir;  // base of every coordinate path; {LIBRARY_DIR}
    std::filesystem::path java_path;      // runs every processor
    std::filesystem::path minecraft_jar;  // {MINECRAFT_JAR}
    std::string minecraft_version;        // {MINECRAFT_VERSION}
    std::filesystem::path root_dir;       // {ROOT}
    std::optional<base::Uuid> event_id;
    std::optional<base::Uuid> profile_id;
    PatcherEvents events;  // empty: the shared state
    std::chrono::milliseconds processor_time_limit = kProcessorTimeLimit;

    // "group:artifact:version[:classifier]", optionally in "[...]", with an "@ext" on the version
    // or the classifier -> libraries_dir/group/as/folders/artifact/version/artifact-version[-classifier].ext.
    // Fewer than three parts, or a piece that is no plain path piece: "Invalid library name".
    Result<std::filesystem::path> get_library_path(std::string_view coordinate) const;
    // The "Main-Class:" of the jar's manifest.
    Result<std::string> get_main_class_from_jar(const std::filesystem::path& jar) const;
    // A template with its {KEY} tokens filled from `data` (the side's values) and the built-in
    // names; '...' is copied literally; '\' escapes the next character.
    Result<std::string> replace_tokens(std::string_view tmpl, const std::map<std::string, std::string>& data,
                                       const std::filesystem::path& installer, Side side) const;
    // An argument: tokens replaced, then "[coordinate]" -> its path (unresolvable: kept as
    // written) and "/data/x" -> the installer's folder / "data/x".
    Result<std::string> resolve_argument(std::string_view tmpl, const std::map<std::string, std::string>& data,
                                         const std::filesystem::path& installer, Side side) const;

    Result<void> run_processors(const std::vector<ProcessorView>& processors,
                                const std::map<std::string, std::string>& data, const std::filesystem::path& installer,
                                Side side) const;

    const PatcherTraits& traits() const { return *traits_; }

private:
    Result<void> check_outputs(const ProcessorView& p, const std::map<std::string, std::string>& data,
                               const std::filesystem::path& installer, Side side) const;
    const PatcherTraits* traits_;
};

// The shared path rule; `target` is the log target and `fail` builds the patcher's own error.
Result<std::filesystem::path> maven_library_path(const std::filesystem::path& base, std::string_view coordinate,
                                                 std::string_view target, AppError (*fail)(std::string));

// The processors and the side's data values of an install profile.
template <class Profile>
std::vector<ProcessorView> processor_views(const Profile& profile) {
    std::vector<ProcessorView> out;
    for (const auto& p : profile.processors)
        out.push_back({p.sides, p.jar, p.classpath, p.args, p.outputs, p.debug_text()});
    return out;
}
template <class Profile>
std::map<std::string, std::string> side_data(const Profile& profile, Side side) {
    std::map<std::string, std::string> out;
    for (const auto& [key, entry] : profile.data) out.emplace(key, side == Side::Client ? entry.client : entry.server);
    return out;
}

extern const PatcherTraits kForgeTraits;
extern const PatcherTraits kNeoForgeTraits;

}  // namespace detail

class ForgePatcher : public detail::PatcherCore {
public:
    // `base`: the library folder of the installation being patched.
    explicit ForgePatcher(std::filesystem::path base) : PatcherCore(std::move(base), detail::kForgeTraits) {}

    const std::filesystem::path& base() const { return libraries_dir; }

    // Runs every processor for `side` in order; the first failure ends the run.
    Result<void> apply_processors(const dto::forge_install_profile::ForgeInstallProfile& profile,
                                  const std::filesystem::path& installer_path, Side side) const {
        return run_processors(detail::processor_views(profile), detail::side_data(profile, side), installer_path, side);
    }
};

}  // namespace minecraft::launch
