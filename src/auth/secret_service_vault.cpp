/*
 * Keeps the sealing key as one libsecret password item and tells an absent service from one that
 * fails. find first asks the session bus whether the service runs or can be started, and only then
 * searches. save writes under the same schema and attribute that find looks for, so the two must
 * stay in step. The distinction matters to fetch_sealing_key, which makes a key file only when the
 * service is not on the bus.
 */
#include "auth/secret_service_vault.h"

#include <sodium.h>

#include <memory>
#include <string>

#include "storage/directories.h"

namespace folivox::auth {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// Answers null on any error, including a reply of another type than reply_type. The call takes
// over a floating arguments value, and the caller owns the reply.
GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* arguments, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                     nullptr);
}

// No bus, or a bus on which nobody provides or can start the service, is
// "not on the bus"; a bus that fails to answer is a failure.
std::expected<void, KeyVault::Failure> service_on_bus() {
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return std::unexpected(KeyVault::Failure::kNotOnBus);
  std::unique_ptr<GVariant, VariantUnref> owned(
      call_bus(bus.get(), "NameHasOwner", g_variant_new("(s)", kSecretsName), "(b)"));
  if (!owned) return std::unexpected(KeyVault::Failure::kUnavailable);
  // The "b" format writes a gboolean, which is as wide as an int, so a C++ bool would be too small
  // here.
  gboolean has_owner = FALSE;
  g_variant_get(owned.get(), "(b)", &has_owner);
  if (has_owner) return {};
  // A service without an owner may simply not have been started yet. The bus lists the names it
  // can start on demand, and finding the service there counts as present.
  std::unique_ptr<GVariant, VariantUnref> activatable(call_bus(bus.get(), "ListActivatableNames", nullptr, "(as)"));
  if (!activatable) return std::unexpected(KeyVault::Failure::kUnavailable);
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  bool found = false;
  // The iterator belongs to this function and is freed below. The "&s" format only lends each name
  // out of the reply, so activatable has to outlive the loop.
  g_variant_get(activatable.get(), "(as)", &names);
  while (!found && g_variant_iter_next(names, "&s", &name)) found = g_strcmp0(name, kSecretsName) == 0;
  g_variant_iter_free(names);
  if (!found) return std::unexpected(KeyVault::Failure::kNotOnBus);
  return {};
}

class SecretServiceVault final : public KeyVault {
 public:
  std::expected<std::optional<SealingKey>, Failure> find() override {
    if (auto reachable = service_on_bus(); !reachable) return std::unexpected(reachable.error());
    GError* raw_error = nullptr;
    // Locked items are listed too, so that a locked keyring is told apart
    // from a missing key: its secret then fails to load.
    constexpr auto kFlags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_password_search_sync(&credential_key_schema(), kFlags, nullptr, &raw_error, kSecretAttribute,
                                               storage::kApplicationId.data(), nullptr);
    Error error(raw_error);
    if (error) return std::unexpected(Failure::kUnavailable);
    // No error and no items means that the key was never stored, the one answer that lets the
    // caller create a new key.
    if (items == nullptr) return std::nullopt;
    raw_error = nullptr;
    // Only the first match is used. The value has its own reference, so the list can be freed
    // before it is read.
    SecretValue* value =
        secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(items->data), nullptr, &raw_error);
    g_list_free_full(items, g_object_unref);
    error.reset(raw_error);
    if (value == nullptr) return std::unexpected(Failure::kUnavailable);
    gsize size = 0;
    const gchar* text = secret_value_get(value, &size);
    auto key = SealingKey::from_base64(std::string_view(text, size));
    secret_value_unref(value);
    // Text that does not decode to a key of the right length is a failure and not a missing item.
    // Reporting it as missing would make the caller store a new key in its place.
    if (!key) return std::unexpected(Failure::kUnavailable);
    return key;
  }

  bool save(const SealingKey& key) override {
    std::string text = key.to_base64();
    GError* raw_error = nullptr;
    // The attributes are a C argument list of name and value pairs, closed by the last nullptr;
    // without it libsecret would read past the end.
    const gboolean stored =
        secret_password_store_sync(&credential_key_schema(), SECRET_COLLECTION_DEFAULT, "Folivox credential key",
                                   text.c_str(), nullptr, &raw_error, kSecretAttribute,
                                   storage::kApplicationId.data(), nullptr);
    Error error(raw_error);
    // The Base64 text is the key in readable form, so it is wiped whether or not the store
    // succeeded.
    sodium_memzero(text.data(), text.size());
    return stored && !error;
  }
};

}  // namespace

// Built once on first use. The zeroed attribute entries after the first mark the end of the list
// for libsecret.
const SecretSchema& credential_key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema value{};
    value.name = kSecretSchemaName.data();
    value.flags = SECRET_SCHEMA_NONE;
    value.attributes[0] = {kSecretAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return value;
  }();
  return schema;
}

std::unique_ptr<KeyVault> secret_service_vault() { return std::make_unique<SecretServiceVault>(); }

}  // namespace folivox::auth
