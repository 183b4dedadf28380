// Headless: the embedded asset table on the UI folder it was packed from, the page policy,
// the window access table, the opener's rules, the asset scheme's file serving and the
// bridge's message checks.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "fakes/recording_app_handle.hpp"
#include "main/app_config.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_table.hpp"
#include "main/embedded_assets.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/asset_table.hpp"
#include "shell/bridge.hpp"
#include "shell/content_type.hpp"
#include "shell/opener.hpp"
#include "shell/plugin.hpp"
#include "shell/security_policy.hpp"
#include "tandel_logging/log.hpp"
#include "test_paths.hpp"
#include "utils/endpoints.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Binary mode keeps the bytes as they are on disk, which matters because callers compare them with
// decoded table entries and hash them. A file that can't be opened gives an empty string rather
// than an error, so a caller that needs to tell the two apart must check for emptiness itself.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a script hash in the quoted form a content security policy uses. A SHA-256 digest is 32
// bytes, which base64 turns into 44 characters; with the 8 characters of the prefix and the
// closing quote the token is 53 long, the length the policy test expects.
std::string sha256_token(const std::string& raw) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), digest);
    // EVP_EncodeBlock also writes a terminating NUL, so the 44 characters need 45 bytes here. Its
    // return value leaves the NUL out, which is why n can be used directly as the string length.
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Loads the table linked into the test program. A blob that fails to load is recorded as a test
// failure, and the caller then gets an empty table instead of undefined behaviour from reading an
// empty result.
shell::AssetTable embedded() {
    auto table = shell::AssetTable::from_blob(app::embedded_asset_blob());
    EXPECT_TRUE(table.has_value());
    return table.value_or(shell::AssetTable{});
}

// Keeps the log records in memory so that a test can count them. It is installed through
// set_logger, and readers must take the same mutex as log does before they touch the records.
class CaptureLogger final : public tandel_logging::Logger {
public:
    // Accepting each level and target lets debug records through; the fallback counts in the
    // serving test are taken from those.
    bool enabled(tandel_logging::Level, std::string_view) const override { return true; }
    void log(const tandel_logging::Record& r) override {
        std::lock_guard lock(mutex);
        // The target and message are copied into strings of their own, so a stored record doesn't
        // depend on the caller's text after log returns.
        records.push_back({r.level, std::string(r.target), std::string(r.message)});
    }
    struct Rec {
        tandel_logging::Level level;
        std::string target, message;
    };
    std::mutex mutex;
    std::vector<Rec> records;
};

// A folder that lives as long as the test's scope. Anything that refers to its path, such as the
// deny list lambdas below, has to be declared after it so that it is destroyed first.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        // Two random draws go into the name so that test runs in parallel are unlikely to share a
        // folder; create_directories would not complain about one that already exists.
        path = fs::temp_directory_path() / ("tdx-shell-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
        // Resolves links in the temporary folder's own path. The tests compare paths as text and
        // against resolved targets, and a linked temporary folder would otherwise make equal
        // places look different.
        path = fs::canonical(path);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form doesn't report a failed removal by throwing, which in a destructor
        // would end the whole test program.
        fs::remove_all(path, ec);
    }
};

// ---- the asset table ----

TEST(AssetTable, EveryFileOfTheUiFolderDecodesByteExact) {
    const auto table = embedded();
    // Counts the files on disk so the size check after the loop can prove the other direction too:
    // the loop shows that no file is missing from the table, and equal counts show that the table
    // holds nothing extra.
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(TDX_UI_DIR)) {
        if (!item.is_regular_file()) continue;
        ++files;
        // A table key is the path relative to the UI folder, with forward slashes and a leading
        // slash, so icons/a.svg below the folder becomes /icons/a.svg.
        const std::string key = "/" + fs::relative(item.path(), TDX_UI_DIR).generic_string();
        auto entry = table.find(key);
        ASSERT_TRUE(entry.has_value()) << key;
        auto decoded = shell::AssetTable::decode(*entry);
        ASSERT_TRUE(decoded.has_value()) << key;
        EXPECT_EQ(*decoded, read_file(item.path())) << key;
    }
    EXPECT_EQ(table.size(), files);
    EXPECT_FALSE(table.find("/Index.html").has_value());  // byte-for-byte keys
}

TEST(AssetTable, RejectsABrokenBlob) {
    EXPECT_FALSE(shell::AssetTable::from_blob({}).has_value());
    const auto blob = app::embedded_asset_blob();
    // A blob cut off after 60 bytes keeps its true beginning, so the refusal has to come from
    // noticing the missing rest, not from a wrong start.
    EXPECT_FALSE(shell::AssetTable::from_blob(blob.first(60)).has_value());
    std::vector<std::byte> copy(blob.begin(), blob.end());
    // Changes only the first byte and leaves the length right, which is the opposite case to the
    // truncated blob above.
    copy[0] = std::byte{'X'};
    EXPECT_FALSE(shell::AssetTable::from_blob(copy).has_value());
}

