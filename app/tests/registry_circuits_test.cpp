/*
 * Circuits and task templates are saved, listed, read back and refused here against a database
 * opened by the shared fixture, with raw SQL used both to plant rows and to look behind the store
 * functions. Each test starts from one project and nine built-in circuits seeded at time 100, so
 * expected circuit counts include those nine. Small builder functions make the values, and the
 * tests pass their own clock values to the saves so that created and updated times can be told
 * apart. The template tests run on the same fixture.
 */
#include <gtest/gtest.h>

#include "json/codec.h"
#include "json/source.h"
#include "registry_fixture.h"
#include "registry/circuits.h"
#include "registry/projects.h"
#include "registry/templates.h"

namespace {

namespace circuits = calvorine_lib::store::circuits;
namespace templates = calvorine_lib::store::templates;
namespace reg = calvorine_lib::store::registry;
namespace json = calvorine_core::json;
using calvorine_core::circuit::Circuit;
using calvorine_test::RegistryTest;

// Times and the step limit stay at their defaults. A project of nullopt makes a circuit that
// belongs to no project, which the listing test expects to see from two different projects.
Circuit circuit(const std::string& id, const std::string& name, std::optional<std::string> project = std::nullopt) {
  Circuit c;
  c.id = id;
  c.name = name;
  c.description = name + " described";
  c.project_id = std::move(project);
  c.steps = {calvorine_core::circuit::Step{.id = "s1", .name = "S1"}};
  return c;
}

// Nine built-in circuits as the circuit model lists them; "builtin:default" is not first by name.
std::vector<Circuit> nine_builtins() {
  std::vector<Circuit> out;
  for (const char* id : {"builtin:default", "builtin:evaluate-and-fix", "builtin:work-subtasks", "builtin:unattended",
                         "builtin:tree:default", "builtin:tree:evaluate-and-fix", "builtin:tree:work-subtasks",
                         "builtin:tree:unattended", "builtin:tree:weekly-research"}) {
    // "Standard" sorts after every "B ..." name, so finding builtin:default at the head of a
    // listing shows that name order alone did not put it there.
    out.push_back(circuit(id, std::string(id) == "builtin:default" ? "Standard" : std::string("B ") + id));
  }
  // Index 4 is "builtin:tree:default". The listing test expects a tree on that id and on no other,
  // so reordering the ids above means changing this index too.
  out[4].tree = calvorine_core::circuit::tree::TreeNode::make_control("root", "Root", {});
  return out;
}

class RegistryCircuits : public RegistryTest {
 protected:
  void SetUp() override {
    // The base set-up opens the database, so it has to run before anything here calls db().
    RegistryTest::SetUp();
    project_ = reg::create_project(db(), "P", "PP", {}, 1)->id;
    // Emptying the table makes the nine rows seeded next the whole content, which the exact counts
    // and the created time of 100 in the tests rely on.
    exec("DELETE FROM circuits");
    ASSERT_TRUE(circuits::seed(db(), nine_builtins(), 100));
  }
  std::string project_;
};

TEST_F(RegistryCircuits, ListingOrderAndVisibility) {
  ASSERT_TRUE(circuits::save(db(), circuit("c-beta", "beta", project_), 200));
  ASSERT_TRUE(circuits::save(db(), circuit("c-alpha", "Alpha", project_), 200));
  ASSERT_TRUE(circuits::save(db(), circuit("c-all", "Aardvark"), 200));
  ASSERT_TRUE(circuits::save(db(), circuit("c-other", "Other", "someone-else"), 200));
  const auto listed = *circuits::list(db(), project_);
  // Nine built-ins plus beta, Alpha and Aardvark make 12; "Other" belongs to a different project
  // and stays out.
  ASSERT_EQ(listed.size(), 12u);
  EXPECT_EQ(listed[0].circuit.id, "builtin:default");
  for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(listed[i].builtin) << i;
  // Aardvark has no project yet is sorted by name among the project's own circuits. Templates are
  // ordered differently: there the project's own come first.
  EXPECT_EQ(listed[9].circuit.name, "Aardvark");
  EXPECT_EQ(listed[10].circuit.name, "Alpha");
  EXPECT_EQ(listed[11].circuit.name, "beta");
  EXPECT_EQ(listed[11].circuit.project_id, project_);
  for (const auto& c : listed) EXPECT_EQ(c.circuit.tree.has_value(), c.circuit.id == "builtin:tree:default") << c.circuit.id;
  // Nine built-ins, Aardvark and Other make 11. The project name needs no row in the projects
  // table for its circuits to be listed.
  EXPECT_EQ(circuits::list(db(), "someone-else")->size(), 11u);
}

TEST_F(RegistryCircuits, SaveStampsTimesAndStoresTheScopeKey) {
  // Both columns are set because a cloud id with an empty server URL leaves the local id as the
  // scope key. With both, the save below stores "cloud-1" in place of project_.
  exec("UPDATE projects SET cloud_project_id = 'cloud-1', cloud_server_url = 'https://c' WHERE id = '" + project_ + "'");
  Circuit c = circuit("c1", "Mine", project_);
  c.created_at = 5;  // the circuit's own times are not stored
  c.max_step_runs = 7;
  ASSERT_TRUE(circuits::save(db(), c, 300));
  auto stored = **circuits::get(db(), "c1");
  EXPECT_EQ(stored.circuit.created_at, 300);
  EXPECT_EQ(stored.circuit.updated_at, 300);
  EXPECT_EQ(stored.circuit.project_id, "cloud-1");
  EXPECT_EQ(stored.circuit.max_step_runs, 7u);
  EXPECT_FALSE(stored.builtin);
  // The body holds edges, step limit and steps, and leaves out a tree that is not set. Id, name,
  // description, project and times are not part of it. The step's kind, position and join are
  // defaults, since the builder sets just its id and name.
  EXPECT_EQ(scalar("SELECT definition FROM circuits WHERE id = 'c1'"),
            R"({"edges":[],"maxStepRuns":7,"steps":[{"id":"s1","name":"S1","kind":{"kind":"start"},"x":0,"y":0,"join":"all"}]})");
  // Saving what was read back keeps the key (it names no local project) and moves only updated_at.
  ASSERT_TRUE(circuits::save(db(), stored.circuit, 400));
  stored = **circuits::get(db(), "c1");
  EXPECT_EQ(stored.circuit.created_at, 300);
  EXPECT_EQ(stored.circuit.updated_at, 400);
  EXPECT_EQ(stored.circuit.project_id, "cloud-1");
  // The expected ending is 16 characters long, which is where the 16 comes from; the flag must be
  // the last field.
  EXPECT_EQ(json::to_text(stored).substr(json::to_text(stored).size() - 16), "\"builtin\":false}");
  // The whole text reads back: the circuit's fields first, then the flag.
  const auto text = json::to_text(stored);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(parsed->find("id")->as_string(), "c1");
  EXPECT_FALSE(parsed->find("builtin")->as_bool());
  // If the text failed to read, value_or would supply an empty circuit, which differs from the
  // stored one, so the comparison fails instead of dereferencing an error.
  EXPECT_EQ(json::from_text<circuits::StoredCircuit>(text).value_or(circuits::StoredCircuit{}), stored);
}

TEST_F(RegistryCircuits, BuiltinsAreProtectedAndReseeded) {
  auto refused = circuits::save(db(), circuit("builtin:default", "Standard"), 500);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "\"Standard\" is a built-in circuit and can't be changed — save it as a copy instead");
  auto undeletable = circuits::remove(db(), "builtin:default");
  ASSERT_FALSE(undeletable);
  EXPECT_EQ(undeletable.error().display(), "built-in circuits can't be deleted");
  // Still the seeding time: neither the refused save at 500 nor the refused removal touched the
  // row.
  EXPECT_EQ(scalar("SELECT updated_at FROM circuits WHERE id = 'builtin:default'"), "100");
  // Removing an id that has no row counts as success, and asking whether it is built in answers
  // false, not an error.
  EXPECT_TRUE(circuits::remove(db(), "no-such-circuit"));
  EXPECT_TRUE(*circuits::is_builtin(db(), "builtin:default"));
  EXPECT_FALSE(*circuits::is_builtin(db(), "no-such-circuit"));

