// The calvorine program started on a data folder made by an earlier run and then damaged: a ledger
// removed or torn, the registry emptied, removed, damaged or not a database, the folder read-only or
// another user's. Each case checks what the person sees (the program's own commands, its standard
// error, its exit) and that nothing was written where the damage is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/circuit_copy.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/source.h"
#include "json/value.h"
#include "json/write.h"
#include "lib/process.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/sqlite.h"
#include "started_program.h"

namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace sqlite = calvorine_core::store::sqlite;
using namespace std::chrono_literals;

using calvorine_test::started::program_path;
using calvorine_test::started::read_file;
using calvorine_test::started::wait_until;

// SQLite's integrity check of a file, read-only.
bool integrity_ok(const fs::path& file) {
  sqlite::OpenOptions options;
  options.read_only = true;
  options.create = false;
  options.wal = false;
  auto db = sqlite::Connection::open(file.string(), options);
  if (!db) return false;
  auto stmt = db->prepare("PRAGMA integrity_check");
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto text = stmt->column_text(0);
  return text && *text == "ok";
}

struct Answer {
  bool ok = false;
  std::string body;
  // The refusal's text (a JSON string), or the body as it came.
  std::string text() const {
    auto v = json::parse(body);
    return v && v->is_string() ? v->as_string() : body;
  }
};

// One run of the program on `dir`, its standard error kept in a file beside the data folder; it is
// stopped with SIGTERM when it goes.
class Program {
 public:
  // `path` goes before the system's folders on the program's PATH; `prefix` is a wrapper command.
  Program(const fs::path& dir, std::vector<std::string> prefix = {}, const std::string& path = {}) {
    std::vector<std::string> env;
    if (!path.empty()) env.push_back("PATH=" + path + ":/usr/bin:/bin");
    run_ = calvorine_test::started::start(dir, dir.string() + ".stderr", env, prefix);
    serving_ = run_->open();
  }
  ~Program() { stop(); }

  bool serving() const { return serving_; }
  // The exit status once the program has ended by itself (it is waited for at most the deadline).
  std::optional<int> exit_status() {
    run_->wait_end();
    return run_->exit_code();
  }
  std::string output() const { return run_->output(); }
  pid_t program_pid() const { return run_->program_pid(); }
  std::optional<int> stop() { return run_->stop(); }

  Answer call(const std::string& command, const std::string& args = "{}") {
    if (!serving_) return {};
    const auto a = run_->call(command, args);
    return {a.ok, a.body};
  }

 private:
  std::unique_ptr<calvorine_test::started::Program> run_;
  bool serving_ = false;
};

class DamagedDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(program_path())) GTEST_SKIP() << "the program is not built next to the tests";
    char pattern[] = "/tmp/calvorine-damaged-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A first run makes a project with one task, and ends in order.
  void make_project(bool attach = false) {
    Program first(data_);
    ASSERT_TRUE(first.serving()) << first.output();
    const Answer made = first.call("create_project", R"({"name":"Orchard","key":"ORC","repoPaths":[]})");
    ASSERT_TRUE(made.ok) << made.body;
    auto project = json::parse(made.body);
    ASSERT_TRUE(project && project->find("id"));
    project_ = project->find("id")->as_string();
    const Answer task =
        first.call("create_task", R"({"projectId":")" + project_ + R"(","title":"Prune the pear trees"})");
    ASSERT_TRUE(task.ok) << task.body;
    task_ = json::parse(task.body)->find("id")->as_string();
    if (attach) {
      // "pruning plan" in base64.
      const Answer attached = first.call("attach_file_bytes", R"({"projectId":")" + project_ + R"(","taskId":")" +
                                                                   task_ + R"(","filename":"plan.txt","contents":"cHJ1bmluZyBwbGFu"})");
      ASSERT_TRUE(attached.ok) << attached.body;
    }
    ASSERT_EQ(first.stop(), 0) << first.output();
  }
  fs::path ledger() const { return data_ / "projects" / project_ / "calvorine.db"; }
  std::string shown_ledger() const { return "projects/" + project_ + "/calvorine.db"; }
  std::string project_args() const { return R"({"projectId":")" + project_ + R"("})"; }

  fs::path root_, data_;
  std::string project_, task_;
};

