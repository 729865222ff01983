// Random UUIDs and UUID text recognition for session, file and operation ids.
//
// Contract:
//  - new_uuid_v4 answers a version 4 UUID in its 36-character hyphenated
//    lower-case form, from the OS random generator (getrandom); should that
//    fail, it falls back to std::random_device so that logging never stops.
//  - is_uuid_text accepts 32 hexadecimal digits, the hyphenated 8-4-4-4-12
//    form, that form in braces, and "urn:uuid:" followed by it; digits of
//    either case, any version and variant.
#pragma once

#include <string>
#include <string_view>

namespace folivox::diagnostics {

std::string new_uuid_v4();
bool is_uuid_text(std::string_view text) noexcept;

}  // namespace folivox::diagnostics
