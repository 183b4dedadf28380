// The command dispatcher: the fixed table against the list kept in the fixtures, unbuilt
// commands, argument failures, task and inline runs, concurrent calls and failing handlers.

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_args.hpp"
#include "error/try.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_table.hpp"
#include "fakes/command_call.hpp"
#include "utils/fs_fixture.hpp"
#include "test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// One section of the fixture list: the numbers from its header line and the names below it, in
// file order. The stated count is kept apart from the names so that the two can be checked against
// each other.
struct FixtureGroup {
    int subsystem = 0;
    std::size_t count = 0;
    std::vector<std::pair<std::string, bool>> names;  // name, inline
};

// Reads a list made of header lines, "## subsystem count", each followed by lines of "name mode".
// A list that cannot be opened gives no groups, which the caller's size check catches.
std::vector<FixtureGroup> read_fixture() {
    std::ifstream in(std::string(TDX_TEST_FIXTURES) + "/commands/command_names.txt");
    std::vector<FixtureGroup> groups;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and plain # comments are skipped; a line starting with "## " is a header and
        // must get through.
        if (line.empty() || (line.starts_with("#") && !line.starts_with("## "))) continue;
        std::istringstream words(line);
        if (line.starts_with("## ")) {
            std::string marks;
            FixtureGroup g;
            words >> marks >> g.subsystem >> g.count;
            groups.push_back(g);
            continue;
        }
        std::string name, mode;
        words >> name >> mode;
        // Needs a header before the first name, since back() requires a group to exist. Only the
        // exact word inline sets the flag; another word or a missing one means a task.
        groups.back().names.emplace_back(name, mode == "inline");
    }
    return groups;
}

using Answer = fakes::CommandAnswer;
using Call = fakes::CommandCall;

// Dispatches one command and blocks until its answer is there, so tests that need no control over
// timing can treat a task like a plain function call.
Answer call(app::CommandDispatcher& d, const std::string& cmd, Json args = Json::object()) {
    return fakes::dispatch_and_wait(d, cmd, std::move(args));
}

TEST(CommandTable, HoldsExactlyTheCommandsOfTheFixtureList) {
    const auto groups = read_fixture();
    ASSERT_EQ(groups.size(), 21u);
    // The per-subsystem counts as the list states them, and in total 269 with ten inline.
    const std::vector<std::size_t> counts = {2, 10, 4, 27, 10, 2, 21, 4, 1, 9, 4, 6, 20, 33, 5, 32, 11, 31, 6, 27, 4};
    // Flattened in list order, because the table is compared by index below: a command moved to
    // another place fails as well as one that is missing.
    std::vector<std::tuple<std::string, bool, int>> expected;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].count, counts[i]) << "subsystem " << groups[i].subsystem;
        EXPECT_EQ(groups[i].names.size(), groups[i].count) << "subsystem " << groups[i].subsystem;
        for (const auto& [name, inl] : groups[i].names) expected.emplace_back(name, inl, groups[i].subsystem);
    }
    ASSERT_EQ(expected.size(), 269u);

    const auto table = app::command_table();
    // The size checks are assertions so that the loop below never indexes past the end of
    // expected.
    ASSERT_EQ(table.size(), app::kCommandCount);
    ASSERT_EQ(table.size(), expected.size());
    // The comparison by index would accept a name that is duplicated in both the list and the
    // table; the set exposes it.
    std::set<std::string_view> unique;
    std::set<std::string> inline_names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [name, inl, subsystem] = expected[i];
        EXPECT_EQ(table[i].name, name) << i;
        EXPECT_EQ(table[i].mode == app::CommandMode::Inline, inl) << name;
        EXPECT_EQ(table[i].subsystem, subsystem) << name;
        unique.insert(table[i].name);
        if (table[i].mode == app::CommandMode::Inline) inline_names.emplace(table[i].name);
    }
    EXPECT_EQ(unique.size(), 269u);
    // The inline names are spelled out once more because these commands run on the calling thread,
    // so adding one should be a deliberate step in this test too.
    EXPECT_EQ(inline_names, (std::set<std::string>{"list_system_fonts", "is_flatpak", "get_app_version", "get_launcher_api",
                                                   "take_pending_deep_links", "capture_supported",
                                                   "capture_open_permission_settings", "clip_list_screens",
                                                   "clip_editor_current", "clip_editor_close"}));
}

