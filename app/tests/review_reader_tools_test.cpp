// A Review session's reader tools through the tool server with the session's own token: each
// tool's answers, refusals and caps; what the recording ones append and whom they tell; the
// Overlay kept with the session; every tool refused once the session has ended; the impact the
// context answers from its slot, on a real change of a scratch repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "case_tools/impact_section.h"
#include "case_tools/reader_tools.h"
#include "domain/event.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "git/impact_range.h"
#include "json/value.h"
#include "json/write.h"
#include "mcp_fixture.h"
#include "process/spawn.h"
#include "review_session/background.h"
#include "review_session/impact.h"
#include "review_session/services.h"
#include "review_session/sessions.h"
#include "review_session/start.h"
#include "tool_server/review_reader.h"
#include "tool_server/review_sessions.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace rv = calvorine_machine::mcp::review;
namespace fs = std::filesystem;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Runs git inside `dir` and returns its output without trailing newlines and blanks, so `rev-parse
// HEAD` gives a bare hash that can be compared or put in a range. The fixed name, address and
// disabled signing let commits succeed whatever the machine's own git settings say. A failed run
// fails the test's expectation but does not stop it; if git could not be run at all, the result is
// empty.
std::string git(const fs::path& dir, std::vector<std::string> args) {
  calvorine_core::process::Command c;
  c.argv = {"git", "-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
            "commit.gpgsign=false"};
  // The subcommand goes last because `-C` and `-c` are options of git itself, which it reads only
  // before the subcommand.
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  auto out = calvorine_core::process::run(c);
  EXPECT_TRUE(out && out->success()) << "git failed: " << (out ? out->err : out.error().message());
  std::string text = out ? out->out : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Folds both outcomes into one string, so a single comparison covers answers and refusals: a
// refusal becomes its display text after `refused: `, an answer the text of its first content
// item. An answer must therefore carry at least one content item with a `text`.
std::string text_of(const std::expected<json::Value, calvorine_core::store::StoreError>& r) {
  if (!r) return "refused: " + r.error().display();
  return r->find("content")->as_array()[0].find("text")->as_string();
}

std::string numbered(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// Builds a bound Review session over a real scratch repository without starting one through the
// app: a task with a Case, a second task as its Slice, two commits, and one open Probe. The
// binding's impact slot is left unfilled here, so a test that asks for the context either fills it
// or accepts the wait.
class ReaderTools : public McpFixture {
 protected:
  // The order matters: the repository's commits come before the binding that quotes their hashes,
  // and the review services are installed before `sessions()` is asked for the registry the entry
  // goes into.
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    calvorine_lib::review_session::install_review_services(state_);
    project_ = add_project("VOQ");
    task_ = add_task(project_, "Tidy the parser");
    slice_ = add_task(project_, "Split the lexer");
    repo_ = dir_ / "repos" / "api";
    fs::create_directories(repo_);
    git(repo_, {"init", "-q", "-b", "main"});
    write("src/lib.txt", numbered(3));
    base_ = commit("base");
    git(repo_, {"checkout", "-q", "-b", "feature"});
    write("src/lib.txt", numbered(12));
    write("src/other.txt", "one\n");
    tip_ = commit("grow");

    domain::Evidence code{"The lexer splits words", domain::EvidencePointer{domain::EvidencePointer::Code{
                                                          "api", "src/lib.txt", {1, 2}, "the split"}},
                          domain::EvidenceOrigin::Author};
    // The blanks around this claim are deliberate: the answers quote it as `Tests pass`, which
    // shows that the tools trim a claim before showing it.
    domain::Evidence ran{"  Tests pass  ", domain::EvidencePointer{domain::EvidencePointer::Ran{"make test", "ok"}},
                         domain::EvidenceOrigin::Author};
    payload::CaseSubmitted c;
    c.revision_id = "rev-1";
    c.need = "Words ran together.";
    c.approach = "Split on blanks.";
    c.implications = "None.";
    c.evidence = {code, ran};
    // The Case goes to `task_` alone. `slice_` stays without one, which the refusal for a task
    // with no Case and the `hasCase` false check depend on.
    append(project_, task_, c);

    binding_ = std::make_shared<rv::ReviewBinding>();
    binding_->subject = domain::ChangesSubject{domain::ChangesSubject::Task{task_}};
    binding_->session = "s1";
    binding_->project = project_;
    binding_->title = "VOQ-1 \"Tidy the parser\"";
    rv::BoundRepo api;
    api.repo = "api";
    api.worktree = repo_.string();
    api.branch = "feature";
    api.base = "main";
    // `base` is the branch name while `left_base` is a commit hash. The Whole diff's heading is
    // expected to show the hash, so the two are not interchangeable.
    api.left_base = base_;
    api.tip = tip_;
    // The Slice covers the same two commits as the Whole: `tip_` is its merge and `base_` the
    // other end. Listing `slice_` here is what makes it part of the Changes; a task of the same
    // project that is not listed is refused.
    api.slices = {{slice_, tip_, base_}};
    binding_->repos = {api};
    rv::ReviewEntry entry;
    entry.binding = binding_;
    // The Probe's key is what a call passes as `probe`, its title is what the answers print, and
    // `whole` is the reading a recorded Verify must carry over.
    rv::ContextProbe probe{"breaks", "What this breaks", "3 callers", "", "whole", {}};
    // Places are numbered from 1 and named `p1` to `p3`. A Verify has to answer exactly these
    // three, and the refusal for an incomplete one lists the gaps by number and name.
    for (std::uint32_t n = 1; n <= 3; ++n) {
      rv::ContextPlace place;
      place.n = n;
      place.anchor = "a" + std::to_string(n);
      place.name = "p" + std::to_string(n);
      probe.places.push_back(place);
    }
    entry.probes = {probe};
    // The entry holds the same shared binding as `binding_`, so filling `binding_->impact` later
    // in a test is seen by the tools that go through the registry.
    sessions()->insert("s1", entry);
    // The project's id exists only once `add_project` has run, so the scope is declared with an
    // empty one and completed here.
    scope_.project_id = project_;
  }

  std::shared_ptr<rv::ReviewSessions> sessions() { return rv::sessions_of(state_); }
  void write(const std::string& rel, const std::string& body) {
    fs::create_directories((repo_ / rel).parent_path());
    // Binary mode keeps `\n` as it is on every platform, and the temporary stream closes at the
    // end of the statement, so the content is on disk before a following `commit` stages it.
    std::ofstream(repo_ / rel, std::ios::binary) << body;
  }
  // Stages everything in the work tree and returns the full hash of the new commit, which the
  // tests shorten to 10 characters where a heading does.
  std::string commit(const std::string& message) {
    git(repo_, {"add", "-A"});
    git(repo_, {"commit", "-q", "-m", message});
    return git(repo_, {"rev-parse", "HEAD"});
  }
  // Goes through the tool server's own `call` with the session's scope, so a test exercises the
  // lookup of the session as well as the tool. Arguments are written as JSON text; malformed text
  // fails the expectation with the text shown.
  std::string call(const std::string& name, const std::string& arguments = "{}") {
    auto args = json::parse(arguments);
    EXPECT_TRUE(args) << arguments;
    return text_of(state_->call(scope_, json::Value::object({{"name", json::Value(name)}, {"arguments", *args}})));
  }
  // Tours and Verifies land on the `__project__` stream, while evidence checks and found evidence
  // land on the task's own. A test that looks for what was recorded has to read the right one of
  // the two.
  std::vector<domain::Event> project_events() {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    auto listed = calvorine_core::store::events::list_events(*ledger, "__project__");
    EXPECT_TRUE(listed) << listed.error().display();
    return listed ? *listed : std::vector<domain::Event>{};
  }

  std::string project_, task_, slice_, base_, tip_;
  fs::path repo_;
  std::shared_ptr<rv::ReviewBinding> binding_;
  // The part after `review:` has to equal the id the entry was inserted under, `s1`, as that is
  // how a call is matched to its session. The kind matters too: the same id under a Coding scope
  // is refused.
  TaskScope scope_{"", "review:s1", std::nullopt, SessionKind::Review};
};

// The fixture for tests that are not about the impact. An empty list counts as a finished pass, so
// the context comes back without waiting and reports its `impact` as null.
class ReaderToolsLive : public ReaderTools {
 protected:
  void SetUp() override {
    ReaderTools::SetUp();
    // The pass has run: the context answers at once.
    binding_->impact->fill({});
  }
};

// One call and what it must answer. `prefix` is for refusals whose wording goes on after the part
// the test fixes.
struct Case {
  std::string tool;
  std::string arguments;
  std::string expected;  // the whole answer, or its start when `prefix`
  bool prefix = false;
};

TEST_F(ReaderToolsLive, RefusalsNameTheCauseAndRecordNothing) {
  // A real task of the same project, but neither the session's own nor one of its Slices. It gets
  // the same refusal as the made-up id `nope`, so existing in the project is not enough.
  const std::string other = add_task(project_, "Not reviewed");
  // The set-up and `add_task` may already have sent messages, so the test compares with a count
  // taken after them instead of expecting none.
  const std::size_t told_before = sent("task://updated").size();
  const std::string label = "task #1 \"Tidy the parser\"";
  // Several rows fix which check wins or where a limit lies. The Case has 2 rows, so index 2 is
  // past the end, while -1 and 0.5 count as no index at all. ` arch ` is trimmed and gets as far
  // as the Probe not being open, but `Arch` is an unknown word because case counts. A blank
  // caption is reported ahead of the bad probe and empty anchors in the same call. Stops, anchors
  // and added evidence are numbered from 1 in messages, Evidence rows of a Case from 0.
  const std::vector<Case> cases = {
      {"get_slice", R"({"task_id":")" + other + "\"}",
       "refused: task " + other + " is not part of the Changes this session reviews \u2014 `get_review_context` lists "
       "its own task and its Slices"},
      {"get_slice", R"({"task_id":"nope"})",
       "refused: task nope is not part of the Changes this session reviews \u2014 `get_review_context` lists its own "
       "task and its Slices"},
      {"check_evidence", R"({"task_id":")" + slice_ + R"(","evidence_index":0,"verdict":"holds"})",
       "refused: task #2 \"Split the lexer\" has no Case: its coding agent never argued for its changes, so there is "
       "nothing to check or add Evidence to. Say so to the reader instead."},
      {"check_evidence", R"({"case_revision":"rev-9","evidence_index":0,"verdict":"holds"})",
       "refused: " + label + " has no Case revision rev-9 \u2014 `get_slice` names its current one"},
      {"check_evidence", R"({"evidence_index":-1,"verdict":"holds"})",
       "refused: `evidence_index` is required: the 0-based row of the Case's Evidence"},
      {"check_evidence", R"({"evidence_index":0.5,"verdict":"holds"})",
       "refused: `evidence_index` is required: the 0-based row of the Case's Evidence"},
      {"check_evidence", R"({"evidence_index":2,"verdict":"holds"})",
       "refused: evidence_index 2 is past the end of " + label +
           "'s Case (revision 1), which has 2 pieces of Evidence, numbered from 0"},
      {"check_evidence", R"({"evidence_index":0,"verdict":"Holds"})",
       "refused: `verdict` must be holds, does_not_hold or could_not_check"},
      {"check_evidence", R"({"evidence_index":0,"verdict":"does_not_hold","note":"   "})",
       "refused: say why in `note`: a row that does not hold, or could not be checked, is only useful to the reader "
       "with the reason"},
      {"add_evidence", R"({"claim":"x","kind":"none"})",
       "refused: Evidence you found has something to point at \u2014 a test, a range of code, or something you ran. If "
       "you found nothing, tell the reader so instead."},
      {"add_evidence", R"({"kind":"ran","command":"make"})", "refused: evidence 1 has no `claim`"},
      {"add_evidence", R"({"claim":"It holds","kind":"code","path":"src/lib.txt","start_line":11,"end_line":13})",
       "refused: evidence 1 (\"It holds\") points at src/lib.txt lines 11\u201313, but that file has 12 lines",
       true},
      {"record_tour", R"({"stops":[]})", "refused: `stops` must be a non-empty array: the reading path, in order"},
      {"record_tour", R"({"stops":[{"path":"src/lib.txt","start_line":1,"note":" "}]})",
       "refused: stop 1 has no `note`: say why it is worth the reader's time"},
      {"record_tour",
       R"({"stops":[{"path":"src/lib.txt","start_line":1,"note":"a"},{"path":"src/lib.txt","start_line":2,"note":"b"},)"
       R"({"start_line":3,"note":"c"}]})",
       "refused: stop 3 (\"stop 3\") needs a `path`"},
      {"record_tour", R"({"stops":[{"path":"src/gone.txt","start_line":1,"note":"a"}]})",
       "refused: stop 1 points at src/gone.txt, which does not exist on the branch tip", true},
      {"verify_probe", R"({"probe":"Arch","summary":"s","places":[]})",
       "refused: `probe` must be forgotten, breaks, asked or arch"},
      {"verify_probe", R"({"probe":" arch ","summary":"s","places":[]})",
       "refused: the reader has not asked you about the arch Probe, so there are no places to verify: Verify runs on "
       "the Probe the reader has open, which `get_review_context` shows"},
      {"verify_probe", R"({"probe":"breaks","summary":" ","places":[]})",
       "refused: `summary` is the one line the Probe's card leads with; say what held"},
      {"verify_probe", R"({"probe":"breaks","summary":"s","places":{}})",
       "refused: `places` must be an array: one entry per numbered place"},
      {"verify_probe", R"({"probe":"breaks","summary":"s","places":[{"verdict":"holds","why":"w"}]})",
       "refused: every place needs its number `n`"},
      {"verify_probe", R"({"probe":"breaks","summary":"s","places":[{"n":9,"verdict":"holds","why":"w"}]})",
       "refused: the What this breaks Probe has no place 9; it numbers 3"},
      {"verify_probe",
       R"({"probe":"breaks","summary":"s","places":[{"n":1,"verdict":"holds","why":"w"},{"n":1,"verdict":"holds","why":"w"}]})",
       "refused: place 1 is answered twice; answer each once"},
      {"verify_probe", R"({"probe":"breaks","summary":"s","places":[{"n":1,"verdict":"maybe","why":"w"}]})",
       "refused: place 1: `verdict` must be holds, does_not_hold or could_not_check"},
      {"verify_probe", R"({"probe":"breaks","summary":"s","places":[{"n":2,"verdict":"holds","why":" "}]})",
       "refused: place 2 (`p2`) has no `why`: one sentence of what you read or ran is what makes the verdict "
       "checkable"},
      {"verify_probe", R"({"probe":"breaks","summary":"s","places":[{"n":2,"verdict":"holds","why":"w"}]})",
       "refused: a Verify answers every numbered place; these have no answer: 1 (`p1`), 3 (`p3`)"},
      {"get_scope_diff", R"({"repo":"web"})", "refused: these Changes have no repo `web` (they have: api)"},
      {"get_scope_diff", R"({"scope":"task"})", "refused: the Task Scope reads one Slice \u2014 pass `slice_task_id`"},
      {"get_scope_diff", R"({"scope":"commit"})", "refused: the Commit Scope reads one commit \u2014 pass `commit`"},
      {"draw_overlay", R"({"caption":"  ","probe":"bad","anchors":[]})",
       "refused: `caption` is the one line saying what the Overlay shows"},
      {"draw_overlay", R"({"caption":"c","probe":"Asked","anchors":[{"path":"src/lib.txt"}]})",
       "refused: `probe` must be forgotten, breaks, asked or arch"},
      {"draw_overlay", R"({"caption":"c","anchors":[]})",
       "refused: `anchors` must be a non-empty array: the places that answer it"},
      {"draw_overlay", R"({"caption":"c","anchors":[{"path":"src/lib.txt","role":"star"}]})",
       "refused: anchor 1 has role `star`; use place, ghost or context"},
      {"draw_overlay", R"({"caption":"c","anchors":[{"path":"src/lib.txt"},{"path":"src/lib.txt"},{"note":"x"}]})",
       "refused: anchor 3 needs a `path`"},
      {"draw_overlay", R"({"caption":"c","anchors":[{"path":"src/lib.txt","end_line":2}]})",
       "refused: anchor 1 has an `end_line` but no `start_line`"},
      {"draw_overlay", R"({"caption":"c","anchors":[7]})", "refused: anchor 1 must be an object naming a `path`"},
  };
  for (const auto& c : cases) {
    // Every row fails at the same place in the loop, so the trace is what tells which tool and
    // arguments were at fault.
    SCOPED_TRACE(c.tool + " " + c.arguments);
    const std::string got = call(c.tool, c.arguments);
    if (c.prefix) EXPECT_TRUE(got.starts_with(c.expected)) << got;
    else EXPECT_EQ(got, c.expected);
  }
  // A refused call appended nothing and told nobody.
  EXPECT_TRUE(payloads<payload::EvidenceChecked>(project_, task_).empty());
  EXPECT_TRUE(payloads<payload::EvidenceFound>(project_, task_).empty());
  // An empty project stream means that no refused Tour or Verify was recorded, even where an
  // earlier stop or place in the same call was valid.
  EXPECT_TRUE(project_events().empty());
  EXPECT_EQ(sent("task://updated").size(), told_before);
  EXPECT_TRUE(sent("review-session://changed").empty());
  // The Overlay lives in the session's entry and not in the ledger, so it needs a check of its
  // own.
  EXPECT_FALSE(sessions()->get("s1")->overlay);
}

