// The repositories a cloud project's history names against the checkouts of this machine: the
// decision for one name on hand-made checkouts, and the command on real repositories and ledgers.
#include <gtest/gtest.h>

#include "project_commands/repo_expectations.h"
#include "domain/payloads/commits_checks.h"
#include "link_commands_fixture.h"
#include "store/settings.h"

namespace calvorine_test {
namespace {

namespace cmds = calvorine_lib::commands;
using cmds::Checkout;
using cmds::reconcile_repo;

// Checks the decision for one repository name on hand-made checkouts, then the command that
// gathers names, bindings and checkouts from real ledgers and repositories. In the decision, a
// checkout bound under the name settles the matter, and its origin can only turn "ok" into
// "warning". With none bound the status is "missing", and the pool supplies candidates by folder
// name or by remote. The command's tests create projects, record commits, bind the project to the
// cloud and then read the answer. Without that cloud binding the list is empty whatever the
// history says.
TEST(ReconcileRepo, OneNameBoundOrMissingWithItsWarning) {
  const std::optional<std::string> none;
  // One row of the table: the inputs up to pool, then the expected answer. Rows are filled by
  // position, so the order of the fields matters.
  struct Case {
    const char* what;
    std::string name;
    // The remote the project says this name stands for, or none if it says nothing.
    std::optional<std::string> shared;
    std::vector<Checkout> bound;
    // Checkouts not bound here. They can become candidates but never make the name "ok".
    std::vector<Checkout> pool;
    std::string status;
    std::optional<std::string> bound_path;
    std::vector<std::pair<std::string, std::string>> candidates;  // path, matched by
    std::optional<std::string> warning;
  };
  // With no origin there is nothing to contradict the shared remote, so being bound is enough for
  // "ok".
  const Checkout app_no_origin{"app", "/w/app", none};
  // The SSH form with ".git" and the https form without it name the same repository, so they must
  // compare as equal.
  const Checkout app_ssh{"app", "/w/app", "git@github.com:acme/app.git"};
  // The folder's name and the origin's name disagree. With no shared remote to compare against,
  // that disagreement alone gives the warning.
  const Checkout app_is_api{"app", "/w/app", "https://github.com/acme/api.git"};
  // Candidates found by name come before those found by remote, and the warning speaks of the
  // first one. With /o/acme-app listed before /o/APP, the name match APP still moves to the front
  // and only its path is in the text. A checkout of someone/app in a folder called "fork" matches
  // acme/app neither way and is left out.
  const Case cases[] = {
      {"bound without an origin is ok even with a shared remote", "App", "https://github.com/acme/app",
       {app_no_origin}, {}, "ok", "/w/app", {}, none},
      {"another form of the same remote is ok", "app", "https://github.com/acme/app", {app_ssh}, {}, "ok", "/w/app",
       {}, none},
      {"a shared remote that differs", "app", "https://github.com/acme/web", {app_ssh}, {}, "warning", "/w/app", {},
       "The folder bound as \"app\" is a checkout of git@github.com:acme/app.git, but this project says \"app\" is "
       "https://github.com/acme/web. References will point at the wrong code, and a cloud machine would work on "
       "https://github.com/acme/web."},
      {"no shared remote and an origin of another name", "app", none, {app_is_api}, {}, "warning", "/w/app", {},
       "The folder bound as \"app\" is a checkout of https://github.com/acme/api.git, which is a repo called \"api\". "
       "If that isn't what your teammates mean by \"app\", references will point at the wrong code."},
      {"no shared remote and an origin of the same name in another case", "App", none, {app_ssh}, {}, "ok", "/w/app",
       {}, none},
      {"the first bound checkout of the name wins", "app", none,
       {Checkout{"app", "/first/app", none}, Checkout{"app", "/second/app", "https://x/api"}}, {}, "ok",
       "/first/app", {}, none},
      {"missing with nothing anywhere", "app", none, {Checkout{"lib", "/w/lib", none}},
       {Checkout{"web", "/o/web", "https://github.com/acme/web"}}, "missing", none, {},
       "This project's history refers to a repo called \"app\", and nothing on this machine is a checkout of it. "
       "Clone it into a folder named \"app\" and bind it, or references to it will stay Stale."},
      {"a name match comes before a remote match listed first", "app", "https://github.com/acme/app", {},
       {Checkout{"acme-app", "/o/acme-app", "git@github.com:acme/app"}, Checkout{"APP", "/o/APP", none}}, "missing",
       none, {{"/o/APP", "name"}, {"/o/acme-app", "remote"}},
       "This project's history refers to a repo called \"app\", which isn't bound here. There's a checkout at /o/APP "
       "\u2014 bind it, or references to \"app\" will show as Stale."},
      {"only a remote match", "app", none, {}, {Checkout{"acme-app", "/o/acme-app", "https://github.com/acme/app.git"}},
       "missing", none, {{"/o/acme-app", "remote"}},
       "Your checkout of \"app\" is at /o/acme-app, in a folder called \"acme-app\". Calvorine identifies a repo by its "
       "folder name, so binding it as it stands leaves every reference to \"app\" permanently Stale. Rename the folder "
       "to \"app\" (or clone it again under that name) and bind it."},
      {"a remote naming another repository does not match", "app", "https://github.com/acme/app", {},
       {Checkout{"fork", "/o/fork", "https://github.com/someone/app"}}, "missing", none, {},
       "This project's history refers to a repo called \"app\", and nothing on this machine is a checkout of it. "
       "Clone it into a folder named \"app\" and bind it, or references to it will stay Stale."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The count plays no part in the decision; 4 goes in and must come out unchanged.
    const auto e = reconcile_repo(c.name, 4, c.shared, c.bound, c.pool);
    // The answer keeps the spelling that was asked for: "App" stays "App" though the folder is
    // "app".
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.mentions, 4u);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.bound_path, c.bound_path);
    EXPECT_EQ(e.shared_remote, c.shared);
    EXPECT_EQ(e.warning, c.warning);
    // Reduced to path and reason, so one comparison covers the candidates, their order and why
    // each matched.
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& cand : e.candidates) got.emplace_back(cand.path, cand.matched_by);
    EXPECT_EQ(got, c.candidates);
  }
}

