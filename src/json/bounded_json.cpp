/*
 * Reads JSON through the library's event parser with two handlers. Builder feeds a Tree and stops
 * at the first container past the limit; ScalarCollector only counts depth and stores scalars of
 * the top-level object. read() drives either one, and a handler ends the parse by returning false.
 * parse() then asks the Builder whether depth was the reason, while top_level_scalars() keeps
 * whatever was collected by then.
 */
#include "json/bounded_json.h"

#include <optional>
#include <utility>
#include <vector>

namespace folivox::bounded_json {
namespace {

// Builds the value from the reader's events, refusing to open a container
// past the limit.
template <class J>
class Builder {
 public:
  Builder(J& root, std::size_t max_depth) : tree_(root, max_depth) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(typename J::number_integer_t v) { return put(J(v)); }
  bool number_unsigned(typename J::number_unsigned_t v) { return put(J(v)); }
  bool number_float(typename J::number_float_t v, const typename J::string_t&) { return put(J(v)); }
  bool string(typename J::string_t& v) { return put(J(std::move(v))); }
  bool binary(typename J::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Creates the member or finds the existing one, so the value that follows overwrites an earlier
  // duplicate: {"z":1,"z":2} ends with z as 2.
  bool key(typename J::string_t& k) {
    tree_.key(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool too_deep() const { return too_deep_; }

 private:
  bool put(J&& v) {
    tree_.put(std::move(v));
    return true;
  }
  bool open(J&& v) {
    // With a limit of 1, "[[1]]" opens the outer array at depth 0 and is refused at the inner one.
    // The flag stays set because returning false ends the parse, so no later open() can clear it.
    too_deep_ = !tree_.open(std::move(v));
    return !too_deep_;
  }
  bool close() {
    tree_.close();
    return true;
  }

  Tree<J> tree_;
  bool too_deep_ = false;
};

// Keeps the scalar members of the top-level object; only counts the rest.
template <class J>
class ScalarCollector {
 public:
  explicit ScalarCollector(J& out) : out_(out) {}

  bool null() { return scalar(J(nullptr)); }
  bool boolean(bool v) { return scalar(J(v)); }
  bool number_integer(typename J::number_integer_t v) { return scalar(J(v)); }
  bool number_unsigned(typename J::number_unsigned_t v) { return scalar(J(v)); }
  bool number_float(typename J::number_float_t v, const typename J::string_t&) { return scalar(J(v)); }
  // Checks the depth first, so that a nested string is not even moved into a value.
  bool string(typename J::string_t& v) { return depth_ == 1 ? scalar(J(std::move(v))) : true; }
  bool binary(typename J::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(typename J::string_t& k) {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Depth 1 means directly inside the top-level object, since open() stops the parse when the top
  // is an array. A scalar at depth 0, such as "42", is ignored.
  bool scalar(J&& v) {
    if (depth_ == 1 && key_) out_[*key_] = std::move(v);
    if (depth_ == 1) key_.reset();
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) top_is_object_ = object;
    if (depth_ == 1 && key_) {
      out_.erase(*key_);  // a later duplicate that is no scalar wins
      key_.reset();
    }
    ++depth_;
    // False for a top-level array, which ends the parse at its first bracket. Inside an object it
    // stays true, so nested containers of any depth are passed over at the cost of a counter.
    return top_is_object_;
  }
  bool close() {
    --depth_;
    return true;
  }

  J& out_;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  std::optional<typename J::string_t> key_;
};

// The two flags demand that the whole text is one value and that comments are errors. Trailing
// text is thus noticed only after the handler has seen the first value. An exception counts as a
// failed read.
template <class J, class Handler>
bool read(std::string_view text, Handler& handler) {
  try {
    return J::sax_parse(text.begin(), text.end(), &handler, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string_view describe(Refusal refusal) {
  return refusal == Refusal::kTooDeep ? "nesting too deep" : "not JSON";
}

template <class BasicJson>
std::expected<BasicJson, Refusal> parse(std::string_view text, std::size_t max_depth) {
  BasicJson value;
  Builder<BasicJson> builder(value, max_depth);
  // The partial value is dropped here; it is no deeper than max_depth, so destroying it cannot
  // recurse further than that.
  if (!read<BasicJson>(text, builder)) return std::unexpected(builder.too_deep() ? Refusal::kTooDeep : Refusal::kNotJson);
  return value;
}

template <class BasicJson>
BasicJson top_level_scalars(std::string_view text) {
  BasicJson out = BasicJson::object();
  ScalarCollector<BasicJson> collector(out);
  (void)read<BasicJson>(text, collector);
  return out;
}

// The header declares these four as extern templates, so they must be instantiated here; a further
// JSON type needs a line in both places.
template std::expected<nlohmann::json, Refusal> parse(std::string_view, std::size_t);
template std::expected<nlohmann::ordered_json, Refusal> parse(std::string_view, std::size_t);
template nlohmann::json top_level_scalars(std::string_view);
template nlohmann::ordered_json top_level_scalars(std::string_view);

}  // namespace folivox::bounded_json