TEST_F(DamagedDataFolder, AMissingLedgerIsRefusedAndNeverMadeAgain) {
  make_project();
  ASSERT_FALSE(project_.empty());
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(ledger().string() + suffix);

  Program next(data_);
  ASSERT_TRUE(next.serving()) << next.output();
  const Answer listed = next.call("list_projects");
  ASSERT_TRUE(listed.ok) << listed.body;
  EXPECT_NE(listed.body.find(project_), std::string::npos) << listed.body;
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"list_tasks", project_args()},
           {"create_task", R"({"projectId":")" + project_ + R"(","title":"Into nothing"})"}}) {
    const Answer refused = next.call(command, args);
    EXPECT_FALSE(refused.ok) << command << ": " << refused.body;
    EXPECT_NE(refused.text().find("missing"), std::string::npos) << command << ": " << refused.body;
    EXPECT_NE(refused.text().find(shown_ledger()), std::string::npos) << command << ": " << refused.body;
  }
  EXPECT_EQ(next.stop(), 0);
  // Neither the start-up passes nor the commands made an empty ledger in its place.
  EXPECT_FALSE(fs::exists(ledger())) << next.output();

  // A new project still gets its ledger.
  Program again(data_);
  ASSERT_TRUE(again.serving()) << again.output();
  const Answer made = again.call("create_project", R"({"name":"Meadow","key":"MEA","repoPaths":[]})");
  ASSERT_TRUE(made.ok) << made.body;
  const std::string id = json::parse(made.body)->find("id")->as_string();
  EXPECT_TRUE(again.call("list_tasks", R"({"projectId":")" + id + R"("})").ok);
  EXPECT_TRUE(fs::exists(data_ / "projects" / id / "calvorine.db"));
}

TEST_F(DamagedDataFolder, ATornLedgerIsRefusedAndLeftAsItWas) {
  make_project();
  ASSERT_FALSE(project_.empty());
  ASSERT_FALSE(fs::exists(ledger().string() + "-wal") && fs::file_size(ledger().string() + "-wal") > 0);
  // Torn across a page, so that SQLite's own check finds it.
  fs::resize_file(ledger(), fs::file_size(ledger()) - 4096 - 7);
  ASSERT_FALSE(integrity_ok(ledger()));
  const std::string torn = read_file(ledger());

  Program next(data_);
  ASSERT_TRUE(next.serving()) << next.output();
  const Answer listed = next.call("list_projects");
  ASSERT_TRUE(listed.ok) << listed.body;
  EXPECT_NE(listed.body.find(project_), std::string::npos) << listed.body;
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"list_tasks", project_args()},
           {"create_task", R"({"projectId":")" + project_ + R"(","title":"Into the tear"})"}}) {
    const Answer refused = next.call(command, args);
    EXPECT_FALSE(refused.ok) << command << ": " << refused.body;
    EXPECT_NE(refused.text().find("damaged"), std::string::npos) << command << ": " << refused.body;
    EXPECT_NE(refused.text().find(shown_ledger()), std::string::npos) << command << ": " << refused.body;
  }
  EXPECT_EQ(next.stop(), 0);
  EXPECT_TRUE(read_file(ledger()) == torn) << "the torn ledger was written to";
  EXPECT_FALSE(fs::exists(ledger().string() + "-wal") && fs::file_size(ledger().string() + "-wal") > 0);
}

TEST_F(DamagedDataFolder, ARegistryMadeAnewOverLedgersSaysSoAndLeavesThem) {
  make_project();
  ASSERT_FALSE(project_.empty());
  const std::string kept = read_file(ledger());
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "registry removed" : "registry emptied");
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(data_ / (std::string("registry.db") + suffix));
    if (removed) {
      fs::remove(data_ / "registry.db");
    } else {
      std::ofstream(data_ / "registry.db", std::ios::trunc);
    }
    Program next(data_);
    ASSERT_TRUE(next.serving()) << next.output();
    const std::string said = "1 project ledger in " + (data_ / "projects").string() + " is not listed";
    EXPECT_NE(next.output().find(said), std::string::npos) << next.output();
    EXPECT_EQ(next.call("list_projects").body, "[]");
    const Answer notice = next.call("unlisted_ledgers");
    ASSERT_TRUE(notice.ok) << notice.body;
    EXPECT_NE(notice.text().find(said), std::string::npos) << notice.body;
    EXPECT_EQ(next.stop(), 0);
    EXPECT_TRUE(read_file(ledger()) == kept) << "the unlisted ledger was written to";
  }
  // A registry that has been made says nothing more on the next start, nor does a new data folder.
  Program after(data_);
  ASSERT_TRUE(after.serving()) << after.output();
  EXPECT_EQ(after.call("unlisted_ledgers").body, "null");
  EXPECT_EQ(after.output().find("not listed"), std::string::npos) << after.output();
}

