// find_cover and the folivox-cover answers: ranges, methods, origins, error
// answers and the files that are never served.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/library.h"
#include "library/library_test_support.h"

namespace folivox::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::exec;
using test::write_file;

// The book that SetUp gives a cover. No book_id(n) equals it, because book_id puts n into the
// first group as well as the last, and here those hold 0 and 1.
constexpr const char* kId = "c0de0000-0000-4000-8000-000000000001";

// Writes n in hexadecimal into the first and last group: 11 gives
// "c0de000b-0000-4000-8000-00000000000b". With n up to 0xffff the text has 36 characters and fits
// the buffer.
std::string book_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "c0de%04x-0000-4000-8000-%012x", n, n);
  return id;
}

// Bytes run 3, 10, 17 and so on, and repeat only after 256, since 7 and 256 share no factor. A
// slice taken at a slightly wrong offset therefore differs from the expected one.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

// The headers common to every 200 and 206, in the order sent. HeaderList comparison depends on
// order, so tests append Access-Control-Allow-Origin or Content-Range after these.
HeaderList success_headers(std::string_view mime, std::uint64_t length) {
  return {{"Content-Type", std::string(mime)},
          {"Content-Length", std::to_string(length)},
          {"Accept-Ranges", "bytes"},
          {"Cache-Control", "private, max-age=3600"},
          {"Vary", "Origin"}};
}

// Each test starts with one live book, kId, whose cover is 1000 patterned bytes. They are no real
// image: the expected type follows from the ".png" name alone.
class Cover : public test::LibraryTest {
 protected:
  void SetUp() override {
    init();
    content_ = pattern_bytes(1000);
    add_cover(kId, std::string(kId) + ".png", content_);
  }
  void add_cover(const std::string& id, const std::string& name, const std::string& bytes) {
    add({.id = id, .cover = "covers/" + name});
    write_file(paths().covers / name, bytes);
  }
  // An empty uri stands for the cover of kId, so a request with a truly empty URI cannot be made
  // through this helper.
  CoverResponse serve(std::string method, HeaderList headers = {}, std::string uri = "") {
    if (uri.empty()) uri = "folivox-cover://localhost/" + std::string(kId);
    return serve_cover(state(), CoverRequest{std::move(method), std::move(uri), std::move(headers)});
  }
  std::string body(const CoverResponse& response) { return std::string(response.body.begin(), response.body.end()); }

  std::string content_;
};