TEST(AssetTable, ServingRulesFallBackToTheMainPage) {
    const auto table = embedded();
    const auto policy = app::content_security_policy();
    auto logger = std::make_shared<CaptureLogger>();
    tandel_logging::set_logger(logger);
    struct Case {
        std::string path, key;
        // How many debug records the lookup is expected to write, one for each fallback it takes.
        // A direct hit writes none, /index needs one step to reach /index.html, and /missing.png
        // goes through three before it ends at the main page.
        std::size_t fallbacks;
    };
    // The rows also fix what happens before the lookup: an empty path means the main page, a
    // trailing slash is dropped, and percent escapes are decoded, so %2E finds the key with a dot.
    // None of these counts as a fallback.
    for (const Case& c : std::vector<Case>{{"/", "/index.html", 0},
                                           {"", "/index.html", 0},
                                           {"/index", "/index.html", 1},
                                           {"/updater", "/updater.html", 1},
                                           {"/updater.html/", "/updater.html", 0},
                                           {"/icons/curseforge%2Esvg", "/icons/curseforge.svg", 0},
                                           {"/missing.png", "/index.html", 3}}) {
        {
            // The lock sits in its own block because serving logs on this thread and the logger
            // takes the same mutex. Holding it across the call below would lock a non-recursive
            // mutex twice.
            std::lock_guard lock(logger->mutex);
            logger->records.clear();
        }
        auto served = shell::serve_app_request(table, policy, c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        std::lock_guard lock(logger->mutex);
        std::size_t debug = 0;
        // Other parts may log during the call as well, so only debug records of the asset table's
        // own target are counted.
        for (const auto& r : logger->records)
            if (r.target == "shell::asset_table" && r.level == tandel_logging::Level::Debug) ++debug;
        EXPECT_EQ(debug, c.fallbacks) << c.path;
    }
    // Puts the logger out of use once the counting is done, so later requests and later tests
    // don't write into this one.
    tandel_logging::set_logger(nullptr);
    // The missing path's records name it and each fallback.
    auto served = shell::serve_app_request(table, policy, "/missing.png");
    // Compares the content as well as the key: a missing path has to deliver the real bytes of the
    // main page, not just its name.
    EXPECT_EQ(served->body, read_file(fs::path(TDX_UI_DIR) / "index.html"));
}

TEST(AssetTable, ContentTypesByExtensionAndLeadingBytes) {
    const auto table = embedded();
    const auto policy = app::content_security_policy();
    for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
             {"/index.html", "text/html"},
             {"/assets/main-fixture.js", "text/javascript"},
             {"/assets/globals-fixture.css", "text/css"},
             {"/icons/curseforge.svg", "image/svg+xml"},
             {"/fonts/OFL-fixture.txt", "text/plain"},
             {"/logo.png", "image/png"}}) {
        if (!table.find(path)) continue;  // a build of the real UI carries other names
        auto served = shell::serve_app_request(table, policy, path);
        ASSERT_TRUE(served.has_value()) << path;
        EXPECT_EQ(served->content_type, type) << path;
        // The security policy goes out with HTML pages and with no other type in this list, so a
        // script, style sheet or image must come back without one.
        EXPECT_EQ(served->csp.has_value(), type == "text/html") << path;
    }
    using namespace std::string_view_literals;
    // The sv suffix is needed because these samples contain NUL bytes. Built from a plain pointer,
    // the view would end at the first NUL, and the samples that begin with one would be empty.
    EXPECT_EQ(shell::content_type_for("/fonts/x.woff2", "wOF2\0\1\0\0"sv), "font/woff2");
    EXPECT_EQ(shell::content_type_for("/fonts/smallcaps.ttf", "\0\1\0\0\0\x10"sv), "font/ttf");
    EXPECT_EQ(shell::content_type_for("/a.jpeg", "\xff\xd8\xff\xe0"sv), "image/jpeg");
    EXPECT_EQ(shell::content_type_for("/a.gif", "GIF89a"sv), "image/gif");
    // The path has no extension, so the type must come from the leading bytes. The literal is
    // split because f is a hex digit: written in one piece, the escape would run on into the first
    // letter of ftyp.
    EXPECT_EQ(shell::content_type_for("/clip", "\0\0\0\x18" "ftypmp42"sv), "video/mp4");
    // Neither the extension nor the bytes are recognised here, which gives the generic binary
    // type.
    EXPECT_EQ(shell::content_type_for("/x.bin", "\1\2\3"sv), "application/octet-stream");
}

// The real UI's table as the program links it (ui/dist packed by the build): the font files
// under the keys the style sheet names, each family's licence beside them, and every face
// swapping in once its file is there. The maker's two fonts are not carried, so no face names them.
TEST(AssetTable, TheRealUiCarriesItsFontsAndTheirLicences) {
    // The macro is an empty string when the build packs no real UI. Skipping keeps that visible in
    // the test report, where an early return would count as a pass.
    if (std::string_view(TDX_REAL_UI_BLOB).empty()) GTEST_SKIP() << "this tree packs no ui/dist";
    const std::string raw = read_file(TDX_REAL_UI_BLOB);
    ASSERT_FALSE(raw.empty()) << TDX_REAL_UI_BLOB;
    const auto table = shell::AssetTable::from_blob(std::as_bytes(std::span(raw.data(), raw.size())));
    ASSERT_TRUE(table.has_value());
    const auto policy = app::content_security_policy();

    struct Family {
        std::string key, name;
        // A family can be carried without being used: its files and licence must still be in the
        // table, but no face may name them. Sora is the one such family here.
        bool declared;  // named by a face of the style sheet
    };
    const std::vector<Family> families{
        {"inter", "Inter", true},
        {"archivo", "Archivo", true},
        {"jetbrainsmono", "JetBrains Mono", true},
        {"sora", "Sora", false},
    };
    // Collects the text of the style sheets under /assets/ that declare a font face. The names of
    // the built files aren't fixed, so the loop goes through the table by index and picks them by
    // folder and extension.
    std::string sheet;
    for (std::size_t i = 0; i < table->size(); ++i) {
        const auto entry = table->entry(i);
        if (!entry.key.starts_with("/assets/") || !entry.key.ends_with(".css")) continue;
        auto text = shell::AssetTable::decode(entry);
        ASSERT_TRUE(text.has_value()) << entry.key;
        if (text->find("@font-face") != std::string::npos) sheet += *text;
    }
    // Without this check a UI with no font faces would pass the loop over the faces below without
    // testing anything.
    ASSERT_FALSE(sheet.empty()) << "no style sheet declares a font face";
    // Each face as the minified sheet writes it: "@font-face{...}".
    std::vector<std::string> faces;
    // Cuts each face from its keyword up to the next closing brace. This works because a font-face
    // block holds no nested braces, and searching on from at + 1 keeps the loop from finding the
    // same one again.
    for (std::size_t at = sheet.find("@font-face"); at != std::string::npos; at = sheet.find("@font-face", at + 1))
        faces.push_back(sheet.substr(at, sheet.find('}', at) - at));
    for (const auto& face : faces) EXPECT_NE(face.find("font-display:swap"), std::string::npos) << face;

    for (const auto& f : families) {
        // Four families with two ranges each make eight font files, for example
        // /fonts/inter-latin.woff2 and /fonts/inter-latin-ext.woff2.
        for (const std::string range : {"latin", "latin-ext"}) {
            const std::string key = "/fonts/" + f.key + "-" + range + ".woff2";
            auto served = shell::serve_app_request(*table, policy, key);
            ASSERT_TRUE(served.has_value()) << key;
            EXPECT_EQ(served->key, key);  // not the main page of a miss
            EXPECT_EQ(served->content_type, "font/woff2") << key;
            // The closing parenthesis and the extension are part of the search text, so the latin
            // key can't match the latin-ext face. The family's name must stand in the same face,
            // which catches a file listed under the wrong family.
            const auto named = std::ranges::count_if(faces, [&](const std::string& face) {
                return face.find("url(" + key + ")") != std::string::npos && face.find(f.name) != std::string::npos;
            });
            EXPECT_EQ(named, f.declared ? 1 : 0) << key;
        }
        const std::string licence = "/fonts/OFL-" + f.key + ".txt";
        auto served = shell::serve_app_request(*table, policy, licence);
        ASSERT_TRUE(served.has_value()) << licence;
        EXPECT_EQ(served->key, licence);
        EXPECT_EQ(served->content_type, "text/plain");
        EXPECT_NE(served->body.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos) << licence;
        EXPECT_NE(served->body.find(f.name), std::string::npos) << licence;
    }
    // Looks in the table itself instead of serving the path, since serving a missing path answers
    // with the main page and would hide the absence.
    for (const std::string missing : {"/fonts/minecraft.woff2", "/fonts/smallcaps.ttf"}) {
        EXPECT_FALSE(table->find(missing).has_value()) << missing;
        EXPECT_EQ(sheet.find(missing), std::string::npos) << missing;
    }
}

