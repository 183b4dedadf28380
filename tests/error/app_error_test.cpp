/*
 * Pins down the texts and JSON that errors turn into, and how TRY passes errors on. One table
 * holds a row for each error kind, and a single loop checks its kind, display text, diagnostic
 * text and the JSON answer made through CommandError. The row's position is part of the check, so
 * the table has to follow the order of the enum. Separate tests cover the additional fields of API
 * errors and the diagnostic text of CommandError. The last part chains small functions that return
 * Result, to show that an error leaves at the first failing step.
 */
#include <gtest/gtest.h>

#include <set>

#include "error/app_error.hpp"
#include "error/try.hpp"

namespace {

using base::Uuid;

// Written in mixed case on purpose: the expected texts hold the lowercase form, so the rows with
// this id also check how ids are printed. The parse result is dereferenced without a check while
// the program starts, so the literal has to stay a valid id.
const Uuid kProfile = *Uuid::parse("0A1B2C3D-4E5F-4a6b-8c7d-9e0f1a2b3c4d");
// Given without dashes, while the expected texts have them: parsing accepts both spellings and
// printing uses one.
const Uuid kMod = *Uuid::parse("11111111222233334444555555555555");

// One row of the table: an error as its factory function builds it, and what it has to answer. The
// kind is stated separately from the error, so a factory that sets the wrong kind is noticed.
struct Case {
    AppError error;
    ErrorKind kind;
    std::string message;
    // Also the expected "kind" of the JSON answer, except for ApiError, which answers with its
    // bare name.
    std::string debug;
};

// Every variant in declaration order, with its display text and diagnostic form.
std::vector<Case> all_variants() {
    // The printed forms of kProfile and kMod, written out by hand rather than taken from
    // to_string, so that a change in the printing makes the rows fail.
    const std::string p = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    const std::string m = "11111111-2222-3333-4444-555555555555";
    // A wrapped error carries two texts: the first follows the prefix of the display text, the
    // second stands in the parentheses of the diagnostic form without quotes. For MinecraftApi
    // this gives "Minecraft API error: inner text" and "MinecraftApi(Inner { code: 7 })". Other
    // rows differ in their quoting, as in Config("bad") against Json(j), so a new row needs the
    // exact form of its kind.
    auto wrapped = [](ErrorKind k) { return AppError::wrap(k, "inner text", "Inner { code: 7 }"); };
    return {
        {wrapped(ErrorKind::MinecraftApi), ErrorKind::MinecraftApi, "Minecraft API error: inner text", "MinecraftApi(Inner { code: 7 })"},
        {AppError::io_errno(ENOENT, "/tmp/x"), ErrorKind::Io, "IO error: /tmp/x: No such file or directory (os error 2)",
         "Io(Os { code: 2, message: \"/tmp/x: No such file or directory (os error 2)\" })"},
        {AppError::config("bad"), ErrorKind::Config, "Configuration error: bad", "Config(\"bad\")"},
        {AppError::download("d"), ErrorKind::Download, "Download error: d", "Download(\"d\")"},
        {AppError::json("j"), ErrorKind::Json, "JSON error: j", "Json(j)"},
        {AppError::task("t"), ErrorKind::Task, "Task error: t", "Task(t)"},
        {AppError::zip("z"), ErrorKind::Zip, "Zip error: z", "Zip(z)"},
        {AppError::profile("p"), ErrorKind::Profile, "Profile error: p", "Profile(\"p\")"},
        {AppError::java_download("j"), ErrorKind::JavaDownload, "Java download error: j", "JavaDownload(\"j\")"},
        {AppError::version_not_found("1.21"), ErrorKind::VersionNotFound, "Version not found: 1.21", "VersionNotFound(\"1.21\")"},
        {AppError::fabric("f"), ErrorKind::FabricError, "Fabric error: f", "FabricError(\"f\")"},
        {AppError::quilt("q"), ErrorKind::QuiltError, "Quilt error: q", "QuiltError(\"q\")"},
        {AppError::unknown("u"), ErrorKind::Unknown, "Unknown error: u", "Unknown(\"u\")"},
        {AppError::library_not_found("l"), ErrorKind::LibraryNotFound, "Library not found: l", "LibraryNotFound(\"l\")"},
        {AppError::forge("f"), ErrorKind::ForgeError, "Forge error: f", "ForgeError(\"f\")"},
        {AppError::neoforge("n"), ErrorKind::NeoForgeError, "NeoForge error: n", "NeoForgeError(\"n\")"},
        {AppError::semaphore_closed(), ErrorKind::Semaphore, "Semaphore acquire error: semaphore closed", "Semaphore(AcquireError(Closed))"},
        {AppError::profile_not_found(kProfile), ErrorKind::ProfileNotFound, "Profile not found: " + p, "ProfileNotFound(" + p + ")"},
        {AppError::mod_not_found_in_profile(kProfile, kMod), ErrorKind::ModNotFoundInProfile,
         "Mod with ID '" + m + "' not found in profile '" + p + "'",
         "ModNotFoundInProfile { profile_id: " + p + ", mod_id: " + m + " }"},
        {AppError::other("disk full"), ErrorKind::Other, "Other error: disk full", "Other(\"disk full\")"},
        {AppError::database("locked"), ErrorKind::Database, "Database error: locked", "Database(locked)"},
        {AppError::database_unavailable("The launcher database cannot be opened."), ErrorKind::DatabaseUnavailable,
         "The launcher database cannot be opened.", "DatabaseUnavailable(\"The launcher database cannot be opened.\")"},
        {AppError::event_state_not_initialized(), ErrorKind::EventStateNotInitialized, "Event state was not properly initialized",
         "EventStateNotInitialized"},
        {AppError::shell("no window"), ErrorKind::ShellError, "WebView shell error: no window", "ShellError(no window)"},
        {AppError::process("p"), ErrorKind::ProcessError, "Process error: p", "ProcessError(\"p\")"},
        {AppError::account("a"), ErrorKind::AccountError, "Account error: a", "AccountError(\"a\")"},
        {AppError::event("e"), ErrorKind::EventError, "Event error: e", "EventError(\"e\")"},
        {AppError::discord("d"), ErrorKind::DiscordError, "Discord error: d", "DiscordError(\"d\")"},
        {wrapped(ErrorKind::MinecraftAuthenticationError), ErrorKind::MinecraftAuthenticationError,
         "Minecraft authentication error: inner text", "MinecraftAuthenticationError(Inner { code: 7 })"},
        {AppError::no_credentials(), ErrorKind::NoCredentialsError, "User is not logged in, no credentials available!", "NoCredentialsError"},
        {AppError::missing_mod_dependency(kProfile, kMod, "P7dR8mSH"), ErrorKind::MissingModDependency,
         "Profile '" + p + "' cannot update mod '" + m +
             "': Missing required dependency project ID 'P7dR8mSH'. Please add this mod first.",
         "MissingModDependency { profile_id: " + p + ", mod_id: " + m + ", missing_project_id: \"P7dR8mSH\" }"},
        {AppError::modrinth_primary_file_not_found("v1"), ErrorKind::ModrinthPrimaryFileNotFound,
         "Could not find primary file for Modrinth version 'v1'", "ModrinthPrimaryFileNotFound { version_id: \"v1\" }"},
        {AppError::invalid_mod_loader("x"), ErrorKind::InvalidModLoader, "Invalid Mod Loader: x", "InvalidModLoader(\"x\")"},
        {AppError::tandel_pack_not_found("x"), ErrorKind::TandelPackNotFound, "Tandel Pack not found: x", "TandelPackNotFound(\"x\")"},
        {AppError::mod_resolution_failed("x"), ErrorKind::ModResolutionFailed, "Failed to resolve mod: x", "ModResolutionFailed(\"x\")"},
        {AppError::process_spawn_failed("x"), ErrorKind::ProcessSpawnFailed, "Process spawn failed: x", "ProcessSpawnFailed(\"x\")"},
        {AppError::process_not_found(kMod), ErrorKind::ProcessNotFound, "Process not found: " + m, "ProcessNotFound(" + m + ")"},
        {AppError::process_kill_failed(4242), ErrorKind::ProcessKillFailed, "Process kill failed: 4242", "ProcessKillFailed(4242)"},
        {AppError::modrinth_hash_not_found("ab"), ErrorKind::ModrinthHashNotFound, "Modrinth hash not found: ab", "ModrinthHashNotFound(\"ab\")"},
        {AppError::mrpack("x"), ErrorKind::MrpackError, "Mrpack error: x", "MrpackError(\"x\")"},
        {AppError::unsupported_os("x"), ErrorKind::UnsupportedOS, "Unsupported OS: x", "UnsupportedOS(\"x\")"},
        {AppError::unsupported_architecture("x"), ErrorKind::UnsupportedArchitecture, "Unsupported architecture: x",
         "UnsupportedArchitecture(\"x\")"},
        {AppError::mclogs_upload_failed("x"), ErrorKind::MclogsUploadFailed, "Failed to upload log to mclo.gs: x",
         "MclogsUploadFailed(\"x\")"},
        {AppError::request("x"), ErrorKind::RequestError, "Request error: x", "RequestError(\"x\")"},
        {AppError::api(403, "k", {"a", "b"}), ErrorKind::ApiError, "API error [403]: k",
         "ApiError { status: 403, translatable_key: \"k\", args: [\"a\", \"b\"] }"},
        {AppError::parse("x"), ErrorKind::ParseError, "Parse error: x", "ParseError(\"x\")"},
        {AppError::invalid_input("x"), ErrorKind::InvalidInput, "Invalid Input: x", "InvalidInput(\"x\")"},
        {AppError::file_not_found("/a \"b\"/c"), ErrorKind::FileNotFound, "File not found: \"/a \\\"b\\\"/c\"",
         "FileNotFound(\"/a \\\"b\\\"/c\")"},
        {AppError::nbt("x"), ErrorKind::Nbt, "NBT parsing error: x", "Nbt(x)"},
        {AppError::archive_read("x"), ErrorKind::ArchiveReadError, "Archive read error: x", "ArchiveReadError(\"x\")"},
        {AppError::png_not_found_in_archive("/m.jar"), ErrorKind::PngNotFoundInArchive, "PNG not found in archive: \"/m.jar\"",
         "PngNotFoundInArchive(\"/m.jar\")"},
        {AppError::world_not_found(kProfile, "New World"), ErrorKind::WorldNotFound,
         "World 'New World' not found in profile " + p + ".",
         "WorldNotFound { profile_id: " + p + ", world_folder: \"New World\" }"},
        {AppError::world_already_exists(kProfile, "W"), ErrorKind::WorldAlreadyExists, "World 'W' already exists in profile " + p + ".",
         "WorldAlreadyExists { profile_id: " + p + ", world_folder: \"W\" }"},
        {AppError::world_locked(kProfile, "W"), ErrorKind::WorldLocked,
         "World 'W' in profile " + p + " is currently locked (in use).",
         "WorldLocked { profile_id: " + p + ", world_folder: \"W\" }"},
        {AppError::fs_operation("x"), ErrorKind::FsOperation, "Filesystem operation error (fs_extra): x", "FsOperation(x)"},
        {AppError::not_implemented("x"), ErrorKind::NotImplemented, "Feature not implemented: x", "NotImplemented(\"x\")"},
        {AppError::not_found("x"), ErrorKind::NotFound, "Resource not found: x", "NotFound(\"x\")"},
        {AppError::invalid_operation("x"), ErrorKind::InvalidOperation, "Invalid operation: x", "InvalidOperation(\"x\")"},
        {AppError::image_processing("x"), ErrorKind::ImageProcessingError, "Image processing error: x", "ImageProcessingError(\"x\")"},
        {AppError::insufficient_disk_space("/data", 1000, 900, 100), ErrorKind::InsufficientDiskSpace,
         "Insufficient disk space on \"/data\". Required: 1000 MB, Available: 900 MB, Shortfall: 100 MB",
         "InsufficientDiskSpace { path: \"/data\", required_mb: 1000, available_mb: 900, shortfall_mb: 100 }"},
    };
}

TEST(AppError, EveryVariantHasItsDisplayTextAndKind) {
    const auto cases = all_variants();
    // A kind added to the enum and its count fails here until it gets a row. It is an ASSERT
    // because the comparisons by position below mean little once the table has the wrong length.
    ASSERT_EQ(cases.size(), static_cast<std::size_t>(error::kErrorKindCount));
    // Collects the distinct kinds seen; a kind listed twice would leave the set smaller than the
    // count checked at the end.
    std::set<int> tags;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Names the kind in each failure message, as the rows share the same lines of code.
        SCOPED_TRACE(error::kind_name(c.kind));
        // Row i has to hold the kind with the value i: MinecraftApi is 0, Io is 1, Config is 2. A
        // kind inserted in the middle of the enum therefore needs its row at the same place, or
        // the rows after it fail as well.
        EXPECT_EQ(static_cast<std::size_t>(c.kind), i) << "declaration order";
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
        // The same conversion is used for each row, so the JSON is checked against the texts that
        // the error itself has just been compared with.
        const auto answer = CommandError::from(c.error).to_json();
        EXPECT_EQ(answer["message"], c.message);
        // ApiError puts its status, key and arguments into fields of their own, so its "kind" is
        // the plain name. For the other kinds the diagnostic text is the "kind", for example
        // Config("bad") with its quotes.
        if (c.kind == ErrorKind::ApiError) {
            EXPECT_EQ(answer["kind"], "ApiError");
        } else {
            EXPECT_EQ(answer["kind"], c.debug);
            // Exactly "message" and "kind": the translation fields are left out for these kinds,
            // not sent as null.
            EXPECT_EQ(answer.size(), 2u) << answer.dump();
        }
        // Runs for ApiError too, whose answer has more fields than the two counted above.
        for (const auto& [key, value] : answer.items()) EXPECT_FALSE(value.is_null()) << key;
        tags.insert(static_cast<int>(c.kind));
    }
    EXPECT_EQ(tags.size(), static_cast<std::size_t>(error::kErrorKindCount));
}

