#include "diagnostics/redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "diagnostics/text.h"

namespace folivox::diagnostics {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::string_view kMaxDepth = "[MAX_DEPTH]";

bool has_any(std::string_view text, std::string_view chars) noexcept {
  return text.find_first_of(chars) != std::string_view::npos;
}

bool has_ascii_word_ci(std::string_view text, std::string_view lower_word) noexcept {
  if (text.size() < lower_word.size()) return false;
  for (std::size_t i = 0; i + lower_word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < lower_word.size()) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower_word[k]) break;
      ++k;
    }
    if (k == lower_word.size()) return true;
  }
  return false;
}

// Prefilters name a character (or word) that every match of the rule must
// contain, so that most texts never reach the matcher. Only characters
// without case variants (and "bearer", whose letters have no non-ASCII case
// partners) are used.
bool pre_path(std::string_view t) noexcept { return has_any(t, "/\\"); }
bool pre_query(std::string_view t) noexcept { return t.find('=') != std::string_view::npos; }
bool pre_bearer(std::string_view t) noexcept { return has_ascii_word_ci(t, "bearer"); }
bool pre_key_value(std::string_view t) noexcept { return has_any(t, ":="); }
bool pre_header(std::string_view t) noexcept { return has_any(t, ":=") && t.find('-') != std::string_view::npos; }
bool pre_json_key(std::string_view t) noexcept {
  return t.find('"') != std::string_view::npos && t.find(':') != std::string_view::npos;
}
bool pre_cookie(std::string_view t) noexcept { return t.find(':') != std::string_view::npos; }
bool pre_email(std::string_view t) noexcept { return t.find('@') != std::string_view::npos; }

struct RuleSpec {
  const char* pattern;
  bool keep_group;  // the replacement is "${1}" followed by `literal`
  const char* literal;
  bool (*prefilter)(std::string_view) noexcept;
};

// Applied in this order; the output of one rule is the input of the next.
constexpr std::array<RuleSpec, 8> kRules{{
    // Local paths: a drive letter, a network path or a listed Unix directory.
    {R"((?:\b[A-Za-z]:[\\/]|\\\\|/(?:Users|home|private|var|tmp|mnt|media|Volumes|opt|etc)/)[^\s"']+)", false,
     "[LOCAL_PATH]", pre_path},
    // Credentials in query strings, and a bare access or refresh token
    // parameter at the very start of the text.
    {R"((?i)((?:[?&](?:access[_-]?token|refresh[_-]?token|token|authorization|code|state)|^(?:access[_-]?token|refresh[_-]?token))=)[^&#\s]*)",
     true, "[REDACTED]", pre_query},
    // Bearer credentials. Only the word is case-insensitive: the value's
    // ranges are ASCII and must not pick up case partners such as U+212A.
    {R"(\b(?i:bearer)\s+[A-Za-z0-9._~+/=-]+)", false, "Bearer [REDACTED]", pre_bearer},
    // Secrets in key-value text.
    {R"((?i)((?:^|[\s,{])(?:password|secret|token|cookie|authorization)\s*[:=]\s*)[^\s,;]+)", true, "[REDACTED]",
     pre_key_value},
    // Token headers: x-token, x-g-token, x-refresh-token, x-g-refresh-token.
    {R"((?i)((?:^|[^\w-])x-(?:g-)?(?:refresh-)?token\s*[:=]\s*)[^\s,;]+)", true, "[REDACTED]", pre_header},
    // Quoted JSON members whose key names a credential; the value is a JSON
    // string or a bare value.
    {R"((?i)("[^"\\]*(?:password|secret|token|cookie|authorization)[^"\\]*"\s*:\s*)(?:"(?:[^"\\]++|\\.)*+"|[^\s,;}\]]+))",
     true, "\"[REDACTED]\"", pre_json_key},
    // A cookie header's value holds several pairs separated by ";": the rest
    // of the line is redacted.
    {R"((?i)((?:^|[\s,{])(?:set-)?cookie[ \t]*:[ \t]*)\S[^\r\n]*)", true, "[REDACTED]", pre_cookie},
    // E-mail addresses.
    {R"([\w.+-]+@[\w.-]+\.[A-Za-z]{2,})", false, "[EMAIL]", pre_email},
}};

struct CompiledRule {
  pcre2_code* code = nullptr;
  bool jit = false;
  const RuleSpec* spec = nullptr;
};

struct RuleTable {
  std::array<CompiledRule, kRules.size()> rules;
};

// Built once, never destroyed: threads may still log while the process exits.
const RuleTable& redaction_rules() {
  static const RuleTable* table = [] {
    auto* built = new RuleTable();
    for (std::size_t i = 0; i < kRules.size(); ++i) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kRules[i].pattern), PCRE2_ZERO_TERMINATED,
                                       PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
      if (code == nullptr) {
        // The patterns are constants of the program; a failure is a build fault.
        std::fprintf(stderr, "[diagnostics] redaction rule %zu does not compile\n", i);
        std::abort();
      }
      built->rules[i].code = code;
      built->rules[i].jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
      built->rules[i].spec = &kRules[i];
    }
    return built;
  }();
  return *table;
}

// Per-thread scratch state of the matcher.
std::atomic<std::uint32_t> g_match_limit{10'000'000};

