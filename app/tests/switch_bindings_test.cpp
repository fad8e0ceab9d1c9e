// The machine-wide switches of stored transcripts and the read-only sandbox, and the reads of one
// repository's settings, through the command table: off or empty before anything was set, on
// exactly for a stored "true", the refusal of an argument that cannot be read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bindings/commands_table.h"
#include "bindings/dispatch.h"
#include "mcp_fixture.h"
#include "strict_answer.h"

namespace calvorine_test {
namespace {

using calvorine_core::json::Object;
using calvorine_core::json::Value;

class SwitchBindings : public McpFixture {
 protected:
  // The answer's JSON, or "ERR" for a refused command.
  std::string call(const char* name, Value args) {
    auto slot = std::make_shared<calvorine_lib::shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs a;
    a.value = std::move(args);
    const bool handled = calvorine_lib::dispatch::dispatch(*app_, calvorine_lib::command_table(),
                                                           calvorine_lib::shell::Invocation(name, a, "main", slot));
    slot->dispatched(handled);
    auto out = slot->wait();
    if (!out.answer) return "<no answer>";
    expect_strict_json(name, out.answer->json);
    return out.answer->ok ? out.answer->json : "ERR";
  }
  static Value enabled(Value v) { return Value::object({{"enabled", std::move(v)}}); }
};

TEST_F(SwitchBindings, EachSwitchReadsWhatWasStored) {
  struct Case {
    std::string stored;  // the raw value written; empty for none
    std::string read;
  };
  const std::vector<Case> cases{{"", "false"}, {"true", "true"}, {"True", "false"}, {"1", "false"}, {"false", "false"}};
  for (const char* key : {"store_transcripts", "read_only_sandbox"}) {
    const std::string getter = std::string("get_") + key;
    for (const Case& c : cases) {
      sql("DELETE FROM app_settings WHERE key = '" + std::string(key) + "'");
      if (!c.stored.empty()) {
        sql("INSERT INTO app_settings (key, value) VALUES ('" + std::string(key) + "', '" + c.stored + "')");
      }
      EXPECT_EQ(call(getter.c_str(), Value(Object{})), c.read) << key << " = " << c.stored;
    }
  }
}

TEST_F(SwitchBindings, TheSandboxSwitchIsSetAndReadBack) {
  EXPECT_EQ(call("set_read_only_sandbox", enabled(Value(true))), "null");
  EXPECT_EQ(call("get_read_only_sandbox", Value(Object{})), "true");
  // Transcripts are a switch of their own.
  EXPECT_EQ(call("get_store_transcripts", Value(Object{})), "false");
  EXPECT_EQ(call("set_read_only_sandbox", enabled(Value("false"))), "ERR");
  EXPECT_EQ(call("set_read_only_sandbox", Value(Object{})), "ERR");
  EXPECT_EQ(call("get_read_only_sandbox", Value(Object{})), "true");
  EXPECT_EQ(call("set_read_only_sandbox", enabled(Value(false))), "null");
  EXPECT_EQ(call("get_read_only_sandbox", Value(Object{})), "false");
  EXPECT_EQ(call("set_store_transcripts", enabled(Value(true))), "null");
  EXPECT_EQ(call("get_store_transcripts", Value(Object{})), "true");
}

TEST_F(SwitchBindings, ARepositorysSettingsReadAsStoredAndAsNoneWithoutThem) {
  const std::string project = add_project("VOQ", {"/src/web", "/src/api"});
  const auto repo = [&](const std::string& path) {
    return Value::object({{"projectId", Value(project)}, {"repoPath", Value(path)}});
  };
  struct Case {
    const char* command;
    std::string bare;    // a repository with nothing set
    std::string stored;  // after the row below
  };
  const std::vector<Case> cases{
      {"get_repo_read_only", "false", "true"},
      {"get_repo_push_guard", "false", "true"},
      {"get_repo_env", "[]", R"([{"name":"PORT","value":"8080"}])"},
      {"get_repo_provisioning", R"({"linkPaths":[],"copyPaths":[],"checks":[]})",
       R"({"setupCommand":"npm ci","linkPaths":[],"copyPaths":[],"checks":[{"name":"test","command":"npm test"}]})"},
      {"get_repo_base_branch", "null", R"("develop")"},
  };
  sql("UPDATE project_repos SET read_only = 1, push_guard = 1, base_branch = 'develop', "
      "env = '[{\"name\":\"PORT\",\"value\":\"8080\"}]', "
      "provisioning = '{\"setupCommand\":\"npm ci\",\"checks\":[{\"name\":\"test\",\"command\":\"npm test\"}]}' "
      "WHERE path = '/src/api'");
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.command, repo("/src/web")), c.bare) << c.command;
    EXPECT_EQ(call(c.command, repo("/src/api")), c.stored) << c.command;
    // The path is matched as stored, byte for byte; a missing key is refused.
    EXPECT_EQ(call(c.command, repo("/src/api/")), c.bare) << c.command;
    EXPECT_EQ(call(c.command, Value::object({{"projectId", Value(project)}})), "ERR") << c.command;
  }
}

}  // namespace
}  // namespace calvorine_test
