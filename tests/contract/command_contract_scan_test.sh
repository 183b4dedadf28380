#!/usr/bin/env bash
# The command contract's scanner (tdx_command_contract_scan) on tiny source trees made here:
# the readers it finds, through a hand-over to another function, and each use of a handler's
# arguments it does not understand, which must fail the build rather than pass unchecked.
set -uo pipefail
scanner=$1
. "$(dirname "$0")/../layout/tree_cases.sh"
# The generated source on success, so that a case can look for one of its lines.
scan_tree() { "$scanner" "$1" "$1/out.cpp" && cat "$1/out.cpp"; }
check=scan_tree

# tree DIR: two registered handlers; b hands its arguments to b_with.
tree() {
  mkdir -p "$1/src/main" "$1/src/commands"
  cat >"$1/src/main/command_handlers.cpp" <<'SRC'
#include "commands/x.hpp"
namespace app {
void register_command_handlers(CommandDispatcher& d) {
    namespace x = commands::x;
    d.handle("a", &x::a);
    d.handle("b", &commands::x::b);
}
}  // namespace app
SRC
  cat >"$1/src/commands/x.cpp" <<'SRC'
#include "commands/x.hpp"
namespace commands::x {
namespace {
Result<nlohmann::json> b_with(int state, const nlohmann::json& args) {
    const auto id = TRY(args::required<base::Uuid>(args, "profileId"));
    return nlohmann::json(nullptr);
}
}  // namespace
Result<nlohmann::json> a(const nlohmann::json& args) {
    const auto name = TRY(args::required<std::string>(args, "name"));
    const auto start = TRY(args::optional<std::int64_t>(args, "startTime"));
    return nlohmann::json(nullptr);
}
Result<nlohmann::json> b(const nlohmann::json& args) { return b_with(1, args); }
}  // namespace commands::x
SRC
}

case_ readers_found 0 't.arg("a", "startTime", false, false, ::commands::arg_shape::shape_of<std::int64_t>(), "commands/x.cpp")' ":"
case_ readers_through_a_hand_over 0 't.arg("b", "profileId", true, false, ::commands::arg_shape::shape_of<base::Uuid>(), "commands/x.cpp")' ":"
case_ a_subscript 1 'commands/x.cpp:10: the handler of a uses its arguments otherwise than through a reader: if (args["x"].is_string()) {}' \
  'sed -i "10i\\    if (args[\"x\"].is_string()) {}" src/commands/x.cpp'
case_ a_captured_object 1 'the handler of a uses its arguments otherwise than through a reader: auto f = [&args] { return 1; };' \
  'sed -i "10i\\    auto f = [&args] { return 1; };" src/commands/x.cpp'
case_ a_key_not_literal 1 'commands/x.cpp:10: a reader whose arguments are not (object, "key"): args, key' \
  'sed -i "10i\\    const auto k = TRY(args::required<bool>(args, key));" src/commands/x.cpp'
case_ another_object 1 'a reader of payload, which is not the handler'"'"'s argument object args' \
  'sed -i "10i\\    const auto k = TRY(args::required<bool>(payload, \"k\"));" src/commands/x.cpp'
case_ an_unknown_callee 1 'the handler of b uses its arguments otherwise than through a reader: Result<nlohmann::json> b(const nlohmann::json& args) { return elsewhere(args); }' \
  'sed -i "s/return b_with(1, args);/return elsewhere(args);/" src/commands/x.cpp'
case_ no_definition 1 'main/command_handlers.cpp:6: no definition of commands::x::c (the handler of c) taking a const nlohmann::json&' \
  'sed -i "s/&commands::x::b/\\&commands::x::c/; s/\"b\", /\"c\", /" src/main/command_handlers.cpp'
finish