TEST_F(ReaderToolsLive, CountsAndLimitsOfToursAndOverlays) {
  // Builds `n` identical stops. The accepted call with 40 of them also shows that repeated stops
  // are allowed and counted one by one.
  auto stops = [](int n) {
    std::string out = R"({"stops":[)";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"path":"src/lib.txt","start_line":1,"note":"n"})";
    return out + "]}";
  };
  // The first `places` anchors have the role `place` and the rest `context`, so the two limits can
  // be reached separately.
  auto anchors = [](int places, int context) {
    std::string out = R"({"caption":"Where it breaks","anchors":[)";
    for (int i = 0; i < places + context; ++i) {
      out += std::string(i ? "," : "") + R"({"path":"src/lib.txt","role":")" + (i < places ? "place" : "context") + "\"}";
    }
    return out + "]}";
  };
  // 41 is one over the limit and 40 exactly on it; the pair pins the boundary from both sides.
  EXPECT_EQ(call("record_tour", stops(41)), "refused: a Tour has at most 40 stops; this has 41. Keep the substantive ones.");
  EXPECT_EQ(call("record_tour", stops(40)),
            "Recorded a Tour of 40 stops. It is open on the reader's page as the Review Session's reading, stepped "
            "with `t` / `\u21e7T`, and goes stale if the Changes move.");
  // The first 26 characters end with the full stop after `stop`, so a plural `stops` would fail
  // here.
  EXPECT_EQ(call("record_tour", stops(1)).substr(0, 26), "Recorded a Tour of 1 stop.");
  // Eight places break the limit of 7 although the total of 8 is far below 24.
  EXPECT_EQ(call("draw_overlay", anchors(8, 0)),
            "refused: an Overlay numbers at most 7 places; this numbers 8. Make the rest `context`, or keep the ones "
            "that answer it.");
  // Here 7 places are allowed, so it is the total that refuses: 7 + 18 = 25, one over 24. With 17
  // context anchors the total is 24 and the next call is accepted.
  EXPECT_EQ(call("draw_overlay", anchors(7, 18)),
            "refused: an Overlay lights at most 24 places; this has 25. Keep the ones that answer it.");
  EXPECT_EQ(call("draw_overlay", anchors(7, 17)),
            "Drawn on the reader's Code Map as your reading: 7 numbered places, 17 more lit as context. Drawing again "
            "replaces it. Say in a line what it shows.");
  // With one place and no context, the answer uses the singular and drops the clause about
  // context.
  EXPECT_EQ(call("draw_overlay", anchors(1, 0)),
            "Drawn on the reader's Code Map as your reading: 1 numbered place. Drawing again replaces it. Say in a "
            "line what it shows.");
  // The later drawing is the session's one Overlay; the windows heard of each.
  ASSERT_TRUE(sessions()->get("s1")->overlay);
  // The drawing before this one had 24 anchors. A size of 1 shows that it was replaced and not
  // added to.
  EXPECT_EQ(sessions()->get("s1")->overlay->anchors.size(), 1u);
  // Four drawings were tried and two accepted; each accepted one sends a single message that
  // carries only the session's id.
  EXPECT_EQ(sent("review-session://changed"),
            (std::vector<json::Value>(2, json::Value::object({{"id", json::Value("s1")}}))));
  // Of three Tours sent, the one with 41 stops left nothing behind, and Overlays add no event, so
  // two events remain in the order of the calls.
  const auto tours = project_events();
  ASSERT_EQ(tours.size(), 2u);
  EXPECT_EQ(tours[0].payload.get_if<payload::TourRecorded>()->stops.size(), 40u);
}