// A folder or registry the program could not work in is refused before anything is served, with one
// line naming it and what is wrong, and nothing in it is changed.
TEST_F(DamagedDataFolder, AFolderOrRegistryItCannotWorkInIsRefusedAtStart) {
  make_project();
  ASSERT_FALSE(project_.empty());
  const fs::path registry = data_ / "registry.db";
  const std::string whole = read_file(registry);
  ASSERT_GT(whole.size(), 8192u);
  struct Case {
    const char* name;
    std::string contents;            // written over the registry before the start
    std::vector<std::string> prefix;  // what the program is started under
    fs::path named;
    const char* said;
  };
  std::string damaged = whole;
  for (std::size_t i = 4096; i < damaged.size(); ++i) damaged[i] = static_cast<char>(0xA5);
  std::string foreign = whole;
  foreign.replace(0, 16, "not a database!!");
  const std::vector<Case> cases = {
      {"damaged registry", damaged, {}, registry, "is damaged"},
      {"not a database", foreign, {}, registry, "is not a database"},
      {"read-only folder", whole,
       {"bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--ro-bind", data_.string(), data_.string()},
       data_, "is on a read-only file system"},
      {"another user's folder", whole, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, data_,
       "is not writable by this user"},
  };
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(registry, std::ios::binary | std::ios::trunc);
      out << c.contents;
    }
    Program next(data_, c.prefix);
    EXPECT_FALSE(next.serving()) << next.output();
    const auto status = next.exit_status();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    const std::string out = next.output();
    EXPECT_EQ(out.find("http://127.0.0.1:"), std::string::npos) << out;
    EXPECT_NE(out.find(c.named.string() + " "), std::string::npos) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_TRUE(read_file(registry) == c.contents) << "the registry was rewritten";
    EXPECT_TRUE(fs::exists(ledger()));
  }
}

// A kill mid-upload leaves a hidden part, and one between the write and its record a whole file no
// record names; the next start removes both and keeps the recorded file.
TEST_F(DamagedDataFolder, AttachmentFilesNoRecordNamesGoAtStart) {
  make_project(true);
  ASSERT_FALSE(task_.empty());
  const fs::path folder = data_ / "projects" / project_ / "attachments" / task_;
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(folder)) names.push_back(f.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"plan.txt"}) << "an upload left more than its file";
  std::ofstream(folder / ".photo.jpg.part-x1Y2z3") << "half of a pho";
  std::ofstream(folder / "photo.jpg") << "a whole photo never recorded";

  Program next(data_);
  ASSERT_TRUE(next.serving()) << next.output();
  // Commands are answered on the loop after the start-up's setup, which sweeps.
  ASSERT_TRUE(next.call("list_projects").ok);
  EXPECT_FALSE(fs::exists(folder / ".photo.jpg.part-x1Y2z3")) << next.output();
  EXPECT_FALSE(fs::exists(folder / "photo.jpg")) << next.output();
  EXPECT_EQ(read_file(folder / "plan.txt"), "pruning plan");
  // The name the swept file had is free again for the next upload.
  const Answer attached = next.call("attach_file_bytes", R"({"projectId":")" + project_ + R"(","taskId":")" + task_ +
                                                             R"(","filename":"photo.jpg","contents":"cGhvdG8="})");
  ASSERT_TRUE(attached.ok) << attached.body;
  EXPECT_EQ(read_file(folder / "photo.jpg"), "photo");
}

