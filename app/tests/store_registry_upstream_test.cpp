/*
 * Exercises two tables that hang off a local project: its ordered upstream projects and its
 * external connections. An upstream is stored under a scope key, which is the cloud id of a linked
 * project and the local id of an unlinked one, together with a copy of its key and name. Listings
 * prefer the current local project and fall back on that copy. Connections are split between the
 * database row and a secret store, and listing joins the two again. The helpers create projects
 * through the real store but set cloud links by plain SQL.
 */
#include <gtest/gtest.h>

#include "registry_fixture.h"
#include "registry/projects.h"
#include "registry/registry_upstream.h"

namespace calvorine_lib::store::registry {
namespace {

using calvorine_test::RegistryTest;

class UpstreamStore : public RegistryTest {
 protected:
  // Returns the new project's id, or an empty string after recording the failure, so the calling
  // test runs on.
  std::string project(const std::string& name, const std::string& key) {
    auto p = create_project(db(), name, key, {}, 1);
    EXPECT_TRUE(p) << p.error().display();
    return p ? p->id : std::string();
  }
  // The ids are pasted into the SQL text as they are, so they must not contain a single quote.
  void link(const std::string& id, const std::string& cloud_id) {
    exec("UPDATE projects SET cloud_project_id = '" + cloud_id + "', cloud_server_url = 'https://cloud' WHERE id = '" +
         id + "'");
  }
  // Holding the list in a local keeps it alive for the whole loop, which looping straight over the
  // temporary's value() might not do.
  std::vector<std::string> keys(const std::string& id) {
    std::vector<std::string> out;
    const std::vector<UpstreamProject> all = list_upstreams(db(), id).value();
    for (const UpstreamProject& u : all) out.push_back(u.key);
    return out;
  }
};

TEST_F(UpstreamStore, RefusesItselfAndUnknownProjects) {
  const std::string a = project("Alpha", "ALP");
  const std::string b = project("Beta", "BET");
  auto self = add_upstream(db(), a, a);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().display(), "a project cannot be its own upstream");

  // Two local projects linked to the same cloud project count as one, so the comparison has to
  // look at scope keys and not just at local ids.
  link(a, "cloud-1");
  link(b, "cloud-1");
  auto same_cloud = add_upstream(db(), a, b);
  ASSERT_FALSE(same_cloud);
  EXPECT_EQ(same_cloud.error().display(), "a project cannot be its own upstream");

  auto unknown = add_upstream(db(), a, "no-such-id");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "project not found: no-such-id");
  // None of the three refusals may leave a row behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM project_upstreams"), "0");
}

TEST_F(UpstreamStore, PositionsAndRepeatedAdds) {
  const std::string a = project("Alpha", "ALP");
  const std::string b = project("Beta", "BET");
  const std::string c = project("Gamma", "GAM");
  const std::string d = project("Delta", "DEL");
  ASSERT_TRUE(add_upstream(db(), a, b));
  ASSERT_TRUE(add_upstream(db(), a, c));
  ASSERT_TRUE(add_upstream(db(), a, b));  // kept at its first place
  EXPECT_EQ(keys(a), (std::vector<std::string>{"BET", "GAM"}));

  ASSERT_TRUE(remove_upstream(db(), a, b));
  // Removing an upstream that was never added succeeds and changes nothing.
  ASSERT_TRUE(remove_upstream(db(), a, "never-named"));
  ASSERT_TRUE(add_upstream(db(), a, d));
  // A new position is one above the highest in use. Beta had 0 and Gamma has 1, so Delta gets 2
  // even though Beta is gone; counting the remaining rows would give 1 and clash with Gamma.
  EXPECT_EQ(scalar("SELECT position FROM project_upstreams WHERE upstream = '" + d + "'"), "2");
  EXPECT_EQ(keys(a), (std::vector<std::string>{"GAM", "DEL"}));
  // The relation has one direction: being an upstream of Alpha gives Beta no upstreams of its own.
  EXPECT_TRUE(keys(b).empty());
}

