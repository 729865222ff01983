// The real key path against a keyring daemon. Run only by run_keyring_test,
// which gives it a private session bus and home.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "auth/credential_store.h"
#include "auth/sealing_key_source.h"
#include "storage/directories.h"
#include "support/temp_dir.h"

namespace folivox::auth {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kId = "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b";

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Anywhere else this would reach the user's own keyring.
    const char* isolated = std::getenv("FOLIVOX_PRIVATE_KEYRING");
    ASSERT_TRUE(isolated != nullptr && std::string_view(isolated) == "1") << "run through src/auth/run_keyring_test";
  }
  static fs::path key_file() { return storage::local_data_dir().value() / kKeyFileName; }
  // The stored key text, straight from the Secret Service.
  static std::optional<std::string> stored_key() {
    static const SecretSchema schema = {
        kSecretSchemaName.data(), SECRET_SCHEMA_NONE, {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(&schema, nullptr, &error, "application",
                                              storage::kApplicationId.data(), nullptr);
    if (error != nullptr) g_error_free(error);
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    secret_password_free(text);
    return out;
  }

  testing::TempDir data_;
};

TEST_F(Keyring, TheKeyIsMadeInTheKeyringAndSealsARoundTrip) {
  ASSERT_FALSE(stored_key());
  const fs::path dir = storage::credentials_dir(data_.path());
  {
    FileCredentialStore store(dir, start_user_key_source());
    ASSERT_TRUE(store.store(kId, CredentialKind::kAccessToken, "keyring-access").has_value());
    EXPECT_EQ(store.load(kId, CredentialKind::kAccessToken).value(), "keyring-access");
  }
  auto key = stored_key();
  ASSERT_TRUE(key);
  EXPECT_TRUE(SealingKey::from_base64(*key));
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_FALSE(fs::exists(key_file().parent_path()));

  // A later process finds the same key there.
  FileCredentialStore later(dir, start_user_key_source());
  EXPECT_EQ(later.load(kId, CredentialKind::kAccessToken).value(), "keyring-access");
  EXPECT_EQ(stored_key(), key);
}

}  // namespace
}  // namespace folivox::auth