// A window layout that does not read is kept beside the fresh one the run saves.
TEST_F(DamagedDataFolder, AnUnreadableWindowLayoutIsKeptAside) {
  fs::create_directories(data_);
  const std::string torn = R"({"windows":[{"label":"main","x":10,"y":)";
  std::ofstream(data_ / "windows.json") << torn;
  Program next(data_);
  ASSERT_TRUE(next.serving()) << next.output();
  EXPECT_EQ(next.stop(), 0);
  std::vector<fs::path> kept;
  for (const auto& f : fs::directory_iterator(data_)) {
    if (f.path().filename().string().starts_with("windows.json.unreadable-")) kept.push_back(f.path());
  }
  ASSERT_EQ(kept.size(), 1u) << next.output();
  EXPECT_EQ(read_file(kept[0]), torn);
  EXPECT_NE(next.output().find(kept[0].string()), std::string::npos) << next.output();
  EXPECT_NE(read_file(data_ / "windows.json"), torn);
}

// A project bound to a cloud project whose credential file is torn: no engine starts, and asking for
// a sync now is refused with the file named instead of answering as if it had run.
TEST_F(DamagedDataFolder, ATornCredentialFileIsNamedWhenSyncCannotRun) {
  make_project();
  ASSERT_FALSE(project_.empty());
  {
    auto reg = sqlite::Connection::open((data_ / "registry.db").string(), sqlite::OpenOptions{});
    ASSERT_TRUE(reg);
    ASSERT_TRUE(reg->exec("UPDATE projects SET cloud_project_id = 'cloud-orchard', cloud_server_url = "
                          "'http://127.0.0.1:9' WHERE id = '" + project_ + "'"));
  }
  std::ofstream(data_ / "secrets.json") << R"({"calvorine-cloud":{"orchard":"tok)";
  Program next(data_);
  ASSERT_TRUE(next.serving()) << next.output();
  const Answer refused = next.call("force_sync", project_args());
  EXPECT_FALSE(refused.ok) << refused.body;
  EXPECT_NE(refused.text().find((data_ / "secrets.json").string() + " is not in the expected form"), std::string::npos)
      << refused.body;
  EXPECT_EQ(read_file(data_ / "secrets.json"), R"({"calvorine-cloud":{"orchard":"tok)");
}

// A data folder on a small disk of its own, filled from outside: a change that needs room is refused
// in the program's words, naming the folder, and once room is made again what was saved is there and
// the next change is saved.
TEST_F(DamagedDataFolder, AFullDiskIsSaidInThePersonsWords) {
  fs::create_directories(data_);
  Program p(data_, {"bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--size", "16777216", "--tmpfs",
                    data_.string()});
  ASSERT_TRUE(p.serving()) << p.output();
  const Answer made = p.call("create_project", R"({"name":"Orchard","key":"ORC","repoPaths":[]})");
  ASSERT_TRUE(made.ok) << made.body;
  project_ = json::parse(made.body)->find("id")->as_string();
  const Answer task = p.call("create_task", R"({"projectId":")" + project_ + R"(","title":"Saved before"})");
  ASSERT_TRUE(task.ok) << task.body;
  task_ = json::parse(task.body)->find("id")->as_string();

  // The program's own view of its data folder, where the small disk is mounted.
  const fs::path inside = fs::path("/proc/" + std::to_string(p.program_pid()) + "/root") / data_.relative_path();
  const fs::path filler = inside / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string chunk(65536, 'f');
    for (int i = 0; i < 1024 && out; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  ASSERT_GT(fs::file_size(filler), 1u << 20);
  const std::string large(1 << 20, 'd');
  const std::string said = "The disk that holds the data folder " + data_.string() + " is full";
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"set_description", R"({"projectId":")" + project_ + R"(","taskId":")" + task_ + R"(","description":")" +
                                   large + R"("})"},
           {"attach_file_bytes", R"({"projectId":")" + project_ + R"(","taskId":")" + task_ +
                                     R"(","filename":"big.bin","contents":")" + std::string(1 << 20, 'A') + R"("})"}}) {
    const Answer refused = p.call(command, args);
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_NE(refused.text().find(said), std::string::npos) << command << ": " << refused.text().substr(0, 300);
    EXPECT_NE(refused.text().find("this change was not saved"), std::string::npos) << command;
  }

  fs::remove(filler);
  const Answer listed = p.call("list_tasks", project_args());
  ASSERT_TRUE(listed.ok) << listed.body;
  EXPECT_NE(listed.body.find("Saved before"), std::string::npos);
  EXPECT_TRUE(p.call("create_task", R"({"projectId":")" + project_ + R"(","title":"Saved after"})").ok);
  EXPECT_EQ(p.stop(), 0) << p.output();
}

