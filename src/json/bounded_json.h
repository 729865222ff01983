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
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

namespace folivox::bounded_json {

inline constexpr std::size_t kMaxDepth = 256;

enum class Refusal { kTooDeep, kNotJson };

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
