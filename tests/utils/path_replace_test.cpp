// Replacing a jar by a download, cut at each step: a child process (a death test, started
// anew) ends at the step, then the next start's recovery runs. The folder then holds one
// loadable jar, the old or the new one, never neither and never both. Also the failures that
// are undone while the process lives.

#include <stdlib.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "fs_fixture.hpp"
#include "utils/download_utils.hpp"
#include "utils/endpoints.hpp"
#include "utils/path_utils.hpp"
#include "utils/trash_utils.hpp"

namespace fs = std::filesystem;
namespace pu = utils::path_utils;

namespace {
namespace replace_cut {

constexpr int kCut = 7;
constexpr const char* kFolderVariable = "TDX_REPLACE_CUT_FOLDER";

// A small archive a loader could open: local header, content, end record.
std::string loadable_jar(const std::string& content) {
    return "PK\x03\x04" + content + std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

enum class Cut { Downloading, Downloaded, Placed, TrashBeforeMove, TrashAfterMove };

struct CutCase {
    Cut cut;
    bool same_name;  // the new version's file has the old one's name
    bool new_after;  // the recovery ends with the new jar (else the old one)
};

std::string case_name(const ::testing::TestParamInfo<CutCase>& info) {
    static const char* const names[] = {"Downloading", "Downloaded", "Placed", "TrashBeforeMove", "TrashAfterMove"};
    return std::string(names[static_cast<int>(info.param.cut)]) + (info.param.same_name ? "SameName" : "NewName");
}

class ReplaceCut : public ::testing::TestWithParam<CutCase> {
protected:
    // The folder is the parent's: a child started anew finds it in the environment.
    ReplaceCut() {
        if (const char* given = ::getenv(kFolderVariable)) {
            root_ = given;
        } else {
            own_ = std::make_unique<fs_fixture::TempDir>();
            root_ = own_->path();
            ::setenv(kFolderVariable, root_.c_str(), 1);
        }
        config::update_custom_game_dir(root_ / "meta");
        utils::Endpoints::set_loopback_fetches_allowed(true);
    }
    ~ReplaceCut() override {
        if (own_) ::unsetenv(kFolderVariable);
        utils::Endpoints::set_loopback_fetches_allowed(false);
        config::update_custom_game_dir(std::nullopt);
        utils::trash_utils::testing::set_rename_hook({});
        pu::testing::set_replacement_step_hook({});
    }

    fs::path mods() const { return root_ / "instance" / "mods"; }
    std::set<std::string> jars() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(mods())) out.insert(e.path().filename().string());
        return out;
    }

    std::unique_ptr<fs_fixture::TempDir> own_;
    fs::path root_;
};

const std::string kOld = loadable_jar("old version");
const std::string kNew = loadable_jar(std::string(256 * 1024, 'n'));

TEST_P(ReplaceCut, TheNextStartLeavesOneLoadableJar) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const CutCase c = GetParam();
    const std::string old_name = "m-1.jar";
    const std::string new_name = c.same_name ? old_name : "m-2.jar";
    fakes::FakeServer server;
    if (c.cut == Cut::Downloading) {
        // The process ends while the body comes in.
        fakes::Response r;
        r.generated = fakes::Response::Generated{kNew.size(), [](std::uint64_t offset, char* out, std::size_t length) {
                                                     if (offset > 0) ::_exit(kCut);
                                                     std::fill(out, out + length, 'n');
                                                 }};
        server.route("GET", "/new.jar", std::move(r));
    } else {
        server.route("GET", "/new.jar", fakes::Response::bytes(kNew));
    }
    fs_fixture::write_file(mods() / old_name, kOld);

