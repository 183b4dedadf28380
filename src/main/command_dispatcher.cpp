#include "main/command_dispatcher.hpp"

#include <fmt/format.h>

namespace app {

std::shared_ptr<CommandDispatcher> CommandDispatcher::with_launcher_commands() {
    auto d = std::make_shared<CommandDispatcher>();
    d->add("get_app_version", [](const shell::Invocation&) -> Result<nlohmann::json> { return TDX_APP_VERSION; });
    return d;
}

void CommandDispatcher::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

Result<nlohmann::json> CommandDispatcher::dispatch(const shell::Invocation& invocation) {
    auto it = handlers_.find(invocation.cmd);
    if (it == handlers_.end()) return Err(AppError::not_found(fmt::format("command {} not found", invocation.cmd)));
    return it->second(invocation);
}

void CommandDispatcher::add_test_commands() {
    add(std::string(kAlwaysFailsCommand), [](const shell::Invocation&) -> Result<nlohmann::json> {
        return Err(AppError::other("this command always fails"));
    });
}

}  // namespace app
