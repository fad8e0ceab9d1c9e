/*
 * Exercises the stored copy of a cloud project's member directory. Refresh writes a listing into
 * cloud_project_members, and the lookups turn those rows into display values with a name, initials
 * and a former flag. Steps within a test build on each other: each refresh meets the rows left by
 * the one before it, so the times rise and the order matters. The central rule is that absence
 * from a listing means departure just when that listing is complete. The text helpers for names,
 * initials and labels are also called directly, with no rows involved.
 */
#include <gtest/gtest.h>

#include "registry_fixture.h"
#include "registry/members.h"

namespace calvorine_lib::store::members {
namespace {

using calvorine_test::RegistryTest;

// The name comes second here but third in DirectoryEntry, so that a call can leave out the email
// and role and still set the name.
DirectoryEntry entry(std::string id, std::optional<std::string> name, std::string email = "x@example.com",
                     std::string role = "member") {
  return DirectoryEntry{std::move(id), std::move(email), std::move(name), std::move(role), 7};
}

class MembersStore : public RegistryTest {
 protected:
  // A failed lookup is recorded and then replaced by an empty MemberDisplay, so the calling test
  // goes on. The error text is read on failure alone, because the streamed part runs only then.
  MemberDisplay show(const std::string& user) {
    auto r = resolve(db(), "cp-1", user);
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(MemberDisplay{});
  }
  // ASSERT needs a function that returns void, and it leaves this helper alone: the calling test
  // still continues after a failed refresh.
  void refresh_at(std::vector<DirectoryEntry> entries, std::int64_t now, Listing listing = Listing::Complete) {
    auto r = refresh(db(), "cp-1", entries, now, listing);
    ASSERT_TRUE(r) << r.error().display();
  }
};

TEST_F(MembersStore, DeparturesAndReturns) {
  refresh_at({entry("a", "Ann"), entry("b", "Bob"), entry("c", "Cy")}, 100);
  refresh_at({}, 150);  // an empty listing never means that everyone left
  EXPECT_FALSE(show("c").former);

  refresh_at({entry("a", "Ann"), entry("b", "Bob")}, 200);
  EXPECT_TRUE(show("c").former);
  EXPECT_TRUE(show("c").known);
  EXPECT_EQ(scalar("SELECT left_at FROM cloud_project_members WHERE user_id = 'c'"), "200");
  // A second complete listing without c must not move the departure time: it stays 200, when c was
  // first missing, and does not become 300.
  refresh_at({entry("a", "Ann"), entry("b", "Bob")}, 300);
  EXPECT_EQ(scalar("SELECT left_at FROM cloud_project_members WHERE user_id = 'c'"), "200");

  // Listing c again clears the departure and takes over the new name, Cyrus. The scalar helper
  // gives SQL NULL as the text "NULL".
  refresh_at({entry("a", "Ann", "ann@x", "owner"), entry("b", "Bob"), entry("c", "Cyrus")}, 400);
  const MemberDisplay c = show("c");
  EXPECT_FALSE(c.former);
  EXPECT_EQ(c.name, "Cyrus");
  EXPECT_EQ(show("a").role, "owner");
  EXPECT_EQ(scalar("SELECT left_at FROM cloud_project_members WHERE user_id = 'c'"), "NULL");

  EXPECT_EQ(last_refreshed_at(db(), "cp-1").value(), 400);
  // A project that was never refreshed has no time, which is a normal result and not an error.
  EXPECT_EQ(last_refreshed_at(db(), "cp-none").value(), std::nullopt);
}

TEST_F(MembersStore, OnlyACompleteListingTellsWhoLeft) {
  refresh_at({entry("a", "Ann"), entry("b", "Bob"), entry("c", "Cy")}, 100);
  // The first page of a longer directory: Ann is updated, nobody is taken to have left.
  refresh_at({entry("a", "Ann", "ann@x", "owner")}, 200, Listing::Truncated);
  EXPECT_FALSE(show("b").former);
  EXPECT_FALSE(show("c").former);
  EXPECT_EQ(show("a").role, "owner");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cloud_project_members WHERE left_at IS NOT NULL"), "0");
  // A truncated listing also leaves a former member's departure time alone.
  refresh_at({entry("a", "Ann"), entry("b", "Bob")}, 300);
  // This listing omits both b and c. Neither row changes: b stays current, and c keeps 300 from
  // the complete listing before.
  refresh_at({entry("a", "Ann")}, 400, Listing::Truncated);
  EXPECT_EQ(scalar("SELECT left_at FROM cloud_project_members WHERE user_id = 'c'"), "300");
  EXPECT_FALSE(show("b").former);
  // Without a word on completeness the listing counts as truncated.
  ASSERT_TRUE(refresh(db(), "cp-1", {entry("a", "Ann")}, 450));
  EXPECT_FALSE(show("b").former);
  // …and brings back a member it lists.
  refresh_at({entry("c", "Cy")}, 500, Listing::Truncated);
  EXPECT_FALSE(show("c").former);
  // A truncated refresh also counts as a refresh, so the time moves to 500.
  EXPECT_EQ(last_refreshed_at(db(), "cp-1").value(), 500);
}

// The email is used just when the name is missing or blank, and then only the part before the @.
// For "@example.com" that part is empty, so the whole address is shown. Initials come from the
// shown text: spaces, hyphens, underscores and dots split words, and two letters at most are kept,
// so "north-west wind" gives NW. Text made of separators alone gives "?".
TEST_F(MembersStore, DisplayNamesAndInitials) {
  struct Case {
    std::optional<std::string> name;
    std::string email;
    std::string shown;
    std::string initials;
  };
  const std::vector<Case> cases = {
      {"  red fox ", "", "red fox", "RF"},
      {"north-west wind", "", "north-west wind", "NW"},
      {"blue_green.sea", "", "blue_green.sea", "BG"},
      {"Solo", "", "Solo", "S"},
      {"straße ölig", "", "straße ölig", "SÖ"},
      {std::nullopt, "night.owl@example.com", "night.owl", "NO"},
      {"   ", "@example.com", "@example.com", "@C"},
      {"-", "", "-", "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_name(c.name, c.email), c.shown);
    EXPECT_EQ(initials(c.shown), c.initials) << c.shown;
  }
  // Upper-casing ß yields two letters, so one word can give two initials.
  EXPECT_EQ(initials("ßa"), "SS");
}

TEST_F(MembersStore, UnknownMembersGetAStableLabel) {
  EXPECT_EQ(stable_identifier("abc"), "Unknown member (abc)");
  EXPECT_EQ(stable_identifier("12345678"), "Unknown member (12345678)");
  // The id is trimmed first. Up to eight characters are shown whole; a longer id keeps its last
  // eight after an ellipsis, so 123456789 becomes …23456789.
  EXPECT_EQ(stable_identifier(" 123456789 "), "Unknown member (\u202623456789)");
  EXPECT_EQ(stable_identifier("  "), "Unknown member");

  // A blank name and a blank email leave nothing to show, so the label is built from the id. The
  // member still counts as known, because a row exists.
  refresh_at({entry("user-123456789", " ", " ")}, 10);
  const MemberDisplay blank = show("user-123456789");
  EXPECT_EQ(blank.name, "Unknown member (\u202623456789)");
  EXPECT_EQ(blank.initials, "?");
  EXPECT_TRUE(blank.known);
  EXPECT_EQ(blank.email, std::nullopt);

  const MemberDisplay stranger = show(" zed ");
  // The user id is returned exactly as asked for, spaces included, while the label uses the
  // trimmed id.
  EXPECT_EQ(stranger, (MemberDisplay{" zed ", "Unknown member (zed)", std::nullopt, "?", std::nullopt, false, false}));
  EXPECT_EQ(calvorine_core::json::to_text(stranger),
            R"j({"userId":" zed ","name":"Unknown member (zed)","email":null,"initials":"?","role":null,)j"
            R"j("known":false,"former":false})j");
}

TEST_F(MembersStore, ListOrderAndLookups) {
  refresh_at({entry("u3", "Carol"), entry("u2", "bob"), entry("u1", "Bob"), entry("u0", "Al")}, 10);
  refresh_at({entry("u3", "Carol"), entry("u2", "bob"), entry("u1", "Bob")}, 20);  // Al leaves
  auto listed = list(db(), "cp-1");
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const MemberDisplay& m : *listed) ids.push_back(m.user_id);
  // Former members come last, so u0 follows the others although Al sorts first by name. The rest
  // sort without regard to case, which puts Bob and bob together ahead of Carol.
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u2", "u3", "u0"}));

  // The answer has one entry per requested id, in the same order, with repeats kept and unknown
  // ids filled in. Callers can therefore match results to ids by index.
  auto many = resolve_many(db(), "cp-1", {"u3", "nobody", "u3"});
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 3u);
  EXPECT_EQ((*many)[0].name, "Carol");
  EXPECT_FALSE((*many)[1].known);
  EXPECT_EQ((*many)[2], (*many)[0]);

  // A member who left is still cached, but under the one project whose listing named them.
  EXPECT_TRUE(is_cached(db(), "cp-1", "u0").value());
  EXPECT_FALSE(is_cached(db(), "cp-2", "u0").value());
  EXPECT_TRUE(list(db(), "cp-2").value().empty());
}

}  // namespace
}  // namespace calvorine_lib::store::members
