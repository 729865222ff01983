/*
 * Appends compact JSON to a caller's string and leaves what it already holds in place.
 * append_json_value walks a value recursively, as deep as the value is nested, and sends strings
 * and object keys through append_json_string. That function repairs ill-formed UTF-8 first, so the
 * escaping works on valid text.
 */
#include "diagnostics/text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "base/text.h"

namespace folivox::diagnostics {
namespace {

// Valid UTF-8 in; only the quotation mark, backslash and controls need escapes.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the characters not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because bytes from 0x80 up could be negative as char and would then pass for
    // control characters.
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain characters before the escape in one piece. For a"b the quote at index 1
    // copies a, the escape follows, `run` becomes 2, and the append after the loop copies b.
    out.append(text, run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Valid text is escaped directly; only ill-formed text pays for a repaired copy.
  if (base::is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, base::to_valid_utf8(text));
  }
  out.push_back('"');
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run out
  // of room. It writes no terminator, hence the end pointer below.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_json_value(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; return;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
    // Kept apart from the signed case, so that values above the signed maximum do not turn
    // negative.
    case nlohmann::json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
    case nlohmann::json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_json_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, it.key());
        out.push_back(':');
        append_json_value(out, it.value());
      }
      out.push_back('}');
      return;
    }
    // The replace handler keeps dump from throwing on ill-formed text, and the library writes NaN
    // and infinity as null.
    default:
      // Floating-point numbers (and the rare binary value) as the library writes them.
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
  }
}

}  // namespace folivox::diagnostics
