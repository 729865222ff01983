// Strict reading of records from JSON text or from an already parsed value.
//
// Contract:
//  - parse_document accepts exactly one JSON value surrounded by optional
//    blanks (space, tab, LF, CR); anything else after it fails. Nesting deeper
//    than kMaxJsonDepth fails. With Duplicates::kRefuseInRecord a key repeated
//    in the top-level object fails (deeper objects keep the later value).
//  - RecordReader reads members of one object by exact name; unnamed members
//    are skipped; absent and null optional members are both "none". The first
//    problem sticks: later reads return defaults and error() names the first
//    failure, with its line and column when the record came from text.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/json_values.h"
#include "json/bounded_json.h"

namespace folivox::commands {

inline constexpr std::size_t kMaxJsonDepth = bounded_json::kMaxDepth;

enum class Duplicates { kRefuseInRecord, kLaterWins };

// A parsed text with the offsets of the members of its top-level object and
// of the objects directly inside it, for error positions.
class JsonDocument {
 public:
  const nlohmann::json& value() const { return value_; }
  // " at line L column C" for a member (parent "" for the top level), or for
  // the end of the top-level object when the member is not found.
  std::string where(std::string_view parent, std::string_view key) const;
  std::string where_end() const;

 private:
  friend class DocumentBuilder;
  friend std::expected<JsonDocument, std::string> parse_document(std::string_view, Duplicates);
  struct Member {
    std::string parent;
    std::string key;
    std::size_t offset;
  };
  std::string position(std::size_t offset) const;

  nlohmann::json value_;
  std::string text_;
  std::vector<Member> members_;
  std::size_t end_offset_ = 0;
};

std::expected<JsonDocument, std::string> parse_document(std::string_view text, Duplicates duplicates);

class RecordReader {
 public:
  // `doc` may be null (record read from a value); `parent` names the member
  // of the top-level object that holds this record ("" for the top level).
  RecordReader(const nlohmann::json& value, const JsonDocument* doc = nullptr, std::string parent = "");

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }
  void fail(std::string message);

  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  bool boolean(std::string_view key);
  double number(std::string_view key);
  // The member's value as parsed, or null when absent.
  nlohmann::json any(std::string_view key);
  const nlohmann::json* object_member(std::string_view key);  // required object

  template <typename T>
  T integer(std::string_view key) {
    const auto* v = required(key);
    if (!v) return T{};
    auto r = json_to_integer<T>(*v);
    if (!r) return fail_at(key, r.error()), T{};
    return *r;
  }

  template <typename T>
  std::optional<T> optional_integer(std::string_view key) {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    auto r = json_to_integer<T>(*v);
    if (!r) return fail_at(key, r.error()), std::nullopt;
    return *r;
  }

  const nlohmann::json* required(std::string_view key);
  const nlohmann::json* optional(std::string_view key);  // null when absent or null
  void fail_at(std::string_view key, const std::string& message);

 private:
  const nlohmann::json& value_;
  const JsonDocument* doc_;
  std::string parent_;
  std::optional<std::string> error_;
};

}  // namespace folivox::commands