// Calls find_cover directly, in three steps: stored paths of many kinds, then keys that lead to no
// cover, and last a covers directory that is itself a link. The last step changes the directory
// for good and has to stay at the end.
TEST_F(Cover, FindCoverTable) {
  const auto p = paths();
  add({.id = book_id(1)});  // no cover
  // The file of this deleted book does exist, so only deleted_at can be the reason that its cover
  // is not found.
  add({.id = book_id(2), .cover = "covers/deleted.png", .deleted_at = 5});
  write_file(p.covers / "deleted.png");
  struct Planted {
    std::string stored;
    const char* result;  // a mime, or an error code
  };
  fs::create_directories(p.covers / "dir.png");
  write_file(p.books / "outside.png");
  // The target is a proper cover inside covers, so a refusal can only come from the link itself.
  fs::create_symlink(p.covers / (std::string(kId) + ".png"), p.covers / "link.png");
  // Makes covers/escape/outside.png lead to the regular file books/outside.png, which lies outside
  // covers.
  fs::create_symlink(p.books, p.covers / "escape");
  ASSERT_EQ(mkfifo((p.covers / "fifo.png").c_str(), 0600), 0);
  // Supported and unsupported extensions in mixed case. In ".png" the only dot comes first, so the
  // name counts as having no extension.
  for (const char* name : {"upper.PNG", "photo.JpEg", "a.jpg", "anim.gif", "pic.webp", "old.bmp", "noext", ".png"}) {
    write_file(p.covers / name);
  }
  const Planted planted[] = {
      {"covers/upper.PNG", "image/png"},
      {"covers/photo.JpEg", "image/jpeg"},
      {"covers\\a.jpg", "image/jpeg"},
      {"covers/anim.gif", "image/gif"},
      {"covers/pic.webp", "image/webp"},
      {"covers/old.bmp", "COVER_INVALID"},
      {"covers/noext", "COVER_INVALID"},
      {"covers/.png", "COVER_INVALID"},
      {"covers/missing.png", "COVER_NOT_FOUND"},
      {"covers/dir.png", "COVER_NOT_FOUND"},
      {"books/outside.png", "COVER_NOT_FOUND"},
      {"covers/link.png", "COVER_NOT_FOUND"},            // a link is never served
      {"covers/escape/outside.png", "COVER_NOT_FOUND"},  // nor a file reached through one
      {"covers/fifo.png", "COVER_NOT_FOUND"},
      {"../covers/a.jpg", "INVALID_PATH"},
      {"/etc/passwd", "INVALID_PATH"},
  };
  // The ids start at book_id(11) and so stay clear of book_id(1) and book_id(2) above.
  int n = 10;
  for (const auto& c : planted) {
    const std::string id = book_id(++n);
    add({.id = id, .cover = c.stored});
    auto cover = find_cover(state(), id);
    // The "image/" prefix tells an expected type from an expected error code.
    if (std::string_view(c.result).starts_with("image/")) {
      ASSERT_TRUE(cover.has_value()) << c.stored << ": " << cover.error().code;
      EXPECT_EQ(cover->mime, c.result) << c.stored;
      // Either separator may stand in a stored path, so "covers\a.jpg" must also yield "a.jpg".
      const std::string name = c.stored.substr(c.stored.find_last_of("/\\") + 1);
      // The answer holds a canonical path, so the directory is made canonical too, in case the
      // test's own directory is reached through a link.
      EXPECT_EQ(cover->path, fs::canonical(p.covers) / name) << c.stored;
    } else {
      ASSERT_FALSE(cover.has_value()) << c.stored;
      EXPECT_EQ(cover.error().code, c.result) << c.stored;
    }
  }
  struct Key {
    std::string key;
    NativeError error;
  };
  // The first three are a book without a cover, a deleted one and an unknown one. The upper-case
  // key is a valid UUID but not the stored spelling, so it is merely not found, while "x/" before
  // the id makes it no UUID at all.
  const Key keys[] = {
      {book_id(1), commands::native_error("COVER_NOT_FOUND", "The book cover does not exist.")},
      {book_id(2), commands::native_error("COVER_NOT_FOUND", "The book cover does not exist.")},
      {book_id(999), commands::native_error("COVER_NOT_FOUND", "The book cover does not exist.")},
      {"C0DE0000-0000-4000-8000-000000000001", commands::native_error("COVER_NOT_FOUND", "The book cover does not exist.")},
      {"x/" + std::string(kId), commands::native_error("REPOSITORY_INVALID", "The local book ID is invalid.")},
  };
  // Compares the whole error, message included, where the table above checks only the code.
  for (const auto& c : keys) EXPECT_EQ(find_cover(state(), c.key).error(), c.error) << c.key;
  // Shows that the cover is found before covers is replaced, so that the failure below is due to
  // the link alone.
  EXPECT_EQ(find_cover(state(), kId).value().mime, "image/png");

  // Nor is anything served when covers itself is a link to elsewhere.
  const fs::path elsewhere = p.profile_dir / "elsewhere";
  fs::rename(p.covers, elsewhere);
  fs::create_symlink(elsewhere, p.covers);
  EXPECT_EQ(find_cover(state(), kId).error().code, "COVER_NOT_FOUND");
}

