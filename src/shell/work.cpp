/*
 * Moves the work to the global runtime and returns no handle to wait on.
 */
#include "shell/work.hpp"

#include "utils/runtime.hpp"

namespace shell {

void run_on_runtime(std::function<void()> work) { utils::Runtime::global().spawn_blocking(std::move(work)).detach(); }

}  // namespace shell
