/*
 * Turns statuses, server descriptions and status events into JSON, either as a `json::Value` tree
 * through `to_value` or as text through `write_json`. For a status and a description both forms
 * carry the same members, so a member added to one has to be added to the other. The text forms of
 * the description and the event share `write_server`, which writes the nested status with the
 * status overload. Absent optional values are written as null, not left out, and the text writers
 * append to `out` without clearing it.
 */
#include "editor/lsp/status.h"

#include "json/write.h"

namespace calvorine_machine::editor::lsp {

namespace json = calvorine_core::json;

// "kind" tells the reader which other members to expect: a title and percent for indexing, a hint
// and detail for missing, the standard error text for crashed, and nothing more for the rest.
json::Value to_value(const Status& status) {
  json::Object members;
  switch (status.kind) {
    case Status::Kind::starting: members.emplace_back("kind", "starting"); break;
    case Status::Kind::indexing:
      members.emplace_back("kind", "indexing");
      members.emplace_back("title", status.title);
      // The test is for presence, not value: a percent of 0 is written as 0, and only an unknown
      // one becomes null.
      members.emplace_back("percent", status.percent ? json::Value(unsigned{*status.percent}) : json::Value());
      break;
    case Status::Kind::ready: members.emplace_back("kind", "ready"); break;
    case Status::Kind::missing:
      members.emplace_back("kind", "missing");
      members.emplace_back("hint", status.hint);
      members.emplace_back("detail", status.detail ? json::Value(*status.detail) : json::Value());
      break;
    case Status::Kind::crashed:
      members.emplace_back("kind", "crashed");
      members.emplace_back("stderr", status.stderr_text);
      break;
    case Status::Kind::stopped: members.emplace_back("kind", "stopped"); break;
  }
  return json::Value::object(std::move(members));
}

json::Value to_value(const ServerInfo& info) {
  return json::Value::object({
      {"serverKey", info.server_key},
      {"serverId", info.server_id},
      {"name", info.name},
      {"root", info.root},
      {"rootPath", info.root_path},
      {"rootAlias", info.root_alias ? json::Value(*info.root_alias) : json::Value()},
      {"status", to_value(info.status)},
      {"capabilities", info.capabilities ? *info.capabilities : json::Value()},
  });
}

void write_json(std::string& out, const Status& status) {
  // Opens the object and writes its first member, so each case has to call it before adding
  // anything. The members that follow pass true to `write_key` for the comma that separates them.
  const auto kind = [&](const char* name) {
    out += '{';
    json::write_key(out, "kind", false);
    json::write_string(out, name);
  };
  const auto optional_text = [&](const std::optional<std::string>& v) {
    if (v) json::write_string(out, *v);
    else out += "null";
  };
  switch (status.kind) {
    case Status::Kind::starting: kind("starting"); break;
    // With the title "Loading" and no percent, the finished text is
    // {"kind":"indexing","title":"Loading","percent":null}.
    case Status::Kind::indexing:
      kind("indexing");
      json::write_key(out, "title", true);
      json::write_string(out, status.title);
      json::write_key(out, "percent", true);
      if (status.percent) json::write_u64(out, *status.percent);
      else out += "null";
      break;
    case Status::Kind::ready: kind("ready"); break;
    case Status::Kind::missing:
      kind("missing");
      json::write_key(out, "hint", true);
      json::write_string(out, status.hint);
      json::write_key(out, "detail", true);
      optional_text(status.detail);
      break;
    case Status::Kind::crashed:
      kind("crashed");
      json::write_key(out, "stderr", true);
      json::write_string(out, status.stderr_text);
      break;
    case Status::Kind::stopped: kind("stopped"); break;
  }
  // Closes the brace opened by `kind` for all the cases, so none of them may close it or return
  // early.
  out += '}';
}

namespace {

// "serverKey" to "root", then what `middle` adds, then "status" and "capabilities": the members a
// server's description and its status event share, in the order the editor reads them.
template <typename Middle>
void write_server(std::string& out, const std::string& key, const std::string& id, const std::string& name,
                  const std::string& root, Middle middle, const Status& status,
                  const std::optional<json::Value>& capabilities) {
  const auto text = [&](const char* member, const std::string& v, bool comma) {
    json::write_key(out, member, comma);
    json::write_string(out, v);
  };
  out += '{';
  // The only member written without a leading comma. Whatever comes later, including what `middle`
  // writes, must bring its own.
  text("serverKey", key, false);
  text("serverId", id, true);
  text("name", name, true);
  text("root", root, true);
  // Runs between "root" and "status" and appends to the same `out`, so it must leave complete
  // members behind, with no trailing comma.
  middle();
  json::write_key(out, "status", true);
  write_json(out, status);
  json::write_key(out, "capabilities", true);
  if (capabilities) json::write_value(out, *capabilities);
  else out += "null";
  out += '}';
}

}  // namespace

void write_json(std::string& out, const ServerInfo& info) {
  // The description adds the root's path and its alias. The alias is null when the server recorded
  // none, which is the case when the resolved path equals the given one or could not be resolved.
  write_server(out, info.server_key, info.server_id, info.name, info.root, [&] {
    json::write_key(out, "rootPath", true);
    json::write_string(out, info.root_path);
    json::write_key(out, "rootAlias", true);
    if (info.root_alias) json::write_string(out, *info.root_alias);
    else out += "null";
  }, info.status, info.capabilities);
}

void write_json(std::string& out, const StatusEvent& event) {
  // The empty `middle` is the difference from a description: an event has neither "rootPath" nor
  // "rootAlias", and "status" comes directly after "root".
  write_server(out, event.server_key, event.server_id, event.name, event.root, [] {}, event.status,
               event.capabilities);
}

}  // namespace calvorine_machine::editor::lsp