TEST(ReconcileRepo, NamesMatchIgnoringOnlyAsciiCase) {
  EXPECT_TRUE(cmds::repo_names_match("App", "aPP"));
  // Names are not trimmed, so a trailing space makes another name.
  EXPECT_FALSE(cmds::repo_names_match("app", "app "));
  // The first letters differ only in their second byte, 89 against A9. Folding touches ASCII
  // letters alone, so the two stay different.
  EXPECT_FALSE(cmds::repo_names_match("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"));  // "Été" and "été"
  EXPECT_EQ(cmds::folder_name_of("/w/app"), "app");
  EXPECT_EQ(cmds::folder_name_of("/w/app/"), "app");
  // The root has no last part to use as a name, so a fixed "repo" stands in.
  EXPECT_EQ(cmds::folder_name_of("/"), "repo");
}

class RepoExpectations : public LinkFixture {
 protected:
  // Returns the new project's id. The paths are bound in the order given, which matters when two
  // folders share a name, and an empty list gives an empty array.
  std::string project_with(const std::string& name, const std::string& key, const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ",") + quote(p);
    return text_of(ok("create_project", R"({"name":)" + quote(name) + R"(,"key":)" + quote(key) +
                                            R"(,"repoPaths":[)" + list + "]}"),
                   "id");
  }
  // Records one commit event for each mention. The name is stored as given, so "App" and "app" are
  // counted apart.
  void mention(const std::string& pid, const std::string& task_id, const std::string& repo, int times) {
    for (int i = 0; i < times; ++i) {
      calvorine_core::domain::payload::CommitRecorded c;
      c.repo = repo;
      // Each commit gets its own sha, abc0, abc1 and so on, so the mentions are distinct commits.
      c.sha = "abc" + std::to_string(i);
      append(pid, task_id, calvorine_core::domain::EventPayload(c));
    }
  }
  json::Value expectations(const std::string& pid) {
    return ok("project_repo_expectations", R"({"projectId":)" + quote(pid) + "}");
  }
};

TEST_F(RepoExpectations, OnlyACloudProjectWithHistoryHasExpectations) {
  const auto app = git_repo("app");
  const auto pid = project_with("Voqa", "VOQ", {app});
  const auto t = task(pid, "work");
  mention(pid, t, "app", 1);
  // The history names a repository, but the project is not bound to the cloud, so nothing is
  // expected. The second half turns this round: bound to the cloud, but without a commit.
  EXPECT_EQ(json::to_text(expectations(pid)), "[]");
  // An unknown project is refused and does not pass for one without expectations.
  EXPECT_EQ(refusal("project_repo_expectations", R"({"projectId":"nope"})"), "project not found: nope");

  const auto quiet = project_with("Quiet", "QUI", {git_repo("q")});
  bind_to_cloud(quiet, "cloud-quiet");
  EXPECT_EQ(json::to_text(expectations(quiet)), "[]");
}