// A name must match byte for byte. Changed case, stray blanks, a hyphen, a trailing newline, the
// empty string and a plug-in name are all turned down, with nothing trimmed or normalised.
TEST(CommandDispatcher, OnlyExactNamesMatch) {
    app::CommandDispatcher d;
    for (const std::string name : {"Get_profile", "get_profile ", " get_profile", "GET_PROFILE", "get-profile", "",
                                   "plugin:dialog|open", "get_profile\n"}) {
        Call c;
        EXPECT_FALSE(d.dispatch(c.invocation(name))) << name;
        EXPECT_FALSE(d.knows(name)) << name;
        EXPECT_FALSE(c.answered_yet()) << name;  // released unanswered: the shell answers it
    }
    // Confirms that the proper spelling is known, so the refusals above are due to the spelling
    // and not to an empty table.
    EXPECT_TRUE(d.knows("get_profile"));
}

TEST(CommandDispatcher, UnbuiltCommandsAnswerNotImplementedBeforeReadingArguments) {
    // A dispatcher built this way has no handlers, so each name in the table counts as unbuilt,
    // the inline ones included.
    app::CommandDispatcher d;
    for (const auto& spec : app::command_table()) {
        // A bytes payload has no keys to read. Getting the same answer as for an empty object
        // shows that the arguments were not looked at.
        for (const Json& args : {Json::object(), Json::binary({1, 2, 3})}) {
            const Answer a = call(d, std::string(spec.name), args);
            ASSERT_FALSE(a.ok) << spec.name;
            const std::string text = fmt::format("{} is not implemented yet", spec.name);
            // The text appears twice: in message behind the prefix of the error type, and in kind
            // inside that type's quoted form.
            EXPECT_EQ(a.json(), Json({{"message", "Other error: " + text}, {"kind", "Other(\"" + text + "\")"}}))
                << spec.name;
        }
    }
}

TEST(CommandDispatcher, EveryBuiltHandlerIsNamedInTheTable) {
    app::CommandDispatcher probe;
    // A handler for a name outside the table is neither installed nor fatal. It is recorded
    // instead, so the check on the full launcher set below can name a misspelt registration.
    probe.handle("get_profile_", [](const Json&, const commands::CommandContext&) -> Result<Json> { return Json(); });
    EXPECT_EQ(probe.rejected_registrations(), std::vector<std::string>{"get_profile_"});
    EXPECT_FALSE(probe.knows("get_profile_"));

    auto d = app::CommandDispatcher::with_launcher_commands();
    EXPECT_TRUE(d->rejected_registrations().empty());
    // An empty rejection list alone would also fit a dispatcher that registered nothing, so a
    // sample of names has to be present.
    for (const std::string name : {"get_launcher_config", "set_launcher_config", "list_system_fonts", "is_flatpak",
                                   "get_app_version", "log_message_command", "take_pending_deep_links",
                                   "capture_supported", "capture_open_permission_settings", "clip_list_screens",
                                   "clip_editor_current", "clip_editor_close", "begin_login", "get_accounts",
                                   "create_sync_pack"})
        EXPECT_TRUE(d->has_handler(name)) << name;
}

