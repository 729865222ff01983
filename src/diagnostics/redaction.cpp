#include "diagnostics/redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "base/text.h"

namespace folivox::diagnostics {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::string_view kMaxDepth = "[MAX_DEPTH]";

// Prefilters: what every match of a rule must contain, found without the
// matcher, so that most texts never reach it. Characters without case
// partners are exact. Words are looked for only in pure ASCII texts; in
// others they count as present, since Unicode case folding gives letters
// such as "k" and "s" non-ASCII partners ("bearer" has none).
enum Feature : std::uint32_t {
  kSlash = 1u << 0,
  kBackslash = 1u << 1,
  kEquals = 1u << 2,
  kColon = 1u << 3,
  kHyphen = 1u << 4,
  kQuote = 1u << 5,
  kAt = 1u << 6,
  kBearer = 1u << 7,
  kNonAscii = 1u << 8,
  kQueryLead = 1u << 9,   // "?" or "&", or a first letter that can begin "access"/"refresh"
  kSecretWord = 1u << 10,  // password, secret, token, cookie or authorization
  kTokenWord = 1u << 11,
  kCookieWord = 1u << 12,
};

// `word` in lower case; ASCII letters of the text compared without case.
bool has_word(std::string_view text, std::string_view word) noexcept {
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (char first : {word[0], static_cast<char>(word[0] - 'a' + 'A')}) {
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, first, end - p))) != nullptr; ++p) {
      if (static_cast<std::size_t>(end - p) < word.size()) break;
      std::size_t k = 1;
      while (k < word.size() && (p[k] | 0x20) == word[k]) ++k;
      if (k == word.size()) return true;
    }
  }
  return false;
}

constexpr std::uint32_t kLetterB = 1u << 13;  // scan-internal: a "b" or "B" was seen

constexpr std::array<std::uint16_t, 256> kCharFeatures = [] {
  std::array<std::uint16_t, 256> table{};
  table['/'] = kSlash;
  table['\\'] = kBackslash;
  table['='] = kEquals;
  table[':'] = kColon;
  table['-'] = kHyphen;
  table['"'] = kQuote;
  table['@'] = kAt;
  table['?'] = kQueryLead;
  table['&'] = kQueryLead;
  table['b'] = kLetterB;
  table['B'] = kLetterB;
  for (std::size_t c = 0x80; c < table.size(); ++c) table[c] = kNonAscii;
  return table;
}();

std::uint32_t scan_features(std::string_view text) noexcept {
  std::uint32_t found = 0;
  for (char c : text) found |= kCharFeatures[static_cast<unsigned char>(c)];
  if (!text.empty() && ((text[0] | 0x20) == 'a' || (text[0] | 0x20) == 'r')) found |= kQueryLead;
  if ((found & kLetterB) != 0 && has_word(text, "bearer")) found |= kBearer;
  found &= ~kLetterB;
  if ((found & kNonAscii) != 0) return found | kSecretWord | kTokenWord | kCookieWord;
  if ((found & (kColon | kEquals)) != 0) {
    const bool token = has_word(text, "token");
    const bool cookie = has_word(text, "cookie");
    if (token) found |= kTokenWord;
    if (cookie) found |= kCookieWord;
    if (token || cookie || has_word(text, "password") || has_word(text, "secret") ||
        has_word(text, "authorization")) {
      found |= kSecretWord;
    }
  }
  return found;
}

// Where a match can start in a pure ASCII text, for rules whose matcher
// would otherwise try nearly every position: the first candidate at or after
// `from`, and where to look on should the match there fail. Every position at
// which a match can start must be offered, in increasing order.
struct Candidate {
  std::size_t start;
  std::size_t resume;
};
constexpr std::size_t kNoCandidate = std::string_view::npos;
using CandidateFinder = Candidate (*)(std::string_view text, std::size_t from) noexcept;

bool is_ascii_letter(char c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A path starts at "/", at "\\" or at a drive letter followed by ":".
Candidate path_candidate(std::string_view text, std::size_t from) noexcept {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' || c == '\\' || (is_ascii_letter(c) && i + 1 < text.size() && text[i + 1] == ':')) {
      return {i, i + 1};
    }
  }
  return {kNoCandidate, kNoCandidate};
}

bool is_local_part_char(char c) noexcept {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '+' || c == '-';
}

