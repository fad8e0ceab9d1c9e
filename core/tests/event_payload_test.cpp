/*
 * Checks how event payloads go from text to a typed payload and back, and how the event record
 * around them is written and ordered. Most tests send one text down several routes (read_payload,
 * the general json::from_text, a sorted value, held content that keeps key order) and require
 * equal payloads or equal refusals. The fixture tests take their texts from two data files whose
 * lines pair up by index; the later tests build theirs in place. Output and refusal messages are
 * mostly compared as exact strings, so a change of wording, key order or column shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "domain/event.h"
#include "domain/event_payload.h"
#include "json/codec.h"
#include "json/write.h"
#include "store/sync.h"
#include "test_data_lines.h"

namespace calvorine_core::domain {
namespace {

// Folds both outcomes into one string so that a table needs a single expected column: an accepted
// text gives "ok:" and the kind's tag, as in ok:task_created, and a refused one gives the error's
// display text alone.
std::string reading(std::string_view text) {
  auto r = read_payload(text);
  return r ? "ok:" + std::string(r->type_name()) : r.error().display();
}

// One payload of every kind with every field set (non-default values, escapes in strings),
// written in the writer's own order: reading and writing it again must give the same bytes.
class EveryKind : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the suite's first test but makes a new fixture object for
  // each test, so the lines live in statics and are read from disk once. The tests only read them.
  // Line i of one file belongs to the same kind as line i of the other.
  static void SetUpTestSuite() {
    full_ = read_lines("payloads_full.jsonl");
    required_ = read_lines("payloads_required.jsonl");
  }
  static std::vector<std::string> full_;
  static std::vector<std::string> required_;
};
std::vector<std::string> EveryKind::full_;
std::vector<std::string> EveryKind::required_;

TEST_F(EveryKind, CoversTheTagsInDeclarationOrder) {
  // One index serves the data line, the payload's alternative and the tag, so a kind added in the
  // middle needs its line at the same place in the data file. The size check stops the test before
  // the loop if a line is missing.
  ASSERT_EQ(full_.size(), EventPayload::kKinds);
  const auto tags = payload_tags();
  for (std::size_t i = 0; i < full_.size(); ++i) {
    auto p = read_payload(full_[i]);
    ASSERT_TRUE(p) << full_[i] << "\n" << p.error().display();
    EXPECT_EQ(p->index(), i);
    EXPECT_EQ(p->type_name(), tags[i]);
  }
  EXPECT_EQ(tags.front(), "task_created");
  EXPECT_EQ(tags.back(), "trigger_run_request_answered");
}

TEST_F(EveryKind, RoundTripsThroughEveryWriterAndSetting) {
  for (const std::string& line : full_) {
    SCOPED_TRACE(line);
    auto p = read_payload(line);
    ASSERT_TRUE(p) << p.error().display();
    // Compares bytes, not just payloads, so each data line also fixes the writer's key order,
    // escapes and number form.
    EXPECT_EQ(write_payload(*p), line);
    const std::string prefix = "{\"type\":\"" + std::string(p->type_name()) + "\"";
    // Searching backwards from position 0 can match only at the front, so this is a starts-with
    // test. The array form and the rotation below both build on the tag being the first member.
    EXPECT_EQ(line.rfind(prefix, 0), 0u);

    // The value writer holds the same entries, keys sorted.
    const json::Value value = to_value(*p);
    EXPECT_EQ(value, *json::parse(line));
    auto from_value = json::from_value<EventPayload>(value);
    ASSERT_TRUE(from_value) << from_value.error().display();
    EXPECT_EQ(*from_value, *p);

    auto from_held = json::from_held<EventPayload>(*json::parse_held(line));
    ASSERT_TRUE(from_held) << from_held.error().display();
    EXPECT_EQ(*from_held, *p);

    // The array form: the tag, then the values in declaration order (the line's own order).
    json::Value held = *json::parse_held(line);
    std::string array = "[";
    bool first = true;
    // Drops the keys and keeps the values in order: {"type":"title_changed","title":"x"} turns
    // into ["title_changed","x"]. This works because each data line sets every field; an optional
    // left out in the middle would shift the later values by one place.
    for (const auto& [key, v] : held.as_object()) {
      (void)key;
      if (!first) array += ',';
      first = false;
      array += json::to_string(v);
    }
    array += ']';
    auto from_array = read_payload(array);
    ASSERT_TRUE(from_array) << array << "\n" << from_array.error().display();
    EXPECT_EQ(*from_array, *p);

    // The tag last, as another writer might put it.
    json::Object members = held.as_object();
    // Rotating by one moves the first member, the tag, behind the others and leaves their order
    // alone. It works on a copy of the members, which the next line moves away.
    std::rotate(members.begin(), members.begin() + 1, members.end());
    auto tag_last = read_payload(json::to_string(json::Value(std::move(members))));
    ASSERT_TRUE(tag_last);
    EXPECT_EQ(*tag_last, *p);
  }
}

TEST_F(EveryKind, RefusesEachMissingRequiredKeyAndDuplicates) {
  ASSERT_EQ(required_.size(), full_.size());
  for (std::size_t i = 0; i < full_.size(); ++i) {
    // Each line here is an object that gives the kind's tag under type, the keys that must be
    // present under required, and the keys that may not repeat under keys. The tag is tested
    // apart: a missing or repeated type is refused with a position, as the PayloadEntry tables
    // show, while the messages expected here have none.
    const json::Value expected = *json::parse(required_[i]);
    const json::Value full = *json::parse_held(full_[i]);
    const std::string tag = expected.find("type")->as_string();
    for (const json::Value& key : expected.find("required")->as_array()) {
      json::Object members;
      // Copies every member but the named one in its old order, so the refusal can come only from
      // that key being absent.
      for (const auto& m : full.as_object())
        if (m.first != key.as_string()) members.push_back(m);
      const std::string text = json::to_string(json::Value(std::move(members)));
      auto r = read_payload(text);
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().display(), "missing field `" + key.as_string() + "`") << text;
    }
    // Only the required keys: the rest take their defaults.
    json::Object minimal{{"type", json::Value(tag)}};
    // Takes the values from the full line but the order from the required list. A required key
    // that the full line lacks would add nothing here and show up as a refusal below.
    for (const json::Value& key : expected.find("required")->as_array())
      for (const auto& m : full.as_object())
        if (m.first == key.as_string()) minimal.push_back(m);
    const std::string minimal_text = json::to_string(json::Value(minimal));
    auto minimal_payload = read_payload(minimal_text);
    ASSERT_TRUE(minimal_payload) << minimal_text;
    // What the defaults write must read back as the same payload.
    auto again = read_payload(write_payload(*minimal_payload));
    ASSERT_TRUE(again) << write_payload(*minimal_payload);
    EXPECT_EQ(*again, *minimal_payload);

    // Any key of the kind given twice is refused, also the optional ones.
    for (const json::Value& key : expected.find("keys")->as_array()) {
      // The second copy has the same value as the first and stands at the very end, so the refusal
      // rests on the repeated name alone and not on conflicting values.
      json::Object doubled = full.as_object();
      for (const auto& m : full.as_object())
        if (m.first == key.as_string()) doubled.push_back(m);
      auto r = read_payload(json::to_string(json::Value(std::move(doubled))));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "duplicate field `" + key.as_string() + "`");
    }
  }
}

TEST(PayloadEntry, RefusalsWithTheirPositions) {
  // The refusal of an unknown tag lists all tags in declaration order. Building the list from
  // payload_tags() lets it grow with the kinds.
  const std::string all_tags = [] {
    std::string s = "one of ";
    bool first = true;
    for (auto t : payload_tags()) {
      if (!first) s += ", ";
      first = false;
      s += "`" + std::string(t) + "`";
    }
    return s;
  }();
  // Refusals about the tag or the JSON syntax end in a line and column; those about a kind's own
  // fields do not. In {"type":5} the 5 stands at column 9. For the tag nope, column 14 is its
  // closing quote, so the broken text after it is never reached. The array messages count the
  // values without the tag: ["task_created",1,"t"] has length 2.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {"null", "invalid type: null, expected internally tagged enum EventPayload at line 1 column 4"},
      {"\"task_created\"",
       "invalid type: string \"task_created\", expected internally tagged enum EventPayload at line 1 column 14"},
      {"12", "invalid type: integer `12`, expected internally tagged enum EventPayload at line 1 column 2"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":[1]})", "invalid type: sequence, expected variant identifier at line 1 column 8"},
      {R"({"type":"Task_created","number":1})", "unknown variant `Task_created`, expected " + all_tags + " at line 1 column 22"},
      {R"({"type":"task_created ",)", "unknown variant `task_created `, expected " + all_tags + " at line 1 column 23"},
      {R"({"type":"nope",}{{{)", "unknown variant `nope`, expected " + all_tags + " at line 1 column 14"},
      {R"({"type":"title_changed","type":"title_changed","title":"x"})", "duplicate field `type` at line 1 column 30"},
      {R"({"type":"task_created"})", "missing field `number`"},
      {R"({"type":"task_created","number":1,"title":"a","title":"b"})", "duplicate field `title`"},
      {R"({"type":"task_created","number":"1","title":"a"})", "invalid type: string \"1\", expected i64"},
      {R"({"type":"label_added","label":null})", "invalid type: null, expected a string"},
      {R"({"type":"fork_parent_session_changed","forkParentSession":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"progress_reported","percent":256})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"state_changed","state":"later"})",
       "unknown variant `later`, expected one of `backlog`, `todo`, `planning`, `in_progress`, `in_review`, "
       "`changes_requested`, `needs_attention`, `on_hold`, `done`, `canceled`"},
      {R"(["task_created",1,"t"])", "invalid length 2, expected struct variant EventPayload::TaskCreated with 4 elements"},
      {R"(["task_created",1,"t",null,null,5])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["plan_approved"])", "invalid length 0, expected struct variant EventPayload::PlanApproved with 1 element"},
      {R"(["plan_approved","r","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["circuit_selected"])", "invalid length 0, expected struct variant EventPayload::CircuitSelected with 1 element"},
      {R"({"type":"title_changed","title":"x"} x)", "trailing characters at line 1 column 38"},
      {R"({"type":"title_changed","title":5} x)", "invalid type: integer `5`, expected a string"},
      {R"({"type":"title_changed","title":"x","junk":[1,})", "expected value at line 1 column 47"},
  };
  // A field's refusal wins over trouble later in the text: with title 5 the stray x at the end
  // goes unmentioned, while the same x after a valid object is reported as trailing characters.
  for (const Case& c : cases) EXPECT_EQ(reading(c.text), c.expected) << c.text;
}

TEST(PayloadEntry, AcceptsWhatOtherWritersMayProduce) {
  const std::string ok = "ok:task_created";
  EXPECT_EQ(reading(R"({"number":1,"title":"t","type":"task_created"})"), ok);
  // A key the kind does not know may repeat, even with different values; the duplicate rule covers
  // only type and the kind's own keys.
  EXPECT_EQ(reading(R"({"type":"task_created","number":1,"title":"t","x":1,"x":"again","x":[]})"), ok);
  // A trailing optional value may be left out of the array form: three values after the tag are
  // enough here, although the refusal for two speaks of 4 elements.
  EXPECT_EQ(reading(R"(["task_created",1,"t",null])"), ok);
  EXPECT_EQ(reading(" {\"type\":\"task_created\",\"number\":1,\"title\":\"t\"}\n  "), ok);
  // The escapes spell a t and an underscore, so the key and the tag have to be decoded before they
  // are matched.
  EXPECT_EQ(reading(R"({"\u0074ype":"task\u005fcreated","number":1,"title":"t"})"), ok);
  EXPECT_EQ(reading(R"(["session_started","s","w"])"), "ok:session_started");
  EXPECT_EQ(reading(R"(["circuit_selected",null])"), "ok:circuit_selected");
  // A state may also come as an object with one member named after it, whose content is empty or
  // null.
  EXPECT_EQ(reading(R"({"type":"state_changed","state":{"done":{}}})"), "ok:state_changed");
  EXPECT_EQ(reading(R"({"type":"state_changed","state":{"done":null}})"), "ok:state_changed");

  // A held value 126 levels below the payload's own object is read; one more level is refused.
  auto nested = [](int levels) {
    // The count covers the arrays only. With the payload's own object around them, 126 arrays make
    // 127 open levels and pass; 127 make 128 and are refused.
    return R"({"type":"title_changed","title":"x","deep":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_EQ(reading(nested(126)), "ok:title_changed");
  EXPECT_EQ(reading(nested(127)).rfind("recursion limit exceeded at line 1 column", 0), 0u) << reading(nested(127));
}

TEST(PayloadEntry, TagFirstTextsReadAsTheGeneralReaderReadsThem) {
  // Texts whose tag comes first read straight from the text; every outcome must match the
  // general reader's, refusals included.
  const std::string cases[] = {
      R"({"type":"title_changed","title":"x"})",
      R"({"type":"title_changed","title":"x","junk":1e400})",
      R"({"type":"title_changed","title":"x","junk":"\ud800"})",
      R"({"type":"title_changed","title":"x","type":"title_changed"})",
      R"({"type":"title_changed","title":"x"} [)",
      R"({"type":"state_changed","state":{"done":{}}})",
      R"({"type":"state_changed","state":{"done":null},"reason":null})",
      R"({"type":"task_created","number":1,"title":"t","title":"u"})",
      R"({"type":"task_created","number":-1,"title":"t","parentId":null,"deep":[[[[{"a":[1,2]}]]]]})",
      R"({"type":"step_finished","runId":"r","stepRunId":"s","port":"ok","output":{"b":1,"a":[{"z":0,"y":1}]}})",
      R"({"type":"review_comment_added","commentId":"c","body":"b","file":null,"line":3,"ranges":[["f",1,2]]})",
      R"({"type":"review_comment_added","commentId":"c","body":"b","file":null,"line":3,"ranges":[["f",1,2,3]]})",
      R"({"type":"progress_reported","percent":256})",
      R"({"type":"title_changed"})",
      // Tags the fast reader leaves to the general one: escaped, unknown, not text, not closed.
      R"({"type":"title\u005fchanged","title":"x"})",
      R"({"type":"title_changed_","title":"x"})",
      R"({"type":"","title":"x"})",
      R"({"type":5,"title":"x"})",
      R"({"type":"\ud800","title":"x"})",
      R"({"type":"title_changed)",
      // Unknown keys deep inside a kind: their values are read in full either way.
      "{\"type\":\"edit_redone\",\"undoneEventId\":\"u\",\"value\":{\"field\":\"state\","
      "\"value\":{\"state\":\"done\",\"x\":\"\xff\"}}}",
      R"({"type":"edit_redone","undoneEventId":"u","value":{"field":"state","value":{"state":"done","x":1e400}}})",
  };
  // No row says whether its text is accepted, because only the agreement of the two readers is
  // tested; the tables above pin exact outcomes. Acceptance is compared first, since the branches
  // below look into either both payloads or both errors.
  for (const std::string& text : cases) {
    auto fast = read_payload(text);
    auto general = json::from_text<EventPayload>(text);
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    if (fast) EXPECT_EQ(*fast, *general) << text;
    else EXPECT_EQ(fast.error().display(), general.error().display()) << text;
  }
}

TEST(PayloadWriter, OmissionRulesAndValues) {
  // Whether an empty optional is written depends on the field: parentId appears as null, while the
  // last field of the same payload is left out.
  EXPECT_EQ(write_payload(payload::TaskCreated{7, "T", std::nullopt, std::nullopt}),
            R"({"type":"task_created","number":7,"title":"T","parentId":null})");
  EXPECT_EQ(write_payload(payload::StateChanged{TaskState::Done, std::nullopt}), R"({"type":"state_changed","state":"done"})");
  EXPECT_EQ(write_payload(payload::ModelChanged{}), R"({"type":"model_changed","model":null})");
  EXPECT_EQ(write_payload(payload::ForkParentSessionChanged{false}),
            R"({"type":"fork_parent_session_changed","forkParentSession":false})");
  // With nothing set only the tag remains. In the next check the list is set but empty, which
  // still counts as a value, so it is written as [] and not dropped.
  EXPECT_EQ(write_payload(payload::ProgressReported{}), R"({"type":"progress_reported"})");
  EXPECT_EQ(write_payload(payload::ProgressReported{std::nullopt, std::nullopt, std::vector<std::string>{}}),
            R"({"type":"progress_reported","stages":[]})");
  EXPECT_EQ(write_payload(payload::UpstreamDependencyRemoved{"p", "t"}),
            R"({"type":"upstream_dependency_removed","project":"p","taskId":"t"})");
  EXPECT_EQ(write_payload(payload::TitleChanged{"q\"b\\n\n\t\x01/\xc3\xa9"}),
            "{\"type\":\"title_changed\",\"title\":\"q\\\"b\\\\n\\n\\t\\u0001/\xc3\xa9\"}");

  // JSON has no number for NaN or infinity, so the writer puts null in its place and keeps the
  // key.
  payload::NodeOverBudget over{"r", "n", 1, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(write_payload(over), R"({"type":"node_over_budget","runId":"r","nodeId":"n","attempt":1,"spent":null})");
  over.spent = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_payload(over), R"({"type":"node_over_budget","runId":"r","nodeId":"n","attempt":1,"spent":null})");

  // In a value the keys sort, "type" among them.
  EventPayload budget = payload::InitiativeBudgetNoticed{"i", 5, 9};
  // The payload was built with 5 spent before the budget of 9, yet budgetCents leads here: a value
  // follows the alphabet and not the declaration order that write_payload uses.
  EXPECT_EQ(json::to_string(to_value(budget)),
            R"({"budgetCents":9,"initiativeId":"i","spentCents":5,"type":"initiative_budget_noticed"})");
}

TEST(PayloadStream, ProjectKindsAreTheLastFiftyAndTourAndProbe) {
  const auto tags = payload_tags();
  std::size_t project = 0;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const bool on_project = EventPayload::belongs_on_project_stream(i);
    // The bool adds 0 or 1, so the sum ends as the number of kinds on the project stream: fifty
    // and two more make 52. The tags below are matched as text, so a renamed kind needs its new
    // name here for its own check to run.
    project += on_project;
    if (tags[i] == "tour_recorded" || tags[i] == "probe_verified" || tags[i] == "label_created" ||
        tags[i] == "trigger_run_request_answered" || tags[i] == "initiative_described") {
      EXPECT_TRUE(on_project) << tags[i];
    }
    if (tags[i] == "task_created" || tags[i] == "node_reentered" || tags[i] == "finding_reopened" ||
        tags[i] == "evidence_found") {
      EXPECT_FALSE(on_project) << tags[i];
    }
  }
  EXPECT_EQ(project, 52u);
}

TEST(EventRecord, WritesItsFieldsInOrder) {
  Event e;
  e.id = "e1";
  e.task_id = "t1";
  e.seq = 3;
  e.hlc = Hlc{100, 2};
  e.replica_id = "r1";
  e.actor = Actor::agent("steward:i1");
  e.timestamp = 99;
  e.payload = payload::TitleChanged{"x"};
  std::string out;
  // Within the record the payload keeps the writer's order, with type first, and an author that is
  // not set is written as null instead of being left out.
  write_json(out, e);
  EXPECT_EQ(out,
            R"({"id":"e1","taskId":"t1","seq":3,"hlc":{"wall":100,"counter":2},"replicaId":"r1",)"
            R"("actor":{"kind":"agent","id":"steward:i1"},"timestamp":99,)"
            R"("payload":{"type":"title_changed","title":"x"},"authorUserId":null})");
  e.author_user_id = "u1";
  std::vector<Event> two{e, e};
  // The string still holds the single record; emptying it makes the first character checked below
  // the array's own bracket.
  out.clear();
  write_json(out, std::span<const Event>(two));
  EXPECT_EQ(out.front(), '[');
  // The match runs from the end of one record into the start of the next, which shows one comma
  // between them and no space.
  EXPECT_NE(out.find(R"("authorUserId":"u1"},{"id":"e1")"), std::string::npos);

  // The push form splits the actor into kind and id and carries the payload's tag on its own as
  // well. Its payload is a value, so title now comes before type.
  const auto push = store::sync::event_to_push_event(e);
  EXPECT_EQ(push.actor_kind, "agent");
  EXPECT_EQ(push.actor_id, "steward:i1");
  EXPECT_EQ(push.payload_type, "title_changed");
  EXPECT_EQ(json::to_string(push.payload), R"({"title":"x","type":"title_changed"})");
}

TEST(EventRecord, OrderAndFreshIds) {
  Event a, b;
  // The clock decides first, then the replica id, then the event id. To reach a later key, the
  // checks make the earlier ones equal.
  a.hlc = b.hlc = Hlc{5, 1};
  a.replica_id = "r1";
  b.replica_id = "r2";
  EXPECT_TRUE(event_before(a, b));
  b.replica_id = "r1";
  a.id = "a";
  b.id = "ab";
  EXPECT_TRUE(event_before(a, b));  // a proper prefix sorts first
  // The lower counter puts b first although its id, ab, sorts after a, so the clock outweighs the
  // ids.
  b.hlc = Hlc{5, 0};
  EXPECT_TRUE(event_before(b, a));
  // The byte 0xff is 255 unsigned but -1 as a signed char, which would sort before the letter a
  // (97). Since a still has the smaller event id, only the replica ids can put b first.
  a.replica_id = "\xff";
  b.replica_id = "a";
  b.hlc = a.hlc;
  EXPECT_TRUE(event_before(b, a));  // bytes compare unsigned

  // The id has the text form of a random (version 4) UUID in lower case: the version digit stands
  // at index 14, and the digit at index 19 can only be 8, 9, a or b.
  const std::string id = Event::new_id();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  EXPECT_NE(Event::new_id(), id);
}

// A run-start event read straight from its text (its circuit and every step's kind without holding
// them first) reads exactly as holding it first does: the same payload, the same unreadable copy
// and reason, the same refusal.
TEST(StraightReading, ReadsWhatHoldingFirstReads) {
  // Two steps of different kinds let the cases below alter the first while another follows it. The
  // quotes and the newline in the prompt bring escapes into the text.
  circuit::Circuit c;
  c.id = "c1";
  c.name = "Two steps";
  c.created_at = 1;
  c.updated_at = 2;
  circuit::Step check;
  check.id = "s1";
  check.name = "Check";
  check.kind = circuit::StepKind::Check{{"cargo test", "lint"}};
  circuit::StepKind::AgentSession agent;
  agent.harness = "claude";
  agent.prompt = "Work on \"it\"\n";
  circuit::Step work;
  work.id = "s2";
  work.name = "Work";
  work.kind = std::move(agent);
  c.steps = {check, work};
  payload::RunStarted run;
  run.run_id = "r1";
  run.circuit_id = "c1";
  run.circuit = circuit::CircuitCopy{c};
  const std::string written = write_payload(EventPayload(run));
  const std::string kind = "{\"kind\":\"check\",";
  // The helper below replaces at the place find returns, and std::string::replace throws on npos.
  // If the writer's output changes, the test stops here and shows the text instead.
  ASSERT_NE(written.find(kind), std::string::npos) << written;
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = written;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The checks after the loop pick row 0 as the untouched circuit and row 3 as the unknown kind,
  // so new rows belong at the end.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"as written", written},
      {"a step kind's tag after its fields", with(kind, "{\"extra\":1,\"kind\":\"check\",")},
      {"a step kind named twice", with(kind, "{\"kind\":\"check\",\"kind\":\"check\",")},
      {"an unknown step kind", with(kind, "{\"kind\":\"no_such_kind\",")},
      {"a field twice in a step kind", with(kind, "{\"kind\":\"check\",\"checks\":[],")},
      {"a bad string under an unknown key", with(kind, "{\"kind\":\"check\",\"x\":\"\\ud800\",")},
      {"a field of the wrong type", with("\"checks\":[\"cargo test\",\"lint\"]", "\"checks\":7")},
      {"malformed inside a step kind", with(kind, "{\"kind\":\"check\",\"x\":[1,}")},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    auto straight = read_payload(text);
    auto held = json::from_text<EventPayload>(text);
    ASSERT_EQ(straight.has_value(), held.has_value()) << text;
    // The assertion above has shown that both routes agree, so here both refused; there is no
    // payload to look into and the loop moves on.
    if (!held) {
      EXPECT_EQ(straight.error().display(), held.error().display());
      continue;
    }
    const auto* a = straight->get_if<payload::RunStarted>();
    const auto* b = held->get_if<payload::RunStarted>();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*straight, *held);
    // Compares readability and reason on their own as well, so that a failure tells which part of
    // the copy differs.
    EXPECT_EQ(a->circuit.readable(), b->circuit.readable());
    EXPECT_EQ(a->circuit.unreadable, b->circuit.unreadable);
    EXPECT_EQ(write_payload(*straight), write_payload(*held));
  }
  // The first reads whole; the unknown kind keeps its copy as given, with the reason.
  auto first = read_payload(cases[0].second);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->get_if<payload::RunStarted>()->circuit.readable());
  EXPECT_EQ(first->get_if<payload::RunStarted>()->circuit.circuit, c);
  auto unknown = read_payload(cases[3].second);
  // A circuit that cannot be read does not refuse the event: the payload is still accepted, and
  // only its circuit copy reports itself unreadable.
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->get_if<payload::RunStarted>()->circuit.readable());
}

// A run's circuit copy that names a key twice reads back the same from its text, from its value
// and from held content: it is read as its value form reads, the last of the two kept.
TEST(StraightReading, AnUnreadableCopyWithAKeyTwiceSurvivesEveryRoundTrip) {
  // Inside the circuit a repeated key is tolerated, unlike a repeated key of the payload itself,
  // and the later one counts. In row 1 steps goes from 7 to a list of one step, so the copy is
  // readable; in row 2 it goes from the list to 7, so it is not.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a key twice, both the same",
       R"({"type":"run_started","runId":"r","circuitId":"c","circuit":{"id":"c1","name":"D","steps":[{"id":"s1","name":"S","kind":{"kind":"end"}}],"edges":[{"from":"s1","to":"s2"}],"steps":[{"id":"s1","name":"S","kind":{"kind":"end"}}],"createdAt":1,"updatedAt":2}})"},
      {"a key twice, the first unreadable",
       R"({"type":"run_started","runId":"r","circuitId":"c","circuit":{"id":"c1","name":"D","steps":7,"steps":[{"id":"s1","name":"S","kind":{"kind":"end"}}],"edges":[],"createdAt":1,"updatedAt":2}})"},
      {"a key twice, the last unreadable",
       R"({"type":"run_started","runId":"r","circuitId":"c","circuit":{"id":"c1","name":"D","steps":[{"id":"s1","name":"S","kind":{"kind":"end"}}],"steps":7,"edges":[],"createdAt":1,"updatedAt":2}})"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    auto read = read_payload(text);
    ASSERT_TRUE(read) << read.error().display();
    // The two text routes below start from this output and not from the case's own text, so even
    // an unreadable copy has to be written in a form that reads back as an equal payload.
    const std::string written = write_payload(*read);
    auto again = read_payload(written);
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(*again, *read) << written;
    auto from_value = json::from_value<EventPayload>(to_value(*read));
    ASSERT_TRUE(from_value) << written;
    EXPECT_EQ(*from_value, *read) << written;
    auto held = json::parse_held(written);
    ASSERT_TRUE(held);
    auto from_held = json::from_held<EventPayload>(std::move(*held));
    ASSERT_TRUE(from_held) << written;
    EXPECT_EQ(*from_held, *read) << written;
  }
  // Returns the circuit copy by value, because the payload it sits in is a temporary that is gone
  // once the lambda returns; a pointer or reference into it would dangle.
  const auto copy_of = [&](std::size_t i) { return read_payload(cases[i].second)->get_if<payload::RunStarted>()->circuit; };
  EXPECT_FALSE(copy_of(0).readable());  // its edge leads to no step
  // GoogleTest evaluates the streamed reason only when the assertion fails, so a readable copy's
  // reason is not dereferenced.
  ASSERT_TRUE(copy_of(1).readable()) << *copy_of(1).unreadable;
  EXPECT_EQ(copy_of(1).circuit.steps.size(), 1u);
  EXPECT_FALSE(copy_of(2).readable());
}

}  // namespace
}  // namespace calvorine_core::domain