TEST(AssetTable, EveryPageCarriesTheExactPolicyWithEveryScriptHashAndNoNonce) {
    const auto table = embedded();
    const auto policy = app::content_security_policy();
    std::vector<std::string> hashes;
    std::vector<std::string> pages;
    for (const auto& item : fs::recursive_directory_iterator(TDX_UI_DIR)) {
        if (!item.is_regular_file()) continue;
        const std::string ext = item.path().extension().string();
        // Both script extensions are hashed from the files on disk, so the expected hashes don't
        // come from the table under test.
        if (ext == ".js" || ext == ".mjs") hashes.push_back(sha256_token(read_file(item.path())));
        if (ext == ".html") pages.push_back("/" + fs::relative(item.path(), TDX_UI_DIR).generic_string());
    }
    // Directory iteration has no fixed order, while the policy is compared as one exact string.
    // The hashes therefore have to be in sorted order on both sides.
    std::sort(hashes.begin(), hashes.end());
    // Compares counts before the text. The list on disk isn't reduced to unique hashes, so two
    // script files with the same content would have to appear twice in the table as well.
    ASSERT_EQ(table.script_hashes().size(), hashes.size());
    std::string script_src = "script-src 'self'";
    for (const auto& h : hashes) {
        EXPECT_EQ(h.size(), 53u);
        script_src += " " + h;
    }
    // Written out in full so that a change to any allowed source shows up here. Directives and
    // sources keep the order of the policy, and script-src comes last because it is put together
    // when the page is served.
    const std::string expected =
        "connect-src 'self' asset: asset://localhost data: https://api.iconify.design https://*.modrinth.com "
        "https://sessionserver.mojang.com https://api.rivedovuzod.com; "
        "img-src 'self' asset: asset://localhost https://*.modrinth.com https://cdn.modrinth.com "
        "https://api.rivedovuzod.com https://textures.minecraft.net http://textures.minecraft.net https://crafatar.com "
        "https://media.forgecdn.net data: https://api.qrserver.com https://i.ytimg.com https://img.youtube.com "
        "https://*.githubusercontent.com https://raw.github.com https://i.imgur.com https://*.imgur.com "
        "https://discord.com https://cdn.discordapp.com https://*.gitlab.io https://gitlab.com https://mc-heads.net "
        "https://*.mc-heads.net https://wsrv.nl https://i.ibb.co https://github.com https://avatars.githubusercontent.com "
        "https://reforged.gg https://minotar.net; "
        "frame-src 'self' https://www.youtube.com https://www.youtube-nocookie.com https://player.vimeo.com "
        "https://api.rivedovuzod.com; "
        "style-src 'self' 'unsafe-inline'; default-src 'self' ipc: ipc://localhost; "
        "media-src 'self' asset: asset://localhost blob: data:; " +
        script_src;
    for (const auto& page : pages) {
        auto served = shell::serve_app_request(table, policy, page);
        ASSERT_TRUE(served.has_value()) << page;
        ASSERT_TRUE(served->csp.has_value()) << page;
        EXPECT_EQ(*served->csp, expected) << page;
        EXPECT_EQ(served->csp->find("nonce"), std::string::npos);
        // An empty list means a known page with no hashes of its own. That differs from having no
        // value, which is the answer for the image at the end of this test.
        EXPECT_EQ(table.page_hashes(page), std::vector<std::string_view>{}) << page;
    }
    // Six directives, not seven: the configured policy has no script-src, and the seventh in the
    // served text is added from the hashes. Index 1 below is img-src, so the order of the policy
    // counts here too.
    EXPECT_EQ(policy.size(), 6u);
    EXPECT_EQ(policy[1].sources.size(), 30u);
    EXPECT_FALSE(table.page_hashes("/logo.png").has_value());
}

