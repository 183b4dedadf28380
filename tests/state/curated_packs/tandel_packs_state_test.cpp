// The curated pack catalogue manager: the start-up load of the cached file of the mode, the
// fetch of "modpacks.json" from a fake launcher API on 127.0.0.1, and the save that replaces
// the file whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "fakes/fake_server.hpp"
#include "fakes/peak_memory.hpp"
#include "fakes/scoped_env.hpp"
#include "integrations/tandel_api.hpp"
#include "state/state_manager.hpp"
#include "state/state_test_support.hpp"
#include "state/curated_packs/tandel_packs_state.hpp"
#include "utils/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
using state::TandelPackManager;
using state_test::read_file;
using state_test::ScopedCapture;
using state_test::TempDir;
using state_test::write_file;

// A catalogue of packs that each hold only their name.
std::string packs_text(std::initializer_list<const char*> ids) {
    // The text is compact JSON, while the manager saves an indented form, so a file that still
    // equals this text has not been rewritten. The empty description is needed because a pack
    // without that field does not read.
    std::string out = R"({"packs":{)";
    bool first = true;
    for (const char* id : ids) {
        if (!first) out += ",";
        first = false;
        out += std::string("\"") + id + R"(":{"displayName":")" + id + R"(","description":""})";
    }
    return out + "}}";
}

// Follows the iteration order of the catalogue, so comparisons with a list check the order of the
// packs as well as their names.
std::vector<std::string> ids(const TandelPackManager::Catalogue& c) {
    std::vector<std::string> out;
    for (const auto& [id, pack] : c.packs) out.push_back(id);
    return out;
}

