#pragma once
// The key=value configuration files of Prism Launcher and MultiMC ("prismlauncher.cfg",
// "multimc.cfg", "instance.cfg"): sections ignored, keys of all sections in one map.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace state::launcher_import {

// Keys kept at most; the rest of a longer file is not read.
inline constexpr std::size_t kMaxCfgKeys = 5000;

class CfgFile {
public:
    // The value as stored (trimmed), none when absent.
    std::optional<std::string> get(std::string_view key) const;
    // The value when not empty.
    std::optional<std::string> get_non_empty(std::string_view key) const;
    // An unsigned 32-bit decimal number with an optional leading "+".
    std::optional<std::uint32_t> get_u32(std::string_view key) const;
    // "true", "1", "yes" / "false", "0", "no" in any ASCII letter case; none for anything else.
    std::optional<bool> get_bool(std::string_view key) const;
    // get_bool is true.
    bool is_set(std::string_view key) const { return get_bool(key).value_or(false); }

    std::size_t size() const { return values_.size(); }
    void set(std::string key, std::string value) { values_.insert_or_assign(std::move(key), std::move(value)); }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// Text of a configuration file: UTF-8 as it is (leading byte-order marks removed), anything
// else read as Windows-1252 (its five undefined bytes become U+FFFD).
std::string decode_cfg_text(std::string_view bytes);
// The lines of the decoded text.
CfgFile parse_cfg(std::string_view text);
// A missing file is an empty map; a file over 1 MiB is Other "Config file '<path>' is too
// large to be a launcher config (<n> bytes)"; one that cannot be read (a link, a FIFO) is Io.
Result<CfgFile> read_cfg(const std::filesystem::path& path);

}  // namespace state::launcher_import
