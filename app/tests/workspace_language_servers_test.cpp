// Removing a task's workspace stops the editor's language servers rooted in it, first, whichever
// way the workspace goes (the clean-up command, the replica's clean-up that merge and cancel use),
// and leaves the servers of other folders running; an initiative's shared workspace the same way
// whichever command removes it, and not while its removal is refused. The servers are the scripted
// stand-in, found as the worktree's own node_modules/.bin/typescript-language-server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "domain/initiative_records.h"
#include "domain/payloads/initiative_definition.h"
#include "editor/lsp/registry.h"
#include "lib/replica.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace lsp = calvorine_machine::editor::lsp;
using namespace std::chrono_literals;

fs::path stand_in_server() {
  return fs::path(CALVORINE_TEST_DATA).parent_path().parent_path().parent_path() / "machine" / "tests" / "data" /
         "lsp" / "fake_lsp.mjs";
}

class WorkspaceLanguageServers : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    repo_ = git_repo("shop");
    p_ = text_of(ok("create_project", R"({"name":"Shop","key":"SHO","repoPaths":[)" + quote(repo_) + "]}"), "id");
  }
  void TearDown() override {
    lsp::registry::global()->stop_all();
    LinkFixture::TearDown();
  }
  static void install_server(const fs::path& worktree) {
    const fs::path bin = worktree / "node_modules" / ".bin";
    fs::create_directories(bin);
    fs::copy_file(stand_in_server(), bin / "typescript-language-server");
    fs::permissions(bin / "typescript-language-server", fs::perms::owner_all);
  }
  // A task with its worktree in the workspace and the stand-in server installed there.
  std::string worked_task(const std::string& branch) {
    const std::string t = task(p_, "Work");
    ok("set_task_branch", R"({"projectId":)" + quote(p_) + R"(,"taskId":)" + quote(t) + R"(,"branch":)" + quote(branch) + "}");
    const fs::path wt = root_ / "data" / "workspaces" / t / "shop";
    run_git(repo_, {"worktree", "add", "--quiet", "-b", branch, wt.string(), "main"});
    install_server(wt);
    return t;
  }
  std::string workspace_location(const std::string& t) const {
    return R"({"kind":"workspace","projectId":)" + quote(p_) + R"(,"taskId":)" + quote(t) + "}";
  }
  // The server the editor gets for the location's root, once its start has settled.
  std::shared_ptr<lsp::server::Server> ensured(const std::string& location, const std::string& root) {
    // The stand-in is the repository's own server: it runs once the person said yes to it.
    ok("editor_lsp_answer_repo_programs", R"({"location":)" + location + R"(,"rootName":)" + quote(root) + R"(,"allowed":true})");
    const auto answer = ok("editor_lsp_ensure", R"({"location":)" + location + R"(,"rootName":)" + quote(root) +
                                                    R"(,"language":"typescript","client":"page-1"})");
    const json::Value* key = answer.find("serverKey");
    if (key == nullptr) return nullptr;
    auto server = lsp::registry::global()->find(key->as_string());
    for (int i = 0; server && i < 600 && server->status().kind == lsp::Status::Kind::starting; ++i) {
      std::this_thread::sleep_for(25ms);
    }
    return server;
  }

  std::string repo_, p_;
};

TEST_F(WorkspaceLanguageServers, TheCleanUpCommandStopsTheWorkspacesServersFirstAndSaysSo) {
  const std::string t = worked_task("feat/shop");
  auto inside = ensured(workspace_location(t), "shop");
  ASSERT_TRUE(inside);
  ASSERT_EQ(inside->status().kind, lsp::Status::Kind::ready) << inside->info().status.stderr_text;
  // The repository itself is another folder: its server (missing a program there) stays.
  auto outside = ensured(R"({"kind":"primary","projectId":)" + quote(p_) + R"(,"repoPath":)" + quote(repo_) + "}", "shop");
  ASSERT_TRUE(outside);

  testing::internal::CaptureStderr();
  ok("cleanup_task_workspace", R"({"projectId":)" + quote(p_) + R"(,"taskId":)" + quote(t) + R"(,"deleteBranch":false})");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(inside->status().kind, lsp::Status::Kind::stopped);
  EXPECT_EQ(lsp::registry::global()->find(inside->key()), nullptr);
  EXPECT_NE(lsp::registry::global()->find(outside->key()), nullptr);
  EXPECT_NE(said.find("cleanup: stopped 1 language server(s) in " + (root_ / "data" / "workspaces" / t).string()),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(root_ / "data" / "workspaces" / t));
}

