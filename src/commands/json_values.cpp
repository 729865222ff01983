/*
 * Quotes a text as a JSON string for error messages, keeping at most 64 bytes before the dots.
 */
#include "commands/json_values.h"

namespace folivox::commands {

std::string quote_for_message(const std::string& text) {
  constexpr std::size_t kMaxQuoted = 64;
  std::string cut = text;
  if (cut.size() > kMaxQuoted) {
    // If a three-byte character starts at byte 63, byte 64 continues it and the cut moves back to
    // 63.
    std::size_t end = kMaxQuoted;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut = cut.substr(0, end) + "...";
  }
  return nlohmann::json(cut).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace folivox::commands
