/*
 * Feeds JSON arguments to the Java commands and checks the JSON answer, the error text and the log
 * lines they leave. The runtimes are fakes written into temporary folders, so the expected
 * versions are known beforehand. A folder argument is resolved to bin/java below it, and the fake
 * found there supplies the version. Detection keeps its list in a cache that outlives a single
 * call, so the listing test has to clear it before its first detection, before it changes the
 * folders, and again at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_args.hpp"
#include "commands/java_command.hpp"
#include "utils/fake_java.hpp"
#include "utils/fs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace jd = utils::java_detector;
using nlohmann::json;

constexpr auto kLimit = std::chrono::milliseconds(2000);

// The value of an answer (records are answered with their keys in record order).
json value_of(const json& answer) { return json::parse(commands::answer_text(answer)); }

// The argument names the jdk folder while the answer names jdk/bin/java, so the path in the answer
// is the resolved binary. From "17.0.9" comes major_version 17, and a value the probe does not
// have, here vm_name, stays in the answer as null.
TEST(JavaCommands, InstallationAnswerKeys) {
    fs_fixture::TempDir dir;
    fake_java::write_runtime(dir / "jdk" / "bin" / "java", "17.0.9");
    auto answer = commands::get_java_info_with(json{{"path", (dir / "jdk").string()}}, kLimit);
    ASSERT_TRUE(answer) << answer.error().message();
    const json want = {{"path", (dir / "jdk" / "bin" / "java").string()},
                       {"version", "17.0.9"},
                       {"major_version", 17},
                       {"is_64bit", true},
                       {"vendor", "OpenJDK"},
                       {"vm_name", nullptr},
                       {"source", "Manual"},
                       {"architecture", "x64"}};
    // nlohmann::json compares objects by key and value, so this check says nothing about key
    // order; the text comparison after it does.
    EXPECT_EQ(value_of(*answer), want);
    // The answer keeps the record's declared key order.
    EXPECT_EQ(commands::answer_text(*answer),
              "{\"path\":\"" + (dir / "jdk" / "bin" / "java").string() +
                  "\",\"version\":\"17.0.9\",\"major_version\":17,\"is_64bit\":true,"
                  "\"vendor\":\"OpenJDK\",\"vm_name\":null,\"source\":\"Manual\",\"architecture\":\"x64\"}");
}

// An empty path is answered with false, not with an error. The missing "Java at " and "Java path
// is invalid" lines tell this early answer apart from the failing lookup in FolderWithoutRuntime.
TEST(JavaCommands, ValidateEmptyPathStartsNothing) {
    auto log = fs_fixture::LogCapture::install();
    auto answer = commands::validate_java_path_with(json{{"path", ""}}, kLimit);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json(false));
    EXPECT_EQ(log->matching("Java path does not exist: ").size(), 1u);
    EXPECT_TRUE(log->matching("Java at ").empty());
    EXPECT_TRUE(log->matching("Java path is invalid").empty());
}

TEST(JavaCommands, ExeFileIsRefusedWithoutRunning) {
    fs_fixture::TempDir dir;
    const fs::path marker = dir / "ran";
    // Running the script would create the marker file, so the marker's absence at the end proves
    // that nothing was executed.
    fake_java::write_script(dir / "java.exe", "touch '" + marker.string() + "'\n");
    auto answer = commands::get_java_info_command(json{{"path", (dir / "java.exe").string()}});
    ASSERT_FALSE(answer);
    const auto e = CommandError::from(answer.error());
    EXPECT_EQ(e.message, "Other error: Refusing to execute '" + (dir / "java.exe").string() +
                             "': unexpected file extension for a Java binary");
    EXPECT_FALSE(fs::exists(marker));
}

// The same missing binary is a plain false from the validation but an error from the info command.
TEST(JavaCommands, FolderWithoutRuntime) {
    auto log = fs_fixture::LogCapture::install();
    fs_fixture::TempDir dir;
    fs::create_directories(dir / "jdk");
    const std::string missing = (dir / "jdk" / "bin" / "java").string();
    auto valid = commands::validate_java_path_with(json{{"path", (dir / "jdk").string()}}, kLimit);
    ASSERT_TRUE(valid);
    EXPECT_EQ(*valid, json(false));
    // The log line carries both paths: the folder as it was passed, then the resolved bin/java
    // inside the nested error.
    EXPECT_EQ(log->matching("Java path is invalid: " + (dir / "jdk").string() +
                            " (Error: Other error: Java path does not exist: " + missing + ")")
                  .size(),
              1u);
    auto info = commands::get_java_info_with(json{{"path", (dir / "jdk").string()}}, kLimit);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "Other error: Java path does not exist: " + missing);

    // With a runtime now in place the same argument turns valid, so the earlier refusal was not
    // remembered.
    fake_java::write_runtime(dir / "jdk" / "bin" / "java", "21.0.1");
    valid = commands::validate_java_path_with(json{{"path", (dir / "jdk").string()}}, kLimit);
    ASSERT_TRUE(valid);
    EXPECT_EQ(*valid, json(true));
    EXPECT_EQ(log->matching("Java path is valid: " + (dir / "jdk").string()).size(), 1u);
}

TEST(JavaCommands, ListingCacheAndBestChoice) {
    auto log = fs_fixture::LogCapture::install();
    fs_fixture::TempDir dir;
    jd::JavaSearchOptions options;
    options.launcher_java_dir = dir / "meta" / "java";
    options.system_jvm_dirs = {dir / "jvm"};
    options.path_var = "";
    options.probe_limit = kLimit;
    fake_java::write_runtime(dir / "jvm" / "a" / "bin" / "java", "1.8.0_392");
    fake_java::write_runtime(dir / "jvm" / "b" / "bin" / "java", "17.0.9");

    // Starts from an empty cache, so the next call has to search the folders.
    ASSERT_TRUE(commands::invalidate_java_cache_command(json::object()));
    auto answer = commands::detect_java_installations_with(options);
    ASSERT_TRUE(answer);
    const json list = value_of(*answer);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 2u);
    // The 1.8.0_392 runtime was written first, yet 17 leads the list.
    EXPECT_EQ(list[0]["major_version"], 17);
    EXPECT_EQ(list[0]["source"], "Linux (" + (dir / "jvm").string() + ")");

    auto best = commands::find_best_java_for_minecraft_with(json{{"minecraftVersion", "24w14a"}}, options);
    ASSERT_TRUE(best);
    EXPECT_EQ(value_of(*best)["major_version"], 17);
    EXPECT_EQ(log->matching("Using cached Java installations (2 found)").size(), 1u);

    auto cleared = commands::invalidate_java_cache_command(json::object());
    ASSERT_TRUE(cleared);
    EXPECT_EQ(*cleared, json(nullptr));
    fs::remove_all(dir / "jvm");
    ASSERT_TRUE(commands::detect_java_installations_with(options));
    // Two searches in total: the first listing and the one after the clearing. The best-choice
    // call between them was served from the cache.
    EXPECT_EQ(log->matching("Detecting Java installations...").size(), 2u);
    best = commands::find_best_java_for_minecraft_with(json{{"minecraftVersion", "1.20.4"}}, options);
    ASSERT_TRUE(best);
    // With no runtime left, the best choice is null and not an error.
    EXPECT_EQ(value_of(*best), json(nullptr));
    // Drops the empty list the last search stored, so that it does not reach a later test in the
    // same process.
    ASSERT_TRUE(commands::invalidate_java_cache_command(json::object()));
}

// An absent key and a value of the wrong type, here the number 5, end in the same error kind.
TEST(JavaCommands, MissingArgumentIsRefused) {
    auto r = commands::validate_java_path_with(json::object(), kLimit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    r = commands::get_java_info_with(json{{"path", 5}}, kLimit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
}

}  // namespace