TEST(SecurityPolicy, OnlyOurScriptSourceCountsAndPageHashesFollowTheGlobalOnes) {
    // The policy's own script-src lists two broad sources on purpose. Neither may reach the
    // result, which holds 'self', then the global hash a, then the page hash p.
    const shell::CspPolicy policy = {{"default-src", {"'self'"}}, {"script-src", {"'unsafe-eval'", "https:"}}};
    EXPECT_EQ(shell::build_page_csp(policy, {"'sha256-a'"}, {"'sha256-p'"}),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-p'");
}

// ---- the window access table ----

TEST(WindowAccessTable, LabelTimesOperation) {
    const auto table = app::window_access_table();
    struct Case {
        const char* label;
        const char* command;
        bool allowed;
    };
    // Labels are matched with case, so Main gets nothing, and the windows' rights are not nested:
    // clip-overlay may hide itself although main may not, while main may minimize and clip-overlay
    // may not. The row with the bare single_log_window_ prefix shows that the star also matches
    // nothing.
    for (const Case& c : std::vector<Case>{
             {"main", "plugin:window|close", true},
             {"main", "plugin:window|minimize", true},
             {"main", "plugin:window|unminimize", true},
             {"main", "plugin:window|set_focus", true},
             {"main", "plugin:window|start_dragging", true},
             {"main", "plugin:window|start_resize_dragging", true},
             {"main", "plugin:window|hide", false},
             {"main", "plugin:window|set_size", false},
             {"main", "plugin:webview|create_webview_window", false},
             {"main", "plugin:clipboard-manager|read_text", false},
             {"main", "plugin:cli|cli_matches", false},
             {"main", "plugin:fs|read_file", false},
             {"main", "plugin:fs|write_text_file", false},
             {"main", "plugin:opener|open_url", true},
             {"main", "plugin:process|restart", true},
             {"Main", "plugin:window|show", false},
             {"updater", "plugin:updater|download_and_install", true},
             {"single_log_window_", "plugin:window|close", true},
             {"single_log_window_7f3a", "plugin:dialog|confirm", true},
             {"log_window_x", "plugin:window|minimize", true},
             {"chat_1", "plugin:event|listen", true},
             {"clip-overlay", "plugin:window|hide", true},
             {"clip-overlay", "plugin:window|show", true},
             {"clip-overlay", "plugin:window|minimize", false},
             {"clip-overlay", "plugin:opener|open_url", false},
             {"clip_editor", "plugin:window|close", false},
             {"clip_editor", "plugin:window|show", true},
             {"clip_editor", "plugin:window|minimize", true},
             {"clip_editor", "plugin:window|start_dragging", true},
             {"clip_editor", "plugin:window|toggle_maximize", true},
             {"clip_editor", "plugin:fs|read_file", false},
             {"clip_editor", "plugin:dialog|open", false},
             {"signin", "plugin:window|show", false},
             {"signin", "plugin:event|listen", false},
         }) {
        // The last argument says whether the page is a local one. A value in the result means
        // allowed, and it carries the scopes that a plugin call is later given.
        EXPECT_EQ(shell::check_platform_call(table, c.command, c.label, true).has_value(), c.allowed)
            << c.label << " " << c.command;
    }
    // A remote page holds nothing, whatever its window.
    EXPECT_FALSE(shell::check_platform_call(table, "plugin:window|show", "main", false).has_value());
}

TEST(WindowAccessTable, OperationCountsPerSet) {
    const auto table = app::window_access_table();
    // These totals guard against a right being added or lost unnoticed. A deliberate change to the
    // access table has to update the numbers here, and the log windows are expected to keep the
    // same total as main.
    EXPECT_EQ(shell::platform_operations_for(table, "main").size(), 113u);
    EXPECT_EQ(shell::platform_operations_for(table, "single_log_window_1").size(), 113u);
    EXPECT_EQ(shell::platform_operations_for(table, "clip_editor").size(), 92u);
    EXPECT_EQ(shell::platform_operations_for(table, "clip-overlay").size(), 90u);
    EXPECT_EQ(shell::platform_operations_for(table, "signin").size(), 0u);
    EXPECT_EQ(shell::platform_operations_for(table, "Main").size(), 0u);
    // A total can't show which operations are in it, so the file system plugin's absence from
    // main's set is checked by prefix.
    for (const auto& op : shell::platform_operations_for(table, "main")) EXPECT_FALSE(op.starts_with("plugin:fs|"));
}

TEST(WindowAccessTable, OwnCommandsAreDeniedByDefault) {
    const auto table = app::window_access_table();
    // Launcher commands are checked apart from the plugin operations, and a window may have one
    // without the other: clip-overlay holds 90 platform operations and still may not call
    // get_app_version. The command must also be a listed one, the label known and the page local.
    EXPECT_TRUE(shell::own_command_allowed(table, "get_app_version", "main", true));
    EXPECT_TRUE(shell::own_command_allowed(table, "get_app_version", "single_log_window_9", true));
    EXPECT_TRUE(shell::own_command_allowed(table, "get_app_version", "clip_editor", true));
    EXPECT_FALSE(shell::own_command_allowed(table, "get_app_version", "main", false));
    EXPECT_FALSE(shell::own_command_allowed(table, "get_app_version", "signin", true));
    EXPECT_FALSE(shell::own_command_allowed(table, "get_app_version", "clip-overlay", true));
    EXPECT_FALSE(shell::own_command_allowed(table, "no_such_command", "main", true));
    EXPECT_EQ(shell::not_allowed_by_acl("delete_profile"), "Command delete_profile not allowed by ACL");
}

TEST(WindowAccessTable, LabelGlobs) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    };
    for (const Case& c : std::vector<Case>{{"single_log_window_*", "single_log_window_", true},
                                           {"single_log_window_*", "single_log_window_abc", true},
                                           {"log_window_*", "single_log_window_abc", false},
                                           {"log_window_*", "log_window_x", true},
                                           {"main", "Main", false},
                                           {"main", "main2", false},
                                           {"**/*", "/home/u/x.png", true},
                                           {"**/*", "relative", false},
                                           {"https://*", "https://a/b", true},
                                           {"https://*", "http://a", false}})
        EXPECT_EQ(shell::glob_match(c.pattern, c.label), c.match) << c.pattern << " ~ " << c.label;
}

// ---- the opener ----