  // A later seeding keeps created_at and project_id, and takes over a user row with a built-in id.
  exec("UPDATE circuits SET project_id = 'kept' WHERE id = 'builtin:default'");
  // With the flag cleared this looks like a user's row, so the seeding below has to match it by id
  // to win it back.
  exec("UPDATE circuits SET builtin = 0, name = 'Hijacked' WHERE id = 'builtin:unattended'");
  ASSERT_TRUE(circuits::seed(db(), nine_builtins(), 900));
  EXPECT_EQ(scalar("SELECT created_at || '/' || updated_at || '/' || project_id FROM circuits WHERE id = 'builtin:default'"),
            "100/900/kept");
  // The flag and the name are joined without a separator: "1" followed by "B builtin:unattended".
  EXPECT_EQ(scalar("SELECT builtin || name FROM circuits WHERE id = 'builtin:unattended'"), "1B builtin:unattended");
}

TEST_F(RegistryCircuits, BodiesReadWithDefaultsAndUnreadableOnesAreSkipped) {
  // Two bodies are readable, an empty object and one with a null tree and an unknown key. Two are
  // not: text that is not JSON, and an object that repeats a key.
  exec("INSERT INTO circuits (id, project_id, name, definition, created_at, updated_at) VALUES "
       "('empty', NULL, 'Empty', '{}', 1, 1), ('nulltree', NULL, 'NullTree', '{\"tree\":null,\"x\":1}', 1, 1), "
       "('broken', NULL, 'Broken', 'not json', 1, 1), ('twice', NULL, 'Twice', '{\"steps\":[],\"steps\":[]}', 1, 1)");
  const auto empty = **circuits::get(db(), "empty");
  EXPECT_TRUE(empty.circuit.steps.empty());
  EXPECT_TRUE(empty.circuit.edges.empty());
  EXPECT_FALSE(empty.circuit.tree);
  EXPECT_EQ(empty.circuit.max_step_runs, 100u);
  EXPECT_FALSE((**circuits::get(db(), "nulltree")).circuit.tree);

  testing::internal::CaptureStderr();
  const auto listed = *circuits::list(db(), project_);
  const std::string err = testing::internal::GetCapturedStderr();
  // Nine built-ins plus "empty" and "nulltree" make 11. "broken" and "twice" each cost one line on
  // stderr, hence the two newlines counted next.
  EXPECT_EQ(listed.size(), 11u);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("skipping unreadable circuit: "), std::string::npos);
  // Reading one circuit by id reports the bad body as an error where the listing skips it. A
  // missing id is a success holding an empty optional.
  auto broken = circuits::get(db(), "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display().rfind("serialization error: ", 0), 0u);
  EXPECT_FALSE(*circuits::get(db(), "missing"));
}

