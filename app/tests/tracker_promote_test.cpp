// Promoting a task to a new issue through the command table, against a scripted gh first on PATH
// (its argument lists recorded), with real ledgers and registry in a temporary data directory.
#include <sys/stat.h>

#include <fstream>

#include "domain/payloads/task_fields.h"
#include "registry/tracker.h"
#include "fake_gh.h"
#include "task_commands_fixture.h"
#include "tracker_github/github.h"
#include "tracker_records/ledger_ops.h"
#include "tracker/promote.h"
#include "tracker/sync.h"

namespace calvorine_test {
namespace {

namespace tracker = calvorine_lib::tracker;
using Args = std::vector<std::string>;

// Starts with a blank because the tests put the tracker's display name in front of it, as in
// "GitHub · x/y" followed by this text.
const std::string kNotConnected = " is not connected to this project on this machine \u2014 connect it in Project Settings";
const std::string kNoTracker = "no tracker is connected to this project \u2014 connect one in Project Settings";

// Each test drives the real command table while the `gh` on PATH is a script. Tests steer that
// script by putting files in its folder: a `*_fail` file makes the matching call exit 1, and the
// canned JSON and text files are its normal answers. A call the script does not know exits 3, so
// an unexpected one shows up as a failure and not as an empty success.
class TrackerPromote : public TaskCommandsTest {
 protected:
  // The base fixture runs first because the script's folder is made under its `dir_`. The canned
  // files written at the end describe a GitHub with no labels, where opening an issue yields
  // number 42 and reading 42 back works, so a test overrides just the answers it cares about.
  void SetUp() override {
    TaskCommandsTest::SetUp();
    gh_.emplace(dir_ / "bin");
    bin_ = gh_->dir();
    // Files in the folder steer the answers.
    gh_->script(
        "case \"$1 $2\" in\n"
        "  'label list') if [ -e \"$D/labels_fail\" ]; then echo 'HTTP 401: Bad credentials' >&2; exit 1; fi;"
        " cat \"$D/labels.json\" ;;\n"
        "  'label create') if [ -e \"$D/label_fail\" ]; then echo 'HTTP 403: Forbidden' >&2; exit 1; fi ;;\n"
        "  'issue create') cat > \"$D/stdin.txt\"; if [ -e \"$D/create_fail\" ]; then echo 'HTTP 422: Validation Failed' >&2; exit 1; fi;"
        " cat \"$D/create.txt\" ;;\n"
        "  'issue view') cat \"$D/view_$3.json\" ;;\n"
        "  'api graphql') echo '{\"data\":{\"repository\":{\"issueFields\":{\"nodes\":[]}}}}' ;;\n"
        "  *) echo \"unexpected $1 $2\" >&2; exit 3 ;;\n"
        "esac\n");
    canned("labels.json", "[]");
    // The URL follows a line of chatter, so promotion has to search gh's output for it and cannot
    // take the whole text.
    canned("create.txt", "Creating issue in owner/name\n\nhttps://github.com/owner/name/issues/42\n");
    // The script picks the file from the issue number in its third argument, so a test that makes
    // gh answer with another number needs a matching view file too.
    canned("view_42.json", issue_json(42, "Fix login"));
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp, while the folder the fake was built in still
    // belongs to the running fixture.
    gh_.reset();
    TaskCommandsTest::TearDown();
  }

