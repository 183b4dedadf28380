#include "shell/work.hpp"

#include <thread>

namespace shell {

void run_on_runtime(std::function<void()> work) {
    // Stand-in until the shared runtime lands: one short-lived thread per job.
    std::thread(std::move(work)).detach();
}

}  // namespace shell
