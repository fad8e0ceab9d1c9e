// The agent-configuration commands and a project's choice of agent program, configuration and
// model, through the command table: what each answers, what a rename or delete carries along to
// the projects that chose a configuration, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/write.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

class AgentConfigCommands : public LinkFixture {
 protected:
  // The "name/harness" of each listed configuration, in list order.
  std::vector<std::string> names(const json::Value& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& c : list.as_array()) out.push_back(text_of(c, "name") + "/" + text_of(c, "harness"));
    return out;
  }
  std::string pid_arg(const std::string& pid, const std::string& more = "") {
    return R"({"projectId":)" + quote(pid) + more + "}";
  }
};

TEST_F(AgentConfigCommands, ConfigurationsAreSavedRenamedAndDeletedWithTheProjectsChoices) {
  const std::string home = (root_ / "homes" / "work").string();
  auto list = ok("save_agent_config",
                 R"({"config":{"name":" Work ","harness":"claude","home":)" + quote(home) + R"(,"env":[{"name":"A","value":"1"}]}})");
  EXPECT_EQ(names(list), (std::vector<std::string>{"Work/claude"}));
  // A harness that runs under a home of its own gets the folder; one that cannot has the home dropped.
  EXPECT_TRUE(fs::is_directory(home));
  list = ok("save_agent_config", R"({"config":{"name":"alt","harness":"pi","home":"/nowhere/at/all","env":[]}})");
  ASSERT_EQ(names(list), (std::vector<std::string>{"Work/claude", "alt/pi"}));
  EXPECT_TRUE(list.as_array()[1].find("home")->is_null());
  EXPECT_FALSE(fs::exists("/nowhere/at/all"));
  EXPECT_EQ(text_of(list.as_array()[0], "home"), home);
  EXPECT_EQ(json::to_string(*list.as_array()[0].find("env")), R"([{"name":"A","value":"1"}])");

  // Two projects choose "work": one runs claude (by default), the other pi.
  const std::string a = project("Alpha", "ALP");
  const std::string b = project("Beta", "BET");
  ASSERT_TRUE(call("set_agent_config", pid_arg(a, R"(,"config":"  WORK ")")).ok);
  ASSERT_TRUE(call("set_agent_harness", pid_arg(b, R"(,"harness":"pi")")).ok);
  ASSERT_TRUE(call("set_agent_config", pid_arg(b, R"(,"config":"work")")).ok);
  EXPECT_EQ(ok("get_agent_config", pid_arg(a)).as_string(), "WORK");

  // The rename reaches the claude project only.
  list = ok("rename_agent_config", R"({"harness":"claude","from":"work","to":" Day job "})");
  EXPECT_EQ(names(list), (std::vector<std::string>{"Day job/claude", "alt/pi"}));
  EXPECT_EQ(ok("get_agent_config", pid_arg(a)).as_string(), "Day job");
  EXPECT_EQ(ok("get_agent_config", pid_arg(b)).as_string(), "work");

  struct Refused {
    std::string command;
    std::string args;
    std::string text;
  };
  const std::vector<Refused> refused{
      {"rename_agent_config", R"({"harness":"claude","from":"Day job","to":"  "})", "an agent config needs a name"},
      {"rename_agent_config", R"({"harness":"claude","from":"gone","to":"x"})", "there is no agent config called \"gone\""},
      {"save_agent_config", R"({"config":{"name":" ","harness":"claude","env":[]}})", "an agent config needs a name"},
      {"save_agent_config", R"({"config":{"name":"x","harness":"claude"}})",
       "invalid args `config` for command `save_agent_config`: missing field `env`"},
      {"rename_agent_config", R"({"harness":"claude","from":"x"})",
       "invalid args `to` for command `rename_agent_config`: command rename_agent_config missing required key to"},
      {"delete_agent_config", R"({"name":"x"})",
       "invalid args `harness` for command `delete_agent_config`: command delete_agent_config missing required key harness"},
  };
  for (const auto& r : refused) EXPECT_EQ(refusal(r.command, r.args), r.text) << r.command << " " << r.args;
  ok("save_agent_config", R"({"config":{"name":"night","harness":"claude","env":[]}})");
  EXPECT_EQ(refusal("rename_agent_config", R"({"harness":"claude","from":"night","to":"DAY JOB"})"),
            "there is already an agent config called \"DAY JOB\"");
  // A change of letter case alone is a rename.
  list = ok("rename_agent_config", R"({"harness":"claude","from":"night","to":"Night"})");
  EXPECT_EQ(names(list), (std::vector<std::string>{"Day job/claude", "Night/claude", "alt/pi"}));

  // Deleting clears the choice of the projects that named it; an unknown name changes nothing.
  list = ok("delete_agent_config", R"({"harness":"claude","name":" day JOB "})");
  EXPECT_EQ(names(list), (std::vector<std::string>{"Night/claude", "alt/pi"}));
  EXPECT_EQ(ok("get_agent_config", pid_arg(a)).as_string(), "");
  EXPECT_EQ(ok("get_agent_config", pid_arg(b)).as_string(), "work");
  EXPECT_EQ(names(ok("delete_agent_config", R"({"harness":"codex","name":"alt"})")),
            (std::vector<std::string>{"Night/claude", "alt/pi"}));
  EXPECT_EQ(names(ok("list_agent_configs")), (std::vector<std::string>{"Night/claude", "alt/pi"}));
}