  void canned(const std::string& name, const std::string& text) { gh_->canned(name, text); }
  // Replaces the whole label list. The names go in exactly as given, so tests can pass odd case
  // and surrounding blanks to exercise the folding.
  void labels_on_github(const std::vector<std::string>& names) {
    std::string out = "[";
    // `out` holds just "[" before the first name, so its size is above 1 from the second name on
    // and the comma lands only between items.
    for (const auto& n : names) out += (out.size() > 1 ? "," : "") + std::string("{\"name\":") + q(n) + "}";
    canned("labels.json", out + "]");
  }
  // The labels and the login are spelled with capitals and a leading blank on purpose: a snapshot
  // showing "bug", "in progress" and "dana-lee" proves that the values were folded on the way in.
  static std::string issue_json(int n, const std::string& title) {
    return "{\"number\":" + std::to_string(n) + ",\"title\":" + q(title) +
           ",\"body\":\"Body\",\"url\":\"https://github.com/owner/name/issues/" + std::to_string(n) +
           "\",\"state\":\"OPEN\",\"labels\":[{\"name\":\"Bug\"},{\"name\":\" In Progress\"}],"
           "\"assignees\":[{\"login\":\"Dana-Lee\"}],\"author\":{\"login\":\"ann\"},"
           "\"createdAt\":\"2024-01-02T03:04:05Z\",\"updatedAt\":\"2024-01-03T00:00:00Z\",\"comments\":[]}";
  }
  // The issue and label calls; the issue-field catalogue is cached for the whole process, so
  // whether a test sees its read depends on the tests before it.
  std::vector<Args> gh_calls() {
    std::vector<Args> out;
    for (auto& c : gh_->calls()) {
      // The size test comes first so that a call with fewer than two arguments is kept and not
      // indexed past its end.
      if (!(c.size() >= 2 && c[0] == "api" && c[1] == "graphql")) out.push_back(std::move(c));
    }
    return out;
  }
  // With a mapping that gives in_progress the label "in progress".
  void connect(const std::string& ref) {
    auto s = calvorine_lib::store::tracker::TrackerSettings::new_for(ref);
    s.mapping = *json::parse(R"({"entries":{"in_progress":{"open":true,"labels":["in progress"]},)"
                             R"("todo":{"open":true,"labels":[]}}})");
    auto r = calvorine_lib::store::tracker::set_settings(reg_->connection(), project_, s);
    // A failed ASSERT in a helper returns from the helper only, so the calling test would go on
    // without a connection and fail later as well.
    ASSERT_TRUE(r) << r.error().display();
  }
  // `extra` is spliced in before the closing brace, so it must begin with a comma. The raw answer
  // is returned, which lets a test compare the JSON text exactly.
  Answer promote(const std::string& task, const std::string& extra = "") {
    return call("promote_task", "{" + PT(task) + extra + "}");
  }
  // A task labelled "bug" (a project label with a colour) and in progress.
  std::string labelled_task(const std::string& title = "Fix login") {
    // Leaves two labels for the draft: "bug" from the task itself, whose colour the project knows,
    // and "in progress" from the state mapping, for which the project has no label. The state
    // change comes last, and the failure test relies on it being the newest event.
    const std::string t = new_task(title);
    ok("create_label", "{" + P() + ",\"name\":\"bug\",\"color\":\"#D73A4A\"}");
    ok("add_label", "{" + PT(t) + ",\"label\":\"bug\"}");
    ok("change_state", "{" + PT(t) + ",\"newState\":\"in_progress\"}");
    return t;
  }
  // A task counts as unlinked both when the field is absent and when it is null.
  bool linked(const std::string& task) {
    auto t = ok("get_task", "{" + PT(task) + "}");
    return t.find("tracker") != nullptr && !t.find("tracker")->is_null();
  }
  // The returned optional is empty when no snapshot is stored for the task, which is how tests
  // check that a refused promotion left nothing behind.
  std::optional<json::Value> snapshot(const std::string& task) {
    return *calvorine_lib::store::tracker::get_snapshot(reg_->connection(), project_, task);
  }

