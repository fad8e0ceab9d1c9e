// The analyzer-offer commands on real git repositories whose manifests use framework versions that
// no analyzer pack covers, with real ledgers and registry in a temporary data directory.
#include <filesystem>
#include <fstream>
#include <map>

#include "bindings/commands_table.h"
#include "lib/process.h"
#include "registry/projects.h"
#include "task_commands_fixture.h"
#include "tracker/analyzer_offer.h"

namespace calvorine_test {
namespace {

class TrackerCommandsAnalyzer : public TaskCommandsTest {
 protected:
  // Answers the offer's row as "state/task id", or an empty string when the key has no row.
  // COALESCE turns a missing task id into empty text, so a dismissed key reads "dismissed/" and an
  // accepted one "created/" and the id of its task.
  std::string row_of(const std::string& key) {
    auto st = reg_->connection().prepare("SELECT state, COALESCE(task_id, '') FROM analyzer_offers WHERE project_id = ?1 AND key = ?2");
    EXPECT_TRUE(st);
    (void)st->bind(1, project_);
    (void)st->bind(2, key);
    if (!*st->step()) return "";
    return *st->column_text(0) + "/" + *st->column_text(1);
  }
};

// Two ways to offer nothing: react 18 lies within a pack's range, and left-pad is no framework, so
// its version does not matter.
TEST_F(TrackerCommandsAnalyzer, CoveredVersionsOfferNothing) {
  add_repos({make_repo("web", {{"package.json", R"({"dependencies":{"react":"^18.2.0","left-pad":"1.0.0"}})"}})});
  EXPECT_TRUE(ok("list_analyzer_offers", "{" + P() + "}").as_array().empty());
}

// The web and admin repositories both use react 15, which gives one key. The offer keeps the
// details of the first repository added, so it shows "~15.4.1" as written there and not admin's
// "15.0.0".
TEST_F(TrackerCommandsAnalyzer, OneOfferPerKeyNamedAfterTheFirstRepository) {
  add_repos({make_repo("web", {{"package.json", R"({"dependencies":{"react":"~15.4.1"}})"}}),
             make_repo("admin", {{"package.json", R"({"devDependencies":{"react":"15.0.0","@angular/core":"^17.1"}})"}}),
             make_repo("api", {{"Cargo.lock", "version = 3\n\n[[package]]\nname = \"axum\"\nversion = \"0.5.1\"\n\n[[package]]\nname = \"serde\"\nversion = \"1.0.200\"\n"}})});
  auto offers = ok("list_analyzer_offers", "{" + P() + "}").as_array();
  ASSERT_EQ(offers.size(), 3u);
  EXPECT_EQ(json::to_text(*json::from_value<calvorine_lib::analyzer_offer::Offer>(offers[0])),
            R"({"key":"npm:react:15","ecosystem":"npm","package":"react","series":"15","name":"React 15","written":"~15.4.1","manifest":"package.json","packs":["react"],"repo":"web"})");
  EXPECT_EQ(offers[1].find("key")->as_string(), "npm:@angular/core:17");
  // The display name drops the scope of a scoped package, so "@angular/core" gives "Core 17". The
  // key keeps the full package name.
  EXPECT_EQ(offers[1].find("name")->as_string(), "Core 17");
  EXPECT_TRUE(offers[1].find("packs")->as_array().empty());
  // Below 1.0 the series keeps the minor number as well: 0.5.1 gives "0.5", where 15.4.1 gives
  // just "15". The serde entry of the same lock file adds no offer.
  EXPECT_EQ(offers[2].find("key")->as_string(), "cargo:axum:0.5");
}

// Follows one key through its row in analyzer_offers. Accepting it writes the row with the new
// task's id, and from then on the key is neither listed nor accepted again, although the manifest
// still names the old version.
TEST_F(TrackerCommandsAnalyzer, AcceptingTakesTheKeyOnceAndForAll) {
  add_repos({make_repo("web", {{"package.json", R"({"dependencies":{"react":"15.0.0"}})"}})});
  auto task = ok("offer_analyzer_task", "{" + P() + ",\"key\":\"npm:react:15\"}");
  EXPECT_EQ(task.find("title")->as_string(), "No Analyzer for React 15");
  EXPECT_EQ(row_of("npm:react:15"), "created/" + task.find("id")->as_string());
  EXPECT_TRUE(ok("list_analyzer_offers", "{" + P() + "}").as_array().empty());
  const std::string refusal = "there is nothing to offer for npm:react:15: it is covered now, or was offered already";
  EXPECT_EQ(refused("offer_analyzer_task", "{" + P() + ",\"key\":\"npm:react:15\"}"), refusal);
  // Dismissing an accepted key keeps its task.
  EXPECT_TRUE(ok("dismiss_analyzer_offer", "{" + P() + ",\"key\":\"npm:react:15\"}").is_null());
  EXPECT_EQ(row_of("npm:react:15"), "created/" + task.find("id")->as_string());
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), 1u);
  // No manifest here uses vue, and the refusal has the same words as for a key already taken.
  // Callers cannot tell the two cases apart by the text.
  EXPECT_EQ(refused("offer_analyzer_task", "{" + P() + ",\"key\":\"npm:vue:2\"}"),
            "there is nothing to offer for npm:vue:2: it is covered now, or was offered already");
}

