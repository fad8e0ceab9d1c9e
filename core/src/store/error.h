// The one error type of the ledger store and the application's other stores, with its display texts.
// Plain value; safe to copy and hand between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "json/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::error {

// An operating-system I/O failure: the system's message, and its error code when there is one.
struct IoError {
  std::string message;
  std::error_code code;
  bool operator==(const IoError&) const = default;
};

class StoreError {
 public:
  enum class Kind : std::uint8_t {
    Sqlite, Json, NoDataDir, Io, ProjectNotFound, TaskNotFound, LabelNotFound, InvalidProjectKey, Other
  };

  // The layers underneath turn into their variant without extra text, so CV_TRY passes them on.
  StoreError(sqlite::Error e) : kind_(Kind::Sqlite), cause_(std::move(e)) {}
  StoreError(json::Error e) : kind_(Kind::Json), cause_(std::move(e)) {}
  StoreError(IoError e) : kind_(Kind::Io), cause_(std::move(e)) {}

  static StoreError no_data_dir() { return StoreError(Kind::NoDataDir, Cause{}); }
  static StoreError io(const std::error_code& ec) { return StoreError(IoError{ec.message(), ec}); }
  static StoreError project_not_found(std::string id) { return StoreError(Kind::ProjectNotFound, Cause(std::in_place_type<std::string>, std::move(id))); }
  static StoreError task_not_found(std::string id) { return StoreError(Kind::TaskNotFound, Cause(std::in_place_type<std::string>, std::move(id))); }
  static StoreError label_not_found(std::string id) { return StoreError(Kind::LabelNotFound, Cause(std::in_place_type<std::string>, std::move(id))); }
  static StoreError invalid_project_key(std::string key) { return StoreError(Kind::InvalidProjectKey, Cause(std::in_place_type<std::string>, std::move(key))); }
  static StoreError other(std::string message) { return StoreError(Kind::Other, Cause(std::in_place_type<std::string>, std::move(message))); }

  Kind kind() const { return kind_; }
  // "database error: …", "serialization error: …", "task not found: …", the Other text as is, …
  std::string display() const;
  // The variant's name, with the carried value's diagnostic form in parentheses.
  std::string diagnostic() const;
  // The wrapped lower error (Sqlite, Json, Io); null for the other variants.
  const sqlite::Error* sqlite_cause() const { return std::get_if<sqlite::Error>(&cause_); }
  const json::Error* json_cause() const { return std::get_if<json::Error>(&cause_); }
  const IoError* io_cause() const { return std::get_if<IoError>(&cause_); }
  // The text carried by ProjectNotFound, TaskNotFound, LabelNotFound, InvalidProjectKey and Other.
  const std::string& text() const;

 private:
  using Cause = std::variant<std::monostate, sqlite::Error, json::Error, IoError, std::string>;
  StoreError(Kind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  Cause cause_;
};

// Always a JSON string holding the display text; never read back.
void write_json(std::string& out, const StoreError& e);

template <class T>
using Result = std::expected<T, StoreError>;

}  // namespace calvorine_core::store::error

namespace calvorine_core::store {
using error::Result;
using error::StoreError;
}  // namespace calvorine_core::store
