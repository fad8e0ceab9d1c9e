// Starting a Review Session through the command table on a real repository with the scripted fake
// agent: its own detached checkout, the brief the agent is started with, what its agent cannot
// change, the reader's actions typed into its terminal, the reuse of a live session, its status,
// and a start that cannot cut.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tasks/branches.h"
#include "harness/claude.h"
#include "harness/harness.h"
#include "json/write.h"
#include "lib/process.h"
#include "process_table.h"
#include "tool_server/review_sessions.h"
#include "tool_server/tool_state.h"
#include "review_session/prompts.h"
#include "session_commands_fixture.h"
#include "session_store/transcript_archive.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"

namespace {

namespace json = calvorine_core::json;
namespace fs = std::filesystem;
namespace pr = calvorine_lib::review_session::prompts;

class ReviewSessionStart : public calvorine_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    install("claude", "out READY\nread_line\nhang\n");
    project_ = project_with_repo("RVS");
    task_ = task(project_, "Change something");
  }
  void TearDown() override {
    for (const auto& id : calvorine_machine::mcp::review::sessions_of(state_->mcp())->ids()) {
      ok("stop_review_session", R"({"id":)" + quote(id) + "}");
    }
    SessionFixture::TearDown();
  }
  std::string task_args() const { return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + "}"; }
  std::string subject() const { return R"({"kind":"task","id":)" + quote(task_) + "}"; }
  std::string start_args(const std::string& extra = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"subject":)" + subject() + extra + "}";
  }
  // The task's agent commits one file on its branch and stops.
  void commit_on_task() {
    ok("continue_task", task_args());
    const auto worktree = *calvorine_lib::commands::workspace_dir(task_) / ("repo-RVS");
    commit(worktree, "added.txt");
    ok("stop_session", task_args());
  }
  fs::path folder(const std::string& id) const {
    return fs::path(*calvorine_lib::store::registry::data_dir()) / "review-worktrees" / id;
  }
  // The fake program's last run as it logged it: its arguments and the lines it read.
  json::Value last_run() const {
    std::istringstream lines(fake_log("claude"));
    std::string line, last;
    while (std::getline(lines, line)) {
      if (!line.empty()) last = line;
    }
    auto v = json::parse(last);
    return v ? *v : json::Value();
  }
  std::string project_;
  std::string task_;
};

