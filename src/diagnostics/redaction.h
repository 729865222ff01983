// Log redaction: what may not reach a log file in the clear.
//
// Contract:
//  - redact_text replaces local paths by "[LOCAL_PATH]", e-mail addresses by
//    "[EMAIL]" and credential values (query parameters, Bearer values,
//    key: value and key=value secrets, quoted JSON members, x-token headers,
//    cookie headers) by "[REDACTED]". Ill-formed UTF-8 is repaired first
//    (U+FFFD). Should the matcher fail on a text (match or stack limit), the
//    whole text becomes "[REDACTED]". Applying it to its own output changes
//    nothing. It never throws except on memory exhaustion.
//  - sanitize_metadata walks a JSON value: strings are redacted; members
//    whose key contains a sensitive word (or is exactly "code") become
//    "[REDACTED]"; keys are redacted too; values nested 7 deep become
//    "[MAX_DEPTH]"; only the first 50 elements of an array and the 50 members
//    whose keys sort first are kept.
//  - The rule table is compiled once per process and only read afterwards;
//    any number of threads may redact at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace folivox::diagnostics {

inline constexpr std::size_t kMetadataMaxDepth = 7;
inline constexpr std::size_t kMetadataMaxItems = 50;

std::string redact_text(std::string_view text);
nlohmann::json sanitize_metadata(nlohmann::json value, std::size_t depth);
std::pair<std::string, nlohmann::json> redact_metadata(std::string_view key, nlohmann::json value,
                                                       std::size_t depth);

// The matcher's match and depth limits (10,000,000 by default); a test seam
// for the fail-closed path.
void set_redaction_match_limit(std::uint32_t limit);

// Whether a metadata key names private content (substring test on the key
// with ASCII letters lowered).
bool is_sensitive_key(std::string_view key) noexcept;

}  // namespace folivox::diagnostics
