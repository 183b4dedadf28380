/*
 * Checks a search that walks a folder tree, follows links to folders, and reports the links that
 * lead into given folders along with the places it could not look through. Each case lays out real
 * files below a temporary folder and returns the expected outcome as text. The loop at the end
 * runs links_into on the tree, turns its answer into the same text form, compares the two and
 * clears the tree for the next case. Cases share the `pack` folder but not `profiles` and `disk`,
 * which are removed after each one.
 */
#include "utils/link_search.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs_fixture.hpp"
#include "utils/file_utils.hpp"

namespace fs = std::filesystem;
namespace ls = utils::link_search;

namespace {

// Makes `levels` folders "d" one inside the other below `top` (by descriptor: the path to the
// last one may be longer than a path may be) and, when `name` is given, leaves a link of that
// name with the text `text` in the last one.
void chain(const fs::path& top, int levels, const std::string& name = {}, const fs::path& text = {}) {
    fs::create_directories(top);
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(dir, "d", 0755), 0);
        // Opening the child relative to its parent keeps every path handed to the system one
        // letter long. The parent is closed right after, so 2100 levels need no more than two
        // descriptors at a time.
        const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        // A failed openat leaves -1 here, which the assertion below catches before the next round
        // uses it.
        dir = next;
        ASSERT_GE(dir, 0);
    }
    if (!name.empty()) {
        EXPECT_EQ(::symlinkat(text.c_str(), dir, name.c_str()), 0);
    }
    ::close(dir);
}

// "d/d/.../d", `levels` of them.
fs::path ds(int levels) {
    // A relative path of 2 * levels - 1 characters: ds(1000) has 1999.
    fs::path out;
    for (int i = 0; i < levels; ++i) out /= "d";
    return out;
}

// What a look found and did not look through, as text: the paths below the test's folder
// shown from it ("<long>/<name>" for one longer than a path may be).
struct Seen {
    // Compared in order, so the search has to report its findings in the expected sequence.
    std::vector<std::string> found;
    std::vector<std::string> unlooked;
    bool cut_short = false;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints both sides through it when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    out << "found:";
    for (const auto& f : s.found) out << "\n  " << f;
    out << "\nunlooked:";
    for (const auto& u : s.unlooked) out << "\n  " << u;
    return out << "\ncut short: " << s.cut_short;
}

const char* cause_name(ls::Unlooked::Cause cause) {
    // Without a default label, a compiler that warns about switches can point out a cause added
    // later. The "?" is left for a value outside the enumeration.
    switch (cause) {
        case ls::Unlooked::Cause::System:
            return "system";
        case ls::Unlooked::Cause::TooDeep:
            return "too deep";
        case ls::Unlooked::Cause::EntryLimit:
            return "entry limit";
        case ls::Unlooked::Cause::RealPathUnnamed:
            return "real path unnamed";
        case ls::Unlooked::Cause::MovedAway:
            return "moved away";
    }
    return "?";
}