TEST_F(WorkspaceLanguageServers, TheReplicasCleanUpStopsThemToo) {
  const std::string t = worked_task("feat/merged");
  auto inside = ensured(workspace_location(t), "shop");
  ASSERT_TRUE(inside);
  ASSERT_EQ(inside->status().kind, lsp::Status::Kind::ready) << inside->info().status.stderr_text;
  const fs::path workspace = root_ / "data" / "workspaces" / t;
  const auto warnings = calvorine_lib::replica::of(*app_)->cleanup_workspace({repo_}, workspace, "feat/merged", true);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_EQ(inside->status().kind, lsp::Status::Kind::stopped);
  EXPECT_EQ(lsp::registry::global()->find(inside->key()), nullptr);
  EXPECT_FALSE(fs::exists(workspace));
}

TEST_F(WorkspaceLanguageServers, AnInitiativesWorkspaceStopsItsServersWhicheverCommandRemovesIt) {
  // Merges made by the program's own git read the repository's identity; the installed server is
  // kept out of the worktree's changes, as a real node_modules is.
  run_git(repo_, {"config", "user.name", "T"});
  run_git(repo_, {"config", "user.email", "t@example.com"});
  std::ofstream(fs::path(repo_) / ".git" / "info" / "exclude", std::ios::app) << "node_modules/\n";
  const auto args = [&](const std::string& id, const std::string& extra = "") {
    return R"({"projectId":)" + quote(p_) + R"(,"initiativeId":)" + quote(id) + extra + "}";
  };
  struct Case {
    std::string command;
    std::string extra;
  };
  const Case cases[] = {{"abandon_initiative", R"(,"land":false)"}, {"mark_initiative_reached", ""},
                        {"land_initiative", ""}, {"abandon_initiative", R"(,"land":true)"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + c.extra);
    const std::string id = "ini-" + std::to_string(++n);
    auto recorded = state_->with_ledger(p_, [&](calvorine_core::store::sqlite::Connection& conn) {
      return calvorine_core::store::events::append_project_event(
          conn, calvorine_core::domain::Actor::user(),
          calvorine_core::domain::payload::InitiativeCreated{id, "Initiative " + id,
                                                             calvorine_core::domain::InitiativeState::Active, false},
          1500);
    });
    ASSERT_TRUE(recorded) << recorded.error().display();
    ok("open_initiative_workspace", args(id));
    const fs::path dir = root_ / "data" / "workspaces" / calvorine_core::domain::initiative_workspace_key(p_, id);
    ASSERT_TRUE(fs::exists(dir / "shop" / ".git"));
    install_server(dir / "shop");
    auto server = ensured(R"({"kind":"initiative","projectId":)" + quote(p_) + R"(,"initiativeId":)" + quote(id) + "}",
                          "shop");
    ASSERT_TRUE(server);
    ASSERT_EQ(server->status().kind, lsp::Status::Kind::ready) << server->info().status.stderr_text;

    if (n == 1) {
      // A removal refused for uncommitted work leaves the person's editor as it was.
      std::ofstream(dir / "shop" / "draft.txt") << "not yet\n";
      (void)refusal(c.command, args(id, c.extra));
      EXPECT_EQ(server->status().kind, lsp::Status::Kind::ready);
      EXPECT_NE(lsp::registry::global()->find(server->key()), nullptr);
      fs::remove(dir / "shop" / "draft.txt");
    }

    testing::internal::CaptureStderr();
    ok(c.command, args(id, c.extra));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server->status().kind, lsp::Status::Kind::stopped);
    EXPECT_EQ(lsp::registry::global()->find(server->key()), nullptr);
    EXPECT_NE(said.find("cleanup: stopped 1 language server(s) in " + dir.string()), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir / "shop"));
  }
}

}  // namespace
}  // namespace calvorine_test
