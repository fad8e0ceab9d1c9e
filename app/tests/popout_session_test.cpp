// Continuing a task's agent session in the person's terminal, through the command table: the
// refusals that must leave the in-app session and its tokens alone, and a pop-out whose launcher is
// read back from a stand-in terminal that keeps what it was handed and runs nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session_commands_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace mcp = calvorine_machine::mcp;
using calvorine_test::SessionFixture;

std::string field(const calvorine_core::json::Value& v, std::string_view a, std::string_view b) {
  const auto* f = v.find(a);
  if (f != nullptr) f = f->is_object() ? f->find(b) : nullptr;
  return f != nullptr && f->is_string() ? f->as_string() : "<none>";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PopOutSession : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    fs::create_directories(root_ / "tmp");
    set("TMPDIR", (root_ / "tmp").string());
    install("claude", "out READY\nhang\n");
    // The terminal writes how it was started and keeps a copy of the launcher ("-e <script>").
    const fs::path terminal = bin_ / "x-terminal-emulator";
    std::ofstream(terminal) << "#!/bin/sh\necho \"$*\" >> '" << (root_ / "terminal.txt").string() << "'\ncp \"$2\" '"
                            << (root_ / "handed.sh").string() << "'\n";
    fs::permissions(terminal, fs::perms::owner_all);
    calvorine_machine::discovery::forget_binaries();
    project_ = project_with_repo("POP");
    run_waits_at_an_agent_step();
  }

  std::string args(const std::string& task_id) const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_id) + "}";
  }
  // A task whose agent runs in the app; its session id and workspace.
  std::pair<std::string, std::string> running(const std::string& task_id) {
    ok("start_task", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_id) + R"(,"plan":false})");
    const auto launched = ok("continue_task", args(task_id));
    EXPECT_TRUE(state_->task_sessions().is_running(task_id));
    return {field(launched, "session", "sessionId"), field(launched, "session", "workspace")};
  }
  // The agent program's own record of the conversation, where it looks for it.
  void keep_conversation(const std::string& session_id) {
    const fs::path folder = root_ / "home" / ".claude" / "projects" / "-w";
    fs::create_directories(folder);
    std::ofstream(folder / (session_id + ".jsonl")) << R"({"type":"user","message":{"role":"user","content":"hi"}})"
                                                    << "\n";
  }
  // A token the task's session holds before the pop-out.
  std::string old_token(const std::string& task_id) {
    const std::string token = "old-" + task_id;
    state_->mcp()->register_token(token, mcp::TaskScope{project_, task_id, std::nullopt, mcp::SessionKind::Coding});
    return token;
  }
  // The task's launcher, in the one private folder made for it inside the temporary folder; a
  // path that does not exist when there is none.
  fs::path launcher(const std::string& task_id) const {
    const std::string name = "calvorine-popout-" + task_id + ".command";
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(root_ / "tmp")) {
      if (fs::exists(e.path() / name)) found.push_back(e.path() / name);
    }
    EXPECT_LE(found.size(), 1u) << name;
    return found.empty() ? root_ / "tmp" / "none" / name : found.front();
  }

  std::string project_;
};

