// A running application for the task command tests: a temporary data directory, the registry
// with one project, the shared state registered, and calls through the command table that answer
// JSON or an error text. Test-only; one test thread (asynchronous commands run on the job pool).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "state/state.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"
#include "lib/app.h"
#include "bindings/commands_table.h"
#include "bindings/dispatch.h"
#include "lib/jobs.h"
#include "lib/process.h"
#include "shell/invocation.h"
#include "shell/recording_shell.h"
#include "store/events.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "strict_answer.h"

namespace calvorine_test {

namespace json = calvorine_core::json;

// Outcome of one command call. On failure the text is still JSON: a quoted string, which error()
// unquotes.
struct Answer {
  bool ok = false;
  std::string json;  // the result, or the error's JSON string
  // Parses again on each call and dereferences the result unchecked, so the text must be valid
  // JSON. The value is returned by value: a pointer taken from find() on the temporary is good
  // only until the end of that full expression.
  json::Value value() const { return *json::parse(json); }
  // The error text, unquoted.
  std::string error() const {
    auto v = json::parse(json);
    // Text that is not a JSON string comes back inside a marker, so a mismatch in a test prints
    // the raw answer instead of crashing.
    return (v && v->is_string()) ? v->as_string() : "<not an error text: " + json + ">";
  }
};

// GoogleTest builds a new fixture object for each test, so directories, registry and job pool are
// not shared. The data directory variable and the installed services are set for the whole
// process, which is why TearDown has to undo them.
class TaskCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/calvorine-taskcmd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("CALVORINE_DATA_DIR", (dir_ / "data").c_str(), 1);
    // open() takes no path; the directory reaches it through the environment, so the variable has
    // to be set first.
    auto reg = calvorine_lib::store::registry::open();
    ASSERT_TRUE(reg) << reg.error().display();
    reg_.emplace(std::move(*reg));
    // Tasks of this project are referred to by its key and their number, as in VOQ-1; the mention
    // test depends on this key.
    auto p = calvorine_lib::store::registry::create_project(reg_->connection(), "Voyager", "VOQ", {}, 1);
    ASSERT_TRUE(p) << p.error().display();
    project_ = p->id;
    // The earlier services are kept for TearDown, because the recording callbacks capture this
    // fixture and must not stay installed after it is gone.
    previous_services_ = calvorine_lib::commands::set_services(recording_services());
    state_ = std::make_unique<calvorine_lib::commands::AppState>();
    app_ = std::make_unique<calvorine_lib::App>(shell_, jobs_);
    app_->manage(*state_);
  }
  void TearDown() override {
    // Teardown order matters: the pool is shut down while the app, state and registry still exist,
    // then the services are put back, the app goes before the state it was given, and the registry
    // is closed before its directory is deleted.
    jobs_.shutdown();
    calvorine_lib::commands::set_services(previous_services_);
    app_.reset();
    state_.reset();
    reg_.reset();
    ::unsetenv("CALVORINE_DATA_DIR");
    // With an error code remove_all reports failure without throwing, so a leftover file does not
    // fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  calvorine_lib::commands::Services recording_services() {
    calvorine_lib::commands::Services s;
    // The callbacks receive string views, so emplace_back builds owned strings that stay readable
    // after the callback returns.
    s.notify_local_change = [this](std::string_view p) { sync_wakes.emplace_back(p); };
    s.nudge_tracker_push = [this](std::string_view, std::string_view t) { tracker_nudges.emplace_back(t); };
    return s;
  }

  // One call through the command table, waited for.
  Answer call(calvorine_lib::App& app, const std::string& command, const std::string& args_json) {
    // Shared between the invocation, which is moved into dispatch, and this function, which still
    // has to wait on it, since an asynchronous command may answer after dispatch has returned.
    auto slot = std::make_shared<calvorine_lib::shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs args;
    // The argument text is dereferenced without a check, so a test must pass well-formed JSON.
    args.value = *json::parse(args_json);
    calvorine_lib::shell::Invocation inv(command, std::move(args), "main", slot);
    const bool handled = calvorine_lib::dispatch::dispatch(app, calvorine_lib::command_table(), std::move(inv));
    slot->dispatched(handled);
    auto out = slot->wait();
    // The inner quotes keep this text a JSON string, so error() yields <no answer>.
    if (!out.answer) return Answer{false, "\"<no answer>\""};
    expect_strict_json(command, out.answer->json);
    return Answer{out.answer->ok, out.answer->json};
  }
  Answer call(const std::string& command, const std::string& args_json) { return call(*app_, command, args_json); }

  // The call must succeed; its value.
  json::Value ok(const std::string& command, const std::string& args_json) {
    Answer a = call(command, args_json);
    // EXPECT is used because ASSERT needs a function returning void. After a failure the test
    // continues with a default value.
    EXPECT_TRUE(a.ok) << command << " " << args_json << " -> " << a.json;
    if (!a.ok) return json::Value();
    return a.value();
  }
  // The call must fail; its error text.
  std::string refused(const std::string& command, const std::string& args_json) {
    Answer a = call(command, args_json);
    EXPECT_FALSE(a.ok) << command << " " << args_json << " -> " << a.json;
    return a.error();
  }

  // P and PT give fragments without braces, so a test can append more keys: "{" + PT("x") + "}"
  // becomes an object with projectId and taskId. The ids go in unescaped; free text belongs in
  // q().
  std::string P() const { return "\"projectId\":\"" + project_ + "\""; }
  std::string PT(const std::string& task) const { return P() + ",\"taskId\":\"" + task + "\""; }
  static std::string q(const std::string& s) {
    std::string out;
    json::write_string(out, s);
    return out;
  }

  // A new top-level task; its id.
  std::string new_task(const std::string& title = "A task") {
    auto v = ok("create_task", "{" + P() + ",\"title\":" + q(title) + "}");
    return v.is_object() ? v.find("id")->as_string() : std::string();
  }

  // The event types of a stream, from a connection of the test's own.
  std::vector<std::string> event_types(const std::string& stream) {
    // Opens the same data directory that SetUp put in the environment, so the check reads what was
    // stored and not the app's memory.
    auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
    EXPECT_TRUE(conn);
    auto evs = calvorine_core::store::events::load_task_events(*conn, stream);
    std::vector<std::string> out;
    for (const auto& e : *evs) out.emplace_back(e.payload.type_name());
    return out;
  }
  std::vector<calvorine_core::domain::Event> events_of(const std::string& stream) {
    auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
    return *calvorine_core::store::events::load_task_events(*conn, stream);
  }

  // Runs on the registry's connection, not on the project's event store.
  void exec(const std::string& sql) {
    auto r = reg_->connection().exec(sql);
    ASSERT_TRUE(r) << r.error().display();
  }

  // A repository with one commit holding `files` (name, text).
  std::string make_repo(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const auto path = dir_ / name;
    std::filesystem::create_directories(path);
    // Just the repository directory itself is created, so the names must be plain file names
    // without subdirectories.
    for (const auto& [f, text] : files) std::ofstream(path / f) << text;
    // The identity is passed on the command line, so the commit works on a machine without a git
    // configuration.
    for (std::vector<std::string> argv : {std::vector<std::string>{"git", "init", "-q"},
                                          {"git", "add", "-A"},
                                          {"git", "-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", "x"}}) {
      calvorine_lib::process::Command c;
      c.argv = argv;
      c.cwd = path.string();
      auto out = calvorine_lib::process::run(c);
      EXPECT_TRUE(out && out->success()) << argv[1] << (out ? out->err : out.error().message());
    }
    return path.string();
  }
  // Adds the repositories to the test's project.
  void add_repos(const std::vector<std::string>& paths) {
    auto r = calvorine_lib::store::registry::add_project_repos(reg_->connection(), project_, paths);
    ASSERT_TRUE(r) << r.error().display();
  }

  std::filesystem::path dir_;
  std::optional<calvorine_lib::store::Registry> reg_;
  std::string project_;
  // The app is built on the shell and the pool, so both are declared before it and are destroyed
  // after it.
  calvorine_lib::shell::RecordingShell shell_;
  calvorine_lib::JobPool jobs_;
  std::unique_ptr<calvorine_lib::commands::AppState> state_;
  std::unique_ptr<calvorine_lib::App> app_;
  calvorine_lib::commands::Services previous_services_;
  std::vector<std::string> sync_wakes;
  std::vector<std::string> tracker_nudges;
};

}  // namespace calvorine_test
