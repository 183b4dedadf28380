#pragma once
// The asset records: the version JSON's reference to its asset index, the asset index file
// itself and the maker's asset manifest (a map of path to object, as the index's objects).
//
// Maps keep no order of their own; a path given twice keeps the later entry.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json_record.hpp"

namespace minecraft::dto {

// The reference written into the version JSON (members in this order).
struct AssetIndex {
    std::string id;
    std::string sha1;
    std::int64_t size = 0;
    std::int64_t total_size = 0;
    std::string url;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &AssetIndex::id), jr::required("sha1", &AssetIndex::sha1),
                          jr::required("size", &AssetIndex::size), jr::required("totalSize", &AssetIndex::total_size),
                          jr::required("url", &AssetIndex::url)};
    }
    static constexpr std::string_view json_name = "AssetIndex";
    bool operator==(const AssetIndex&) const = default;
};

struct AssetObject {
    std::string hash;
    std::int64_t size = 0;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("hash", &AssetObject::hash), jr::required("size", &AssetObject::size)};
    }
    static constexpr std::string_view json_name = "AssetObject";
    bool operator==(const AssetObject&) const = default;
};

// A downloaded asset index file: its objects and the two flags of the old indexes, which ask
// for the objects to be laid out by name as well ("virtual": under "assets/virtual/<index
// id>"; "map_to_resources": under the game folder's "resources").
struct AssetIndexContent {
    std::map<std::string, AssetObject> objects;
    std::optional<bool> is_virtual;
    std::optional<bool> map_to_resources;

    static constexpr auto json_fields() {
        return jr::Fields{jr::required("objects", &AssetIndexContent::objects),
                          jr::optional("virtual", &AssetIndexContent::is_virtual),
                          jr::optional("map_to_resources", &AssetIndexContent::map_to_resources)};
    }
    static constexpr std::string_view json_name = "AssetIndexContent";
    bool operator==(const AssetIndexContent&) const = default;
};

// The maker's asset manifest.
struct TandelAssets {
    std::map<std::string, AssetObject> objects;

    static constexpr auto json_fields() { return jr::Fields{jr::required("objects", &TandelAssets::objects)}; }
    static constexpr std::string_view json_name = "TandelAssets";
    bool operator==(const TandelAssets&) const = default;
};

}  // namespace minecraft::dto
