#include "editor/lsp/status.h"

namespace calvorine_machine::editor::lsp {

namespace json = calvorine_core::json;

json::Value to_value(const Status& status) {
  json::Object members;
  switch (status.kind) {
    case Status::Kind::starting: members.emplace_back("kind", "starting"); break;
    case Status::Kind::indexing:
      members.emplace_back("kind", "indexing");
      members.emplace_back("title", status.title);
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

}  // namespace calvorine_machine::editor::lsp