class MatchScratch {
 public:
  MatchScratch() {
    context_ = pcre2_match_context_create(nullptr);
    data_ = pcre2_match_data_create(4, nullptr);
    stack_ = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (context_ != nullptr && stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~MatchScratch() {
    pcre2_match_data_free(data_);
    pcre2_match_context_free(context_);
    pcre2_jit_stack_free(stack_);
  }
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;

  bool usable() const { return context_ != nullptr && data_ != nullptr; }
  void apply_limit() {
    const std::uint32_t limit = g_match_limit.load(std::memory_order_relaxed);
    if (limit == limit_) return;
    pcre2_set_match_limit(context_, limit);
    pcre2_set_depth_limit(context_, limit);
    limit_ = limit;
  }
  pcre2_match_context* context() const { return context_; }
  pcre2_match_data* data() const { return data_; }

 private:
  std::uint32_t limit_ = 0;
  pcre2_match_context* context_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  pcre2_jit_stack* stack_ = nullptr;
};

MatchScratch& scratch() {
  thread_local MatchScratch instance;
  return instance;
}

enum class Applied { unchanged, replaced, failed };

// Replaces every match of one rule in `text` (valid UTF-8), writing into `out`.
Applied apply_rule(const CompiledRule& rule, std::string_view text, std::string& out, MatchScratch& s) {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  PCRE2_SIZE offset = 0;
  std::size_t copied = 0;
  bool any = false;
  while (offset <= text.size()) {
    const int rc = rule.jit ? pcre2_jit_match(rule.code, subject, text.size(), offset, 0, s.data(), s.context())
                            : pcre2_match(rule.code, subject, text.size(), offset, PCRE2_NO_UTF_CHECK, s.data(),
                                          s.context());
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return Applied::failed;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(s.data());
    const PCRE2_SIZE start = ovector[0];
    const PCRE2_SIZE end = ovector[1];
    if (!any) {
      out.clear();
      out.reserve(text.size() + 16);
      any = true;
    }
    out.append(text, copied, start - copied);
    if (rule.spec->keep_group && rc >= 2 && ovector[2] != PCRE2_UNSET) {
      out.append(text, ovector[2], ovector[3] - ovector[2]);
    }
    out += rule.spec->literal;
    copied = end;
    if (end == start) {
      // None of the patterns matches empty text; guard the loop regardless.
      if (end >= text.size()) break;
      std::size_t next = end + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      out.append(text, end, next - end);
      copied = next;
      offset = next;
    } else {
      offset = end;
    }
  }
  if (!any) return Applied::unchanged;
  out.append(text, copied, std::string_view::npos);
  return Applied::replaced;
}

bool contains_sensitive_word(std::string_view lowered) noexcept {
  static constexpr std::array<std::string_view, 15> kWords{
      "authorization", "cookie", "token", "password", "secret", "content",  "body",    "note",
      "text",          "path",   "filename", "source", "ssml",   "email",   "username"};
  for (std::string_view word : kWords) {
    if (lowered.find(word) != std::string_view::npos) return true;
  }
  return lowered == "code";
}

}  // namespace

void set_redaction_match_limit(std::uint32_t limit) { g_match_limit.store(limit, std::memory_order_relaxed); }

std::string redact_text(std::string_view input) {
  const RuleTable& table = redaction_rules();
  std::string current = to_valid_utf8(input);
  MatchScratch& s = scratch();
  if (!s.usable()) return std::string(kRedacted);
  s.apply_limit();
  std::string next;
  for (const CompiledRule& rule : table.rules) {
    if (!rule.spec->prefilter(current)) continue;
    switch (apply_rule(rule, current, next, s)) {
      case Applied::unchanged: break;
      case Applied::replaced: current.swap(next); break;
      case Applied::failed: return std::string(kRedacted);
    }
  }
  return current;
}

bool is_sensitive_key(std::string_view key) noexcept {
  std::array<char, 64> small{};
  std::string large;
  char* lowered = small.data();
  if (key.size() > small.size()) {
    large.resize(key.size());
    lowered = large.data();
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return contains_sensitive_word(std::string_view(lowered, key.size()));
}

nlohmann::json sanitize_metadata(nlohmann::json value, std::size_t depth) {
  if (depth >= kMetadataMaxDepth) return nlohmann::json(kMaxDepth);
  if (value.is_string()) return nlohmann::json(redact_text(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    std::size_t taken = 0;
    for (auto& element : value) {
      if (taken++ == kMetadataMaxItems) break;
      out.push_back(sanitize_metadata(std::move(element), depth + 1));
    }
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    std::size_t taken = 0;
    // Members come in ascending key order; a later one with the same
    // redacted key replaces the earlier.
    for (auto it = value.begin(); it != value.end() && taken < kMetadataMaxItems; ++it, ++taken) {
      auto member = redact_metadata(it.key(), std::move(it.value()), depth);
      out[std::move(member.first)] = std::move(member.second);
    }
    return out;
  }
  return value;
}

std::pair<std::string, nlohmann::json> redact_metadata(std::string_view key, nlohmann::json value,
                                                       std::size_t depth) {
  std::string new_key = redact_text(key);
  if (is_sensitive_key(key)) return {std::move(new_key), nlohmann::json(kRedacted)};
  return {std::move(new_key), sanitize_metadata(std::move(value), depth + 1)};
}

}  // namespace folivox::diagnostics
