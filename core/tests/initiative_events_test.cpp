/*
 * Checks the initiative event payloads from their JSON text up to the records folded from them.
 * The array test builds short, full and overlong arrays for each kind from one complete line of a
 * data file and works out the expected verdict from the table of kinds. Further tests cover single
 * members, defaults, very large and very deep input. The last one runs a stream of events through
 * InitiativeFold, compares the resulting JSON and reads it back. Expected texts are exact, except
 * where only the start of a long message is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "domain/event.h"
#include "domain/event_payload.h"
#include "domain/initiative_fold.h"
#include "json/codec.h"
#include "json/write.h"

namespace calvorine_core::domain {
namespace {

// Gives the lines of a test data file, leaving out empty ones. The opening is not checked: a file
// that cannot be read gives no lines, and `lines.at` in the array test then throws.
std::vector<std::string> data_file_lines(const std::string& name) {
  std::ifstream in(std::string(CALVORINE_TEST_DATA) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Folds reading into one string, `ok` or the refusal, so a table can hold both outcomes in the
// same column.
std::string read_verdict(std::string_view text) {
  auto r = read_payload(text);
  return r ? "ok" : r.error().display();
}

// Turns a tag into the variant name used in refusals, as `initiative_goal_set` into
// `InitiativeGoalSet`. The first letter and each one after an underscore are raised by ASCII
// arithmetic, so those must be lower-case letters.
std::string camel(std::string_view tag) {
  std::string out;
  bool up = true;
  for (const char c : tag) {
    if (c == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(c - 'a' + 'A') : c;
    up = false;
  }
  return out;
}

// The positions (after the tag) of the fields an array form must reach: required and optional
// ones; the others are defaulted and may be left off at the end.
struct Kind {
  const char* tag;
  // Must be ascending and not empty: the test searches it with lower_bound and takes its last
  // entry as the furthest position an array has to reach.
  std::vector<std::size_t> needed;
};

// Listed in the order of the payload catalogue, which the array test checks tag by tag, so a new
// kind has to go in at its catalogue position. Gaps are defaulted fields: `initiative_signed_off`
// has {0, 2} because `tips` at position 1 has a default, yet an array must still fill that place
// to reach position 2.
const std::vector<Kind> kInitiativeKinds = {
    {"initiative_described", {0, 1}},
    {"initiative_created", {0, 1, 2, 3}},
    {"initiative_renamed", {0, 1}},
    {"initiative_goal_set", {0, 1}},
    {"initiative_target_date_set", {0, 1}},
    {"initiative_criteria_set", {0, 1}},
    {"initiative_state_changed", {0, 1}},
    {"initiative_landing_set", {0, 1}},
    {"initiative_branch_pinned", {0, 1}},
    {"initiative_commented", {0, 1}},
    {"initiative_signed_off", {0, 2}},
    {"initiative_review_comment_added", {0, 1, 2, 3, 4}},
    {"initiative_review_comment_status_changed", {0, 1, 2}},
    {"initiative_criterion_verdict", {0, 1, 2}},
    {"initiative_goal_claimed", {0, 3}},
    {"initiative_claim_rejected", {0, 1}},
    {"initiative_claim_approved", {0}},
    {"initiative_claim_accepted", {0}},
    {"initiative_steward_set", {0}},
    {"initiative_driver_claimed", {0}},
    {"initiative_parked", {0, 1, 2}},
    {"initiative_unparked", {0}},
    {"initiative_spin_off_filed", {0, 1, 2}},
    {"initiative_start_order_set", {0}},
    {"initiative_kept_apart_set", {0}},
    {"initiative_wake_requested", {0}},
    {"initiative_checked_in", {0, 1}},
    {"initiative_budget_noticed", {0, 1, 2}},
    {"initiative_filing_limit_noticed", {0, 1, 2}},
    {"initiative_plan_proposed", {0, 1, 2}},
    {"initiative_plan_superseded", {0, 1}},
    {"initiative_plan_approved", {0, 1}},
    {"initiative_proposal_made", {0, 1, 2, 3}},
    {"initiative_proposal_answered", {0, 1, 2}},
    {"initiative_wake_started", {0, 1, 2}},
    {"initiative_wake_logged", {0, 1, 2, 3}},
};

// The values of a payload's full line, in declaration order, the tag left out.
std::vector<std::string> values_of(const std::string& line) {
  // Relies on the parsed object keeping its members in document order, since the position in this
  // list is the position in the array form.
  std::vector<std::string> out;
  // Dereferenced unchecked, so the line must be valid JSON. The value gets a name because the loop
  // refers into it and it has to live until the loop ends.
  const json::Value held = *json::parse_held(line);
  for (const auto& [key, v] : held.as_object()) {
    if (key != "type") out.push_back(json::to_string(v));
  }
  return out;
}

// Writes the tag followed by exactly `n` values. Past the end of `values` it fills up with null,
// which is how an overlong array is made: one value `1` and `n` = 2 give `["tag",1,null]`.
std::string array_of(std::string_view tag, const std::vector<std::string>& values, std::size_t n) {
  std::string out = "[\"" + std::string(tag) + "\"";
  for (std::size_t i = 0; i < n; ++i) out += "," + (i < values.size() ? values[i] : std::string("null"));
  return out + "]";
}

// Every initiative kind in its array form: short arrays name the first missing position and the
// variant's field count, long ones the number of values, and every count in between reads.
TEST(InitiativeEvents, ArrayFormsAcceptTheirCountsAndNameTheRest) {
  const auto tags = payload_tags();
  // The initiative kinds form one unbroken run in the catalogue, and this is where it starts.
  const auto first = std::find(tags.begin(), tags.end(), std::string_view("initiative_described"));
  ASSERT_NE(first, tags.end());
  ASSERT_EQ(kInitiativeKinds.size(), 36u);
  // The data file has one line for each tag in catalogue order, so the tag's index is also the
  // line's index.
  const auto lines = data_file_lines("payloads_full.jsonl");
  for (std::size_t k = 0; k < kInitiativeKinds.size(); ++k) {
    const Kind& kind = kInitiativeKinds[k];
    ASSERT_EQ(first[k], kind.tag) << "the initiative kinds follow one another in catalogue order";
    // The offset of the first initiative tag plus `k`; `at` throws if the file is shorter than the
    // catalogue.
    const std::string& line = lines.at(static_cast<std::size_t>(first - tags.begin()) + k);
    const std::vector<std::string> values = values_of(line);
    // The number of fields is taken from the line itself, so that line must write each field of
    // its kind, optional ones included.
    const std::size_t fields = values.size();
    // Positions start at 0, so reaching the last needed one takes one value more: {0, 2} needs 3.
    const std::size_t least = kind.needed.back() + 1;
    const std::string count = std::to_string(fields) + (fields == 1 ? " element" : " elements");
    // Runs from no values at all to one too many, so both limits are crossed for each kind.
    for (std::size_t n = 0; n <= fields + 1; ++n) {
      const std::string text = array_of(kind.tag, values, n);
      if (n >= least && n <= fields) {
        EXPECT_EQ(read_verdict(text), "ok") << text;
        continue;
      }
      // Too many values are reported by how many there are, the tag not counted: three values for
      // a kind of two fields give `invalid length 3, expected 2 elements in sequence`.
      if (n > fields) {
        EXPECT_EQ(read_verdict(text), "invalid length " + std::to_string(n) + ", expected " + count + " in sequence") << text;
        continue;
      }
      // The first needed position not yet covered. With {0, 2} and one value present, position 1
      // is passed over as defaulted and the message says 2. An entry is always found, because `n`
      // is below `least` here and so at most the last needed position.
      const std::size_t missing = *std::lower_bound(kind.needed.begin(), kind.needed.end(), n);
      EXPECT_EQ(read_verdict(text), "invalid length " + std::to_string(missing) + ", expected struct variant EventPayload::" +
                                   camel(kind.tag) + " with " + count)
          << text;
    }
  }
}

// Single members first, each as accepted or refused, then the normal form in which defaults are
// written back.
TEST(InitiativeEvents, FieldReadingAndWriting) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Names must match in case: `InitiativeId` is skipped as unknown, and the proper member is then
  // missing. Integers are held to their type, so `line` accepts 4294967295, the largest 32-bit
  // value, and refuses one more. Leaving a member out is not the same as null: a plan's `feedback`
  // may be absent but not null. Empty strings are accepted.
  const std::vector<Case> cases = {
      {R"({"type":"initiative_renamed","InitiativeId":"i","name":"n"})", "missing field `initiativeId`"},
      {R"({"type":"initiative_renamed","initiativeId":"i","initiativeId":"i","name":"n"})",
       "duplicate field `initiativeId`"},
      {R"({"type":"initiative_renamed","initiativeId":null,"name":"n"})", "invalid type: null, expected a string"},
      {R"({"type":"initiative_renamed","initiativeId":"","name":""})", "ok"},
      {R"({"type":"initiative_landing_set","initiativeId":"i"})", "missing field `landAsItGoes`"},
      {R"({"type":"initiative_landing_set","initiativeId":"i","landAsItGoes":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"initiative_landing_set","initiativeId":"i","landAsItGoes":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"initiative_review_comment_added","initiativeId":"i","commentId":"c","body":"b","line":4294967295})", "ok"},
      {R"({"type":"initiative_review_comment_added","initiativeId":"i","commentId":"c","body":"b","line":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"initiative_review_comment_added","initiativeId":"i","commentId":"c","body":"b","line":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"initiative_review_comment_added","initiativeId":"i","commentId":"c","body":"b","kind":null})",
       "invalid type: null, expected string or map"},
      {R"({"type":"initiative_plan_superseded","initiativeId":"i","revisionId":"r","feedback":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"initiative_proposal_answered","initiativeId":"i","proposalId":"p","accepted":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"initiative_proposal_made","initiativeId":"i","proposalId":"p"})", "missing field `change`"},
      {R"({"type":"initiative_wake_logged","initiativeId":"i"})", "missing field `wakeId`"},
      {R"({"type":"initiative_checked_in","initiativeId":"i","summary":"s","vazPercent":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"initiative_steward_set","initiativeId":"i","steward":{"width":3.0}})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"type":"initiative_created","initiativeId":"i","name":"n","state":"Active","landAsItGoes":true})",
       "unknown variant `Active`, expected one of `draft`, `active`, `paused`, `claimed`, `reached`, `abandoned`"},
      {R"({"type":"initiative_proposal_made","initiativeId":"i","proposalId":"p","reason":"r",)"
       R"("change":{"kind":"add_task","task_id":"t"}})",
       "missing field `taskId`"},
      {R"({"type":"initiative_proposal_made","initiativeId":"i","proposalId":"p","reason":"r",)"
       R"("change":{"kind":"file","taskId":"t","title":"x","likelihoodPercent":300}})",
       "invalid value: integer `300`, expected u8"},
      {R"({"type":"initiative_exploded","initiativeId":"i"})", "unknown variant"},
  };
  for (const Case& c : cases) {
    const std::string got = read_verdict(c.text);
    // This message goes on to list the known tags, so only its start is compared. Calling rfind
    // with position 0 can match nowhere but at the beginning.
    if (c.expected == "unknown variant") EXPECT_EQ(got.rfind("unknown variant `initiative_exploded`, expected one of `task_created`", 0), 0u) << got;
    else EXPECT_EQ(got, c.expected) << c.text;
  }

  // Defaults as they are written back.
  const std::vector<std::pair<std::string, std::string>> written = {
      {R"({"type":"initiative_signed_off","initiativeId":"i","contentFingerprint":"f"})",
       R"({"type":"initiative_signed_off","initiativeId":"i","tips":[],"contentFingerprint":"f"})"},
      {R"({"type":"initiative_review_comment_added","initiativeId":"i","commentId":"c","body":"b","title":"skipped"})",
       R"({"type":"initiative_review_comment_added","initiativeId":"i","commentId":"c","body":"b","file":null,"line":null,"endLine":null})"},
      {R"({"type":"initiative_plan_superseded","initiativeId":"i","revisionId":"r"})",
       R"({"type":"initiative_plan_superseded","initiativeId":"i","revisionId":"r","feedback":""})"},
      {R"({"type":"initiative_proposal_answered","initiativeId":"i","proposalId":"p","accepted":false,"reason":null})",
       R"({"type":"initiative_proposal_answered","initiativeId":"i","proposalId":"p","accepted":false})"},
      {R"({"type":"initiative_criterion_verdict","initiativeId":"i","outcome":"passing","evidence":null,"commit":null,)"
       R"("criterion":{"command":"make","kind":"command","timeoutSecs":null}})",
       R"({"type":"initiative_criterion_verdict","initiativeId":"i","criterion":{"kind":"command","command":"make"},"outcome":"passing"})"},
      {R"({"type":"initiative_described","initiative":"Docs"})",
       R"({"type":"initiative_described","initiative":"Docs","description":null})"},
      {R"({"type":"initiative_wake_started","initiativeId":"i","wakeId":"w","trigger":"t"})",
       R"({"type":"initiative_wake_started","initiativeId":"i","wakeId":"w","trigger":"t","landed":0,"members":0})"},
      {R"(["initiative_steward_set","i"])", R"({"type":"initiative_steward_set","initiativeId":"i"})"},
      {R"(["initiative_kept_apart_set","i"])", R"({"type":"initiative_kept_apart_set","initiativeId":"i","groups":[]})"},
  };
  // Absent members come back in different ways, and the rows fix which: lists as `[]`, counts as
  // 0, `feedback` as an empty string, some optional members as null, and others, such as a
  // verdict's `evidence`, not at all.
  for (const auto& [in, out] : written) {
    auto p = read_payload(in);
    ASSERT_TRUE(p) << in << ": " << p.error().display();
    EXPECT_EQ(write_payload(*p), out);
  }
}

// Ten megabytes of comment read and write back whole; nesting past the limit is refused.
TEST(InitiativeEvents, HostilePayloads) {
  // The long plain run ends in a two-byte character, a quote and a line break, so text that needs
  // care when written comes only after all of it.
  const std::string body = std::string(10 * 1024 * 1024, 'x') + "\u00e9\"\n";
  const std::string text = write_payload(payload::InitiativeCommented{"i", body});
  auto read = read_payload(text);
  ASSERT_TRUE(read);
  // Confirms the kind before the pointer is used on the next line.
  ASSERT_NE(read->get_if<payload::InitiativeCommented>(), nullptr);
  EXPECT_EQ(read->get_if<payload::InitiativeCommented>()->body, body);
  EXPECT_EQ(write_payload(*read), text);

  std::string deep = R"({"type":"initiative_proposal_made","initiativeId":"i","proposalId":"p","reason":"r",)"
                     R"("change":{"kind":"cancel","taskId":"t","x":)";
  // The brackets balance, so the nesting itself is what stops the read: 200 arrays inside the two
  // objects around them.
  deep += std::string(200, '[') + std::string(200, ']') + "}}";
  // Only the start is compared, as the position that may follow is not the point here.
  EXPECT_EQ(read_verdict(deep).rfind("recursion limit exceeded", 0), 0u) << read_verdict(deep);
}

// An event on the project itself and not on a task, with `__project__` standing in the task id.
// The fixed replica `rep-1` and author `u-1` turn up again in the record as the driver's replica
// and user. The actor is the user unless a test gives another.
Event on_project(std::string id, std::int64_t at, EventPayload payload, Actor actor = Actor::user()) {
  Event e;
  e.id = std::move(id);
  e.task_id = "__project__";
  e.replica_id = "rep-1";
  e.actor = std::move(actor);
  e.timestamp = at;
  e.author_user_id = "u-1";
  e.payload = std::move(payload);
  return e;
}

// A stream folded into records, the records written as JSON: what the initiative commands answer
// reads back to the same records, byte for byte.
TEST(InitiativeEvents, FoldedRecordsRoundTripAsJson) {
  using C = SuccessCriterion;
  // The trimmed form of the command. The stream sets it as ` make` with a line break, and the
  // verdict, the proposal and the claim then name it in this form, which works because the fold
  // trims it when the criteria are set.
  const C make{C::Command{.command = "make", .timeout_secs = 60}};
  const C happy{C::Judged{.sentence = "Users are happy"}};
  const Actor steward = Actor::agent("steward:i1");
  // Many values are untidy on purpose, to show what the fold makes of them. Texts are trimmed, and
  // blank ones, such as the reason of the answer, are dropped. The steward's width 0 is raised to
  // 1 and its 2 minutes to 5. In the kept-apart groups `a` and ` a` become one entry, and the
  // group holding just `c` disappears, leaving `[["a","b"]]`.
  std::vector<Event> events = {
      on_project("e1", 1, payload::InitiativeCreated{"i1", "  Search ", InitiativeState::Active, false}),
      on_project("e2", 2, payload::InitiativeCriteriaSet{"i1", {C{C::Command{.command = " make\n", .timeout_secs = 60}}, happy}}),
      on_project("e3", 3, payload::InitiativeCriterionVerdict{"i1", make, VerdictOutcome::Passing, " ok ", "abc"}),
      on_project("e4", 4, payload::InitiativeStewardSet{"i1", StewardSettings{.width = 0, .check_in_minutes = 2}}),
      on_project("e5", 5, payload::InitiativeDriverClaimed{"i1", " Laptop "}),
      on_project("e6", 6, payload::InitiativeSpinOffFiled{"i1", "t9", "t1"}, Actor::agent("member")),
      on_project("e7", 7, payload::InitiativeWakeStarted{"i1", "w1", " go ", 1, 2}, Actor::system()),
      on_project("e8", 8, payload::InitiativeWakeLogged{"i1", "w1", " ", " ok  ", 12, "  "}, steward),
      on_project("e9", 9, payload::InitiativePlanProposed{"i1", "r1", "plan"}, steward),
      on_project("e10", 10,
                 payload::InitiativeProposalMade{"i1", "p1", ProposedChange{ProposedChange::Criterion{.from = make, .to = std::nullopt}},
                                                 " drop it "},
                 steward),
      on_project("e11", 11, payload::InitiativeProposalAnswered{"i1", "p1", false, "   "}),
      on_project("e12", 12, payload::InitiativeKeptApartSet{"i1", {{"a", " a", "b"}, {"c"}}, std::nullopt}, steward),
      on_project("e13", 13, payload::InitiativeGoalClaimed{"i1", "  ", "all", {ClaimEvidence{make, "passing"}}}),
      on_project("e14", 14, payload::InitiativeClaimRejected{"i1", " tests "}),
      on_project("e15", 15, payload::InitiativeParked{"i1", ParkCause::Member, " stuck ", 40}, Actor::system()),
      on_project("e16", 16, payload::InitiativeCreated{"i2", "search", InitiativeState::Draft, true}),
      on_project("e17", 17, payload::InitiativeCreated{"i3", "Alpha", InitiativeState::Draft, true}),
  };
  InitiativeFold fold;
  // Events are applied in stream order, since later ones refer to what earlier ones made: a
  // verdict to its criterion, a rejection to its claim, an answer to its proposal.
  for (const Event& e : events) fold.apply(e);
  const std::vector<Initiative> list = fold.finish();
  // Three creations give two records, because `search` differs from `Search` in case only and
  // joins it. Fatal, as both entries are used below.
  ASSERT_EQ(list.size(), 2u);
  // Alpha was created last but comes first, so the list does not follow the order of creation.
  EXPECT_EQ(list[0].name, "Alpha");
  const Initiative& search = list[1];
  // `verdicts` has one place for each criterion in the same order, so the judged one without a
  // verdict shows as null. The rejection sits inside the claim it answers, and the 40 of the
  // parking event becomes `spentCents`, apart from the 12 spent on the wake.
  EXPECT_EQ(json::to_text(search),
            R"({"id":"i1","name":"Search","successCriteria":[{"kind":"command","command":"make","timeoutSecs":60},)"
            R"({"kind":"judged","sentence":"Users are happy"}],"state":"active","landAsItGoes":false,)"
            R"("verdicts":[{"outcome":"passing","at":3,"evidence":"ok","commit":"abc","by":{"kind":"user"}},null],)"
            R"("claim":{"at":13,"by":{"kind":"user"},"changesSummary":"all","evidence":[{"criterion":)"
            R"({"kind":"command","command":"make","timeoutSecs":60},"evidence":"passing"}],"rejected":{"at":14,"missing":"tests"}},)"
            R"("steward":{"width":1,"maxOpenFiled":5,"checkInMinutes":5},)"
            R"("driver":{"replicaId":"rep-1","replicaLabel":"Laptop","userId":"u-1","claimedAt":5},)"
            R"("parked":{"cause":"member","reason":"stuck","at":15},"spentCents":40,)"
            R"("planRevisions":[{"id":"r1","number":1,"text":"plan","userAuthored":false,"proposedAt":9,"status":"proposed"}],)"
            R"("proposals":[{"id":"p1","change":{"kind":"criterion","from":{"kind":"command","command":"make","timeoutSecs":60}},)"
            R"("reason":"drop it","at":10,"by":{"kind":"agent","id":"steward:i1"},)"
            R"("answer":{"accepted":false,"at":11,"by":{"kind":"user"}}}],)"
            R"("lastWake":{"id":"w1","trigger":"go","startedAt":7,"landed":1,"members":2,"endedAt":8,"decided":"ok","costCents":12},)"
            R"("wakeSpentCents":12,"keptApart":[["a","b"]],)"
            R"("spinOffs":[{"taskId":"t9","fromTaskId":"t1","filedAt":6,"triaged":true}]})");
  // Equal records alone could hide a member that is lost in both directions, and equal text alone
  // one that is never written, so both are compared.
  for (const Initiative& ini : list) {
    const std::string text = json::to_text(ini);
    auto back = json::from_text<Initiative>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, ini);
    EXPECT_EQ(json::to_text(*back), text);
  }
  // The second creation under the same name is a second id of the first initiative.
  ASSERT_TRUE(fold.entry_of("i2"));
  // The check above rules out that the two are equal merely because neither id is known. Lookup
  // still works after `finish` has given out the list.
  EXPECT_EQ(fold.entry_of("i2"), fold.entry_of("i1"));
}

}  // namespace
}  // namespace calvorine_core::domain
