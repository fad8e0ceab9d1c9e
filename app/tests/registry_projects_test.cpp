/*
 * Projects are created, renamed, rekeyed, archived and linked to repositories here, mostly through
 * the store functions, with SQL used to check the columns behind them or to plant values. The
 * later tests cover what hangs on a repository row, such as environment, flags and provisioning,
 * and then the scope key that shared rows are stored under. That key is the cloud project id once
 * a project is fully linked and the local id otherwise, and the last test moves rows from one key
 * to another. Stored text that cannot be read is expected to give defaults, not errors.
 */
#include <gtest/gtest.h>

#include "json/codec.h"
#include "registry_fixture.h"
#include "registry/projects.h"

namespace {

namespace reg = calvorine_lib::store::registry;
using calvorine_lib::store::StoreError;
using calvorine_test::RegistryTest;

class RegistryProjects : public RegistryTest {
 protected:
  // A failed creation is recorded as a test failure and yields an empty project, so the error is
  // never dereferenced and the test can run on.
  reg::Project make(const std::string& name, const std::string& key, std::vector<std::string> paths = {}) {
    auto p = reg::create_project(db(), name, key, paths, 1000);
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : reg::Project{};
  }
};

TEST(RegistryProjectKeys, NormalizeKey) {
  EXPECT_EQ(*reg::normalize_key(" voq "), "VOQ");
  EXPECT_EQ(*reg::normalize_key("aB"), "AB");
  EXPECT_EQ(*reg::normalize_key("ABCDEFGHIJ"), "ABCDEFGHIJ");
  // The accepted form is 2 to 10 ASCII letters after trimming: "ABCDEFGHIJ" with 10 passes and
  // "ABCDEFGHIJK" with 11 does not. Blanks inside, digits, hyphens and accented letters are
  // refused, and the message quotes the input untrimmed.
  for (const std::string bad : {"A", "ABCDEFGHIJK", " A B ", "AB1", "A-B", "ÄBC", "", "  "}) {
    auto r = reg::normalize_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "invalid project key: " + bad);
  }
}