// A process the fake agent started, as this process numbers it. A fenced agent has a process table
// of its own, so the fake agent writes the id its table gives and that table's name; the process
// is found here by both. None when no process has them.
pid_t numbered_here(const fs::path& written) {
  pid_t inner = 0;
  std::string table;
  std::ifstream(written) >> inner >> table;
  std::error_code ec;
  if (table.empty() || fs::read_symlink("/proc/self/ns/pid", ec).string() == table) return inner;
  for (const pid_t pid : calvorine_machine::test_proc::process_ids()) {
    const fs::path entry = "/proc/" + std::to_string(pid);
    std::error_code link_ec;
    if (fs::read_symlink(entry / "ns" / "pid", link_ec).string() != table) continue;
    std::ifstream status(entry / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("NSpid:")) continue;
      std::istringstream ids(line.substr(6));
      pid_t id = 0, last = 0;
      while (ids >> id) last = id;
      if (last == inner) return pid;
    }
  }
  return 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find('\n', start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

TEST_F(ReviewSessionStart, ASessionReadsItsOwnCheckoutAndTakesTheReadersAction) {
  commit_on_task();
  // The review agent reads the pasted Fix Report prompt line by line, then logs what it got.
  const auto action_lines = lines_of(pr::check_fix_report_prompt());
  std::string scenario = "out READY\n";
  for (std::size_t i = 0; i < action_lines.size(); ++i) scenario += "read_line\n";
  install("claude", scenario + "hang\n");

  const auto info = ok("start_review_session", start_args(R"(,"model":"   ","effort":"turbo")"));
  const std::string id = text_of(info, "id");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(text_of(info, "title"), "RVS-1 \"Change something\"");
  EXPECT_EQ(text_of(info, "harness"), "claude");
  EXPECT_TRUE(info.find("model")->is_null()) << "a blank model leaves the task's and the project's, here none";
  ASSERT_EQ(info.find("repos")->as_array().size(), 1u);
  const auto& repo = info.find("repos")->as_array()[0];
  EXPECT_EQ(text_of(repo, "name"), "repo-RVS");
  const fs::path checkout = folder(id) / "repo-RVS";
  EXPECT_TRUE(fs::exists(checkout / "added.txt")) << checkout;
  // The session's own output goes on arriving on its reader thread, so the notice is looked for in
  // one copy of what was sent.
  const auto sent = shell_.emitted();
  const auto notice = std::find_if(sent.rbegin(), sent.rend(), [](const auto& e) { return e.event == "review-session://changed"; });
  ASSERT_NE(notice, sent.rend());
  EXPECT_EQ(text_of(notice->payload, "id"), id);
  EXPECT_EQ(text_of(notice->payload, "projectId"), project_);

  ASSERT_TRUE(eventually([&] { return ok("review_session_output", R"({"id":)" + quote(id) + "}").as_string().find("READY") != std::string::npos; }));
  // A blank question is refused before anything is typed.
  EXPECT_EQ(refusal("review_session_action", R"({"id":)" + quote(id) + R"(,"action":{"ask_map":{"about":"x","question":"  "}}})"),
            "ask the Review Session something about the map");
  EXPECT_TRUE(ok("review_session_action", R"({"id":)" + quote(id) + R"(,"action":"check_fix_report"})").is_null());

  ASSERT_TRUE(eventually([&] { return last_run().find("read") != nullptr && last_run().find("read")->as_array().size() == action_lines.size(); }))
      << fake_log("claude");
  const auto run = last_run();
  const auto& argv = run.find("argv")->as_array();
  ASSERT_FALSE(argv.empty());
  const std::string brief = argv.back().as_string();
  EXPECT_EQ(brief.rfind("You are the Review Session for RVS-1 \"Change something\": an independent reviewer", 0), 0u) << brief;
  EXPECT_NE(brief.find("- `repo-RVS`: branch `"), std::string::npos) << brief;
  EXPECT_NE(brief.find(" in `" + checkout.string() + "`\n"), std::string::npos) << brief;
  EXPECT_TRUE(brief.ends_with("wait for the reader.")) << brief;
  EXPECT_EQ(std::find_if(argv.begin(), argv.end(), [](const json::Value& a) { return a.as_string() == "turbo"; }), argv.end())
      << "an effort the agent program does not list is left out";
  EXPECT_EQ(text_of(run, "cwd"), fs::weakly_canonical(checkout).string());

  std::vector<std::string> want = action_lines;
  want.front() = "\x1b[200~" + want.front();
  want.back() += "\x1b[201~";
  std::vector<std::string> got;
  for (const auto& r : run.find("read")->as_array()) got.push_back(r.as_string());
  EXPECT_EQ(got, want);

  // The status of a live session whose conversation has no transcript yet, in the key order written,
  // once its impact pass is done: an added file nothing calls reaches nothing.
  const auto status_call = [&] { return call("review_session_status", R"({"id":)" + quote(id) + "}"); };
  ASSERT_TRUE(eventually([&] { return status_call().json.find(R"("impactReady":true)") != std::string::npos; }))
      << status_call().json;
  const auto status = status_call();
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(status.json, R"({"costUsd":0.0,"answers":[],"verdict":null,"overlay":null,"impactReady":true,"impact":null})");
  EXPECT_TRUE(ok("stop_review_session", R"({"id":)" + quote(id) + "}").as_bool());
  EXPECT_FALSE(fs::exists(folder(id)));
  EXPECT_EQ(refusal("review_session_status", R"({"id":)" + quote(id) + "}"), "this Review Session has ended");
  EXPECT_EQ(refusal("review_session_action", R"({"id":)" + quote(id) + R"(,"action":"record_tour"})"),
            "this Review Session has ended");
}

// The agent is started unable to change what it reads: its program refuses its own edit tools and
// git writes, and git run in its environment refuses a commit anywhere in the repository of the
// Changes (the review checkout and the task's own worktree alike) while a commit elsewhere works.
TEST_F(ReviewSessionStart, TheAgentCannotCommitInTheRepositoryItReads) {
  commit_on_task();
  install("claude", "out READY\nhang\n");
  const std::string id = text_of(ok("start_review_session", start_args()), "id");
  const fs::path checkout = folder(id) / "repo-RVS";
  ASSERT_TRUE(eventually([&] {
    const auto run = last_run();
    const auto* cwd = run.find("cwd");
    return cwd != nullptr && cwd->as_string() == fs::weakly_canonical(checkout).string();
  })) << fake_log("claude");
  const auto run = last_run();
  std::vector<std::string> argv;
  for (const auto& a : run.find("argv")->as_array()) argv.push_back(a.as_string());
  const auto refused = std::find(argv.begin(), argv.end(), "--disallowedTools");
  ASSERT_NE(refused, argv.end()) << json::to_string(*run.find("argv"));
  const auto& want = calvorine_machine::harness::claude::READ_ONLY_REFUSED;
  ASSERT_GE(static_cast<std::size_t>(argv.end() - refused), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(refused + 1, refused + 1 + static_cast<std::ptrdiff_t>(want.size())), want);

  calvorine_lib::process::Command git;
  for (const auto& pair : run.find("env")->as_array()) {
    const std::string text = pair.as_string();
    if (!text.starts_with("GIT_CONFIG")) continue;
    const auto eq = text.find('=');
    git.env.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  git.argv = {"git", "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--allow-empty", "-m", "x"};
  const auto commit_in = [&](const fs::path& dir) {
    git.cwd = dir.string();
    auto out = calvorine_lib::process::run(git);
    EXPECT_TRUE(out) << dir;
    return out ? *out : calvorine_lib::process::Output{};
  };
  for (const fs::path& dir : {checkout, *calvorine_lib::commands::workspace_dir(task_) / "repo-RVS"}) {
    const auto out = commit_in(dir);
    EXPECT_FALSE(out.success()) << dir;
    EXPECT_NE(out.err.find("Nothing can be committed or pushed here"), std::string::npos) << out.err;
  }
  const fs::path scratch = root_ / "scratch";
  fs::create_directories(scratch);
  run_git(scratch, {"init", "--quiet"});
  EXPECT_TRUE(commit_in(scratch).success()) << "a repository the session does not read is not fenced";
}

// A Review Session's agent writes its own checkout and nothing of the work under way: neither the
// reviewed task's worktree, another task's worktree of the project, nor another project's.
TEST_F(ReviewSessionStart, TheAgentWritesOnlyItsOwnCheckout) {
  commit_on_task();
  const auto args_of = [](const std::string& p, const std::string& t) {
    return R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t) + "}";
  };
  const std::string near_task = task(project_, "Other work");
  ok("continue_task", args_of(project_, near_task));
  ok("stop_session", args_of(project_, near_task));
  const std::string other_project = project_with_repo("OTH");
  const std::string far_task = task(other_project, "Far work");
  ok("continue_task", args_of(other_project, far_task));
  ok("stop_session", args_of(other_project, far_task));
  const std::vector<fs::path> others = {*calvorine_lib::commands::workspace_dir(task_) / "repo-RVS",
                                        *calvorine_lib::commands::workspace_dir(near_task) / "repo-RVS",
                                        *calvorine_lib::commands::workspace_dir(far_task) / "repo-OTH"};
  std::string scenario;
  for (const auto& place : others) {
    ASSERT_TRUE(fs::is_directory(place)) << place;
    scenario += "write " + (place / "review.txt").string() + " x\n";
  }
  install("claude", scenario + "write ./review.txt x\nout DONE\nhang\n");
  const std::string id = text_of(ok("start_review_session", start_args()), "id");
  const fs::path checkout = folder(id) / "repo-RVS";
  ASSERT_TRUE(eventually([&] { return fs::exists(checkout / "review.txt"); })) << fake_log("claude");
  for (const auto& place : others) {
    EXPECT_FALSE(fs::exists(place / "review.txt")) << place;
  }
}

TEST_F(ReviewSessionStart, IntoReusesALiveSessionOfTheSameSubjectOnly) {
  commit_on_task();
  install("claude", "out READY\nhang\n");
  const std::string first = text_of(ok("start_review_session", start_args()), "id");
  // The live session's own output goes on arriving on its reader thread; what a second start must
  // not send is a notice of a session started or changed.
  const auto changes = [&] {
    const auto& all = shell_.emitted();
    return std::count_if(all.begin(), all.end(), [](const auto& e) { return e.event == "review-session://changed"; });
  };
  const auto sent = changes();
  const auto again = ok("start_review_session", start_args(R"(,"into":)" + quote(first)));
  EXPECT_EQ(text_of(again, "id"), first);
  EXPECT_EQ(changes(), sent) << "a reused session sends nothing";

  const auto other_task = task(project_, "Another");
  calvorine_machine::mcp::review::ReviewEntry stray;
  auto binding = std::make_shared<calvorine_machine::mcp::review::ReviewBinding>();
  binding->project = project_;
  binding->subject = calvorine_core::domain::ChangesSubject{calvorine_core::domain::ChangesSubject::Task{other_task}};
  stray.binding = binding;
  calvorine_machine::mcp::review::sessions_of(state_->mcp())->insert("stray", stray);
  const std::string second = text_of(ok("start_review_session", start_args(R"(,"into":"stray")")), "id");
  EXPECT_NE(second, first);
  EXPECT_NE(second, "stray");
  const std::string third = text_of(ok("start_review_session", start_args(R"(,"into":"gone")")), "id");
  EXPECT_NE(third, second);
  (void)calvorine_machine::mcp::review::sessions_of(state_->mcp())->take("stray");
  const auto listed = ok("review_sessions_for", start_args());
  EXPECT_EQ(listed.as_array().size(), 3u);
}

TEST_F(ReviewSessionStart, ChangesWithNoBranchHereLeaveNothingBehind) {
  install("claude", "out READY\nhang\n");
  EXPECT_EQ(refusal("start_review_session", start_args()),
            "these Changes have no branch on this machine to review \u2014 a Review Session reads the branch in a "
            "worktree of its own, so it needs the machine with the repo");
  const auto root = fs::path(*calvorine_lib::store::registry::data_dir()) / "review-worktrees";
  EXPECT_TRUE(!fs::exists(root) || fs::is_empty(root));
  EXPECT_TRUE(calvorine_machine::mcp::review::sessions_of(state_->mcp())->ids().empty());
  EXPECT_EQ(refusal("start_review_session", R"({"projectId":)" + quote(project_) +
                                                R"(,"subject":{"kind":"task","id":"missing"}})"),
            "task not found: missing");
}

// Ending a session keeps what its conversation cost, keeps its transcript only while transcripts
// are kept, and leaves nothing of the agent running, not even a child that ignores hang-ups.
TEST_F(ReviewSessionStart, EndingASessionKeepsItsUsageItsTranscriptWhenAskedAndEndsItsProcesses) {
  namespace transcripts = calvorine_machine::store::transcripts;
  namespace session_store = calvorine_machine::session_store;
  commit_on_task();
  const auto home = calvorine_machine::harness::driver(calvorine_machine::harness::HarnessId::Claude).default_config_home();
  ASSERT_TRUE(home);
  const calvorine_core::store::paths::DataDir dir(*calvorine_lib::store::registry::data_dir());
  struct Case {
    const char* stored;
    bool archived;
  };
  for (const Case c : {Case{"true", true}, Case{"false", false}, Case{"TRUE", false}}) {
    SCOPED_TRACE(c.stored);
    auto set = state_->with_registry([&](calvorine_lib::store::Registry& r) {
      return calvorine_lib::store::registry::set_app_setting(r.connection(), "store_transcripts", c.stored);
    });
    ASSERT_TRUE(set);
    const auto pid_file = root_ / ("grandchild-" + std::string(c.stored));
    install("claude", "out READY\ngrandchild " + pid_file.string() + "\nhang\n");
    const std::string id = text_of(ok("start_review_session", start_args()), "id");
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
    const pid_t grandchild = numbered_here(pid_file);
    ASSERT_GT(grandchild, 1) << "no process here is the agent's child " << std::ifstream(pid_file).rdbuf();
    const auto entry = calvorine_machine::mcp::review::sessions_of(state_->mcp())->get(id);
    ASSERT_TRUE(entry);
    ASSERT_FALSE(entry->conversation.empty());
    // The conversation's transcript as the agent program leaves it.
    const auto folder = *home / "projects" / "-review";
    fs::create_directories(folder);
    std::ofstream(folder / (entry->conversation + ".jsonl"))
        << R"({"uuid":"a1","type":"assistant","message":{"id":"m1","model":"claude-opus","role":"assistant",)"
           R"("content":[{"type":"text","text":"Looks fine"}],"usage":{"input_tokens":10,"output_tokens":5,)"
           R"("cache_creation_input_tokens":0,"cache_read_input_tokens":100}}})"
        << "\n";

    EXPECT_TRUE(ok("stop_review_session", R"({"id":)" + quote(id) + "}").as_bool());
    const auto usage = transcripts::read_usage(dir, project_, entry->conversation);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].first, "claude-opus");
    EXPECT_EQ(usage[0].second.input_tokens, 10u);
    EXPECT_EQ(usage[0].second.cache_read_tokens, 100u);
    const auto archive = session_store::transcripts::read_archive(dir, project_, entry->conversation);
    EXPECT_EQ(archive.has_value(), c.archived);
    if (archive) {
      EXPECT_NE(archive->find("Looks fine"), std::string::npos);
    }
    // Gone, or a zombie left for whoever adopted it.
    EXPECT_TRUE(eventually([&] {
      const auto stat = calvorine_machine::test_proc::stat_of(grandchild);
      return !stat || stat->state == 'Z';
    })) << "the agent's child " << grandchild << " outlived the session";
    ASSERT_EQ(ok("review_session_output", R"({"id":)" + quote(id) + "}").as_string(), "");
  }
}

