/*
 * Keeps secrets in the desktop keyring through libsecret and drains an older store into it. Three
 * helpers wrap the blocking lookup, store and clear calls and turn a GError into a SecretError;
 * the class methods call them under the mutex. The keyring is asked first, and the older store is
 * read only when the keyring answers that it has no entry. open() proves that the keyring keeps
 * entries before it builds a store.
 */
#include "secrets/keyring_store.h"

#include <libsecret/secret.h>

#include <utility>

namespace calvorine_lib::secrets {

namespace {

// Every entry of this program: its service and account as attributes.
const SecretSchema* keyring_schema() {
  // Built once, on first use, and static because libsecret is handed a pointer to it. The zeroed
  // rest of the attribute array matters: the first entry without a name ends the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.calvorine.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = SecretSchemaAttribute{"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = SecretSchemaAttribute{"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// libsecret's message, freed; never a secret.
std::string taken_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) g_error_free(error);
  return text;
}

Result<std::optional<std::string>> keyring_lookup(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(keyring_schema(), nullptr, &error, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
  // No entry and a failure both come back as a null pointer; only the error tells them apart, so
  // it is tested first.
  if (error != nullptr) return std::unexpected(SecretError("the keyring did not answer: " + taken_message(error)));
  if (found == nullptr) return std::optional<std::string>{};
  std::string value(found);
  // The string was allocated by libsecret and goes back through its own free function, after the
  // copy is made.
  secret_password_free(found);
  return std::optional<std::string>(std::move(value));
}

Result<void> keyring_store(const std::string& service, const std::string& account, const std::string& secret) {
  GError* error = nullptr;
  const std::string label = "Calvorine: " + account;
  const gboolean ok = secret_password_store_sync(keyring_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 secret.c_str(), nullptr, &error, "service", service.c_str(),
                                                 "account", account.c_str(), nullptr);
  // A refusal without an error object is a failure too, and reads "unknown failure".
  if (error != nullptr || !ok) return std::unexpected(SecretError("the keyring refused the entry: " + taken_message(error)));
  return {};
}

Result<void> keyring_clear(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  (void)secret_password_clear_sync(keyring_schema(), nullptr, &error, "service", service.c_str(), "account",
                                   account.c_str(), nullptr);
  // The call also answers false when nothing matched, so its result is ignored and only an error
  // counts as failure.
  if (error != nullptr) return std::unexpected(SecretError("the keyring did not remove the entry: " + taken_message(error)));
  return {};
}

}  // namespace

std::shared_ptr<KeyringSecretStore> KeyringSecretStore::open(std::shared_ptr<SecretStore> legacy, std::string& why) {
  // A store and a removal, not only a lookup: a locked keyring or one without its default collection
  // answers lookups but keeps nothing.
  const std::string probe = "keyring-probe";
  if (auto stored = keyring_store(std::string(kService), probe, "probe"); !stored) {
    why = stored.error().message();
    return nullptr;
  }
  if (auto cleared = keyring_clear(std::string(kService), probe); !cleared) {
    why = cleared.error().message();
    return nullptr;
  }
  return std::make_shared<KeyringSecretStore>(std::move(legacy));
}

Result<std::optional<std::string>> KeyringSecretStore::get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  auto found = keyring_lookup(std::string(service), std::string(account));
  // Returns a keyring failure as it is, so that the older store never hides it.
  if (!found || *found || !legacy_) return found;
  auto old = legacy_->get(service, account);
  if (!old || !*old) return old;
  // Moved, not copied: the file keeps no secret the keyring holds. A failed move leaves it in the file.
  if (keyring_store(std::string(service), std::string(account), **old)) (void)legacy_->erase(service, account);
  return old;
}

Result<void> KeyringSecretStore::set(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  // The keyring goes first: if it refuses, the older store still has its entry.
  if (auto stored = keyring_store(std::string(service), std::string(account), std::string(secret)); !stored) {
    return stored;
  }
  if (legacy_) (void)legacy_->erase(service, account);
  return {};
}

Result<void> KeyringSecretStore::erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  auto cleared = keyring_clear(std::string(service), std::string(account));
  if (!cleared) return cleared;
  // Both copies must go, since get() would move one left here back into the keyring; this failure
  // is therefore returned, unlike in set().
  if (legacy_) return legacy_->erase(service, account);
  return {};
}

}  // namespace calvorine_lib::secrets
