// Where the sealing key comes from: the key file rules, the Secret Service
// answers, and the one background fetch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "auth/credential_store.h"
#include "auth/sealing_key_source.h"
#include "support/temp_dir.h"

namespace folivox::auth {
namespace {

namespace fs = std::filesystem;
using Failure = KeyVault::Failure;

std::array<unsigned char, kSealingKeySize> filled(unsigned char fill) {
  std::array<unsigned char, kSealingKeySize> bytes{};
  bytes.fill(fill);
  return bytes;
}

// Stands in for the Secret Service with a settable answer and counts the lookups. The default
// answer is a working service without an item.
class FakeVault final : public KeyVault {
 public:
  std::expected<std::optional<SealingKey>, Failure> answer = std::nullopt;
  bool save_works = true;
  int finds = 0;
  std::optional<std::string> saved;

  std::expected<std::optional<SealingKey>, Failure> find() override {
    ++finds;
    if (!answer) return std::unexpected(answer.error());
    if (!*answer) return std::nullopt;
    // SealingKey cannot be copied, so each lookup builds a new key from the same bytes and leaves
    // answer ready for the next one.
    return SealingKey::from_bytes((*answer)->bytes());
  }
  bool save(const SealingKey& key) override {
    // saved stays empty when saving is set to fail, so a test can tell a stored key from a refused
    // one.
    if (save_works) saved = key.to_base64();
    return save_works;
  }
};

// Runs fetch_sealing_key against a temporary folder and the fake vault. Nothing creates dir() in
// advance, so its absence after a fetch proves that no key file was attempted.
class KeyFetch : public ::testing::Test {
 protected:
  fs::path dir() const { return temp_.path() / "state" / "com.corvelle.reader"; }
  fs::path key_file() const { return dir() / kKeyFileName; }
  KeyResult fetch() { return fetch_sealing_key(key_file(), vault_); }
  void write_key_file(std::string_view bytes, fs::perms mode) {
    fs::create_directories(dir());
    std::ofstream(key_file(), std::ios::binary) << bytes;
    fs::permissions(key_file(), mode);
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    // lstat looks at the entry itself and not at a link's target. A path that cannot be read gives
    // 0, which matches none of the expected modes.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  static void expect_unavailable(const KeyResult& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, kCredentialUnavailable);
    EXPECT_TRUE(result.error().retryable);
  }

  testing::TempDir temp_;
  FakeVault vault_;
};

TEST_F(KeyFetch, WithoutASecretServiceAPrivateKeyFileIsMadeAndThenReused) {
  vault_.answer = std::unexpected(Failure::kNotOnBus);
  // With an umask of 0 nothing is masked away, so the modes checked below come from the code
  // alone. The old mask is put back before the first assertion can leave the test.
  const mode_t previous = ::umask(0);
  auto made = fetch();
  ::umask(previous);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(fs::file_size(key_file()), kSealingKeySize);
  // The listing holds the key file and nothing else, which shows that the temporary name was
  // removed after linking.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir()), {}), std::vector<fs::path>{key_file()});

  vault_.finds = 0;
  auto again = fetch();
  ASSERT_TRUE(again.has_value());
  // The counter was reset before the second fetch, so zero means the file answered without the
  // vault being asked.
  EXPECT_EQ(vault_.finds, 0);
  EXPECT_EQ((*again)->to_base64(), (*made)->to_base64());
}

TEST_F(KeyFetch, AnExistingKeyFileComesFirst) {
  write_key_file(std::string(kSealingKeySize, '\x07'), fs::perms::owner_read | fs::perms::owner_write);
  // The vault offers a different key, 0x09 against 0x07 in the file, so the comparison below shows
  // which source won.
  vault_.answer = SealingKey::from_bytes(filled(0x09));
  auto key = fetch();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)->to_base64(), SealingKey::from_bytes(filled(0x07))->to_base64());
  EXPECT_EQ(vault_.finds, 0);
}