// Tells a replaced file from an untouched or rewritten one: a rename puts a different inode at the
// path, while writing into the existing file keeps the old one.
ino_t inode(const fs::path& p) {
    struct stat st {};
    // An EXPECT, since the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

class PackCatalogue : public ::testing::Test {
protected:
    void SetUp() override { utils::Endpoints::set("rivedovuzod_launcher_api", server.url("/launcher")); }
    // Endpoints are shared by the whole process. Without the reset, the next test would inherit
    // the address of a server that is gone.
    void TearDown() override { utils::Endpoints::reset(); }

    // The path passed in is always the normal one; the manager works out the experimental file
    // from it and the mode. Nothing is read here, so a test that needs the cached file must call
    // `on_state_ready` itself.
    std::unique_ptr<TandelPackManager> manager(std::optional<bool> experimental) {
        auto m = std::make_unique<TandelPackManager>(dir / "tandel_modpacks.json");
        m->set_mode_source([experimental] { return experimental; });
        return m;
    }
    std::string address() const { return server.url("/launcher/modpacks.json"); }

    TempDir dir;
    fakes::FakeServer server;
    // The built-in base applies unless a test sets the variable.
    fakes::ScopedEnv no_override{"RIVEDOVUZOD_LAUNCHER_API", std::nullopt};
};

TEST_F(PackCatalogue, StartWithoutAFileIsEmptyAndAsksNothing) {
    ScopedCapture log;
    auto m = manager(false);
    // A missing file is a normal first start: it succeeds with an empty catalogue, and neither
    // fetches one nor creates the file.
    ASSERT_TRUE(m->on_state_ready(nullptr));
    EXPECT_EQ(jr::to_text(m->get_config()), R"({"packs":{},"repositories":{}})");
    EXPECT_TRUE(log->has("Tandel packs config file not found at \"" + (dir / "tandel_modpacks.json").string() +
                         "\", using default empty config."));
    EXPECT_TRUE(log->has("TandelPackManager: 0 packs loaded from "));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(fs::exists(dir / "tandel_modpacks.json"));
}

TEST_F(PackCatalogue, ContentThatDoesNotReadStartsEmptyAndStaysOnDisk) {
    struct Case {
        const char* name;
        std::string content;
        std::string reader;  // the reader's message in the error line
    };
    // The columns follow from the content: in "{}" the absence of `packs` is noticed at the
    // closing brace, which is column 2, and an empty file ends at column 0 before any value.
    const std::vector<Case> cases{
        {"empty object", "{}", "missing field `packs` at line 1 column 2"},
        // A write torn inside a German text: the bytes are not UTF-8.
        {"not UTF-8", std::string(R"({"packs":{"p":{"displayName":"Gr)") + "\xc3" + R"(","description":""}}})",
         "stream did not contain valid UTF-8"},
        {"empty file", "", "EOF while parsing a value at line 1 column 0"},
    };
    const fs::path file = dir / "tandel_modpacks.json";
    for (const auto& c : cases) {
        write_file(file, c.content);
        // Taken before the load so that even a rewrite with the same bytes through a rename would
        // show.
        const auto before = inode(file);
        ScopedCapture log;
        auto m = manager(false);
        auto r = m->on_state_ready(nullptr);
        // Content that does not read is logged and replaced by an empty catalogue in memory only,
        // so the start still succeeds.
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_TRUE(m->get_config().packs.empty()) << c.name;
        // The whole list is compared, so a second error line would fail the test as well.
        EXPECT_EQ(log->messages(tandel_logging::Level::Error),
                  std::vector<std::string>{"Failed to parse tandel_modpacks.json at \"" + file.string() + "\": " + c.reader +
                                           ". Returning default empty config."})
            << c.name;
        EXPECT_EQ(read_file(file), c.content) << c.name;
        EXPECT_EQ(inode(file), before) << c.name;
        // The start does not repair the file by fetching; that is left to a later
        // `fetch_and_update_config`.
        EXPECT_EQ(server.request_count(), 0u) << c.name;
    }
    // A file that cannot be read at all fails the start.
    fs::remove(file);
    // A directory at the path exists but cannot be read as a file. This differs from a missing
    // file and from bad content, both of which let the start succeed.
    fs::create_directories(file);
    auto m = manager(false);
    auto r = m->on_state_ready(nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::ErrorKind::Io);
}

// The whole start: a torn cached file costs the catalogue, not the start.
TEST_F(PackCatalogue, ATornCachedFileLetsTheLauncherStart) {
    // The state is shared by the whole process, so it is cleared before the test, and again at its
    // end for the tests that follow.
    state::testing::reset_state();
    const std::string torn = std::string(R"({"packs":{"p":{"displayName":"Gr)") + "\xc3";
    write_file(dir / "tandel_modpacks.json", torn);
    ScopedCapture log;
    state::InitOptions options;
    // The root is the folder holding the torn file, so the manager that the start creates finds it
    // under its usual name.
    options.root = dir.path();
    auto s = state::State::init(nullptr, options);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_TRUE((*s)->tandel_pack_manager->get_config().packs.empty());
    EXPECT_TRUE(log->has("TandelPackManager ready ("));
    EXPECT_EQ(read_file(dir / "tandel_modpacks.json"), torn);
    // The test gives up its own handle first, so that it does not keep the state alive past the
    // reset.
    s->reset();
    state::testing::reset_state();
}

TEST_F(PackCatalogue, TheModeChoosesTheOnlyFileReadAndWritten) {
    write_file(dir / "tandel_modpacks.json", packs_text({"prod"}));
    write_file(dir / "tandel_modpacks_exp.json", packs_text({"exp"}));
    // A mode that is not set at all counts as normal and reads the same file as `false`.
    for (auto [mode, name] : {std::pair{std::optional<bool>(true), "exp"}, std::pair{std::optional<bool>(false), "prod"},
                              std::pair{std::optional<bool>(), "prod"}}) {
        auto m = manager(mode);
        ASSERT_TRUE(m->on_state_ready(nullptr));
        EXPECT_EQ(ids(m->get_config()), std::vector<std::string>{name});
    }
    server.route("GET", "/launcher/modpacks.json", fakes::Response::json(packs_text({"fresh"})));
    auto m = manager(true);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    // Content alone would not show a rewrite with equal bytes, so the inode of the normal file is
    // compared as well.
    const auto prod_inode = inode(dir / "tandel_modpacks.json");
    ASSERT_TRUE(m->fetch_and_update_config(true));
    EXPECT_EQ(read_file(dir / "tandel_modpacks.json"), packs_text({"prod"}));
    EXPECT_EQ(inode(dir / "tandel_modpacks.json"), prod_inode);
    // The fetched catalogue lands in the experimental file, in the indented form that the save
    // writes.
    EXPECT_EQ(read_file(dir / "tandel_modpacks_exp.json"), jr::to_text(m->get_config(), true));
    EXPECT_EQ(state::tandel_packs_path_for(dir.path(), true), dir / "tandel_modpacks_exp.json");
    EXPECT_EQ(state::tandel_packs_path_for(dir.path(), false), dir / "tandel_modpacks.json");
}

TEST_F(PackCatalogue, AFetchReplacesMemoryAndFileByRename) {
    const fs::path file = dir / "tandel_modpacks.json";
    write_file(file, packs_text({"old"}));
    server.route("GET", "/launcher/modpacks.json", fakes::Response::json(packs_text({"a", "b"})));
    auto m = manager(false);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    // Taken after the start, which leaves the file alone, so that a change can only come from the
    // fetch.
    const auto before = inode(file);
    ScopedCapture log;
    auto r = m->fetch_and_update_config(false);
    ASSERT_TRUE(r) << r.error().message();
    // The fetched catalogue takes the place of the old one and is not merged into it: "old" is
    // gone.
    EXPECT_EQ(ids(m->get_config()), (std::vector<std::string>{"a", "b"}));
    // A new inode shows that the file was swapped and not written in place, so a reader of the
    // path finds either the old content or the new, not a half-written mix.
    EXPECT_NE(inode(file), before);
    const std::string saved = read_file(file);
    // `rfind` with position 0 is a test for the start of the text. It pins the two-space
    // indentation and the field order of the saved form.
    EXPECT_EQ(saved.rfind("{\n  \"packs\": {\n    \"a\": {\n      \"displayName\": \"a\",", 0), 0u) << saved;
    EXPECT_EQ(jr::from_text<TandelPackManager::Catalogue>(saved).value(), m->get_config());
    EXPECT_EQ(server.requests_to("/launcher/modpacks.json").size(), 1u);
    EXPECT_TRUE(log->has("Successfully fetched 2 packs definitions from API."));
    EXPECT_TRUE(log->has("Successfully updated and saved Tandel packs config from API."));
}

TEST_F(PackCatalogue, AFailedFetchChangesNeitherMemoryNorFile) {
    const fs::path file = dir / "tandel_modpacks.json";
    write_file(file, packs_text({"old"}));
    // Started only to obtain an address and then stopped, so its port refuses connections while
    // the fixture's own server keeps serving the other cases.
    fakes::FakeServer closed;
    const std::string closed_base = closed.url("/launcher");
    closed.stop();
    struct Case {
        const char* name;
        std::optional<fakes::Response> answer;  // none: the closed port
        std::string error;                      // the whole message, or its start with "..."
    };
    // The columns can be counted: the closing brace of `{"pack":{}}` is character 11, and the
    // brace that closes pack "p" is character 33. One pack without a description is enough to
    // refuse the whole catalogue.
    const std::vector<Case> cases{
        {"503", fakes::Response::text("down", 503), "Other error: " + address() + " answered 503 Service Unavailable"},
        {"not JSON", fakes::Response::text("<html>oops</html>"),
         "Other error: Failed to parse " + address() + ": expected value at line 1 column 1"},
        {"not a catalogue", fakes::Response::json(R"({"pack":{}})"),
         "Other error: Failed to parse " + address() + ": missing field `packs` at line 1 column 11"},
        {"a malformed pack", fakes::Response::json(R"({"packs":{"p":{"displayName":"P"}}})"),
         "Other error: Failed to parse " + address() + ": missing field `description` at line 1 column 33"},
        {"closed port", std::nullopt, "Other error: Failed to reach " + closed_base + "/modpacks.json: ..."},
    };
    // One manager goes through all the cases, so "old" has to survive each failure and not just
    // the first.
    auto m = manager(false);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    for (const auto& c : cases) {
        if (c.answer) {
            // Set again for each case with an answer, so that the result does not depend on
            // whether the closed address was used before it.
            utils::Endpoints::set("rivedovuzod_launcher_api", server.url("/launcher"));
            server.route("GET", "/launcher/modpacks.json", *c.answer);
        } else {
            utils::Endpoints::set("rivedovuzod_launcher_api", closed_base);
        }
        ScopedCapture log;
        auto r = m->fetch_and_update_config(false);
        ASSERT_FALSE(r) << c.name;
        const std::string message = r.error().message();
        // The end of a connection error is worded by the system, so only the text before the three
        // dots is compared.
        if (c.error.ends_with("..."))
            EXPECT_EQ(message.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << c.name << ": " << message;
        else
            EXPECT_EQ(message, c.error) << c.name;
        EXPECT_EQ(log->messages(tandel_logging::Level::Error),
                  std::vector<std::string>{"Failed to fetch Tandel packs config from API: " + message})
            << c.name;
        // Memory and file are checked separately, since a fetch that failed halfway could have
        // changed one and not the other.
        EXPECT_EQ(ids(m->get_config()), std::vector<std::string>{"old"}) << c.name;
        EXPECT_EQ(read_file(file), packs_text({"old"})) << c.name;
    }
}

TEST_F(PackCatalogue, TheAddressFollowsTheVariableAndOnlySafeBasesAreAsked) {
    server.route("GET", "/launcher/modpacks.json", fakes::Response::json(packs_text({"builtin"})));
    server.route("GET", "/elsewhere//modpacks.json", fakes::Response::json(packs_text({"slash"})));
    // There is no start-up load here: a fetch does not need one. The single manager also shows
    // that the address is worked out anew at each fetch, since it follows the variable as the
    // blocks below change it.
    auto m = manager(false);
    {
        // An empty variable is no variable.
        fakes::ScopedEnv empty("RIVEDOVUZOD_LAUNCHER_API", "");
        ASSERT_TRUE(m->fetch_and_update_config(false));
        EXPECT_EQ(ids(m->get_config()), std::vector<std::string>{"builtin"});
    }
    {
        // Taken as it is: a trailing slash gives two.
        fakes::ScopedEnv slash("RIVEDOVUZOD_LAUNCHER_API", server.url("/elsewhere/"));
        ASSERT_TRUE(m->fetch_and_update_config(false));
        EXPECT_EQ(ids(m->get_config()), std::vector<std::string>{"slash"});
        EXPECT_EQ(server.requests_to("/elsewhere//modpacks.json").size(), 1u);
    }
    // The earlier fetches are forgotten, so the count of zero at the end covers exactly the
    // refused bases.
    server.clear_requests();
    for (const std::string base : {"http://example.invalid/launcher", "ftp://127.0.0.1/launcher", "launcher"}) {
        fakes::ScopedEnv plain("RIVEDOVUZOD_LAUNCHER_API", base);
        auto r = m->fetch_and_update_config(false);
        ASSERT_FALSE(r) << base;
        EXPECT_EQ(r.error().message(), "Other error: Failed to reach " + base +
                                           "/modpacks.json: refused, the catalogue is fetched over https only")
            << base;
        // A refused address leaves the catalogue of the last good fetch in place.
        EXPECT_EQ(ids(m->get_config()), std::vector<std::string>{"slash"});
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PackCatalogue, AFailedSaveKeepsTheNewCatalogueInMemory) {
    server.route("GET", "/launcher/modpacks.json", fakes::Response::json(packs_text({"new"})));
    // A folder that is not empty stands where the file should go, so the rename onto it fails. The
    // inner folder also shows later that the save removed nothing to make room.
    fs::create_directories(dir / "tandel_modpacks.json" / "occupied");
    ScopedCapture log;
    // `on_state_ready` is left out because it would fail on the folder, as a path that cannot be
    // read does.
    auto m = manager(false);
    // Memory is replaced before the file is saved. An error from this call therefore does not mean
    // that nothing changed; only a failed fetch leaves the old catalogue in place.
    auto r = m->fetch_and_update_config(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), error::ErrorKind::Io);
    EXPECT_EQ(ids(m->get_config()), std::vector<std::string>{"new"});
    EXPECT_TRUE(log->has("Fetched config from API, but failed to save it: IO error: "));
    EXPECT_TRUE(fs::is_directory(dir / "tandel_modpacks.json" / "occupied"));

    // A missing folder is made by the save.
    auto nested = std::make_unique<TandelPackManager>(dir / "deeper" / "tandel_modpacks.json");
    nested->set_mode_source([] { return std::optional<bool>(false); });
    // Sets the catalogue in memory only; the file appears with `save_config`.
    nested->set_config(m->get_config());
    ScopedCapture saved_log;
    ASSERT_TRUE(nested->save_config());
    EXPECT_TRUE(saved_log->has("Created directory for tandel packs config: \"" + (dir / "deeper").string() + "\""));
    EXPECT_EQ(read_file(dir / "deeper" / "tandel_modpacks.json"), jr::to_text(m->get_config(), true));
}

// A catalogue of one pack whose description fills it to `size` bytes, made piece by piece
// while it is sent or written, never held whole.
struct SizedCatalogue {
    static constexpr std::string_view head = R"({"packs":{"big":{"displayName":"big","description":")";
    static constexpr std::string_view tail = R"("}}})";
    // Must be at least 56: the head takes 52 bytes and the tail 4. With a smaller value the two
    // would overlap, and below 4 the start of the tail would wrap around, as the type is unsigned.
    std::uint64_t size;
    // Writes the bytes from `offset` to `offset + length` of the text, without state, so the
    // pieces can be asked for in any order. The filler goes in first, and the parts of head and
    // tail that fall into the window are laid over it. The window must not reach past `size`, or
    // the tail would be read beyond its end.
    void fill(std::uint64_t offset, char* out, std::size_t length) const {
        std::memset(out, 'x', length);
        // A window that starts inside the head takes the rest of it: from offset 50 only head[50]
        // and head[51] are copied, to out[0] and out[1]. From offset 52 on the loop does not run.
        for (std::uint64_t at = offset; at < std::min<std::uint64_t>(head.size(), offset + length); ++at)
            out[at - offset] = head[at];
        // With a size of 100 the tail starts at 96, so a window of 10 bytes from offset 90 gets it
        // at out[6] to out[9]. A window that ends before the tail skips the loop.
        for (std::uint64_t at = std::max(offset, size - tail.size()); at < offset + length; ++at)
            out[at - offset] = tail[at - (size - tail.size())];
    }
    fakes::Response response(bool chunked) const {
        fakes::Response r;
        r.content_type = "application/json";
        r.chunked = chunked;
        r.chunk_size = 64 * 1024;
        // The lambda keeps a copy of the object, because the tests call this on a temporary that
        // is gone by the time the server sends the body.
        r.generated = fakes::Response::Generated{size, [*this](std::uint64_t offset, char* out, std::size_t length) {
                                                     fill(offset, out, length);
                                                 }};
        return r;
    }
    void write_to(const fs::path& file) const {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::vector<char> piece(1 << 20);
        for (std::uint64_t at = 0; at < size; at += piece.size()) {
            // The last piece is cut to what is left, which keeps `fill` within the size. For
            // 33554433 bytes that is 32 full pieces and one of a single byte, with the tail split
            // 3 to 1 between the last two.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
            fill(at, piece.data(), n);
            out.write(piece.data(), static_cast<std::streamsize>(n));
        }
    }
};

