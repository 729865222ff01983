// JSON text from peers, read without ever building or destroying a value
// nested deeper than a fixed limit (the library recurses on both, and a few
// hundred kilobytes of brackets are enough to run out of stack).
//
// Contract:
//  - parse() accepts what the library's parser accepts, except that an array
//    or object opened at depth kMaxDepth (the top-level value is depth 0)
//    fails with Refusal::kTooDeep before anything is built; text that is not
//    one JSON value fails with Refusal::kNotJson.
//  - top_level_scalars() reads a text that may be refused, at any depth, and
//    returns an object of the scalar members of its top-level object seen
//    before the first syntax error (later duplicates win); nested values are
//    skipped without being built. Anything else yields an empty object.
//  - Tree is the value building both use, for readers of the JSON events
//    that keep more of their own: values go into the open container (into
//    the member the last key named) or become the root; open() refuses a
//    container at max_depth.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace folivox::bounded_json {

inline constexpr std::size_t kMaxDepth = 256;

enum class Refusal { kTooDeep, kNotJson };

template <class J>
class Tree {
 public:
  Tree(J& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  // Where the value went.
  J* put(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool open(J&& container) {
    if (stack_.size() >= max_depth_) return false;
    stack_.push_back(put(std::move(container)));
    return true;
  }
  void close() { stack_.pop_back(); }
  void key(const typename J::string_t& k) { member_ = &(*stack_.back())[k]; }

  std::size_t depth() const { return stack_.size(); }
  // The open container at depth `level` (1: the root).
  J& open_at(std::size_t level) const { return *stack_[level - 1]; }

 private:
  J& root_;
  std::size_t max_depth_;
  std::vector<J*> stack_;
  J* member_ = nullptr;
};

// "nesting too deep" or "not JSON".
std::string_view describe(Refusal refusal);

template <class BasicJson>
std::expected<BasicJson, Refusal> parse(std::string_view text, std::size_t max_depth = kMaxDepth);

template <class BasicJson>
BasicJson top_level_scalars(std::string_view text);

extern template std::expected<nlohmann::json, Refusal> parse(std::string_view, std::size_t);
extern template std::expected<nlohmann::ordered_json, Refusal> parse(std::string_view, std::size_t);
extern template nlohmann::json top_level_scalars(std::string_view);
extern template nlohmann::ordered_json top_level_scalars(std::string_view);

}  // namespace folivox::bounded_json
