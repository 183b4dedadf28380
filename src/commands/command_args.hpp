#pragma once
// Argument readers of the IPC commands. A handler reads each keyed argument from the call's
// JSON object under the camelCase form of its parameter's name:
//
//   const auto id = TRY(commands::args::required<base::Uuid>(args, "profileId"));
//   const auto quick = TRY(commands::args::optional<std::string>(args, "quickPlaySingleplayer"));
//
// Rules the UI relies on:
// - a raw byte payload instead of a JSON object fails every read:
//   "command <cmd> expected a value for key <key> but the IPC call used a bytes payload";
// - a missing key reads as absent for `optional`, and fails `required` with
//   "command <cmd> missing required key <key>";
// - null reads as absent for `optional` (for `required` it is read like any other value);
// - any other value is read with the JSON record readers; a wrong shape fails with their
//   message ("invalid type: integer `5`, expected a string").
// Every failure is "invalid args `<key>` for command `<cmd>`: <message>". The command
// dispatcher answers it as a plain JSON string, not as a CommandError object: the failure is
// recorded in the call's scope, which the dispatcher opens around the handler. Outside a
// dispatcher call (handlers called directly in tests) the command name is empty unless the
// test opens a scope itself.
//
// The readers take `const nlohmann::json&` (the dispatcher's args); a raw byte payload arrives
// as a JSON binary value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "error/try.hpp"
#include "utils/json_record.hpp"

namespace desktop {
class AppHandle;
}

namespace commands {

// The context values of a call: they come with the call, never from its JSON arguments.
struct CommandContext {
    std::string_view command;
    std::string_view window_label;  // the calling window
    desktop::AppHandle* app = nullptr;  // the application handle; none in tests that give none
};

// An answer that keeps the key order of an ordered JSON value (records written with the JSON
// record toolkit list their keys in declaration order). Only as a whole answer: the
// dispatcher writes it out as it stands.
inline constexpr std::uint8_t kOrderedAnswerSubtype = 0x4f;
inline nlohmann::json ordered_answer(const nlohmann::ordered_json& value) {
    const std::string text = value.dump();
    return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kOrderedAnswerSubtype);
}
// The answer as compact JSON text; throws the JSON writer's error (invalid UTF-8, ...).
inline std::string answer_text(const nlohmann::json& value) {
    if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kOrderedAnswerSubtype) {
        const auto& bytes = value.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    return value.dump();
}

}  // namespace commands

namespace commands::args {

// The command being answered on this thread, and the argument failure it met, if any.
class CallScope {
public:
    explicit CallScope(std::string command) : command_(std::move(command)), outer_(current_slot()) {
        current_slot() = this;
    }
    ~CallScope() { current_slot() = outer_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    const std::string& command() const { return command_; }
    const std::optional<std::string>& failure() const { return failure_; }
    void record_failure(std::string text) { failure_ = std::move(text); }
    // A module's own error answer (see commands::own_error).
    const std::optional<CommandError>& own_error() const { return own_error_; }
    void record_own_error(CommandError e) { own_error_ = std::move(e); }

    static CallScope* current() { return current_slot(); }

private:
    static CallScope*& current_slot() {
        thread_local CallScope* slot = nullptr;
        return slot;
    }
    std::string command_;
    std::optional<std::string> failure_;
    std::optional<CommandError> own_error_;
    CallScope* outer_;
};

inline std::string current_command() {
    auto* scope = CallScope::current();
    return scope ? scope->command() : std::string();
}

// "invalid args `<key>` for command `<cmd>`: <message>", recorded as the call's argument
// failure. The error's kind is InvalidInput; its text is the answer the UI receives.
inline AppError argument_error(std::string_view key, std::string_view message) {
    std::string text = fmt::format("invalid args `{}` for command `{}`: {}", key, current_command(), message);
    if (auto* scope = CallScope::current()) scope->record_failure(text);
    return AppError::invalid_input(std::move(text));
}

// True when `error` is the argument failure recorded in `scope`.
inline bool is_argument_failure(const CallScope& scope, const AppError& error) {
    return scope.failure() && error.kind() == ErrorKind::InvalidInput && error.text() == *scope.failure();
}

// True when `error` stands for the module's own error answer recorded in `scope`.
inline bool is_own_error(const CallScope& scope, const AppError& error) {
    return scope.own_error() && error.kind() == ErrorKind::Other && error.text() == scope.own_error()->message;
}

}  // namespace commands::args

namespace commands {

// The error answer of a command module that builds its own kinds ("StoreError",
// "WardrobeError"): recorded in the call's scope, so the dispatcher answers this CommandError
// as it stands (kind, status). The AppError returned (Other, the same message) is what a
// caller sees outside a dispatcher call.
inline AppError own_error(CommandError e) {
    AppError out = AppError::other(e.message);
    if (auto* scope = args::CallScope::current()) scope->record_own_error(std::move(e));
    return out;
}

}  // namespace commands

namespace commands::args {

namespace detail {

template <class T>
Result<T> read_value(const nlohmann::json& value, std::string_view key) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return value;
    } else {
        try {
            const utils::json_record::Json v(value);
            auto r = utils::json_record::from_value<T>(v);
            if (!r) return Err(argument_error(key, utils::json_record::reader_message(r.error())));
            return std::move(*r);
        } catch (const std::exception& e) {
            return Err(argument_error(key, e.what()));
        }
    }
}

// The value under `key`; none when absent. Fails for a byte payload.
inline Result<const nlohmann::json*> find(const nlohmann::json& args, std::string_view key) {
    if (args.is_binary())
        return Err(argument_error(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             current_command(), key)));
    if (!args.is_object()) return static_cast<const nlohmann::json*>(nullptr);
    auto it = args.find(key);
    if (it == args.end()) return static_cast<const nlohmann::json*>(nullptr);
    return &*it;
}

}  // namespace detail

// A parameter that must be given.
template <class T>
Result<T> required(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* value = TRY(detail::find(args, key));
    if (!value) return Err(argument_error(key, fmt::format("command {} missing required key {}", current_command(), key)));
    return detail::read_value<T>(*value, key);
}

// A parameter of optional type: absent or null gives none.
template <class T>
Result<std::optional<T>> optional(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* value = TRY(detail::find(args, key));
    if (!value || value->is_null()) return std::optional<T>();
    auto r = detail::read_value<T>(*value, key);
    if (!r) return Err(std::move(r).error());
    return std::optional<T>(std::move(*r));
}

}  // namespace commands::args
