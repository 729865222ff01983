// Text helpers of the logger: JSON string and value writing.
//
// Contract:
//  - append_json_string writes a JSON string literal: only quotation mark,
//    backslash and control characters below U+0020 are escaped (\b \t \n \f
//    \r short forms, \u00xx otherwise); other characters, non-ASCII included,
//    are written as they are, ill-formed bytes as base::to_valid_utf8 repairs
//    them.
//  - append_json_value writes a JSON value compactly: object keys in their
//    stored (ascending byte) order, strings as above, numbers as the JSON
//    library writes them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace folivox::diagnostics {

void append_json_string(std::string& out, std::string_view text);
void append_json_value(std::string& out, const nlohmann::json& value);

}  // namespace folivox::diagnostics