// Compares whole JSON objects, so a missing field fails as much as a wrong one. The second case
// has an empty key and no arguments, and both still have to appear, as "" and [], because empty is
// not the same as absent.
TEST(CommandError, ApiErrorKeepsItsTranslationFieldsEvenWhenEmpty) {
    struct ApiCase {
        AppError error;
        nlohmann::json expected;
    };
    const std::vector<ApiCase> cases = {
        {AppError::api(403, "k", {"a", "b"}),
         {{"message", "API error [403]: k"}, {"kind", "ApiError"}, {"translatable_key", "k"}, {"args", {"a", "b"}}, {"status", 403}}},
        {AppError::api(500, "", {}),
         {{"message", "API error [500]: "}, {"kind", "ApiError"}, {"translatable_key", ""}, {"args", nlohmann::json::array()}, {"status", 500}}},
    };
    // The empty list is spelled json::array() in the expected value because an empty pair of
    // braces would not produce an empty array.
    for (const auto& c : cases) EXPECT_EQ(CommandError::from(c.error).to_json(), c.expected);
}

// Absent fields print as None and present ones inside Some(...), unlike the JSON answer, which
// drops the absent ones.
TEST(CommandError, DiagnosticFormNamesAbsentFields) {
    // The kind is itself a diagnostic text with quotes, and it is quoted again here: Other("x")
    // becomes "Other(\"x\")", which the C++ literal has to escape once more.
    EXPECT_EQ(CommandError::from(AppError::other("x")).debug(),
              "CommandError { message: \"Other error: x\", kind: \"Other(\\\"x\\\")\", translatable_key: None, args: None, status: None }");
    // The plain kind name has no inner quotes to escape. The status prints as a bare number, while
    // the key and each argument are quoted.
    EXPECT_EQ(CommandError::from(AppError::api(404, "k", {"a"})).debug(),
              "CommandError { message: \"API error [404]: k\", kind: \"ApiError\", translatable_key: Some(\"k\"), args: Some([\"a\"]), status: Some(404) }");
}

