// The Modrinth App's profile records as the adapter reads them from the App's database: the
// input's lines are the values of one instance (name, game version, loader, loader version,
// icon, linked project and version, last played, launch overrides as JSON) and of its mod
// files (name, enabled, SHA-1, project, version; five lines each), stored in a database of the
// current schema, then listed and read through the adapter.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "fakes/modrinth_app_schema.hpp"
#include "launcher_instances.hpp"
#include "state/launcher_import/adapters/modrinth_app.hpp"
#include "utils/sqlite.hpp"

namespace {

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty() && out.size() < 64) {
        const auto end = text.find('\n');
        out.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// A value, or NULL for the line "~" and for a missing line.
std::optional<std::string> value(const std::vector<std::string>& lines, std::size_t i) {
    if (i >= lines.size() || lines[i] == "~") return std::nullopt;
    return lines[i];
}

// An integer when the line is one, else the text itself (a column of SQLite holds either).
void bind_loose(utils::sqlite::Statement& st, int index, const std::optional<std::string>& text) {
    if (!text) {
        (void)st.bind_null(index);
        return;
    }
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text->c_str(), &end, 10);
    if (!text->empty() && end && *end == '\0' && errno == 0) (void)st.bind(index, static_cast<std::int64_t>(n));
    else (void)st.bind(index, *text);
}

bool store(const std::filesystem::path& db, const std::vector<std::string>& lines) {
    std::filesystem::remove(db);
    auto c = utils::sqlite::Connection::open(db);
    if (!c) return false;
    auto r = c->exec(kModrinthAppSchema);
    if (!r) return false;
    auto run = [&](std::string_view sql, const std::vector<std::optional<std::string>>& values) {
        auto st = c->prepare(sql);
        if (!st) return;
        for (std::size_t i = 0; i < values.size(); ++i) bind_loose(*st, static_cast<int>(i + 1), values[i]);
        (void)st->step();
    };
    run("INSERT INTO instance_content_sets VALUES (1, ?, ?, ?)", {value(lines, 1), value(lines, 2), value(lines, 3)});
    run("INSERT INTO instances VALUES ('i1', 'inst', ?, ?, ?, 1)", {value(lines, 0), value(lines, 4), value(lines, 7)});
    run("INSERT INTO instance_links VALUES ('i1', 'modrinth_modpack', ?, ?)", {value(lines, 5), value(lines, 6)});
    run("INSERT INTO instance_launch_overrides VALUES ('i1', ?)", {value(lines, 8)});
    for (std::size_t at = 9; at < lines.size(); at += 5) {
        const auto name = value(lines, at);
        run("INSERT INTO instance_files (instance_id, file_name, enabled, sha1, relative_path) VALUES ('i1', ?, ?, ?, ?)",
            {name, value(lines, at + 1), value(lines, at + 2), std::optional<std::string>("mods/" + name.value_or(""))});
        run("INSERT INTO instance_content_entries VALUES (last_insert_rowid(), ?, ?)", {value(lines, at + 3), value(lines, at + 4)});
    }
    return true;
}

}  // namespace

TDX_FUZZ_TARGET(modrinth_app_rows) {
    namespace li = state::launcher_import;
    static const std::filesystem::path root = tdx_fuzz::scratch_folder("modrinth_app_rows");
    static const std::filesystem::path instance = tdx_fuzz::launcher_instances::instance_folder(root, "profiles");
    if (!store(root / "app.db", lines_of(tdx_fuzz::text(data, size)))) return 0;
    const auto rows = li::adapters::ModrinthAppAdapter::rows(root);
    if (rows) tdx_fuzz::require(rows->size() <= 1, "one instance was stored");
    const li::adapters::ModrinthAppAdapter adapter(li::UserFolders{});
    const li::LauncherRoot launcher{root, root / "profiles", li::ExternalLauncher::ModrinthApp};
    if (auto listed = adapter.list_instances(launcher)) tdx_fuzz::require(listed->size() == 1, "the one folder is listed");
    const auto read = adapter.read_instance(launcher, instance);
    if (!read) return 0;
    tdx_fuzz::launcher_instances::check(*read, instance);
    return 0;
}