  // Optional because it can be built only once SetUp has a directory, and so that TearDown can end
  // it before the base fixture goes.
  std::optional<FakeGh> gh_;
  std::filesystem::path bin_;
};

// Stores the settings directly instead of through connect(), which would replace the default
// mapping under test with its own.
TEST_F(TrackerPromote, ANewConnectionCarriesTheDefaultStateLabels) {
  auto settings = calvorine_lib::store::tracker::TrackerSettings::new_for("github:owner/name");
  ASSERT_TRUE(calvorine_lib::store::tracker::set_settings(reg_->connection(), project_, settings));
  // Both labels exist already, so promotion goes straight through and does not answer with missing
  // labels.
  labels_on_github({"in review", "blocked"});
  const std::vector<std::pair<std::string, std::string>> cases{
      {"in_review", "--label=in review"}, {"needs_attention", "--label=blocked"}, {"todo", ""}};
  for (const auto& [state, label] : cases) {
    const std::string t = new_task("Task in " + state);
    ok("change_state", "{" + PT(t) + ",\"newState\":" + q(state) + "}");
    // Dropping the log makes the recorded calls start from zero for each state.
    std::filesystem::remove(bin_ / "argv.log");
    ASSERT_EQ(ok("promote_task", "{" + PT(t) + "}").find("kind")->as_string(), "promoted") << state;
    const auto calls = gh_calls();
    ASSERT_GE(calls.size(), 2u) << state;
    const Args& create = calls[1];
    std::vector<std::string> labels;
    for (const auto& a : create) {
      if (a.starts_with("--label=")) labels.push_back(a);
    }
    EXPECT_EQ(labels, label.empty() ? std::vector<std::string>{} : std::vector<std::string>{label}) << state;
  }
}

// Follows one promotion from end to end: the arguments and standard input gh receives, the link in
// the answer, the event that is recorded and the snapshot that is stored.
TEST_F(TrackerPromote, OpensTheIssueWithTheDraftAndLinksTheTask) {
  connect("github:owner/name");
  // " BUG " has to count as the task's "bug"; otherwise the promotion would stop to ask about a
  // missing label.
  labels_on_github({" BUG ", "in progress"});
  // A title and description that begin like options stay values of their own options.
  const std::string t = labelled_task("--help me");
  ok("set_description", "{" + PT(t) + ",\"description\":\"-x crashes\"}");
  // No people mapping is stored, so the name is passed on as it stands because it already has the
  // form of a handle.
  ok("set_assignee", "{" + PT(t) + ",\"assignee\":\"dana-lee\"}");
  auto out = ok("promote_task", "{" + PT(t) + "}");
  ASSERT_EQ(out.find("kind")->as_string(), "promoted");
  const json::Value* link = out.find("task")->find("tracker");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->find("tracker")->as_string(), "github:owner/name");
  EXPECT_EQ(link->find("key")->as_string(), "42");
  EXPECT_EQ(link->find("url")->as_string(), "https://github.com/owner/name/issues/42");
  EXPECT_FALSE(link->find("adopted")->as_bool());

  // The order is fixed: labels are checked before the issue is opened, and the issue is read back
  // afterwards. Each option and its value form one argument, so "--title=--help me" cannot be
  // taken for a help option.
  const std::vector<Args> want{
      {"label", "list", "--repo=owner/name", "--limit=500", "--json=name"},
      {"issue", "create", "--repo=owner/name", "--title=--help me", "--body-file=-", "--label=bug",
       "--label=in progress", "--assignee=dana-lee"},
      {"issue", "view", "42", "--repo=owner/name",
       "--json=number,title,body,url,state,labels,assignees,author,createdAt,updatedAt,comments"}};
  EXPECT_EQ(gh_calls(), want);
  // The body reached gh on its standard input, word for word.
  std::ifstream body_in(bin_ / "stdin.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(body_in), {}), "-x crashes");

  // The link must be the newest event and is credited to the user, who asked for the promotion.
  const auto linked_event = events_of(t).back();
  EXPECT_EQ(linked_event.payload.type_name(), "tracker_linked");
  EXPECT_EQ(linked_event.actor.kind(), calvorine_core::domain::Actor::Kind::User);

  // The first snapshot is the issue as read back, folded, with the task's assignee recorded.
  auto snap = snapshot(t);
  ASSERT_TRUE(snap);
  // The title is "Fix login" from the canned view, not the task's "--help me", which shows that
  // the snapshot comes from the read-back. 1704240000000 is the view's `updatedAt`,
  // 2024-01-03T00:00:00Z, in milliseconds; `createdAt` is not used. The catalogue answer has no
  // field nodes, and the due date and priority are recorded as "absent".
  EXPECT_EQ(json::to_text(*snap),
            "{\"assignees\":[\"dana-lee\"],\"body\":\"Body\",\"fields\":{\"dueDate\":\"absent\",\"priority\":\"absent\"},"
            "\"labels\":[\"bug\",\"in progress\"],\"localAssignee\":\"dana-lee\",\"open\":true,\"pushedComments\":{},"
            "\"seenComments\":[],\"title\":\"Fix login\",\"updatedAt\":1704240000000}");
}

TEST_F(TrackerPromote, MissingLabelsAreAnsweredUnlessCreatingThemIsAllowed) {
  connect("github:owner/name");
  labels_on_github({"wontfix"});
  const std::string t = labelled_task();
  const std::string missing =
      "{\"kind\":\"missingLabels\",\"tracker\":\"github:owner/name\",\"container\":\"owner/name\","
      "\"labels\":[\"bug\",\"in progress\"]}";
  // An absent flag, null and false must all mean the same: ask, do not create.
  for (const std::string flag : {"", ",\"createMissingLabels\":null", ",\"createMissingLabels\":false"}) {
    Answer a = promote(t, flag);
    // Missing labels are a successful answer of another kind, not an error, so the caller can ask
    // the user and call again with the flag set.
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, missing) << flag;
  }
  // Only the label lists ran; nothing was opened or linked.
  for (const auto& c : gh_calls()) EXPECT_EQ(c.at(1), "list");
  EXPECT_FALSE(linked(t));
  EXPECT_FALSE(snapshot(t));