// Follows each recording tool from its answer to the stored payload and the messages sent. The
// calls build on each other: the row added second gets index 2 because the Case starts with rows 0
// and 1.
TEST_F(ReaderToolsLive, RecordingToolsAppendUnderTheSessionsActorAndTellTheHost) {
  const domain::Actor actor = domain::review_session_actor("s1");
  const std::size_t told_before = sent("task://updated").size();
  // No `note` is passed: it is required for `does_not_hold` and `could_not_check`, but not for
  // `holds`, where it is stored empty.
  EXPECT_EQ(call("check_evidence", R"({"evidence_index":1,"verdict":"holds"})"),
            "Recorded on task #1 \"Tidy the parser\"'s Case, Evidence 1 (\"Tests pass\"): holds. It is drawn on that "
            "row of the Case on the reader's page.");
  // The call named no `case_revision`, so the check is recorded against the current one, `rev-1`.
  EXPECT_EQ(payloads<payload::EvidenceChecked>(project_, task_),
            (std::vector<payload::EvidenceChecked>{{"rev-1", 1, domain::EvidenceVerdict::Holds, ""}}));
  const std::string found = R"({"claim":"It grows","kind":"code","path":"src/lib.txt","start_line":4,"end_line":12,"note":"new lines"})";
  const std::string added =
      "Added to task #1 \"Tidy the parser\"'s Case as Evidence 2, marked as found by the Review Session. Check it "
      "like any other row with `check_evidence` if you ran it.";
  EXPECT_EQ(call("add_evidence", found), added);
  // The same row again: the same answer, and the folded Case keeps it once.
  EXPECT_EQ(call("add_evidence", found), added);
  // Read through the folded task instead of the raw events: two rows from the set-up plus the
  // found one make 3, although the add was sent twice.
  const auto rows = task(project_, task_).current_case()->evidence;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].origin, domain::EvidenceOrigin::Found);
  // One commit each, each told once.
  EXPECT_EQ(sent("task://updated").size() - told_before, 3u);

  // The places are sent in the order 3, 1, 2 and the summary with blanks around it, so the stored
  // payload can show that both are tidied. Places 2 and 3 hold and 1 does not, hence `2 of 3
  // hold`.
  const std::string verified = call(
      "verify_probe", R"({"probe":"breaks","summary":" Two hold ","places":[{"n":3,"verdict":"holds","why":"read"},)"
                      R"({"n":1,"verdict":"does_not_hold","why":"not called"},{"n":2,"verdict":"holds","why":"ran"}]})");
  EXPECT_EQ(verified,
            "Recorded your Verify of the What this breaks Probe: 2 of 3 hold. It is drawn on the reader's map as your "
            "reading, and goes stale if the Changes move. Tell the reader in a line or two what held.");
  EXPECT_EQ(call("record_tour", R"({"stops":[{"path":"src/lib.txt","start_line":2,"note":" start here "}]})")
                .substr(0, 26),
            "Recorded a Tour of 1 stop.");
  const auto project_stream = project_events();
  ASSERT_EQ(project_stream.size(), 2u);
  const auto* verify = project_stream[0].payload.get_if<payload::ProbeVerified>();
  ASSERT_NE(verify, nullptr);
  EXPECT_EQ(project_stream[0].actor, actor);
  EXPECT_EQ(verify->summary, "Two hold");
  // The call says nothing about the reading; it is taken from the open Probe in the session's
  // entry.
  EXPECT_EQ(verify->reading, "whole");
  std::vector<std::uint32_t> order;
  for (const auto& p : verify->places) order.push_back(p.n);
  // Stored by number, whatever order the answers came in.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3}));
  // The tip each repository had when the Verify was made is kept with it, so the reading stays
  // tied to the commit it was made on.
  EXPECT_EQ(verify->tips, (std::vector<domain::CaseTip>{{"api", tip_}}));
  const auto* tour = project_stream[1].payload.get_if<payload::TourRecorded>();
  ASSERT_NE(tour, nullptr);
  EXPECT_EQ(tour->stops, (std::vector<domain::TourStop>{{"api", "src/lib.txt", {2, 2}, "start here"}}));
  EXPECT_EQ(tour->subject, binding_->subject);
}

