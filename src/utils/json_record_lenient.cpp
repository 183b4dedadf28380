#include "utils/json_record_lenient.hpp"

#include "tandel_logging/log.hpp"

namespace utils::json_record::lenient {

std::string identify(const Json& value) {
    if (value.is_object()) {
        for (const char* key : {"id", "slug", "name"}) {
            if (auto it = value.find(key); it != value.end()) return dump(*it);
        }
    }
    return "<unidentified>";
}

namespace detail {

void skipped(std::string_view type, const Json& element, const AppError& error) {
    LOG_WARN(kLogTarget, "Skipping unparseable {} {}: {}", type, identify(element), reader_message(error));
}

void skipped_key(std::string_view type, const std::string& key, const AppError& error) {
    LOG_WARN(kLogTarget, "Skipping unparseable {} for key {}: {}", type, key, reader_message(error));
}

void dropped(std::string_view type, const Json& element, const AppError& error) {
    LOG_WARN(kLogTarget, "Dropping unparseable {} {}: {}", type, identify(element), reader_message(error));
}

}  // namespace detail

}  // namespace utils::json_record::lenient
