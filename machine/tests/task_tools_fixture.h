// A fake tool host over real ledgers in a temporary data directory, for the task tool tests: it
// records what the tools tell it and answers the person's questions as the test says. One test thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/actor.h"
#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "mcp/named_task.h"
#include "mcp/tool_host.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "store/staged.h"
#include "task_tools/dispatch.h"

namespace calvorine_test {

namespace json = calvorine_core::json;
namespace mcp = calvorine_machine::mcp;
namespace tools = calvorine_machine::mcp::tools;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Task;
using calvorine_core::store::StoreError;
using mcp::SessionKind;
using mcp::TaskScope;

// The public fields are both script and log: a test sets the canned answers before a call and
// reads the recordings after it. Answers do not depend on the question, so a test that needs two
// different answers must change the field between calls. What a tool writes goes to the real
// ledger under `data`, where the test checks it through its own connection.
class FakeHost : public mcp::ToolHost {
 public:
  // Must be set before the first open_ledger. Two hosts given the same folder work on the same
  // ledgers.
  std::filesystem::path data;
  calvorine_machine::project::Project project_record;
  // Makes project() fail even for the id it would otherwise answer.
  bool project_fails = false;
  // Questions and notices, in order.
  std::vector<std::string> cross_task_asks;  // "tool|intent|target"
  // By default nobody consents; a test that wants a write let through has to set the answer first.
  mcp::CrossTaskAnswer cross_task_answer = mcp::CrossTaskAnswer::Unanswered;
  std::vector<std::string> start_asks;  // target task ids
  mcp::StartAnswer start_answer = mcp::StartAnswer::NobodyToAsk;
  bool comments_need_approval = false;
  std::vector<std::string> updated;       // task ids
  std::vector<std::string> chat_changed;  // chat session ids
  std::vector<std::string> index_calls;
  int stops = 0;
  int parks = 0;
  std::vector<std::string> progress;
  // Good for one take. A test sees that a tool took it by finding the field empty afterwards.
  std::optional<std::string> ai_rebase;
  std::map<std::string, std::string> names;
  // One entry per author_names call, holding the ids just as the tool passed them, duplicates
  // included.
  std::vector<std::vector<std::string>> name_asks;
  std::optional<calvorine_machine::mcp::NamedTask> reference;
  // Wins over `reference`. With both empty the lookup succeeds and finds nothing, which is a
  // different result from an error.
  std::optional<StoreError> reference_error;
  std::optional<Task> across;
  std::vector<std::string> upstream_calls;
  // Given for every task and repository, whether or not the repository has such a branch, so a
  // made-up name here makes git lookups fail.
  std::string base_branch = "main";

