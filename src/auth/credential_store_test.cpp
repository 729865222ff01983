// The sealed credential files: ids, blank tokens, hostile files, the lock,
// the temporary file and what reaches the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "auth/credential_store.h"
#include "auth/sealing_key_source.h"
#include "commands/update_records.h"
#include "storage/directories.h"
#include "support/temp_dir.h"

namespace folivox::auth {
namespace {

namespace fs = std::filesystem;

// This lower-case hyphenated form is also the stem of the stored file, so file() can append
// ".json" to it as it stands.
constexpr std::string_view kId = "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b";

// Equal fills give equal keys and different fills different ones, which is how a test gets a file
// sealed by somebody else: the fixture fills with 0x11, the foreign seal with 0x22.
SealingKey key_of(unsigned char fill) {
  std::array<unsigned char, kSealingKeySize> bytes{};
  bytes.fill(fill);
  return *SealingKey::from_bytes(bytes);
}

// A missing file reads as an empty string, so comparing with non-empty content also proves that
// the file is still there.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Makes the parent folders itself, so a test can plant a file before any store has run. The
// temporary stream closes at the end of its statement, so the bytes are written out before the
// store reads them.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing folder gives an empty list, because the error_code overload yields an end iterator
// instead of throwing. Sorting is needed since directory order is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void expect_error(const NativeError& error, std::string_view code, std::string_view message, bool retryable) {
  EXPECT_EQ(error.code, code);
  EXPECT_EQ(error.message, message);
  EXPECT_EQ(error.retryable, retryable);
}

void expect_unavailable(const NativeError& error) {
  expect_error(error, kCredentialUnavailable, kCredentialUnavailableMessage, true);
}

class CredentialFiles : public ::testing::Test {
 protected:
  // A child of the temporary folder that the fixture does not create, so tests can assert that a
  // call made nothing on disk.
  fs::path root() const { return temp_.path() / "data"; }
  fs::path dir() const { return storage::credentials_dir(root()); }
  fs::path file() const { return dir() / (std::string(kId) + ".json"); }
  FileCredentialStore make_store(CredentialFileOperations operations = {}) {
    return FileCredentialStore(dir(), keys_, std::move(operations));
  }
  std::string sealed(std::string_view token) const { return *seal(*keys_->key().value(), token); }
  // load and store both refuse the profile's file.
  void expect_refused() {
    // Load asks for one kind and store writes another. Store must therefore refuse because of the
    // file's existing content, even though its own entry is a new one. A failed ASSERT here leaves
    // only this helper, not the calling test.
    auto loaded = store_.load(kId, CredentialKind::kAccessToken);
    ASSERT_FALSE(loaded.has_value());
    expect_unavailable(loaded.error());
    auto stored = store_.store(kId, CredentialKind::kGuestAccessToken, "guest");
    ASSERT_FALSE(stored.has_value());
    expect_unavailable(stored.error());
  }
  // The value is pasted in without JSON escaping, so it must hold no quote or backslash; Base64
  // text never does.
  std::string sealed_file(std::string_view access_value) const {
    return R"({"version":2,"credentials":{"accessToken":")" + std::string(access_value) + "\"}}";
  }

  // Declaration order matters: store_ is built by make_store(), which reads temp_ through dir()
  // and also keys_, so both must be declared before it.
  testing::TempDir temp_;
  std::shared_ptr<FixedKeySource> keys_ = std::make_shared<FixedKeySource>(key_of(0x11));
  FileCredentialStore store_ = make_store();
};