TEST(LinkSearch, NamesWhereEachLinkReallyIsAndWhatStoppedTheLook) {
    fs_fixture::TempDir tmp;
    // The temporary folder may itself lie behind a link. The search reports real paths, so the
    // base must be real too, or lexically_relative would give paths full of "..".
    const fs::path base = fs::canonical(tmp.path());
    // Others need to pass through the base. Otherwise the case that looks as another user would be
    // stopped here and not at its locked folder.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const auto shown = [&](const fs::path& p) -> std::string {
        // An empty path is how the search says that a real path could not be named.
        if (p.empty()) return "(unnamed)";
        // The longest ordinary path, through 40 linked folders, is about 160 characters below the
        // base, while the deep chain has over 4000. The limit of 400 falls between them.
        if (p.native().size() > 400) return "<long>/" + p.filename().string();
        return p.lexically_relative(base).string();
    };
    // Uses the system's own error text, so the expectation does not depend on its wording.
    const std::string too_long = utils::file_utils::os_error_text(ENAMETOOLONG);
    struct Case {
        const char* name;
        std::uint64_t max_entries;
        // Lays out the tree below `root` (links into `into`, folders on `disk`); answers what the
        // look sees, as text.
        std::function<Seen(const fs::path& root, const fs::path& into, const fs::path& disk)> lay_out;
        bool as_another_user = false;  // looked by a user the permissions hold for
    };
    const std::vector<Case> cases = {
        {"a link through a linked folder is where the folder it lies in really is", 1000,
         [&](const fs::path& root, const fs::path& into, const fs::path& disk) {
             fs::create_directories(disk / "moved");
             fs::create_directories(root / "p");
             fs::create_directory_symlink(disk / "moved", root / "p" / "moved");
             // The link lies in disk/moved but is reached through p/moved. The expected text
             // therefore holds both the path walked and the real place.
             fs::create_directory_symlink(into / "config", disk / "moved" / "config");
             return Seen{{"profiles/p/moved/config at disk/moved/config"}, {}, false};
         }},
        {"a link to a folder behind 40 linked folders is not looked through; a link into it there is found", 1000,
         [&](const fs::path& root, const fs::path& into, const fs::path& disk) {
             fs::path holder = root / "p";
             fs::create_directories(holder);
             std::string way = "profiles/p";
             // Builds a staircase: n1 in p leads to d1, n2 in d1 leads to d2, and so on up to n41
             // in d40. The holder stops moving at d40, so `config` ends up beside n41, in the last
             // folder the search may still enter.
             for (int i = 1; i <= 41; ++i) {
                 const fs::path next = disk / ("d" + std::to_string(i));
                 fs::create_directories(next);
                 fs::create_directory_symlink(next, holder / ("n" + std::to_string(i)));
                 if (i <= 40) way += "/n" + std::to_string(i);
                 if (i <= 40) holder = next;
             }
             fs::create_directory_symlink(into / "config", holder / "config");
             return Seen{
                 {way + "/config at disk/d40/config"},
                 {way + "/n41 at disk/d40/n41: too deep 40: a link to a folder behind 40 linked folders, more than "
                        "one look goes through"},
                 false};
         }},
        {"the entry limit names the folder the look stopped in", 3,
         [&](const fs::path& root, const fs::path&, const fs::path&) {
             // Five files exceed the limit of 3, so the search stops in p whatever order the
             // system lists them in.
             for (int i = 0; i < 5; ++i) fs_fixture::write_file(root / "p" / ("f" + std::to_string(i)), "x");
             return Seen{
                 {},
                 {"profiles/p at profiles/p: entry limit 3: the look for links stopped after 3 entries, the most "
                  "one look takes"},
                 true};
         }},
        {"a profile's linked file and a link to a FIFO lead to no folder: neither is opened nor named", 1000,
         [&](const fs::path& root, const fs::path&, const fs::path& disk) {
             fs_fixture::write_file(disk / "options.txt", "lang:en_us");
             // Opening a FIFO for reading normally waits for a writer. There is none, so a search
             // that opened it that way would hang the test.
             EXPECT_EQ(::mkfifo((disk / "pipe").c_str(), 0600), 0);
             fs::create_directories(root / "p");
             fs::create_symlink(disk / "options.txt", root / "p" / "options.txt");
             fs::create_symlink(disk / "pipe", root / "p" / "pipe");
             return Seen{};
         }},
        {"a link whose destination's real path cannot be named", 1000,
         [&](const fs::path& root, const fs::path&, const fs::path& disk) {
             // No link's text spells more than half of the way.
             chain(disk / "deep", 2100);
             // The full chain of 2100 levels is over 4199 characters, more than the 4096 Linux
             // allows in a path. Split at level 1000, each of the two link texts stays short
             // enough to be created and followed.
             fs::create_directory_symlink(disk / "deep" / ds(1000), disk / "halfway");
             fs::create_directories(root / "p");
             fs::create_directory_symlink(disk / "halfway" / ds(1100), root / "p" / "far");
             return Seen{{}, {"profiles/p/far at profiles/p/far: real path unnamed 0: " + too_long}, false};
         }},
        {"a link into it in a folder whose real path cannot be named", 10000,
         [&](const fs::path& root, const fs::path& into, const fs::path&) {
             // The 2100 nested folders are themselves more entries than a limit of 1000 would
             // allow, hence the 10000 for this case. The link is listed as not looked through,
             // since no real path can be given for it.
             chain(root / "p", 2100, "config", into / "config");
             return Seen{{}, {"<long>/config at (unnamed): real path unnamed 0: " + too_long}, false};
         }},
        {"a folder the system does not let the look read", 1000,
         [&](const fs::path& root, const fs::path&, const fs::path&) {
             fs::create_directories(root / "p" / "locked");
             ::chmod((root / "p" / "locked").c_str(), 0);
             return Seen{
                 {},
                 {"profiles/p/locked at profiles/p/locked: system 0: " + utils::file_utils::os_error_text(EACCES)},
                 false};
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `root` is searched, `into` is the folder whose incoming links are wanted, and `disk`
        // holds what the links lead to outside both.
        const fs::path root = base / "profiles", into = base / "pack", disk = base / "disk";
        fs::create_directories(into / "config");
        fs::create_directories(disk);
        fs::create_directories(root);
        const Seen want = c.lay_out(root, into, disk);
        const fs::path into_all[] = {into};
        ls::Search search;
        {
            // The superuser looks as a user without rights of its own, whom the permissions stop.
            const bool as_nobody = c.as_another_user && ::geteuid() == 0;
            // Permission bits do not stop the superuser, so without the switch the locked folder
            // would simply be read when the tests run as root.
            if (as_nobody) {
                // Changes only the effective user. The real user stays root, which is what permits
                // the switch back.
                ASSERT_EQ(::seteuid(65534), 0);
            }
            search = ls::links_into(root, into_all, c.max_entries);
            // Must come before the cleanup, which needs root's rights again to remove what root
            // created.
            if (as_nobody) {
                ASSERT_EQ(::seteuid(0), 0);
            }
        }
        Seen seen;
        seen.cut_short = search.cut_short;
        for (const auto& f : search.links) seen.found.push_back(shown(f.link) + " at " + shown(f.where));
        for (const auto& u : search.unlooked)
            seen.unlooked.push_back(shown(u.folder) + " at " + shown(u.where) + ": " + cause_name(u.cause) + " " +
                                    std::to_string(u.limit) + ": " + u.why);
        EXPECT_EQ(seen, want);
        for (const auto& f : search.links) EXPECT_EQ(f.destination, into / "config") << f.link;
        ::chmod((root / "p" / "locked").c_str(), 0755);
        // The chmod above lets the locked folder be read again so that it can be removed; in the
        // other cases that path does not exist and the call changes nothing. Removal is checked
        // because a leftover link would turn up in the next case's findings.
        EXPECT_TRUE(utils::file_utils::remove_tree(root));
        EXPECT_TRUE(utils::file_utils::remove_tree(disk));
    }
}

}  // namespace
