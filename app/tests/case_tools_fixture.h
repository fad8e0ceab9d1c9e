// A task with a workspace of real git repositories for the Case and fix-report tool tests: a data
// directory of its own, the project's ledger, a tool host that serves the project and records what
// it was told, and helpers that commit files at known tips. Test-thread only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cross_project/references.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "git_fixture.h"
#include "json/source.h"
#include "json/write.h"
#include "attachments/attachments.h"
#include "mcp/tool_host.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"

namespace calvorine_test {

namespace fs = std::filesystem;
namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
using calvorine_core::json::Value;
using calvorine_core::store::StoreError;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Serves one project; everything else answers empty.
class CaseHost : public calvorine_machine::mcp::ToolHost {
 public:
  CaseHost(fs::path data, calvorine_machine::project::Project project) : data_(std::move(data)), project_(std::move(project)) {}

  // Opens the ledger under this host's own data directory for whatever id is asked, without
  // comparing it with the project served. The counter goes up before the attempt, so failed opens
  // are counted too.
  std::expected<calvorine_core::store::sqlite::Connection, StoreError> open_ledger(const std::string& id) override {
    ++ledgers_opened;
    return events::open_in(calvorine_core::store::paths::DataDir(data_), id);
  }
  std::expected<calvorine_machine::project::Project, StoreError> project(const std::string& id) override {
    // An unknown id is an error rather than an empty project, so a tool that asks for the wrong
    // project fails visibly.
    if (id != project_.id) return std::unexpected(StoreError::project_not_found(id));
    return project_;
  }
  std::expected<std::string, StoreError> resolve_base_branch(const domain::Task&, const std::string&,
                                                             const std::string&) override {
    // Matches the branch that `worktree` creates in its repositories.
    return std::string("main");
  }
  std::expected<calvorine_machine::project::RepoProvisioning, StoreError> repo_provisioning(const std::string&,
                                                                                                const std::string&) override {
    return calvorine_machine::project::RepoProvisioning{};
  }
  std::vector<calvorine_machine::project::EnvVar> repo_env(const std::string&, const std::string&) override {
    return {};
  }
  // Hands over to the real staging function instead of faking a result, so a filing with
  // screenshots produces real attachments and a bad file gives the real error.
  std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(
      const std::string& project_id, const std::string& task_id, const std::filesystem::path& source,
      std::int64_t at, std::uint64_t limit) override {
    return calvorine_lib::commands::stage_file(project_id, task_id, source, at, limit);
  }
  std::shared_ptr<calvorine_machine::replica::Replica> replica() override { return nullptr; }
  void note_index_call(const TaskScope&, std::string_view) override {}
  // Keeps the task ids in the order of the calls, repeats included, and drops the project id.
  void task_updated(const std::string&, const std::string& task_id) override { updated.push_back(task_id); }
  void project_config_updated(const std::string&) override { ++project_updates; }
  void chat_changes(const std::string&, const std::string&) override {}
  void session_should_stop(const TaskScope&) override {}
  void session_should_park(const TaskScope&) override {}
  void progress_reported(const std::string&) override {}
  std::optional<std::string> take_ai_rebase(const std::string&) override { return std::nullopt; }
  // Refuses without asking, so a test cannot wait for an approval that nobody is there to give.
  calvorine_machine::mcp::CrossTaskAnswer ask_cross_task_write(const TaskScope&, const std::string&, const std::string&,
                                                               const std::string&) override {
    return calvorine_machine::mcp::CrossTaskAnswer::Denied;
  }
  bool cross_task_comments_need_approval() override { return false; }
  calvorine_machine::mcp::StartAnswer ask_to_start(const TaskScope&, const std::string&, const std::string&,
                                                   const std::string&) override {
    return calvorine_machine::mcp::StartAnswer::NobodyToAsk;
  }
  std::map<std::string, std::string> author_names(const std::string&, const std::vector<std::string>&) override {
    return {};
  }
  // Success with nothing inside: the reference is reported as naming no task, which a caller can
  // tell apart from a failed lookup.
  std::expected<std::optional<calvorine_machine::mcp::NamedTask>, StoreError> resolve_reference(const std::string&,
                                                                                                 const std::string&) override {
    return std::optional<calvorine_machine::mcp::NamedTask>();
  }
  std::optional<domain::Task> read_across_projects(const domain::ProjectTaskRef&) override { return std::nullopt; }
  // Reports success with empty text and creates nothing, as do the two dependency calls below.
  std::expected<std::string, StoreError> create_in_upstream(const TaskScope&, const std::string&, const std::string&,
                                                            const std::string&, bool) override {
    return std::string();
  }
  std::expected<std::string, StoreError> add_upstream_dependency(
      const calvorine_machine::mcp::TaskScope&, calvorine_core::store::sqlite::Connection&, const std::string&,
      const calvorine_core::domain::ProjectTaskRef&) override { return std::string(); }
  std::expected<std::string, StoreError> remove_upstream_dependency(
      const calvorine_machine::mcp::TaskScope&, calvorine_core::store::sqlite::Connection&, const std::string&,
      const calvorine_core::domain::ProjectTaskRef&) override { return std::string(); }

