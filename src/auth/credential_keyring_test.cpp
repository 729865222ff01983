// The real key path against a keyring daemon. Run only by run_keyring_test,
// which gives it a private session bus and home.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "auth/credential_store.h"
#include "auth/secret_service_vault.h"
#include "storage/directories.h"
#include "support/temp_dir.h"

namespace folivox::auth {
namespace {

namespace fs = std::filesystem;
// The store accepts only a profile id that parses as a UUID; other text would fail before any key
// is requested.
constexpr std::string_view kId = "0f8e3a2c-1b4d-4e6f-8a9b-0c1d2e3f4a5b";

// Gives each test a fresh data folder, while the keyring and the key file's location are shared by
// the whole run.
class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Anywhere else this would reach the user's own keyring.
    const char* isolated = std::getenv("FOLIVOX_PRIVATE_KEYRING");
    // A fatal failure in SetUp keeps the test body from running, so nothing touches a keyring
    // unless the marker is exactly "1".
    ASSERT_TRUE(isolated != nullptr && std::string_view(isolated) == "1") << "run through src/auth/run_keyring_test";
    ASSERT_TRUE(daemon_on_bus()) << "the keyring daemon never took its bus name";
  }
  // The daemon forks before it takes its name; a test that came first would
  // start a second, locked one through activation.
  static bool daemon_on_bus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    bool owned = false;
    // Up to 100 tries with 50 ms between them, about 5 s plus the time of the calls. A failed call
    // counts as "not yet".
    for (int attempt = 0; attempt < 100 && !owned; ++attempt) {
      // NameHasOwner only asks the bus who holds the name; it does not start the service.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr);
      if (reply != nullptr) {
        gboolean has_owner = FALSE;
        g_variant_get(reply, "(b)", &has_owner);
        g_variant_unref(reply);
        owned = has_owner;
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Drops this function's reference to the shared session connection.
    g_object_unref(bus);
    return owned;
  }
  static fs::path key_file() { return storage::local_data_dir().value() / kKeyFileName; }
  // The stored key text, straight from the Secret Service.
  static std::optional<std::string> stored_key() {
    // A failed lookup and an absent key both come back as none. The text is copied before
    // libsecret's own buffer is freed.
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(&credential_key_schema(), nullptr, &error, kSecretAttribute,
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
  // Needs a keyring that holds no key yet, so no test that stores one may run before this.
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
  // Not even the folder of the key file may appear while the keyring works.
  EXPECT_FALSE(fs::exists(key_file().parent_path()));

  // A later process finds the same key there.
  FileCredentialStore later(dir, start_user_key_source());
  EXPECT_EQ(later.load(kId, CredentialKind::kAccessToken).value(), "keyring-access");
  // Reading through the second store must not have replaced the key, or tokens sealed earlier
  // could no longer be opened.
  EXPECT_EQ(stored_key(), key);
}

// Leaves the default collection locked, so a test that needs an open keyring has to run before
// this one.
TEST_F(Keyring, ALockedKeyringIsUnavailableAndMakesNoKeyFile) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  // The lookup can give null without an error when no default collection exists, hence the check
  // on error in the message.
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  GList* objects = g_list_append(nullptr, collection);
  const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  // Frees only the list nodes; the collection has its own unref. Everything is released before the
  // assertion, which may leave the function.
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  // The call answers how many objects it locked, and one was passed.
  ASSERT_EQ(locked, 1) << (error ? error->message : "");

  FileCredentialStore store(storage::credentials_dir(data_.path()), start_user_key_source());
  // The folder is new, so reading the old entries needs no key; the failure comes from asking for
  // the key to seal with.
  auto stored = store.store(kId, CredentialKind::kRefreshToken, "while-locked");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().code, kCredentialUnavailable);
  EXPECT_TRUE(stored.error().retryable);
  EXPECT_FALSE(fs::exists(key_file()));
}

}  // namespace
}  // namespace folivox::auth
