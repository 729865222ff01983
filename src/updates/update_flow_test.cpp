// The update check and the package download against the fake release
// service: offers, manifests, versions, signatures, packages and transfers.
#include <gtest/gtest.h>

#include <mutex>

#include "support/fake_service_suite.h"
#include "support/temp_dir.h"
#include "updates/updates.h"

namespace folivox::updates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Guards lines between capture_line and wrote_line_starting. SetUp clears them without it, which
// works because the capturing writer is installed only afterwards.
std::mutex lines_mutex;
std::vector<std::string> lines;
// Stands in for the standard-error writer. That writer is a plain function pointer with no room
// for context, so the captured lines live at namespace scope.
void capture_line(std::string_view line) {
  std::lock_guard lock(lines_mutex);
  lines.emplace_back(line);
}
// Compares a prefix, so a test may leave out the end of a line. Lines pile up over a whole test,
// so a match can also come from an earlier step of it.
bool wrote_line_starting(std::string_view prefix) {
  std::lock_guard lock(lines_mutex);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

// Drives check_update and download_update against the fake service, with a new state, data
// directory and context for each test. The offered release lives on the service, so SetUp deletes
// it there before the test body runs.
class UpdateFlowTest : public testing::FakeServiceSuite<UpdateFlowTest> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service().reset().has_value());
    ASSERT_TRUE(service().request("DELETE", "/__fake/release").has_value());
    lines.clear();
    set_stderr_writer(capture_line);
    context_.progress = [this](const commands::UpdateProgress& progress) { progress_.push_back(progress); };
    // The stall limit of the product is 30 s; the tests wait 1 s.
    context_.package_profile.low_speed_time = std::chrono::seconds(1);
  }
  // gtest calls this even when an assertion in SetUp failed, so the capturing writer does not
  // outlive the test.
  void TearDown() override { set_stderr_writer(nullptr); }

  // A failed ASSERT leaves only this helper, not the test that called it, though the test is still
  // marked as failed.
  void release(json config) {
    auto reply = service().request("POST", "/__fake/release", config.dump());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ASSERT_EQ(reply->status, 200) << reply->body;
  }
  // The upgrade API answers this body instead of the release's offer.
  void offer_reply(const json& body) {
    // As text, so that a 1.0 reaches the shell as written.
    ASSERT_TRUE(service().set_scenario({{"rules", {{{"path", "/api/configs/pc-upgrades"}, {"body", body.dump()}}}}}));
  }
  // Builds a valid offer and lays the changes over its data as a JSON merge patch. A null in the
  // changes deletes the key: offer({{"content", nullptr}}) answers without any content, not with a
  // null one.
  json offer(json changes = json::object()) {
    // Inner version 18 is one above kBuildNumber, which is 17.
    json data = {{"needUpdate", 1}, {"url", service().base_url() + "/releases/"}, {"forceUpdate", 0},
                 {"innerVersion", 18}, {"content", "notes"}};
    data.merge_patch(changes);
    return {{"code", 0}, {"data", data}};
  }
  // Lists the requested paths in the service's order. The test's own /__fake calls are not among
  // them: the first test posts a release and still counts two requests.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    const json requests = *service().requests();
    for (const json& entry : requests) out.push_back(entry["path"]);
    return out;
  }
  // with_pending wraps the lambda's bool in a std::expected, and the star takes off that layer. It
  // presumes that the lock is not broken.
  bool holds_package() {
    return *state_.with_pending([](std::optional<PendingUpdate>& p) { return p && p->package.has_value(); });
  }
  // Answers a copy, so the bytes can be looked at after the lock is released.
  std::optional<std::vector<std::uint8_t>> package() {
    return *state_.with_pending([](std::optional<PendingUpdate>& p) { return p ? p->package : std::nullopt; });
  }
  std::expected<commands::UpdateStatus, NativeError> check() { return check_update(context_, "en"); }

  fs::path mandatory_file() const { return data_.path() / "updates" / "stable" / "mandatory.json"; }

  folivox::testing::TempDir data_;
  UpdateState state_;
  // Members are initialised in the order of their declaration, so data_ and state_ must stay above
  // the context, which keeps a reference to state_. Version 1.1.0 is the installed one that the
  // releases are measured against.
  UpdateContext context_{state_,
                         data_.path(),
                         service().base_url(),
                         "1.1.0",
                         service().update_public_key(),
                         [this] { ++session_changes_; },
                         run_in_this_thread};
  int session_changes_ = 0;
  std::vector<commands::UpdateProgress> progress_;
};

