/*
 * Routes each invocation by command name to its bound handler and turns what the handler returns
 * or throws into a reply. The constructor makes one entry per table name, handle fills in the
 * handlers, dispatch picks the entry and the thread, and run makes the call and answers. The entry
 * map has no lock, so all binding must be finished before the first dispatch.
 */
#include "main/command_dispatcher.hpp"

#include <fmt/format.h>

#include "tandel_logging/log.hpp"
#include "utils/runtime.hpp"

namespace app {
namespace {

constexpr std::string_view kTarget = "main::command_dispatcher";

void spawn_on_runtime(std::function<void()> work) { utils::Runtime::global().spawn_blocking(std::move(work)).detach(); }

}  // namespace

CommandDispatcher::CommandDispatcher() : CommandDispatcher(&spawn_on_runtime) {}

CommandDispatcher::CommandDispatcher(Spawner spawner) : spawner_(std::move(spawner)) {
    // The map key and the Entry both point into the table, so command_table() must return storage
    // that outlives the dispatcher and does not move. If a name occurs twice, emplace keeps the
    // first.
    for (const auto& spec : command_table()) entries_.emplace(spec.name, Entry{&spec, {}});
}

std::shared_ptr<CommandDispatcher> CommandDispatcher::with_launcher_commands() {
    auto d = std::make_shared<CommandDispatcher>();
    register_command_handlers(*d);
    return d;
}

void CommandDispatcher::handle(std::string_view name, Handler handler) {
    auto it = entries_.find(name);
    if (it == entries_.end()) {
        LOG_ERROR(kTarget, "Handler for unknown command {} ignored", name);
        rejected_.emplace_back(name);
        return;
    }
    it->second.handler = std::move(handler);
}

void CommandDispatcher::handle(std::string_view name, Result<nlohmann::json> (*fn)(const nlohmann::json&)) {
    handle(name, Handler([fn](const nlohmann::json& args, const commands::CommandContext&) { return fn(args); }));
}

void CommandDispatcher::handle(std::string_view name, Result<nlohmann::ordered_json> (*fn)(const nlohmann::json&)) {
    // The answer keeps its key order: it is written from the ordered value as it stands.
    handle(name, Handler([fn](const nlohmann::json& args, const commands::CommandContext&) -> Result<nlohmann::json> {
               auto r = fn(args);
               if (!r) return Err(std::move(r).error());
               return commands::ordered_answer(*r);
           }));
}

void CommandDispatcher::add_test_commands() {
    // Static because the map keeps a pointer to it. A second call to this method replaces the
    // entry instead of adding another.
    static constexpr CommandSpec kSpec{kAlwaysFailsCommand, CommandMode::Task, 0};
    entries_.insert_or_assign(kSpec.name, Entry{&kSpec, [](const nlohmann::json&, const commands::CommandContext&)
                                                            -> Result<nlohmann::json> {
                                                    return Err(AppError::other("this command always fails"));
                                                }});
}

bool CommandDispatcher::knows(std::string_view name) const { return entries_.contains(name); }

bool CommandDispatcher::has_handler(std::string_view name) const {
    auto it = entries_.find(name);
    return it != entries_.end() && static_cast<bool>(it->second.handler);
}

void CommandDispatcher::run(const Entry& entry, const shell::Invocation& invocation) {
    // Opened before the handler runs and kept to the end, because the error checks below ask this
    // scope what was recorded during the call.
    commands::args::CallScope scope(invocation.cmd);
    const commands::CommandContext context{invocation.cmd, invocation.window_label, invocation.app};
    Result<nlohmann::json> answer = Err(AppError::unknown("command failed"));
    try {
        answer = entry.handler(invocation.args, context);
    } catch (const std::exception& e) {
        LOG_ERROR(kTarget, "Command {} failed: {}", invocation.cmd, e.what());
        answer = Err(AppError::unknown(fmt::format("command failed: {}", e.what())));
    } catch (...) {
        LOG_ERROR(kTarget, "Command {} failed with an unknown exception", invocation.cmd);
        answer = Err(AppError::unknown("command failed"));
    }
    if (!answer) {
        // The order matters: a recorded own error is answered first, then an argument failure as a
        // bare JSON string, and only what is left is converted from AppError.
        if (commands::args::is_own_error(scope, answer.error()))
            invocation.reply.err(scope.own_error()->to_json());
        else if (commands::args::is_argument_failure(scope, answer.error()))
            invocation.reply.err(nlohmann::json(answer.error().text()));
        else
            invocation.reply.err(CommandError::from(answer.error()).to_json());
        return;
    }
    std::string text;
    try {
        // Writing the answer can throw even though the handler succeeded; the page then gets an
        // error because ok_text has not been called yet.
        text = commands::answer_text(*answer);
    } catch (const std::exception& e) {
        invocation.reply.err(nlohmann::json(std::string(e.what())));
        return;
    }
    invocation.reply.ok_text(text);
}

bool CommandDispatcher::dispatch(shell::Invocation invocation) {
    auto it = entries_.find(invocation.cmd);
    // No reply is sent for an unknown name; false leaves the answer to the caller.
    if (it == entries_.end()) return false;
    const Entry& entry = it->second;
    if (!entry.handler) {
        invocation.reply.err(
            CommandError::from(AppError::other(fmt::format("{} is not implemented yet", invocation.cmd))).to_json());
        return true;
    }
    if (entry.spec->mode == CommandMode::Inline) {
        run(entry, invocation);
        return true;
    }
    // The entry lives as long as the dispatcher, which the shell keeps until the process ends;
    // the task holds its own copy of the handler all the same.
    spawner_([handler = entry.handler, spec = entry.spec, invocation = std::move(invocation)]() {
        // run is static, so the task needs nothing from the dispatcher object, only the copied
        // handler and the table's spec pointer.
        run(Entry{spec, handler}, invocation);
    });
    // True means the command was accepted, not that it has finished.
    return true;
}

}  // namespace app