// The command names the pages give literally to `invoke` ("invoke('name'", with or without a
// type argument, the name on the next line or in any quotes), outside the pages' tests, with
// the first file naming each. Shell plug-in calls ("plugin:...") are no commands of the table.
std::map<std::string, std::string> invoked_by_pages(const fs::path& ui_src) {
    std::map<std::string, std::string> found;
    // Characters that, placed directly before "invoke", make it the tail of a longer name or a
    // member call, such as reinvoke or api.invoke; those are not counted.
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.'; };
    for (const auto& entry : fs::recursive_directory_iterator(ui_src)) {
        // Generic form uses forward slashes on every platform, which the comparison with "test/"
        // depends on.
        const std::string rel = entry.path().lexically_relative(ui_src).generic_string();
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || rel.starts_with("test/") || !(name.ends_with(".ts") || name.ends_with(".tsx")) ||
            name.find(".test.") != std::string::npos)
            continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = text.find("invoke"); at != std::string::npos; at = text.find("invoke", at + 1)) {
            if (at > 0 && is_word(text[at - 1])) continue;
            // Steps over the six letters of "invoke".
            std::size_t i = at + 6;
            auto skip_space = [&] { while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i; };
            skip_space();
            // Skips the type argument by counting angle brackets: in invoke<Map<string, Item>>(
            // the depth goes 1, 2, 1, 0 and the scan stops at the last one. The > of an arrow =>
            // is not a closing bracket and leaves the depth alone.
            if (i < text.size() && text[i] == '<') {  // a type argument, possibly nested
                int depth = 0;
                for (; i < text.size(); ++i) {
                    if (text[i] == '<') ++depth;
                    else if (text[i] == '>' && text[i - 1] != '=' && --depth == 0) break;
                }
                // Moves past the closing bracket. If none was found, i now lies beyond the end;
                // skip_space leaves it there and the range check that follows drops the hit.
                ++i;
                skip_space();
            }
            // Leaves out places where the word is not called, such as an import, and longer names
            // that merely begin with it.
            if (i >= text.size() || text[i] != '(') continue;
            ++i;
            skip_space();
            // Only a literal first argument can be read from the text; a call that passes a
            // variable is left out.
            if (i >= text.size() || (text[i] != '\'' && text[i] != '"' && text[i] != '`')) continue;
            const char quote = text[i];
            const std::size_t end = text.find(quote, i + 1);
            if (end == std::string::npos) continue;
            const std::string command = text.substr(i + 1, end - i - 1);
            // A template string with ${ is put together at run time, so its text is not a command
            // name.
            if (command.starts_with("plugin:") || command.find("${") != std::string::npos) continue;
            // emplace keeps the entry already there, so a command used in several files is
            // reported with the first one met. The order of the directory walk is not fixed, so
            // that file may differ between machines.
            found.emplace(command, rel);
        }
    }
    return found;
}

TEST(CommandDispatcher, EveryCommandThePagesInvokeHasAHandler) {
    // Commands of subsystems whose work is still open; this list only ever shrinks: a name that
    // got its handler, or that no page calls any more, fails here until it is taken out.
    const std::set<std::string> pending = {};
    // Two levels above the fixtures folder and then into ui/src, so the test needs the source tree
    // at hand and not just the built binary.
    const fs::path ui_src = fs::path(TDX_TEST_FIXTURES) / ".." / ".." / "ui" / "src";
    ASSERT_TRUE(fs::is_directory(ui_src)) << ui_src;
    const auto invoked = invoked_by_pages(ui_src);
    // If the pages changed their way of calling, the scan could find nothing and the checks below
    // would pass without testing a single name. This lower bound prevents that.
    ASSERT_GT(invoked.size(), 100u);  // the reader still finds the calls
    EXPECT_EQ(invoked.count("preview_profile_sync"), 1u);  // a name on the line after "invoke("

    auto d = app::CommandDispatcher::with_launcher_commands();
    // The two lists cover opposite mistakes: missing holds commands without a handler that nobody
    // declared open, stale holds pending entries that no longer belong there. With pending empty,
    // every invoked command needs a handler.
    std::vector<std::string> missing, stale;
    for (const auto& [name, file] : invoked)
        if (!d->has_handler(name) && !pending.contains(name)) missing.push_back(name + " (" + file + ")");
    for (const auto& name : pending)
        if (d->has_handler(name) || !invoked.contains(name)) stale.push_back(name);
    EXPECT_EQ(missing, std::vector<std::string>{}) << "commands the pages call that answer \"not implemented yet\"";
    EXPECT_EQ(stale, std::vector<std::string>{}) << "pending names to take off the list";
}

