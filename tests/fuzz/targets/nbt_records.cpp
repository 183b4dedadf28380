// The game's record files as the world and server lists read them: the bytes as raw NBT through
// the typed readers of "level.dat" and "servers.dat" (lists capped, memory budgeted), and as the
// files themselves in a game folder (gzip or raw, under the record files' size limits).
#include <filesystem>

#include "base/uuid.hpp"
#include "fuzz_input.hpp"
#include "utils/mc_records.hpp"

TDX_FUZZ_TARGET(nbt_records) {
    namespace mc = utils::mc_utils;
    namespace fs = std::filesystem;
    const std::string_view bytes = tdx_fuzz::text(data, size);
    if (auto servers = mc::read_server_list(bytes))
        tdx_fuzz::require(servers->servers.size() <= mc::kMaxRecordListItems, "a server list holds at most the cap");
    (void)mc::read_level_dat(bytes);

    static const fs::path game = tdx_fuzz::scratch_folder("nbt_records");
    static const base::Uuid id = base::Uuid::new_v4();
    tdx_fuzz::put_file(game / "servers.dat", data, size);
    if (auto servers = mc::read_servers(game, "fuzz", id))
        tdx_fuzz::require(servers->size() <= mc::kMaxRecordListItems, "the servers answered are at most the cap");
    fs::create_directories(game / "saves" / "w");
    tdx_fuzz::put_file(game / "saves" / "w" / "level.dat", data, size);
    auto worlds = mc::list_worlds(game / "saves", "fuzz", id);
    tdx_fuzz::require(worlds && worlds->size() == 1, "a world with any level.dat is listed");
    return 0;
}