TEST_F(RepoExpectations, NamesInMentionOrderWithBoundCheckoutsAndCandidatesFromOtherProjects) {
  const auto app = git_repo("mine/app");
  // A second folder also called "app". It is bound after the first, so the first must win.
  const auto twin = git_repo("mine/again/app");
  // Only the first checkout gets an origin, so the boundRemote in the answer also shows which of
  // the two was used.
  run_git(app, {"remote", "add", "origin", "https://github.com/acme/app.git"});
  const auto pid = project_with("Voqa", "VOQ", {app, twin});
  bind_to_cloud(pid, "cloud-voqa");
  // The project stream says what "lib" is.
  auto bound = state_->with_ledger(pid, [](calvorine_core::store::sqlite::Connection& c) {
    return calvorine_core::store::events::set_repo_binding(c, "lib", std::string("https://github.com/acme/lib.git"),
                                                           std::nullopt, 10);
  });
  ASSERT_TRUE(bound) << bound.error().display();

  // Elsewhere: a "web" shared by two other projects, a checkout of lib under another name.
  const auto web = git_repo("other/web");
  const auto lib_elsewhere = git_repo("other/acme-lib");
  // Written in the SSH form without ".git", while the ledger holds the https form with it. The
  // folder's name is not "lib", so only the remote can match.
  run_git(lib_elsewhere, {"remote", "add", "origin", "git@github.com:acme/lib"});
  // Alpha also holds this project's own app, which must not come back as a candidate.
  project_with("Alpha", "ALP", {web, lib_elsewhere, app});
  project_with("Beta", "BET", {web});

  const auto t = task(pid, "work");
  // Mentioned in an order that differs from the expected one, so the result cannot simply follow
  // the history.
  mention(pid, t, "web", 3);
  mention(pid, t, "App", 3);
  mention(pid, t, "lib", 5);
  mention(pid, t, "app", 1);

  const json::Value got = expectations(pid);
  ASSERT_TRUE(got.is_array());
  std::vector<std::string> names;
  for (const auto& e : got.as_array()) names.push_back(text_of(e, "name") + ":" + std::to_string(e.find("mentions")->as_u64()));
  // The highest count comes first. At the tie of 3, App precedes web although web was mentioned
  // earlier, so first mention does not decide. The two spellings of app keep separate entries.
  EXPECT_EQ(names, (std::vector<std::string>{"lib:5", "App:3", "web:3", "app:1"}));

  const auto& lib = got.as_array()[0];
  EXPECT_EQ(text_of(lib, "status"), "missing");
  EXPECT_EQ(text_of(lib, "sharedRemote"), "https://github.com/acme/lib.git");
  ASSERT_EQ(lib.find("candidates")->as_array().size(), 1u);
  EXPECT_EQ(text_of(lib.find("candidates")->as_array()[0], "matchedBy"), "remote");
  // The answer as sent: every key of a candidate, in its order.
  const std::string sent = call("project_repo_expectations", R"({"projectId":)" + quote(pid) + "}").json;
  EXPECT_NE(sent.find(R"({"path":)" + quote(lib_elsewhere) +
                      R"(,"folderName":"acme-lib","remoteUrl":"git@github.com:acme/lib","matchedBy":"remote"})"),
            std::string::npos)
      << sent;
  EXPECT_NE(sent.find(R"({"name":"App","mentions":3,"boundPath":)" + quote(app) +
                      R"(,"boundRemote":"https://github.com/acme/app.git","sharedRemote":null,"candidates":[],)"
                      R"("status":"ok","warning":null})"),
            std::string::npos)
      << sent;

  // Both spellings are bound to the first checkout named "app", with every key written.
  for (const std::size_t i : {std::size_t{1}, std::size_t{3}}) {
    const auto& e = got.as_array()[i];
    SCOPED_TRACE(text_of(e, "name"));
    EXPECT_EQ(text_of(e, "status"), "ok");
    EXPECT_EQ(text_of(e, "boundPath"), app);
    EXPECT_EQ(text_of(e, "boundRemote"), "https://github.com/acme/app.git");
    // The ledger was told only what "lib" stands for, so this name has no shared remote. Its
    // origin ends in "app", which agrees with both spellings, so there is no warning either.
    EXPECT_TRUE(e.find("sharedRemote")->is_null());
    EXPECT_TRUE(e.find("warning")->is_null());
    EXPECT_TRUE(e.find("candidates")->as_array().empty());
  }

  // "web" is offered once, though two projects hold it; this project's own paths never are.
  const auto& w = got.as_array()[2];
  // Having a checkout on the machine is not enough: until it is bound to this project, the name
  // counts as missing and the folder is only offered.
  EXPECT_EQ(text_of(w, "status"), "missing");
  ASSERT_EQ(w.find("candidates")->as_array().size(), 1u);
  EXPECT_EQ(text_of(w.find("candidates")->as_array()[0], "path"), web);
  EXPECT_TRUE(w.find("boundPath")->is_null());
  EXPECT_EQ(text_of(w, "warning"), "This project's history refers to a repo called \"web\", which isn't bound here. "
                                   "There's a checkout at " + web +
                                       " \u2014 bind it, or references to \"web\" will show as Stale.");
}

}  // namespace
}  // namespace calvorine_test