  std::filesystem::remove(bin_ / "argv.log");
  auto out = ok("promote_task", "{" + PT(t) + ",\"createMissingLabels\":true}");
  EXPECT_EQ(out.find("kind")->as_string(), "promoted");
  auto calls = gh_calls();
  // One label list, two label creations, the issue creation and the read-back.
  ASSERT_EQ(calls.size(), 5u);
  // The project's colour without its "#", the grey where the project has no such label.
  EXPECT_EQ(calls[1], (Args{"label", "create", "--repo=owner/name", "--color=d73a4a", "--force", "--", "bug"}));
  EXPECT_EQ(calls[2], (Args{"label", "create", "--repo=owner/name", "--color=6b7280", "--force", "--", "in progress"}));
  EXPECT_EQ(calls[3].at(1), "create");
  EXPECT_TRUE(linked(t));
}

TEST_F(TrackerPromote, AlreadyLinkedTaskIsRefusedEvenAfterItsTrackerWent) {
  connect("github:owner/name");
  const std::string t = new_task("Fix login");
  EXPECT_EQ(ok("promote_task", "{" + PT(t) + "}").find("kind")->as_string(), "promoted");
  const std::string refusal = "this task is already tracked as 42 \u2014 unlink it first";
  // The link is checked before a tracker is chosen. That is why the text stays the same after the
  // settings are cleared below, where a promotion that chose first would say that no tracker is
  // connected.
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + "}"), refusal);
  ASSERT_TRUE(calvorine_lib::store::tracker::clear_settings(reg_->connection(), project_, "github:owner/name"));
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + "}"), refusal);
  // Without labels gh is asked only to open the issue and read it back.
  EXPECT_EQ(gh_calls().size(), 2u);
}

// Adds connections step by step, so the order of the blocks matters: none, then one that takes no
// new issues, then two that do. The task stays unlinked until the last promotion.
TEST_F(TrackerPromote, ChoosingTheTracker) {
  const std::string t = new_task("Fix login");
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + "}"), kNoTracker);

  connect("feedback:fb.example:8443");
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + "}"), "none of this project's trackers takes new issues");
  // The blanks around the named tracker are trimmed before matching. Naming a tracker gets a
  // refusal about that one, while naming none gets the general text above.
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + ",\"tracker\":\" feedback:fb.example:8443 \"}"),
            "Feedback \u00b7 fb.example:8443 does not take new issues");
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + ",\"tracker\":\"github:x/y\"}"), "GitHub \u00b7 x/y" + kNotConnected);

  connect("github:owner/name");
  connect("github:owner/other");
  // A named tracker is matched exactly after trimming: another spelling of the kind is not it.
  const std::string other_case = refused("promote_task", "{" + PT(t) + ",\"tracker\":\"GitHub:owner/name\"}");
  // Only the ending is compared, which leaves open how an unmatched spelling is displayed.
  EXPECT_TRUE(other_case.ends_with(kNotConnected)) << other_case;
  EXPECT_TRUE(gh_calls().empty());

  // A name of blanks alone counts as no name, just like null or an absent field.
  for (const std::string none : {"", ",\"tracker\":null", ",\"tracker\":\"   \""}) {
    Answer a = promote(t, none);
    // The feedback connection is still there but is left out of the choice, since it takes no new
    // issues.
    EXPECT_EQ(a.json,
              "{\"kind\":\"chooseTracker\",\"trackers\":[{\"tracker\":\"github:owner/name\",\"display\":\"GitHub "
              "\u00b7 owner/name\"},{\"tracker\":\"github:owner/other\",\"display\":\"GitHub \u00b7 owner/other\"}]}")
        << none;
  }
  // An empty log here also guarantees that call 0 below belongs to the promotion that follows.
  EXPECT_TRUE(gh_calls().empty());
  canned("create.txt", "https://github.com/owner/other/issues/42\n");
  auto out = ok("promote_task", "{" + PT(t) + ",\"tracker\":\"github:owner/other\"}");
  EXPECT_EQ(out.find("task")->find("tracker")->find("tracker")->as_string(), "github:owner/other");
  EXPECT_EQ(gh_calls().at(0).at(2), "--repo=owner/other");
}

