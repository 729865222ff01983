// Strict conversions of parsed JSON values, shared by the argument reader and
// the record readers.
//
// Contract: no conversion between texts, numbers and booleans; integers must
// be JSON integers (no fraction or exponent) inside the target's range.
// Failures are the reader's own description of the mismatch, e.g.
//   invalid type: string "10", expected u32
//   invalid value: integer `-1`, expected u32
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace folivox::commands {

// Short description of a value for error texts; long strings are cut on a
// character boundary so error texts stay small and valid UTF-8.
std::string describe_json_value(const nlohmann::json& value);

std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

std::expected<std::string, std::string> json_to_string(const nlohmann::json& value);
std::expected<bool, std::string> json_to_bool(const nlohmann::json& value);
std::expected<double, std::string> json_to_double(const nlohmann::json& value);

template <typename T>
constexpr std::string_view integer_kind_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else static_assert(sizeof(T) == 0, "unsupported integer kind");
}

template <typename T>
std::expected<T, std::string> json_to_integer(const nlohmann::json& value) {
  constexpr auto name = integer_kind_name<T>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(value, name));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return std::unexpected(invalid_value(value, name));
      if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(value, name));
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(value, name));
    }
    return static_cast<T>(v);
  }
  return std::unexpected(invalid_type(value, name));
}

}  // namespace folivox::commands