// A run on a data folder that lives on a small disk of its own (16 MiB, mounted for the program
// alone), over a real repository, with a stand-in agent program the test writes.
class FullDiskRun : public DamagedDataFolder {
 protected:
  void SetUp() override {
    DamagedDataFolder::SetUp();
    if (IsSkipped()) return;
    repo_ = root_ / "orchard";
    fs::create_directories(repo_);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"git", "init", "-q", "-b", "main"},
             {"git", "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "--allow-empty", "-m",
              "first"}}) {
      calvorine_lib::process::Command cmd;
      cmd.argv = args;
      cmd.cwd = repo_.string();
      auto out = calvorine_lib::process::run(cmd);
      ASSERT_TRUE(out && out->success()) << args[1] << ": " << (out ? out->err : out.error().message());
    }
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    fs::create_directories(data_);
  }

  static std::string quoted(const std::string& t) { return json::to_string(json::Value(t)); }
  std::string task_args(const std::string& extra = "") const {
    return R"({"projectId":")" + project_ + R"(","taskId":")" + task_ + R"(")" + extra + "}";
  }
  // `agent` is the shell script that stands in for the agent program (a run's start asks that it be there).
  void start(const std::string& agent) {
    std::ofstream(bin_ / "claude") << "#!/bin/sh\n" << agent;
    fs::permissions(bin_ / "claude", fs::perms::owner_all);
    program_.emplace(data_,
                     std::vector<std::string>{"bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--size",
                                              "16777216", "--tmpfs", data_.string()},
                     bin_.string());
    ASSERT_TRUE(program_->serving()) << program_->output();
    const Answer made = program_->call(
        "create_project", R"({"name":"Orchard","key":"ORC","repoPaths":[)" + quoted(repo_.string()) + "]}");
    ASSERT_TRUE(made.ok) << made.body;
    project_ = json::parse(made.body)->find("id")->as_string();
    const Answer task = program_->call("create_task", R"({"projectId":")" + project_ + R"(","title":"Fill the shed"})");
    ASSERT_TRUE(task.ok) << task.body;
    task_ = json::parse(task.body)->find("id")->as_string();
  }
  // Saves a tree circuit of `leaves` in order, sets it on the task and starts its run.
  void run(const std::string& leaves) {
    const Answer saved = program_->call(
        "save_circuit", R"({"circuit":{"id":"fill-tree","name":"Fill tree","steps":[],"edges":[],"tree":{"id":"root",)"
                        R"("name":"Root","kind":"in_order","children":[)" + leaves + "]}}}");
    ASSERT_TRUE(saved.ok) << saved.body;
    ASSERT_TRUE(program_->call("set_task_circuit", task_args(R"(,"circuitId":"fill-tree")")).ok);
    const Answer started = program_->call("reset_circuit_run", task_args(R"(,"stopWork":false)"));
    ASSERT_TRUE(started.ok) << started.body;
  }
  json::Value task_now() {
    auto t = json::parse(program_->call("get_task", task_args()).body);
    return t ? std::move(*t) : json::Value();
  }
  std::string state_now() {
    const json::Value t = task_now();
    const auto* state = t.is_object() ? t.find("state") : nullptr;
    return state != nullptr && state->is_string() ? state->as_string() : "";
  }
  // The data folder as the program sees it, where the small disk is mounted.
  fs::path inside() const {
    return fs::path("/proc/" + std::to_string(program_->program_pid()) + "/root") / data_.relative_path();
  }
  // Once the program has said a step's end was not saved, the room is made again: the task asks
  // for attention, saying so and why, while the program runs on.
  void expect_attention_once_room_is_made() {
    ASSERT_TRUE(wait_until([&] { return program_->output().find("circuit: could not record step") != std::string::npos ||
                                   program_->output().find("could not end the session") != std::string::npos; }))
        << program_->output();
    EXPECT_NE(state_now(), "needs_attention") << "asked for attention before a write succeeded";
    fs::remove(inside() / "filler");
    ASSERT_TRUE(wait_until([&] { return state_now() == "needs_attention"; })) << program_->output();
    const json::Value t = task_now();
    const auto* why = t.find("attentionReason");
    const std::string reason = why != nullptr && why->is_string() ? why->as_string() : "";
    EXPECT_NE(reason.find("could not save the end of this step"), std::string::npos) << reason;
    EXPECT_NE(reason.find("The disk that holds the data folder " + data_.string() + " is full"), std::string::npos)
        << reason;
    EXPECT_EQ(program_->stop(), 0) << program_->output();
  }
  std::string fill() const { return "head -c 33554432 /dev/zero > " + (data_ / "filler").string() + "; true"; }

  fs::path repo_, bin_;
  std::optional<Program> program_;
};

