#pragma once
// The downloads' bounded runner: utils::run_bounded, named in this namespace.

#include "utils/run_bounded.hpp"

namespace minecraft::downloads {

using utils::JobOutcome;
using utils::run_bounded;

}  // namespace minecraft::downloads
