#pragma once
// The records of sync packs and their JSON forms, which three parties share: the pages
// (command answers and arguments), the store (the JSON texts of its columns) and the engine
// with its handlers. They sit on the state floor because a pack's mods are the profiles' own
// mod records; what runs sync packs over the State lives in sync/.
//
// Written JSON is compact, keys in declaration order, ids as hyphenated lower-case text,
// absent optional values as null. The strict readers (target kind, override map, optional
// override, detach mode) answer the first error in the JSON reader's words.
//
// The namespace is `sync_packs`, not `sync`: a namespace named `sync` collides with the POSIX
// function `::sync()` wherever <unistd.h> is included.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/uuid.hpp"
#include "error/app_error.hpp"
#include "state/profiles/profile_state.hpp"
#include "utils/instant.hpp"
#include "utils/json_record.hpp"
#include "utils/json_record_ext.hpp"

namespace sync_packs::model {

using state::profile_state::Mod;

// What a folder link does with a folder the instance already has when the link is first made.
enum class AdoptStrategy { BackupLocal, PreferNewer, PreferMaster, PreferInstance };
// The syntax of a key-merged file.
enum class MergeFormat { MinecraftOptions, PlainKeyValue };
// What happens to a profile's copy when a target or pack is released from it. It has no
// default of its own: the records that carry one say it.
enum class DetachMode { KeepCopy, Drop, LeaveLink };

// A new list ["resourcePacks", "incompatibleResourcePacks"]: the keys of an options file that
// stay per instance unless a target names others.
std::vector<std::string> default_local_keys();

// The variants of SyncTargetKind; declared outside it, as a nested record's member defaults
// would not be usable inside the union's own definition.
namespace target_kinds {
struct DirLink {
    AdoptStrategy adopt = AdoptStrategy::BackupLocal;
    bool operator==(const DirLink&) const = default;
    static constexpr std::string_view json_name = "SyncTargetKind::DirLink";
    static constexpr auto json_fields() { return jr::Fields{jr::optional("adopt", &DirLink::adopt, jr::NotNullable)}; }
};
struct FileMerge {
    MergeFormat format = MergeFormat::MinecraftOptions;
    std::vector<std::string> local_keys = default_local_keys();
    bool operator==(const FileMerge&) const = default;
    static constexpr std::string_view json_name = "SyncTargetKind::FileMerge";
    static constexpr auto json_fields() {
        return jr::Fields{jr::optional("format", &FileMerge::format, jr::NotNullable),
                          jr::optional("local_keys", &FileMerge::local_keys, jr::NotNullable,
                                       jr::DefaultWith([] { return default_local_keys(); }))};
    }
};
struct FileCopy {
    bool operator==(const FileCopy&) const = default;
    static constexpr std::string_view json_name = "SyncTargetKind::FileCopy";
    static constexpr auto json_fields() { return jr::Fields{}; }
};
struct Mods {
    bool operator==(const Mods&) const = default;
    static constexpr std::string_view json_name = "SyncTargetKind::Mods";
    static constexpr auto json_fields() { return jr::Fields{}; }
};
}  // namespace target_kinds

// The kind of a target with its options, tagged by "type": "dir_link", "file_merge",
// "file_copy" or "mods". The tag may stand anywhere in the object; the array form
// [tag, fields...] is read too, missing trailing fields taking their defaults.
struct SyncTargetKind {
    using DirLink = target_kinds::DirLink;
    using FileMerge = target_kinds::FileMerge;
    using FileCopy = target_kinds::FileCopy;
    using Mods = target_kinds::Mods;
    std::variant<DirLink, FileMerge, FileCopy, Mods> value;
    bool operator==(const SyncTargetKind&) const = default;

    // The tag: the "kind" text of target results, preview entries and conflicts.
    std::string_view discriminant() const;
    bool is_mods() const { return std::holds_alternative<Mods>(value); }
};

// One thing a pack keeps in step in every subscribed instance. Written only (no reader).
struct SyncTarget {
    base::Uuid id;
    std::string path;  // instance-relative, segments joined by "/"
    bool enabled = true;
    SyncTargetKind kind;
    std::optional<std::string> external_path;  // a folder outside the launcher as the master
    bool operator==(const SyncTarget&) const = default;

    // The instance paths the target claims in the claim plan: its path, none for a mods target.
    std::vector<std::string> claimed_paths() const;

    static constexpr std::string_view json_name = "SyncTarget";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &SyncTarget::id), jr::required("path", &SyncTarget::path),
                          jr::required("enabled", &SyncTarget::enabled), jr::required("kind", &SyncTarget::kind),
                          jr::optional("external_path", &SyncTarget::external_path)};
    }
};

// A pack mod's override for one game version: {"type": "pin", "version_id": ...} or
// {"type": "disabled"}.
struct VersionOverride {
    struct Pin {
        std::string version_id;
        bool operator==(const Pin&) const = default;
        static constexpr std::string_view json_name = "VersionOverride::Pin";
        static constexpr auto json_fields() { return jr::Fields{jr::required("version_id", &Pin::version_id)}; }
    };
    struct Disabled {
        bool operator==(const Disabled&) const = default;
        static constexpr std::string_view json_name = "VersionOverride::Disabled";
        static constexpr auto json_fields() { return jr::Fields{}; }
    };
    std::variant<Pin, Disabled> value;
    bool operator==(const VersionOverride&) const = default;
};

