/*
 * Turns JSON text into a value tree plus a list of member offsets, then reads typed members from
 * it with errors that name a line and column. parse_document runs the JSON reader over a counting
 * iterator; the iterator advances a character count that DocumentBuilder reads at each event to
 * note where members lie. RecordReader then looks members up by name and asks the document for a
 * position only when something fails. In both stages the first error is kept, so callers may read
 * all members in a row and check once at the end.
 */
#include "commands/strict_json.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace folivox::commands {

// Walks the text through the JSON reader's event interface so that member
// offsets can be recorded and repeated record keys refused while building.
class DocumentBuilder {
 public:
  using json = nlohmann::json;

  // The document and the counter are held by reference and must outlive the builder. The counter
  // moves on while parsing runs, so its value differs from event to event.
  DocumentBuilder(JsonDocument& doc, Duplicates duplicates, const std::size_t& consumed)
      : doc_(doc), duplicates_(duplicates), consumed_(consumed), tree_(doc.value_, kMaxJsonDepth) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const std::string&) { return put(json(v)); }
  // The reader hands over its own string buffer, which may be moved from.
  bool string(std::string& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Only two levels are recorded. In {"data":{"a":1}} the key data is stored with an empty parent
  // and a with the parent data; anything deeper gets no offset of its own.
  bool key(std::string& k) {
    json& object = tree_.open_at(tree_.depth());
    const std::size_t depth = tree_.depth();
    if (depth == 1) {
      // The object still holds only the members read before this key, so a hit means a repeat. The
      // reported position is just behind the second key.
      if (duplicates_ == Duplicates::kRefuseInRecord && object.contains(k)) {
        return fail("duplicate field `" + k + "`" + doc_.position(consumed_));
      }
      top_key_ = k;
      pending_member_ = doc_.members_.size();
      // The key's own offset is provisional; note_value replaces it when the value arrives.
      doc_.members_.push_back({std::string(), k, consumed_});
    } else if (depth == 2 && tree_.open_at(1).is_object()) {
      pending_member_ = doc_.members_.size();
      doc_.members_.push_back({top_key_, k, consumed_});
    }
    tree_.key(k);
    return true;
  }

  // A number too large for a double also arrives here, as an out_of_range exception, and loses its
  // prefix in the same way.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto close = message.find("] "); message.starts_with("[json.exception.") && close != std::string::npos)
      message.erase(0, close + 2);
    return fail(std::move(message));
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  // Returning false from an event makes the JSON reader stop, so each refusal can simply return
  // this result.
  bool fail(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }

  // Points a member's errors at its value rather than its key.
  void note_value() {
    if (!pending_member_) return;
    doc_.members_[*pending_member_].offset = consumed_;
    // Clearing the mark matters for containers: without it, each element of an array would move
    // the offset of the member that holds the array.
    pending_member_.reset();
  }

  bool put(json&& v) {
    note_value();
    tree_.put(std::move(v));
    return true;
  }

  bool open(json&& v) {
    // The depth is tested before the container is opened, so the limit itself is allowed and one
    // level more is refused, with a position in the message.
    if (tree_.depth() >= kMaxJsonDepth) return fail("nesting too deep" + doc_.position(consumed_));
    note_value();
    return tree_.open(std::move(v));
  }

  bool close() {
    tree_.close();
    // Taken when the outermost container closes, before the reader goes on to trailing blanks.
    if (tree_.depth() == 0) doc_.end_offset_ = consumed_;
    return true;
  }

  JsonDocument& doc_;
  Duplicates duplicates_;
  const std::size_t& consumed_;
  bounded_json::Tree<json> tree_;
  std::string top_key_;
  std::optional<std::size_t> pending_member_;
  std::optional<std::string> error_;
};

namespace {

// Counts the characters the JSON reader has taken, for error positions.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  std::size_t* consumed = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    // The count is reached through a pointer, so copies of the iterator made by the JSON reader
    // all add to the same total.
    if (consumed) ++*consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return p == other.p; }
};

}  // namespace