TEST_F(KeyFetch, AnUnusableKeyFileIsUnavailableAndKept) {
  const auto private_mode = fs::perms::owner_read | fs::perms::owner_write;
  const auto shared_mode = private_mode | fs::perms::group_read | fs::perms::others_read;
  struct Case {
    const char* name;
    std::string bytes;
    fs::perms mode;
  };
  const std::vector<Case> cases = {
      {"readable by others", std::string(kSealingKeySize, 'k'), shared_mode},
      {"too short", std::string(kSealingKeySize - 1, 'k'), private_mode},
      {"too long", std::string(kSealingKeySize + 1, 'k'), private_mode},
      {"empty", "", private_mode},
  };
  // With this answer a missing file would lead to a new one. The cases therefore show that an
  // unusable file is not treated as missing: the fetch fails, the content stays and the vault is
  // never asked.
  vault_.answer = std::unexpected(Failure::kNotOnBus);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_key_file(c.bytes, c.mode);
    expect_unavailable(fetch());
    std::ifstream in(key_file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
  }
  EXPECT_EQ(vault_.finds, 0);

  // A link is not followed, even to a good key file.
  const fs::path real = temp_.path() / "real.key";
  // The last case left an empty file with private mode. Moved away and grown to the key's length,
  // it would pass every check on its own, so the refusal below can only come from the link.
  fs::rename(key_file(), real);
  fs::resize_file(real, kSealingKeySize);
  fs::permissions(real, private_mode);
  fs::create_symlink(real, key_file());
  expect_unavailable(fetch());
  EXPECT_TRUE(fs::is_symlink(key_file()));
}

TEST_F(KeyFetch, TheSecretServiceKeepsOrMakesTheKey) {
  vault_.answer = SealingKey::from_bytes(filled(0x05));
  auto found = fetch();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)->to_base64(), SealingKey::from_bytes(filled(0x05))->to_base64());
  // A key that was found must not be written back to the vault.
  EXPECT_FALSE(vault_.saved);

  vault_.answer = std::nullopt;
  auto made = fetch();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(vault_.saved, (*made)->to_base64());
  // A key made for the vault leaves no trace on disk, not even the folder.
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(KeyFetch, ALockedOrFailingSecretServiceNeverFallsBackToAFile) {
  vault_.answer = std::unexpected(Failure::kUnavailable);
  expect_unavailable(fetch());
  // The second way to fail: the service answers that there is no item, but then refuses to store
  // the new key.
  vault_.answer = std::nullopt;
  vault_.save_works = false;
  expect_unavailable(fetch());
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(KeyFetch, NoSessionBusMeansNoSecretService) {
  // This process then reaches no bus at all, never the user's.
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (temp_.path() / "no-bus").string()).c_str(), 1), 0);
  // No socket exists at that path, so connecting fails and find answers before it searches for
  // anything.
  auto found = secret_service_vault()->find();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), Failure::kNotOnBus);
}

KeyResult fixed_key() { return std::make_shared<const SealingKey>(*SealingKey::from_bytes(filled(1))); }

TEST(BackgroundKeySource, StartsWithoutWaitingAndWaitsBoundedly) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The shared future is captured by value because the fetch runs on a detached thread with its
  // own copy of this function.
  auto blocked = [released] {
    released.wait();
    return fixed_key();
  };
  // Both sources start a fetch that cannot end before release is set. The first gives up after 20
  // ms, while the second has the default ten seconds and receives its key once released.
  BackgroundKeySource impatient(blocked, std::chrono::milliseconds(20));
  BackgroundKeySource patient(blocked);
  auto early = impatient.key();
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().code, kCredentialUnavailable);
  EXPECT_TRUE(early.error().retryable);
  release.set_value();
  EXPECT_TRUE(patient.key().has_value());
}

TEST(BackgroundKeySource, KeepsAKeyAndFetchesAgainAfterAFailure) {
  // The counter is shared with the detached threads, which may still hold a reference to it when
  // the test body ends.
  auto calls = std::make_shared<std::atomic<int>>(0);
  BackgroundKeySource source([calls]() -> KeyResult {
    if (calls->fetch_add(1) == 0) return std::unexpected(commands::retryable_native_error(kCredentialUnavailable, "x"));
    return fixed_key();
  });
  EXPECT_FALSE(source.key().has_value());
  EXPECT_TRUE(source.key().has_value());
  EXPECT_TRUE(source.key().has_value());
  // The first call fails and starts fetch number two, the second call waits for that one, and the
  // third reuses its key. Hence two fetches for three calls.
  EXPECT_EQ(calls->load(), 2);
}

}  // namespace
}  // namespace folivox::auth
