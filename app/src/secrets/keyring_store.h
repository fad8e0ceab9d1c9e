// The credential store on the desktop's Secret Service (libsecret over the session bus), with entries
// an earlier run left in the 0600 file moved over on first read. Any thread: libsecret's blocking calls
// are made one at a time under the store's own mutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "secrets/secret_store.h"

namespace calvorine_lib::secrets {

class KeyringSecretStore final : public SecretStore {
 public:
  // Null, with the reason in `why`, when no Secret Service answers or it refuses to keep an entry.
  // `legacy` (may be null) is read when the keyring has no entry, and the entry moved over.
  static std::shared_ptr<KeyringSecretStore> open(std::shared_ptr<SecretStore> legacy, std::string& why);

  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
  Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<void> erase(std::string_view service, std::string_view account) override;
  std::string_view kind() const override { return "keyring"; }

  explicit KeyringSecretStore(std::shared_ptr<SecretStore> legacy) : legacy_(std::move(legacy)) {}

 private:
  std::mutex mutex_;  // one libsecret call at a time
  std::shared_ptr<SecretStore> legacy_;
};

}  // namespace calvorine_lib::secrets