TEST_F(AgentConfigCommands, ATasksOwnConfigurationIsSetAndClearedAsAnEdit) {
  const std::string pid = project("Alpha", "ALP");
  const auto task = ok("create_task", R"({"projectId":)" + quote(pid) + R"(,"title":"T"})");
  const std::string tid = text_of(task, "id");
  ASSERT_NE(tid, "<none>");
  const std::string base = R"({"projectId":)" + quote(pid) + R"(,"taskId":)" + quote(tid);
  struct Case {
    std::string more;
    std::string want;  // the task's agentConfig as JSON
  };
  const std::vector<Case> cases{
      {R"(,"config":" work ")", R"("work")"}, {"", "null"},          {R"(,"config":" w2")", R"("w2")"},
      {R"(,"config":null)", "null"},          {R"(,"config":"x")", R"("x")"}, {R"(,"config":"")", "null"},
      {R"(,"config":"x")", R"("x")"},         {R"(,"config":"  ")", "null"},
  };
  for (const auto& c : cases) {
    const auto t = ok("set_task_agent_config", base + c.more + "}");
    const json::Value* field = t.find("agentConfig");
    EXPECT_EQ(field == nullptr ? "null" : json::to_string(*field), c.want) << c.more;
  }
  EXPECT_EQ(refusal("set_task_agent_config", base + R"(,"config":5})").rfind("invalid args `config` for command `set_task_agent_config`: ", 0), 0u);
}

TEST_F(AgentConfigCommands, AChangeOfHarnessClearsTheProjectsConfigurationAndModels) {
  const std::string pid = project("Alpha", "ALP");
  EXPECT_EQ(ok("get_agent_harness", pid_arg(pid)).as_string(), "");
  EXPECT_EQ(ok("get_agent_model", pid_arg(pid)).as_string(), "");
  ASSERT_TRUE(call("set_agent_model", pid_arg(pid, R"(,"model":" opus ")")).ok);
  ASSERT_TRUE(call("set_rebase_model", pid_arg(pid, R"(,"model":"haiku")")).ok);
  ASSERT_TRUE(call("set_agent_config", pid_arg(pid, R"(,"config":"work")")).ok);
  EXPECT_EQ(ok("get_agent_model", pid_arg(pid)).as_string(), "opus");

  // Stored trimmed and unchecked; the same value again keeps the rest.
  ASSERT_TRUE(call("set_agent_harness", pid_arg(pid, R"(,"harness":"")")).ok);
  EXPECT_EQ(ok("get_agent_config", pid_arg(pid)).as_string(), "work");
  ASSERT_TRUE(call("set_agent_harness", pid_arg(pid, R"(,"harness":" someday ")")).ok);
  EXPECT_EQ(ok("get_agent_harness", pid_arg(pid)).as_string(), "someday");
  EXPECT_EQ(ok("get_agent_config", pid_arg(pid)).as_string(), "");
  EXPECT_EQ(ok("get_agent_model", pid_arg(pid)).as_string(), "");
  EXPECT_EQ(ok("get_rebase_model", pid_arg(pid)).as_string(), "");

  ASSERT_TRUE(call("set_agent_model", pid_arg(pid, R"(,"model":"gpt-5")")).ok);
  ASSERT_TRUE(call("set_agent_config", pid_arg(pid, R"(,"config":"w")")).ok);
  ASSERT_TRUE(call("set_agent_harness", pid_arg(pid, R"(,"harness":"someday")")).ok);
  EXPECT_EQ(ok("get_agent_model", pid_arg(pid)).as_string(), "gpt-5");
  EXPECT_EQ(ok("get_agent_config", pid_arg(pid)).as_string(), "w");

  // A blank model clears it; a model that would read as an option on the program's command line is refused.
  ASSERT_TRUE(call("set_agent_model", pid_arg(pid, R"(,"model":"   ")")).ok);
  EXPECT_EQ(ok("get_agent_model", pid_arg(pid)).as_string(), "");
  EXPECT_FALSE(call("set_agent_model", pid_arg(pid, R"(,"model":"--yolo")")).ok);
  EXPECT_EQ(ok("get_agent_model", pid_arg(pid)).as_string(), "");
}

}  // namespace
}  // namespace calvorine_test
