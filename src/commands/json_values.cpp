#include "commands/json_values.h"

namespace folivox::commands {
namespace {

constexpr std::size_t kMaxQuoted = 64;

// Cut at a UTF-8 character boundary at or before `limit` bytes.
std::string cut_utf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + value.dump() + "`";
    case T::string: {
      nlohmann::json cut = cut_utf8(value.get_ref<const std::string&>(), kMaxQuoted);
      return "string " + cut.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "bytes";
    case T::discarded: break;
  }
  return "value";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> json_to_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> json_to_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<double, std::string> json_to_double(const nlohmann::json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

}  // namespace folivox::commands
