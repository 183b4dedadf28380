#pragma once
// The classpath of a launch: the mod loader's libraries and the version record's libraries,
// one jar per Maven coordinate key (group:artifact[:classifier], no version), the newer version
// winning and the loader's copy winning a tie, then the client jar last.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "minecraft/dto/piston_meta.hpp"

namespace minecraft::launch {

namespace classpath {

// "group:artifact:classifier" with a non-empty classifier, else "group:artifact".
std::string coordinate_key(std::string_view group, std::string_view artifact,
                           const std::optional<std::string>& classifier);

struct Coordinate {
    std::string key;
    std::string version;
};

// The key and version of a jar stored Maven-style below `library_dir`
// (group/folders/artifact/version/artifact-version[-classifier].jar); none otherwise.
std::optional<Coordinate> coordinate_from_maven_path(const std::filesystem::path& library_dir,
                                                     const std::filesystem::path& jar);

}  // namespace classpath

class ClasspathBuilder {
public:
    // The vanilla client jar is <game data>/versions/<id>/<id>.jar; the game-data folder is
    // config::meta_dir() unless given.
    explicit ClasspathBuilder(std::string_view version_id);
    ClasspathBuilder(std::string_view version_id, std::filesystem::path game_data_dir);

    // Jars of the mod loader (priority 1); files not ending in ".jar" are skipped.
    ClasspathBuilder& add_additional_libraries(const std::vector<std::filesystem::path>& paths);
    // The version record's libraries that the rules allow and that have an artifact (priority 0).
    ClasspathBuilder& add_piston_libraries(const std::vector<dto::Library>& libraries);
    // Another client jar in place of the vanilla one.
    ClasspathBuilder& set_custom_client_jar(std::filesystem::path jar);

    // The entries in first-seen order, each canonical path text once, the client jar last;
    // joined with ":".
    std::string build() const;

    void apply_library(const std::string& key, std::filesystem::path path, std::string version,
                       std::uint32_t priority);

    std::uint64_t added() const { return added_; }
    std::uint64_t replaced() const { return replaced_; }
    std::uint64_t excluded_by_rules() const { return excluded_by_rules_; }
    std::uint64_t skipped() const { return skipped_; }

private:
    struct Entry {
        std::filesystem::path path;
        std::string version;
        std::uint32_t priority = 0;
    };

    std::filesystem::path library_dir_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    std::optional<std::filesystem::path> vanilla_client_jar_;
    std::optional<std::filesystem::path> custom_client_jar_;
    std::uint64_t added_ = 0;
    std::uint64_t replaced_ = 0;
    std::uint64_t excluded_by_rules_ = 0;
    std::uint64_t skipped_ = 0;
};

}  // namespace minecraft::launch