TEST(Opener, UrlSchemesAndFoldersOnly) {
    // Both check functions return the refusal text, so no value means allowed. That is the reverse
    // of check_platform_call, where a value means allowed.
    const auto& scope = shell::default_opener_url_scope();
    for (const char* url : {"https://example.org/a?b=c", "http://127.0.0.1:8080/", "mailto:someone@example.org", "tel:+491234"})
        EXPECT_FALSE(shell::check_open_url(scope, url).has_value()) << url;
    // The scheme is compared with case, which is why the address written in capitals is refused,
    // and so is the empty one. The text repeats the address exactly as it was given.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "HTTPS://example.org", ""})
        EXPECT_EQ(shell::check_open_url(scope, url), std::optional<std::string>("Not allowed to open url " + std::string(url)));

    TempDir dir;
    std::ofstream(dir.path / "run.sh") << "#!/bin/sh\n";
    // A scope that matches any absolute path, so the refusals below can't come from the scope.
    // They come from the rule that only an existing folder may be opened: the script is a file,
    // and the other path doesn't exist.
    const shell::AccessScope any{{Json{{"path", "**/*"}}}, {}};
    EXPECT_FALSE(shell::check_open_path({&any}, dir.path.string()).has_value());
    for (const fs::path& p : {dir.path / "run.sh", dir.path / "missing"})
        EXPECT_EQ(shell::check_open_path({&any}, p.string()), "Not allowed to open path " + p.string());

    // Native code goes through the same rules and the same, replaceable opener.
    fakes::RecordingOpener opener;
    EXPECT_TRUE(shell::open_url_checked(opener, "https://example.org").has_value());
    EXPECT_FALSE(shell::open_url_checked(opener, "file:///etc/passwd").has_value());
    EXPECT_TRUE(shell::open_path_checked(opener, dir.path).has_value());
    auto refused = shell::open_path_checked(opener, dir.path / "run.sh");
    ASSERT_FALSE(refused.has_value());
    // Searches inside the message instead of comparing it whole, so the check holds even if the
    // error type puts other text around the refusal.
    EXPECT_NE(refused.error().message().find("Not allowed to open path "), std::string::npos);
    // Four calls were made and two recorded, so a refused address or path never reached the
    // opener.
    EXPECT_EQ(opener.calls(), (std::vector<std::string>{"url https://example.org", "path " + dir.path.string()}));
}

TEST(Opener, PluginChecksBeforeItOpens) {
    const auto table = app::window_access_table();
    fakes::RecordingAppHandle app;
    auto plugin = shell::make_opener_plugin();
    // Follows the path of a real page call: the access table is asked first, and the scopes it
    // returns are handed to the plugin along with the operation. Checking with scopes made up here
    // would not test the table's own entries.
    auto call = [&](const std::string& op, Json args) {
        const std::string command = "plugin:opener|" + op;
        auto scopes = shell::check_platform_call(table, command, "main", true);
        EXPECT_TRUE(scopes.has_value());
        return *plugin->invoke(app, shell::PlatformCall{"main", command, op, std::move(args), *scopes});
    };
    TempDir dir;
    std::ofstream(dir.path / "file.txt") << "x";
    EXPECT_TRUE(call("open_url", {{"url", "tel:+49"}}).has_value());
    EXPECT_EQ(call("open_url", {{"url", "file:///x"}}).error(), "Not allowed to open url file:///x");
    EXPECT_TRUE(call("open_path", {{"path", dir.path.string()}}).has_value());
    EXPECT_EQ(call("open_path", {{"path", (dir.path / "file.txt").string()}}).error(),
              "Not allowed to open path " + (dir.path / "file.txt").string());
    // The same file that open_path has just refused may be revealed, because showing an item in
    // its folder doesn't open the item itself.
    EXPECT_TRUE(call("reveal_item_in_dir", {{"path", (dir.path / "file.txt").string()}}).has_value());
    EXPECT_EQ(app.recording_opener().calls(),
              (std::vector<std::string>{"url tel:+49", "path " + dir.path.string(),
                                        "reveal " + (dir.path / "file.txt").string()}));
}

// ---- the asset scheme ----