  std::expected<calvorine_core::store::sqlite::Connection, StoreError> open_ledger(const std::string& project_id) override {
    // Opens a connection of its own at each call, so a tool does not share the fixture's `conn`;
    // the two meet in the ledger's file.
    return events::open_in(calvorine_core::store::paths::DataDir(data), project_id);
  }
  std::expected<calvorine_machine::project::Project, StoreError> project(const std::string& id) override {
    if (project_fails || id != project_record.id) return std::unexpected(StoreError::other("project not found: " + id));
    return project_record;
  }
  std::expected<std::string, StoreError> resolve_base_branch(const Task&, const std::string&, const std::string&) override {
    return base_branch;
  }
  std::expected<calvorine_machine::project::RepoProvisioning, StoreError> repo_provisioning(
      const std::string&, const std::string&) override {
    return calvorine_machine::project::RepoProvisioning{};
  }
  std::vector<calvorine_machine::project::EnvVar> repo_env(const std::string&, const std::string&) override {
    return {};
  }
  // The task tools attach no files.
  std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(const std::string&, const std::string&,
                                                                                const std::filesystem::path&,
                                                                                std::int64_t, std::uint64_t) override {
    return std::unexpected(StoreError::other("this host keeps no attachments"));
  }
  std::shared_ptr<calvorine_machine::replica::Replica> replica() override { return nullptr; }
  void note_index_call(const TaskScope&, std::string_view tool) override { index_calls.emplace_back(tool); }
  void task_updated(const std::string&, const std::string& task_id) override { updated.push_back(task_id); }
  void project_config_updated(const std::string&) override {}
  void chat_changes(const std::string&, const std::string& chat) override { chat_changed.push_back(chat); }
  void session_should_stop(const TaskScope&) override { ++stops; }
  void session_should_park(const TaskScope&) override { ++parks; }
  void progress_reported(const std::string& task_id) override { progress.push_back(task_id); }
  // The exchange empties the field as it returns the value, so a second take gets nothing.
  std::optional<std::string> take_ai_rebase(const std::string&) override { return std::exchange(ai_rebase, std::nullopt); }
  mcp::CrossTaskAnswer ask_cross_task_write(const TaskScope&, const std::string& tool, const std::string& intent,
                                            const std::string& target) override {
    // Recorded before the answer is given, so a refused question is logged as well.
    cross_task_asks.push_back(tool + "|" + intent + "|" + target);
    return cross_task_answer;
  }
  bool cross_task_comments_need_approval() override { return comments_need_approval; }
  mcp::StartAnswer ask_to_start(const TaskScope&, const std::string& target, const std::string&,
                                const std::string&) override {
    start_asks.push_back(target);
    return start_answer;
  }
  std::map<std::string, std::string> author_names(const std::string&, const std::vector<std::string>& ids) override {
    name_asks.push_back(ids);
    // Returns the whole map whatever ids were asked for; an id without a name is one the map
    // lacks.
    return names;
  }
  std::expected<std::optional<calvorine_machine::mcp::NamedTask>, StoreError> resolve_reference(
      const std::string&, const std::string&) override {
    if (reference_error) return std::unexpected(*reference_error);
    return reference;
  }
  std::optional<Task> read_across_projects(const calvorine_core::domain::ProjectTaskRef&) override { return across; }
  std::expected<std::string, StoreError> create_in_upstream(const TaskScope&, const std::string& upstream,
                                                            const std::string& title, const std::string&,
                                                            bool wait) override {
    // A call reads like "create|up-proj|Title|nowait". The text after the title is not recorded.
    upstream_calls.push_back("create|" + upstream + "|" + title + "|" + (wait ? "wait" : "nowait"));
    return std::string("filed upstream");
  }
  // Names what the tool handed over: the waiting task and the other project's task.
  std::expected<std::string, StoreError> add_upstream_dependency(
      const TaskScope&, calvorine_core::store::sqlite::Connection&, const std::string& dependent,
      const calvorine_core::domain::ProjectTaskRef& upstream) override {
    // For a task t1 waiting on task t9 of project p this records "add_dependency|t1|p/t9".
    upstream_calls.push_back("add_dependency|" + dependent + "|" + upstream.project + "/" + upstream.task_id);
    return std::string("upstream added");
  }
  std::expected<std::string, StoreError> remove_upstream_dependency(
      const TaskScope&, calvorine_core::store::sqlite::Connection&, const std::string& dependent,
      const calvorine_core::domain::ProjectTaskRef& upstream) override {
    upstream_calls.push_back("remove_dependency|" + dependent + "|" + upstream.project + "/" + upstream.task_id);
    return std::string("upstream removed");
  }
};

// Gives each test a ledger in a directory of its own and clears the process-wide state the tools
// use: the data directory variable, the routes and the neighbours. Tests arrange events through
// `conn`, act through call(), then read the ledger back.
class TaskToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/calvorine-tasktools-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // One level down, which leaves the rest of the directory for things such as the tests' git
    // repositories.
    host.data = dir_ / "data";
    ::setenv("CALVORINE_DATA_DIR", host.data.c_str(), 1);
    // Must match the id used by open_ledger below and by scope(), since project() refuses any
    // other.
    host.project_record.id = "proj-1";
    host.project_record.key = "VOQ";
    host.project_record.name = "Voyager";
    auto c = host.open_ledger("proj-1");
    ASSERT_TRUE(c) << c.error().display();
    // Held in an optional so that TearDown can close it at a chosen moment.
    conn.emplace(std::move(*c));
    tools::clear_routes();
    tools::set_neighbours({});
  }
  void TearDown() override {
    // Neighbours may capture a test's locals by reference, so they must not outlive the test and
    // be called from the next one.
    tools::clear_routes();
    tools::set_neighbours({});
    // Close the ledger before its files are deleted. This also runs after a SetUp that failed
    // early, when there may be no connection to close.
    conn.reset();
    ::unsetenv("CALVORINE_DATA_DIR");
    std::error_code ec;
    // The error_code form does not throw for a file system error, so a leftover directory does not
    // fail the test.
    std::filesystem::remove_all(dir_, ec);
  }

  // A task made by the person, optionally under a parent.
  Task make(const std::string& title, std::optional<std::string> parent = std::nullopt) {
    auto t = events::create_task(*conn, Actor::user(), title, parent, std::nullopt, 1000);
    EXPECT_TRUE(t) << t.error().display();
    return t->task;
  }
  template <class P>
  void append(const std::string& task_id, P payload, Actor actor = Actor::user()) {
    // The ASSERT below returns from this helper only; the calling test goes on after a failed
    // append.
    auto e = events::append_event(*conn, task_id, actor, payload, 2000);
    ASSERT_TRUE(e) << e.error().display();
  }
  Task read(const std::string& id) {
    auto t = events::get_task(*conn, id);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A failed read
    // gives a default Task.
    EXPECT_TRUE(t) << t.error().display();
    return t ? *t : Task{};
  }
  std::size_t event_count(const std::string& id) {
    auto e = events::list_events(*conn, id);
    // A list that cannot be read counts as 0, so compare counts taken before and after a call.
    return e ? e->size() : 0;
  }
  TaskScope scope(const std::string& task_id, SessionKind kind = SessionKind::Coding) {
    // The task id is not looked up here, which lets chat tests pass a made-up one such as "chat".
    return TaskScope{"proj-1", task_id, std::nullopt, kind};
  }
  // The text must be valid JSON, because the parse result is used unchecked.
  static json::Value args(std::string_view text) { return *json::parse(text); }

  // One tools/call: the reply text, or "ERR: " and the error's display text.
  std::string call(const TaskScope& s, std::string_view name, std::string_view arguments = "{}",
                   tools::Extension extension = {}) {
    json::Value params = json::Value(json::Object{});
    params.set("name", json::Value(name));
    params.set("arguments", args(arguments));
    return call_params(s, params, std::move(extension));
  }
  std::string call_params(const TaskScope& s, const json::Value& params, tools::Extension extension = {}) {
    // Turns the result into one string that a test can compare whole. A success must hold exactly
    // one content item of type "text"; another shape becomes a marker such as "<bad item>", which
    // then shows up in the failed comparison.
    auto r = tools::call(host, s, params, std::move(extension));
    if (!r) return "ERR: " + r.error().display();
    const json::Value* content = r->find("content");
    if (content == nullptr || !content->is_array() || content->as_array().size() != 1) return "<bad result>";
    const json::Value* text = content->as_array()[0].find("text");
    const json::Value* type = content->as_array()[0].find("type");
    if (text == nullptr || type == nullptr || type->as_string() != "text") return "<bad item>";
    return text->as_string();
  }

  std::filesystem::path dir_;
  FakeHost host;
  std::optional<calvorine_core::store::sqlite::Connection> conn;
};

}  // namespace calvorine_test