// With several connections the user is asked only if more than one of them can take the issue;
// here a single candidate remains.
TEST_F(TrackerPromote, GithubBesideFeedbackIsTakenWithoutAsking) {
  connect("feedback:fb.example:8443");
  connect("github:owner/name");
  const std::string t = new_task("Fix login");
  auto out = ok("promote_task", "{" + PT(t) + "}");
  EXPECT_EQ(out.find("task")->find("tracker")->find("tracker")->as_string(), "github:owner/name");
}

TEST_F(TrackerPromote, BlankTitleIsRefusedBeforeGhIsAsked) {
  connect("github:owner/name");
  const std::string t = new_task("Fix login");
  auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
  ASSERT_TRUE(conn);
  // The event is appended straight to the project's store, so the blank title reaches the task
  // without passing through a command. Blanks and a tab must count as no title.
  ASSERT_TRUE(calvorine_core::store::events::append_event(*conn, t, calvorine_core::domain::Actor::user(),
                                                          calvorine_core::domain::payload::TitleChanged{"  \t "}, 5));
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + "}"), "a task needs a title before it can be promoted");
  EXPECT_TRUE(gh_calls().empty());
}

// The marker files stay in place until removed, so each step builds on the ones before it and the
// steps cannot be reordered freely.
TEST_F(TrackerPromote, GhFailuresLeaveTheTaskUnlinked) {
  connect("github:owner/name");
  const std::string t = labelled_task();
  canned("create_fail", "");
  // The label list is "[]", so both labels are created first and then opening the issue fails. The
  // message holds the arguments joined by blanks, without quotes, followed by what gh wrote to
  // standard error.
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + ",\"createMissingLabels\":true}"),
            "gh issue create --repo=owner/name --title=Fix login --body-file=- --label=bug --label=in progress failed: "
            "HTTP 422: Validation Failed");
  // `create_fail` is still there, yet the label error is the one reported: labels are made first,
  // and the first failure, at "bug", ends the promotion.
  canned("label_fail", "");
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + ",\"createMissingLabels\":true}"),
            "gh label create --repo=owner/name --color=d73a4a --force -- bug failed: HTTP 403: Forbidden");
  std::filesystem::remove(bin_ / "create_fail");
  // gh's answer without an issue URL, or a URL without a number.
  canned("create.txt", "Something went wrong\n");
  // With nothing counted as missing, no label is created, so `label_fail` has no further effect,
  // and the promotions below go ahead without the create flag.
  canned("labels_fail", "");  // labels that cannot be listed count as present
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + "}"),
            "could not find the new issue's URL in gh output: Something went wrong");
  // A URL is found this time, but its last part is "new" and gives no number.
  canned("create.txt", "https://github.com/owner/name/issues/new\n");
  EXPECT_EQ(refused("promote_task", "{" + PT(t) + "}"),
            "could not read an issue number out of https://github.com/owner/name/issues/new");
  EXPECT_FALSE(linked(t));
  EXPECT_FALSE(snapshot(t));
  // The newest event is still the state change from labelled_task(), so none of the failures
  // recorded anything on the task.
  EXPECT_EQ(event_types(t).back(), "state_changed");

  // Unreadable labels do not stop the issue, and an URL with a slash after the number reads.
  canned("create.txt", "https://github.com/owner/name/issues/42/\n");
  EXPECT_EQ(ok("promote_task", "{" + PT(t) + "}").find("kind")->as_string(), "promoted");

  const std::string u = new_task("Another");
  // PATH is then narrowed to this folder alone; otherwise a gh installed on the machine could
  // answer. This step comes last because the script is gone for the rest of the test.
  std::filesystem::remove(bin_ / "gh");
  ::setenv("PATH", bin_.c_str(), 1);
  EXPECT_EQ(refused("promote_task", "{" + PT(u) + "}"),
            "the `gh` CLI was not found. Install GitHub CLI and run `gh auth login`, then try again.");
  EXPECT_FALSE(linked(u));
}

