/*
 * Turns the platform's enum values into text and picks the SHA-1 digest out of a file record. The
 * name overloads give capitalised text for logs, names joins the loader texts into one bracketed
 * list, and query_text gives the lower-case form for a request. Nothing here keeps state, so the
 * functions may be called in any order.
 */
#include "integrations/curseforge_records.hpp"

namespace integrations::curseforge {

std::string_view query_text(CurseForgeSortOrder order) { return order == CurseForgeSortOrder::Asc ? "asc" : "desc"; }

std::string_view name(CurseForgeModLoaderType t) {
    switch (t) {
        case CurseForgeModLoaderType::Any: return "Any";
        case CurseForgeModLoaderType::Forge: return "Forge";
        case CurseForgeModLoaderType::Cauldron: return "Cauldron";
        case CurseForgeModLoaderType::LiteLoader: return "LiteLoader";
        case CurseForgeModLoaderType::Fabric: return "Fabric";
        case CurseForgeModLoaderType::Quilt: return "Quilt";
        case CurseForgeModLoaderType::NeoForge: return "NeoForge";
    }
    // Reached only by a value cast from a number outside 0 to 6. With no default case, a compiler
    // can still warn when a new loader is not handled above.
    return "Any";
}

std::string_view name(CurseForgeModSearchSortField f) {
    switch (f) {
        case CurseForgeModSearchSortField::Featured: return "Featured";
        case CurseForgeModSearchSortField::Popularity: return "Popularity";
        case CurseForgeModSearchSortField::LastUpdated: return "LastUpdated";
        case CurseForgeModSearchSortField::Name: return "Name";
        case CurseForgeModSearchSortField::Author: return "Author";
        case CurseForgeModSearchSortField::TotalDownloads: return "TotalDownloads";
        case CurseForgeModSearchSortField::Category: return "Category";
        case CurseForgeModSearchSortField::GameVersion: return "GameVersion";
        case CurseForgeModSearchSortField::EarlyAccess: return "EarlyAccess";
        case CurseForgeModSearchSortField::FeaturedReleased: return "FeaturedReleased";
        case CurseForgeModSearchSortField::ReleasedDate: return "ReleasedDate";
        case CurseForgeModSearchSortField::Rating: return "Rating";
    }
    // Catches numbers with no enumerator, such as 0 or 13, since the fields run from 1 to 12.
    return "Featured";
}

std::string_view name(CurseForgeSortOrder order) { return order == CurseForgeSortOrder::Asc ? "Asc" : "Desc"; }

std::string names(const std::vector<CurseForgeModLoaderType>& types) {
    std::string out = "[";
    for (std::size_t i = 0; i < types.size(); ++i) {
        // No separator goes before the first element, so one type gives "[Quilt]" and an empty
        // list gives "[]".
        if (i) out += ", ";
        out += name(types[i]);
    }
    return out + "]";
}

std::optional<std::string> CurseForgeFile::sha1() const {
    // The first entry with number 1 wins and its text is copied out as received, without a check
    // of its length or letter case.
    for (const auto& h : hashes)
        if (h.algo == 1) return h.value;
    return std::nullopt;
}

}  // namespace integrations::curseforge
