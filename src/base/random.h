// Random bytes and UUIDs.
//
// Contract:
//  - random_bytes fills the whole span from the OS generator (getrandom),
//    retrying on EINTR and continuing short reads. It fails closed: when the
//    generator fails, the error is returned and there is no weaker fallback.
//  - new_uuid_v4 answers a version 4 UUID, lower-case hyphenated, or the
//    generator's error.
//  - parse_uuid accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that
//    form in braces, or "urn:uuid:" (lower-case) followed by it; digits of
//    either case, any version and variant. It answers the canonical
//    lower-case hyphenated form, or none.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace folivox::base {

std::expected<void, std::error_code> random_bytes(std::span<std::byte> out);
std::expected<std::string, std::error_code> new_uuid_v4();
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace folivox::base
