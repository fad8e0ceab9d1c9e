#include "startup/data_folder.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "registry/registry.h"
#include "registry/unlisted_ledgers.h"
#include "store/full_disk.h"
#include "store/sqlite.h"

namespace calvorine_lib {

namespace {

namespace fs = std::filesystem;

// What keeps this user from writing at `path`, in the program's words; none when nothing does.
std::optional<std::string> unwritable(const fs::path& path) {
  if (::access(path.c_str(), W_OK) == 0) {
    struct stat st{};
    // The program makes the folder and its files this user's only; another user's cannot be.
    if (::stat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid() && ::geteuid() != 0) {
      return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    return std::nullopt;
  }
  const int err = errno;
  if (err == EROFS) return std::string("is on a read-only file system");
  if (err == EACCES || err == EPERM) return std::string("is not writable by this user");
  return "cannot be written (" + std::string(std::strerror(err)) + ")";
}

// Why the registry file cannot be worked with: not a database, or damaged; none when it reads whole.
std::optional<std::string> unreadable_registry(const fs::path& path) {
  {
    std::ifstream in(path, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    if (!in || std::memcmp(head, "SQLite format 3", 16) != 0) return std::string("is not a database");
  }
  calvorine_core::store::sqlite::OpenOptions options;
  options.read_only = true;
  options.create = false;
  options.wal = false;
  const auto failed = [](const calvorine_core::store::sqlite::Error& e) {
    const int primary = e.code() & 0xff;
    if (primary == SQLITE_NOTADB) return std::string("is not a database");
    if (primary == SQLITE_CORRUPT) return "is damaged (" + e.message() + ")";
    return "cannot be read (" + e.message() + ")";
  };
  auto db = calvorine_core::store::sqlite::Connection::open(path.string(), options);
  if (!db) return failed(db.error());
  auto stmt = db->prepare("PRAGMA quick_check");
  if (!stmt) return failed(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return failed(row.error());
    if (!*row) return std::nullopt;
    auto text = stmt->column_text(0);
    if (!text || *text != "ok") return std::string("is damaged (its integrity check fails)");
  }
}

void refuse(const fs::path& path, const std::string& what) {
  std::cerr << "Calvorine cannot start: " << path.string() << " " << what
            << "; nothing in it was changed." << std::endl;
}

}  // namespace

bool check_data_folder_at_start() {
  auto resolved = store::registry::data_dir();
  if (!resolved) {
    std::cerr << "Calvorine cannot start: " << resolved.error().display() << std::endl;
    return false;
  }
  const fs::path dir(*resolved);
  calvorine_core::store::error::name_data_folder(dir);
  std::error_code ec;
  // A folder not made yet is made by the registry's opening, which says why when it cannot.
  if (!fs::exists(dir, ec)) return true;
  if (!fs::is_directory(dir, ec)) {
    refuse(dir, "is not a folder");
    return false;
  }
  if (auto why = unwritable(dir)) {
    refuse(dir, "is the data folder, and it " + *why);
    return false;
  }
  const fs::path registry = dir / "registry.db";
  const bool there = fs::exists(registry, ec);
  const auto size = there ? fs::file_size(registry, ec) : 0;
  if (there && size > 0) {
    if (auto why = unwritable(registry)) {
      refuse(registry, *why);
      return false;
    }
    if (auto why = unreadable_registry(registry)) {
      refuse(registry, *why);
      return false;
    }
    return true;
  }
  // A missing or empty registry stands for a new data folder; ledgers beside it say it is not one.
  if (const std::size_t ledgers = store::registry::count_project_ledgers(dir); ledgers > 0) {
    const std::string sentence = store::registry::unlisted_ledgers_sentence(ledgers, dir / "projects");
    std::cerr << "warning: " << sentence << std::endl;
    store::registry::note_unlisted_ledgers(sentence);
  }
  return true;
}

}  // namespace calvorine_lib