TEST_F(CredentialFiles, EveryFormOfOneUuidNamesTheSameFile) {
  // Stored under the upper-case form, yet the one name on disk is the lower-case one; the loads
  // below then reach it through four other spellings.
  ASSERT_TRUE(store_.store("0F8E3A2C-1B4D-4E6F-8A9B-0C1D2E3F4A5B", CredentialKind::kAccessToken, "tok").has_value());
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{std::string(kId) + ".json"});
  for (std::string_view form : {kId, std::string_view("0f8e3a2c1b4d4e6f8a9b0c1d2e3f4a5b"),
                                std::string_view("{0F8E3A2C-1b4d-4e6f-8a9b-0c1d2e3f4a5b}"),
                                std::string_view("urn:uuid:0f8e3a2c-1b4d-4e6f-8a9b-0C1D2E3F4A5B")}) {
    auto token = store_.load(form, CredentialKind::kAccessToken);
    ASSERT_TRUE(token.has_value()) << form;
    EXPECT_EQ(*token, "tok") << form;
  }
}

TEST_F(CredentialFiles, AnIdThatIsNoUuidFailsBeforeAnythingElse) {
  write_bytes(file(), "not json");
  // Besides plain non-ids, the list holds near misses: a path prefix, a last group of 11 digits
  // instead of 12, a file extension, an unclosed brace and the non-hex digit g.
  for (std::string_view id : {"", "profile", "../0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b",
                              "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5", "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b.json",
                              "{0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b", "0g8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b"}) {
    // A blank token and a damaged file would each be another error.
    auto stored = store_.store(id, CredentialKind::kAccessToken, "");
    ASSERT_FALSE(stored.has_value()) << id;
    expect_error(stored.error(), kProfileIsolationViolation, kProfileIsolationViolationMessage, false);
    auto loaded = store_.load(id, CredentialKind::kAccessToken);
    ASSERT_FALSE(loaded.has_value()) << id;
    EXPECT_EQ(loaded.error().code, kProfileIsolationViolation);
    auto removed = store_.remove(id);
    ASSERT_FALSE(removed.has_value()) << id;
    EXPECT_EQ(removed.error().code, kProfileIsolationViolation);
  }
  // Also shows that remove did not delete the file that the path-like or extended ids come close
  // to naming.
  EXPECT_EQ(read_bytes(file()), "not json");
}

TEST_F(CredentialFiles, BlankTokensAreRefusedAndPaddedOnesKeptAsGiven) {
  // The last token is made of U+3000, U+00A0 and U+2028, so blank means Unicode white space and
  // not just the ASCII kind.
  for (std::string_view token : {"", " ", "\t\r\n ", "\u3000\u00a0\u2028"}) {
    auto stored = store_.store(kId, CredentialKind::kRefreshToken, token);
    ASSERT_FALSE(stored.has_value());
    expect_error(stored.error(), kCredentialInvalid, kCredentialInvalidMessage, false);
  }
  // The token is checked before the directory is made, so a refused store leaves no trace on disk.
  EXPECT_FALSE(fs::exists(dir()));

  // White space only decides whether a token is blank; it is not trimmed from one that has other
  // text.
  ASSERT_TRUE(store_.store(kId, CredentialKind::kRefreshToken, "  padded\u3000").has_value());
  EXPECT_EQ(store_.load(kId, CredentialKind::kRefreshToken).value(), "  padded\u3000");
}

TEST_F(CredentialFiles, NothingStoredLoadsNoneAndCreatesNothing) {
  EXPECT_EQ(store_.load(kId, CredentialKind::kAccessToken).value(), std::nullopt);
  EXPECT_TRUE(store_.remove(kId).has_value());
  EXPECT_FALSE(fs::exists(root()));

  ASSERT_TRUE(store_.store(kId, CredentialKind::kAccessToken, "access").has_value());
  // Here the file exists but lacks this kind, the second way to get none.
  EXPECT_EQ(store_.load(kId, CredentialKind::kGuestAccessToken).value(), std::nullopt);
  EXPECT_TRUE(store_.remove(kId).has_value());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(store_.load(kId, CredentialKind::kAccessToken).value(), std::nullopt);
}

