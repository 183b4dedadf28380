#pragma once
// A cosmetic pack made by the test: its index in "assets/tandelclient/indexes" of the game-data
// folder, the objects marked local in the object store, and every object on the CDN fake.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "state/accounts/cosmetic_pack_state.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"
#include "utils/utf8_utils.hpp"

namespace cosmetic_test {

struct PackObject {
    std::string content;
    bool local = true;
    std::optional<std::string> uuid;
    std::optional<std::string> hash;  // the SHA-1 of the content when none
};

class PackFixture {
public:
    explicit PackFixture(std::string pack = "tandel-prod") : pack_(std::move(pack)) {}

    PackFixture& add(const std::string& name, PackObject object) {
        objects_[name] = std::move(object);
        return *this;
    }
    std::string hash_of(const std::string& name) const {
        const auto& o = objects_.at(name);
        return o.hash ? *o.hash : utils::hash_utils::calculate_sha1_from_bytes(o.content);
    }
    std::filesystem::path object_path(const std::string& name) const {
        const std::string h = hash_of(name);
        return state::tandelclient_dir() / pack_ / "objects" / h.substr(0, 2) / h;
    }
    nlohmann::json index() const {
        nlohmann::json objects = nlohmann::json::object();
        for (const auto& [name, o] : objects_) {
            nlohmann::json entry{{"hash", hash_of(name)}};
            if (o.uuid) entry["uuid"] = *o.uuid;
            objects[name] = entry;
        }
        return {{"objects", objects}};
    }
    // The index file, the local objects, and every object on `cdn` (which "maker_cdn" names).
    void install(fakes::FakeServer& cdn) const {
        utils::Endpoints::set("maker_cdn", cdn.base_url());
        state_test::write_file(state::tandelclient_dir() / "indexes" / (pack_ + ".json"), index().dump());
        for (const auto& [name, o] : objects_) {
            if (o.local) state_test::write_file(object_path(name), o.content);
            cdn.route("GET", "/assets/" + pack_ + "/assets/" + name, fakes::Response::json(o.content));
        }
    }

private:
    std::string pack_;
    std::map<std::string, PackObject> objects_;
};

}  // namespace cosmetic_test