std::string JsonDocument::position(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

std::string JsonDocument::where(std::string_view parent, std::string_view key) const {
  // The last occurrence is the one whose value was kept.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->parent == parent && it->key == key) return position(it->offset);
  }
  return where_end();
}

std::string JsonDocument::where_end() const { return position(end_offset_); }

std::expected<JsonDocument, std::string> parse_document(std::string_view text, Duplicates duplicates) {
  JsonDocument doc;
  doc.text_.assign(text);
  // The JSON reader would skip a byte-order mark; only blanks may surround the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  std::size_t consumed = 0;
  DocumentBuilder builder(doc, duplicates, consumed);
  // The iterators point into the document's own copy of the text, which must not change until
  // parsing ends. Afterwards only offsets remain, so the document can be moved out.
  CountingIterator first{doc.text_.data(), &consumed};
  CountingIterator last{doc.text_.data() + doc.text_.size(), nullptr};
  bool ok = false;
  try {
    // The flag true demands the end of input after the value, and false refuses comments.
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(builder.error().value_or("unreadable JSON"));
  // A top-level scalar never closes a container, so its end is taken from the final count.
  if (doc.end_offset_ == 0) doc.end_offset_ = consumed;
  return doc;
}

// Both the value and the document are only referred to and must outlive the reader. A value that
// is no object fails at once, which makes every later read return its default.
RecordReader::RecordReader(const nlohmann::json& value, const JsonDocument* doc, std::string parent)
    : value_(value), doc_(doc), parent_(std::move(parent)) {
  if (!value_.is_object()) {
    fail(invalid_type(value_, "a map") + (doc_ ? (parent_.empty() ? doc_->where_end() : doc_->where("", parent_)) : ""));
  }
}

void RecordReader::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

void RecordReader::fail_at(std::string_view key, const std::string& message) {
  fail(message + (doc_ ? doc_->where(parent_, key) : std::string()));
}

// A null member counts as present and is left to the caller's conversion to judge. A missing one
// has no place of its own, so the error points to the end of the top-level object or to the member
// holding this record.
const nlohmann::json* RecordReader::required(std::string_view key) {
  if (error_) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end()) {
    std::string message = "missing field `" + std::string(key) + "`";
    if (doc_) message += parent_.empty() ? doc_->where_end() : doc_->where("", parent_);
    fail(std::move(message));
    return nullptr;
  }
  return &*it;
}

const nlohmann::json* RecordReader::optional(std::string_view key) {
  if (error_) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string RecordReader::text(std::string_view key) {
  const auto* v = required(key);
  if (!v) return {};
  auto r = json_to_string(*v);
  // The comma expression records the failure first and then yields the default. An empty string
  // therefore proves nothing until ok() has been checked.
  if (!r) return fail_at(key, r.error()), std::string();
  return std::move(*r);
}

std::optional<std::string> RecordReader::optional_text(std::string_view key) {
  const auto* v = optional(key);
  if (!v) return std::nullopt;
  auto r = json_to_string(*v);
  if (!r) return fail_at(key, r.error()), std::nullopt;
  return std::move(*r);
}

bool RecordReader::boolean(std::string_view key) {
  const auto* v = required(key);
  if (!v) return false;
  auto r = json_to_bool(*v);
  if (!r) return fail_at(key, r.error()), false;
  return *r;
}

double RecordReader::number(std::string_view key) {
  const auto* v = required(key);
  if (!v) return 0.0;
  auto r = json_to_double(*v);
  if (!r) return fail_at(key, r.error()), 0.0;
  return *r;
}

// Returns a copy, and an absent member is not an error here, so absent and null look the same to
// the caller.
nlohmann::json RecordReader::any(std::string_view key) {
  if (error_) return nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nlohmann::json(nullptr) : *it;
}

const nlohmann::json* RecordReader::object_member(std::string_view key) {
  const auto* v = required(key);
  if (!v) return nullptr;
  if (!v->is_object()) {
    fail_at(key, invalid_type(*v, "a map"));
    return nullptr;
  }
  return v;
}

}  // namespace folivox::commands