// Game version (matched exactly) -> override. A version given twice keeps the later value.
using VersionOverrides = std::map<std::string, VersionOverride>;

// One mod of a pack: the profile mod record and its overrides. Written as one flat object,
// the mod's keys first, then "version_overrides" ({} when empty).
struct SyncPackModEntry {
    Mod mod;
    VersionOverrides version_overrides;
    bool operator==(const SyncPackModEntry&) const = default;

    // The override stored under exactly this version text.
    std::optional<VersionOverride> override_for(std::string_view mc_version) const;
};

// One sync pack. Written only (no reader): the pages never send a whole pack back.
struct SyncPack {
    base::Uuid id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    utils::Instant created;
    utils::Instant updated;
    bool enabled = true;
    std::int64_t sort_order = 0;
    std::vector<SyncTarget> targets;
    std::vector<SyncPackModEntry> mods;
    bool operator==(const SyncPack&) const = default;

    // Copies of the entries' mod records, in order, without the overrides.
    static std::vector<Mod> plain_mods(const std::vector<SyncPackModEntry>& entries);

    static constexpr std::string_view json_name = "SyncPack";
    static constexpr auto json_fields() {
        return jr::Fields{jr::required("id", &SyncPack::id),
                          jr::required("name", &SyncPack::name),
                          jr::optional("description", &SyncPack::description),
                          jr::optional("icon", &SyncPack::icon),
                          jr::required("created", &SyncPack::created),
                          jr::required("updated", &SyncPack::updated),
                          jr::required("enabled", &SyncPack::enabled),
                          jr::required("sort_order", &SyncPack::sort_order),
                          jr::required("targets", &SyncPack::targets),
                          jr::required("mods", &SyncPack::mods)};
    }
};

// "jar:" followed by the file name as it is: the key under which a profile opts out of a jar
// of the pack's own mods folder.
std::string jar_exclusion_key(std::string_view file_name);

// The strict readers of the texts the store keeps (a kind column, an override map column).
Result<SyncTargetKind> read_kind(std::string_view text);
Result<VersionOverrides> read_overrides(std::string_view text);

}  // namespace sync_packs::model

namespace sync_packs::resolution {

// One cached resolution of a pack mod for a game version and loader (a row of
// sync_pack_mod_resolutions).
struct ResolvedVersion {
    std::string version_id;
    std::optional<std::string> version_name;
    std::string filename;
    std::string download_url;
    std::optional<std::string> sha1;  // lower-case hex
    std::optional<std::int64_t> file_size;
    std::int64_t resolved_at = 0;  // epoch milliseconds
    bool operator==(const ResolvedVersion&) const = default;
};

// "modrinth:<project>" or "curseforge:<project>" for a platform mod; none for the others.
std::optional<std::string> project_key_of(const model::Mod& mod);

}  // namespace sync_packs::resolution

namespace utils::json_record {

template <>
struct EnumNames<sync_packs::model::AdoptStrategy> {
    using A = sync_packs::model::AdoptStrategy;
    static constexpr std::array values = {std::pair{A::BackupLocal, std::string_view("backup_local")},
                                          std::pair{A::PreferNewer, std::string_view("prefer_newer")},
                                          std::pair{A::PreferMaster, std::string_view("prefer_master")},
                                          std::pair{A::PreferInstance, std::string_view("prefer_instance")}};
};
template <>
struct EnumNames<sync_packs::model::MergeFormat> {
    using F = sync_packs::model::MergeFormat;
    static constexpr std::array values = {std::pair{F::MinecraftOptions, std::string_view("minecraft_options")},
                                          std::pair{F::PlainKeyValue, std::string_view("plain_key_value")}};
};
template <>
struct EnumNames<sync_packs::model::DetachMode> {
    using D = sync_packs::model::DetachMode;
    static constexpr std::array values = {std::pair{D::KeepCopy, std::string_view("keep_copy")},
                                          std::pair{D::Drop, std::string_view("drop")},
                                          std::pair{D::LeaveLink, std::string_view("leave_link")}};
};

namespace ext {
template <>
struct TaggedUnion<sync_packs::model::SyncTargetKind> {
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view name = "SyncTargetKind";
    static constexpr std::array<std::string_view, 4> tags = {"dir_link", "file_merge", "file_copy", "mods"};
};
template <>
struct TaggedUnion<sync_packs::model::VersionOverride> {
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view name = "VersionOverride";
    static constexpr std::array<std::string_view, 2> tags = {"pin", "disabled"};
};
}  // namespace ext

template <>
struct Codec<sync_packs::model::SyncTargetKind> {
    static Result<sync_packs::model::SyncTargetKind> read(const Json& v, ReadContext& ctx) {
        return ext::read_tagged<sync_packs::model::SyncTargetKind>(v, ctx, /*array_defaults=*/true);
    }
    static Json write(const sync_packs::model::SyncTargetKind& v) { return ext::write_tagged(v); }
};
template <>
struct Codec<sync_packs::model::VersionOverride> {
    static Result<sync_packs::model::VersionOverride> read(const Json& v, ReadContext& ctx) {
        return ext::read_tagged<sync_packs::model::VersionOverride>(v, ctx);
    }
    static Json write(const sync_packs::model::VersionOverride& v) { return ext::write_tagged(v); }
};
// Written only: the store reads the mod record and the overrides from their own columns.
template <>
struct Codec<sync_packs::model::SyncPackModEntry> {
    static Json write(const sync_packs::model::SyncPackModEntry& v);
};

}  // namespace utils::json_record