TEST_F(ReaderToolsLive, TheSliceAndItsTranscriptReadTheTasksOwnRecords) {
  // Without a `task_id` the tool answers for the session's own task.
  const std::string slice = call("get_slice");
  EXPECT_TRUE(slice.starts_with("# Task #1 \u2014 Tidy the parser\n\nState: Backlog\n\n## Brief\n\n\n\n## Plan\n\nNone was "
                                "written.\n\n## Case (revision 1, id `rev-1`)\n\n**Need.** Words ran together."))
      << slice;
  // Rows are numbered from 0, the same numbers `check_evidence` takes as `evidence_index`, and a
  // row without a verdict reads `not checked`.
  EXPECT_NE(slice.find("\n\n**Implications.** None.\n\n**Evidence.**\n\n0. The lexer splits words \u2014 code "
                       "api/src/lib.txt:1-2 \u2014 the split \u2014 not checked\n1. Tests pass \u2014 ran `make test` "
                       "\u2192 ok \u2014 not checked\n"),
            std::string::npos)
      << slice;
  EXPECT_TRUE(call("get_slice", R"({"task_id":")" + slice_ + "\"}").starts_with("# Task #2 \u2014 Split the lexer\n"));
  EXPECT_EQ(call("get_slice_transcript"),
            "task #1 \"Tidy the parser\" never had an Agent Session here, so there is no transcript to read.");
  // Once the task's stream holds a started session, the answer changes from never having had one
  // to its transcript not being on this machine. The two cases are told apart by events, not by
  // looking for a file.
  append(project_, task_, payload::SessionStarted{"older", "/w", std::nullopt, std::nullopt});
  append(project_, task_, payload::SessionStarted{"newer", "/w", std::nullopt, std::nullopt});
  EXPECT_EQ(call("get_slice_transcript"),
            "task #1 \"Tidy the parser\"'s transcript is not on this machine (it ran elsewhere, or transcripts are not "
            "kept here).");
}

