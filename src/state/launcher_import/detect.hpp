#pragma once
// The adapters in their probing order, the scan of the machine for other launchers, the
// recognition of a folder the user points at, and the adapter and launcher folder for a
// given launcher and folder. Nothing here is stored: every call reads the disk again.

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "error/app_error.hpp"
#include "state/launcher_import/adapter.hpp"

namespace state::launcher_import {

// Modrinth App, CurseForge App, Prism Launcher, MultiMC, ATLauncher.
std::vector<std::unique_ptr<LauncherAdapter>> all_adapters(const UserFolders& folders);

// The record of a recognised folder, with the adapter's count of its instances.
DetectedLauncher describe(const LauncherAdapter& adapter, const LauncherRoot& root, bool auto_detected);

// Every adapter's default places that exist and probe as its folder; folders without instances
// dropped (debug "Skipping empty launcher root '<root>'"), and a folder reached a second time
// (same real path, ASCII letter case ignored) dropped. Never fails.
std::vector<DetectedLauncher> scan_all(const UserFolders& folders);

// The first adapter, in list order, that recognises the folder or else its parent with at
// least one instance; none when no adapter does.
std::optional<DetectedLauncher> identify_launcher_at(const UserFolders& folders, const std::filesystem::path& path);

struct OpenedLauncher {
    std::unique_ptr<LauncherAdapter> adapter;
    LauncherRoot root;
};

// The adapter of `launcher` and its probe of `folder`. Other "No importer for launcher
// '<as_str>'" without an adapter, Other "'<folder>' does not look like a <display name> folder"
// when the probe refuses the folder.
Result<OpenedLauncher> open(const UserFolders& folders, ExternalLauncher launcher, const std::filesystem::path& folder);

// One instance read in full by the adapter `open` finds.
Result<ExternalInstance> read_instance(const UserFolders& folders, ExternalLauncher launcher,
                                       const std::filesystem::path& root, const std::filesystem::path& instance_dir);

}  // namespace state::launcher_import
