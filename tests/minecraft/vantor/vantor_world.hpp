#pragma once
// The companion client's test ground: a launcher State in a temporary root (game folder
// "<root>/game") with its events recorded, a fake on 127.0.0.1 serving the launcher API's
// "orvel.json" and the release packages, release zips whose "vantor-prepare" and
// "vantor-client" are shell scripts, and a fake JDK folder.
//
// The scripts are steered by the environment the launcher passes on:
// - vantor-prepare: appends its arguments, JAVA_HOME and PATH to $PREP_LOG; prints $PREP_LINES
//   lines "line <n>" (default 3); with $PREP_FLOOD first an invalid UTF-8 line and 1 MiB
//   without a line end; writes $PREP_STDERR to standard error; a main pass writes the
//   resources file of the version named by its server jar; exits with $PREP_EXIT (default 0).
// - vantor-client: records its arguments (one per line), the working folder,
//   VANTOR_TELEMETRY_URL and, after "--session-stdin", its whole standard input into
//   "client-record.*" files of its working folder, "client-record.done" last; then runs until
//   "client-release" appears there (at most a minute), so the test sees it as a live game.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/install_fixture.hpp"
#include "fakes/recording_sink.hpp"
#include "fakes/scoped_env.hpp"
#include "minecraft/install/pipeline_fixture.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "utils/endpoints.hpp"
#include "utils/hash_utils.hpp"

namespace vantor_test {

namespace fs = std::filesystem;

inline const std::string kPrepareScript = R"(#!/bin/sh
seen_path="$PATH"
export PATH="$PATH:/usr/bin:/bin"
if [ -n "$PREP_LOG" ]; then
  { printf 'ARGS'; for a in "$@"; do printf ' %s' "$a"; done; printf '\n'
    printf 'JAVA_HOME=%s\nPATH=%s\n' "$JAVA_HOME" "$seen_path"; } >> "$PREP_LOG"
fi
root=; jar=; prev=
for a in "$@"; do
  [ "$prev" = "--root" ] && root="$a"
  [ "$prev" = "--server-jar" ] && jar="$a"
  prev="$a"
done
if [ -n "$PREP_FLOOD" ]; then
  printf 'bad \377\376 line\n'
  head -c 1048576 /dev/zero | tr '\000' 'x'
  printf '\n'
fi
if [ -n "$PREP_LONG" ]; then
  printf 'a'
  yes 'é' | head -n "$PREP_LONG" | tr -d '\n'
  printf '\n'
fi
i=1
while [ "$i" -le "${PREP_LINES:-3}" ]; do echo "line $i"; i=$((i+1)); done
[ -n "$PREP_STDERR" ] && printf '%s\n' "$PREP_STDERR" >&2
if [ "$1" = "--prepare" ] && [ "${PREP_EXIT:-0}" = 0 ]; then
  id=$(basename "$jar" .jar); id=${id#server-}
  mkdir -p "$root/.local/vantor-client/$id"
  echo '{}' > "$root/.local/vantor-client/$id/vantor-resources.json"
fi
exit "${PREP_EXIT:-0}"
)";

inline const std::string kClientScript = R"(#!/bin/sh
out="$PWD/client-record"
: > "$out.args"
last=
for a in "$@"; do printf '%s\n' "$a" >> "$out.args"; last="$a"; done
pwd > "$out.cwd"
printf '%s' "${VANTOR_TELEMETRY_URL-unset}" > "$out.telemetry"
if [ "$last" = "--session-stdin" ]; then cat > "$out.input"; fi
: > "$out.done"
i=0
while [ ! -e "$PWD/client-release" ] && [ "$i" -lt 600 ]; do sleep 0.1; i=$((i+1)); done
)";

inline std::string info_json(const std::string& vantor, const std::optional<std::string>& resources = std::nullopt) {
    nlohmann::json info{{"vantor", vantor}};
    if (resources) info["resources"] = *resources;
    return info.dump();
}

