// The editor's language-server commands through the command table: a language no server serves,
// a root the location does not have, one server for repeated asks, keys no server has, and the
// repository's own server run only after the person's yes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "editor/lsp/registry.h"
#include "json/source.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

// Servers live in a registry shared by the whole process, not in the fixture, so a test that wants
// a fresh start has to stop them itself.
class EditorLspCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    repo_ = git_repo("web");
    auto v = ok("create_project", R"({"name":"Lspa","key":"LSP","repoPaths":[)" + quote(repo_) + "]}");
    // Kept as finished JSON, so tests paste it into their arguments without quoting it again.
    location_ = R"({"kind":"primary","projectId":)" + quote(text_of(v, "id")) + R"(,"repoPath":)" + quote(repo_) + "}";
  }
  // The client is the same in each ask made through here, so repeated asks differ in root or
  // language alone. The location is fixed to the checkout; a test about a worktree writes its own
  // arguments.
  std::string ensure(const std::string& root, const std::string& language) const {
    return R"({"location":)" + location_ + R"(,"rootName":)" + quote(root) + R"(,"language":)" + quote(language) +
           R"(,"client":"page-1"})";
  }
  void TearDown() override {
    // The process-wide registry outlives the test's application: its servers go with the test.
    calvorine_machine::editor::lsp::registry::global()->stop_all();
    // The base is taken down last, so the servers are told to stop while the application they
    // report to still stands.
    LinkFixture::TearDown();
  }
  // Waits until the server's start has looked for its program (nothing is installed in the root)
  // and the windows were told: the status is stored before its event goes out.
  void wait_started(const std::string& answer) {
    auto v = calvorine_core::json::parse(answer);
    // A failed ASSERT leaves this helper and not the test that called it, which goes on with its
    // own checks.
    ASSERT_TRUE(v);
    const std::string key = v->find("serverKey")->as_string();
    // The key in the answer is also the registry's key, so this is the very server the ask
    // started.
    auto server = calvorine_machine::editor::lsp::registry::global()->find(key);
    ASSERT_TRUE(server);
    // Looks through the events emitted so far on each call. Other events, other servers and events
    // still at starting are passed over; the first one left means the windows know how the start
    // went.
    const auto told = [&] {
      for (const auto& e : shell_.emitted()) {
        if (e.event != "editor://lsp-status") continue;
        auto event = calvorine_core::json::parse(e.text);
        if (!event || event->find("serverKey")->as_string() != key) continue;
        // The search works on the text because the kind is written first within the status, an
        // order the tests below check.
        if (e.text.find(R"("status":{"kind":"starting")") == std::string::npos) return true;
      }
      return false;
    };
    // A steady clock, so a change of the machine's time cannot stretch or cut the wait. Thirty
    // seconds is the limit; the loop ends as soon as both conditions hold.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((server->status().kind == calvorine_machine::editor::lsp::Status::Kind::starting || !told()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop also ends when time runs out, so both conditions are checked again, each with its
    // own failure.
    EXPECT_NE(server->status().kind, calvorine_machine::editor::lsp::Status::Kind::starting);
    EXPECT_TRUE(told()) << "no status event left starting for " << key;
  }
  std::string repo_;
  std::string location_;
};

