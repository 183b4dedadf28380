// The batch content commands beside their single forms, and a SHA-1 removal beside sha1sum.
//
//   bench_content_batch_bench [mods] [jars] [max-jar-MB]
//
// Defaults: 1,000 mod entries in one profile; 300 jars of 1 to 20 MB. One run each:
// - switching every entry off by SHA-1 with one toggle_contents_from_profile call, beside
//   switching them on again with one toggle_content_from_profile call each;
// - switching every entry to another version with one update_contents_from_profile call,
//   beside one switch_content_version call each;
// - removing 3 hashes from the profile's mod folder with one uninstall_contents_from_profile
//   call (every jar hashed once), beside sha1sum over the same jars (page cache warm for both).
// A batch should cost under a tenth of its single calls; the removal within 1.5 times sha1sum.

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "bench_state.hpp"
#include "commands/content_command.hpp"
#include "config/config.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"

namespace fs = std::filesystem;
namespace cc = commands::content_command;
namespace ps = state::profile_state;
namespace um = integrations::unified_mod;

namespace {

// Runs the work once with no repeat or best-of: the toggles and switches timed here change the
// profile, so a second run would start from a different state.
double seconds_of(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A failed step ends the process through exit, which does not unwind main, so neither the State
// nor the temporary root there gets its destructor run.
void check(bool ok, const std::string& what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what.c_str());
        exit(1);
    }
}