// first and length name the slice of content_ that must come back; Content-Length, Content-Range
// and the body are all checked against the same two numbers.
TEST_F(Cover, RangesAnswerExactly) {
  struct Case {
    std::optional<std::string> range;
    int status;
    std::uint64_t first;
    std::uint64_t length;
  };
  const Case cases[] = {
      {std::nullopt, 200, 0, 1000},
      {"bytes=0-99", 206, 0, 100},
      {"bytes=500-", 206, 500, 500},
      {"bytes=-100", 206, 900, 100},
      {"bytes=-5000", 206, 0, 1000},
      {"bytes=990-5000", 206, 990, 10},
      {"bytes=999-999", 206, 999, 1},
      {"bytes=+5-+6", 206, 5, 2},
      {"bytes=0-1\x01", 200, 0, 1000},  // not visible ASCII: read as no Range at all
  };
  for (const auto& c : cases) {
    HeaderList headers;
    // The lower-case name also checks that header names are matched without regard to case.
    if (c.range) headers.emplace_back("range", *c.range);
    const auto response = serve("GET", headers);
    const std::string label = c.range ? *c.range : "<none>";
    EXPECT_EQ(response.status, c.status) << label;
    auto expected = success_headers("image/png", c.length);
    if (c.status == 206) {
      // For "bytes=-100" first is 900 and length 100, which gives "bytes 900-999/1000".
      expected.emplace_back("Content-Range", "bytes " + std::to_string(c.first) + "-" +
                                                 std::to_string(c.first + c.length - 1) + "/1000");
    }
    EXPECT_EQ(response.headers, expected) << label;
    EXPECT_EQ(body(response), content_.substr(c.first, c.length)) << label;
  }
}

TEST_F(Cover, RefusedRangesAnswer416) {
  // The cover has 1000 bytes, so "1000-" starts just past its end. "-0" selects nothing, "5-2"
  // runs backwards, 18446744073709551616 is one more than 64 bits hold, and "Bytes" fails because
  // the unit is matched with its case.
  for (const char* range : {"bytes=1000-", "bytes=5-2", "bytes=-0", "bytes=-", "bytes=0-99,200-299", "items=0-99",
                            "bytes= 0-99", "bytes=", "bytes", "bytes=5", "bytes=a-b", "bytes=0-99-",
                            "bytes=18446744073709551616-", "Bytes=0-1"}) {
    // An allowed Origin is sent along to show that a 416 carries Content-Range and nothing else,
    // not even the echoed origin.
    const auto response = serve("GET", {{"Range", range}, {"Origin", "folivox-app://localhost"}});
    EXPECT_EQ(response.status, 416) << range;
    EXPECT_EQ(response.headers, (HeaderList{{"Content-Range", "bytes */1000"}})) << range;
    EXPECT_TRUE(response.body.empty()) << range;
  }
}

// An empty cover is a valid answer of length 0, but no range can be met on it. HEAD must give the
// status and headers of the same GET, without the body.
TEST_F(Cover, EmptyCoversAndHeadRequests) {
  const std::string empty = book_id(1);
  add_cover(empty, "empty.jpg", "");
  const std::string uri = "folivox-cover://localhost/" + empty;
  auto response = serve("GET", {}, uri);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers, success_headers("image/jpeg", 0));
  EXPECT_TRUE(response.body.empty());
  response = serve("GET", {{"Range", "bytes=0-"}}, uri);
  EXPECT_EQ(response.status, 416);
  EXPECT_EQ(response.headers, (HeaderList{{"Content-Range", "bytes */0"}}));

  response = serve("HEAD", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(response.status, 206);
  // Content-Length is the 100 bytes that a GET would send, although the body stays empty.
  auto expected = success_headers("image/png", 100);
  expected.emplace_back("Content-Range", "bytes 0-99/1000");
  EXPECT_EQ(response.headers, expected);
  EXPECT_TRUE(response.body.empty());
  response = serve("HEAD");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers, success_headers("image/png", 1000));
  EXPECT_TRUE(response.body.empty());
}

