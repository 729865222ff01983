/*
 * Reads a command's arguments out of the JSON record, key by key, and converts them to C++ types.
 * The object keeps one error: the first failure is stored and later lookups then answer null, so a
 * command can read its whole list and check once at the end. The order of the reads therefore
 * decides which key an error names. The typed readers hand custom or optional_custom a converter
 * that answers a value or an error text.
 */
#include "commands/commands.h"

namespace folivox::commands {

Arguments::Arguments(const Json& record, std::string_view command) : record_(record), command_(command) {}

const Json* Arguments::required(std::string_view key) {
  if (error_) return nullptr;
  // A record that is not an object has no keys.
  if (record_.is_object()) {
    // A present null goes to the converter, which refuses it by kind.
    auto it = record_.find(key);
    // The pointer aims into record_, so it holds only while that record stays alive and unchanged.
    if (it != record_.end()) return &*it;
  }
  // For key "title" of rename_book this gives "invalid args `title` for command `rename_book`:
  // command rename_book missing required key title".
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
           " missing required key " + std::string(key);
  return nullptr;
}

const Json* Arguments::optional(std::string_view key) {
  if (error_ || !record_.is_object()) return nullptr;
  auto it = record_.find(key);
  // Absent and null both count as "not given" and store no error; a value of the wrong kind still
  // reaches the converter.
  if (it == record_.end() || it->is_null()) return nullptr;
  return &*it;
}

void Arguments::mismatch(std::string_view key, const std::string& detail) {
  if (!error_) error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail;
}

namespace {
template <typename T>
struct Integer {
  std::expected<T, std::string> operator()(const Json& v) const { return json_to_integer<T>(v); }
};

// No text of the page carries a NUL; one that does would be cut short by
// whatever C interface it reaches later.
std::expected<std::string, std::string> text_without_nul(const Json& v) {
  auto text = json_to_string(v);
  // std::string carries its length, so find sees a NUL in the middle too. A failed conversion
  // skips this check and keeps its own error.
  if (text && text->find('\0') != std::string::npos) return std::unexpected(invalid_value(v, "a string without NUL"));
  return text;
}

}  // namespace

std::string Arguments::text(std::string_view key) { return custom<std::string>(key, text_without_nul); }

std::optional<std::string> Arguments::optional_text(std::string_view key) {
  return optional_custom<std::string>(key, text_without_nul);
}

bool Arguments::boolean(std::string_view key) {
  return custom<bool>(key, [](const Json& v) { return json_to_bool(v); });
}

std::optional<bool> Arguments::optional_boolean(std::string_view key) {
  return optional_custom<bool>(key, [](const Json& v) { return json_to_bool(v); });
}

std::uint32_t Arguments::u32(std::string_view key) { return custom<std::uint32_t>(key, Integer<std::uint32_t>{}); }
std::uint64_t Arguments::u64(std::string_view key) { return custom<std::uint64_t>(key, Integer<std::uint64_t>{}); }
std::optional<std::uint64_t> Arguments::optional_u64(std::string_view key) {
  return optional_custom<std::uint64_t>(key, Integer<std::uint64_t>{});
}

double Arguments::f64(std::string_view key) {
  return custom<double>(key, [](const Json& v) { return json_to_double(v); });
}

std::vector<std::string> Arguments::text_list(std::string_view key) {
  return custom<std::vector<std::string>>(key, [](const Json& v) -> std::expected<std::vector<std::string>, std::string> {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    // The first bad item refuses the whole list with that item's error; an empty array gives an
    // empty list.
    for (const auto& item : v) {
      auto s = text_without_nul(item);
      if (!s) return std::unexpected(s.error());
      out.push_back(std::move(*s));
    }
    return out;
  });
}

}  // namespace folivox::commands