// The project id matches the one main gives entry i, while version id and file name differ from
// the stored ones. For i = 7 that is "new7" of "proj7" with "mod-7-2.jar", against the stored
// "ver7" and "mod-7.jar".
um::UnifiedVersion version_for(int i) {
    um::UnifiedVersion v;
    v.id = fmt::format("new{}", i);
    v.project_id = fmt::format("proj{}", i);
    v.name = v.id;
    v.version_number = "2.0.0";
    v.game_versions = {"1.20.1"};
    v.loaders = {"fabric"};
    um::UnifiedVersionFile f;
    f.filename = fmt::format("mod-{}-2.jar", i);
    f.url = fmt::format("https://cdn.example/mod-{}-2.jar", i);
    f.primary = true;
    v.files.push_back(std::move(f));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const int mods = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int jars = argc > 2 ? std::atoi(argv[2]) : 300;
    const int max_mb = argc > 3 ? std::atoi(argv[3]) : 20;
    state_test::TempDir root;
    // The commands timed below receive only payloads, not this State, so it has to be up before
    // the first of them and stay up until the last.
    auto state = bench_state::launcher_state(root.path());
    auto& manager = *state->profile_manager;

    ps::Profile profile;
    profile.name = "Bench";
    profile.path = "bench";
    profile.game_version = "1.20.1";
    profile.loader = ps::ModLoader::Fabric;
    for (int i = 0; i < mods; ++i) {
        ps::Mod m;
        // The last field is a made-up SHA-1: the index in hex, padded to 40 digits, so entry 255
        // gets 38 zeros and "ff". The toggles below rebuild the same text to name their entry.
        m.source.value = ps::ModSource::Modrinth{fmt::format("proj{}", i), fmt::format("ver{}", i),
                                                 fmt::format("mod-{}.jar", i),
                                                 fmt::format("https://cdn.example/mod-{}.jar", i), fmt::format("{:040x}", i)};
        profile.mods.push_back(std::move(m));
    }
    const auto id = manager.create_profile(profile);
    check(id.has_value(), "create_profile");
    // Whole entries copied from the stored profile, not just ids. The switches use ids[i] for the
    // mod built as number i, so the stored order has to match the build order.
    const auto ids = manager.get_profile(*id)->mods;

    // ---- toggles ----
    std::vector<cc::ToggleContentPayload> toggles;
    for (int i = 0; i < mods; ++i) {
        cc::ToggleContentPayload p;
        p.profile_id = *id;
        p.sha1_hash = fmt::format("{:040x}", i);
        p.enabled = false;
        toggles.push_back(p);
    }
    const double toggle_batch = seconds_of([&] {
        auto r = cc::toggle_contents_from_profile(toggles);
        // The full count is required, so a batch that skipped entries cannot pass as a fast one.
        check(r && r->mods_changed == static_cast<std::uint64_t>(mods), "toggle batch");
    });
    const double toggle_single = seconds_of([&] {
        // Each payload is copied and turned to enabled. This has to follow the batch, which left
        // every entry off, so that each single call makes a real change.
        for (auto p : toggles) {
            p.enabled = true;
            check(cc::toggle_content_from_profile(p).has_value(), "single toggle");
        }
    });

    // ---- version switches ----
    std::vector<cc::SwitchContentVersionPayload> switches;
    for (int i = 0; i < mods; ++i) {
        cc::SwitchContentVersionPayload p;
        p.profile_id = *id;
        state::profile_utils::LocalContentItem item;
        item.filename = fmt::format("mod-{}.jar", i);
        item.id = ids[static_cast<std::size_t>(i)].id.to_string();
        p.current_item_details = item;
        p.new_version_details = version_for(i);
        switches.push_back(std::move(p));
    }
    const double update_batch = seconds_of([&] {
        auto r = cc::update_contents_from_profile(switches);
        check(r && r->applied.size() == static_cast<std::size_t>(mods), "update batch");
    });
    // The batch has already moved entry 5 to "new5"; renaming the target to "again5" keeps the
    // single calls from switching to the version already in place.
    for (int i = 0; i < mods; ++i) switches[static_cast<std::size_t>(i)].new_version_details.id = fmt::format("again{}", i);
    const double update_single = seconds_of([&] {
        for (const auto& p : switches) check(cc::switch_content_version(p).has_value(), "single switch");
    });

    printf("%-34s %10s %10s %8s\n", "operation", "batch s", "single s", "ratio");
    printf("%-34s %10.3f %10.3f %8.3f\n", fmt::format("toggle {} mods", mods).c_str(), toggle_batch, toggle_single,
           toggle_batch / toggle_single);
    printf("%-34s %10.3f %10.3f %8.3f\n", fmt::format("update {} mods", mods).c_str(), update_batch, update_single,
           update_batch / update_single);

    // ---- removal by SHA-1 over the jars ----
    const fs::path mods_dir = manager.get_profile_instance_path(*id).value() / "mods";
    fs::create_directories(mods_dir);
    std::uint64_t total = 0;
    std::string list;
    for (int i = 0; i < jars; ++i) {
        // Whole megabytes from 1 to max_mb, which must be at least 1. With 20, jars 0, 1 and 2 get
        // 1, 20 and 19 MB, and every 20 jars in a row cover each size once, so 300 jars come to
        // 3,150 MB.
        const std::size_t bytes = (1 + static_cast<std::size_t>(i) * 7919 % static_cast<std::size_t>(max_mb)) << 20;
        const fs::path jar = mods_dir / fmt::format("jar-{}.jar", i);
        // A seed per jar, so that jars of equal size still differ in content.
        check(bench_files::write_random_file(jar, bytes, static_cast<std::uint64_t>(i) + 1), "write jar");
        total += bytes;
        list += " '" + jar.string() + "'";
    }
    const std::string sha1sum = "sha1sum" + list + " > /dev/null";
    // This untimed pass loads the jars into the page cache; without it the reference alone would
    // pay for any disk reads and the ratio would look too good.
    check(std::system(sha1sum.c_str()) == 0, "warm-up sha1sum");
    const double reference = seconds_of([&] { check(std::system(sha1sum.c_str()) == 0, "sha1sum"); });
    std::vector<cc::UninstallContentPayload> removals;
    for (int i = 0; i < 3; ++i) {
        cc::UninstallContentPayload p;
        p.profile_id = *id;
        // The profile's entries carry hashes counting up from 0, below this range, so no entry
        // matches either.
        p.sha1_hash = fmt::format("{:040x}", 0xdead0000 + i);  // no file carries it: every jar stays
        p.content_type = cc::ContentType::Mod;
        removals.push_back(p);
    }
    const double removal = seconds_of([&] { check(cc::uninstall_contents_from_profile(removals).has_value(), "removal"); });
    printf("%-34s %10s %10s %8s\n", "operation", "ours s", "sha1sum s", "ratio");
    printf("%-34s %10.3f %10.3f %8.3f\n",
           fmt::format("remove 3 hashes, {} jars, {} MB", jars, total >> 20).c_str(), removal, reference,
           removal / reference);
    // The handle held here goes before the shared state is reset, and `manager` refers into that
    // State, so nothing may use it from here on.
    state.reset();
    state::testing::reset_state();
    config::update_custom_game_dir(std::nullopt);
    return 0;
}
