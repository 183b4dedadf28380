// The curated-pack fallback check on a whole launcher in a temporary root: the selection is
// kept, moved to the fallback pack or cleared, and a change is stored.
#include <gtest/gtest.h>

#include "commands/launcher_fixture.hpp"
#include "state/profiles/profile_pack_fallback.hpp"
#include "state/profiles/profile_store.hpp"

namespace {

using integrations::tandel_packs::TandelModpacksConfig;
using profile_test::Launcher;
using state::profile_state::Profile;

// Each id gets an empty entry, so the cases differ only in which ids exist. An empty list gives an
// empty map, which the table uses for the state where nothing is loaded.
TandelModpacksConfig packs(std::initializer_list<const char*> ids) {
    TandelModpacksConfig c;
    for (const char* id : ids) c.packs[id] = {};
    return c;
}

// Each row gets its own launcher and profile, so a selection stored by one row cannot reach the
// next. The answer and the stored value are separate columns because they can differ: a blank
// selection answers with no pack, yet the blanks stay stored.
TEST(PackFallback, Table) {
    struct Case {
        const char* what;
        std::optional<std::string> selected;
        TandelModpacksConfig catalogue;
        std::optional<std::string> answer;
        std::optional<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"no selection", std::nullopt, packs({"a"}), std::nullopt, std::nullopt},
        {"blank selection", "  ", packs({"a"}), std::nullopt, "  "},
        {"nothing loaded: no check", "gone", packs({}), "gone", "gone"},
        {"pack present", "a", packs({"a", "tandel-stable"}), "a", "a"},
        {"missing: fallback", "gone", packs({"a", "tandel-stable"}), "tandel-stable", "tandel-stable"},
        {"fallback missing too: cleared", "gone", packs({"a"}), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Launcher l;
        Profile p;
        p.name = p.path = "p";
        p.game_version = "1.20.1";
        p.selected_tandel_pack_id = c.selected;
        ASSERT_TRUE(l.manager().create_profile(p)) << c.what;
        state_test::ScopedCapture log;
        auto r = state::profile_state::resolve_and_migrate_pack_id(l.manager(), p.id, c.catalogue);
        // The result has two layers: this checks that the call succeeded, and the next line
        // compares the optional pack id inside. No pack is a valid answer, not an error.
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, c.answer) << c.what;
        EXPECT_EQ(l.manager().get_profile(p.id)->selected_tandel_pack_id, c.stored) << c.what;
        // A second store reads the rows back from the database, so a change made only in the
        // manager's memory would fail here.
        state::profile_store::ProfileStore store(l.state().db);
        EXPECT_EQ(store.load_all()->at(p.id).selected_tandel_pack_id, c.stored) << c.what;
        // True only for the last two rows. Both select 'gone', which is why the expected log text
        // can name that id literally.
        const bool moved = c.selected != c.stored;
        EXPECT_EQ(log->has("[PackFallback] Profile 'p' references missing pack 'gone' (from 'gone'). Falling back to "
                           "'tandel-stable'."),
                  moved)
            << c.what;
        // Clearing logs this line in addition to the first one. The first row also ends without a
        // stored pack, but nothing moved there, so the message must be absent.
        EXPECT_EQ(log->has("[PackFallback] Fallback pack 'tandel-stable' also missing. Clearing selection for profile 'p'."),
                  moved && !c.stored)
            << c.what;
    }
}

TEST(PackFallback, UnknownProfilesAndStandardProfiles) {
    const char* kId = "5a1d0000-0000-4000-8000-0000000000cc";
    Launcher l(std::string(R"({"profiles": [{"id": ")") + kId +
               R"(", "name": "std", "path": "tandelclient/std", "game_version": "1.21", "loader": "fabric",
                 "is_standard_version": true, "selected_tandel_pack_id": "gone"}]})");
    auto unknown = state::profile_state::resolve_and_migrate_pack_id(l.manager(), base::Uuid::new_v4(), packs({"a"}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), error::ErrorKind::ProfileNotFound);

    // The catalogue entry without a copy is stored as its copy with the fallback pack.
    const auto id = *base::Uuid::parse(kId);
    // With the copy gone, the resolve call below has only the catalogue entry to start from.
    ASSERT_TRUE(l.manager().delete_profile(id));  // the copy made at start-up
    auto r = state::profile_state::resolve_and_migrate_pack_id(l.manager(), id, packs({"tandel-stable"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "tandel-stable");
    // The id was deleted above, so holding it again shows that resolving stored a copy. That copy
    // keeps the entry's id and names the same id as its source.
    ASSERT_TRUE(l.manager().holds_profile(id));
    EXPECT_EQ(l.manager().get_profile(id)->source_standard_profile_id, id);
    EXPECT_EQ(l.manager().get_profile(id)->selected_tandel_pack_id, "tandel-stable");
}

}  // namespace
