// The data key's entry in the Secret Service of the session bus, through libsecret's synchronous calls, which run a
// main context of their own: no GTK main loop is involved.
#include <libsecret/secret.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "sync/data_key.h"

namespace kestrane::sync {
namespace {

// Items match on the two attributes alone, so an entry made by another client (secret-tool) is the same entry.
const SecretSchema kSchema = {"kestrane.SyncTargetDataKey",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

std::string describe(GError* error, std::string_view what) {
  const std::unique_ptr<GError, ErrorFree> owned(error);
  std::string text = "Secret Service: ";
  text += what;
  if (error != nullptr && error->message != nullptr) {
    text += ": ";
    text += error->message;
  }
  return text;
}

// The two attributes of the entry; the table owns neither keys nor values (they are static).
std::unique_ptr<GHashTable, TableUnref> entry_attributes() {
  std::unique_ptr<GHashTable, TableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(kKeyStoreService.data()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(kKeyStoreAccount.data()));
  return table;
}

class SecretServiceEntry final : public KeyStoreEntry {
 public:
  explicit SecretServiceEntry(SecretService* service) : service_(service) {}

  KeyRead read() override {
    GError* error = nullptr;
    const auto attributes = entry_attributes();
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_service_lookup_sync(service_.get(), &kSchema, attributes.get(), nullptr, &error));
    if (error != nullptr) return std::unexpected(describe(error, "cannot read the data key"));
    if (!value) return KeyNotFound{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // libsecret keeps the secret in memory it clears when the value goes.
    return std::string(bytes, length);
  }

  std::expected<KeyWrite, std::string> write(std::string_view text) override {
    GError* error = nullptr;
    const auto attributes = entry_attributes();
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    const gboolean stored =
        secret_service_store_sync(service_.get(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  std::string(kKeyStoreLabel).c_str(), value.get(), nullptr, &error);
    if (!stored) return std::unexpected(describe(error, "cannot store the data key"));
    return KeyWrite::Written;
  }

 private:
  std::unique_ptr<SecretService, ObjectUnref> service_;
};

// Whether the session has a bus of its own: its address in the environment, or the per-user socket that systemd
// and dbus-broker make. Without either, GLib would autolaunch a private bus on the X display, whose Secret Service
// (if any) lives no longer than this process: no place for a key.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::expected<SecretService*, std::string> connect_service() {
  if (!session_bus_known()) return std::unexpected(std::string("Secret Service: this session has no session bus"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return std::unexpected(describe(error, "not reachable on the session bus"));
  if (error != nullptr) g_error_free(error);
  return service;
}

class SecretServiceStore final : public KeyStore {
 public:
  std::expected<std::unique_ptr<KeyStoreEntry>, std::string> open() override {
    auto service = connect_service();
    if (!service) return std::unexpected(std::move(service.error()));
    return std::make_unique<SecretServiceEntry>(*service);
  }
};

}  // namespace

std::unique_ptr<KeyStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

bool secret_service_answers() {
  auto service = connect_service();
  if (!service) return false;
  g_object_unref(*service);
  return true;
}

}  // namespace kestrane::sync
