#pragma once
// Parsed cosmetic pack indexes by pack name. A pack index lists a pack's objects (name ->
// content hash, and the cosmetic UUID of a cosmetic's metadata object); it is read from
// "indexes"/<pack>.json of the local cosmetic store, else fetched from the maker's API, and
// kept for the life of the process: each pack is read or fetched at most once per run
// (barring concurrent first calls). A failed load leaves nothing, so the next call tries again.

#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"

namespace state {

// One pack index, immutable once built and shared between the manager and its callers.
struct ParsedPack {
    std::unordered_map<std::string, std::string> uuid_to_name;  // cosmetic UUID -> object name
    std::unordered_map<std::string, std::string> name_to_hash;  // object name -> content hash
    std::unordered_set<std::string> names;                      // every object name
};

// <game-data folder>/assets/tandelclient: "indexes"/<pack>.json and <pack>/objects/<h2>/<hash>.
std::filesystem::path tandelclient_dir();

// The links of an index {"objects": {name: {"hash", "uuid"}}}, visited in ascending byte order
// of name (a UUID listed twice keeps the name that sorts last). Anything else, and entries
// whose "hash" or "uuid" is no string, simply give less; never fails.
ParsedPack parse_index(const nlohmann::json& index);

// The local index file when it reads as JSON (any JSON), else GET
// <maker_api>/api/v1/launcher/pack/<pack> (production whatever the mode, no token) read under
// "Cosmetic pack index"; a fetched index is not stored.
Result<ParsedPack> load_pack_index(std::string_view pack);

class CosmeticPackManager {
public:
    // The pack from memory, else loaded with no lock held and kept (a concurrent load of the
    // same pack may replace it; each caller gets the pack it loaded).
    Result<std::shared_ptr<const ParsedPack>> get_or_load(std::string_view pack);

private:
    std::shared_mutex mu_;
    std::map<std::string, std::shared_ptr<const ParsedPack>, std::less<>> packs_;
};

}  // namespace state
