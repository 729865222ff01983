/*
 * Takes a batch of log entries from the page, checks it and queues it for the logger.
 * read_log_entries checks the shape of each entry, measures the line it would become and copies
 * the batch only if it is within the limits. An oversized batch is not a read error: it comes back
 * empty with within_limits false, and ingest_frontend_logs then refuses it with a code. That
 * second step also checks the contents of all entries before it queues the first, so a batch is
 * handed on whole or not at all.
 */
#include "diagnostics/frontend_logs.h"

#include <array>
#include <charconv>
#include <type_traits>
#include <utility>

#include "base/random.h"
#include "commands/json_values.h"
#include "diagnostics/log_error.h"
#include "diagnostics/logger_state.h"
#include "diagnostics/text.h"

namespace folivox::diagnostics {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The positions must match the Member enumeration, because read_fields stores each value at its
// key's index and the other functions read it by Member. The first five keys are the required
// ones.
constexpr std::array<std::string_view, 8> kEntryKeys = {"timestamp", "level",       "source",   "module",
                                                        "event",     "sessionId",   "operationId", "metadata"};

using commands::invalid_type;

std::string expected_keys() {
  std::string out;
  for (std::size_t i = 0; i < kEntryKeys.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += kEntryKeys[i];
    out += '`';
  }
  return out;
}

// A copy into the sorted flavour without recursion, however deep the page
// nested its metadata.
nlohmann::json to_sorted(const OrderedJson& source) {
  nlohmann::json root;
  // Each pair is a source value and the slot its copy goes into. The list grows on the heap, so
  // deep nesting does not use up the call stack.
  std::vector<std::pair<const OrderedJson*, nlohmann::json*>> pending{{&source, &root}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    switch (from->type()) {
      case OrderedJson::value_t::array: {
        *to = nlohmann::json::array();
        auto& elements = to->get_ref<nlohmann::json::array_t&>();
        elements.resize(from->size());
        // The vector is complete before its elements are handed out.
        for (std::size_t i = 0; i < elements.size(); ++i) pending.emplace_back(&(*from)[i], &elements[i]);
        break;
      }
      case OrderedJson::value_t::object: {
        *to = nlohmann::json::object();
        auto& members = to->get_ref<nlohmann::json::object_t&>();
        for (auto it = from->begin(); it != from->end(); ++it) {
          // The sorted object is a std::map, whose elements stay where they are as others are
          // added, so the slots already handed out remain valid.
          pending.emplace_back(&it.value(), &members[it.key()]);
        }
        break;
      }
      case OrderedJson::value_t::string: *to = from->get_ref<const std::string&>(); break;
      case OrderedJson::value_t::boolean: *to = from->get<bool>(); break;
      case OrderedJson::value_t::number_integer: *to = from->get<std::int64_t>(); break;
      case OrderedJson::value_t::number_unsigned: *to = from->get<std::uint64_t>(); break;
      case OrderedJson::value_t::number_float: *to = from->get<double>(); break;
      default: *to = nullptr; break;
    }
  }
  return root;
}

// The members of one entry as the page sent them, checked for shape only.
struct EntryFields {
  // These point into the page's value, which must outlive this struct. A null pointer means the
  // key was absent; a JSON null has a pointer of its own.
  std::array<const OrderedJson*, kEntryKeys.size()> members{};
  LogLevel level = LogLevel::info;
};

enum Member : std::size_t { kTimestamp, kLevel, kSource, kModule, kEvent, kSessionId, kOperationId, kMetadata };

// Treats a JSON null like an absent key. This is used for the operation id, which may be null; a
// null session id is refused by read_fields.
const OrderedJson* present(const EntryFields& fields, Member member) {
  const OrderedJson* value = fields.members[member];
  return value != nullptr && !value->is_null() ? value : nullptr;
}

std::expected<EntryFields, std::string> read_fields(const OrderedJson& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Entry"));
  EntryFields fields;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // The search ends at the table's size when the key is unknown, which refuses the entry instead
    // of ignoring the key.
    std::size_t index = 0;
    while (index < kEntryKeys.size() && kEntryKeys[index] != it.key()) ++index;
    if (index == kEntryKeys.size()) {
      return std::unexpected("unknown field `" + it.key() + "`, expected one of " + expected_keys());
    }
    fields.members[index] = &it.value();
  }
  // Relies on the five required members coming first in the enumeration. The first one missing or
  // of the wrong type, in that order, is the one reported.
  for (std::size_t i = kTimestamp; i <= kEvent; ++i) {
    const OrderedJson* member = fields.members[i];
    if (member == nullptr) return std::unexpected("missing field `" + std::string(kEntryKeys[i]) + "`");
    if (!member->is_string()) {
      return std::unexpected(invalid_type(*member, i == kLevel ? "variant identifier" : "a string"));
    }
  }
  const auto level = parse_log_level(fields.members[kLevel]->get_ref<const std::string&>());
  if (!level) {
    return std::unexpected("unknown variant `" + fields.members[kLevel]->get<std::string>() +
                           "`, expected one of `debug`, `info`, `warn`, `error`");
  }
  fields.level = *level;
  if (const OrderedJson* session = fields.members[kSessionId]; session != nullptr && !session->is_string()) {
    return std::unexpected(invalid_type(*session, "a string"));
  }
  if (const OrderedJson* operation = present(fields, kOperationId); operation != nullptr && !operation->is_string()) {
    return std::unexpected(invalid_type(*operation, "a string"));
  }
  return fields;
}