// Four threads accept the same key at once. Checking for the row and writing it must therefore act
// as one step, or two threads could both find the key free and make a task each. The losers are
// expected to be refused, which is why the plain call is used and only its ok flag counted.
TEST_F(TrackerCommandsAnalyzer, SimultaneousAcceptancesMakeOneTask) {
  add_repos({make_repo("web", {{"package.json", R"({"dependencies":{"vue":"2.7.0"}})"}})});
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (call("offer_analyzer_task", "{" + P() + ",\"key\":\"npm:vue:2\"}").ok) ++made;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), 1u);
}

// The key is dismissed before any repository uses vue, so dismissing does not ask whether the key
// is on offer. The row alone is enough to keep the offer away once a manifest with vue 2 turns up.
TEST_F(TrackerCommandsAnalyzer, ADismissedKeyIsNeverOffered) {
  EXPECT_TRUE(ok("dismiss_analyzer_offer", "{" + P() + ",\"key\":\"npm:vue:2\"}").is_null());
  EXPECT_EQ(row_of("npm:vue:2"), "dismissed/");
  add_repos({make_repo("web", {{"package.json", R"({"dependencies":{"vue":"^2.6"}})"}})});
  EXPECT_TRUE(ok("list_analyzer_offers", "{" + P() + "}").as_array().empty());
}

// What is offered follows the packs this build and the repository hold, not a list of their own:
// versions just past a pack's range are offered naming that pack, a framework no pack declares is
// offered with none, and a repository's own pack covers what it declares.
TEST_F(TrackerCommandsAnalyzer, OffersFollowThePacksInForce) {
  const std::string own = ".calvorine/analyzers/vue3";
  // The pack's nested folders are made before make_repo writes files into them.
  std::filesystem::create_directories(dir_ / "web" / own / "fixture");
  add_repos({make_repo("web", {{"package.json", R"({"dependencies":{"react":"^20.0.0","next":"^14.2.0",)"
                                                R"("@tauri-apps/api":"^3.0.1","vue":"^3.4.0","left-pad":"1.0.0"}})"},
                               {own + "/analyzer.yaml",
                                "name: vue3\nframeworks:\n  - package: vue\n    ecosystem: npm\n    versions: \">=3, <4\"\n"},
                               {own + "/NOTES.md", "Vue 3.\n"},
                               {own + "/fixture/expected.yaml", "{}\n"}}),
             make_repo("api", {{"Cargo.lock", "version = 3\n\n[[package]]\nname = \"axum\"\nversion = \"0.9.1\"\n\n"
                                              "[[package]]\nname = \"tauri\"\nversion = \"2.1.0\"\n"}})});
  // A map compares what is offered without regard to the order of the list.
  std::map<std::string, std::string> offered;  // key -> "repo: packs"
  const auto listed = ok("list_analyzer_offers", "{" + P() + "}");
  for (const auto& o : listed.as_array()) {
    std::string packs;
    for (const auto& p : o.find("packs")->as_array()) packs += (packs.empty() ? "" : ",") + p.as_string();
    offered[o.find("key")->as_string()] = o.find("repo")->as_string() + ": " + packs;
  }
  // Three frameworks are missing on purpose: vue 3.4 falls in the ">=3, <4" of the repository's
  // own pack, tauri 2.1.0 is within a pack's range, and left-pad is no framework. The entry for
  // next has nothing after the colon because no pack declares it.
  const std::map<std::string, std::string> want{
      {"npm:react:20", "web: react"},
      {"npm:next:14", "web: "},
      {"npm:@tauri-apps/api:3", "web: tauri"},
      {"cargo:axum:0.9", "api: axum"},
  };
  EXPECT_EQ(offered, want);
}

}  // namespace
}  // namespace calvorine_test
