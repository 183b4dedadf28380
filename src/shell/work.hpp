#pragma once
// Hands work from the main thread to the shared runtime: command handlers, asset decoding and
// file reads never run on the main thread.

#include <functional>

namespace shell {

void run_on_runtime(std::function<void()> work);

}  // namespace shell
