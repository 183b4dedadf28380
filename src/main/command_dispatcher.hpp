#pragma once
// The program's command dispatcher: the fixed table of 269 commands, each bound to its
// handler. A task command is started on the shared runtime and answered from there; an
// inline command runs on the calling (event-loop) thread before `dispatch` returns. A name
// of the table without a handler yet answers "Other error: <name> is not implemented yet"
// before reading any argument. Any other name is declined.
//
// Handlers read their arguments with commands/command_args.hpp inside the call's scope;
// an argument failure is answered as its text, a module's own error (commands::own_error) as
// the CommandError it recorded, a handler's AppError as its CommandError object, an exception
// as an Unknown error.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/command_args.hpp"
#include "main/command_table.hpp"
#include "shell/dispatcher.hpp"

namespace app {

class CommandDispatcher final : public shell::Dispatcher {
public:
    using Handler = std::function<Result<nlohmann::json>(const nlohmann::json& args, const commands::CommandContext&)>;
    // Starts a task; the shared runtime unless a test replaces it.
    using Spawner = std::function<void(std::function<void()>)>;

    CommandDispatcher();
    explicit CommandDispatcher(Spawner spawner);

    // The dispatcher with every handler of this build (command_handlers.cpp).
    static std::shared_ptr<CommandDispatcher> with_launcher_commands();

    // Binds a handler to a name of the table. A name outside the table is a programming
    // error: it is logged, kept in rejected_registrations() and otherwise ignored.
    void handle(std::string_view name, Result<nlohmann::json> (*fn)(const nlohmann::json&));
    void handle(std::string_view name, Result<nlohmann::ordered_json> (*fn)(const nlohmann::json&));
    void handle(std::string_view name, Handler handler);

    bool dispatch(shell::Invocation invocation) override;
    bool knows(std::string_view name) const override;
    // Whether the name has a handler (not only a table entry).
    bool has_handler(std::string_view name) const;
    const std::vector<std::string>& rejected_registrations() const { return rejected_; }

    // Test builds only: a task command outside the table that always fails, to check error
    // answers end to end.
    static constexpr std::string_view kAlwaysFailsCommand = "test_always_fails";
    void add_test_commands();

private:
    struct Entry {
        const CommandSpec* spec;
        Handler handler;  // empty: not implemented yet
    };
    static void run(const Entry& entry, const shell::Invocation& invocation);

    std::unordered_map<std::string_view, Entry> entries_;
    Spawner spawner_;
    std::vector<std::string> rejected_;
};

// Registers every built handler (command_handlers.cpp).
void register_command_handlers(CommandDispatcher& d);

}  // namespace app