TEST_F(ReaderToolsLive, TheScopeDiffReadsEachScopeAndIsCutWithANote) {
  // With neither arguments nor a reader's context set, the Scope is the Whole, from `left_base` to
  // `tip`.
  const std::string whole = call("get_scope_diff");
  EXPECT_TRUE(whole.starts_with("=== api \u00b7 Whole \u00b7 " + base_.substr(0, 10) + ".." + tip_.substr(0, 10) +
                                " ===\n"))
      << whole;
  EXPECT_NE(whole.find("+line 12"), std::string::npos);
  // "since" and unknown words read as the Whole; a path limits the diff.
  EXPECT_EQ(call("get_scope_diff", R"({"scope":"since"})"), whole);
  const std::string one = call("get_scope_diff", R"({"path":"src/other.txt"})");
  EXPECT_EQ(one.find("lib.txt"), std::string::npos) << one;
  EXPECT_NE(one.find("+one"), std::string::npos);
  EXPECT_TRUE(call("get_scope_diff", R"({"scope":"task","slice_task_id":")" + slice_ + "\"}")
                  .starts_with("=== api \u00b7 Slice of task " + slice_ + " \u00b7 "));
  // A Slice that is not in these Changes is an empty result here, not a refusal, unlike the same
  // kind of id given to `get_slice`.
  EXPECT_EQ(call("get_scope_diff", R"({"scope":"task","slice_task_id":"elsewhere"})"),
            "Nothing in the task Scope matches that in any repo of these Changes.");
  // A commit is read against its first parent, written `^`. The hash appears in full where the
  // caller's word is repeated and in 10 characters for the tip.
  EXPECT_TRUE(call("get_scope_diff", R"({"scope":"commit","commit":")" + tip_ + "\"}")
                  .starts_with("=== api \u00b7 commit " + tip_ + " \u00b7 " + tip_ + "^.." + tip_.substr(0, 10) + " ===\n"));
  // A commit that reads as an option never reaches git; nothing is found.
  EXPECT_EQ(call("get_scope_diff", R"({"scope":"commit","commit":"--output=/tmp/x"})"),
            "Nothing in the commit Scope matches that in any repo of these Changes.");
  // The reader's context gives the Scope when the call does not.
  rv::ReviewContext on_task;
  // Sets what the reader has open. The next call passes no arguments, so both the Scope and the
  // Slice must come from here.
  on_task.scope = "task";
  on_task.slice_task_id = slice_;
  ASSERT_TRUE(sessions()->set_context("s1", on_task));
  EXPECT_TRUE(call("get_scope_diff").starts_with("=== api \u00b7 Slice of task "));

  // The cap: a whole answer up to the limit, one byte more is cut at a character boundary.
  const std::string note =
      "\n\u2026 cut here: the diff is longer. Read it a file at a time with `path` (the --stat summary at the top lists "
      "the files).";
  // The size is in bytes, so the ellipsis counts as three. The note comes on top of the limit: a
  // cut answer can be up to 60,000 + 120 bytes long.
  EXPECT_EQ(note.size(), 120u);
  EXPECT_EQ(rv::cap_diff(std::string(60'000, 'x')), std::string(60'000, 'x'));
  EXPECT_EQ(rv::cap_diff(std::string(60'001, 'x')), std::string(60'000, 'x') + note);
  // An "é" across the limit is not split.
  EXPECT_EQ(rv::cap_diff(std::string(59'999, 'x') + "\xC3\xA9" + "y"), std::string(59'999, 'x') + note);
}

// The session's worktree may name a diff program and a text conversion of its own: the diff the
// program reads for the reader runs neither.
TEST_F(ReaderToolsLive, TheScopeDiffRunsNoProgramTheWorktreeNames) {
  const fs::path mark = dir_ / "driver-ran";
  const fs::path driver = dir_ / "driver.sh";
  // The script leaves a mark each time it runs, and otherwise prints its first argument and
  // succeeds, so git can use it both as a diff program and as a text conversion.
  std::ofstream(driver) << "#!/bin/sh\necho ran >> '" << mark.string() << "'\ncat \"$1\" 2>/dev/null\nexit 0\n";
  fs::permissions(driver, fs::perms::owner_all);
  // Two separate ways for git to run a program: `diff.external` replaces the diff itself, while a
  // `textconv` applies to files whose attributes name its driver, which the `.gitattributes`
  // pattern `*` does for all of them.
  git(repo_, {"config", "diff.external", driver.string()});
  git(repo_, {"config", "diff.shown.textconv", driver.string()});
  write(".gitattributes", "* diff=shown\n");
  // git's own diff runs them here.
  git(repo_, {"diff", base_, tip_});
  // Proves that the set-up works. Without it, a script that could not run at all would make the
  // final check pass for the wrong reason.
  ASSERT_TRUE(fs::exists(mark));
  // Clears the mark left by git's own diff, so one found later can come only from the tool's call.
  fs::remove(mark);
  const std::string whole = call("get_scope_diff");
  // The real added line must still be there, so the missing mark does not come from an empty or
  // failed diff.
  EXPECT_NE(whole.find("+line 12"), std::string::npos) << whole;
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(ReaderToolsLive, TheContextNamesTheChangesAndWhereTheReaderLooks) {
  const auto answer = json::parse(call("get_review_context"));
  ASSERT_TRUE(answer);
  std::vector<std::string> keys;
  // The names are compared as a whole list, in the order the object gives them, so adding or
  // renaming a field of the context has to be matched here.
  for (const auto& [k, v] : answer->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"filing", "impact", "lookingAt", "lookingAtInWords", "repos", "reviewing",
                                            "title"}));
  // Null is also what an impact pass that finished with nothing gives, as this fixture fills the
  // slot with an empty list.
  EXPECT_TRUE(answer->find("impact")->is_null());
  EXPECT_EQ(answer->find("lookingAtInWords")->as_string(),
            "[Review page] The reader is looking at the Whole Scope (what will land).");
  const json::Value& reviewing = *answer->find("reviewing");
  EXPECT_EQ(reviewing.find("kind")->as_string(), "task");
  EXPECT_EQ(reviewing.find("task")->find("hasCase")->as_bool(), true);
  const json::Value& repo = answer->find("repos")->as_array().at(0);
  // The context carries full hashes, unlike the headings of the scope diff, which shorten them to
  // 10 characters.
  EXPECT_EQ(repo.find("leftBase")->as_string(), base_);
  const json::Value& slice = repo.find("slices")->as_array().at(0);
  EXPECT_EQ(slice.find("merge")->as_string(), tip_);
  EXPECT_EQ(slice.find("title")->as_string(), "Split the lexer");
  EXPECT_EQ(slice.find("hasCase")->as_bool(), false);
}

TEST_F(ReaderTools, EveryReaderToolIsRefusedOnceTheSessionHasEnded) {
  binding_->impact->fill({});
  // Takes the entry out of the registry while the test still holds the binding. The refusals below
  // therefore depend on the registry and not on whether the binding is alive.
  ASSERT_TRUE(sessions()->take("s1"));
  const std::string ended = "refused: this Review Session has ended \u2014 its Changes are no longer bound to it";
  for (const char* name : {"get_review_context", "get_scope_diff", "get_slice", "get_slice_transcript", "check_evidence",
                           "add_evidence", "record_tour", "verify_probe", "draw_overlay", "check_answer", "get_findings",
                           "get_fix_report"}) {
    SCOPED_TRACE(name);
    // Called with no arguments, which several of these tools would refuse in their own words.
    // Getting the same message from each shows that the session is looked up before the arguments
    // are read.
    EXPECT_EQ(call(name), ended);
  }
  // A scope of another kind is not a Review Session: it draws nothing.
  EXPECT_EQ(rv::draw_overlay(*state_, *sessions(), TaskScope{project_, "review:s1", std::nullopt, SessionKind::Coding},
                             json::Value::object({}))
                .error()
                .display(),
            "only a Review Session draws on the Code Map");
}

TEST_F(ReaderTools, TheContextWaitsForTheImpactOnlyAsLongAsItsBound) {
  calvorine_machine::mcp::ToolHost& host = *state_;
  const auto started = std::chrono::steady_clock::now();
  // Nothing has filled the slot, so the call uses up its 50 ms and still answers, with a null
  // `impact`, instead of failing.
  auto early = rv::get_review_context(host, scope_, *binding_, {}, std::chrono::milliseconds(50));
  ASSERT_TRUE(early) << early.error().display();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  EXPECT_TRUE(json::parse(*early)->find("impact")->is_null());

  // A fill during the wait ends it at once.
  std::thread filler([slot = binding_->impact] {
    // The pause gives the call below time to start waiting, so the fill normally arrives in the
    // middle of the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    calvorine_machine::git::RepoImpact r;
    r.repo = "api";
    r.impact = calvorine_machine::git::ImpactText{
        R"({"changed":[{"path":"src/lib.rs"}],"groups":[{"dir":".","items":[{"path":"src/main.rs","symbol":{"name":"run","line":4},"reach":{"kind":"caller"},"confidence":0.9,"test":false,"via":[{"path":"src/lib.rs","name":"parse"}]}]}],"truncated":0})"};
    slot->fill({r});
  });
  const auto waited = std::chrono::steady_clock::now();
  auto filled = rv::get_review_context(host, scope_, *binding_, {}, std::chrono::seconds(60));
  // Joined ahead of the assertions: an `ASSERT` that returned with the thread still joinable would
  // end the whole program.
  filler.join();
  // The wait was allowed 60 seconds and the fill comes after about 0.1. Finishing in under 30
  // shows that the fill ended it, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(30));
  ASSERT_TRUE(filled);
  const std::string impact = json::parse(*filled)->find("impact")->as_string();
  // The line joins the item's name, path and line with the changed symbol it is reached through,
  // and 0.9 is printed with two decimals.
  EXPECT_NE(impact.find("- `run` in `src/main.rs:4` \u2014 reaches `parse` (confidence 0.90)"), std::string::npos)
      << impact;
}

TEST_F(ReaderTools, TheImpactOfARealChangeNamesItsCallers) {
  // A Rust change whose caller lives in another file of the same crate.
  const fs::path crate = dir_ / "repos" / "crate";
  fs::create_directories(crate / "src");
  git(crate, {"init", "-q", "-b", "main"});
  std::ofstream(crate / "Cargo.toml") << "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
  std::ofstream(crate / "src" / "lib.rs") << "pub fn core_step() -> u32 { 1 }\npub fn caller() -> u32 { core_step() + 1 }\n";
  git(crate, {"add", "-A"});
  git(crate, {"commit", "-q", "-m", "base"});
  git(crate, {"checkout", "-q", "-b", "feature"});
  // Only the body of `core_step` changes, from 1 to 2. The line of `caller` is the same in both
  // commits, so it is reported for calling the changed function and not as a change itself.
  std::ofstream(crate / "src" / "lib.rs") << "pub fn core_step() -> u32 { 2 }\npub fn caller() -> u32 { core_step() + 1 }\n";
  git(crate, {"add", "-A"});
  git(crate, {"commit", "-q", "-m", "edit"});
  rv::BoundRepo bound;
  bound.repo = "crate";
  bound.worktree = crate.string();
  bound.base = "main";
  bound.tip = git(crate, {"rev-parse", "HEAD"});
  // Starts unfilled; the background read started next fills it, and `wait` returns the result or
  // gives up after 120 seconds.
  auto slot = rv::ImpactSlot::pending();
  calvorine_lib::review_session::read_impact_in_background("impact-session", {bound}, slot);
  const auto impacts = slot->wait(std::chrono::seconds(120));
  // Joined under the same id the read was started with, so its background work is over before the
  // test goes on.
  calvorine_lib::review_session::join_session("impact-session");
  ASSERT_EQ(impacts.size(), 1u);
  EXPECT_EQ(impacts[0].error, std::nullopt);
  const auto section = rv::impact_section(impacts);
  ASSERT_TRUE(section);
  EXPECT_TRUE(section->starts_with("Impact \u2014 what the index says these Changes may reach.")) << *section;
  EXPECT_NE(section->find("\n\n`crate`: "), std::string::npos) << *section;
  EXPECT_NE(section->find("Callers:\n- `caller` in `src/lib.rs:2` \u2014 reaches `core_step`"), std::string::npos)
      << *section;

  // A base that does not exist is that repository's error; its neighbour still answers.
  rv::BoundRepo missing = bound;
  missing.repo = "lost";
  missing.base = "no-such-base";
  const auto both = calvorine_lib::review_session::read_impacts(
      calvorine_lib::review_session::impact_jobs({missing, bound}),
      [](const calvorine_lib::review_session::ImpactJob& job) {
        return calvorine_machine::git::impact_worktree(job.worktree, job.repo, job.base);
      });
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].repo, "lost");
  EXPECT_FALSE(both[0].impact);
  // The error has to name the base that was not found. `value_or` turns a missing error into an
  // empty text, which fails the check instead of reading an empty optional.
  EXPECT_NE(both[0].error.value_or("").find("no-such-base"), std::string::npos);
  EXPECT_TRUE(both[1].impact);
}