// An address starts where the run of local-part characters before an "@"
// starts. Later starts in the same run share its domain and fail alike, so
// a failure resumes after the "@".
Candidate email_candidate(std::string_view text, std::size_t from) noexcept {
  for (std::size_t at = text.find('@', from); at != std::string_view::npos; at = text.find('@', at + 1)) {
    std::size_t start = at;
    while (start > from && is_local_part_char(text[start - 1])) --start;
    if (start < at) return {start, at + 1};
  }
  return {kNoCandidate, kNoCandidate};
}

// A JSON string starts at a quote that no earlier string holds: strings are
// read as whole tokens from the left, so the closing quote of one is never
// taken for the opening quote of a key. Only the quote and the backslash are
// looked at, so this holds for any UTF-8 text. A failure resumes after the
// string.
Candidate json_string_candidate(std::string_view text, std::size_t from) noexcept {
  const std::size_t start = text.find('"', from);
  if (start == std::string_view::npos) return {kNoCandidate, kNoCandidate};
  std::size_t i = start + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return {start, std::min(i + 1, text.size())};
}

struct RuleSpec {
  const char* pattern;
  bool keep_group;  // the replacement is "${1}" followed by `literal`
  const char* literal;
  std::uint32_t any_of;  // the text holds at least one of these (0: no condition)
  std::uint32_t all_of;  // and all of these
  CandidateFinder candidates = nullptr;
  bool candidates_in_unicode = false;  // the finder also serves texts that are not pure ASCII
};

// Applied in this order; the output of one rule is the input of the next.
constexpr std::array<RuleSpec, 8> kRules{{
    // Local paths: a drive letter, a network path or a listed Unix directory.
    // The leading look-ahead only tells the matcher where a match can start.
    {R"((?=[A-Za-z]:|\\|/)(?:\b[A-Za-z]:[\\/]|\\\\|/(?:Users|home|private|var|tmp|mnt|media|Volumes|opt|etc)/)[^\s"']+)",
     false,
     "[LOCAL_PATH]", kSlash | kBackslash, 0, path_candidate},
    // Credentials in query strings, and a bare access or refresh token
    // parameter at the very start of the text.
    {R"((?i)((?:[?&](?:access[_-]?token|refresh[_-]?token|token|authorization|code|state)|^(?:access[_-]?token|refresh[_-]?token))=)[^&#\s]*)",
     true, "[REDACTED]", 0, kEquals | kQueryLead},
    // Bearer credentials. Only the word is case-insensitive: the value's
    // ranges are ASCII and must not pick up case partners such as U+212A.
    {R"(\b(?i:bearer)\s+[A-Za-z0-9._~+/=-]+)", false, "Bearer [REDACTED]", 0, kBearer},
    // Secrets in key-value text. The character before the word is looked
    // at, not consumed, so it stays as it is.
    {R"((?i)(?:^|(?<=[\s,{]))((?:password|secret|token|cookie|authorization)\s*[:=]\s*)[^\s,;]+)", true, "[REDACTED]",
     kColon | kEquals, kSecretWord},
    // Token headers: x-token, x-g-token, x-refresh-token, x-g-refresh-token.
    {R"((?i)(?<![\w-])(x-(?:g-)?(?:refresh-)?token\s*[:=]\s*)[^\s,;]+)", true, "[REDACTED]", kColon | kEquals, kHyphen | kTokenWord},
    // A cookie header's value holds several pairs separated by ";": the rest
    // of the line is redacted. Before the JSON members: it may take quotes
    // away, and their pairing must be what the next pass sees.
    {R"((?i)(?:^|(?<=[\s,{]))((?:set-)?cookie[ \t]*:[ \t]*)\S[^\r\n]*)", true, "[REDACTED]", 0, kColon | kCookieWord},
    // Quoted JSON members whose key names a credential; the value is a JSON
    // string (an unclosed one ends where a bare value would) or a bare value.
    // Tried only where a string starts, so that one pass finds every member.
    {R"((?i)("[^"\\]*(?:password|secret|token|cookie|authorization)[^"\\]*"\s*:\s*)(?:"(?:[^"\\]++|\\(?s:.)?)*+"|"[^"\s,;}\]]*|[^\s,;}\]"]+))",
     true, "\"[REDACTED]\"", 0, kQuote | kColon | kSecretWord, json_string_candidate, true},
    // E-mail addresses.
    {R"([\w.+-]+@[\w.-]+\.[A-Za-z]{2,})", false, "[EMAIL]", 0, kAt, email_candidate},
}};

