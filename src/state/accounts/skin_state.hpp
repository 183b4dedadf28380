#pragma once
// The local skin library: "minecraft_skins.json" in the launcher root, held in memory and
// rewritten whole (atomically) after every change. Entries keep the order in which they were
// first added; an add with a known id replaces that entry in place.
//
// Every operation waits for the first successful load of the file: a change made before the
// start-up load (or after a failed one) never replaces the stored library; it answers the
// load's error. A read after a failed load answers from memory with a warning.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "state/post_init.hpp"
#include "state/state_file.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"
#include "utils/runtime.hpp"

namespace state {

struct MinecraftSkin {
    std::string id;
    std::string name;
    std::string base64_data;  // stored as received, never decoded
    std::string variant;      // "classic" or "slim" from the commands; any text reads
    std::string description;
    utils::Instant added_at;  // absent in the file: the time of loading

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &MinecraftSkin::id), jr::required("name", &MinecraftSkin::name),
                          jr::required("base64_data", &MinecraftSkin::base64_data),
                          jr::required("variant", &MinecraftSkin::variant),
                          jr::optional("description", &MinecraftSkin::description),
                          jr::optional("added_at", &MinecraftSkin::added_at, jr::DefaultWith(&utils::Instant::now))};
    }
    static constexpr std::string_view json_name = "MinecraftSkin";
    bool operator==(const MinecraftSkin&) const = default;
};

struct SkinDatabase {
    std::vector<MinecraftSkin> skins;

    static constexpr auto json_fields() { return jr::Fields{jr::optional("skins", &SkinDatabase::skins)}; }
    static constexpr std::string_view json_name = "SkinDatabase";
};

class SkinManager : public PostInitializationHandler {
public:
    explicit SkinManager(std::filesystem::path path, utils::Clock& clock = utils::real_clock());

    // Loads the file: missing -> the empty library is written; content that does not read ->
    // kept aside, then the empty library is written; a file that cannot be read -> Io.
    Result<void> on_state_ready(const AppHandle&) override;

    std::vector<MinecraftSkin> get_all_skins();
    // The first entry with exactly this id.
    std::optional<MinecraftSkin> get_skin_by_id(const std::string& id);
    // Inserts, or replaces the first entry with the same id in place; then saves.
    Result<void> add_skin(MinecraftSkin skin);
    // Removes every entry with the id; true (and saved) when one was there.
    Result<bool> remove_skin(const std::string& id);
    // Sets name and variant of the first entry with the id; none (nothing saved) when absent.
    Result<std::optional<MinecraftSkin>> update_skin_properties(const std::string& id, const std::string& name,
                                                                const std::string& variant);
    Result<void> save_skins();

    const std::filesystem::path& path() const { return path_; }
    // The library's time source (the creation time of new entries).
    utils::Clock& clock() const { return clock_; }

private:
    Result<void> ensure_loaded();
    Result<void> load();

    std::filesystem::path path_;
    utils::Clock& clock_;
    std::shared_mutex mu_;
    SkinDatabase db_;
    std::mutex save_mu_;
    state_file::LoadCell load_cell_;
};

}  // namespace state