// An answer past the cap (74 MB, as the service once sent) is refused as it arrives, announced
// or not: the error names the cap, the memory grows by no more than the cap, and the catalogue
// in memory and the cached file stay the old ones.
TEST_F(PackCatalogue, AnAnswerPastTheCapIsRefusedAndTheOldCatalogueStays) {
    constexpr std::uint64_t kCap = integrations::tandel_api::kMaxLauncherDocumentBytes;
    const fs::path file = dir / "tandel_modpacks.json";
    write_file(file, packs_text({"old"}));
    auto m = manager(false);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    // Both ways of sending are needed: with an announced length the size is known from the
    // headers, while a chunked body shows it only by counting what arrives.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked, no length announced" : "length announced");
        server.route("GET", "/launcher/modpacks.json", SizedCatalogue{74'000'000}.response(chunked));
        ScopedCapture log;
        // Made after the manager has loaded and right before the fetch, so the growth read below
        // belongs to the fetch.
        peak_memory::Growth growth;
        auto r = m->fetch_and_update_config(false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "Other error: Failed to parse " + address() + ": the answer is larger than 32 MiB (33554432 bytes)");
        // What came is held up to the cap while it grows.
        EXPECT_LT(growth.kib(), static_cast<long>(3 * kCap / 1024));
        EXPECT_TRUE(log->has("Failed to fetch Tandel packs config from API: " + r.error().message()));
        EXPECT_EQ(ids(m->get_config()), std::vector<std::string>{"old"});
        EXPECT_EQ(read_file(file), packs_text({"old"}));
    }

    // Just under the cap, with room for the saved file's indentation: taken, saved, read back.
    server.route("GET", "/launcher/modpacks.json", SizedCatalogue{kCap - 1000}.response(false));
    // 33553432 bytes arrive. The saved text is longer by its line breaks and indentation, and
    // these must fit into the 1000 spare bytes, or the next start would refuse the file that this
    // fetch wrote.
    ASSERT_TRUE(m->fetch_and_update_config(false));
    EXPECT_EQ(ids(m->get_config()), std::vector<std::string>{"big"});
    // A second manager has nothing in memory, so "big" can only come from the saved file.
    auto next = manager(false);
    ASSERT_TRUE(next->on_state_ready(nullptr));
    EXPECT_EQ(ids(next->get_config()), std::vector<std::string>{"big"});
}

