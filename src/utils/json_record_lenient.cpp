/*
 * Writes the warnings for elements the tolerant readers leave out, and detects repeated keys so
 * that a failed element can be read a second time. The warning functions only log; their callers
 * have already decided to go on without the element. Object members are walked as a sequence in
 * which one key may occur twice.
 */
#include "utils/json_record_lenient.hpp"

#include "tandel_logging/log.hpp"

namespace utils::json_record::lenient {

std::string identify(const Json& value) {
    if (value.is_object()) {
        // A repeated key names the element by its last value, the one the element is read with.
        const auto& members = value.get_ref<const Json::object_t&>();
        for (std::string_view key : {"id", "slug", "name"}) {
            const Json* found = nullptr;
            // No break on a match, so a later repeat replaces an earlier one.
            for (const auto& [k, v] : members)
                if (k == key) found = &v;
            if (found) return dump(*found);
        }
    }
    return "<unidentified>";
}

namespace detail {

void skipped(std::string_view type, const Json& element, const AppError& error) {
    LOG_WARN(kLogTarget, "Skipping unparseable {} {}: {}", type, identify(element), reader_message(error));
}

// A map entry is named by its key, so identify is not needed here.
void skipped_key(std::string_view type, const std::string& key, const AppError& error) {
    LOG_WARN(kLogTarget, "Skipping unparseable {} for key {}: {}", type, key, reader_message(error));
}

// Recurses through elements and member values, so a repeat at any depth counts; scalars give
// false.
bool has_repeated_key(const Json& value) {
    if (value.is_array()) {
        for (const auto& e : value)
            if (has_repeated_key(e)) return true;
        return false;
    }
    if (!value.is_object()) return false;
    const auto& members = value.get_ref<const Json::object_t&>();
    // Compares each member with those after it, quadratic in the member count: in
    // {"a":1,"b":2,"a":3} the first member matches the third.
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (has_repeated_key(it->second)) return true;
        for (auto later = std::next(it); later != members.end(); ++later)
            if (later->first == it->first) return true;
    }
    return false;
}

void dropped(std::string_view type, const Json& element, const AppError& error) {
    LOG_WARN(kLogTarget, "Dropping unparseable {} {}: {}", type, identify(element), reader_message(error));
}

}  // namespace detail

}  // namespace utils::json_record::lenient