TEST_F(EditorLspCommands, EnsureAnswersOneServerPerRootAndLanguageOrSaysWhyNot) {
  // A language without a server is a normal answer of null, while an unknown root is an error.
  EXPECT_EQ(call("editor_lsp_ensure", ensure("web", "markdown")).json, "null");
  const auto wrong_root = call("editor_lsp_ensure", ensure("nope", "typescript"));
  EXPECT_FALSE(wrong_root.ok);
  // A refusal is a JSON string, so its quotes are part of the text compared.
  EXPECT_EQ(wrong_root.json, "\"nope is not a root of this location\"");

  const auto first = call("editor_lsp_ensure", ensure("web", "typescript"));
  ASSERT_TRUE(first.ok) << first.json;
  // Another language with the same server: both asks must come to one key, or the root would get
  // two servers.
  const auto again = call("editor_lsp_ensure", ensure("web", "javascript"));
  ASSERT_TRUE(again.ok) << again.json;
  // Cuts the answer just before the status, leaving the key, id, name and root members. The status
  // may move on between the two asks, so comparing whole answers could fail for one and the same
  // server.
  const auto key_of = [](const std::string& json) { return json.substr(0, json.find(",\"status\"")); };
  EXPECT_EQ(key_of(again.json), key_of(first.json));
  EXPECT_NE(first.json.find(R"("serverId":"typescript")"), std::string::npos) << first.json;
  // The members in the editor's order, not sorted; the status's kind first.
  auto held = calvorine_core::json::parse_held(first.json);
  // parse_held keeps the members in the order they were written, which the loop below depends on.
  ASSERT_TRUE(held) << first.json;
  std::vector<std::string> keys;
  for (const auto& [key, value] : held->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"serverKey", "serverId", "name", "root", "rootPath", "rootAlias", "status",
                                            "capabilities"}));
  EXPECT_NE(first.json.find(R"("status":{"kind":)"), std::string::npos) << first.json;
  // The start goes on after the ask has answered. Without this wait the list of events below might
  // still be empty or stop at starting.
  wait_started(first.json);

  // The status events the start sent reach the windows as written, in the editor's order too.
  std::vector<std::string> sent;
  for (const auto& e : shell_.emitted()) {
    if (e.event == "editor://lsp-status") sent.push_back(e.text);
  }
  // With no events the loop below would check nothing and pass.
  ASSERT_FALSE(sent.empty());
  for (const auto& text : sent) {
    auto event = calvorine_core::json::parse_held(text);
    ASSERT_TRUE(event) << text;
    std::vector<std::string> members;
    for (const auto& [key, value] : event->as_object()) members.push_back(key);
    // An event carries fewer members than the answer to the ask: rootPath and rootAlias are left
    // out.
    EXPECT_EQ(members, (std::vector<std::string>{"serverKey", "serverId", "name", "root", "status", "capabilities"}))
        << text;
    EXPECT_NE(text.find(R"("status":{"kind":)"), std::string::npos) << text;
  }
}

TEST(LspStatusText, TheKindComesFirstAndThenItsOwnMembersInTheirOrder) {
  using calvorine_machine::editor::lsp::Status;
  // An absent percent or detail is written as null and not dropped, so the members of a kind stay
  // the same. In the crashed row the raw string holds a backslash and an n, the JSON form of the
  // line break in the status.
  const std::pair<Status, const char*> cases[] = {
      {Status::starting(), R"({"kind":"starting"})"},
      {Status::indexing("Indexing", 40), R"({"kind":"indexing","title":"Indexing","percent":40})"},
      {Status::indexing("Loading", std::nullopt), R"({"kind":"indexing","title":"Loading","percent":null})"},
      {Status::missing("install it", std::nullopt), R"({"kind":"missing","hint":"install it","detail":null})"},
      {Status::missing("install it", "not on PATH"), R"({"kind":"missing","hint":"install it","detail":"not on PATH"})"},
      {Status::crashed("exit 1\n"), R"({"kind":"crashed","stderr":"exit 1\n"})"},
      {Status::ready(), R"({"kind":"ready"})"},
      {Status::stopped(), R"({"kind":"stopped"})"},
  };
  for (const auto& [status, text] : cases) {
    std::string out;
    // Called without a namespace: the compiler finds it through the type of `status`. The text is
    // added to `out`, which is new for each case.
    write_json(out, status);
    EXPECT_EQ(out, text);
    // The same members as the status's value.
    EXPECT_EQ(calvorine_core::json::parse(out).value_or(calvorine_core::json::Value()),
              calvorine_machine::editor::lsp::to_value(status));
  }
}