// An empty message skips the comparison of the text, for failures whose wording the test does not
// pin down; code and retryable are compared regardless.
void expect_error(const std::expected<void, NativeError>& result, std::string_view code, std::string_view message,
                  bool retryable) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, code);
  if (!message.empty()) {
    EXPECT_EQ(result.error().message, message);
  }
  EXPECT_EQ(result.error().retryable, retryable);
}

// Drops the value, so that expect_error, which takes a void result, can judge a check too.
template <typename T>
std::expected<void, NativeError> as_void(const std::expected<T, NativeError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// One check makes two requests in a fixed order, first the upgrade API and then the manifest in
// the directory it offered.
TEST_F(UpdateFlowTest, TheCheckAsksForLinuxWithOnlyTheLanguageHeader) {
  release({{"version", "1.2.0"}, {"pubDate", "2026-01-02T03:04:05Z"}});
  auto status = check_update(context_, "de");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  const json requests = *service().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/api/configs/pc-upgrades");
  // The inner version is kBuildNumber, compared as text because it travels in the query.
  EXPECT_EQ(requests[0]["query"], (json{{"target", "linux"}, {"arch", "x86_64"}, {"innerVersion", "17"}}));
  std::vector<std::string> names;
  // Names are collected in the listed order and with their case, so the comparison also fails on a
  // header the client adds by itself, such as User-Agent or Accept.
  for (const json& header : requests[0]["rawHeaders"]) names.push_back(header[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "x-lang"}));
  EXPECT_EQ(requests[0]["headers"]["x-lang"], "de");
  EXPECT_EQ(requests[1]["path"], "/releases/update-linux-x86_64.json");
  EXPECT_EQ(requests[1]["headers"]["accept"], "application/json");

  ASSERT_TRUE(status->update.has_value());
  // The status is written out and parsed again, so the names and values of the JSON are compared
  // but not the order of its keys.
  const json written = json::parse(nlohmann::ordered_json(*status).dump());
  EXPECT_EQ(written, (json{{"update",
                            {{"currentVersion", "1.1.0"}, {"version", "1.2.0"}, {"publishedAt", "2026-01-02T03:04:05Z"},
                             {"notes", "Fixes and improvements."}, {"mandatory", false}, {"mandatoryBlocked", false},
                             {"target", "linux"}, {"arch", "x86_64"}, {"channel", "stable"}}},
                           {"packageState", "missing"},
                           {"warning", nullptr}}));
  EXPECT_TRUE(wrote_line_starting("[pc-update] check_result available=true version=1.2.0 package_state=Missing "
                                  "mandatory_blocked=false warning_code=none"));
}