using RegistryTemplates = RegistryCircuits;

templates::TaskTemplate tmpl(const std::string& id, const std::string& name, std::optional<std::string> project) {
  templates::TaskTemplate t;
  t.id = id;
  t.name = name;
  t.project_id = std::move(project);
  t.parameters = {*json::from_text<templates::Parameter>(R"({"name":"who","default":"me"})")};
  t.task = *json::parse(R"({"title":"Hello {who}"})");
  return t;
}

TEST_F(RegistryTemplates, SaveGetAndList) {
  // Saved in the reverse of the expected order, so insertion order cannot produce the listing by
  // chance.
  ASSERT_TRUE(templates::save(db(), tmpl("t-z", "zeta", std::nullopt), 10));
  ASSERT_TRUE(templates::save(db(), tmpl("t-b", "beta", project_), 10));
  ASSERT_TRUE(templates::save(db(), tmpl("t-a", "Alpha", project_), 10));
  const auto listed = *templates::list(db(), project_);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "Alpha");
  EXPECT_EQ(listed[1].name, "beta");
  EXPECT_EQ(listed[2].name, "zeta");  // every project's templates after the project's own

  EXPECT_EQ(scalar("SELECT definition FROM task_templates WHERE id = 't-a'"),
            R"({"parameters":[{"name":"who","default":"me"}],"subtasks":[],"task":{"title":"Hello {who}"}})");
  ASSERT_TRUE(templates::save(db(), tmpl("t-a", "Alpha 2", project_), 20));
  const auto again = **templates::get(db(), "t-a");
  EXPECT_EQ(again.name, "Alpha 2");
  EXPECT_EQ(again.created_at, 10);
  EXPECT_EQ(again.updated_at, 20);
  EXPECT_EQ(again.parameters[0].name, "who");
  EXPECT_EQ(json::to_text(again.parameters[0]), R"({"name":"who","default":"me"})");

  // Neither row names a project, so both are candidates for this project's listing. An array as
  // the task is unreadable, while a missing task reads as an empty object.
  exec("INSERT INTO task_templates (id, name, definition, created_at, updated_at) VALUES "
       "('t-min', 'Min', '{}', 1, 1), ('t-bad', 'Bad', '{\"task\":[]}', 1, 1)");
  const auto min = **templates::get(db(), "t-min");
  EXPECT_TRUE(min.parameters.empty());
  EXPECT_EQ(json::to_text(min.task), "{}");
  EXPECT_FALSE(templates::get(db(), "t-bad"));
  testing::internal::CaptureStderr();
  // Alpha 2, beta, zeta and Min are listed; t-bad is skipped with a message.
  EXPECT_EQ(templates::list(db(), project_)->size(), 4u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("skipping unreadable task template: "), std::string::npos);
}

}  // namespace
