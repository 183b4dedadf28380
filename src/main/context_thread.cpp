/*
 * Passes a job to a new pthread through a struct on the caller's stack, then blocks until it ends.
 */
#include "main/context_thread.hpp"

#include <pthread.h>

namespace app {
namespace {

struct Job {
    std::string name;
    std::function<void()> fn;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    // Linux allows 15 characters plus the NUL; a longer name would be rejected whole.
    pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
    job->fn();
    return nullptr;
}

}  // namespace

bool run_on_big_stack_thread(const std::string& name, std::function<void()> job, std::size_t stack_size) {
    Job j{name, std::move(job)};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool ok = pthread_attr_setstacksize(&attr, stack_size) == 0 && pthread_create(&thread, &attr, &run_job, &j) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) return false;
    // The thread uses j by pointer, so returning before the join would leave it dangling.
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace app