TEST_F(TrackerPromote, UnknownTaskAndProjectAreTheStoresTexts) {
  connect("github:owner/name");
  // Well formed as an id but belonging to no task, so the refusal comes from the lookup and not
  // from the id's form.
  const std::string missing = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(refused("promote_task", "{" + PT(missing) + "}"), "task not found: " + missing);
  // Project and task are both unknown here, and the project is the one reported.
  EXPECT_EQ(refused("promote_task", "{\"projectId\":\"nope\",\"taskId\":" + q(missing) + "}"), "project not found: nope");
  EXPECT_TRUE(refused("promote_task", "{" + P() + "}").find("`taskId`") != std::string::npos);
  EXPECT_TRUE(gh_calls().empty());
}

TEST_F(TrackerPromote, MissingLabelsFoldsCaseAndBlanksAndAnswersEachOnce) {
  labels_on_github({" Bug ", "docs"});
  auto client = calvorine_lib::github::GithubClient::create("owner/name");
  ASSERT_TRUE(client);
  // "bug" matches " Bug " and " DOCS" matches "docs". " Infra " is missing and is answered trimmed
  // in its own spelling, "infra" repeats it and is dropped, blank names are skipped and "new"
  // remains.
  auto missing = calvorine_lib::github::missing_labels(*client, {"bug", " DOCS", " Infra ", "infra", "", "  ", "new"});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, (Args{"Infra", "new"}));
  // Only blank names: gh is not asked.
  auto none = calvorine_lib::github::missing_labels(*client, {" ", ""});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The one call is the label list of the first query.
  EXPECT_EQ(gh_calls().size(), 1u);
}

TEST_F(TrackerPromote, LabelColoursAreSixHexDigitsOrTheGrey) {
  auto client = calvorine_lib::github::GithubClient::create("owner/name");
  ASSERT_TRUE(client);
  // Blanks and all leading "#" signs are stripped and the digits lower-cased, so " ##ffaa00 "
  // becomes "ffaa00". The short form "fa0" is not expanded; like "ggg000", which is not
  // hexadecimal, it falls back to the grey.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {"#FFAA00", "ffaa00"}, {" ##ffaa00 ", "ffaa00"}, {"fa0", "6b7280"}, {"ggg000", "6b7280"}, {std::nullopt, "6b7280"}};
  // The name "-x" looks like an option, so it must follow the "--" that ends the options.
  for (const auto& [color, _] : cases) ASSERT_TRUE(client->create_label("-x", color));
  auto calls = gh_calls();
  ASSERT_EQ(calls.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(calls[i], (Args{"label", "create", "--repo=owner/name", "--color=" + cases[i].second, "--force", "--", "-x"}));
  }
}

TEST_F(TrackerPromote, LabelsToCreateTakeTheProjectsColourByLabelKey) {
  ok("create_label", "{" + P() + ",\"name\":\"Docs\",\"color\":\"#111111\"}");
  auto made = tracker::service::labels_to_create(*state_, project_, {" docs ", "infra"});
  ASSERT_TRUE(made) << made.error().display();
  // " docs " finds the project's "Docs" by its folded key but keeps the spelling it was asked
  // with. The colour is still in its stored form with the "#"; an unknown label has none, and the
  // grey is filled in only when the label is created on GitHub.
  EXPECT_EQ(*made, (std::vector<tracker::NewLabel>{{" docs ", "#111111"}, {"infra", std::nullopt}}));
}

