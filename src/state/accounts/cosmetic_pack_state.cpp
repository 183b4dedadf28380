/*
 * Looks up a cosmetic pack's index, from the local folder if it is readable JSON there and
 * otherwise from the service, and turns it into lookup tables. get_or_load keeps the parsed pack
 * in memory under its name and hands out shared read-only pointers. A failed load is not kept, so
 * the next call tries again.
 */
#include "state/accounts/cosmetic_pack_state.hpp"

#include <mutex>

#include "config/config.hpp"
#include "error/try.hpp"
#include "utils/endpoints.hpp"
#include "utils/file_utils.hpp"
#include "utils/http_client.hpp"

namespace state {

namespace fs = std::filesystem;

fs::path tandelclient_dir() { return config::meta_dir() / "assets" / "tandelclient"; }

ParsedPack parse_index(const nlohmann::json& index) {
    ParsedPack pack;
    // An index of the wrong shape gives an empty pack, not an error.
    if (!index.is_object()) return pack;
    const auto objects = index.find("objects");
    if (objects == index.end() || !objects->is_object()) return pack;
    // The members are walked in the object's own map (ascending byte order of key), without
    // the json iterators' proxies, and each text is copied once into the link that keeps it.
    const auto& members = objects->get_ref<const nlohmann::json::object_t&>();
    pack.names.reserve(members.size());
    pack.name_to_hash.reserve(members.size());
    for (const auto& [name, entry] : members) {
        // The name is kept even when its entry is unusable: {"a.png": {"hash": "h1"}, "b.png": 5}
        // gives two names but one hash.
        pack.names.insert(name);
        if (!entry.is_object()) continue;
        const auto& fields = entry.get_ref<const nlohmann::json::object_t&>();
        if (const auto hash = fields.find("hash"); hash != fields.end() && hash->second.is_string())
            pack.name_to_hash.insert_or_assign(name, hash->second.get_ref<const std::string&>());
        // If two entries share a uuid, the later name in byte order wins: "a.png" and "b.png"
        // leave "b.png".
        if (const auto uuid = fields.find("uuid"); uuid != fields.end() && uuid->second.is_string())
            pack.uuid_to_name.insert_or_assign(uuid->second.get_ref<const std::string&>(), name);
    }
    return pack;
}

Result<ParsedPack> load_pack_index(std::string_view pack) {
    const fs::path local = tandelclient_dir() / "indexes" / (std::string(pack) + ".json");
    if (auto text = utils::file_utils::read_utf8_file(local)) {
        // Broken text comes back as a discarded value instead of an exception and leads on to the
        // service, as an unreadable file does.
        auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (!value.is_discarded()) return parse_index(value);
    }
    const std::string url = utils::Endpoints::get("maker_api") + "/api/v1/launcher/pack/" +
                            utils::http_client::encode_path_segment(pack);
    auto fetched = TRY(utils::http_client::tdx_get(url).json<nlohmann::json>("Cosmetic pack index"));
    return parse_index(fetched);
}

Result<std::shared_ptr<const ParsedPack>> CosmeticPackManager::get_or_load(std::string_view pack) {
    {
        std::shared_lock lock(mu_);
        if (const auto it = packs_.find(pack); it != packs_.end()) return it->second;
    }
    // Loaded without the lock, so a slow download does not hold up callers of other packs. Two
    // callers may load the same pack at once; the later result replaces the earlier one, which
    // lives on for whoever holds its pointer.
    auto loaded = std::make_shared<const ParsedPack>(TRY(load_pack_index(pack)));
    std::unique_lock lock(mu_);
    packs_.insert_or_assign(std::string(pack), loaded);
    return loaded;
}

}  // namespace state