// The member must be there and hold a string. read_fields ensures this for the five required ones;
// for the two ids the caller checks presence first.
const std::string& text_of(const EntryFields& fields, Member member) {
  return fields.members[member]->get_ref<const std::string&>();
}

Entry to_entry(const EntryFields& fields) {
  Entry entry;
  entry.timestamp = text_of(fields, kTimestamp);
  entry.level = fields.level;
  entry.source = text_of(fields, kSource);
  entry.module = text_of(fields, kModule);
  entry.event = text_of(fields, kEvent);
  if (fields.members[kSessionId] != nullptr) entry.session_id = text_of(fields, kSessionId);
  if (present(fields, kOperationId) != nullptr) entry.operation_id = text_of(fields, kOperationId);
  if (const OrderedJson* metadata = fields.members[kMetadata]) entry.metadata = to_sorted(*metadata);
  return entry;
}

// A range that runs past the end gives false, so a short text is refused without being read out of
// bounds.
bool is_digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Only for ranges that is_digits has accepted. The callers read at most four digits, so the value
// fits an int.
int number_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The month must be 1 to 12, since it indexes the table. February has 29 days in 2000 and 2024 but
// 28 in 1900.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::size_t json_string_length(std::string_view text) {
  // Plain ASCII without escapes is the common case and needs no writing.
  bool plain = true;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  // The two extra bytes are the quotes: abc takes 5.
  if (plain) return text.size() + 2;
  std::string written;
  // Text with escapes or non-ASCII bytes is really written and then counted, so the length follows
  // the writer's own rules.
  append_json_string(written, text);
  return written.size();
}

template <class Integer>
std::size_t integer_length(Integer value) {
  // The longest values, such as -9223372036854775808, take 20 characters, so the conversion cannot
  // run out of room.
  char buffer[24];
  return static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}

// Both flavours: the page's ordered values are measured before they are
// copied into the sorted one, which writes the same text.
template <class Json>
std::size_t text_length(const Json& value) {
  std::size_t length = 0;
  // An explicit list replaces recursion here too. The order of visits does not matter because the
  // lengths are only added up.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    switch (node->type()) {
      case nlohmann::json::value_t::null: length += 4; break;
      case nlohmann::json::value_t::boolean: length += node->template get<bool>() ? 4 : 5; break;
      case nlohmann::json::value_t::number_integer: length += integer_length(node->template get<std::int64_t>()); break;
      case nlohmann::json::value_t::number_unsigned: length += integer_length(node->template get<std::uint64_t>()); break;
      case nlohmann::json::value_t::string: length += json_string_length(node->template get_ref<const std::string&>()); break;
      case nlohmann::json::value_t::array:
        // Two brackets and a comma between neighbours: [1,2,3] counts 2 + 2 here and 3 more for
        // its elements, 7 in all.
        length += 2 + (node->empty() ? 0 : node->size() - 1);
        for (const auto& element : *node) pending.push_back(&element);
        break;
      case nlohmann::json::value_t::object:
        length += 2 + (node->empty() ? 0 : node->size() - 1);
        for (auto it = node->begin(); it != node->end(); ++it) {
          // The one added is the colon: {"a":1} is 2 for the braces, 3 + 1 for the key and 1 for
          // the value, 7 in all.
          length += json_string_length(it.key()) + 1;
          pending.push_back(&it.value());
        }
        break;
      default: {
        std::string written;
        if constexpr (std::is_same_v<Json, nlohmann::json>) {
          append_json_value(written, *node);
        } else {
          // As to_sorted copies it: a float stays one, anything else is null.
          append_json_value(written, node->is_number_float() ? nlohmann::json(node->template get<double>())
                                                             : nlohmann::json(nullptr));
        }
        length += written.size();
        break;
      }
    }
  }
  return length;
}

// The length of the line entry_line writes for these fields.
std::size_t line_length(const EntryFields& fields) {
  // Everything in a line except the values. The quotes around the level are already included, so
  // its bare text length is added, while the other strings bring their own quotes.
  static constexpr std::string_view kFixed =
      R"({"timestamp":,"level":"","source":,"module":,"event":,"sessionId":,"metadata":})";
  std::size_t length = kFixed.size() + text_of(fields, kLevel).size();
  for (Member member : {kTimestamp, kSource, kModule, kEvent}) length += json_string_length(text_of(fields, member));
  // Without a session id the line holds an empty string, which is two quotes.
  length += fields.members[kSessionId] != nullptr ? json_string_length(text_of(fields, kSessionId)) : 2;
  // Unlike the session id, an absent or null operation id leaves its key out of the line
  // altogether.
  if (present(fields, kOperationId) != nullptr) {
    length += std::string_view(R"(,"operationId":)").size() + json_string_length(text_of(fields, kOperationId));
  }
  const OrderedJson* metadata = fields.members[kMetadata];
  length += metadata != nullptr ? text_length(*metadata) : 4;
  return length;
}

}  // namespace