  std::vector<std::string> updated;
  int project_updates = 0;
  // Lets a test count how often a tool opened the ledger through the host. The fixture's own
  // `ledger()` does not go through here and is not counted.
  int ledgers_opened = 0;

 private:
  fs::path data_;
  calvorine_machine::project::Project project_;
};

// Joins a task in a fresh ledger, a workspace on disk and a host that serves both. SetUp has to
// finish before the helpers are used, since they rely on the ids and paths it fills in. A derived
// fixture calls this SetUp first and then adds its repositories.
class CaseToolsTest : public GitFixture {
 protected:
  void SetUp() override {
    // Runs first because the paths below are built on `root_`.
    GitFixture::SetUp();
    data_ = root_ / "data";
    fs::create_directories(data_);
    ::setenv("CALVORINE_DATA_DIR", data_.c_str(), 1);
    task_id_ = domain::Event::new_id();
    // Worktrees are found under the task's id in the data directory. Removing this directory
    // leaves the task with no worktree to check evidence against.
    workspace_ = data_ / "workspaces" / task_id_;
    fs::create_directories(workspace_);
    project_.id = domain::Event::new_id();
    project_.name = "Voyager";
    project_.key = "VOQ";
    // Only the last component of a project's repository path names its worktree.
    project_.repo_paths = {"/src/checkouts/api", "/src/checkouts/web"};
    // Built here and not as a plain member because it needs the finished project. The host gets
    // its own copy, so later changes to `project_` do not reach it.
    host_.emplace(data_, project_);
    scope_ = TaskScope{project_.id, task_id_, std::nullopt, SessionKind::Coding};
    auto conn = ledger();
    // Dated 1000, while `append` starts from 2001, so the task's creation is older than whatever a
    // test adds.
    ASSERT_TRUE(events::append_event(conn, task_id_, domain::Actor::user(),
                                     domain::payload::TaskCreated{1, "Tidy the parser", std::nullopt, std::nullopt}, 1000));
  }
  // The environment belongs to the whole process, so the variable is cleared to keep this test's
  // data directory from reaching the next test.
  void TearDown() override {
    ::unsetenv("CALVORINE_DATA_DIR");
    GitFixture::TearDown();
  }

  // Opens a new connection on each call, which the caller owns. The error is read in the streamed
  // message, which gtest evaluates only when the check fails; on a successful open there is no
  // error to read.
  calvorine_core::store::sqlite::Connection ledger() {
    auto conn = events::open_in(calvorine_core::store::paths::DataDir(data_), project_.id);
    EXPECT_TRUE(conn) << conn.error().display();
    return std::move(*conn);
  }
  // Reads the task again from the ledger on each call. The result is a snapshot: events added
  // later do not show in it.
  domain::Task task() {
    auto conn = ledger();
    auto t = events::get_task(conn, task_id_);
    EXPECT_TRUE(t) << t.error().display();
    return *t;
  }
  // Adds an event as the user to this task's stream unless told otherwise; an empty `stream`
  // stands for the task. The clock is raised before use, so the events of one test get 2001, 2002
  // and so on.
  void append(const domain::EventPayload& p, domain::Actor actor = domain::Actor::user(), const std::string& stream = "") {
    auto conn = ledger();
    auto e = events::append_event(conn, stream.empty() ? task_id_ : stream, actor, p, ++clock_);
    ASSERT_TRUE(e) << e.error().display();
  }
  // workspace/<name>: a repository whose first commit holds `files`.
  fs::path worktree(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path dir = workspace_ / name;
    fs::create_directories(dir);
    // Naming the first branch keeps the result independent of the git settings on the machine.
    must(dir, {"init", "--quiet", "--initial-branch=main"});
    // With no files there is no commit, and HEAD names nothing until the first `put`.
    if (!files.empty()) put(dir, files, "first");
    return dir;
  }
  // Writes and commits the files; answers the new tip.
  std::string put(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files,
                  const std::string& message) {
    for (const auto& [path, body] : files) {
      fs::create_directories((dir / path).parent_path());
      // The stream is a temporary that closes at the end of the statement, so the content is on
      // disk before git adds it. Binary mode keeps the bytes as given, which the image needs.
      std::ofstream(dir / path, std::ios::binary) << body;
      must(dir, {"add", "--", path});
    }
    // The identity is passed along with the command, so no git configuration is needed. Git
    // refuses a commit without changes, so the files have to differ from the last commit.
    must(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", message});
    return must(dir, {"rev-parse", "HEAD"});
  }

 public:
  // Text that does not parse fails the test but still yields an empty value, so the test runs on
  // to its own checks.
  static Value args(const std::string& text) {
    auto v = calvorine_core::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
  }
  static std::string lines(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += "line " + std::to_string(i) + "\n";
    return out;
  }

 protected:
  fs::path data_;
  fs::path workspace_;
  std::string task_id_;
  calvorine_machine::project::Project project_;
  std::optional<CaseHost> host_;
  TaskScope scope_;
  std::int64_t clock_ = 2000;
};

}  // namespace calvorine_test
