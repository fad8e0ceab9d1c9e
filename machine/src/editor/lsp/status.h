// What the editor sees of a language server: its status, its description and the payloads of the
// two events it sends ("editor://lsp-status", "editor://lsp"). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.h"

namespace calvorine_machine::editor::lsp {

inline constexpr const char* kStatusEvent = "editor://lsp-status";
inline constexpr const char* kMessageEvent = "editor://lsp";

struct Status {
  enum class Kind : std::uint8_t { starting, indexing, ready, missing, crashed, stopped };
  Kind kind = Kind::starting;
  std::string title;                  // indexing
  std::optional<std::uint8_t> percent;  // indexing, 0 to 100
  std::string hint;                   // missing
  std::optional<std::string> detail;  // missing
  std::string stderr_text;            // crashed: "stderr"

  static Status starting() { return {}; }
  static Status ready() { return of(Kind::ready); }
  static Status stopped() { return of(Kind::stopped); }
  static Status indexing(std::string title, std::optional<std::uint8_t> percent) {
    Status s = of(Kind::indexing);
    s.title = std::move(title);
    s.percent = percent;
    return s;
  }
  static Status missing(std::string hint, std::optional<std::string> detail) {
    Status s = of(Kind::missing);
    s.hint = std::move(hint);
    s.detail = std::move(detail);
    return s;
  }
  static Status crashed(std::string stderr_text) {
    Status s = of(Kind::crashed);
    s.stderr_text = std::move(stderr_text);
    return s;
  }
  bool operator==(const Status&) const = default;

 private:
  static Status of(Kind kind) {
    Status s;
    s.kind = kind;
    return s;
  }
};

// {"kind": …} with the kind's own members beside it.
calvorine_core::json::Value to_value(const Status& status);

struct ServerInfo {
  std::string server_key;
  std::string server_id;
  std::string name;
  std::string root;
  std::string root_path;
  std::optional<std::string> root_alias;
  Status status;
  std::optional<calvorine_core::json::Value> capabilities;
};

// Every member present, null where a value is absent.
calvorine_core::json::Value to_value(const ServerInfo& info);

// The payload of "editor://lsp-status": one server's status changed.
struct StatusEvent {
  std::string server_key;
  std::string server_id;
  std::string name;
  std::string root;
  Status status;
  std::optional<calvorine_core::json::Value> capabilities;
};

// As text, in the order the editor reads them (a value keeps its members sorted): "kind" first,
// then the kind's own; "serverKey", "serverId", "name", "root", "rootPath", "rootAlias", "status",
// "capabilities". An event: "serverKey", "serverId", "name", "root", "status", "capabilities".
void write_json(std::string& out, const Status& status);
void write_json(std::string& out, const ServerInfo& info);
void write_json(std::string& out, const StatusEvent& event);

}  // namespace calvorine_machine::editor::lsp