// A step whose own work fills the disk (a project action writing into the data folder): its end
// cannot be saved when it comes.
TEST_F(FullDiskRun, AStepEndedOnAFullDiskAsksForAttentionOnceAWriteSucceeds) {
  start("exit 0\n");
  const Answer action = program_->call(
      "upsert_project_action", R"({"projectId":")" + project_ + R"(","action":{"id":"","name":"fill","repo":)" +
                                   quoted(repo_.string()) + R"(,"command":)" + quoted(fill()) + R"(,"confirm":false}})");
  ASSERT_TRUE(action.ok) << action.body;
  run(R"({"id":"act","name":"Fill","kind":"action","actions":["fill"]})");
  expect_attention_once_room_is_made();
}

// An agent that fills the disk and leaves: the end of its session and step cannot be saved. It
// waits, before it fills, for its session to be recorded.
TEST_F(FullDiskRun, AnAgentThatLeftOnAFullDiskAsksForAttentionOnceAWriteSucceeds) {
  const fs::path go = root_ / "go";
  start("while [ ! -e " + go.string() + " ]; do sleep 0.05; done\n" + fill() + "\nexit 0\n");
  run(R"({"id":"ws","name":"Workspace","kind":"prepare_workspace"},)"
      R"({"id":"work","name":"Work","kind":"agent_session"})");
  ASSERT_TRUE(wait_until([&] {
    const json::Value t = task_now();
    const auto* session = t.is_object() ? t.find("session") : nullptr;
    const auto* running = session != nullptr && session->is_object() ? session->find("running") : nullptr;
    return running != nullptr && running->kind() == json::Kind::Bool && running->as_bool();
  })) << program_->output();
  std::ofstream(go) << "go\n";
  expect_attention_once_room_is_made();
}

