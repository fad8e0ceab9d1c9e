// A running application for command tests: a fresh data directory, the one application state,
// the real command table, and helpers for git repositories, projects and tasks. Test-only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "state/state.h"
#include "json/codec.h"
#include "lib/app.h"
#include "bindings/commands_table.h"
#include "bindings/dispatch.h"
#include "lib/jobs.h"
#include "lib/process.h"
#include "shell/invocation.h"
#include "shell/recording_shell.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "strict_answer.h"

namespace calvorine_test {

namespace json = calvorine_core::json;

// Runs commands the way the page does, as a name and JSON text, against an application built
// afresh for each test in its own temporary directory. Calls go through dispatch and the command
// table, and an answer slot brings back the result, which ok and refusal unwrap into a value or a
// text. Other helpers skip the commands and write to the registry or a project's ledger through
// state_, so a test can set up what no command offers. Both routes share one AppState, so a
// command sees what a helper wrote. Helpers that return a value report failures without stopping
// the test.
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-links-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal. A failure here ends SetUp, and gtest then skips the test body but
    // still runs TearDown.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("CALVORINE_DATA_DIR", (root_ / "data").c_str(), 1);
    // Built only after the data directory variable is set, so nothing the application or its state
    // opens can miss it.
    app_ = std::make_unique<calvorine_lib::App>(shell_, jobs_);
    state_ = std::make_unique<calvorine_lib::commands::AppState>();
    // The fixture keeps owning the state, which is why TearDown must release the application
    // first.
    app_->manage(*state_);
  }
  void TearDown() override {
    // Order matters: the jobs stop while the application and state still exist, then the
    // application goes before the state it manages, and the files go last.
    jobs_.shutdown();
    app_.reset();
    state_.reset();
    ::unsetenv("CALVORINE_DATA_DIR");
    std::error_code ec;
    // The error_code overload does not throw, so leftovers in the temporary directory cannot fail
    // a test.
    std::filesystem::remove_all(root_, ec);
  }

  // The answer of one call through the command table.
  calvorine_lib::shell::Answer call_on(calvorine_lib::App& app, const std::string& name, const std::string& args) {
    auto parsed = json::parse(args);
    // EXPECT, because gtest's ASSERT macros return without a value and only compile in void
    // functions. Bad JSON is reported and the call goes on with a default value.
    EXPECT_TRUE(parsed) << args;
    auto slot = std::make_shared<calvorine_lib::shell::AnswerSlot>();
    calvorine_core::domain::CommandArgs a;
    a.value = parsed ? *parsed : json::Value();
    calvorine_lib::shell::Invocation inv(name, std::move(a), "main", slot);
    inv.keep_args_text(args);  // as the shell keeps the page's text
    const bool handled = calvorine_lib::dispatch::dispatch(app, calvorine_lib::command_table(), std::move(inv));
    slot->dispatched(handled);
    auto out = slot->wait();
    EXPECT_TRUE(out.answer.has_value()) << name << " gave no answer";
    if (out.answer) expect_strict_json(name, out.answer->json);
    // A missing answer turns into a failed one, so ok reports it again while refusal gets text
    // that is not JSON.
    return out.answer.value_or(calvorine_lib::shell::Answer{false, "<none>"});
  }
  calvorine_lib::shell::Answer call(const std::string& name, const std::string& args = "{}") {
    return call_on(*app_, name, args);
  }
  // A successful answer's JSON value.
  json::Value ok(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " failed: " << a.json;
    auto v = json::parse(a.json);
    EXPECT_TRUE(v) << a.json;
    return v ? *v : json::Value();
  }
  // A refusal's text.
  std::string refusal(const std::string& name, const std::string& args) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " succeeded: " << a.json;
    // A refusal is itself a JSON string; decoding it lets tests compare plain text. Anything else
    // comes back wrapped in a marker that shows up in the failed comparison.
    auto v = json::from_text<std::string>(a.json);
    return v ? *v : "<not a string: " + a.json + ">";
  }

  // The result includes the surrounding quotes and escapes, so callers splice it into raw JSON
  // without adding their own.
  static std::string quote(const std::string& s) { return json::to_text(s); }
  static std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    if (f == nullptr || !f->is_string()) return "<none>";
    return f->as_string();
  }

  // A git repository with one commit, in a fresh folder under the test's root.
  std::string git_repo(const std::string& name, bool commit = true) {
    const auto dir = root_ / "repos" / name;
    std::filesystem::create_directories(dir);
    // Naming the branch keeps the result independent of the machine's git configuration.
    run_git(dir, {"init", "--quiet", "--initial-branch=main"});
    if (commit) {
      std::ofstream(dir / "README.md") << "hello\n";
      run_git(dir, {"add", "README.md"});
      // The identity is passed for this one command, so the commit works where git has no user
      // configured.
      run_git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "first"});
    }
    return dir.string();
  }
  void run_git(const std::filesystem::path& dir, std::vector<std::string> args) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"git"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.cwd = dir.string();
    auto out = calvorine_lib::process::run(cmd);
    // Shows git's own error output when it ran and failed, and the launch error when it could not
    // run. The ASSERT leaves only this helper; the caller continues.
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
  }

  // What a git command printed, line ends cut; a failing command fails the test.
  std::string git_out(const std::filesystem::path& dir, std::vector<std::string> args) {
    calvorine_lib::process::Command cmd;
    cmd.argv = {"git"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.cwd = dir.string();
    auto out = calvorine_lib::process::run(cmd);
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
    std::string s = out ? out->out : std::string();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // Writes `file` and commits it.
  void commit(const std::filesystem::path& dir, const std::string& file) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // git add. The content depends only on the name, so committing the same unchanged file twice
    // fails with nothing to commit.
    std::ofstream(dir / file) << file << "\n";
    run_git(dir, {"add", file});
    run_git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", file});
  }
  // Creates a project through the command and answers its id.
  std::string project(const std::string& name, const std::string& key) {
    auto v = ok("create_project", R"({"name":)" + quote(name) + R"(,"key":)" + quote(key) + R"(,"repoPaths":[]})");
    return text_of(v, "id");
  }
  // Binds the project to a cloud project, as the cloud link would.
  void bind_to_cloud(const std::string& project_id, const std::string& cloud_id) {
    // The return type is spelled out because the CV_TRY macros leave the lambda early with an
    // error. An UPDATE that matches no row still succeeds in SQLite, so a wrong project id goes
    // unnoticed here.
    auto r = state_->with_registry([&](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
      auto stmt = CV_TRY(reg.connection().prepare(
          "UPDATE projects SET cloud_project_id = ?2, cloud_server_url = 'https://cloud.example' WHERE id = ?1"));
      CV_TRY_VOID(stmt.bind(1, project_id));
      CV_TRY_VOID(stmt.bind(2, cloud_id));
      CV_TRY(stmt.step());
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  // A task created straight in the ledger; its id.
  std::string task(const std::string& project_id, const std::string& title,
                   std::optional<std::string> parent = std::nullopt) {
    auto r = state_->with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::create_task(c, calvorine_core::domain::Actor::user(), title, parent,
                                                        std::nullopt, 1000);
    });
    EXPECT_TRUE(r) << r.error().display();
    // On failure the id is empty and the test continues, so later errors may only be a consequence
    // of this one.
    return r ? r->task.id : std::string();
  }
  calvorine_core::domain::Task read_task(const std::string& project_id, const std::string& task_id) {
    auto r = state_->with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::get_task(c, task_id);
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : calvorine_core::domain::Task{};
  }
  // Writes the event as the user without going through a command, so whatever a command would
  // check first does not apply.
  void append(const std::string& project_id, const std::string& task_id, calvorine_core::domain::EventPayload p) {
    auto r = state_->with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::append_event(c, task_id, calvorine_core::domain::Actor::user(), p, 2000);
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  std::vector<calvorine_core::domain::Event> events_of(const std::string& project_id, const std::string& task_id) {
    auto r = state_->with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
      return calvorine_core::store::events::load_task_events(c, task_id);
    });
    EXPECT_TRUE(r);
    return r ? *r : std::vector<calvorine_core::domain::Event>{};
  }

  std::filesystem::path root_;
  // The shell and the job pool are declared before the application built on them, so they are also
  // destroyed after it.
  calvorine_lib::shell::RecordingShell shell_;
  calvorine_lib::JobPool jobs_;
  std::unique_ptr<calvorine_lib::App> app_;
  std::unique_ptr<calvorine_lib::commands::AppState> state_;
};

}  // namespace calvorine_test
