/*
 * Fills a staging folder from a game folder with a few blocking tasks that draw from one shared
 * index. create_parents comes first, as copy_planned itself creates no folders. A file that fails
 * is recorded in the outcome and the others go on.
 */
#include "state/launcher_import/copy.hpp"

#include <mutex>
#include <set>

#include "error/try.hpp"
#include "tandel_logging/log.hpp"
#include "utils/file_utils.hpp"
#include "utils/rooted_dir.hpp"
#include "utils/runtime.hpp"
#include "utils/utf8_utils.hpp"

namespace state::launcher_import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view T = "launcher_import::copy";

}  // namespace

Result<std::uint64_t> copy_below(const fs::path& game_dir, const fs::path& relative, const fs::path& source,
                                 const fs::path& target) {
    const auto in = TRY(utils::rooted_dir::open_file_below(game_dir, utils::path_text(relative)));
    return utils::file_utils::copy_open_file(in.get(), source, target, utils::file_utils::ExistingTarget::Replace);
}

Result<void> create_parents(const CopyPlan& plan, const fs::path& staging) {
    // The set drops repeats: a hundred files in one folder lead to a single create_directories
    // call.
    std::set<fs::path> folders;
    for (const auto& file : plan.files) folders.insert(staging / file.relative.parent_path());
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return Err(AppError::io(ec, folder.native()));
    }
    return {};
}

CopyOutcome copy_planned(const fs::path& game_dir, const std::vector<PlannedFile>& files, const fs::path& staging,
                         const std::atomic<bool>& cancel, const std::function<void(std::uint64_t)>& on_copied) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> copied{0};
    std::mutex mu;
    std::uint64_t failed = 0;
    std::optional<std::pair<std::size_t, CopyFailure>> first;

    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            // An index drawn after the cancel is neither copied nor counted as failed, so after a
            // cancel copied plus failed can be less than the number of files.
            if (i >= files.size() || cancel.load()) return;
            const PlannedFile& file = files[i];
            auto done = copy_below(game_dir, file.relative, file.source, staging / file.relative);
            if (!done) {
                const std::string relative = utils::path_text(file.relative);
                LOG_WARN(T, "Skipping '{}' during import: {}", relative, done.error().message());
                std::lock_guard lock(mu);
                ++failed;
                // Workers finish in any order, so the lowest index wins: if file 7 fails before
                // file 3, file 3 takes its place.
                if (!first || i < first->first) first.emplace(i, CopyFailure{relative, done.error().message()});
                continue;
            }
            copied.fetch_add(1);
            // Called outside the mutex, so calls can overlap and the callback must bear that.
            if (on_copied) on_copied(file.size);
        }
    };
    const std::size_t workers = std::min(kCopyWorkers, files.size());
    std::vector<utils::Task<void>> tasks;
    tasks.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) tasks.push_back(utils::Runtime::global().spawn_blocking(work));
    // The tasks use this function's locals by reference, so all must end before it returns; after
    // the joins `failed` and `first` are read without the mutex.
    for (auto& task : tasks) (void)task.join();

    CopyOutcome out;
    out.copied = copied.load();
    out.failed = failed;
    if (first) out.first_failure = std::move(first->second);
    return out;
}

}  // namespace state::launcher_import