// Needs no store and no gh: the draft is computed from the two mappings and the task alone.
TEST(TrackerPromoteDraft, LabelsAndAssigneeFromTheMappings) {
  auto settings = calvorine_lib::store::tracker::TrackerSettings::new_for("github:owner/name");
  // The entry "x" is not the task's state, but its label "Blocked" still counts as managed. The
  // blank strings check that an empty name neither hides a label nor ends up in the draft.
  settings.mapping = *json::parse(
      R"({"entries":{"in_review":{"open":true,"labels":["In Review"," "]},"x":{"open":true,"labels":["Blocked"]}},)"
      R"("excludedLabels":["  secret "," "]})");
  settings.people = *json::parse(R"({"entries":{"Dana":"dana-lee"}})");
  tracker::sync::SyncContext ctx;
  ctx.mapping = tracker::mapping::TrackerMapping::from_stored(settings.mapping);
  ctx.people = tracker::people::PeopleMapping::from_stored(settings.people);
  calvorine_lib::commands::Task task;
  task.title = "Title";
  task.description = "Body";
  task.state = calvorine_core::domain::TaskState::InReview;
  // "bug" and "Docs" pass. " blocked " is managed through entry "x" and "SECRET" is excluded, both
  // despite case and blanks. "in review" is held back as managed and returns as "In Review" from
  // the state's entry.
  task.labels = {"bug", " blocked ", "SECRET", "in review", "Docs"};
  task.due_date = "2026-09-12";
  task.priority = calvorine_core::domain::Priority::High;
  // " Dana " is trimmed and mapped. "dana" does not take the entry for "Dana" and goes out as a
  // handle itself. "Dana Lee" has a blank, 40 characters is one more than GitHub allows, and an id
  // in UUID form is left out although its characters would fit a handle.
  const std::vector<std::pair<std::optional<std::string>, Args>> assignees{
      {" Dana ", {"dana-lee"}},           {"dana", {"dana"}},  {"Dana Lee", {}},
      {std::string(40, 'a'), {}},         {std::nullopt, {}},  {"   ", {}},
      {"0A1B2C3D-0000-4000-8000-00000000000F", {}}};
  for (const auto& [who, want] : assignees) {
    task.assignee = who;
    auto d = tracker::sync::draft_for(ctx, task);
    EXPECT_EQ(d.assignees, want) << who.value_or("<none>");
    // Managed (any entry's labels) and excluded labels stay local; the state's labels as written
    // follow, without blank ones.
    EXPECT_EQ(d.labels, (Args{"bug", "Docs", "In Review"}));
    EXPECT_EQ(d.title, "Title");
    EXPECT_EQ(d.body, "Body");
    EXPECT_EQ(d.due_date, "2026-09-12");
    EXPECT_EQ(d.priority, calvorine_core::domain::Priority::High);
  }
  // No entry for the state: only the task's own labels.
  task.state = calvorine_core::domain::TaskState::Planning;
  // "in review" is still held back, since a label stays managed whichever state the task is in.
  EXPECT_EQ(tracker::sync::draft_for(ctx, task).labels, (Args{"bug", "Docs"}));
}

TEST(TrackerPromoteRefs, ParseSplitsAtTheFirstColon) {
  using Ref = tracker::TrackerRef;
  // The kind is trimmed and compared without regard to case, and the rest is trimmed as well. Only
  // the first colon splits, so "localhost:8080" keeps its port. An empty rest, a missing colon or
  // an unknown kind gives no ref.
  const std::vector<std::pair<std::string, std::optional<Ref>>> cases{
      {" GitHub : acme/app ", Ref{Ref::Kind::GitHub, "acme/app"}},
      {"feedback:localhost:8080", Ref{Ref::Kind::Feedback, "localhost:8080"}},
      {"FEEDBACK: x", Ref{Ref::Kind::Feedback, "x"}},
      {"github:   ", std::nullopt},
      {"github", std::nullopt},
      {"gitlab:acme/app", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(Ref::parse(text), want) << text;
  // Writing the ref out again must give the same text, including the second colon.
  EXPECT_EQ(Ref::parse("feedback:localhost:8080")->text(), "feedback:localhost:8080");
}

TEST(TrackerPromoteTimes, Rfc3339) {
  using calvorine_lib::github::types::parse_rfc3339_millis;
  // A fraction adds milliseconds (.5 gives 500), 02:00 at +02:00 is midnight UTC, and times before
  // 1970 are negative. A missing zone, month 13, empty text and trailing characters are all
  // refused and not guessed at.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-03T00:00:00Z", 1704240000000},
      {"2024-01-03T00:00:00.5Z", 1704240000500},
      {"2024-01-03T02:00:00+02:00", 1704240000000},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-01-03T00:00:00", std::nullopt},
      {"2024-13-03T00:00:00Z", std::nullopt},
      {"", std::nullopt},
      {"2024-01-03T00:00:00Zjunk", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_rfc3339_millis(text), want) << text;
}

}  // namespace
}  // namespace calvorine_test