TEST_F(UpstreamStore, ListingShowsCurrentNamesOrTheStoredOnes) {
  const std::string a = project("Alpha", "ALP");
  const std::string b = project("Beta", "BET");
  ASSERT_TRUE(add_upstream(db(), a, b));
  ASSERT_TRUE(rename_project(db(), b, "Beta Two"));
  auto listed = list_upstreams(db(), a).value();
  ASSERT_EQ(listed.size(), 1u);
  // Beta has no cloud link, so its scope key and local id are the same. The name comes from the
  // renamed project, while the stored row still says Beta.
  EXPECT_EQ(listed[0], (UpstreamProject{b, "BET", "Beta Two", b}));
  EXPECT_EQ(scalar("SELECT upstream_name FROM project_upstreams"), "Beta");

  // An upstream this machine does not have.
  exec("INSERT INTO project_upstreams VALUES ('" + a + "', 'cloud-9', 'FAR', 'Far away', 5)");
  listed = list_upstreams(db(), a).value();
  ASSERT_EQ(listed.size(), 2u);
  // No local project matches cloud-9, so the stored key and name are shown and the local id is
  // empty. Position 5 places it after Beta.
  EXPECT_EQ(listed[1], (UpstreamProject{"cloud-9", "FAR", "Far away", std::nullopt}));
  EXPECT_EQ(calvorine_core::json::to_text(listed[1]),
            R"({"scopeKey":"cloud-9","key":"FAR","name":"Far away","localProjectId":null})");
}

TEST_F(UpstreamStore, FindByScopeKeyOrKey) {
  const std::string a = project("Alpha", "ALP");
  const std::string b = project("Beta", "BET");
  const std::string c = project("Gamma", "GAM");
  // The link is set before the add, so Gamma is recorded under cloud-7 and not under its local id.
  link(c, "cloud-7");
  ASSERT_TRUE(add_upstream(db(), a, b));
  ASSERT_TRUE(add_upstream(db(), a, c));
  // A key matches after trimming and without regard to case, but it must match in full: "BE" below
  // finds nothing.
  EXPECT_EQ(find_upstream(db(), a, "  bet ").value()->scope_key, b);
  EXPECT_EQ(find_upstream(db(), a, b).value()->key, "BET");
  EXPECT_EQ(find_upstream(db(), a, "cloud-7").value()->key, "GAM");
  EXPECT_EQ(find_upstream(db(), a, c).value(), std::nullopt);  // its scope key is the cloud id
  EXPECT_EQ(find_upstream(db(), a, "BE").value(), std::nullopt);
}

TEST_F(UpstreamStore, ExternalConnectionsKeepTheirTokenInTheCredentialStore) {
  const std::string a = project("Alpha", "ALP");
  secrets::MemorySecretStore secrets;
  EXPECT_TRUE(list_external_connections(db(), secrets).value().empty());

  auto first = add_external_connection(db(), secrets, a, "scope-1", "http://127.0.0.1:1/mcp", "bearer-one", 10);
  // The returned value identifies the connection from here on: it is what removal takes, and it
  // forms the end of the secret's name.
  ASSERT_TRUE(first) << first.error().display();
  auto second = add_external_connection(db(), secrets, a, "scope-2", "http://127.0.0.1:1/mcp", "bearer-two", 5);
  ASSERT_TRUE(second);
  // An earlier version kept the token itself in the key column.
  exec("INSERT INTO external_connections VALUES ('legacy-token', '" + a + "', 'scope-0', 'http://old', 1)");

  // The token column holds a reference, so neither bearer text may appear in the database.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_connections WHERE token LIKE 'bearer-%'"), "0");
  const auto listed = list_external_connections(db(), secrets).value();
  ASSERT_EQ(listed.size(), 3u);
  // The order follows the creation times 1, 5 and 10, not the order of adding. The oldest row has
  // no entry in the secret store, so its column value is returned as the token.
  EXPECT_EQ(listed[0].token, "legacy-token");
  EXPECT_EQ(listed[1], (StoredExternalConnection{"bearer-two", a, "scope-2", "http://127.0.0.1:1/mcp", 5}));
  EXPECT_EQ(listed[2].token, "bearer-one");

  ASSERT_TRUE(remove_external_connection(db(), secrets, *first));
  // Removal has to clear both places: the secret is gone, and the listing drops from three to two.
  EXPECT_EQ(secrets.get(secrets::kService, "external-connection:" + *first).value(), std::nullopt);
  EXPECT_EQ(list_external_connections(db(), secrets).value().size(), 2u);
}

}  // namespace
}  // namespace calvorine_lib::store::registry
