#pragma once
// 3D asset models for the UI's player preview, kept under "assets/assets-models" of the
// game-data folder: a model already on disk is answered at once and downloaded again in the
// background; a missing one is downloaded first.
//
// Only files of the maker's CDN and asset host are fetched: the URL must lie on the origin of the
// "maker_cdn" or the "maker_assets" endpoint, and every path segment, percent-decoded, must be a plain name (not empty, "." or
// "..", without "/", "\" or NUL), so the file can never leave the model folder.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "error/app_error.hpp"
#include "utils/runtime.hpp"

namespace commands::assets_command {

// meta_dir()/"assets"/"assets-models".
std::filesystem::path asset_models_dir();

// The local file of a model URL: the path's segments (still percent-encoded) after an optional
// leading "asset-models", under asset_models_dir(); query and fragment play no part. A URL
// that does not parse is InvalidInput "Invalid URL: <why>"; one off the two origins or with an
// unsafe or missing segment InvalidInput "Not an asset-model URL: <url>".
Result<std::filesystem::path> asset_model_path(std::string_view url);

// {url}: the local file's path.
Result<nlohmann::json> get_or_download_asset_model(const nlohmann::json& args);

// The background refreshes started by answers from disk (tests wait for them).
utils::TaskGroup& asset_model_refreshes();

}  // namespace commands::assets_command