// A run left at its agent step as a program that stopped (or could not save) before the step's
// session was recorded leaves it: at the next start the task asks for attention and says why. A
// step whose session was recorded and paused waits, as before, for the person to resume it.
TEST_F(DamagedDataFolder, AnAgentStepWithNoSessionAsksForAttentionAtStart) {
  namespace cc = calvorine_core::circuit;
  namespace payload = calvorine_core::domain::payload;
  namespace events = calvorine_core::store::events;
  using calvorine_core::domain::TaskState;
  // Where the task's session was recorded: not at all, by an earlier agent step (the task still
  // holds it, ended), or by this step and then paused.
  enum class Session { None, EarlierStep, ThisStep };
  struct Case {
    const char* name;
    Session session;
    TaskState after;
    bool step_open_after;
  };
  for (const Case& c : {Case{"no session", Session::None, TaskState::NeedsAttention, false},
                        Case{"an earlier step's session", Session::EarlierStep, TaskState::NeedsAttention, false},
                        Case{"a paused session", Session::ThisStep, TaskState::InProgress, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    make_project();
    ASSERT_FALSE(project_.empty());
    cc::Circuit circuit;
    circuit.id = "agent-only";
    circuit.name = "Agent only";
    circuit.steps = {cc::Step{"start", "Start", cc::StepKind::Start{}},
                     cc::Step{"work", "Work", cc::StepKind::AgentSession{}}};
    circuit.edges = {{"e1", "start", "out", "work"}};
    {
      auto db = sqlite::Connection::open(ledger().string(), sqlite::OpenOptions{});
      ASSERT_TRUE(db) << db.error().display();
      const auto actor = calvorine_core::domain::Actor::system();
      std::vector<calvorine_core::domain::EventPayload> left = {
          payload::StateChanged{TaskState::InProgress, std::nullopt},
          payload::RunStarted{"run-1", circuit.id, cc::CircuitCopy(circuit)},
          payload::StepStarted{"run-1", "sr-start", "start", 1, std::nullopt, std::nullopt},
          payload::StepFinished{"run-1", "sr-start", "out", json::Value()}};
      if (c.session == Session::EarlierStep) {
        left.push_back(payload::SessionStarted{"sess-0", (root_ / "nowhere").string(), std::nullopt, std::nullopt});
        left.push_back(payload::SessionStopped{"sess-0", "agent finished", std::nullopt});
      }
      left.push_back(payload::StepStarted{"run-1", "sr-work", "work", 1, std::nullopt, std::nullopt});
      if (c.session == Session::ThisStep) {
        left.push_back(payload::SessionStarted{"sess-1", (root_ / "nowhere").string(), std::nullopt, std::nullopt});
        left.push_back(payload::SessionPaused{"sess-1", std::nullopt});
      }
      std::int64_t at = 5000;
      for (const auto& p : left) {
        auto stored = events::append_event(*db, task_, actor, p, at++);
        ASSERT_TRUE(stored) << stored.error().display();
      }
    }

    Program next(data_);
    ASSERT_TRUE(next.serving()) << next.output();
    ASSERT_TRUE(next.call("list_tasks", project_args()).ok);
    ASSERT_EQ(next.stop(), 0) << next.output();

    auto db = sqlite::Connection::open(ledger().string(), sqlite::OpenOptions{});
    ASSERT_TRUE(db) << db.error().display();
    auto task = events::get_task(*db, task_);
    ASSERT_TRUE(task) << task.error().display();
    EXPECT_EQ(task->state, c.after) << next.output();
    ASSERT_TRUE(task->run);
    bool open = false;
    for (const auto& s : task->run->steps) {
      if (s.id == "sr-work") open = !s.finished_at;
    }
    EXPECT_EQ(open, c.step_open_after);
    if (c.after == TaskState::NeedsAttention) {
      ASSERT_TRUE(task->attention_reason);
      EXPECT_NE(task->attention_reason->find("before an agent session was recorded for it"), std::string::npos)
          << *task->attention_reason;
    }
  }
}

}  // namespace

// The stand-in account service for the sign-in below.
#include "fake_cloud/fake_cloud_process.h"

namespace {

// A credential file that is torn, or a folder where it should be, and an account the service
// knows: signing in is refused with the file named, and what stands there is left as it was.
TEST_F(DamagedDataFolder, ATornCredentialFileIsNamedWhenSigningIn) {
  calvorine_test::FakeCloudProcess cloud;
  ASSERT_FALSE(cloud.url().empty());
  calvorine_lib::net::HttpRequest made;
  made.url = cloud.url() + "/auth/register";
  made.headers = {"Content-Type: application/json"};
  made.post_body = R"({"email":"ann@example.com","password":"pw-1234","name":"Ann"})";
  ASSERT_EQ(calvorine_lib::net::exchange(made).status, 200);

  const fs::path file = data_ / "secrets.json";
  const std::string torn = R"({"calvorine-cloud":{"orchard":"tok)";
  struct Case {
    const char* name;
    bool folder;
    std::string said;
  };
  const Case cases[] = {
      {"torn", false, "the credential file " + file.string() + " is not in the expected form"},
      {"a folder", true, "could not read the credential file " + file.string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    if (c.folder) {
      fs::create_directories(file / "inside");
    } else {
      std::ofstream(file) << torn;
    }
    Program next(data_);
    ASSERT_TRUE(next.serving()) << next.output();
    const Answer refused = next.call("account_login", R"({"serverUrl":")" + cloud.url() +
                                                          R"(","email":"ann@example.com","password":"pw-1234"})");
    EXPECT_FALSE(refused.ok) << refused.body;
    EXPECT_NE(refused.text().find(c.said), std::string::npos) << refused.body;
    ASSERT_EQ(next.stop(), 0) << next.output();
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(file / "inside"));
    } else {
      EXPECT_EQ(read_file(file), torn);
    }
  }
}

}  // namespace