TEST_F(CredentialFiles, APlainVersionOneFileIsReadAndRewrittenSealed) {
  write_bytes(file(), R"({"version":1,"credentials":{"accessToken":"plain-access"}})");
  EXPECT_EQ(store_.load(kId, CredentialKind::kAccessToken).value(), "plain-access");

  // Storing a different kind forces the plain entry through the rewrite, which must seal it as
  // well as the new one. Both tokens start with "plain-", so one search covers both.
  ASSERT_TRUE(store_.store(kId, CredentialKind::kRefreshToken, "plain-refresh").has_value());
  const std::string text = read_bytes(file());
  EXPECT_EQ(text.find("plain-"), std::string::npos);
  // From here on the local variable hides the fixture's file(), so the path has to be used before
  // this line.
  auto file = commands::read_credential_file(text);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->version, 2);
  ASSERT_EQ(file->credentials.size(), 2u);
  auto key = keys_->key().value();
  EXPECT_EQ(open(*key, file->credentials.at(CredentialKind::kAccessToken)), "plain-access");
  EXPECT_EQ(open(*key, file->credentials.at(CredentialKind::kRefreshToken)), "plain-refresh");
}

TEST_F(CredentialFiles, DamagedOrForeignFilesAreUnavailableAndLeftAlone) {
  const std::string good = sealed("token-one");
  std::string tampered = good;
  // The replacement is another valid Base64 letter, so decoding still succeeds and only unsealing
  // can fail. Character 40 begins the group that decodes to byte 30 (40 / 4 * 3).
  tampered[40] = tampered[40] == 'A' ? 'B' : 'A';  // in the ciphertext, past the nonce
  const std::string foreign = *seal(key_of(0x22), "token-one");
  struct Case {
    const char* name;
    std::string content;
  };
  // The unpadded case cuts at the first '=', so it needs a token whose seal ends in padding;
  // otherwise the value would stay whole and valid. "AAAA" decodes to just three bytes. The last
  // case has 70,000 letters against a limit of 64 * 1024 = 65,536 bytes.
  const std::vector<Case> cases = {
      {"version 3", R"({"version":3,"credentials":{}})"},
      {"version 0", R"({"version":0,"credentials":{}})"},
      {"empty value", R"({"version":1,"credentials":{"accessToken":""}})"},
      {"blank value", R"({"version":1,"credentials":{"refreshToken":" \t"}})"},
      {"sealed blank", sealed_file(sealed("  "))},
      {"bad JSON", R"({"version":2,"credentials":)"},
      {"wrong shape", R"({"version":2,"credentials":["accessToken"]})"},
      {"unknown kind", R"({"version":1,"credentials":{"idToken":"x"}})"},
      {"bad Base64", sealed_file("***not-base64***")},
      {"unpadded Base64", sealed_file(good.substr(0, good.find('=')))},
      {"short seal", sealed_file("AAAA")},
      {"another key", sealed_file(foreign)},
      {"tampered", sealed_file(tampered)},
      {"too large", R"({"version":1,"credentials":{"accessToken":")" + std::string(70'000, 'x') + "\"}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(file(), c.content);
    expect_refused();
    EXPECT_EQ(read_bytes(file()), c.content);
    // A refused store must not leave a temporary file beside the old one either.
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{std::string(kId) + ".json"});
    EXPECT_TRUE(store_.remove(kId).has_value());
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(CredentialFiles, ALinkOrAFolderInPlaceOfTheFileIsUnavailable) {
  const fs::path target = temp_.path() / "elsewhere.json";
  // The target is a valid file sealed with the right key, so the link itself is the only possible
  // reason for the refusal.
  const std::string content = sealed_file(sealed("linked"));
  write_bytes(target, content);
  fs::create_directories(dir());
  fs::create_symlink(target, file());
  expect_refused();
  // A store that went ahead and renamed over this path would have replaced the link with a regular
  // file.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_bytes(target), content);

  fs::remove(file());
  fs::create_directory(file());
  expect_refused();
  EXPECT_TRUE(fs::is_directory(file()));
  // remove cannot take a folder away, and says so.
  EXPECT_FALSE(store_.remove(kId).has_value());
}

TEST_F(CredentialFiles, KindsStoredFromTwoThreadsAreAllKept) {
  // Two stores: the lock is the process's, not the instance's.
  FileCredentialStore other = make_store();
  constexpr int kRounds = 100;
  auto run = [&](FileCredentialStore& store, CredentialKind kind, std::string_view prefix) {
    for (int i = 0; i < kRounds; ++i) {
      // Each store reads the file, changes one entry and replaces the whole. Without one lock
      // around all of that, a thread could write back a copy that lacks the other's kind.
      ASSERT_TRUE(store.store(kId, kind, std::string(prefix) + std::to_string(i)).has_value());
    }
  };
  // std::thread copies its arguments, so std::ref is needed to hand over the store itself.
  std::thread first(run, std::ref(store_), CredentialKind::kAccessToken, "access-");
  std::thread second(run, std::ref(other), CredentialKind::kRefreshToken, "refresh-");
  first.join();
  second.join();
  EXPECT_EQ(store_.load(kId, CredentialKind::kAccessToken).value(), "access-" + std::to_string(kRounds - 1));
  EXPECT_EQ(store_.load(kId, CredentialKind::kRefreshToken).value(), "refresh-" + std::to_string(kRounds - 1));
}

TEST_F(CredentialFiles, AFailedRenameKeepsTheOldFileAndNoTemporary) {
  ASSERT_TRUE(store_.store(kId, CredentialKind::kAccessToken, "old").has_value());
  const std::string before = read_bytes(file());
  // Fails as the real call does, with -1 and errno set, after the new content has been prepared
  // but before it takes the file's place.
  FileCredentialStore failing = make_store({.rename = [](const char*, const char*) {
    errno = EIO;
    return -1;
  }});
  auto stored = failing.store(kId, CredentialKind::kAccessToken, "new");
  ASSERT_FALSE(stored.has_value());
  expect_unavailable(stored.error());
  EXPECT_EQ(read_bytes(file()), before);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{std::string(kId) + ".json"});
  EXPECT_EQ(store_.load(kId, CredentialKind::kAccessToken).value(), "old");
}