// Replies the check refuses: nothing changes and no manifest is asked for.
TEST_F(UpdateFlowTest, RefusedOffersChangeNothing) {
  struct Case {
    json reply;
    std::string_view code;
    std::string_view message;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {offer({{"needUpdate", 2}}), kUpdateManifestInvalid, kInvalidNeedUpdate, false},
      {offer({{"needUpdate", -1}}), kUpdateManifestInvalid, kInvalidNeedUpdate, false},
      {offer({{"needUpdate", 1.0}}), kUpdateManifestInvalid, kInvalidNeedUpdate, false},
      {offer({{"needUpdate", "1"}}), kUpdateManifestInvalid, kInvalidNeedUpdate, false},
      {offer({{"needUpdate", nullptr}}), kUpdateManifestInvalid, kInvalidNeedUpdate, false},
      {offer({{"forceUpdate", 2}}), kUpdateManifestInvalid, kInvalidUpgradeConfiguration, false},
      {offer({{"innerVersion", 0}}), kUpdateManifestInvalid, kInvalidUpgradeConfiguration, false},
      {offer({{"content", nullptr}}), kUpdateCheckFailed, "", true},
      {{{"code", 401}}, kUpdateCheckFailed, "Upgrade API returned code 401.", true},
      {offer({{"url", "http://127.0.0.1/releases/"}}), kUpdateManifestInvalid, kManifestDirectoryNotHttps, false},
      {offer({{"url", "file:///releases/"}}), kUpdateManifestInvalid, kManifestDirectoryNotHttps, false},
      {offer({{"url", "no url at all"}}), kUpdateManifestInvalid, kManifestDirectoryInvalid, false},
  };
  // A forced state and a held release, to see that neither moves.
  release({{"version", "1.2.0"}, {"forced", true}});
  ASSERT_TRUE(check().has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    // The requests of the check before must be gone, so that paths() shows those of this case
    // alone.
    ASSERT_TRUE(service().reset().has_value());
    offer_reply(c.reply);
    expect_error(as_void(check()), c.code, c.message, c.retryable);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/configs/pc-upgrades"}));
    EXPECT_TRUE(state_.forced());
    EXPECT_TRUE(fs::exists(mandatory_file()));
    EXPECT_TRUE(*state_.with_pending([](std::optional<PendingUpdate>& p) { return p.has_value(); }));
  }
}

TEST_F(UpdateFlowTest, NoOfferClearsTheForcedStateAndThePendingRelease) {
  // Null data, absent data and needUpdate 0 are three valid ways to say that there is no update,
  // unlike the malformed values refused above.
  for (const json& reply : {json{{"code", 0}, {"data", nullptr}}, json{{"code", 0}}, offer({{"needUpdate", 0}})}) {
    SCOPED_TRACE(reply.dump());
    // The rule left by the previous round would still answer for the upgrade API and hide the
    // forced release posted next, so it is removed first.
    ASSERT_TRUE(service().set_scenario({{"rules", json::array()}}).has_value());
    release({{"version", "1.2.0"}, {"forced", true}});
    ASSERT_TRUE(check().has_value());
    // Shows that there is something to clear; otherwise the checks below could pass without any
    // clearing.
    ASSERT_TRUE(fs::exists(mandatory_file()));
    offer_reply(reply);
    auto status = check();
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_FALSE(status->update.has_value());
    EXPECT_EQ(status->package_state, commands::PackageState::kMissing);
    EXPECT_FALSE(state_.forced());
    EXPECT_FALSE(fs::exists(mandatory_file()));
    EXPECT_FALSE(*state_.with_pending([](std::optional<PendingUpdate>& p) { return p.has_value(); }));
  }
}

TEST(ManifestUrl, TakesTheDirectoryWithOrWithoutItsSlash) {
  // In the last case the query moves behind the file name: "/r/" loses its slash, gains
  // "/update-linux-x86_64.json", and "?channel=stable" follows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h.example/releases/", "https://h.example/releases/update-linux-x86_64.json"},
      {"https://h.example/releases", "https://h.example/releases/update-linux-x86_64.json"},
      {"https://h.example", "https://h.example/update-linux-x86_64.json"},
      {"https://h.example/r/?channel=stable", "https://h.example/r/update-linux-x86_64.json?channel=stable"},
  };
  for (const auto& [directory, expected] : cases) {
    auto url = manifest_url(directory);
    ASSERT_TRUE(url.has_value()) << directory;
    EXPECT_EQ(*url, expected);
  }
}