TEST(AssetProtocol, ServesFilesAndRangesAndRefusesTheDenyList) {
    TempDir dir;
    const std::string data = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::ofstream(dir.path / "plain file.txt") << data;
    fs::create_directories(dir.path / "root" / "sub");
    fs::create_directories(dir.path / "meta" / "auth");
    std::ofstream(dir.path / "root" / "accounts.json") << "{}";
    std::ofstream(dir.path / "meta" / "auth" / "tokens.json") << "{}";
    // The link has a harmless name outside the denied places, so refusing it requires looking at
    // where it leads.
    fs::create_symlink(dir.path / "root" / "accounts.json", dir.path / "link.json");
    // Opening a FIFO for reading normally blocks until a writer appears. If the handler did that,
    // the request for it further down would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    // The deny list is given as a function and not as a fixed list. It names one file and one
    // whole folder, and the two are tested separately below.
    const shell::AssetProtocol assets([&] {
        return std::vector<fs::path>{dir.path / "root" / "accounts.json", dir.path / "meta" / "auth"};
    });
    // Encodes an absolute path into a single segment after the leading slash: /tmp/a b becomes
    // /%2Ftmp%2Fa%20b. The unsigned char matters, because isalnum is undefined for the negative
    // values that bytes above 127 can have as plain char.
    auto url = [](const fs::path& p) {
        std::string out = "/";
        for (unsigned char c : p.string()) {
            if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
            else out += fmt::format("%{:02X}", c);
        }
        return out;
    };

    auto whole = assets.open(url(dir.path / "plain file.txt"), std::nullopt);
    ASSERT_EQ(whole.status, 200) << whole.error;
    // A request without a range answers with an open descriptor and a length, not with the content
    // in body. The receiver owns the descriptor and has to close it, as the test does after
    // reading.
    ASSERT_GE(whole.fd, 0);
    EXPECT_EQ(whole.length, data.size());
    EXPECT_EQ(whole.content_type, "text/plain");
    std::string got(whole.length, '\0');
    EXPECT_EQ(::read(whole.fd, got.data(), got.size()), static_cast<ssize_t>(data.size()));
    ::close(whole.fd);
    EXPECT_EQ(got, data);

    struct Range {
        const char* header;
        int status;
        std::string body;
        const char* content_range;
    };
    // Both ends of a range are included, so 10-19 gives ten characters, a to j. With 36 bytes the
    // last position is 35: an end of 99 is cut to 35, and -4 means the last four, 32 to 35. A
    // start past the end, a reversed range or another unit gives 416 with the total size.
    for (const Range& r : std::vector<Range>{{"bytes=10-19", 206, "abcdefghij", "bytes 10-19/36"},
                                             {"bytes=30-", 206, "uvwxyz", "bytes 30-35/36"},
                                             {"bytes=-4", 206, "wxyz", "bytes 32-35/36"},
                                             {"bytes=30-99", 206, "uvwxyz", "bytes 30-35/36"},
                                             {"bytes=40-50", 416, "", "bytes */36"},
                                             {"bytes=5-2", 416, "", "bytes */36"},
                                             {"items=1-2", 416, "", "bytes */36"}}) {
        auto res = assets.open(url(dir.path / "plain file.txt"), std::string_view(r.header));
        EXPECT_EQ(res.status, r.status) << r.header;
        EXPECT_EQ(res.body, r.body) << r.header;
        EXPECT_EQ(res.content_range.value_or(""), r.content_range) << r.header;
        // A range answer carries its bytes in body and opens no descriptor for the receiver, so
        // there is nothing to close here, unlike in the whole-file case.
        EXPECT_EQ(res.fd, -1);
    }

    // Five ways to reach denied data: directly, through a .. step, through a link, as the denied
    // folder itself, and as a file inside it.
    for (const fs::path& p : {dir.path / "root" / "accounts.json", dir.path / "root" / "sub" / ".." / "accounts.json",
                              dir.path / "link.json", dir.path / "meta" / "auth", dir.path / "meta" / "auth" / "tokens.json"}) {
        auto res = assets.open(url(p), std::nullopt);
        EXPECT_EQ(res.status, 403) << p;
        // The message gives the path as requested, not the resolved one, so asking for the link
        // doesn't reveal where it points.
        EXPECT_EQ(res.error, "asset protocol not configured to allow the path: " + p.string());
    }
    // Folders, FIFOs and missing files fail at once.
    EXPECT_EQ(assets.open(url(dir.path / "root"), std::nullopt).status, 400);
    // Something that exists but isn't a regular file gives 400, which keeps it apart from the 404
    // of a missing path.
    EXPECT_EQ(assets.open(url(dir.path / "fifo"), std::nullopt).status, 400);
    EXPECT_EQ(assets.open(url(dir.path / "missing"), std::nullopt).status, 404);
    EXPECT_EQ(assets.open("/no%2Fsuch%2Fplace", std::nullopt).status, 404);
}

// Copies of the stored tokens beside them are refused like the files themselves; other files
// of that folder, and the same names elsewhere, are served.
TEST(AssetProtocol, RefusesCopiesBesideTheDeniedFiles) {
    TempDir dir;
    fs::create_directories(dir.path / "root");
    fs::create_directories(dir.path / "meta" / "auth");
    fs::create_directories(dir.path / "elsewhere");
    const shell::AssetProtocol assets([&] {
        return std::vector<fs::path>{dir.path / "root" / "accounts.json", dir.path / "meta" / "auth"};
    });
    struct Case {
        fs::path path;
        int status;
    };
    // The rules are narrow on both sides. A .corrupted. or .tmp suffix after the denied name is
    // refused, but accounts.json5 only shares the beginning and is served. The bare .tmp name
    // needs six characters after it: .tmpQ7fK2a is refused and .tmpQ7f is not. The same names in
    // another folder are served.
    const std::vector<Case> cases = {
        {dir.path / "root" / "accounts.json", 403},
        {dir.path / "root" / "accounts.json.corrupted.20261214T184331Z", 403},
        {dir.path / "root" / "accounts.json.corrupted.20261214T184331Z-1", 403},
        {dir.path / "root" / ".tmpQ7fK2a", 403},                // the atomic writer's temporary file
        {dir.path / "root" / "accounts.json.tmpQ7fK2a", 403},   // one named after its target
        {dir.path / "root" / ".accounts.json.tmp-Q7fK2a", 403},  // a hidden one named after its target
        {dir.path / "meta" / "auth.old", 403},
        {dir.path / "root" / "my-accounts.png", 200},
        {dir.path / "root" / "accounts.json5", 200},
        {dir.path / "root" / ".tmpQ7f", 200},
        {dir.path / "root" / "settings.json", 200},
        {dir.path / "elsewhere" / "accounts.json.corrupted.20261214T184331Z", 200},
        {dir.path / "elsewhere" / ".tmpQ7fK2a", 200},
    };
    // Creates all files before the first request. Without them the served cases would answer 404
    // and say nothing about the rules.
    for (const auto& c : cases) std::ofstream(c.path) << "{}";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string url = "/";
        // Encodes everything except letters and digits, so dots arrive as %2E too. The deny rules
        // must therefore work on the decoded name.
        for (unsigned char ch : c.path.string()) url += std::isalnum(ch) ? std::string(1, static_cast<char>(ch))
                                                                         : fmt::format("%{:02X}", ch);
        auto res = assets.open(url, std::nullopt);
        EXPECT_EQ(res.status, c.status) << res.error;
        // Only the served cases bring a descriptor, and it belongs to the caller, so it is closed
        // here to avoid leaking one per file.
        if (res.fd >= 0) ::close(res.fd);
        if (c.status == 403) {
            EXPECT_EQ(res.error, "asset protocol not configured to allow the path: " + c.path.string());
        }
    }
    // A link to a copy is refused as the copy is.
    fs::create_symlink(dir.path / "root" / "accounts.json.corrupted.20261214T184331Z", dir.path / "elsewhere" / "pic.png");
    // The path goes out with plain slashes this time, after the extra leading one. Both the name
    // pic.png and its folder are harmless, so the refusal rests on the link's target alone.
    EXPECT_EQ(assets.open("/" + (dir.path / "elsewhere" / "pic.png").string(), std::nullopt).status, 403);
}