// Needs no fixture: the reader is a function made up here, so the jobs' paths are not opened. It
// covers a read that throws, where the test above covers one that returns an error.
TEST(ImpactPass, AReadThatThrowsIsThatRepositorysFailureAlone) {
  const std::vector<calvorine_lib::review_session::ImpactJob> jobs = {{"/a", "one", "main"}, {"/b", "two", "main"},
                                                                      {"/c", "three", "main"}};
  const auto got = calvorine_lib::review_session::read_impacts(jobs, [](const calvorine_lib::review_session::ImpactJob& job) {
    // The exception's own text is not passed on; the result carries the fixed `reading the Impact
    // failed` under the name of the job that threw.
    if (job.repo == "two") throw std::runtime_error("index gone");
    calvorine_machine::git::RepoImpact r;
    r.repo = job.repo;
    r.impact = calvorine_machine::git::ImpactText{"{}"};
    return r;
  });
  // One result for each job, in the order of the jobs, including the one that threw. Callers can
  // therefore match results by position as well as by name.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].repo, "one");
  EXPECT_TRUE(got[0].impact);
  EXPECT_EQ(got[1].repo, "two");
  EXPECT_EQ(got[1].error, std::optional<std::string>("reading the Impact failed"));
  EXPECT_FALSE(got[1].impact);
  EXPECT_EQ(got[2].repo, "three");
  EXPECT_TRUE(got[2].impact);
}

}  // namespace
}  // namespace calvorine_test

