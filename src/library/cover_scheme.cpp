/*
 * Builds the complete answer to a cover request in memory. serve_cover wraps answer, which reduces
 * the URI to a key, lets find_cover turn the key into a file, and then judges method, lookup
 * result, file metadata and range in that order, returning at the first refusal. The metadata read
 * there goes on to read_range, which compares it with the file it opens, so that the size behind
 * the headers and the bytes in the body belong to one file. Between requests only the two origin
 * lists in cover_origin_allowed are kept.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/text.h"
#include "base/url.h"
#include "config/config.h"
#include "library/internal.h"
#include "library/library.h"

namespace folivox::library {
namespace {

// A range that parse_range accepts holds at least one byte and ends within the file; length 0
// arises only for the whole of an empty cover.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;  // 0: empty
};

// The first match wins when a name is repeated. The pointer refers into the list and is good only
// as long as the list is unchanged.
const std::string* header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::ascii_iequal(key, name)) return &value;
  }
  return nullptr;
}

// Header values that are not visible ASCII (tabs allowed) are not read at all.
bool visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

// The path of the URI without query or fragment, and without any "/" around
// it. It is not percent-decoded: a book id never needs it.
std::string_view cover_key(std::string_view uri) {
  std::string_view rest = uri;
  if (const auto scheme = base::url_scheme(rest)) {
    rest.remove_prefix(scheme->size() + 1);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      // The host may also end at "?" or "#", so a URI without a path gives an empty key instead of
      // taking the host for one.
      const auto path_start = rest.find_first_of("/?#");
      rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    }
  }
  // Without "?" or "#" the search gives npos, the largest size_t, and min keeps the whole text.
  rest = rest.substr(0, std::min(rest.size(), rest.find_first_of("?#")));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return rest;
}

// Unsigned 64-bit decimal with an optional "+"; nothing else, blanks included.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. For 18446744073709551616 the last digit is 6 and
    // value is 1844674407370955161, one above the limit of 1844674407370955160, so the number is
    // refused instead of wrapping to 0.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The accepted range of a Range header value, or none when it is refused.
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size() || !value.starts_with(kUnit)) return std::nullopt;
  const std::string_view set = value.substr(kUnit.size());
  // Several ranges are refused as a whole. Refusing size 0 here also keeps size - 1 below from
  // wrapping.
  if (set.find(',') != std::string_view::npos || size == 0) return std::nullopt;
  const auto dash = set.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start_text = set.substr(0, dash);
  const std::string_view end_text = set.substr(dash + 1);
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  // An empty side stays unset and means an open end, while a side with text must parse. A second
  // "-", as in "0-99-", ends up in end_text and fails there.
  if (!start_text.empty() && !(start = parse_number(start_text))) return std::nullopt;
  if (!end_text.empty() && !(end = parse_number(end_text))) return std::nullopt;
  if (start && !end) {
    if (*start >= size) return std::nullopt;
    return ByteRange{*start, size - *start};
  }
  if (start && end) {
    if (*start >= size) return std::nullopt;
    // An end past the file is cut to the last byte: "990-5000" of 1000 bytes gives last = 999 and
    // length 10. A reversed range such as "5-2" fails the next test, which also keeps the
    // subtraction from wrapping.
    const std::uint64_t last = std::min(*end, size - 1);
    if (last < *start) return std::nullopt;
    return ByteRange{*start, last - *start + 1};
  }
  if (end) {
    // Only an end means the last n bytes: "-100" of 1000 gives first 900 and length 100, "-5000"
    // gives the whole file, and "-0" is refused.
    const std::uint64_t n = std::min(*end, size);
    if (n == 0) return std::nullopt;
    return ByteRange{size - n, n};
  }
  return std::nullopt;
}

CoverResponse bare(int status) {
  CoverResponse response;
  response.status = status;
  return response;
}

// Fills the body from the file, opened without following a link and checked
// to be the regular file whose metadata was read.
bool read_range(const std::filesystem::path& path, const struct stat& expected, const ByteRange& range,
                std::vector<std::uint8_t>& body) {
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO now stands at the path; the
  // S_ISREG test then turns it away.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Device and inode must match the earlier lstat, so a file swapped in under the same name in
  // between is refused.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == expected.st_dev &&
            info.st_ino == expected.st_ino;
  if (ok) {
    body.assign(range.length, 0);
    std::uint64_t filled = 0;
    while (filled < range.length) {
      // A short read is continued at first + filled until the range is complete, because
      // Content-Length promises exactly that many bytes.
      const ssize_t got = pread(fd, body.data() + filled, range.length - filled,
                                static_cast<off_t>(range.first + filled));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {  // a failure, or the file ended early
        ok = false;
        break;
      }
      filled += static_cast<std::uint64_t>(got);
    }
  }
  close(fd);
  return ok;
}

// The lookup runs first, but its error is examined only after the method, so an unsupported method
// gets 405 even for an unknown book.
CoverResponse answer(storage::StorageState& state, const CoverRequest& request) {
  const std::string_view key = cover_key(request.uri);
  auto cover = find_cover(state, key);

  std::optional<std::string> origin;
  if (const auto* value = header(request.headers, "Origin");
      value != nullptr && visible_ascii(*value) && cover_origin_allowed(*value, development_build())) {
    origin = *value;
  }

  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") {
    CoverResponse response = bare(405);
    response.headers = {{"Allow", "GET, HEAD"}};
    return response;
  }
  if (!cover) {
    const auto& code = cover.error().code;
    // Only the two not-found codes become 404; other errors, such as a malformed id or a pending
    // logout clean-up, become 400.
    CoverResponse response = bare(code == kBookNotFound || code == kCoverNotFound ? 404 : 400);
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
    response.body.assign(code.begin(), code.end());
    return response;
  }

  struct stat info {};
  // lstat does not follow a link, so a path that has become one since find_cover is answered with
  // 404.
  if (lstat(cover->path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return bare(404);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Answers are built in memory; an oversized cover is not a cover.
  if (size > kMaxCoverBytes) return bare(500);

  ByteRange range{0, size};
  bool partial = false;
  if (const auto* value = header(request.headers, "Range"); value != nullptr && visible_ascii(*value)) {
    const auto accepted = parse_range(*value, size);
    if (!accepted) {
      CoverResponse response = bare(416);
      response.headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
      return response;
    }
    range = *accepted;
    partial = true;
  }

  CoverResponse response = bare(partial ? 206 : 200);
  // HEAD and empty covers skip the read. A failed read may leave a partly filled body, so a fresh
  // answer is returned instead of this one.
  if (!head && range.length > 0 && !read_range(cover->path, info, range, response.body)) return bare(500);
  response.headers.reserve(7);
  response.headers.emplace_back("Content-Type", cover->mime);
  response.headers.emplace_back("Content-Length", std::to_string(range.length));
  response.headers.emplace_back("Accept-Ranges", "bytes");
  response.headers.emplace_back("Cache-Control", "private, max-age=3600");
  // Sent even when no origin is echoed, so that a cache does not reuse an answer made for one
  // origin for another.
  response.headers.emplace_back("Vary", "Origin");
  if (origin) response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
  if (partial) {
    // The end in Content-Range is inclusive: first 500 and length 500 give "bytes 500-999/1000".
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                       std::to_string(range.first + range.length - 1) + "/" +
                                                       std::to_string(size));
  }
  return response;
}

}  // namespace

bool development_build() {
#ifdef FOLIVOX_DEVELOPMENT
  return true;
#else
  return false;
#endif
}

// The app's three origins come first. If the development server's URL does not parse, its two
// origins are left out without an error.
std::vector<std::string> cover_origins(bool development) {
  const std::string scheme(config::kAppScheme);
  const std::string host(config::kAppHost);
  std::vector<std::string> origins = {std::string(config::kAppOrigin), "http://" + scheme + "." + host,
                                      "https://" + scheme + "." + host};
  if (development) {
    // The development server by host name and by address, on its own port.
    if (auto url = config::parse_url(config::kDevServerUrl)) {
      const std::string port = std::to_string(url->port);
      origins.push_back(url->scheme + "://localhost:" + port);
      origins.push_back(url->scheme + "://127.0.0.1:" + port);
    }
  }
  return origins;
}

bool cover_origin_allowed(std::string_view origin, bool development) {
  // Both lists are built once, on the first call, and the parameter picks one, so either can be
  // asked for in any build.
  static const std::vector<std::string> production = cover_origins(false);
  static const std::vector<std::string> with_development = cover_origins(true);
  for (const auto& allowed : development ? with_development : production) {
    if (allowed == origin) return true;
  }
  return false;
}

// An exception leaving a noexcept function would end the process, so each one becomes a plain 500
// without headers or body.
CoverResponse serve_cover(storage::StorageState& state, const CoverRequest& request) noexcept {
  try {
    return answer(state, request);
  } catch (...) {
    // A buffer that cannot be had, or any other failure to build the answer.
    CoverResponse failed;
    failed.status = 500;
    return failed;
  }
}

}  // namespace folivox::library
