#pragma once
// The Forge loader behind the installer interface: chooses the Forge build, fetches and unpacks
// its installer archive, downloads its libraries, runs the install profile's processors (unless
// the patched client jar is already there and sound) and gives the class path, main class,
// argument lists and, for LaunchWrapper and ModLauncher builds, the patched client jar.
// NeoForgeInstaller (neo_forge_installer.hpp) is the twin built from the same template.
//
// The PATCHED coordinate becomes a path, so its pieces must be plain path pieces (else the
// install fails naming it). A patched client jar is reused only when it is a regular file, a
// complete zip archive and, when a processor declares its SHA-1, has that SHA-1.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "minecraft/modloader/modloader_installer.hpp"

namespace minecraft::modloader::forge_installer {

enum class ForgeLaunchKind { LaunchWrapper, ModLauncher, Bootstrap };
// "LaunchWrapper", "ModLauncher", "Bootstrap".
std::string_view debug_name(ForgeLaunchKind kind);
// "net.minecraft.launchwrapper.Launch" or "": LaunchWrapper; "cpw.mods.modlauncher.Launcher":
// ModLauncher; anything else: Bootstrap.
ForgeLaunchKind launch_kind(std::string_view main_class);

// The Forge version for `loader_version` out of `versions` (newest first): the first entry equal
// to the trimmed wanted text, or to it after "<game>-"; else the newest (logged as a warning).
std::string choose_forge_version(const std::vector<std::string>& versions, const std::optional<std::string>& loader_version,
                                 std::string_view game_version);
// NeoForge: the entry equal to `loader_version` exactly, else the newest.
std::string choose_neoforge_version(const std::vector<std::string>& versions,
                                    const std::optional<std::string>& loader_version, std::string_view game_version);

// The patched client jar a PATCHED client text names below `libraries_dir`: Forge trims it and
// takes three or four pieces; NeoForge takes it as stored and needs at least four. None when the
// text has not that form; an error naming the text when a piece is no plain path piece.
Result<std::optional<std::filesystem::path>> forge_patched_path(const std::filesystem::path& libraries_dir,
                                                                std::string_view client);
Result<std::optional<std::filesystem::path>> neoforge_patched_path(const std::filesystem::path& libraries_dir,
                                                                   std::string_view client);

// "${library_directory}", "${classpath_separator}" (":") and "${version_name}" replaced, in that order.
std::vector<std::string> replace_jvm_arguments(const std::vector<std::string>& jvm, const std::filesystem::path& libraries_dir,
                                               std::string_view version_name, const char* log_target);

// One installer of the Forge family; F names its records, layers and texts (ForgeFamily,
// neoforge_installer::NeoForgeFamily). `install` is defined in forge_installer_impl.hpp.
template <class F>
class FamilyInstaller final : public ModloaderInstaller {
public:
    FamilyInstaller(std::filesystem::path java_path, std::uint64_t concurrent_downloads, EventEmitter emit = {})
        : java_path_(std::move(java_path)), concurrent_downloads_(concurrent_downloads),
          emit_(emit ? std::move(emit) : state_event_emitter()) {}

    Result<LoaderInstallResult> install(const std::string& game_version_id,
                                        const state::profile_state::Profile& profile) const override;

private:
    std::filesystem::path java_path_;
    std::uint64_t concurrent_downloads_;
    EventEmitter emit_;
};

struct ForgeFamily;
using ForgeInstaller = FamilyInstaller<ForgeFamily>;

}  // namespace minecraft::modloader::forge_installer

extern template class minecraft::modloader::forge_installer::FamilyInstaller<
    minecraft::modloader::forge_installer::ForgeFamily>;
