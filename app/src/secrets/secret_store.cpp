/*
 * Implements the memory and file backends and chooses the store that the process shares. The file
 * backend keeps no entries in memory: a read loads the whole JSON file, and a change goes through
 * modify(), which takes the lock file, loads, edits the map and saves it only if something
 * changed. A mutex in each store orders its threads, while the lock file orders processes.
 * default_store() builds the shared store on first demand, preferring the keyring and giving it
 * the file store as its older source.
 */
#include "secrets/secret_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "json/codec.h"
#include "secrets/keyring_store.h"
#include "json/value.h"
#include "json/write.h"
#include "data_dir/data_paths.h"
#include "util/replace_file.h"

namespace calvorine_lib::secrets {

namespace json = calvorine_core::json;

std::string SecretError::display() const { return "credential store error: " + message_; }

// ---- Memory ------------------------------------------------------------------------------------

Result<std::optional<std::string>> MemorySecretStore::get(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::optional<std::string>{};
  // Answers a copy, which stays valid after the lock is released and the entry changes.
  return std::optional<std::string>(it->second);
}

Result<void> MemorySecretStore::set(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

Result<void> MemorySecretStore::erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  // A key that is not there removes nothing and still counts as success.
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

// ---- File --------------------------------------------------------------------------------------

namespace {

using Entries = std::map<std::string, std::map<std::string, std::string>>;

// "<what> <path>: <reason>": the person can find the file the store could not use.
std::string os_error(const char* what, const std::string& path) {
  // errno must still be that of the failed call, so build this text before any other system call.
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it on every return path of load(); copying is barred because two
// owners would close it twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The file's entries; a missing file holds none. The error never quotes the file's content.
Result<Entries> load(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Entries{};
    return std::unexpected(SecretError(os_error("could not open the credential file", path)));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A signal interrupted the read before any data came; nothing is lost by asking again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SecretError(os_error("could not read the credential file", path)));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // An empty file counts as no entries, where the JSON parser would be given nothing to parse.
  if (text.empty()) return Entries{};
  const auto bad = [&path] {
    return std::unexpected(SecretError("the credential file " + path + " is not in the expected form"));
  };
  // The form is an object of services, each an object of accounts with string secrets, as in
  // {"calvorine": {"token": "x"}}. One value of another type rejects the whole file, and modify()
  // then stops before saving, so a file it does not understand is not overwritten.
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return bad();
  Entries entries;
  for (const auto& [service, accounts] : parsed->as_object()) {
    if (!accounts.is_object()) return bad();
    for (const auto& [account, secret] : accounts.as_object()) {
      if (!secret.is_string()) return bad();
      entries[service][account] = secret.as_string();
    }
  }
  return entries;
}

// Replaces the file atomically, 0600 from its first byte on.
Result<void> save(const std::string& path, const Entries& entries) {
  json::Object services;
  for (const auto& [service, accounts] : entries) {
    json::Object members;
    for (const auto& [account, secret] : accounts) members.emplace_back(account, json::Value(secret));
    // A service without accounts is left out of the file.
    if (!members.empty()) services.emplace_back(service, json::Value::object(std::move(members)));
  }
  std::string text;
  json::write_value(text, json::Value::object(std::move(services)));

  if (auto done = calvorine_core::util::replace_file(path, text, 0600); !done) {
    return std::unexpected(SecretError("could not replace the credential file " + path + ": " + done.error().message()));
  }
  return {};
}

// Holds an exclusive advisory lock on "<path>.lock" for a read-modify-write.
class FileLock {
 public:
  static Result<FileLock> take(const std::string& path) {
    const auto dir = std::filesystem::path(path).parent_path();
    // A bare file name such as "secrets.json" has no parent, so there is no folder to create.
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) return std::unexpected(SecretError("could not create the credential file's folder " + dir.string() + ": " + ec.message()));
    }
    // The lock sits on a file of its own because save() puts a new file in place of the data file;
    // a lock on the replaced one would not hold back a process that opens the new one.
    const std::string lock_path = path + ".lock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(SecretError(os_error("could not open the credential lock", lock_path)));
    // Waits without a time limit until the other holder lets go; a signal only restarts the wait.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // The message is made before the close, which could change errno.
      auto failed = std::unexpected(SecretError(os_error("could not lock the credential file", path)));
      ::close(fd);
      return failed;
    }
    return FileLock(fd);
  }
  // The moved-from lock is left with -1, so its destructor does not close the descriptor and drop
  // the lock while the new owner relies on it.
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Runs one read-modify-write with the lock held from before the load until after the save, so a
// change made by another process in between cannot be lost. `change` edits the map and answers
// whether to write it; false leaves the file untouched and is still a success.
template <class Change>
Result<void> modify(const std::string& path, Change change) {
  auto lock = FileLock::take(path);
  if (!lock) return std::unexpected(lock.error());
  auto entries = load(path);
  if (!entries) return std::unexpected(entries.error());
  if (!change(*entries)) return {};
  return save(path, *entries);
}

}  // namespace

Result<std::optional<std::string>> FileSecretStore::get(std::string_view service, std::string_view account) {
  std::lock_guard guard(mutex_);
  // Reads without the lock file: a save replaces the data file in one step, so a reader finds
  // either the old content or the new.
  auto entries = load(path_);
  if (!entries) return std::unexpected(entries.error());
  auto s = entries->find(std::string(service));
  if (s == entries->end()) return std::optional<std::string>{};
  auto a = s->second.find(std::string(account));
  if (a == s->second.end()) return std::optional<std::string>{};
  return std::optional<std::string>(a->second);
}

Result<void> FileSecretStore::set(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard guard(mutex_);
  return modify(path_, [&](Entries& entries) {
    entries[std::string(service)][std::string(account)] = std::string(secret);
    return true;
  });
}

Result<void> FileSecretStore::erase(std::string_view service, std::string_view account) {
  std::lock_guard guard(mutex_);
  return modify(path_, [&](Entries& entries) {
    auto s = entries.find(std::string(service));
    // Nothing was removed, so answering false spares a rewrite of the file.
    if (s == entries.end() || s->second.erase(std::string(account)) == 0) return false;
    if (s->second.empty()) entries.erase(s);
    return true;
  });
}

// ---- The process's store -----------------------------------------------------------------------

namespace {
// Guards default_slot(); whoever touches the slot must hold it. Both are function-local statics,
// made on first use, so they are ready even for a caller that runs during static initialisation.
std::mutex& default_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<SecretStore>& default_slot() {
  static std::shared_ptr<SecretStore> store;
  return store;
}
}  // namespace

Result<std::shared_ptr<SecretStore>> default_store() {
  std::lock_guard lock(default_mutex());
  // The mutex stays held through the keyring probe below, so threads that arrive together wait and
  // get the same object.
  if (default_slot()) return default_slot();
  auto dir = calvorine_machine::store::paths::data_dir();
  // The slot stays empty on this error, so the next call tries again.
  if (!dir) return std::unexpected(SecretError(dir.error().display()));
  auto file = std::make_shared<FileSecretStore>((*dir / "secrets.json").string());
  std::string why;
  // The keyring gets a share of the file store, not the only pointer, which leaves `file` usable
  // in the other branch.
  if (auto keyring = KeyringSecretStore::open(file, why)) {
    default_slot() = std::move(keyring);
  } else {
    default_slot() = std::move(file);
  }
  return default_slot();
}

void set_default_store(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(default_mutex());
  // Null empties the slot, and the next default_store() then chooses anew, keyring probe included.
  // Callers that already hold the former store keep using it.
  default_slot() = std::move(store);
}

}  // namespace calvorine_lib::secrets
