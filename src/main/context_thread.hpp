#pragma once
// Runs one job on a thread of its own with an 8 MiB stack and waits for it: the generated
// application context is built there, not on the main thread's stack.

#include <functional>
#include <string>

namespace app {

inline constexpr std::size_t kContextStackSize = 8u * 1024 * 1024;

// False when the thread cannot be created.
bool run_on_big_stack_thread(const std::string& name, std::function<void()> job,
                             std::size_t stack_size = kContextStackSize);

}  // namespace app
