// Strict conversions of parsed JSON values, shared by the argument reader and
// the record readers. Works on both JSON flavours (sorted and ordered).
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

// Long strings are cut on a character boundary so error texts stay small.
std::string quote_for_message(const std::string& text);

template <typename J>
std::string describe_json_value(const J& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (value.template get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(value.template get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(value.template get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + value.dump() + "`";
    case T::string: return "string " + quote_for_message(value.template get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "bytes";
    case T::discarded: break;
  }
  return "value";
}

template <typename J>
std::string invalid_type(const J& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

template <typename J>
std::string invalid_value(const J& value, std::string_view expected) {
  return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

template <typename J>
std::expected<std::string, std::string> json_to_string(const J& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.template get<std::string>();
}

template <typename J>
std::expected<bool, std::string> json_to_bool(const J& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.template get<bool>();
}

template <typename J>
std::expected<double, std::string> json_to_double(const J& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.template get<double>();
}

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

template <typename T, typename J>
std::expected<T, std::string> json_to_integer(const J& value) {
  constexpr auto name = integer_kind_name<T>();
  if (value.is_number_unsigned()) {
    const auto v = value.template get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(value, name));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.template get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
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
