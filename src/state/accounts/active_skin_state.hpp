#pragma once
// The skin last known to be applied per player: "active_skins.json" in the launcher root,
// held in memory and rewritten whole (atomically) after every change. Players are keyed by
// their normalised UUID text (hyphens removed, lower case), so every form of one UUID
// addresses the same record; a text that is no UUID is stored under its normalised form too.
//
// Every operation first loads the file once (a failed load is tried again by the next
// operation): changes answer the load's error, `get` answers from memory with a warning.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "state/post_init.hpp"
#include "state/state_file.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"
#include "utils/mc_utils.hpp"
#include "utils/runtime.hpp"

namespace state {

struct ActiveSkin {
    std::string uuid;  // the normalised UUID, the record's key
    std::string base64_data;
    std::string variant;
    std::string source;  // "applied" or "reconciled"; absent in the file: ""
    utils::Instant updated_at;  // absent in the file: the time of loading

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("uuid", &ActiveSkin::uuid), jr::required("base64_data", &ActiveSkin::base64_data),
                          jr::required("variant", &ActiveSkin::variant), jr::optional("source", &ActiveSkin::source),
                          jr::optional("updated_at", &ActiveSkin::updated_at, jr::DefaultWith(&utils::Instant::now))};
    }
    static constexpr std::string_view json_name = "ActiveSkin";
    bool operator==(const ActiveSkin&) const = default;
};

struct ActiveSkinDatabase {
    std::map<std::string, ActiveSkin> skins;  // a key given twice: the later record

    static constexpr auto json_fields() { return jr::Fields{jr::optional("skins", &ActiveSkinDatabase::skins)}; }
    static constexpr std::string_view json_name = "ActiveSkinDatabase";
};

// The player's current skin at the Minecraft services (base64 PNG and variant).
using FetchSkin = std::function<Result<utils::mc_utils::SkinData>(const std::string& uuid)>;

class ActiveSkinManager : public PostInitializationHandler {
public:
    explicit ActiveSkinManager(std::filesystem::path path, utils::Clock& clock = utils::real_clock());

    Result<void> on_state_ready(const AppHandle&) override;
    // Loads the file once: missing -> the empty store is written; content that does not read
    // -> kept aside, then the empty store is written; a file that cannot be read -> Io.
    Result<void> ensure_loaded();

    std::optional<ActiveSkin> get(const std::string& uuid);
    // Records the skin (always saved, also when unchanged). True when the player had no
    // record or its picture differed.
    Result<bool> set(const std::string& uuid, const std::string& base64_data, const std::string& variant,
                     const std::string& source);
    // Removes the player's record if any, then saves.
    Result<void> clear(const std::string& uuid);
    Result<void> save();
    // Brings the player's record in line with the services' current skin (source
    // "reconciled"); the result of `set`.
    Result<bool> reconcile(const std::string& uuid, const FetchSkin& fetch = &utils::mc_utils::fetch_skin_base64_for_uuid);

    const std::filesystem::path& path() const { return path_; }

private:
    Result<void> load();

    std::filesystem::path path_;
    utils::Clock& clock_;
    std::shared_mutex mu_;
    ActiveSkinDatabase db_;
    std::mutex save_mu_;
    state_file::LoadCell load_cell_;
};

}  // namespace state