TEST_F(EditorLspCommands, KeysNoServerHasAndReleasesWithoutAttachChangeNothing) {
  // A send tells the caller whether a server took the message, so an unknown key gives false. A
  // restart of an unknown key is passed over with null.
  EXPECT_EQ(call("editor_lsp_send", R"({"serverKey":"no server","message":{"jsonrpc":"2.0","method":"x"}})").json, "false");
  EXPECT_EQ(call("editor_lsp_restart", R"({"serverKey":"no server","client":"page-1"})").json, "null");
  // A release with no attach before it is accepted, and so is the matching pair that follows.
  EXPECT_EQ(call("editor_lsp_release", R"({"location":)" + location_ + "}").json, "null");
  EXPECT_EQ(call("editor_lsp_attach", R"({"location":)" + location_ + "}").json, "null");
  EXPECT_EQ(call("editor_lsp_release", R"({"location":)" + location_ + "}").json, "null");
  // No server has the key "k" either, yet the complaint is about the message: the arguments are
  // checked before the server is looked up.
  const auto missing = call("editor_lsp_send", R"({"serverKey":"k"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("missing required key message"), std::string::npos) << missing.json;
}

TEST_F(EditorLspCommands, TheRepositorysOwnServerRunsOnlyAfterThePersonsYes) {
  namespace fs = std::filesystem;
  // Lies beside the repository, and exists once the planted script has run.
  const fs::path mark = fs::path(repo_).parent_path() / "ran";
  const fs::path bin = fs::path(repo_) / "node_modules/.bin/typescript-language-server";
  fs::create_directories(bin.parent_path());
  // The script notes its arguments and fails, so it never becomes a working server. That is enough
  // here: the test asks whether it was run, not whether it serves.
  std::ofstream(bin) << "#!/bin/sh\necho \"$*\" >> '" << mark.string() << "'\nexit 1\n";
  ::chmod(bin.c_str(), 0755);
  fs::create_directories(fs::path(repo_) / "node_modules/typescript/lib");
  // An empty file is enough to be listed, since the programs are named by their paths.
  std::ofstream(fs::path(repo_) / "node_modules/typescript/lib/tsserver.js") << "";
  const std::string asked = R"({"location":)" + location_ + R"(,"rootName":"web","language":"typescript"})";
  // The answer names a root but no language, so it is given for the root as a whole.
  const auto answer = [&](bool yes) {
    return call("editor_lsp_answer_repo_programs",
                R"({"location":)" + location_ + R"(,"rootName":"web","allowed":)" + (yes ? "true" : "false") + "}");
  };
  // A null answer means the person has not been asked; false and true are what they said. The
  // paths are relative to the root.
  EXPECT_EQ(call("editor_lsp_repo_programs", asked).json,
            R"({"answer":null,"programs":["node_modules/.bin/typescript-language-server","node_modules/typescript/lib/tsserver.js"]})");
  EXPECT_EQ(call("editor_lsp_repo_programs", R"({"location":)" + location_ + R"(,"rootName":"web","language":"rust"})").json,
            R"({"answer":null,"programs":[]})");

  // Not asked yet, and then a no: the server is looked for elsewhere, the repository's never run.
  for (const bool said_no : {false, true}) {
    // The first round runs with no answer recorded and the second records a no; the planted script
    // must stay unused in both.
    if (said_no) {
      ASSERT_TRUE(answer(false).ok);
    }
    const auto started = call("editor_lsp_ensure", ensure("web", "typescript"));
    ASSERT_TRUE(started.ok) << started.json;
    wait_started(started.json);
    // The missing mark means something because the start has already finished looking for its
    // program.
    EXPECT_FALSE(fs::exists(mark)) << said_no;
    // One server is kept per root and language, so without this stop the next ask could get the
    // old server and start nothing.
    calvorine_machine::editor::lsp::registry::global()->stop_all();
  }
  EXPECT_NE(call("editor_lsp_repo_programs", asked).json.find(R"("answer":false)"), std::string::npos);

  // A yes is kept for the repository, and the next start probes its own server.
  ASSERT_TRUE(answer(true).ok);
  EXPECT_NE(call("editor_lsp_repo_programs", asked).json.find(R"("answer":true)"), std::string::npos);
  const auto started = call("editor_lsp_ensure", ensure("web", "typescript"));
  ASSERT_TRUE(started.ok) << started.json;
  wait_started(started.json);
  // The script exits with 1, but the mark shows that the yes let it run.
  EXPECT_TRUE(fs::exists(mark));
}

// A yes for the checkout covers what the checkout holds: a task's worktree, where an agent writes,
// is asked for on its own, and its planted server does not run on the checkout's yes.
TEST_F(EditorLspCommands, AYesForTheCheckoutLeavesATasksWorktreeToBeAskedAgain) {
  namespace fs = std::filesystem;
  // The fixture keeps the project's id only inside the location, so it is read back from there.
  const std::string project = text_of(*calvorine_core::json::parse(location_), "projectId");
  const std::string t = task(project, "Work");
  ok("set_task_branch", R"({"projectId":)" + quote(project) + R"(,"taskId":)" + quote(t) + R"(,"branch":"feat/x"})");
  // The last part is the root's name, by which the commands below find the worktree.
  const fs::path wt = root_ / "data" / "workspaces" / t / "web";
  // The new branch starts from main, and its name is the one just recorded for the task.
  run_git(repo_, {"worktree", "add", "--quiet", "-b", "feat/x", wt.string(), "main"});
  const fs::path mark = root_ / "planted-ran";
  const fs::path bin = wt / "node_modules/.bin/typescript-language-server";
  fs::create_directories(bin.parent_path());
  std::ofstream(bin) << "#!/bin/sh\necho \"$*\" >> '" << mark.string() << "'\nexit 1\n";
  ::chmod(bin.c_str(), 0755);
  const std::string workspace = R"({"kind":"workspace","projectId":)" + quote(project) + R"(,"taskId":)" + quote(t) + "}";
  const auto about = [](const std::string& location) {
    return R"({"location":)" + location + R"(,"rootName":"web","language":"typescript"})";
  };

  // The yes goes to the checkout alone. The checks that follow ask about the worktree, whose
  // answer must still be null.
  ASSERT_TRUE(call("editor_lsp_answer_repo_programs", R"({"location":)" + location_ + R"(,"rootName":"web","allowed":true})").ok);
  EXPECT_EQ(call("editor_lsp_repo_programs", about(workspace)).json,
            R"({"answer":null,"programs":["node_modules/.bin/typescript-language-server"]})");
  // Written out because the fixture's helper would put the checkout's location in.
  const std::string ensure_there = R"({"location":)" + workspace + R"(,"rootName":"web","language":"typescript","client":"page-1"})";
  const auto started = call("editor_lsp_ensure", ensure_there);
  ASSERT_TRUE(started.ok) << started.json;
  wait_started(started.json);
  EXPECT_FALSE(fs::exists(mark)) << "the worktree's own server ran on the checkout's yes";
  // Stopped so that the second ask starts anew and meets the yes given next.
  calvorine_machine::editor::lsp::registry::global()->stop_all();

  // Its own yes lets it run.
  ASSERT_TRUE(call("editor_lsp_answer_repo_programs", R"({"location":)" + workspace + R"(,"rootName":"web","allowed":true})").ok);
  const auto again = call("editor_lsp_ensure", ensure_there);
  ASSERT_TRUE(again.ok) << again.json;
  wait_started(again.json);
  // The script and the ask are the same as before; the worktree's own yes is the one difference,
  // so it is what let the script run.
  EXPECT_TRUE(fs::exists(mark));
}

}  // namespace
}  // namespace calvorine_test