// Fails on an odd number. The test for a nonzero remainder also catches negative ones, since -3 %
// 2 is -1 in C++.
Result<int> half(int x) {
    if (x % 2) return Err(AppError::invalid_input("odd"));
    return x / 2;
}

Result<int> quarter(int x) {
    // TRY is used as an expression here: it yields the value of a successful result, or returns
    // from quarter with the error, so the next line runs only with a valid h.
    int h = TRY(half(x));
    // The value is unwrapped and then wrapped again by the return, which shows that TRY also works
    // inside a return statement.
    return TRY(half(h));
}

// Uses TRY as a plain statement whose value is dropped. The error also crosses from Result<int> to
// Result<void>, so the macro must not depend on both having the same value type.
Result<void> check_even(int x) {
    TRY(half(x));
    return {};
}

TEST(TryMacro, PropagatesTheFirstError) {
    // Both steps succeed: 8 gives 4, and 4 gives 2.
    EXPECT_EQ(*quarter(8), 2);
    // The first step succeeds with 3 and the second fails because 3 is odd, so this error comes
    // from the TRY in the return statement.
    auto r = quarter(6);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Invalid Input: odd");
    EXPECT_TRUE(check_even(2));
    // Here the error comes from a TRY used as a statement. Without the early return, check_even
    // would reach its empty result and report success for 3.
    EXPECT_EQ(check_even(3).error().kind(), ErrorKind::InvalidInput);
}

}  // namespace
