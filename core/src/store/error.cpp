/*
 * Turns a store error into two texts: one to show a person, and a diagnostic one with the
 * variant's name and the underlying code. Both choose by the kind and then read the matching
 * alternative of the cause, a pairing the constructors in the header establish. A full disk takes
 * precedence over the kind in the display text and names the data folder, which is process-wide
 * state set separately and guarded by a mutex. The JSON form carries the display text only.
 */
#include "store/error.h"

#include <sqlite3.h>

#include <mutex>

#include "json/write.h"
#include "store/full_disk.h"

namespace calvorine_core::store::error {

namespace {

std::mutex g_folder_mutex;
std::filesystem::path g_folder;  // guarded by g_folder_mutex

const char* kind_name(StoreError::Kind k) {
  switch (k) {
    case StoreError::Kind::Sqlite: return "Sqlite";
    case StoreError::Kind::Json: return "Json";
    case StoreError::Kind::NoDataDir: return "NoDataDir";
    case StoreError::Kind::Io: return "Io";
    case StoreError::Kind::ProjectNotFound: return "ProjectNotFound";
    case StoreError::Kind::TaskNotFound: return "TaskNotFound";
    case StoreError::Kind::LabelNotFound: return "LabelNotFound";
    case StoreError::Kind::InvalidProjectKey: return "InvalidProjectKey";
    case StoreError::Kind::Other: return "Other";
  }
  // Reached only by a value outside the enumerators; without a default case the compiler can warn
  // when a new kind is not handled.
  return "Other";
}

std::string json_quoted(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

}  // namespace

const std::string& StoreError::text() const {
  // Gives the reference something lasting to point to when the cause holds no string, as with
  // Sqlite or NoDataDir.
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&cause_);
  return s != nullptr ? *s : empty;
}

void name_data_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(g_folder_mutex);
  g_folder = folder;
}

std::string disk_full_sentence() {
  std::filesystem::path folder;
  {
    // The path is copied under the lock and the sentence built after its release, so a concurrent
    // name_data_folder cannot change it midway.
    std::lock_guard lock(g_folder_mutex);
    folder = g_folder;
  }
  // With no folder named yet the sentence reads "The disk that holds the data folder is full: …".
  return "The disk that holds the data folder" + (folder.empty() ? std::string() : " " + folder.string()) +
         " is full: this change was not saved, and what was saved before is intact.";
}

std::string StoreError::display() const {
  // A full disk is said in the person's words, whichever layer met it; the cause stays in diagnostic().
  if (const auto* e = sqlite_cause(); e != nullptr && (e->code() & 0xff) == SQLITE_FULL) return disk_full_sentence();
  // Comparing with an errc goes through the code's category, so a platform's own number for a full
  // disk matches where the category maps it. An IoError without a code does not match.
  if (const auto* e = io_cause(); e != nullptr && e->code == std::errc::no_space_on_device) return disk_full_sentence();
  // std::get throws when the alternative is not the one held, so a new kind must be constructed
  // with the cause its case reads here.
  switch (kind_) {
    case Kind::Sqlite: return "database error: " + std::get<sqlite::Error>(cause_).message();
    case Kind::Json: return "serialization error: " + std::get<json::Error>(cause_).display();
    case Kind::NoDataDir: return "could not resolve the Calvorine data directory";
    case Kind::Io: return "io error: " + std::get<IoError>(cause_).message;
    case Kind::ProjectNotFound: return "project not found: " + text();
    case Kind::TaskNotFound: return "task not found: " + text();
    case Kind::LabelNotFound: return "label not found: " + text();
    case Kind::InvalidProjectKey: return "invalid project key: " + text();
    case Kind::Other: return text();
  }
  return text();
}

std::string StoreError::diagnostic() const {
  std::string out = kind_name(kind_);
  switch (kind_) {
    case Kind::NoDataDir: return out;
    case Kind::Sqlite: {
      const auto& e = std::get<sqlite::Error>(cause_);
      return out + "(Error { code: " + std::to_string(e.code()) + ", message: " + json_quoted(e.message()) + " })";
    }
    case Kind::Json: return out + "(Error(" + json_quoted(std::get<json::Error>(cause_).display()) + "))";
    case Kind::Io: {
      const auto& e = std::get<IoError>(cause_);
      return out + "(Os { code: " + std::to_string(e.code.value()) + ", message: " + json_quoted(e.message) + " })";
    }
    // The remaining kinds carry a string: task_not_found("t1") gives TaskNotFound("t1"), quoted as
    // JSON.
    default: return out + "(" + json_quoted(text()) + ")";
  }
}

void write_json(std::string& out, const StoreError& e) { json::write_string(out, e.display()); }

}  // namespace calvorine_core::store::error
