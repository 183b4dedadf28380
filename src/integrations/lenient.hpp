#pragma once
// Tolerant reading of the platforms' list answers: a malformed element is left out with a
// warning (log target "integrations::lenient") instead of failing the whole answer; a
// document that is not JSON, or whose outer value has the wrong kind, still fails.
//
//   lenient::list_from_str<T>(text)   whole answer that is an array
//   lenient::map_from_str<T>(text)    whole answer that is an object keyed by file hash
//   lenient::collect<T>(values)       parsed values; never fails
//   lenient::vec / opt_vec / opt      one field's value (records declare such fields with
//                                     jr::lenient_vec, jr::lenient_opt_vec, jr::lenient_opt)
//   lenient::identify(value)          "id", else "slug", else "name" as JSON, or "<unidentified>"
//   lenient::type_name<T>()           the record's name without its module path
//
// The readers are the JSON record toolkit's (utils/json_record_lenient.hpp), so a record reads
// the same from an answer, a cache row, a list element or a UI argument.

#include "utils/json_record_lenient.hpp"

namespace integrations::lenient {

using utils::json_record::lenient::collect;
using utils::json_record::lenient::identify;
using utils::json_record::lenient::list_from_str;
using utils::json_record::lenient::map_from_str;
using utils::json_record::lenient::opt;
using utils::json_record::lenient::opt_vec;
using utils::json_record::lenient::type_name;
using utils::json_record::lenient::vec;

}  // namespace integrations::lenient
