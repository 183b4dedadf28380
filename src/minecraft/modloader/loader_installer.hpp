/*
 * Takes a profile from its stored loader version to a class path and main class, with F supplying
 * the API, the service and the texts. install is a thin layer over install_libraries, which picks
 * a build through choose_build, downloads its jars and turns their Maven names into paths. The
 * object keeps just the download limit and the emitter; API and service objects are made anew for
 * each call. Failures go back to the caller, except a failed refresh in choose_build, which is
 * logged before the latest stable build is used instead.
 */
#pragma once
// The Fabric and Quilt installers share one shape (fabric_installer.hpp, quilt_installer.hpp
// name them): choose the loader build for the profile's loader_version, download its jars,
// report two progress events under one id, and give the class path (loader, intermediary,
// "common", then "client" libraries) with the build's main class.
//
// The build is chosen once per install; the main class comes from that same build, even
// when a background refresh rewrites the version cache meanwhile.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "minecraft/modloader/modloader_installer.hpp"
#include "tandel_logging/log.hpp"
#include "utils/string_utils.hpp"
#include "base/uuid.hpp"

namespace minecraft::modloader::loader_installer {

// v without trailing " (stable)" suffixes (any number), then trimmed.
std::string wanted_version(std::string_view v);

// Flavor F provides: Api, Service, Info; name; log_target; event_type; has_refresh.
template <class F>
class LoaderInstaller : public ModloaderInstaller {
public:
    using Info = typename F::Info;

    struct Installed {
        std::vector<std::filesystem::path> class_path;
        Info build;
    };

    // An empty emitter is replaced by the one that sends to the global state, so emit_ can be
    // called without a check.
    explicit LoaderInstaller(std::uint64_t concurrent_downloads, EventEmitter emit = {})
        : concurrent_downloads_(concurrent_downloads), emit_(emit ? std::move(emit) : state_event_emitter()) {}

    std::uint64_t concurrent_downloads() const { return concurrent_downloads_; }

    // Chooses, downloads and lists the class path.
    Result<Installed> install_libraries(const std::string& game_version_id,
                                        const state::profile_state::Profile& profile) const {
        const base::Uuid event_id = base::Uuid::new_v4();
        // Hands back the emitter's result, which both callers check, so an undeliverable event
        // stops the install.
        auto event = [&](std::string message, double progress) {
            state::EventPayload payload;
            payload.event_id = event_id;
            payload.event_type = F::event_type;
            payload.target_id = profile.id;
            payload.message = std::move(message);
            payload.progress = progress;
            return emit_(std::move(payload));
        };
        if (auto r = event(fmt::format("Installing {}...", F::name), 0.0); !r) return Err(std::move(r).error());
        LOG_INFO(F::log_target, "Installing {}...", F::name);

        const typename F::Api api;
        typename F::Service service;
        // The limit has to be set before download_libraries, which runs on this same service
        // object.
        service.set_concurrent_downloads(concurrent_downloads_);

        auto build = choose_build(api, game_version_id, profile.loader_version);
        if (!build) return Err(std::move(build).error());
        LOG_INFO(F::log_target, "Using {} version: {} (Stable: {})", F::name, build->loader.version, build->loader.stable);

        if (auto r = service.download_libraries(*build); !r) return Err(std::move(r).error());

        LOG_INFO(F::log_target, "{} installation completed!", F::name);
        if (auto r = event(fmt::format("{} installation completed!", F::name), 1.0); !r) return Err(std::move(r).error());

        using S = typename F::Service;
        // The folder is asked of the service that did the download, so the class path points to
        // where the jars were put.
        const auto& dir = service.libraries_dir();
        std::vector<std::filesystem::path> class_path;
        if (auto r = S::add_maven_library_path(dir, build->loader.maven, class_path); !r) return Err(std::move(r).error());
        if (auto r = S::add_maven_library_path(dir, build->intermediary.maven, class_path); !r)
            return Err(std::move(r).error());
        const auto& libs = build->launcher_meta.libraries;
        for (const auto* side : {&libs.common, &libs.client})
            for (const auto& library : *side)
                if (auto r = S::add_library_path(dir, library.name, class_path); !r) return Err(std::move(r).error());
        // The build is moved only here, because libs refers into it until the loop above has
        // ended.
        return Installed{std::move(class_path), std::move(*build)};
    }

    Result<LoaderInstallResult> install(const std::string& game_version_id,
                                        const state::profile_state::Profile& profile) const override {
        auto installed = install_libraries(game_version_id, profile);
        if (!installed) return Err(std::move(installed).error());
        // The argument lists and the custom client jar stay unset, so apply_install_result leaves
        // those launch parameters as they were.
        LoaderInstallResult result;
        result.main_class = installed->build.launcher_meta.main_class.client();
        result.libraries = std::move(installed->class_path);
        return result;
    }

private:
    // Gives the first entry whose version text is exactly equal, or null. The pointer leads into
    // the list, so it must not outlive it.
    static const Info* find(const std::vector<Info>& list, const std::string& wanted) {
        for (const auto& entry : list)
            if (entry.loader.version == wanted) return &entry;
        return nullptr;
    }

    static Result<Info> choose_build(const typename F::Api& api, const std::string& game_version,
                                     const std::optional<std::string>& loader_version) {
        // An unset version and an empty one both mean that the profile makes no choice.
        if (!loader_version || loader_version->empty()) {
            LOG_INFO(F::log_target, "No specific {} version set in profile, using latest stable.", F::name);
            return api.get_latest_stable_version(game_version);
        }
        const std::string& v = *loader_version;
        LOG_INFO(F::log_target, "Attempting to find specific {} version: {}", F::name, v);
        auto list = api.get_loader_versions(game_version);
        if (!list) return Err(std::move(list).error());
        // A text picked from the version list may carry the stable mark: "0.16.9 (stable)" is
        // searched for as "0.16.9", the form the entries hold.
        const std::string wanted = wanted_version(v);
        if (const Info* found = find(*list, wanted)) {
            LOG_INFO(F::log_target, "Found specified {} version: {}", F::name, v);
            // Returns a copy of the entry, since the list it points into ends with this call.
            return *found;
        }
        // The first list may be older than the wanted build, so a miss is tried once more against
        // a refreshed list. With if constexpr, a flavor without has_refresh need not offer the
        // refresh method at all.
        if constexpr (F::has_refresh) {
            auto fresh = api.refresh_loader_versions(game_version);
            if (fresh) {
                if (const Info* found = find(*fresh, wanted)) {
                    LOG_INFO(F::log_target, "Found specified {} version: {}", F::name, v);
                    return *found;
                }
            } else {
                // The refresh error is only logged, so a failed refresh still leads to the
                // fallback below.
                LOG_WARN(F::log_target, "Refreshing {} versions for MC {} failed: {}", F::name, game_version,
                         fresh.error().message());
            }
        }
        // An unknown version does not fail the install. The warning shows the text as stored in
        // the profile, not the trimmed form that was searched for.
        LOG_WARN(F::log_target, "Specified {} version '{}' not found for MC {}. Falling back to latest stable.", F::name,
                 v, game_version);
        return api.get_latest_stable_version(game_version);
    }

    std::uint64_t concurrent_downloads_;
    EventEmitter emit_;
};

}  // namespace minecraft::modloader::loader_installer
