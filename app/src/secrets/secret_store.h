// The credential store: secrets (API keys, tokens) kept by service and account, outside the registry,
// in memory, in a file, or in the desktop keyring (secrets/keyring_store.h). Any thread: each backend guards its state with its own mutex.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace calvorine_lib::secrets {

// A failure of the store itself. Its text never holds a secret.
class SecretError {
 public:
  explicit SecretError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // "credential store error: " followed by the message.
  std::string display() const;

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, SecretError>;

// The service under which this program keeps all of its entries.
inline constexpr std::string_view kService = "calvorine";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret of (service, account), or absent.
  virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
  // Stores or replaces the secret.
  virtual Result<void> set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // Removes the entry; a missing entry is no error.
  virtual Result<void> erase(std::string_view service, std::string_view account) = 0;
  // Where the entries live: "keyring", "file" or "memory".
  virtual std::string_view kind() const = 0;
};

// Entries in memory only (tests).
class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
  Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<void> erase(std::string_view service, std::string_view account) override;
  std::string_view kind() const override { return "memory"; }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Entries in one JSON file readable by its owner only (mode 0600). Every change rewrites a temporary
// file, syncs it and renames it over the old one, under an advisory lock so processes don't lose
// each other's changes.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
  Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<void> erase(std::string_view service, std::string_view account) override;
  std::string_view kind() const override { return "file"; }

 private:
  std::string path_;
  std::mutex mutex_;
};

// The desktop's keyring when a Secret Service answers and keeps an entry, else the file backend on
// "secrets.json" in the data directory (whose entries the keyring takes over as they are read); the
// data directory's error when it cannot be resolved. Chosen once; the same object for the life of
// the process unless replaced.
Result<std::shared_ptr<SecretStore>> default_store();
// Replaces the process's store (tests, or a platform keychain); null goes back to the file backend.
void set_default_store(std::shared_ptr<SecretStore> store);

}  // namespace calvorine_lib::secrets