std::expected<FrontendBatch, std::string> read_log_entries(const OrderedJson& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<EntryFields> fields;
  fields.reserve(value.size());
  // Shape comes before size: one malformed entry makes the whole call an error, even in a batch
  // that is also too large.
  for (const auto& element : value) {
    auto read = read_fields(element);
    if (!read) return std::unexpected(std::move(read.error()));
    fields.push_back(*read);
  }
  // The limits are applied to the page's own values: a batch that will be
  // refused is never copied.
  FrontendBatch batch;
  batch.within_limits = fields.size() <= kMaxBatchEntries;
  if (!batch.within_limits) return batch;
  try {
    batch.line_lengths.reserve(fields.size());
    // Starts with the brackets and commas of an array holding the lines, so three entries begin at
    // 2 + 2 = 4.
    std::size_t total = 2 + (fields.empty() ? 0 : fields.size() - 1);
    for (const EntryFields& entry : fields) {
      batch.line_lengths.push_back(line_length(entry));
      total += batch.line_lengths.back();
      // Measuring stops as soon as the limit is passed. The lengths are then incomplete, but they
      // are cleared below.
      if (total > kMaxBatchBytes) break;
    }
    batch.within_limits = total <= kMaxBatchBytes;
  } catch (...) {
    // An exception while measuring, such as a failed allocation, refuses the batch instead of
    // reaching the caller.
    batch.within_limits = false;
  }
  if (!batch.within_limits) {
    batch.line_lengths.clear();
    return batch;
  }
  batch.entries.reserve(fields.size());
  for (const EntryFields& entry : fields) batch.entries.push_back(to_entry(entry));
  return batch;
}

bool is_log_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  // The ranges are spelled out so that the result does not depend on the locale; bytes outside
  // ASCII are refused.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_rfc3339_date_time(std::string_view text) noexcept {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20 || !is_digits(text, 0, 4) || text[4] != '-' || !is_digits(text, 5, 2) || text[7] != '-' ||
      !is_digits(text, 8, 2) || (text[10] != 'T' && text[10] != 't') || !is_digits(text, 11, 2) ||
      text[13] != ':' || !is_digits(text, 14, 2) || text[16] != ':' || !is_digits(text, 17, 2)) {
    return false;
  }
  const int year = number_at(text, 0, 4);
  const int month = number_at(text, 5, 2);
  const int day = number_at(text, 8, 2);
  // The month is checked first because days_in_month may only be called with 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // A second of 60 is allowed for leap seconds.
  if (number_at(text, 11, 2) > 23 || number_at(text, 14, 2) > 59 || number_at(text, 17, 2) > 60) return false;
  std::size_t at = 19;
  // The length check above guarantees at least 20 characters, so position 19 can be read.
  if (text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A point needs at least one digit after it: 12:00:00.Z is refused, 12:00:00.5Z is accepted.
    if (at == start) return false;
  }
  if (at >= text.size()) return false;
  if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  // A numeric offset such as +02:00 is exactly six characters and must end the text. Testing that
  // length first keeps the reads that follow within bounds.
  return at + 6 == text.size() && is_digits(text, at + 1, 2) && text[at + 3] == ':' && is_digits(text, at + 4, 2) &&
         number_at(text, at + 1, 2) <= 23 && number_at(text, at + 4, 2) <= 59;
}

std::size_t json_text_length(const nlohmann::json& value) { return text_length(value); }

std::expected<void, commands::NativeError> ingest_frontend_logs(const DiagnosticsService& service,
                                                                FrontendBatch batch,
                                                                std::optional<std::uint64_t> dropped) {
  // The loop below uses one index for both vectors, so they must be equally long.
  if (!batch.within_limits || batch.line_lengths.size() != batch.entries.size()) {
    return std::unexpected(log_error(kLogInvalidBatch));
  }
  std::vector<Entry>& entries = batch.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const bool valid = entry.source == "frontend" && is_log_name(entry.module) && is_log_name(entry.event) &&
                       (!entry.operation_id || base::parse_uuid(*entry.operation_id)) &&
                       is_rfc3339_date_time(entry.timestamp) && batch.line_lengths[i] <= kMaxEntryBytes;
    if (!valid) return std::unexpected(log_error(kLogInvalidEntry));
  }
  {
    // The lock is held only for the counter and released before the entries are queued.
    LoggerState& state = *service.state();
    std::lock_guard lock(state.mutex);
    // The page's count replaces the stored one and is not added to it; a call without a count sets
    // it to 0.
    state.frontend_dropped = dropped.value_or(0);
  }
  for (Entry& entry : entries) enqueue_entry(service, std::move(entry));
  return {};
}

}  // namespace folivox::diagnostics