TEST_F(CredentialFiles, AStrayTemporaryFileIsIgnored) {
  // The content is cut off in mid-word, so reading it in place of the profile's file would make
  // the calls below fail.
  write_bytes(dir() / ".tmpAb12Cd", "{\"version\":2,\"creden");
  ASSERT_TRUE(store_.store(kId, CredentialKind::kAccessToken, "access").has_value());
  EXPECT_EQ(store_.load(kId, CredentialKind::kAccessToken).value(), "access");
  EXPECT_EQ(read_bytes(dir() / ".tmpAb12Cd"), "{\"version\":2,\"creden");
}

TEST_F(CredentialFiles, OnlySealsReachTheDiskInPrivateModes) {
  // With no umask the modes seen below come from the store alone. The umask belongs to the whole
  // process, so results are collected in all_stored and asserted only after it is restored; an
  // early return would leave it at zero.
  const mode_t previous = ::umask(0);
  const std::string same = "the-same-token-text";
  bool all_stored = true;
  for (auto kind : commands::kAllCredentialKinds) all_stored = all_stored && store_.store(kId, kind, same).has_value();
  ::umask(previous);
  ASSERT_TRUE(all_stored);

  struct stat info {};
  for (const fs::path& made : {root(), dir()}) {
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    // The mask 07777 also covers the set-id and sticky bits, so none of those may be set.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
  }
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const std::string text = read_bytes(file());
  EXPECT_EQ(text.find("same-token"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto file = commands::read_credential_file(text).value();
  EXPECT_EQ(file.credentials.size(), 4u);
  // A fresh nonce per seal: equal tokens give unequal values.
  std::set<std::string> values;
  for (const auto& [kind, value] : file.credentials) values.insert(value);
  // The set drops duplicates, so four values for four entries means that no two seals are equal.
  EXPECT_EQ(values.size(), 4u);
}

}  // namespace
}  // namespace folivox::auth