// Pre-release identifiers made of digits compare as numbers, so beta.2 is below beta.10, and they
// rank below those with letters, so 1 is below alpha. When all else is equal the longer list is
// higher, as alpha.1 is above alpha.
TEST(ReleaseVersions, RankByNumbersThenPreRelease) {
  // Dereferences the parsed version unchecked, so each text has to be a valid semantic version.
  auto v = [](std::string_view text) { return *config::parse_semantic_version(text); };
  EXPECT_TRUE(compare_versions(v("1.0.9"), v("1.1.0")) < 0);
  EXPECT_TRUE(compare_versions(v("1.2.0-beta.1"), v("1.2.0")) < 0);
  EXPECT_TRUE(compare_versions(v("1.2.0-beta.2"), v("1.2.0-beta.10")) < 0);
  EXPECT_TRUE(compare_versions(v("1.2.0-1"), v("1.2.0-alpha")) < 0);
  EXPECT_TRUE(compare_versions(v("1.2.0-alpha"), v("1.2.0-alpha.1")) < 0);
  EXPECT_TRUE(compare_versions(v("1.1.0"), v("1.1.0")) == 0);
  EXPECT_TRUE(compare_versions(v("10.0.0"), v("9.99.99")) > 0);
}

// The installed version is 1.1.0, so 1.0.9 is a step back. The 1.2.0 variants are higher and fail
// for their pre-release or build part alone.
TEST_F(UpdateFlowTest, TheReleaseVersionMustBeAStableStepForward) {
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"1.0.9", kVersionNotMonotonic},
      {"1.2.0-beta.1", kPreReleaseRefused},
      {"1.2.0+7", kBuildMetadataRefused},
      {"garbage", kUpdateVersionInvalid},
  };
  for (const auto& [version, message] : cases) {
    SCOPED_TRACE(version);
    release({{"version", version}});
    expect_error(as_void(check()), kUpdateManifestInvalid, message, false);
    // Nothing was pending before, so this shows that a refused release is not stored.
    EXPECT_FALSE(*state_.with_pending([](std::optional<PendingUpdate>& p) { return p.has_value(); }));
  }
  // The installed version itself passes, so only a lower one breaks the monotonic rule.
  release({{"version", "1.1.0"}});
  EXPECT_TRUE(check().has_value());
}

// Every refused package leaves nothing behind: the next download fetches again.
TEST_F(UpdateFlowTest, RefusedSignaturesAndPackagesKeepNothing) {
  struct Case {
    std::string name;
    json release;
    std::string_view code;
    std::string_view message;
  };
  // Case::message is a view into this string, which must therefore live as long as the cases.
  const std::string elf = std::string(kNotAnElfExecutable);
  // Turns three bytes into four characters and fills a short last group with '='. The single byte
  // 0x7f gives n = 0x7f0000, so the indexes are 31 and 48 and the text is "fw==".
  auto base64 = [](std::string_view raw) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < raw.size(); i += 3) {
      // Goes through unsigned char because a plain char may be signed: 0xD0 would then widen to a
      // negative number and spoil the other bits of n.
      std::uint32_t n = static_cast<unsigned char>(raw[i]) << 16;
      if (i + 1 < raw.size()) n |= static_cast<unsigned char>(raw[i + 1]) << 8;
      if (i + 2 < raw.size()) n |= static_cast<unsigned char>(raw[i + 2]);
      out += k[(n >> 18) & 63];
      out += k[(n >> 12) & 63];
      out += i + 1 < raw.size() ? k[(n >> 6) & 63] : '=';
      out += i + 2 < raw.size() ? k[n & 63] : '=';
    }
    return out;
  };
  // The tampered releases fail at the signature. The last four get past it and fail at the ELF
  // check, hence the other code. The single byte 0x7f is how an ELF file begins, but a part of the
  // magic is not enough.
  const std::vector<Case> cases = {
      {"wrong key id", {{"tamper", {{"wrongKeyId", true}}}}, kUpdateDownloadFailed, ""},
      {"flipped byte", {{"tamper", {{"flipPackageByte", true}}}}, kUpdateDownloadFailed, ""},
      {"trusted comment", {{"tamper", {{"alterTrustedComment", true}}}}, kUpdateDownloadFailed, ""},
      {"bad Base64", {{"tamper", {{"badBase64", true}}}}, kUpdateDownloadFailed, ""},
      {"unknown algorithm", {{"tamper", {{"unknownAlgorithm", true}}}}, kUpdateDownloadFailed, ""},
      {"missing lines", {{"tamper", {{"missingLines", true}}}}, kUpdateDownloadFailed, ""},
      {"zip", {{"packageBase64", base64("PK\x03\x04 zip archive")}}, kUpdateManifestInvalid, elf},
      {"msi", {{"packageBase64", base64("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi")}}, kUpdateManifestInvalid, elf},
      {"windows", {{"packageBase64", base64("MZ\x90\x00 windows")}}, kUpdateManifestInvalid, elf},
      {"one byte", {{"packageBase64", base64("\x7f")}}, kUpdateManifestInvalid, elf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = c.release;
    config["version"] = "1.2.0";
    release(config);
    ASSERT_TRUE(check().has_value());
    // Only the signature failures may be tried again; fetching a package of the wrong kind once
    // more would not change its kind.
    const bool retryable = c.code == kUpdateDownloadFailed;
    expect_error(download_update(context_), c.code, c.message, retryable);
    EXPECT_FALSE(holds_package());
    EXPECT_EQ(check()->package_state, commands::PackageState::kMissing);
  }
}