TEST_F(Cover, OtherMethodsAnswer405) {
  // "get" is refused because methods are compared with their case.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "get", ""}) {
    // A good key, an unknown book and a key that is no UUID all get the same 405: the method is
    // judged before the result of the lookup.
    for (const std::string& key : {std::string(kId), book_id(999), std::string("no-uuid")}) {
      const auto response = serve(method, {{"Origin", "folivox-app://localhost"}}, "folivox-cover://localhost/" + key);
      EXPECT_EQ(response.status, 405) << method << " " << key;
      EXPECT_EQ(response.headers, (HeaderList{{"Allow", "GET, HEAD"}})) << method;
      EXPECT_TRUE(response.body.empty());
    }
  }
}

// Each failing book is refused for a different reason, and the test checks that the error code
// reaches the body unchanged and that only COVER_NOT_FOUND becomes 404.
TEST_F(Cover, ErrorsAnswerTheCodeAsText) {
  const auto p = paths();
  add({.id = book_id(1)});
  // The file exists and is regular, so its extension is the only ground for refusal.
  add_cover(book_id(2), "old.bmp", "bmp");
  fs::create_symlink(p.covers / (std::string(kId) + ".png"), p.covers / "link.png");
  add({.id = book_id(3), .cover = "covers/link.png"});
  ASSERT_EQ(mkfifo((p.covers / "fifo.png").c_str(), 0600), 0);
  add({.id = book_id(4), .cover = "covers/fifo.png"});
  add({.id = book_id(5), .cover = "../x.png"});
  struct Case {
    std::string path;  // after "folivox-cover://localhost"
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"/" + book_id(1), 404, "COVER_NOT_FOUND"},
      {"/" + book_id(999), 404, "COVER_NOT_FOUND"},
      {"/" + book_id(2), 400, "COVER_INVALID"},
      {"/" + book_id(3), 404, "COVER_NOT_FOUND"},
      {"/" + book_id(4), 404, "COVER_NOT_FOUND"},
      {"/" + book_id(5), 400, "INVALID_PATH"},
      {"/a/" + std::string(kId), 400, "REPOSITORY_INVALID"},
      {"/" + std::string(kId) + "%20", 400, "REPOSITORY_INVALID"},  // not percent-decoded
      {"", 400, "REPOSITORY_INVALID"},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      // Both headers would matter on a success. Here neither may show: no origin is echoed, and
      // the range leads to no 206 or 416.
      const auto response = serve(method, {{"Origin", "folivox-app://localhost"}, {"Range", "bytes=0-1"}},
                                  "folivox-cover://localhost" + c.path);
      EXPECT_EQ(response.status, c.status) << c.path;
      EXPECT_EQ(response.headers,
                (HeaderList{{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}))
          << c.path;
      EXPECT_EQ(body(response), c.code) << c.path << " " << method;
    }
  }

  // Marks a logout clean-up as pending, which makes the store refuse reads. Even kId, whose cover
  // is intact, now answers 400. The setting stays in place, so this must remain the last step.
  ASSERT_TRUE(storage::set_app_setting(state(), "auth.pendingLogout", json{{"reason", "logout"}}).has_value());
  const auto pending = serve("GET");
  EXPECT_EQ(pending.status, 400);
  EXPECT_EQ(body(pending), "AUTH_CLEANUP_REQUIRED");
}

TEST_F(Cover, TheKeyIsThePathWithoutSlashesAndQuery) {
  // Each form must reduce to kId: doubled and trailing slashes, query and fragment, the http form
  // with the scheme's name in the host, a scheme without "//", and a bare path.
  for (const std::string& uri :
       {"folivox-cover://localhost/" + std::string(kId), "folivox-cover://localhost//" + std::string(kId) + "/",
        "folivox-cover://localhost/" + std::string(kId) + "?size=large#top",
        "http://folivox-cover.localhost/" + std::string(kId), "folivox-cover:" + std::string(kId),
        "/" + std::string(kId)}) {
    const auto response = serve("GET", {}, uri);
    EXPECT_EQ(response.status, 200) << uri;
    EXPECT_EQ(body(response), content_) << uri;
  }
}

