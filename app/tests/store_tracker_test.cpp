/*
 * Exercises the settings that tie a project to an external issue tracker. The first tests are pure
 * rules: the tracker reference decides capabilities and the default filter, and the settings turn
 * a login or label into search texts. One test then follows such a text through the GitHub client
 * to the arguments a gh process receives. The stored tests cover settings, snapshots and
 * dismissals, which share the project and tracker reference as their scope, and the move from an
 * older table. The last one fixes the JSON form and shows which fields it requires.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "registry_fixture.h"
#include "registry/tracker.h"
#include "tracker_github/github.h"

namespace calvorine_lib::store::tracker {
namespace {

using calvorine_test::RegistryTest;

TEST(TrackerSettingsRules, NewConnectionsAndFilters) {
  // The part before the colon selects the provider, with spaces and case ignored.
  const TrackerSettings gh = TrackerSettings::new_for("GitHub : team/repo");
  EXPECT_EQ(gh.capabilities, (Capabilities{{}, true, true, true, true, true, true, true}));
  EXPECT_EQ(gh.offer_filter, OfferFilter::Assigned);
  EXPECT_TRUE(gh.auto_sync);
  const TrackerSettings fb = TrackerSettings::new_for("feedback:server");
  // The leading braces are the empty list of workflow states. A feedback tracker supports labels
  // and nothing else, and it offers all items by default.
  EXPECT_EQ(fb.capabilities, (Capabilities{{}, true, false, false, false, false, false, false}));
  EXPECT_EQ(fb.offer_filter, OfferFilter::All);
  // No colon, an unknown provider and a blank name after the colon are each treated alike: no
  // capabilities, and the Assigned filter.
  for (const char* bad : {"github", "jira:x", "github:  "}) {
    EXPECT_EQ(capabilities_of(bad), Capabilities{}) << bad;
    EXPECT_EQ(TrackerSettings::new_for(bad).offer_filter, OfferFilter::Assigned) << bad;
  }
  // Filter names are matched exactly, without trimming or case folding. Text that does not match
  // falls back to Assigned, so " all" does not widen what is offered.
  for (const char* text : {"All", " all", "", "assigned", "whatever"}) {
    EXPECT_EQ(parse_offer_filter(text), OfferFilter::Assigned) << text;
  }
  EXPECT_EQ(parse_offer_filter("label"), OfferFilter::Label);
}

TEST(TrackerSettingsRules, OfferSearches) {
  using Searches = std::vector<std::pair<OfferReason, std::string>>;
  TrackerSettings s = TrackerSettings::new_for("github:a/b");
  // A blank login gives no search at all, as "assignee:" with nothing after it would not name a
  // person.
  EXPECT_EQ(s.offer_searches(" \t "), Searches{});
  // One filter can yield several searches, each paired with the reason that its matches are
  // offered.
  EXPECT_EQ(s.offer_searches(" octo "),
            (Searches{{OfferReason::Assigned, "assignee:octo"}, {OfferReason::Mentioned, "mentions:octo"}}));
  s.offer_filter = OfferFilter::Label;
  s.offer_query = "  good first  ";
  EXPECT_EQ(s.offer_searches("octo"), (Searches{{OfferReason::Matched, "label:\"good first\""}}));
  // A blank label means no search, not an unfiltered one.
  s.offer_query = " ";
  EXPECT_EQ(s.offer_searches("octo"), Searches{});
  s.offer_filter = OfferFilter::All;
  // An empty search text is a real search for everything and needs no login. It differs from the
  // empty list, which asks for nothing.
  EXPECT_EQ(s.offer_searches(""), (Searches{{OfferReason::Matched, ""}}));
  s.offer_filter = OfferFilter::None;
  EXPECT_EQ(s.offer_searches("octo"), Searches{});
}

TEST(TrackerSettingsRules, SearchTextsKeepUserTextInsideItsQualifier) {
  using Searches = std::vector<std::pair<OfferReason, std::string>>;
  TrackerSettings s = TrackerSettings::new_for("github:a/b");
  s.offer_filter = OfferFilter::Label;
  struct Case {
    std::string query;
    std::string search;
  };
  // The label is put in quotes, with each backslash and quote inside it escaped by a backslash.
  // The two characters \" therefore become \\\", and the text after them stays part of the label
  // and cannot start a qualifier of its own. Other characters, such as ü, pass through unchanged.
  const std::vector<Case> cases = {
      {R"(bug" repo:evil/x label:"x)", R"(label:"bug\" repo:evil/x label:\"x")"},
      {R"(ends in \)", R"(label:"ends in \\")"},
      {R"(\" -label:y)", R"(label:"\\\" -label:y")"},
      {"ünïcode", "label:\"ünïcode\""},
  };
  for (const Case& c : cases) {
    s.offer_query = c.query;
    EXPECT_EQ(s.offer_searches("octo"), (Searches{{OfferReason::Matched, c.search}})) << c.query;
  }
  s.offer_filter = OfferFilter::Assigned;
  // Letters, digits, underscore, dot and hyphen leave a login unquoted.
  EXPECT_EQ(s.offer_searches("dependabot_x.y-1"), (Searches{{OfferReason::Assigned, "assignee:dependabot_x.y-1"},
                                                           {OfferReason::Mentioned, "mentions:dependabot_x.y-1"}}));
  // A space, colon, slash or quote brings in the same quoting as for labels, after the outer
  // spaces are trimmed.
  EXPECT_EQ(s.offer_searches(R"( octo repo:evil/x" )"),
            (Searches{{OfferReason::Assigned, R"(assignee:"octo repo:evil/x\"")"},
                      {OfferReason::Mentioned, R"(mentions:"octo repo:evil/x\"")"}}));
}

// gh stands in as a script that writes each argument it is given to a file of its own.
TEST(TrackerGithubSearch, EachSearchReachesGhAsOneArgument) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/calvorine-gh-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  {
    // The inner scope closes the file before it is run. Otherwise the text could still sit in the
    // buffer, and Linux refuses to execute a file that is open for writing.
    std::ofstream script(dir / "gh");
    // Argument N goes to the file argN without an added newline, so its bytes can be compared
    // exactly. The script then prints an empty JSON list, which the client reads as no issues.
    script << "#!/bin/sh\nn=0\nfor a in \"$@\"; do n=$((n+1)); printf '%s' \"$a\" > '" << dir.string()
           << "/arg'$n; done\necho '[]'\n";
  }
  std::filesystem::permissions(dir / "gh", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // PATH is copied into a string because the pointer from getenv may stop being valid once setenv
  // changes the variable.
  const std::string saved = path != nullptr ? path : "";
  ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);

  TrackerSettings s = TrackerSettings::new_for("github:a/b");
  s.offer_filter = OfferFilter::Label;
  s.offer_query = R"(bug" --repo=evil/x label:"x)";
  auto client = calvorine_lib::github::GithubClient::create("a/b");
  ASSERT_TRUE(client) << client.error();
  const auto searches = s.offer_searches("octo");
  ASSERT_EQ(searches.size(), 1u);
  // The call has to run while the script's directory leads PATH. PATH is put back before the
  // result is checked.
  auto found = client->search_open_issues(searches.front().second, 100);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());

  std::vector<std::string> args;
  // Numbering starts at 1 and stops at the first missing file. An empty argument still creates its
  // file, so it does not end the loop early.
  for (int n = 1; std::filesystem::exists(dir / ("arg" + std::to_string(n))); ++n) {
    std::ifstream in(dir / ("arg" + std::to_string(n)));
    std::stringstream text;
    text << in.rdbuf();
    args.push_back(text.str());
  }
  const std::string search = "--search=" + std::string(R"(label:"bug\" --repo=evil/x label:\"x")");
  EXPECT_EQ(std::count(args.begin(), args.end(), search), 1);
  // The text --repo= inside the label must not become an argument: the single match is the
  // client's own option. The total of seven below would also rise if the search text were split.
  EXPECT_EQ(std::count_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--repo="); }), 1);
  EXPECT_EQ(args.size(), 7u);
  // With an error code, remove_all reports a failed cleanup there instead of throwing.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

class TrackerStore : public RegistryTest {};

TEST_F(TrackerStore, SettingsRoundTripAndListInCreationOrder) {
  TrackerSettings a = TrackerSettings::new_for("github:a/one");
  TrackerSettings b = TrackerSettings::new_for("feedback:two");
  ASSERT_TRUE(set_settings(db(), "p", a));
  ASSERT_TRUE(set_settings(db(), "p", b));
  // a is saved again after b with changed values. It has to be updated in place, because the
  // listing below still expects it first.
  a.push_agent_comments = true;
  a.last_swept_at = 99;
  a.mapping = calvorine_core::json::parse(R"({"states":{"done":"closed"}})").value();
  ASSERT_TRUE(set_settings(db(), "p", a));
  // An unset query is stored as an empty string; a NULL column would read as "NULL" here.
  EXPECT_EQ(scalar("SELECT offer_query FROM tracker_connections WHERE tracker_ref = 'feedback:two'"), "");

  const auto listed = list_settings(db(), "p").value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], a);
  EXPECT_EQ(listed[1], b);
  // This lookup takes no project, so it answers whether some project uses the tracker.
  EXPECT_TRUE(connected_anywhere(db(), "feedback:two").value());
  EXPECT_FALSE(connected_anywhere(db(), "feedback:three").value());

  // Rows of earlier versions and unreadable JSON read with their defaults.
  exec("UPDATE tracker_connections SET offer_query = NULL, mapping_json = 'nope', people_json = '[1]', "
       "offer_filter = 'Label', auto_sync = 5 WHERE tracker_ref = 'github:a/one'");
  const auto old = get_settings(db(), "p", "github:a/one").value();
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->offer_query, "");
  // Each column falls back separately: "nope" is not JSON, while the people value [1] is valid
  // JSON of the wrong shape. "Label" fails the exact match and reads as Assigned, and an auto_sync
  // of 5 counts as true.
  EXPECT_EQ(old->mapping, default_mapping());
  EXPECT_EQ(old->people, empty_people());
  EXPECT_EQ(old->offer_filter, OfferFilter::Assigned);
  EXPECT_TRUE(old->auto_sync);
  EXPECT_EQ(get_settings(db(), "q", "github:a/one").value(), std::nullopt);
}

TEST_F(TrackerStore, ClearingOneTrackerLeavesTheOthers) {
  const auto snapshot = calvorine_core::json::parse(R"({"title":"t"})").value();
  for (const char* ref : {"github:a/one", "github:a/two"}) {
    ASSERT_TRUE(set_settings(db(), "p", TrackerSettings::new_for(ref)));
    // Each tracker gets one row of every kind, settings, snapshot and dismissal, so the clearing
    // below can be checked on all three.
    ASSERT_TRUE(set_snapshot(db(), "p", std::string("task-") + ref, ref, "1", snapshot, 5));
    exec(std::string("INSERT INTO tracker_dismissals VALUES ('p', '") + ref + "', '7', 1)");
  }
  // Clearing the settings also removes the snapshots and dismissals of that tracker in this
  // project. The rows of github:a/two serve as the control.
  ASSERT_TRUE(clear_settings(db(), "p", "github:a/one"));
  EXPECT_EQ(list_settings(db(), "p").value().size(), 1u);
  EXPECT_EQ(get_snapshot(db(), "p", "task-github:a/one").value(), std::nullopt);
  EXPECT_EQ(get_snapshot(db(), "p", "task-github:a/two").value(), snapshot);
  EXPECT_TRUE(dismissed(db(), "p", "github:a/one").value().empty());
  EXPECT_EQ(dismissed(db(), "p", "github:a/two").value(), (std::vector<std::string>{"7"}));
  ASSERT_TRUE(undismiss_all(db(), "p", "github:a/two"));
  EXPECT_TRUE(dismissed(db(), "p", "github:a/two").value().empty());

  exec("UPDATE tracker_snapshots SET snapshot_json = '{\"a\":1} x'");
  // The stored text begins with a valid object but has more after it. Such a snapshot reads as
  // absent, not as an error.
  EXPECT_EQ(get_snapshot(db(), "p", "task-github:a/two").value(), std::nullopt);
}

TEST_F(TrackerStore, MigrationMovesLegacyConnectionsOnce) {
  exec("CREATE TABLE project_trackers (project_id TEXT NOT NULL, tracker_ref TEXT NOT NULL, mapping_json TEXT NOT NULL, "
       "offer_filter TEXT NOT NULL DEFAULT 'assigned', offer_query TEXT, push_agent_comments INTEGER NOT NULL DEFAULT 0, "
       "auto_sync INTEGER NOT NULL DEFAULT 1, last_swept_at INTEGER NOT NULL DEFAULT 0)");
  // One old row will meet an existing connection and the other will not. The differing sweep times
  // show which version survived.
  exec("INSERT INTO project_trackers (project_id, tracker_ref, mapping_json, last_swept_at) VALUES "
       "('p', 'github:kept', '{}', 1), ('p', 'github:moved', '{}', 2)");
  TrackerSettings kept = TrackerSettings::new_for("github:kept");
  kept.last_swept_at = 50;
  ASSERT_TRUE(set_settings(db(), "p", kept));

  migrate(db());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'project_trackers'"), "0");
  // The row already in the new table wins: its 50 is not overwritten by the old 1. The connection
  // without a counterpart is carried over with its 2.
  EXPECT_EQ(get_settings(db(), "p", "github:kept").value()->last_swept_at, 50);
  EXPECT_EQ(get_settings(db(), "p", "github:moved").value()->last_swept_at, 2);
  // With the old table gone, a second run changes nothing, so migrating is repeatable.
  migrate(db());
  EXPECT_EQ(list_settings(db(), "p").value().size(), 2u);
}

TEST(TrackerSettingsJson, AllNineFieldsAndRequiredOnes) {
  using calvorine_core::json::from_text;
  const std::string text = calvorine_core::json::to_text(TrackerSettings::new_for("feedback:x"));
  // The exact text fixes the field order and the default mapping. Names inside entries and
  // priorityOptions come out in alphabetical order, not in workflow or priority order.
  EXPECT_EQ(text,
            R"({"trackerRef":"feedback:x","capabilities":{"workflowStates":[],"labels":true,"assignees":false,)"
            R"("bulkChangesSince":false,"issueFields":false,"create":false,"comments":false,"pushFields":false},)"
            R"("mapping":{"entries":{"backlog":{"labels":[],"open":true},"canceled":{"labels":["wontfix"],"open":false},)"
            R"("done":{"labels":[],"open":false},"in_progress":{"labels":["in progress"],"open":true},)"
            R"("in_review":{"labels":["in review"],"open":true},"needs_attention":{"labels":["blocked"],"open":true},)"
            R"("on_hold":{"labels":["on hold"],"open":true},"todo":{"labels":[],"open":true}},)"
            R"("fields":{"dueDateField":"Due date","priorityField":"Priority",)"
            R"("priorityOptions":{"high":"High","low":"Low","medium":"Medium","urgent":"Urgent"}}},)"
            R"("people":{"entries":{}},"offerFilter":"all","offerQuery":"","pushAgentComments":false,)"
            R"("autoSync":true,"lastSweptAt":0})");
  // Fields left out here take their defaults, such as autoSync being true and people being empty.
  auto minimal = from_text<TrackerSettings>(R"({"trackerRef":"github:a","mapping":{},"offerFilter":"label"})");
  ASSERT_TRUE(minimal) << minimal.error().display();
  EXPECT_TRUE(minimal->auto_sync);
  EXPECT_EQ(minimal->people, empty_people());
  EXPECT_FALSE(from_text<TrackerSettings>(R"({"trackerRef":"github:a","mapping":{}})"));
  // JSON input is stricter than parse_offer_filter: an unknown filter name is refused here,
  // whereas a stored one falls back to Assigned.
  EXPECT_FALSE(from_text<TrackerSettings>(R"({"trackerRef":"github:a","mapping":{},"offerFilter":"some"})"));
}

}  // namespace
}  // namespace calvorine_lib::store::tracker