TEST_F(PopOutSession, RefusalsBeforeThePauseLeaveTheSessionAndItsTokens) {
  struct Case {
    std::string name;
    std::function<std::string()> prepare;  // the task, ready to be refused
    bool in_app;                           // its agent runs in the app before the call
    std::string refusal;
  };
  const Case cases[] = {
      {"no session", [&] { return task(project_, "Never started"); }, false, "this task has no session to pop out"},
      // Checked before the tool server: a lost conversation says so even while no server listens.
      {"conversation gone",
       [&] {
         const std::string t = task(project_, "Forgotten conversation");
         running(t);
         return t;
       },
       true, "this session can no longer be resumed in an external terminal"},
      {"no tool server",
       [&] {
         const std::string t = task(project_, "Offline tools");
         keep_conversation(running(t).first);
         return t;
       },
       true, "the MCP server is not running"},
      {"another machine's session",
       [&] {
         const std::string t = task(project_, "Over there");
         remote(project_, t, "session_started",
                R"({"type":"session_started","sessionId":"s-remote","workspace":"/elsewhere","harness":"claude"})",
                "other-replica");
         keep_conversation("s-remote");
         return t;
       },
       false,
       "this task's agent session is on another machine, so this machine can't act on it — its workspace and its "
       "conversation are both over there. Watch it here, or start your own session once that one has finished."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string t = c.prepare();
    const std::string token = old_token(t);
    const auto before = events_of(project_, t).size();
    EXPECT_EQ(refusal("popout_session", args(t)), c.refusal);
    EXPECT_EQ(state_->task_sessions().is_running(t), c.in_app);
    EXPECT_EQ(events_of(project_, t).size(), before);
    EXPECT_TRUE(state_->mcp()->scope_for(token).has_value());
    EXPECT_FALSE(fs::exists(launcher(t)));
  }
  EXPECT_FALSE(fs::exists(root_ / "terminal.txt"));
}

TEST_F(PopOutSession, TheTerminalResumesTheConversationInTheWorkspaceWithAFreshToken) {
  state_->mcp()->set_port(45871);
  ok("set_repo_env", R"({"projectId":)" + quote(project_) + R"(,"repoPath":)" + quote(repo_) +
                         R"(,"env":[{"name":"API_MODE","value":"it's live"}]})");
  ok("set_agent_model", R"({"projectId":)" + quote(project_) + R"(,"model":"haiku"})");
  const std::string t = task(project_, "Carry on outside");
  ok("set_task_model", R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(t) +
                           R"(,"model":"sonnet","effort":null,"reason":null})");
  const auto [session, workspace] = running(t);
  keep_conversation(session);
  const std::string old = old_token(t);
  // A link planted at the name the launcher once had, to a file of the person's.
  std::ofstream(root_ / "person.txt") << "mine\n";
  fs::permissions(root_ / "person.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(root_ / "person.txt", root_ / "tmp" / ("calvorine-popout-" + t + ".command"));

  const auto answer = call("popout_session", args(t));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(slurp(root_ / "person.txt"), "mine\n");
  EXPECT_EQ(fs::status(root_ / "person.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The launcher's folder is new, the person's alone, and holds the launcher only.
  const fs::path folder = launcher(t).parent_path();
  EXPECT_TRUE(folder.filename().string().starts_with("calvorine-launch-")) << folder;
  EXPECT_EQ(folder.parent_path(), root_ / "tmp");
  EXPECT_FALSE(fs::is_symlink(folder));
  EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  struct stat made {};
  ASSERT_EQ(::lstat(folder.c_str(), &made), 0);
  EXPECT_EQ(made.st_uid, ::geteuid());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // Paused here, and the pause recorded for the conversation.
  EXPECT_FALSE(state_->task_sessions().is_running(t));
  const auto events = events_of(project_, t);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload.type_name(), "session_paused");

  // The terminal was handed the launcher to run; the launcher removed nothing yet, as it never ran.
  const std::string handed = slurp(root_ / "terminal.txt");
  EXPECT_NE(handed.find("-e " + launcher(t).string()), std::string::npos) << handed;
  const std::string script = slurp(root_ / "handed.sh");
  EXPECT_EQ(script.rfind("#!/bin/sh\nrm -f -- \"$0\"\n", 0), 0u) << script;
  EXPECT_EQ(fs::status(launcher(t)).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(script.find("export API_MODE='it'\\''s live'\n"), std::string::npos) << script;
  const auto cd = script.find("cd '" + workspace + "' || exit 1\n");
  const auto exec = script.find("\nexec '" + (bin_ / "claude").string() + "'");
  ASSERT_NE(cd, std::string::npos) << script;
  ASSERT_NE(exec, std::string::npos) << script;
  EXPECT_LT(script.find("export API_MODE="), cd);
  EXPECT_LT(cd, exec);
  const std::string exec_line = script.substr(exec + 1, script.find('\n', exec + 1) - exec - 1);
  EXPECT_NE(exec_line.find("'--model' 'sonnet'"), std::string::npos) << exec_line;
  EXPECT_NE(exec_line.find("'--resume' '" + session + "' '--' 'The Calvorine MCP server is connected and its tools "
                                                      "are available again"),
            std::string::npos)
      << exec_line;

  // The old token is gone; the new one reaches the agent through its environment, never as a word
  // of the command line, and the tool-server file the command line names reads it from there.
  EXPECT_FALSE(state_->mcp()->scope_for(old).has_value());
  const std::string exported = "\nexport CALVORINE_TASK_TOKEN='";
  const auto e = script.find(exported);
  ASSERT_NE(e, std::string::npos) << script;
  const std::string token = script.substr(e + exported.size(), script.find('\'', e + exported.size()) - e - exported.size());
  EXPECT_EQ(token.size(), 36u) << token;
  EXPECT_EQ(exec_line.find(token), std::string::npos) << exec_line;
  EXPECT_LT(e, cd);
  const std::string flag = "'--mcp-config' '";
  const auto at = exec_line.find(flag);
  ASSERT_NE(at, std::string::npos) << exec_line;
  const auto from = at + flag.size();
  const std::string config = slurp(exec_line.substr(from, exec_line.find('\'', from) - from));
  EXPECT_NE(config.find("Bearer ${CALVORINE_TASK_TOKEN}"), std::string::npos) << config;
  EXPECT_EQ(config.find(token), std::string::npos) << config;
  const auto scope = state_->mcp()->scope_for(token);
  ASSERT_TRUE(scope.has_value()) << token;
  EXPECT_EQ(*scope, (mcp::TaskScope{project_, t, std::nullopt, mcp::SessionKind::Coding}));
}

}  // namespace