// A handler with one required and one optional text argument, answering what it read.
Result<Json> read_two(const Json& args) {
    // TRY returns the reader's error at once, so the arguments are checked in this order and only
    // the first failure is answered: a bad id hides a bad count.
    const auto id = TRY(commands::args::required<std::string>(args, "id"));
    const auto quick = TRY(commands::args::optional<std::string>(args, "quickPlaySingleplayer"));
    // Read as an unsigned 32-bit number, so -1 has the right JSON type but fails on its value,
    // with another message than a wrong type gets.
    const auto count = TRY(commands::args::optional<std::uint32_t>(args, "count"));
    // An optional argument that was not given is answered as null and not left out, so the cases
    // below can tell missing from present by value.
    return Json{{"id", id}, {"quick", quick ? Json(*quick) : Json()}, {"count", count ? Json(*count) : Json()}};
}

TEST(CommandDispatcher, ArgumentFailuresAnswerTheirTextAndTheHandlerStops) {
    app::CommandDispatcher d;
    // This handler takes only the arguments, while the others here also take the context; handle
    // accepts both forms.
    d.handle("launch_profile", &read_two);
    struct Case {
        const char* name;
        Json args;
        bool ok;
        Json answer;
    };
    // The braces are filled with the name of the failing argument. Since the pattern is a run-time
    // string, fmt needs it wrapped in runtime.
    const std::string pre = "invalid args `{}` for command `launch_profile`: ";
    // Null counts as missing for an optional argument but as a wrong type for a required one. The
    // failing cases expect a bare JSON string, without the message and kind object that other
    // errors are answered with.
    const std::vector<Case> cases = {
        {"all given", {{"id", "p1"}, {"quickPlaySingleplayer", "World"}, {"count", 3}}, true,
         {{"id", "p1"}, {"quick", "World"}, {"count", 3}}},
        {"optional missing", {{"id", "p1"}}, true, {{"id", "p1"}, {"quick", nullptr}, {"count", nullptr}}},
        {"optional null", {{"id", "p1"}, {"quickPlaySingleplayer", nullptr}}, true,
         {{"id", "p1"}, {"quick", nullptr}, {"count", nullptr}}},
        {"missing key", {{"quickPlaySingleplayer", "World"}}, false,
         fmt::format(fmt::runtime(pre), "id") + "command launch_profile missing required key id"},
        {"required null", {{"id", nullptr}}, false,
         fmt::format(fmt::runtime(pre), "id") + "invalid type: null, expected a string"},
        {"wrong type", {{"id", 5}}, false,
         fmt::format(fmt::runtime(pre), "id") + "invalid type: integer `5`, expected a string"},
        {"optional of the wrong type", {{"id", "p1"}, {"quickPlaySingleplayer", true}}, false,
         fmt::format(fmt::runtime(pre), "quickPlaySingleplayer") + "invalid type: boolean `true`, expected a string"},
        {"out of range", {{"id", "p1"}, {"count", -1}}, false,
         fmt::format(fmt::runtime(pre), "count") + "invalid value: integer `-1`, expected u32"},
        {"bytes payload", Json::binary({0x7b, 0x7d}), false,
         fmt::format(fmt::runtime(pre), "id") +
             "command launch_profile expected a value for key id but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        const Answer a = call(d, "launch_profile", c.args);
        EXPECT_EQ(a.ok, c.ok) << c.name;
        EXPECT_EQ(a.json(), c.answer) << c.name;
    }
}

TEST(CommandDispatcher, LogMessageWithoutLevelFailsAndLogsNothing) {
    // Installed before the call, so a line logged in spite of the failed argument would be caught.
    auto logs = fs_fixture::LogCapture::install();
    auto d = app::CommandDispatcher::with_launcher_commands();
    const Answer a = call(*d, "log_message_command", {{"message", "hello"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json(), "invalid args `level` for command `log_message_command`: "
                        "command log_message_command missing required key level");
    EXPECT_TRUE(logs->matching("[Frontend]").empty());
    // Takes the capture out of the process-wide logger slot, so later tests do not log into it.
    tandel_logging::set_logger(nullptr);
}

TEST(CommandDispatcher, AHandlerErrorWithInvalidInputTextIsStillACommandError) {
    // Only the reader's own failure is answered as a plain text.
    app::CommandDispatcher d;
    d.handle("launch_profile", [](const Json&, const commands::CommandContext&) -> Result<Json> {
        // The wording imitates a reader failure. If the dispatcher recognised those by their text,
        // this would be answered as a plain string; the object with a message shows that it goes
        // by origin.
        return Err(AppError::invalid_input("invalid args `x` for command `launch_profile`: made up"));
    });
    const Answer a = call(d, "launch_profile");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json()["message"], "Invalid Input: invalid args `x` for command `launch_profile`: made up");
}

TEST(CommandDispatcher, ATaskReturnsBeforeItsHandlerReadsArguments) {
    app::CommandDispatcher d;
    // The handler is held at this latch, so the checks right after dispatch cannot race with it. A
    // dispatcher that ran the handler on the calling thread would hang here, because the release
    // comes only after dispatch returns.
    std::latch release(1);
    std::atomic<bool> read{false};
    std::thread::id handler_thread;
    d.handle("launch_profile", [&](const Json& args, const commands::CommandContext&) -> Result<Json> {
        release.wait();
        // A plain variable is enough: the handler writes it before its answer exists, and the test
        // reads it only after waiting for that answer.
        handler_thread = std::this_thread::get_id();
        const auto id = TRY(commands::args::required<std::string>(args, "id"));
        read = true;
        return Json(id);
    });
    Call c;
    EXPECT_TRUE(d.dispatch(c.invocation("launch_profile", {{"id", "abc"}})));
    EXPECT_FALSE(read.load());
    EXPECT_FALSE(c.answered_yet());
    release.count_down();
    const Answer a = c.wait();
    EXPECT_TRUE(a.ok);
    // The text is the serialised JSON, so a string answer carries its quotes.
    EXPECT_EQ(a.text, "\"abc\"");
    EXPECT_NE(handler_thread, std::this_thread::get_id());
}

TEST(CommandDispatcher, InlineCommandsAnswerOnTheCallingThreadBeforeReturning) {
    app::CommandDispatcher d;
    std::thread::id handler_thread;
    // Nothing in the registration asks for inline running; the mode comes from this command's
    // entry in the table.
    d.handle("clip_list_screens", [&](const Json&, const commands::CommandContext&) -> Result<Json> {
        handler_thread = std::this_thread::get_id();
        return Json::array();
    });
    Call c;
    EXPECT_TRUE(d.dispatch(c.invocation("clip_list_screens")));
    // Checked without waiting first, because an inline answer has to be there by the time dispatch
    // returns.
    EXPECT_TRUE(c.answered_yet());
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
    EXPECT_EQ(c.wait().text, "[]");
}

TEST(CommandDispatcher, TwoSlowConcurrentCallsGetTheirOwnAnswers) {
    app::CommandDispatcher d;
    // Each handler waits here until both have arrived. If the dispatcher ran tasks one after the
    // other, the first would never get past this point and the test would hang.
    std::latch both_running(2);
    d.handle("get_process", [&](const Json& args, const commands::CommandContext&) -> Result<Json> {
        const auto id = TRY(commands::args::required<std::string>(args, "processId"));
        both_running.arrive_and_wait();  // neither finishes before the other started
        if (id == "first") std::this_thread::sleep_for(20ms);  // the later call is answered first
        return Json{{"answer", id}};
    });
    Call first, second;
    ASSERT_TRUE(d.dispatch(first.invocation("get_process", {{"processId", "first"}})));
    ASSERT_TRUE(d.dispatch(second.invocation("get_process", {{"processId", "second"}})));
    EXPECT_EQ(first.wait().json(), Json({{"answer", "first"}}));
    EXPECT_EQ(second.wait().json(), Json({{"answer", "second"}}));
    // Each call must be answered exactly once; a mixed-up delivery could otherwise hide behind the
    // right first answer.
    EXPECT_EQ(first.answers(), 1);
    EXPECT_EQ(second.answers(), 1);
}

TEST(CommandDispatcher, FailuresAnswerErrors) {
    app::CommandDispatcher d;
    // A thrown exception must not escape the task. It becomes an Unknown error that keeps the text
    // of what().
    d.handle("get_processes", [](const Json&, const commands::CommandContext&) -> Result<Json> {
        throw std::runtime_error("boom");
    });
    // An int has no what(), so the answer has only the fixed text. The command is inline, so this
    // also shows that a throw on the calling thread does not reach the caller of dispatch.
    d.handle("clip_editor_current", [](const Json&, const commands::CommandContext&) -> Result<Json> {
        throw 42;
    });
    d.handle("stop_process", [](const Json&, const commands::CommandContext&) -> Result<Json> {
        return Err(AppError::process("it would not stop"));
    });
    d.handle("get_process_log_cursor", [](const Json&, const commands::CommandContext&) -> Result<Json> {
        return Err(AppError::api(403, "errors.forbidden", {"a"}));
    });
    // Here the handler itself succeeds and the failure comes later, when its result is written as
    // JSON. The caller still has to get an answer.
    d.handle("get_processes_by_profile", [](const Json&, const commands::CommandContext&) -> Result<Json> {
        return Json(std::string("\xff\xfe"));  // not UTF-8: the JSON writer refuses it
    });
    struct Case {
        const char* cmd;
        Json answer;
    };
    // Errors made from plain text repeat that text in kind. The API error has the bare name
    // ApiError instead and adds the translation key, its arguments and the status, so a page can
    // build its own message.
    for (const auto& c : std::vector<Case>{
             {"get_processes", {{"message", "Unknown error: command failed: boom"}, {"kind", "Unknown(\"command failed: boom\")"}}},
             {"clip_editor_current", {{"message", "Unknown error: command failed"}, {"kind", "Unknown(\"command failed\")"}}},
             {"stop_process", {{"message", "Process error: it would not stop"}, {"kind", "ProcessError(\"it would not stop\")"}}},
             {"get_process_log_cursor",
              {{"message", AppError::api(403, "errors.forbidden", {"a"}).message()},
               {"kind", "ApiError"},
               {"translatable_key", "errors.forbidden"},
               {"args", {"a"}},
               {"status", 403}}},
         }) {
        const Answer a = call(d, c.cmd);
        EXPECT_FALSE(a.ok) << c.cmd;
        EXPECT_EQ(a.json(), c.answer) << c.cmd;
    }
    const Answer bad = call(d, "get_processes_by_profile");
    EXPECT_FALSE(bad.ok);
    // A writer failure is answered as a bare string. Only a fragment is compared, because the rest
    // of the wording belongs to the JSON library.
    ASSERT_TRUE(bad.json().is_string());
    EXPECT_NE(bad.json().get<std::string>().find("invalid UTF-8"), std::string::npos) << bad.text;
}

TEST(CommandDispatcher, OrderedAnswersKeepTheirKeyOrder) {
    app::CommandDispatcher d;
    d.handle("get_process", [](const Json&, const commands::CommandContext&) -> Result<Json> {
        // Plain nlohmann::json sorts its keys, so alpha would come before zeta. Inserting zeta
        // first makes a lost order visible.
        nlohmann::ordered_json j = nlohmann::ordered_json::object();
        j["zeta"] = 1;
        j["alpha"] = nullptr;
        return commands::ordered_answer(j);
    });
    // Compares the raw text, since parsing the answer into Json would sort the keys and hide a
    // wrong order.
    EXPECT_EQ(call(d, "get_process").text, R"({"zeta":1,"alpha":null})");
}

}  // namespace
