#pragma once
// The program's command dispatcher: own commands by name, each a handler that takes the
// invocation and answers JSON or an AppError. The shell calls it on the runtime after the
// window's allow-list admitted the command.

#include <functional>
#include <map>
#include <string>

#include "shell/dispatcher.hpp"

namespace app {

class CommandDispatcher final : public shell::Dispatcher {
public:
    using Handler = std::function<Result<nlohmann::json>(const shell::Invocation&)>;

    // The dispatcher with every command of this build.
    static std::shared_ptr<CommandDispatcher> with_launcher_commands();

    void add(std::string name, Handler handler);
    bool has(const std::string& name) const { return handlers_.contains(name); }
    Result<nlohmann::json> dispatch(const shell::Invocation& invocation) override;

    // Test builds only: a command that always fails, to check error answers end to end.
    static constexpr std::string_view kAlwaysFailsCommand = "test_always_fails";
    void add_test_commands();

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace app
