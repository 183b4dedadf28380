#include "commands/profile_launch_command.hpp"

namespace commands::profile_command {

Result<void> launch_profile_with_overrides(const std::string&, const LaunchOverrides&, std::optional<std::string>,
                                           std::optional<std::string>, const std::vector<std::string>&,
                                           std::optional<std::string>, std::vector<std::string>) {
    return Err(AppError::other("launch_profile_with_overrides is not implemented yet"));
}

std::expected<TempLaunchArgs, std::string> TempLaunchArgs::from_matches(const cli::SubcommandMatches&) {
    return std::unexpected(std::string("TempLaunchArgs::from_matches is not implemented yet"));
}

Result<void> launch_temp_profile(const TempLaunchArgs&) {
    return Err(AppError::other("launch_temp_profile is not implemented yet"));
}

}  // namespace commands::profile_command