    EXPECT_EXIT(
        {
            if (c.cut == Cut::Downloaded || c.cut == Cut::Placed) {
                const std::string at = c.cut == Cut::Downloaded ? "downloaded" : "placed";
                pu::testing::set_replacement_step_hook([at](std::string_view step) {
                    if (step == at) ::_exit(kCut);
                });
            } else if (c.cut == Cut::TrashBeforeMove || c.cut == Cut::TrashAfterMove) {
                const bool after = c.cut == Cut::TrashAfterMove;
                utils::trash_utils::testing::set_rename_hook([after](const fs::path& from, const fs::path& to) {
                    if (after && ::rename(from.c_str(), to.c_str()) != 0) ::_exit(1);
                    ::_exit(kCut);
                    return std::error_code();
                });
            }
            (void)pu::download_and_replace_file(mods() / old_name, new_name, server.url("/new.jar"), std::nullopt);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(kCut), "");

    // The next start.
    pu::finish_interrupted_replacements();
    const auto left = jars();
    ASSERT_EQ(left.size(), 1u) << "old and new, or neither: " << ::testing::PrintToString(left);
    const fs::path jar = mods() / *left.begin();
    EXPECT_TRUE(utils::download_utils::DownloadUtils::is_zip_file_complete(jar));
    if (c.new_after) {
        EXPECT_EQ(*left.begin(), new_name);
        EXPECT_EQ(fs_fixture::read_file(jar), kNew);
    } else {
        EXPECT_EQ(*left.begin(), old_name);
        EXPECT_EQ(fs_fixture::read_file(jar), kOld);
    }
    EXPECT_TRUE(fs::is_empty(pu::replacement_journal_dir())) << "every journal is done with";
    // A second start finds nothing more to do.
    EXPECT_EQ(pu::finish_interrupted_replacements(), 0u);
}

// The start-up's recovery runs in the background: a replacement the player started meanwhile
// in this process is under way, not interrupted, and is left to end as it would.
TEST_F(ReplaceCut, TheStartsRecoveryLeavesAReplacementUnderWayAlone) {
    fakes::FakeServer server;
    server.route("GET", "/new.jar", fakes::Response::bytes(kNew));
    fs_fixture::write_file(mods() / "m-1.jar", kOld);
    std::size_t recovered = 99;
    pu::testing::set_replacement_step_hook([&](std::string_view step) {
        if (step == "downloaded") recovered = pu::finish_interrupted_replacements();
    });
    ASSERT_TRUE(pu::download_and_replace_file(mods() / "m-1.jar", "m-2.jar", server.url("/new.jar"), std::nullopt));
    EXPECT_EQ(recovered, 0u);
    EXPECT_EQ(jars(), (std::set<std::string>{"m-2.jar"}));
    EXPECT_EQ(fs_fixture::read_file(mods() / "m-2.jar"), kNew);
    EXPECT_TRUE(fs::is_empty(pu::replacement_journal_dir()));
}

// A custom game directory of the player's may have held a "replacements" folder of their own:
// the start's recovery reads and removes only the journals it names ("<32 hex>.json").
TEST_F(ReplaceCut, TheStartsRecoveryTakesOnlyItsOwnJournals) {
    const fs::path dir = pu::replacement_journal_dir();
    fs_fixture::write_file(dir / "notes.json", "{\"mine\": true}");
    fs_fixture::write_file(dir / "0123456789ABCDEF0123456789abcdef.json", "not a journal");
    fs_fixture::write_file(dir / "0123456789abcdef0123456789abcdef.json", "cut short");
    EXPECT_EQ(pu::finish_interrupted_replacements(), 1u);
    EXPECT_EQ(fs_fixture::read_file(dir / "notes.json"), "{\"mine\": true}");
    EXPECT_EQ(fs_fixture::read_file(dir / "0123456789ABCDEF0123456789abcdef.json"), "not a journal");
    EXPECT_FALSE(fs::exists(dir / "0123456789abcdef0123456789abcdef.json"));
}

INSTANTIATE_TEST_SUITE_P(EachStep, ReplaceCut,
                         ::testing::Values(CutCase{Cut::Downloading, false, false}, CutCase{Cut::Downloading, true, false},
                                           // Downloaded in full with its name free: put in place.
                                           CutCase{Cut::Downloaded, false, true},
                                           // The old file still holds the name: the download goes.
                                           CutCase{Cut::Downloaded, true, false}, CutCase{Cut::Placed, false, true},
                                           CutCase{Cut::Placed, true, true}, CutCase{Cut::TrashBeforeMove, false, true},
                                           CutCase{Cut::TrashBeforeMove, true, true},
                                           CutCase{Cut::TrashAfterMove, false, true},
                                           CutCase{Cut::TrashAfterMove, true, true}),
                         case_name);

}  // namespace replace_cut
}  // namespace