struct CompiledPattern {
  pcre2_code* code = nullptr;
  bool jit = false;
};

// Each rule is compiled twice: with Unicode classes for texts holding
// non-ASCII characters, and as plain bytes for pure ASCII texts, on which
// both give the same matches at a fraction of the cost.
struct CompiledRule {
  CompiledPattern unicode;
  CompiledPattern ascii;
  CompiledPattern anchored;  // ASCII, anchored: for rules with a candidate finder
  CompiledPattern anchored_unicode;  // for finders that serve any text
  const RuleSpec* spec = nullptr;
  std::uint32_t literal_features = 0;  // what the replacement can bring into a text
};

CompiledPattern compile_pattern(const char* pattern, std::uint32_t options, std::size_t index) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset, nullptr);
  if (code == nullptr) {
    // The patterns are constants of the program; a failure is a build fault.
    std::fprintf(stderr, "[diagnostics] redaction rule %zu does not compile\n", index);
    std::abort();
  }
  return CompiledPattern{code, pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0};
}

struct RuleTable {
  std::array<CompiledRule, kRules.size()> rules;
};

// Built once, never destroyed: threads may still log while the process exits.
const RuleTable& redaction_rules() {
  static const RuleTable* table = [] {
    auto* built = new RuleTable();
    for (std::size_t i = 0; i < kRules.size(); ++i) {
      built->rules[i].unicode = compile_pattern(kRules[i].pattern, PCRE2_UTF | PCRE2_UCP, i);
      built->rules[i].ascii = compile_pattern(kRules[i].pattern, 0, i);
      if (kRules[i].candidates != nullptr) built->rules[i].anchored = compile_pattern(kRules[i].pattern, PCRE2_ANCHORED, i);
      if (kRules[i].candidates_in_unicode) {
        built->rules[i].anchored_unicode = compile_pattern(kRules[i].pattern, PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, i);
      }
      built->rules[i].spec = &kRules[i];
      built->rules[i].literal_features = scan_features(kRules[i].literal);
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
int run_match(const CompiledPattern& pattern, std::string_view text, std::size_t offset, MatchScratch& s) {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  return pattern.jit ? pcre2_jit_match(pattern.code, subject, text.size(), offset, 0, s.data(), s.context())
                     : pcre2_match(pattern.code, subject, text.size(), offset, PCRE2_NO_UTF_CHECK, s.data(),
                                   s.context());
}

// Replaces every match of one rule in `text` (valid UTF-8), writing into
// `out`. With `finder` set (ASCII texts, or any for some rules), only
// candidate starts are tried, anchored there.
Applied apply_rule(const CompiledRule& rule, bool ascii, std::string_view text, std::string& out, MatchScratch& s) {
  const CandidateFinder finder = ascii || rule.spec->candidates_in_unicode ? rule.spec->candidates : nullptr;
  const CompiledPattern& pattern = finder != nullptr ? (ascii ? rule.anchored : rule.anchored_unicode)
                                   : ascii           ? rule.ascii
                                                     : rule.unicode;
  std::size_t offset = 0;
  std::size_t copied = 0;
  bool any = false;
  while (offset <= text.size()) {
    int rc = 0;
    if (finder != nullptr) {
      const Candidate candidate = finder(text, offset);
      if (candidate.start == kNoCandidate) break;
      rc = run_match(pattern, text, candidate.start, s);
      if (rc == PCRE2_ERROR_NOMATCH) {
        offset = candidate.resume;
        continue;
      }
    } else {
      rc = run_match(pattern, text, offset, s);
      if (rc == PCRE2_ERROR_NOMATCH) break;
    }
    if (rc < 0) return Applied::failed;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(s.data());
    const std::size_t start = ovector[0];
    const std::size_t end = ovector[1];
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

// Redacts `text` (valid UTF-8) in place; false when the matcher failed.
// Features only ever need to be a superset of what the text holds: a
// replacement removes text and adds its literal (whose edges, "[", "]", "\""
// and "B", cannot join a neighbour into a new word), so the literal's
// features are added instead of scanning again.
bool redact_valid(std::string& text, std::uint32_t features) {
  const RuleTable& table = redaction_rules();
  MatchScratch& s = scratch();
  if (!s.usable()) return false;
  s.apply_limit();
  std::string next;
  for (const CompiledRule& rule : table.rules) {
    const RuleSpec& spec = *rule.spec;
    if (spec.any_of != 0 && (features & spec.any_of) == 0) continue;
    if ((features & spec.all_of) != spec.all_of) continue;
    switch (apply_rule(rule, (features & kNonAscii) == 0, text, next, s)) {
      case Applied::unchanged: break;
      case Applied::replaced:
        text.swap(next);
        features |= rule.literal_features;
        break;
      case Applied::failed: return false;
    }
  }
  return true;
}

// Whether redaction could change the text at all.
bool may_change(std::string_view text, std::uint32_t& features) {
  if (!base::is_valid_utf8(text)) return true;
  features = scan_features(text);
  return (features & ~kNonAscii) != 0;
}

void redact_in_place(std::string& text) {
  std::uint32_t features = 0;
  if (!may_change(text, features)) return;
  if (!base::is_valid_utf8(text)) {
    text = base::to_valid_utf8(text);
    features = scan_features(text);
  }
  if (!redact_valid(text, features)) text = std::string(kRedacted);
}

}  // namespace

void set_redaction_match_limit(std::uint32_t limit) { g_match_limit.store(limit, std::memory_order_relaxed); }

std::string redact_text(std::string_view input) {
  std::string text(input);
  redact_in_place(text);
  return text;
}

bool is_sensitive_key(std::string_view key) noexcept {
  std::array<char, 64> small{};
  std::string large;
  char* lowered = small.data();
  if (key.size() > small.size()) {
    large.resize(key.size());
    lowered = large.data();
  }
  for (std::size_t i = 0; i < key.size(); ++i) lowered[i] = base::ascii_lower(key[i]);
  return contains_sensitive_word(std::string_view(lowered, key.size()));
}

namespace {

// The value of a member of an object at `depth`.
nlohmann::json redact_member_value(std::string_view key, nlohmann::json value, std::size_t depth) {
  if (is_sensitive_key(key)) return nlohmann::json(kRedacted);
  return sanitize_metadata(std::move(value), depth + 1);
}

}  // namespace

nlohmann::json sanitize_metadata(nlohmann::json value, std::size_t depth) {
  if (depth >= kMetadataMaxDepth) return nlohmann::json(kMaxDepth);
  if (value.is_string()) {
    redact_in_place(value.get_ref<std::string&>());
    return value;
  }
  if (value.is_array()) {
    auto& elements = value.get_ref<nlohmann::json::array_t&>();
    if (elements.size() > kMetadataMaxItems) elements.resize(kMetadataMaxItems);
    for (auto& element : elements) element = sanitize_metadata(std::move(element), depth + 1);
    return value;
  }
  if (value.is_object()) {
    // Members are worked on where they stand; only those whose key changes
    // are taken out and put back, in ascending order of their incoming key,
    // so that of two members ending up with one key the later one wins.
    auto& members = value.get_ref<nlohmann::json::object_t&>();
    if (members.size() > kMetadataMaxItems) members.erase(std::next(members.begin(), kMetadataMaxItems), members.end());
    struct Renamed {
      std::string incoming;
      std::string key;
      nlohmann::json value;
    };
    std::vector<Renamed> renamed;
    for (auto it = members.begin(); it != members.end();) {
      std::uint32_t features = 0;
      const bool key_changes = may_change(it->first, features);
      if (!key_changes) {
        it->second = redact_member_value(it->first, std::move(it->second), depth);
        ++it;
        continue;
      }
      auto member = redact_metadata(it->first, std::move(it->second), depth);
      if (member.first == it->first) {
        it->second = std::move(member.second);
        ++it;
        continue;
      }
      renamed.push_back(Renamed{it->first, std::move(member.first), std::move(member.second)});
      it = members.erase(it);
    }
    std::map<std::string, std::string> origin;  // renamed key -> incoming key that holds it
    for (Renamed& r : renamed) {
      auto found = members.find(r.key);
      if (found == members.end()) {
        members.emplace(r.key, std::move(r.value));
        origin[r.key] = std::move(r.incoming);
        continue;
      }
      auto from = origin.find(r.key);
      const std::string& holder = from != origin.end() ? from->second : r.key;
      if (r.incoming > holder) {
        found->second = std::move(r.value);
        origin[r.key] = std::move(r.incoming);
      }
    }
    return value;
  }
  return value;
}

std::pair<std::string, nlohmann::json> redact_metadata(std::string_view key, nlohmann::json value,
                                                       std::size_t depth) {
  return {redact_text(key), redact_member_value(key, std::move(value), depth)};
}

}  // namespace folivox::diagnostics