TEST(SecurityPolicy, FrameSources) {
    const shell::CspPolicy policy = {
        {"img-src", {"https://images.example"}},
        {"frame-src",
         {"'self'", "https://www.youtube.com", "https://*.vimeo.com", "http://127.0.0.1:8123", "https://api.example.net"}},
    };
    struct Case {
        const char* url;
        bool allowed;
    };
    // Scheme, host and port must fit. The host is compared without case, and port 443 equals no
    // port for https, while 8124 doesn't fit 8123. The wildcard needs a label and a dot in front,
    // so player.vimeo.com fits but vimeo.com and evil-vimeo.com don't. A user name before the host
    // is ignored, and sources of img-src don't count.
    for (const Case& c : std::vector<Case>{{"https://www.youtube.com/embed/x", true},
                                           {"https://WWW.YouTube.com:443/embed/x", true},
                                           {"http://www.youtube.com/embed/x", false},
                                           {"https://youtube.com/embed/x", false},
                                           {"https://player.vimeo.com/video/1", true},
                                           {"https://vimeo.com/video/1", false},
                                           {"https://evil-vimeo.com/", false},
                                           {"http://127.0.0.1:8123/page.html", true},
                                           {"http://127.0.0.1:8124/page.html", false},
                                           {"https://api.example.net/mod/api/launcher/x.html", true},
                                           {"https://api.example.net:8443/", false},
                                           {"https://user@api.example.net/", true},
                                           {"https://images.example/a.png", false},
                                           {"tdx://localhost/index.html", false},
                                           {"mailto:a@b.c", false}}) {
        EXPECT_EQ(shell::frame_source_allows(policy, c.url), c.allowed) << c.url;
    }
    // With no frame-src in the policy, nothing is borrowed from img-src and the frame is refused.
    // The next line has the same bare scheme in the right directive, where it admits any https
    // host.
    EXPECT_FALSE(shell::frame_source_allows({{"img-src", {"https:"}}}, "https://www.youtube.com/"));
    EXPECT_TRUE(shell::frame_source_allows({{"frame-src", {"https:"}}}, "https://anything.example/"));
    // The launcher's own policy frames the product's host of the endpoint table.
    EXPECT_TRUE(shell::frame_source_allows(app::content_security_policy(),
                                           utils::Endpoints::get("rivedovuzod_launcher_api") + "/news.html"));
}

// ---- the bridge ----

class ThrowingDispatcher final : public shell::Dispatcher {
public:
    // Counts the call before it can throw, so the failing command is included in the count.
    // Commands other than get_app_version are answered with null.
    bool dispatch(shell::Invocation inv) override {
        ++calls;
        if (inv.cmd == "get_app_version") throw std::runtime_error("handler blew up");
        inv.reply.ok_text("null");
        return true;
    }
    // Asks the real command table, so a misspelled name is reported as not found while the
    // commands that exist pass on to the later checks.
    bool knows(std::string_view cmd) const override { return app::find_command(cmd) != nullptr; }
    int calls = 0;
};

TEST(Bridge, BadMessagesAreRefusedWithAPlainTextAndNothingRuns) {
    fakes::RecordingAppHandle app;
    shell::AppContext ctx;
    ctx.config = app::application_config();
    ctx.access = app::window_access_table();
    // The test keeps its own share of the dispatcher, because the counter is read after the bridge
    // has used it.
    auto dispatcher = std::make_shared<ThrowingDispatcher>();
    // The list stays empty on purpose. The set_size message is still answered with the access
    // refusal, not with a missing plugin, and the listen message gets an argument error, so events
    // are handled without a plugin from this list.
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    shell::EventHub events;
    shell::BridgeCore bridge({app, ctx, dispatcher, plugins, events, {}});
    const std::string key = "k3y";
    struct Case {
        std::string message;
        Json answer;
    };
    // The messages get better row by row: not an object, no key or a wrong one, no cmd, cmd of the
    // wrong type, args of the wrong type, an unknown command, a forbidden operation, and last an
    // allowed one with a missing argument. Text that isn't JSON gets the same answer as JSON that
    // isn't an object.
    for (const Case& c : std::vector<Case>{
             {"5", Json{{"err", "invalid bridge message: expected an object"}}},
             {"\"get_app_version\"", Json{{"err", "invalid bridge message: expected an object"}}},
             {"not json", Json{{"err", "invalid bridge message: expected an object"}}},
             {R"({"cmd":"get_app_version"})", Json{{"err", "bridge message refused: it does not come from this window's page"}}},
             {R"({"key":"wrong","cmd":"get_app_version"})", Json{{"err", "bridge message refused: it does not come from this window's page"}}},
             {R"({"key":"k3y"})", Json{{"err", "invalid bridge message: missing `cmd`"}}},
             {R"({"key":"k3y","cmd":7})", Json{{"err", "invalid bridge message: `cmd` must be a string"}}},
             {R"({"key":"k3y","cmd":"get_app_version","args":[1]})", Json{{"err", "invalid bridge message: `args` must be an object"}}},
             {R"({"key":"k3y","cmd":"Get_app_version","args":{}})", Json{{"err", "Command Get_app_version not found"}}},
             {R"({"key":"k3y","cmd":"plugin:window|set_size"})", Json{{"err", "Command plugin:window|set_size not allowed by ACL"}}},
             {R"({"key":"k3y","cmd":"plugin:event|listen","args":{"event":"x"}})",
              Json{{"err", "invalid args `handler` for command `listen`: expected a number"}}},
         }) {
        // Parses the answer before comparing, so spacing and the order of keys in the text don't
        // matter.
        EXPECT_EQ(Json::parse(bridge.handle("main", true, key, c.message)), c.answer) << c.message;
    }
    // Zero calls after the whole list shows that the refusals happened before the dispatcher was
    // reached.
    EXPECT_EQ(dispatcher->calls, 0);
    // A remote page gets nothing even with the key.
    EXPECT_EQ(Json::parse(bridge.handle("main", false, key, R"({"key":"k3y","cmd":"get_app_version"})")),
              Json({{"err", "bridge message refused: it does not come from this window's page"}}));
    EXPECT_EQ(dispatcher->calls, 0);

    // An exception in a handler becomes an error answer.
    const Json thrown = Json::parse(bridge.handle("main", true, key, R"({"key":"k3y","cmd":"get_app_version"})"));
    ASSERT_TRUE(thrown.contains("err"));
    // Here err is an object with a message, whereas the bridge's own refusals above are plain
    // strings. A page has to be ready for both forms.
    EXPECT_EQ(thrown["err"]["message"], "Unknown error: command failed: handler blew up");
    EXPECT_EQ(dispatcher->calls, 1);
}