// The cached file is read with the same cap: a larger one (an older launcher saved whatever
// came) is content that does not read, left on disk; the start goes on with no catalogue.
TEST_F(PackCatalogue, ACachedFilePastTheCapIsNotReadWhole) {
    const fs::path file = dir / "tandel_modpacks.json";
    // One byte past the cap is the smallest size that is refused. The text is a well-formed
    // catalogue, so only its size can be the reason.
    SizedCatalogue{integrations::tandel_api::kMaxLauncherDocumentBytes + 1}.write_to(file);
    ScopedCapture log;
    peak_memory::Growth growth;
    auto m = manager(false);
    ASSERT_TRUE(m->on_state_ready(nullptr));
    // The limit is 8 MiB, a quarter of the cap. Reading the file up to the cap before refusing it
    // would already break this, so the bound is much tighter than the one for a fetched answer.
    EXPECT_LT(growth.kib(), 8 * 1024);
    EXPECT_TRUE(m->get_config().packs.empty());
    EXPECT_EQ(log->messages(tandel_logging::Level::Error),
              std::vector<std::string>{"Failed to parse tandel_modpacks.json at \"" + file.string() +
                                       "\": the file is larger than 32 MiB (33554432 bytes). Returning default empty "
                                       "config."});
    // The size is unchanged, so the refused file was neither cut short nor replaced by an empty
    // catalogue.
    EXPECT_EQ(fs::file_size(file), integrations::tandel_api::kMaxLauncherDocumentBytes + 1);
}

}  // namespace