// A release package: the two scripts (0755 as zip tools record them), the key file, and
// whatever else the test adds.
inline std::string release_zip(const std::string& vantor = "v1", std::vector<install_fixture::ZipEntry> extra = {}) {
    std::vector<install_fixture::ZipEntry> entries = {
        {"vantor-prepare", kPrepareScript, 0755}, {"vantor-client", kClientScript, 0644}, {"rivedovuzod-orvel.json", info_json(vantor), 0644}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return install_fixture::make_zip_entries(entries);
}

class VantorWorld {
public:
    VantorWorld() {
        state::testing::reset_state();
        state_test::write_file(root / "launcher_config.json",
                               nlohmann::json{{"custom_game_directory", game_dir().string()}}.dump());
        st = pipeline_test::init_state(root.path(), sink);
        if (!st) ADD_FAILURE() << "no State";
        utils::Endpoints::set("rivedovuzod_launcher_api", server.url("/launcher"));
        fs::create_directories(jdk / "bin");
        state_test::write_file(jdk / "bin" / "java", "#!/bin/sh\n");
    }
    ~VantorWorld() {
        if (st) {
            EXPECT_TRUE(st->background().wait_idle(std::chrono::seconds(30)));
        }
        utils::Endpoints::reset();
        st.reset();
        state::testing::reset_state();
        config::update_custom_game_dir(std::nullopt);
    }

    fs::path game_dir() const { return root.path() / "game"; }
    fs::path meta_dir() const { return game_dir(); }
    fs::path companion_root() const { return meta_dir() / "vantor"; }

    // Serves "orvel.json" naming `version` with `zip` as this system's package (at
    // "/packages/<version>.zip"); `change` edits the manifest before it is served.
    nlohmann::json serve_release(const std::string& version, const std::string& zip,
                                 const std::function<void(nlohmann::json&)>& change = {}) {
        const std::string path = "/packages/" + version + ".zip";
        server.route("GET", path, fakes::Response::bytes(zip));
        const nlohmann::json package{{"url", server.url(path)},
                                     {"sha256", utils::hash_utils::calculate_sha256_from_bytes(zip)},
                                     {"size", zip.size()}};
        nlohmann::json manifest{{"version", version},
                                {"vantor", "vantor-" + version},
                                {"url", "https://windows.invalid/package.zip"},
                                {"sha256", "00"},
                                {"size", 1},
                                {"platforms", {{"linux-x86_64", package}}}};
        if (change) change(manifest);
        server.route("GET", "/launcher/orvel.json", fakes::Response::json(manifest.dump()));
        return manifest;
    }
    // A release folder as an earlier installation left it.
    fs::path put_installed(const std::string& version, const std::string& marker = "digest",
                           const std::string& info = info_json("v1")) {
        const fs::path folder = companion_root() / version;
        fs::create_directories(folder);
        state_test::write_file(folder / ".installed", marker);
        state_test::write_file(folder / "rivedovuzod-orvel.json", info);
        return folder;
    }
    int requests_to(const std::string& path) const {
        int n = 0;
        for (const auto& r : server.requests())
            if (r.path == path) ++n;
        return n;
    }
    // The events sent so far, parsed; of one type when given.
    std::vector<nlohmann::json> events(const std::string& type = "") const {
        std::vector<nlohmann::json> out;
        for (const auto& e : sink->events()) {
            auto j = nlohmann::json::parse(e.json);
            if (type.empty() || j.value("event_type", "") == type) out.push_back(std::move(j));
        }
        return out;
    }

    state_test::ScopedCapture log;
    state_test::TempDir root;
    fakes::ScopedEnv no_api_override{"RIVEDOVUZOD_LAUNCHER_API", std::nullopt};
    fakes::FakeServer server;
    std::shared_ptr<fakes::RecordingSink> sink = std::make_shared<fakes::RecordingSink>();
    std::shared_ptr<state::State> st;
    fs::path jdk = root.path() / "jdk";
    base::Uuid profile_id = base::Uuid::new_v4();
};

inline mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace vantor_test
