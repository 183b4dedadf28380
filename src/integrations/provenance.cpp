#include "integrations/provenance.hpp"

namespace integrations::provenance {

void ProvenanceReport::push_unknown(std::string name, UnknownReason reason) {
    unknown.push_back({std::move(name), reason});
}

ExecutableContentReport ExecutableContentReport::from_found(std::vector<std::string>, std::vector<std::string>) {
    return {};
}

void classify_by_modrinth_hash(const std::vector<std::pair<std::string, std::string>>&, ProvenanceReport&, UnknownReason) {}

void classify_by_curseforge_fingerprint(const std::vector<std::pair<std::string, std::uint64_t>>&, ProvenanceReport&) {}

}  // namespace integrations::provenance
