/*
 * Exercises the readers and writers of the update, credential and window-size records, then the
 * routine that swaps a file in one step. The readers return either a value or a failure whose
 * message the tests search for fixed parts, so the wording of those parts is held in place too.
 * The writers are compared with exact JSON text, which fixes key order, explicit nulls and number
 * spelling. Several tests feed a writer's output back to its reader to show that nothing is lost
 * on the way. The file tests work in a temporary directory and inspect content, permission bits
 * and leftovers after both success and failure.
 */
#include "commands/update_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/temp_dir.h"

namespace folivox::commands {
namespace {

using nlohmann::json;

// Gives an assertion something to print for either outcome. error() may be called only on a failed
// result, so a successful one yields a fixed marker instead.
template <typename T>
std::string failure(const std::expected<T, ReadFailure>& r) {
  return r ? std::string("<read>") : r.error().message;
}

// A missing data key and an explicit null both end as an empty optional, while code is required
// and must be a 32-bit signed integer. The accepted -2147483648 is the lowest such value;
// 2147483648, refused below, is one past the highest.
TEST(UpdateRecords, UpgradeResponse) {
  auto none = read_pc_upgrade_response(R"({"code":0})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->code, 0);
  EXPECT_FALSE(none->data);
  auto null_data = read_pc_upgrade_response(" {\"code\":0,\"data\":null,\"msg\":\"x\"}\n");
  ASSERT_TRUE(null_data);
  EXPECT_FALSE(null_data->data);
  auto negative = read_pc_upgrade_response(R"({"code":-2147483648,"data":[1]})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->code, -2147483648);
  EXPECT_EQ(negative->data, json::parse("[1]"));

  // The message is searched for a part, not compared whole, so most rows pin the wording and the
  // line but leave the exact column open.
  struct Case {
    const char* text;
    const char* message_part;
  };
  // The row with two objects does pin a column: {"code":0} is 10 bytes long, so the second opening
  // brace stands at column 11. In the row with line breaks, the value true sits on the third line,
  // which shows that lines are counted.
  const Case refused[] = {
      {R"({"code":"0"})", "invalid type: string \"0\", expected i32 at line 1 column"},
      {R"({"code":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"code":0.0})", "floating point"},
      {R"({"data":{}})", "missing field `code` at line 1 column"},
      {R"({"code":0,"code":0})", "duplicate field `code` at line 1 column"},
      {R"({"code":0}{"code":0})", "line 1, column 11"},
      {"{\n\"code\":\n true}", "expected i32 at line 3 column"},
      {"[]", "expected a map"},
      {"", "parse error"},
  };
  for (const auto& c : refused) {
    auto r = read_pc_upgrade_response(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.text << " -> " << r.error().message;
  }
  // Inside data, a repeated key keeps the later value.
  auto dup = read_pc_upgrade_response(R"({"code":0,"data":{"needUpdate":0,"needUpdate":1}})");
  ASSERT_TRUE(dup);
  EXPECT_EQ((*dup->data)["needUpdate"], 1);
}

// This reader takes JSON that is already parsed, so it judges types and ranges rather than syntax.
// 4294967295 is the largest 32-bit unsigned value and must come through unchanged.
TEST(UpdateRecords, PcUpgradeFromData) {
  auto offer = read_pc_upgrade(
      json::parse(R"({"needUpdate":1,"url":"https://u","forceUpdate":2,"innerVersion":4294967295,"content":"c"})"));
  ASSERT_TRUE(offer) << failure(offer);
  EXPECT_EQ(offer->url, "https://u");
  EXPECT_EQ(offer->force_update, 2);
  EXPECT_EQ(offer->inner_version, 4294967295u);
  EXPECT_EQ(offer->content, "c");

  // Splices raw JSON tokens into the text, so a case can change the type as well as the value:
  // "\"1\"" becomes a string and 1.0 a floating-point number. needUpdate is left out, and the
  // accepted case below shows that the reader does not require it.
  auto with = [](const std::string& force, const std::string& inner) {
    return json::parse(R"({"url":"u","forceUpdate":)" + force + R"(,"innerVersion":)" + inner + R"(,"content":"c"})");
  };
  // 256 and -1 lie just outside the range 0 to 255. 1.0 is refused although it is a whole number,
  // because the token itself must be an integer.
  for (const char* force : {"true", "\"1\"", "1.0", "256", "-1", "null"}) {
    EXPECT_FALSE(read_pc_upgrade(with(force, "1"))) << force;
  }
  // 4294967296 is 2 to the power 32, one more than inner_version can hold; it must fail rather
  // than wrap to 0.
  EXPECT_FALSE(read_pc_upgrade(with("0", "4294967296")));
  EXPECT_TRUE(read_pc_upgrade(with("255", "0")));
  // The offer's fields are looked for at the top level only. Wrapped in another object they count
  // as absent, and the message names url.
  auto nested = read_pc_upgrade(
      json::parse(R"({"needUpdate":1,"offer":{"url":"u","forceUpdate":0,"innerVersion":1,"content":"c"}})"));
  ASSERT_FALSE(nested);
  EXPECT_NE(nested.error().message.find("missing field `url`"), std::string::npos);
}

// The whole text is compared, so a renamed or reordered key breaks the test. Empty optionals are
// written as null, not left out.
TEST(UpdateRecords, UpdateStatusAndProgressGolden) {
  EXPECT_EQ(write_json_text(UpdateStatus{}).value(), R"({"update":null,"packageState":"missing","warning":null})");
  UpdateStatus s;
  // Filled by position: the two booleans are mandatory and then mandatoryBlocked, and the strings
  // around them also depend on the order of the fields in UpdateInfo.
  s.update = UpdateInfo{"1.1.0", "1.2.0", "2024-01-01", "", true, false, "linux", "x86_64", "stable"};
  s.package_state = PackageState::kReady;
  s.warning = retryable_native_error("UPDATE_X", "w.");
  EXPECT_EQ(write_json_text(s).value(),
            R"({"update":{"currentVersion":"1.1.0","version":"1.2.0","publishedAt":"2024-01-01","notes":"",)"
            R"("mandatory":true,"mandatoryBlocked":false,"target":"linux","arch":"x86_64","channel":"stable"},)"
            R"("packageState":"ready","warning":{"code":"UPDATE_X","message":"w.","retryable":true}})");
  EXPECT_EQ(write_json_text(UpdateProgress{"1.2.0", 5, std::nullopt}).value(),
            R"({"version":"1.2.0","downloadedBytes":5,"totalBytes":null})");
  // This is 2 to the power 64 minus 1. A detour through double would round it to
  // 18446744073709551616, so the exact digits show that the count stays an integer.
  EXPECT_EQ(write_json_text(UpdateProgress{"1.2.0", 18446744073709551615ull, 7}).value(),
            R"({"version":"1.2.0","downloadedBytes":18446744073709551615,"totalBytes":7})");
}

// Keys may come in another order and an unknown key such as x is skipped, whatever it holds. A
// repeated known key, a null channel, a negative number or text after the object makes the read
// fail.
TEST(UpdateRecords, MandatoryState) {
  EXPECT_EQ(write_mandatory_state({18, "stable"}).value(), R"({"inner_version":18,"channel":"stable"})");
  auto back = read_mandatory_state(R"({"channel":"stable","inner_version":18,"x":[1,{}]})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (MandatoryState{18, "stable"}));
  for (const char* bad : {R"({"inner_version":18})", R"({"inner_version":"18","channel":"stable"})",
                          R"({"inner_version":-1,"channel":"stable"})", R"({"inner_version":18,"channel":null})",
                          R"({"inner_version":18,"channel":"a","channel":"b"})", R"({"inner_version":1,"channel":"a"} x)"}) {
    EXPECT_FALSE(read_mandatory_state(bad)) << bad;
  }
  // The byte 0xff cannot occur in UTF-8, so the writer has to report a failure instead of
  // producing broken JSON.
  EXPECT_FALSE(write_mandatory_state({1, "\xff"}));
}

// Strictness differs by level. At the top an unknown key (extra) is ignored and a repeated version
// is refused; inside credentials a repeated key keeps the later value and an unknown key is
// refused.
TEST(UpdateRecords, CredentialFile) {
  auto read = read_credential_file(
      R"({"extra":true,"version":2,"credentials":{"accessToken":"YQ==","refreshToken":"x","refreshToken":"later"}})");
  ASSERT_TRUE(read) << failure(read);
  EXPECT_EQ(read->version, 2);
  EXPECT_EQ(read->credentials.size(), 2u);
  EXPECT_EQ(read->credentials.at(CredentialKind::kRefreshToken), "later");
  auto empty = read_credential_file(R"({"version":1,"credentials":{}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->credentials.empty());

  // The message must carry the offending key, the names that would have been accepted and the
  // position.
  auto unknown = read_credential_file(R"({"version":2,"credentials":{"sessionToken":"a"}})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("sessionToken"), std::string::npos);
  EXPECT_NE(unknown.error().message.find("`guestRefreshToken`"), std::string::npos);
  EXPECT_NE(unknown.error().message.find("line 1 column"), std::string::npos);
  // 65536 is one more than a 16-bit unsigned version can hold.
  for (const char* bad : {R"({"version":2})", R"({"credentials":{}})", R"({"version":65536,"credentials":{}})",
                          R"({"version":"2","credentials":{}})", R"({"version":2,"credentials":[]})",
                          R"({"version":2,"credentials":{"accessToken":1}})",
                          R"({"version":2,"credentials":{"accessToken":null}})",
                          R"({"version":2,"version":2,"credentials":{}})"}) {
    EXPECT_FALSE(read_credential_file(bad)) << bad;
  }

  // The guest token is inserted first yet accessToken is written first, so the output does not
  // follow insertion order. The version is not set here either: the 2 in the text is the default
  // of CredentialFile.
  CredentialFile file;
  file.credentials[CredentialKind::kGuestAccessToken] = "g";
  file.credentials[CredentialKind::kAccessToken] = "a";
  auto text = write_credential_file(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"version":2,"credentials":{"accessToken":"a","guestAccessToken":"g"}})");
  EXPECT_EQ(read_credential_file(*text).value(), file);
}

// Whole numbers are accepted on reading but written back with a decimal point, so 1180 becomes
// 1180.0. The reader checks the type and not the sign: a height of -0.1 is read.
TEST(UpdateRecords, SavedSize) {
  auto whole = read_saved_size(R"({"width":1180,"height":760})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (SavedSize{1180.0, 760.0}));
  EXPECT_EQ(write_saved_size(*whole).value(), R"({"width":1180.0,"height":760.0})");
  EXPECT_EQ(write_saved_size({800.5, 600.25}).value(), R"({"width":800.5,"height":600.25})");
  auto exp = read_saved_size(R"({"width":1.5e3,"height":-0.1})");
  ASSERT_TRUE(exp);
  EXPECT_EQ(exp->width, 1500.0);
  // The sum is not exactly 0.3 in binary (it prints as 0.30000000000000004). Exact equality after
  // the round trip fails if the writer drops digits.
  const double odd = 0.1 + 0.2;
  EXPECT_EQ(read_saved_size(write_saved_size({odd, 1.0}).value())->width, odd);
  for (const char* bad : {R"({"width":"1180","height":760})", R"({"width":true,"height":760})",
                          R"({"width":1180})", R"({"width":1,"height":2}{"width":1,"height":2})",
                          R"({"width":1,"height":2,"width":3})"}) {
    EXPECT_FALSE(read_saved_size(bad)) << bad;
  }
  // JSON has no spelling for NaN or infinity, so the writer must return a failure for them.
  EXPECT_FALSE(write_saved_size({std::nan(""), 1.0}));
  EXPECT_FALSE(write_saved_size({1.0, INFINITY}));
}

TEST(UpdateRecords, HostileTextsNeverCrash) {
  // Unclosed and deep nesting, an overflowing exponent, lone surrogates, a byte-order mark and a
  // megabyte of blanks. The string with a zero byte needs its explicit length, since construction
  // from a plain literal would stop at that byte.
  std::vector<std::string> inputs = {
      std::string(100000, '['), std::string(300, '[') + std::string(300, ']'), std::string("{\"a\":") + std::string(5000, '{'),
      "{\"width\":1e999,\"height\":1}", "\xef\xbb\xbf{}", std::string("{\"x\":\"\0\"}", 10), "{\"\\ud800\":1}",
      "{\"width\":1,\"height\":2,}", "{'width':1}", "nul", "\"\\u0000\"", std::string(1 << 20, ' '), "{\"a\":-}",
      "{\"version\":2,\"credentials\":{\"accessToken\":\"\\udc00\"}}",
  };
  // Results are dropped on purpose: a reader may refuse or accept, but it has to return.
  for (const auto& input : inputs) {
    (void)read_saved_size(input);
    (void)read_credential_file(input);
    (void)read_mandatory_state(input);
    (void)read_pc_upgrade_response(input);
  }
  // The brackets are balanced, so depth alone can make this text fail, and the message must say
  // so.
  auto deep = read_pc_upgrade_response("{\"code\":0,\"data\":" + std::string(1000, '[') + std::string(1000, ']') + "}");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("nesting too deep"), std::string::npos);
  // A byte-order mark is not a blank.
  EXPECT_FALSE(read_mandatory_state("\xef\xbb\xbf{\"inner_version\":1,\"channel\":\"a\"}"));
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a comparison
// with real content fails as well.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(UpdateRecords, ReplaceFileAtomically) {
  testing::TempDir dir;
  const auto target = dir.path() / "window-size.json";
  // With this mask a plainly created file of mode 0644 would end up as 0600. The mask belongs to
  // the whole process.
  const mode_t old_umask = ::umask(0077);
  ASSERT_TRUE(replace_file_atomically(target, "one"));
  ::umask(old_umask);
  EXPECT_EQ(slurp(target), "one");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the umask did not narrow it

  // Replacing an existing file applies the mode of this call; the 0644 of the earlier file is not
  // carried over.
  ASSERT_TRUE(replace_file_atomically(target, "two", kPrivateFileMode));
  EXPECT_EQ(slurp(target), "two");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A failed write leaves the old file and no temporary file behind.
  const auto missing = dir.path() / "no-such-dir" / "x.json";
  auto failed = replace_file_atomically(missing, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "FILE_OPERATION_FAILED");
  std::filesystem::create_directory(dir.path() / "blocker");
  // The target name belongs to a directory, which a file cannot replace. The count below then
  // shows that this failure leaves nothing extra beside it.
  auto onto_dir = replace_file_atomically(dir.path() / "blocker", "x");
  ASSERT_FALSE(onto_dir);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // window-size.json and blocker only
  EXPECT_EQ(slurp(target), "two");
}

// Scripts the source of temporary names to force a clash: the suffix TAKEN1 leads to .tmpTAKEN1,
// which another writer already owns. That file must survive whatever the outcome.
TEST(ReplaceFileAtomically, ATakenTemporaryNameIsSkippedAndNeverRemoved) {
  const auto failing = std::make_error_code(std::errc::io_error);
  // suffixes lists exactly the answers the source will give, in order. The call must use up all of
  // them, no fewer and no more.
  struct Case {
    const char* name;
    std::vector<std::expected<std::string, std::error_code>> suffixes;
    bool succeeds;
  };
  // The third case fixes the limit on attempts: 16 taken names in a row and the call gives up. In
  // the second case an error from the source itself ends the call after one clash.
  const std::vector<Case> cases = {
      {"the next name is free", {"TAKEN1", "fresh1"}, true},
      {"no next name can be had", {"TAKEN1", std::unexpected(failing)}, false},
      {"every name is taken", std::vector<std::expected<std::string, std::error_code>>(16, "TAKEN1"), false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto target = dir.path() / "state.json";
    const auto taken = dir.path() / ".tmpTAKEN1";
    {
      // The inner block closes the stream, so the text is on disk before the call under test
      // begins.
      std::ofstream other(taken);
      other << "another writer's";
    }
    std::size_t next = 0;
    // at() throws when a name beyond the script is asked for, so a seventeenth attempt in the last
    // case would not pass unnoticed.
    const TempSuffixSource source = [&]() { return c.suffixes.at(next++); };
    auto written = replace_file_atomically(target, "new", kDefaultFileMode, source);
    EXPECT_EQ(written.has_value(), c.succeeds) << c.name;
    EXPECT_EQ(next, c.suffixes.size()) << c.name;
    EXPECT_EQ(slurp(taken), "another writer's") << c.name;
    EXPECT_EQ(std::filesystem::exists(target), c.succeeds) << c.name;
    // After success the temporary name must be gone, its content now standing under the target
    // name.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".tmpfresh1")) << c.name;
  }
}

}  // namespace
}  // namespace folivox::commands