TEST_F(UpdateFlowTest, BothSignatureFormsVerifyAndAHeldPackageIsACacheHit) {
  // The second round keeps version 1.2.0 but changes the signature. That makes it another release,
  // so the package of the first round is not reused.
  for (std::string form : {"Ed", "ED"}) {
    SCOPED_TRACE(form);
    release({{"version", "1.2.0"}, {"signatureForm", form}, {"packageSize", 70000}});
    ASSERT_TRUE(check().has_value());
    ASSERT_TRUE(download_update(context_).has_value());
    ASSERT_TRUE(holds_package());
    EXPECT_EQ(package()->size(), 70000u);
    EXPECT_TRUE(wrote_line_starting("[pc-update] package_ready version=1.2.0 stage=validated"));
  }
  progress_.clear();
  // The package is held by now, so the next download ends in release_to_fetch; the request count
  // and the progress must stay as they are.
  const auto fetched = paths().size();
  ASSERT_TRUE(download_update(context_).has_value());
  EXPECT_TRUE(wrote_line_starting("[pc-update] download status=cache_hit version=1.2.0"));
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(paths().size(), fetched);
  // The same release checked again keeps its package.
  EXPECT_EQ(check()->package_state, commands::PackageState::kReady);
}

TEST_F(UpdateFlowTest, ProgressAddsUpToTheBytesWithTheDeclaredLength) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    progress_.clear();
    // Each round has its own version, so the second check finds no held package and the download
    // does transfer bytes.
    const std::string version = chunked ? "1.2.1" : "1.2.0";
    release({{"version", version}, {"packageSize", 300000}, {"serving", {{"chunked", chunked}, {"chunkSize", 7000}}}});
    ASSERT_TRUE(check().has_value());
    ASSERT_TRUE(download_update(context_).has_value());
    // In pieces of 7000, the 300000 bytes make 42 full ones and one of 6000. What the client reads
    // at once need not match them, so the test asks just for more than one event.
    ASSERT_GT(progress_.size(), 1u);
    std::uint64_t before = 0;
    for (const auto& event : progress_) {
      EXPECT_EQ(event.version, version);
      // Strictly greater, so an event that brings no new bytes fails the test, and the first one
      // must be above zero.
      EXPECT_GT(event.downloaded_bytes, before);
      before = event.downloaded_bytes;
      // A chunked reply declares no length, so its events carry no total.
      EXPECT_EQ(event.total_bytes, chunked ? std::nullopt : std::optional<std::uint64_t>(300000));
    }
    EXPECT_EQ(before, 300000u);
  }
}