TEST_F(RegistryProjects, ACreationThatFailsPartWayLeavesNoRow) {
  // The second repository row breaks the key of (project, path) after the project row was written.
  auto failed = reg::create_project(db(), "Half", "HLF", {"/a", "/b", "/a"}, 1000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM project_repos"), "0");
  // The rollback has to be complete. A transaction left open would take in the creation that
  // follows.
  EXPECT_FALSE(db().in_transaction());
  // The key is free again and the next creation stands whole.
  const auto p = make("Whole", "HLF", {"/a"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM project_repos"), "1");
  // Forgetting a new project takes its repository rows along with it.
  ASSERT_TRUE(reg::forget_new_project(db(), p.id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM project_repos"), "0");
}

TEST_F(RegistryProjects, CreateReadAndList) {
  const auto p = make("  Web app ", "web", {"/a", "/b"});
  EXPECT_EQ(p.key, "WEB");
  EXPECT_EQ(p.name, "  Web app ");  // creation keeps the name as given
  EXPECT_EQ(p.id.size(), 36u);
  // Positions count up from 0 in the order the paths were given.
  EXPECT_EQ(scalar("SELECT group_concat(path || '@' || position, ',') FROM project_repos ORDER BY position"),
            "/a@0,/b@1");
  EXPECT_EQ(*reg::get_project(db(), p.id), p);
  // No branch template is set at this point, and the text leaves the field out instead of writing
  // null.
  EXPECT_EQ(calvorine_core::json::to_text(p),
            "{\"id\":\"" + p.id + "\",\"name\":\"  Web app \",\"key\":\"WEB\",\"repoPaths\":[\"/a\",\"/b\"],"
            "\"archived\":false,\"isCloud\":false}");

  // A key another project holds fails on the constraint and writes nothing.
  auto dup = reg::create_project(db(), "Other", "Web", {"/c"}, 1);
  ASSERT_FALSE(dup);
  // "Web" is normalised to WEB, which the first project holds. The path "/c" was not kept either,
  // so the repository count stays at 2.
  EXPECT_EQ(dup.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM projects"), "1");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM project_repos"), "2");

  const auto b = make("beta", "BB");
  ASSERT_TRUE(reg::archive_project(db(), b.id));
  // Archived projects remain in the listing and carry a flag, so callers that want active ones
  // must filter.
  const auto listed = *reg::list_projects(db());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "  Web app ");  // blanks sort first
  EXPECT_TRUE(listed[1].archived);

  // The branch template comes from a separate settings table, and an empty string there reads as
  // no template.
  exec("INSERT INTO local_project_settings (project_id, branch_template) VALUES ('" + p.id + "', 'feat/{n}')");
  EXPECT_EQ(reg::get_project(db(), p.id)->branch_template, "feat/{n}");
  exec("UPDATE local_project_settings SET branch_template = '' WHERE project_id = '" + p.id + "'");
  EXPECT_FALSE(reg::get_project(db(), p.id)->branch_template);
}

TEST_F(RegistryProjects, RenameRekeyArchive) {
  const auto p = make("One", "ONE");
  const auto q = make("Two", "TWO");
  // Renaming trims the name, unlike creation, and refuses one that is blank after trimming.
  EXPECT_EQ(reg::rename_project(db(), p.id, "  Uno  ")->name, "Uno");
  auto blank = reg::rename_project(db(), p.id, "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "name cannot be empty");
  EXPECT_EQ(reg::get_project(db(), p.id)->name, "Uno");

  // A project may be given the key it already has; the check for a taken key looks at other
  // projects.
  EXPECT_EQ(reg::set_project_key(db(), p.id, " one ")->key, "ONE");
  auto taken = reg::set_project_key(db(), p.id, "two");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().display(), "another project on this machine already uses the key TWO");
  EXPECT_EQ(reg::set_project_key(db(), p.id, "uno")->key, "UNO");
  // The lookup normalises its argument, so "uno" finds UNO. The former key ONE finds nothing,
  // which is a success with an empty optional.
  EXPECT_EQ(*reg::project_id_with_key(db(), "uno"), p.id);
  EXPECT_FALSE(*reg::project_id_with_key(db(), "ONE"));

  auto missing = reg::archive_project(db(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "project not found: nope");
  EXPECT_EQ(reg::rename_project(db(), "nope", "x").error().display(), "project not found: nope");
  ASSERT_TRUE(reg::archive_project(db(), q.id));
  // Archiving twice succeeds: an already archived project is not reported as missing.
  ASSERT_TRUE(reg::archive_project(db(), q.id));
  EXPECT_TRUE(reg::get_project(db(), q.id)->archived);
  ASSERT_TRUE(reg::unarchive_project(db(), q.id));
  EXPECT_FALSE(reg::get_project(db(), q.id)->archived);
  EXPECT_FALSE(*reg::project_exists(db(), "nope"));
}

TEST_F(RegistryProjects, RepositoriesKeepTheirPositions) {
  const auto p = make("P", "PP", {"A", "B"});
  // B is already linked and is skipped without an error, so C is the one path added.
  EXPECT_EQ(reg::add_project_repos(db(), p.id, {"B", "C"})->repo_paths, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(scalar("SELECT position FROM project_repos WHERE path = 'C'"), "2");
  // Removing A and adding D puts D at the count of paths (2), next to C: positions are never renumbered.
  EXPECT_EQ(reg::remove_project_repo(db(), p.id, "A")->repo_paths, (std::vector<std::string>{"B", "C"}));
  ASSERT_TRUE(reg::add_project_repos(db(), p.id, {"D"}));
  EXPECT_EQ(scalar("SELECT position FROM project_repos WHERE path = 'D'"), "2");
  // Removing a path that is not linked succeeds and returns the project unchanged, still with B, C
  // and D.
  EXPECT_EQ(reg::remove_project_repo(db(), p.id, "nope")->repo_paths.size(), 3u);
  EXPECT_EQ(reg::add_project_repos(db(), "nope", {"X"}).error().display(), "project not found: nope");
  // Reading the paths of an unknown project gives an empty list, whereas adding to one is an
  // error.
  EXPECT_TRUE(reg::repo_paths_for(db(), "nope")->empty());
}

TEST_F(RegistryProjects, RepositoryEnvironmentAndFlags) {
  const auto p = make("P", "PP", {"/one", "/two"});
  ASSERT_TRUE(reg::set_repo_env(db(), p.id, "/one", {{"X", "1"}, {"A", "a"}}));
  EXPECT_EQ(scalar("SELECT env FROM project_repos WHERE path = '/one'"),
            R"([{"name":"X","value":"1"},{"name":"A","value":"a"}])");
  ASSERT_TRUE(reg::set_repo_env(db(), p.id, "/two", {{"X", "2"}, {"B", "b"}}));
  const auto env = *reg::project_env(db(), p.id);
  // Repositories merge in position order. X keeps its first place but takes the later value "2",
  // and B is appended after A.
  EXPECT_EQ(env.vars, (std::vector<std::pair<std::string, std::string>>{{"X", "2"}, {"A", "a"}, {"B", "b"}}));
  EXPECT_EQ(env.conflicts, std::vector<std::string>{"X"});
  // Setting the environment replaces it whole, so B is gone from "/two". X is now "1" in both
  // repositories, and equal values are no conflict.
  ASSERT_TRUE(reg::set_repo_env(db(), p.id, "/two", {{"X", "1"}}));
  EXPECT_TRUE(reg::project_env(db(), p.id)->conflicts.empty());

  ASSERT_TRUE(reg::set_repo_env(db(), p.id, "/two", {}));
  EXPECT_EQ(scalar("SELECT env FROM project_repos WHERE path = '/two'"), "NULL");
  // Three unreadable forms: text that is not JSON, an entry without a value, and an object where
  // an array is expected. Each reads as an empty environment.
  for (const char* bad : {"not json", R"([{"name":"X"}])", R"({"name":"X","value":"1"})"}) {
    exec(std::string("UPDATE project_repos SET env = '") + bad + "' WHERE path = '/one'");
    EXPECT_TRUE(reg::get_repo_env(db(), p.id, "/one")->empty()) << bad;
  }

  exec("UPDATE project_repos SET read_only = 1, base_branch = 'dev' WHERE path = '/two'");
  // A guard of 5 counts as set just as 1 would, and an empty base branch reads as none.
  exec("UPDATE project_repos SET push_guard = 5, base_branch = '' WHERE path = '/one'");
  EXPECT_EQ(*reg::read_only_repos(db(), p.id), std::vector<std::string>{"/two"});
  EXPECT_EQ(*reg::push_guarded_repos(db(), p.id), std::vector<std::string>{"/one"});
  EXPECT_TRUE(*reg::get_repo_read_only(db(), p.id, "/two"));
  EXPECT_FALSE(*reg::get_repo_read_only(db(), p.id, "/none"));
  EXPECT_TRUE(*reg::get_repo_push_guard(db(), p.id, "/one"));
  EXPECT_EQ(*reg::get_repo_base_branch(db(), p.id, "/two"), "dev");
  EXPECT_FALSE(*reg::get_repo_base_branch(db(), p.id, "/one"));
}

TEST_F(RegistryProjects, Provisioning) {
  const auto p = make("P", "PP", {"/r"});
  reg::RepoProvisioning blank;
  // A command made of blanks counts as unset. With nothing else filled in, the column is stored as
  // NULL, not as an empty object.
  blank.setup_command = "   ";
  ASSERT_TRUE(reg::set_repo_provisioning(db(), p.id, "/r", blank));
  EXPECT_EQ(scalar("SELECT provisioning FROM project_repos"), "NULL");
  EXPECT_EQ(*reg::get_repo_provisioning(db(), p.id, "/r"), reg::RepoProvisioning{});

  reg::RepoProvisioning full;
  // The setup command and the timeout of "lint" are left unset on purpose: both are missing from
  // the stored text, while the empty list of copy paths is written as [].
  full.cleanup_command = "make clean";
  full.link_paths = {"node_modules"};
  full.checks = {{"test", "make test", 60}, {"lint", "make lint", std::nullopt}};
  ASSERT_TRUE(reg::set_repo_provisioning(db(), p.id, "/r", full));
  EXPECT_EQ(scalar("SELECT provisioning FROM project_repos"),
            R"({"cleanupCommand":"make clean","linkPaths":["node_modules"],"copyPaths":[],)"
            R"("checks":[{"name":"test","command":"make test","timeoutSecs":60},{"name":"lint","command":"make lint"}]})");
  EXPECT_EQ(*reg::get_repo_provisioning(db(), p.id, "/r"), full);

  struct Case {
    const char* text;
    reg::RepoProvisioning want;
  };
  reg::RepoProvisioning setup_only;
  setup_only.setup_command = "npm i";
  reg::RepoProvisioning copy_only;
  copy_only.copy_paths = {".env"};
  // The first four texts are readable: unknown keys are ignored, null means unset, and an array
  // gives the fields by place, in the order setup, cleanup, link paths, copy paths. The last four
  // have a repeated key, a check without a command, a wrong type and trailing text, and each falls
  // back to all defaults.
  const Case cases[] = {
      {R"({"setupCommand":"npm i","unknown":1})", setup_only},
      {R"({"setupCommand":"npm i","cleanupCommand":null})", setup_only},
      {R"(["npm i"])", setup_only},
      {R"([null,null,[],[".env"]])", copy_only},
      {R"({"linkPaths":["a"],"linkPaths":["b"]})", {}},
      {R"({"checks":[{"name":"x"}]})", {}},
      {R"({"setupCommand":5})", {}},
      {R"({} x)", {}},
  };
  for (const auto& c : cases) {
    // Binding the text as a parameter avoids escaping it inside the SQL. The update needs no WHERE
    // because "/r" is the one repository row.
    auto stmt = db().prepare("UPDATE project_repos SET provisioning = ?1");
    ASSERT_TRUE(stmt->bind(1, std::string_view(c.text)) && stmt->step());
    EXPECT_EQ(*reg::get_repo_provisioning(db(), p.id, "/r"), c.want) << c.text;
  }
}

TEST_F(RegistryProjects, CloudLinkAndScopeKeys) {
  const auto local = make("Local", "LOC");
  const auto half = make("Half", "HALF");
  const auto linked = make("Linked", "LNK");
  // This project is half linked: it has a cloud id but an empty URL, so its scope key stays the
  // local id.
  exec("UPDATE projects SET cloud_project_id = 'cloud-h', cloud_server_url = '' WHERE id = '" + half.id + "'");
  exec("UPDATE projects SET cloud_project_id = 'cloud-1', cloud_server_url = 'https://c' WHERE id = '" + linked.id +
       "'");
  EXPECT_EQ(*reg::shared_scope_key(db(), local.id), local.id);
  EXPECT_EQ(*reg::shared_scope_key(db(), half.id), half.id);
  // An id without a project comes back as its own scope key, while asking for its cloud binding is
  // an error.
  EXPECT_EQ(*reg::shared_scope_key(db(), "unknown"), "unknown");
  EXPECT_EQ(*reg::shared_scope_key(db(), linked.id), "cloud-1");
  EXPECT_EQ((*reg::get_cloud_binding(db(), linked.id))->second, "https://c");
  EXPECT_EQ(reg::get_cloud_binding(db(), "unknown").error().display(), "project not found: unknown");
  EXPECT_TRUE(reg::get_project(db(), half.id)->is_cloud);  // the URL is not consulted here

  // The reverse lookup accepts either kind of key, a cloud id or a plain local id.
  EXPECT_EQ((*reg::project_by_scope_key(db(), "cloud-1"))->id, linked.id);
  EXPECT_EQ((*reg::project_by_scope_key(db(), local.id))->id, local.id);
  EXPECT_FALSE(*reg::project_by_scope_key(db(), "cloud-x"));
}

TEST_F(RegistryProjects, AdoptSharedScopeMovesEveryRow) {
  // The built-in circuit rows belong to no project; only the row made here is looked at.
  exec("DELETE FROM circuits");
  // Settings and upstream U exist under both keys to force a collision, V exists under "old"
  // alone, and the "other" row names "old" as its upstream, not as its project.
  exec(R"sql(
    INSERT INTO circuits (id, project_id, name, definition, created_at, updated_at) VALUES ('c', 'old', 'C', '{}', 1, 1);
    INSERT INTO task_templates (id, project_id, name, definition, created_at, updated_at) VALUES ('t', 'old', 'T', '{}', 1, 1);
    INSERT INTO actions (id, project_id, name, definition, created_at, updated_at) VALUES ('a', 'old', 'A', '{}', 1, 1);
    INSERT INTO action_runs (id, project_id, action_id, action_name, repo, mode, command, started_at)
      VALUES ('r', 'old', 'a', 'A', '/r', 'checkout', 'x', 1);
    INSERT INTO house_rules (id, project_id, status, definition, created_at, updated_at) VALUES ('h', 'old', 'candidate', '{}', 1, 1);
    INSERT INTO project_settings (project_id, agent_model) VALUES ('old', 'old-model'), ('new', 'new-model');
    INSERT INTO project_upstreams VALUES ('old', 'U', 'UK', 'Up', 0), ('new', 'U', 'UK', 'Up', 3), ('old', 'V', 'VK', 'Vee', 1);
    INSERT INTO project_upstreams VALUES ('other', 'old', 'OK', 'Old', 0);
  )sql");
  ASSERT_TRUE(reg::adopt_shared_scope(db(), "same", "same"));
  ASSERT_TRUE(reg::adopt_shared_scope(db(), "old", "new"));
  for (const char* table : {"circuits", "task_templates", "actions", "action_runs", "house_rules"}) {
    EXPECT_EQ(scalar(std::string("SELECT project_id FROM ") + table), "new") << table;
  }
  // Where both keys have settings, those of "new" stay and the old row is dropped.
  EXPECT_EQ(scalar("SELECT group_concat(project_id || ':' || agent_model) FROM project_settings"), "new:new-model");
  // Each item joins project, upstream and position. "newU3" kept its own position over the old
  // row's 0, "newV1" was moved, and "othernew0" had its upstream renamed from "old" to "new".
  EXPECT_EQ(scalar("SELECT group_concat(project_id || upstream || position, ',') FROM "
                   "(SELECT * FROM project_upstreams ORDER BY project_id, upstream)"),
            "newU3,newV1,othernew0");
  // Running it again finds nothing left under the old key.
  ASSERT_TRUE(reg::adopt_shared_scope(db(), "old", "new"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM project_upstreams"), "3");
}

}  // namespace