TEST(Bridge, EventsAndPluginsThroughTheCore) {
    fakes::RecordingAppHandle app;
    shell::AppContext ctx;
    ctx.config = app::application_config();
    ctx.access = app::window_access_table();
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(shell::make_process_plugin());
    plugins.push_back(shell::make_dialog_plugin());
    plugins.push_back(shell::make_clipboard_plugin());
    shell::EventHub events;
    shell::BridgeCore bridge({app, ctx, app::CommandDispatcher::with_launcher_commands(), plugins, events, {}});
    // Sends one message as a local page with the right key and returns the parsed answer. Without
    // args it sends an empty object, because args must be an object.
    auto send = [&](const std::string& label, const std::string& cmd, Json args = Json::object()) {
        return Json::parse(bridge.handle(label, true, "k", Json{{"key", "k"}, {"cmd", cmd}, {"args", args}}.dump()));
    };
    EXPECT_EQ(send("main", "get_app_version"), Json({{"ok", "0.3.1"}}));
    const Json id = send("main", "plugin:event|listen", {{"event", "ping"}, {"handler", 4}});
    ASSERT_TRUE(id["ok"].is_number());
    // The handler number is the page's own and is stored under the window's label. The id in the
    // answer belongs to the subscription, and unlisten below takes that id, not the handler.
    EXPECT_EQ(events.subscribers("ping", std::nullopt).at("main").front().handler, 4u);
    EXPECT_EQ(send("main", "plugin:event|unlisten", {{"event", "ping"}, {"eventId", id["ok"]}}), Json({{"ok", nullptr}}));
    EXPECT_TRUE(events.subscribers("ping", std::nullopt).empty());
    // The list of two numbers becomes a JSON array and is recorded as [1,2], while the lists that
    // begin with a string become object members. The event after it has no payload, which is
    // recorded as null, and no target, which is recorded as a star.
    send("main", "plugin:event|emit_to", {{"target", {{"kind", "AnyLabel"}, {"label", "updater"}}}, {"event", "e"}, {"payload", {1, 2}}});
    send("main", "plugin:event|emit", {{"event", "f"}});
    ASSERT_EQ(app.emitted().size(), 2u);
    EXPECT_EQ(app.emitted()[0].target, "updater");
    EXPECT_EQ(app.emitted()[0].json, "[1,2]");
    EXPECT_EQ(app.emitted()[1].target, "*");
    EXPECT_EQ(app.emitted()[1].json, "null");

    // The answer must be queued before the call, since the dialog is answered during it. It is the
    // index of the button: 1 is No and gives false, 0 is Yes and gives true.
    app.answer_next_dialog(1);
    EXPECT_EQ(send("main", "plugin:dialog|ask", {{"message", "Sure?"}, {"title", "Q"}}), Json({{"ok", false}}));
    app.answer_next_dialog(0);
    EXPECT_EQ(send("main", "plugin:dialog|confirm", {{"message", "Go?"}}), Json({{"ok", true}}));
    EXPECT_EQ(app.dialogs().at(0).buttons, (std::vector<std::string>{"Yes", "No"}));
    // The file dialog's settings come as the page sends them: one "options" object.
    app.answer_next_file_dialog({"/p/pack.mrpack"});
    const Json options = {{"title", "Select Modpack to Import"}, {"multiple", false}, {"directory", false},
                          {"filters", {{{"name", "Modpack Files"}, {"extensions", {"tandelpack", "mrpack", "zip"}}}}}};
    // With multiple set to false the answer is a single path, not a list holding one.
    EXPECT_EQ(send("main", "plugin:dialog|open", {{"options", options}}), Json({{"ok", "/p/pack.mrpack"}}));
    ASSERT_EQ(app.file_dialogs().size(), 1u);
    const desktop::FileDialog file = app.file_dialogs()[0];
    EXPECT_EQ(file.title, "Select Modpack to Import");
    EXPECT_FALSE(file.multiple);
    ASSERT_EQ(file.filters.size(), 1u);
    EXPECT_EQ(file.filters[0].name, "Modpack Files");
    EXPECT_EQ(file.filters[0].extensions, (std::vector<std::string>{"tandelpack", "mrpack", "zip"}));
    EXPECT_EQ(send("main", "plugin:clipboard-manager|write_text", {{"text", "hi"}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(app.clipboard(), std::vector<std::string>{"text hi"});
    // The window is refused by the access table before the plugin runs. The same message from main
    // is then carried out, and its code 3 is what the app records.
    EXPECT_EQ(send("clip_editor", "plugin:process|exit", {{"code", 3}}),
              Json({{"err", "Command plugin:process|exit not allowed by ACL"}}));
    EXPECT_EQ(send("main", "plugin:process|exit", {{"code", 3}}), Json({{"ok", nullptr}}));
    EXPECT_EQ(app.exit_code(), 3);
    // This is a different refusal from the access one. The call gets past the access table, but
    // none of the three plugins registered above handles the path operations.
    EXPECT_EQ(send("main", "plugin:path|join"), Json({{"err", "Command plugin:path|join is not supported"}}));
}

TEST(Bridge, DeliveryScriptHandsEachSubscriberItsEvent) {
    // The pairs are handed over in order as small arrays, and the payload goes in unchanged,
    // closing tag included, so it must already be valid JSON. The check at the front of the script
    // makes it do nothing in a page that lacks the internals object.
    const std::string script = shell::event_delivery_script({{3, 11}, {5, 12}}, "state_event", R"({"a":"</script>"})");
    EXPECT_EQ(script, R"(window.__TDX_INTERNALS__ && window.__TDX_INTERNALS__.deliver([[3,11],[5,12]], "state_event", {"a":"</script>"});)");
}

}  // namespace