TEST_F(UpdateFlowTest, TransferFailuresAreRetryable) {
  struct Case {
    std::string name;
    json serving;
    std::string_view message;
  };
  // The stall case sends 1000 of 5000 bytes and then runs into the limit of 1 s from SetUp. The
  // declared 600 MiB is above the package limit of 512 MiB.
  const std::vector<Case> cases = {
      {"404", {{"status", 404}}, "Download request failed with status: 404"},
      {"stall", {{"stallAfterBytes", 1000}}, ""},
      {"declared too large", {{"contentLength", 600ull * 1024 * 1024}}, ""},
      {"redirect to http", {{"redirectToHttp", true}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    progress_.clear();
    release({{"version", "1.2.0"}, {"packageSize", 5000}, {"serving", c.serving}});
    ASSERT_TRUE(check().has_value());
    expect_error(download_update(context_), kUpdateDownloadFailed, c.message, true);
    EXPECT_FALSE(holds_package());
    // The declared length alone is enough to refuse the transfer, so no chunk may have reached the
    // progress callback.
    if (c.name == "declared too large") {
      EXPECT_TRUE(progress_.empty());
    }
  }
  // Counting stops at the cap when no length is declared.
  context_.package_profile.body_cap = 4096;
  // Four chunks make 4000 bytes and stay under the cap of 4096; the fifth brings 5000 and ends the
  // transfer.
  release({{"version", "1.2.0"}, {"packageSize", 5000}, {"serving", {{"chunked", true}, {"chunkSize", 1000}}}});
  ASSERT_TRUE(check().has_value());
  expect_error(download_update(context_), kUpdateDownloadFailed, "", true);
  EXPECT_FALSE(holds_package());
}

TEST_F(UpdateFlowTest, ACheckBetweenDownloadsReplacesTheRelease) {
  // No check has run yet, so nothing is pending and the download is refused before any request.
  expect_error(download_update(context_), kUpdateNotAvailable, kUpdateNotAvailableMessage, false);
  release({{"version", "1.2.0"}, {"packageSize", 1000}});
  ASSERT_TRUE(check().has_value());
  ASSERT_TRUE(download_update(context_).has_value());
  // The newer release takes the place of the pending one, and the package held for 1.2.0 goes with
  // it.
  release({{"version", "1.3.0"}, {"packageSize", 2000}});
  auto status = check();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->package_state, commands::PackageState::kMissing);
  EXPECT_FALSE(holds_package());
  ASSERT_TRUE(download_update(context_).has_value());
  // The two packages differ in size, so 2000 bytes can only be the new one.
  EXPECT_EQ(package()->size(), 2000u);
  // The same version signed anew is another release.
  release({{"version", "1.3.0"}, {"packageSize", 2000}, {"signatureForm", "Ed"}});
  EXPECT_EQ(check()->package_state, commands::PackageState::kMissing);
}

TEST_F(UpdateFlowTest, WhileForcedEveryCheckAnnouncesASessionChange) {
  release({{"version", "1.2.0"}});
  ASSERT_TRUE(check().has_value());
  // A check without a forced update leaves the session alone.
  EXPECT_EQ(session_changes_, 0);

  release({{"version", "1.2.0"}, {"forced", true}});
  auto forced = check();
  ASSERT_TRUE(forced.has_value());
  EXPECT_TRUE(forced->update->mandatory_blocked);
  EXPECT_EQ(session_changes_, 1);
  EXPECT_TRUE(wrote_line_starting("[pc-update] check_result available=true version=1.2.0 package_state=Missing "
                                  "mandatory_blocked=true"));

  // A failed check leaves the forced flag standing, so it has to announce the change as well.
  ASSERT_TRUE(service().set_scenario({{"rules", {{{"path", "/api/configs/pc-upgrades"}, {"status", 503}}}}}));
  expect_error(as_void(check()), kUpdateCheckFailed, "", true);
  EXPECT_EQ(session_changes_, 2);

  // The claim lives to the end of the test, so run_update_operation refuses the check without
  // running its body. The count rises all the same, so the announcement must not depend on that
  // body.
  auto busy = state_.claim_busy();
  ASSERT_TRUE(busy.has_value());
  expect_error(as_void(check()), kUpdateBusy, kUpdateBusyMessage, true);
  EXPECT_EQ(session_changes_, 3);
}

}  // namespace
}  // namespace folivox::updates