namespace calvorine_test {
namespace {

// Builds its own two sessions instead of using the reader fixture, because it checks what ending
// them takes away: the registry entry, the token, the folder on disk, and one message for each.
TEST_F(McpFixture, EndAllEndsEverySessionOnceWithItsTeardown) {
  attach_app();
  calvorine_lib::review_session::install_review_services(state_);
  const std::string project = add_project("VOQ");
  const std::string task = add_task(project);
  auto registry = rv::sessions_of(state_);
  std::vector<std::filesystem::path> folders;
  // Session ids are UUIDs; a folder is named only by one.
  const std::vector<std::string> session_ids = {calvorine_core::domain::Event::new_id(),
                                                calvorine_core::domain::Event::new_id()};
  for (const std::string& id : session_ids) {
    auto binding = std::make_shared<rv::ReviewBinding>();
    binding->subject = domain::ChangesSubject{domain::ChangesSubject::Task{task}};
    binding->session = id;
    binding->project = project;
    rv::ReviewEntry entry;
    entry.binding = binding;
    // The token is kept in the entry and also registered with the server. The check that
    // `scope_for` finds nothing afterwards shows that ending the session removes the registration
    // as well as the entry.
    entry.token = "token-" + id;
    state_->register_token(entry.token, TaskScope{project, "review:" + id, std::nullopt, SessionKind::Review});
    registry->insert(id, entry);
    auto folder = calvorine_lib::review_session::worktrees_dir(id);
    ASSERT_TRUE(folder) << folder.error().display();
    // The folder gets a subfolder, so it is not empty and the teardown has to remove it with its
    // contents.
    std::filesystem::create_directories(*folder / "api");
    folders.push_back(*folder);
  }
  calvorine_lib::review_session::end_all(*app_);
  EXPECT_TRUE(registry->ids().empty());
  for (const auto& id : session_ids) EXPECT_FALSE(state_->scope_for("token-" + id)) << id;
  for (const auto& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  const auto ended = sent("review-session://ended");
  ASSERT_EQ(ended.size(), 2u);
  std::vector<std::string> ids;
  for (const auto& e : ended) {
    ids.push_back(e.find("id")->as_string());
    EXPECT_EQ(e.find("reason")->as_string(), "app closed");
    EXPECT_EQ(e.find("projectId")->as_string(), project);
  }
  // The test does not depend on the order in which sessions are ended, so both lists are sorted
  // before they are compared.
  std::sort(ids.begin(), ids.end());
  auto expected_ids = session_ids;
  std::sort(expected_ids.begin(), expected_ids.end());
  EXPECT_EQ(ids, expected_ids);
  // Ending again, or ending one of them by id, finds nothing left to tear down.
  calvorine_lib::review_session::end_all(*app_);
  // The id is no longer in the registry, so `end` reports false and its reason `stopped` goes
  // nowhere: the count of messages stays at 2.
  EXPECT_FALSE(calvorine_lib::review_session::end(*app_, *app_state_, session_ids[0], "stopped"));
  EXPECT_EQ(sent("review-session://ended").size(), 2u);
}

}  // namespace
}  // namespace calvorine_test
