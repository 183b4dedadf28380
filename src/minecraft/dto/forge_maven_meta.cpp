/*
 * Reads a Maven metadata document into plain strings and picks out the versions of one game
 * release. from_xml wraps parse_versioning, which stops at the first error.
 * get_versions_for_minecraft then works on the stored strings alone, using parse_forge_build to
 * turn each match into a numeric sort key.
 */
#include "minecraft/dto/forge_maven_meta.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "utils/decimal.hpp"

namespace minecraft::dto::forge_maven_meta {

// The parts are views into the text and must not outlive it. Empty parts are kept, so "47..2"
// split at '.' gives "47", "" and "2".
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

namespace {

// The only child element named `name`; an error when it is missing or repeated.
Result<pugi::xml_node> only_child(pugi::xml_node parent, const char* name) {
    pugi::xml_node found;
    for (pugi::xml_node child : parent.children(name)) {
        // A default-constructed node tests false, so this fires only from the second match on.
        if (found) return Err(AppError::json(fmt::format("duplicate field `{}`", name)));
        found = child;
    }
    if (!found) return Err(AppError::json(fmt::format("missing field `{}`", name)));
    return found;
}

}  // namespace

Result<Versioning> parse_versioning(std::string_view xml) {
    pugi::xml_document doc;
    const auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        return Err(AppError::json(fmt::format("{} at offset {}", parsed.description(), parsed.offset)));
    const pugi::xml_node root = doc.document_element();
    if (!root) return Err(AppError::json("no root element"));

    // The nodes are handles into doc, so they are used only while it lives; the strings are copied
    // into the result. The lookups run in a fixed order, which decides the error reported when
    // several elements are missing.
    auto versioning_node = only_child(root, "versioning");
    if (!versioning_node) return Err(std::move(versioning_node).error());
    auto latest = only_child(*versioning_node, "latest");
    if (!latest) return Err(std::move(latest).error());
    auto release = only_child(*versioning_node, "release");
    if (!release) return Err(std::move(release).error());
    auto versions = only_child(*versioning_node, "versions");
    if (!versions) return Err(std::move(versions).error());

    Versioning out;
    out.latest = latest->text().get();
    out.release = release->text().get();
    // An empty "version" element still adds an entry, the empty string.
    for (pugi::xml_node v : versions->children("version")) out.versions.version.emplace_back(v.text().get());
    if (out.versions.version.empty()) return Err(AppError::json("missing field `version`"));
    return out;
}

Result<ForgeMavenMetadata> ForgeMavenMetadata::from_xml(std::string_view xml) {
    auto versioning = parse_versioning(xml);
    if (!versioning) return Err(std::move(versioning).error());
    return ForgeMavenMetadata{std::move(*versioning)};
}

// With the prefix "1.7.10-", "1.7.10-10.13.4.1614-1.7.10" becomes {10, 13, 4, 1614}. A version
// without the prefix is parsed from its start instead of being rejected.
std::vector<std::uint32_t> parse_forge_build(std::string_view version, std::string_view prefix) {
    if (version.starts_with(prefix)) version.remove_prefix(prefix.size());
    // Without a '-', find gives npos and substr keeps the whole text.
    version = version.substr(0, version.find('-'));
    std::vector<std::uint32_t> key;
    for (const auto part : split(version, '.')) key.push_back(utils::parse_u32(part).value_or(0));
    return key;
}

std::vector<std::string> ForgeMavenMetadata::get_versions_for_minecraft(std::string_view minecraft_version) const {
    // The dash stops "1.20" from also matching "1.20.1-47.2.0".
    const std::string prefix = std::string(minecraft_version) + "-";
    // Numeric keys put 47.2.20 ahead of 47.2.3, which comparing the text would reverse.
    std::vector<std::pair<std::vector<std::uint32_t>, std::string>> kept;
    for (const auto& v : versioning.versions.version)
        if (std::string_view(v).starts_with(prefix)) kept.emplace_back(parse_forge_build(v, prefix), v);
    // Lexicographic comparison also puts the longer key first when one is a prefix of the other.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (auto& [key, v] : kept) out.push_back(std::move(v));
    return out;
}

}  // namespace minecraft::dto::forge_maven_meta