TEST_F(Cover, OnlyAllowedOriginsAreEchoed) {
  // The development server's origins are echoed only in a development build, so the expectation
  // for those two rows follows the build under test.
  const bool development = development_build();
  struct Case {
    std::string origin;
    bool echoed;
  };
  // Near misses of allowed origins: another case, a trailing slash, a longer host, another port.
  // The last row ends in a byte that is not visible ASCII, so its value is not read at all.
  const Case cases[] = {
      {"folivox-app://localhost", true},
      {"http://folivox-app.localhost", true},
      {"https://folivox-app.localhost", true},
      {"http://localhost:1420", development},
      {"http://127.0.0.1:1420", development},
      {"FOLIVOX-APP://localhost", false},  // byte for byte
      {"folivox-app://localhost/", false},
      {"https://folivox-app.localhost.evil.example", false},
      {"http://localhost:1421", false},
      {"null", false},
      {"", false},
      {"folivox-app://localhost\x80", false},
  };
  for (const auto& c : cases) {
    const auto response = serve("GET", {{"origin", c.origin}});
    auto expected = success_headers("image/png", 1000);
    // A refused origin still gets the cover with status 200 and the "Vary" header; only this one
    // header is missing.
    if (c.echoed) expected.emplace_back("Access-Control-Allow-Origin", c.origin);
    EXPECT_EQ(response.headers, expected) << c.origin;
  }
  // The first Origin header counts.
  const auto response = serve("GET", {{"Origin", "null"}, {"Origin", "folivox-app://localhost"}});
  // The search stops at "null", so the allowed origin in the second header is not considered.
  EXPECT_EQ(response.headers, success_headers("image/png", 1000));

  EXPECT_EQ(cover_origins(false), (std::vector<std::string>{"folivox-app://localhost", "http://folivox-app.localhost",
                                                            "https://folivox-app.localhost"}));
  EXPECT_EQ(cover_origins(true), (std::vector<std::string>{"folivox-app://localhost", "http://folivox-app.localhost",
                                                           "https://folivox-app.localhost", "http://localhost:1420",
                                                           "http://127.0.0.1:1420"}));
  // The flag is passed explicitly, so both lists are tested whatever the build.
  EXPECT_FALSE(cover_origin_allowed("http://127.0.0.1:1420", false));
  EXPECT_TRUE(cover_origin_allowed("http://127.0.0.1:1420", true));
}

// Checks the limit from both sides: a cover of exactly kMaxCoverBytes is accepted, and one byte
// more is refused.
TEST_F(Cover, AnOversizedCoverAnswers500) {
  const std::string big = book_id(1);
  add({.id = big, .cover = "covers/big.png"});
  const fs::path file = paths().covers / "big.png";
  write_file(file, "");
  fs::resize_file(file, kMaxCoverBytes);  // sparse
  const std::string uri = "folivox-cover://localhost/" + big;
  // HEAD checks the size without reading 32 MiB into memory.
  auto response = serve("HEAD", {}, uri);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers, success_headers("image/png", kMaxCoverBytes));

  fs::resize_file(file, kMaxCoverBytes + 1);
  for (const char* method : {"GET", "HEAD"}) {
    // Ten bytes would be a small answer, but the size of the whole file is checked before the
    // range is looked at, so a range does not get round the limit.
    response = serve(method, {{"Range", "bytes=0-9"}}, uri);
    EXPECT_EQ(response.status, 500) << method;
    EXPECT_TRUE(response.headers.empty());
    EXPECT_TRUE(response.body.empty());
  }
}

}  // namespace
}  // namespace folivox::library