TEST_F(ReviewSessionStart, StoppingTheTasksAiReviewEndsItsReviewSessionsWhenTheProjectIsNamed) {
  commit_on_task();
  const std::string id = text_of(ok("start_review_session", start_args()), "id");
  const auto registry = calvorine_machine::mcp::review::sessions_of(state_->mcp());
  ASSERT_TRUE(registry->get(id));
  ASSERT_TRUE(fs::exists(folder(id)));
  const auto sent_before = shell_.emitted().size();
  // Without the project the sessions are not looked for: nothing runs, nothing ends.
  EXPECT_FALSE(ok("stop_ai_review", R"({"taskId":)" + quote(task_) + "}").as_bool());
  EXPECT_TRUE(registry->get(id));

  EXPECT_TRUE(ok("stop_ai_review", task_args()).as_bool());
  EXPECT_TRUE(eventually([&] {
    const auto sent = shell_.emitted();
    for (std::size_t i = sent_before; i < sent.size(); ++i) {
      const auto* ended = sent[i].payload.find("id");
      if (sent[i].event == "review-session://ended" && ended != nullptr && ended->is_string() &&
          ended->as_string() == id) {
        return true;
      }
    }
    return false;
  }, std::chrono::seconds(60)));
  EXPECT_FALSE(registry->get(id));
  EXPECT_FALSE(fs::exists(folder(id)));
  EXPECT_FALSE(state_->review_sessions().is_running(id));
}

}  // namespace
