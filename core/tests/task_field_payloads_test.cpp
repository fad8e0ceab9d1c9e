/*
 * Fixes the JSON form of the task event payloads and the effect of those events on a task. Payload
 * text is read into typed kinds or refused with an exact message, and writing is checked by
 * comparing text and reading it back. The model choice, subtask base and project reference types
 * are also tested alone, because their errors read differently outside a payload. The last test
 * turns payloads into a numbered event stream and folds it into a task, which shows rules the
 * reader does not apply, such as trimming labels and dropping duplicates. Tests share helpers but
 * no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/event_payload.h"
#include "domain/event.h"
#include "domain/task.h"
#include "task_stream/fold.h"
#include "domain/task_refs.h"
#include "json/codec.h"

namespace calvorine_core::domain {
namespace {

// Flattens the outcome to one string so that accepted and refused texts fit in the same table. The
// whole display text is compared, so a payload refusal that began to carry a line and column would
// fail here.
std::string reading(std::string_view text) {
  auto r = read_payload(text);
  return r ? "ok" : r.error().display();
}

// Reads a payload that must succeed and must be of kind K. A failure is recorded without ending
// the test, and a default K is returned so the caller's comparison can still run; expect a second
// failure after the first in that case.
template <PayloadKind K>
K read_as(std::string_view text) {
  auto r = read_payload(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().display());
  // The check above does not stop the function, so this return keeps the next line from
  // dereferencing a refusal.
  if (!r) return K{};
  const K* k = r->template get_if<K>();
  EXPECT_NE(k, nullptr) << text;
  // Returns a copy, because the pointer leads into the local result, which ends with this call.
  return k ? *k : K{};
}

// Holds owned strings because some rows are built by concatenation; a view of such a temporary
// would dangle before the table is checked.
struct Case {
  std::string text;
  std::string expected;  // "ok" or the refusal's text
};

// Uses a non-fatal check so one bad row does not hide the rows after it.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(reading(c.text), c.expected) << c.text;
}

TEST(TaskFieldPayloads, CreationAndPlainFieldsRead) {
  auto created = read_as<payload::TaskCreated>(R"({"type":"task_created","number":3,"title":"t"})");
  EXPECT_EQ(created, (payload::TaskCreated{3, "t", std::nullopt, std::nullopt}));
  // A null parent or base branch reads the same as an absent one. Negative numbers and empty
  // titles pass, so the reader checks types here, not sense.
  created = read_as<payload::TaskCreated>(R"({"type":"task_created","number":-1,"title":"","parentId":null,"baseBranch":null})");
  EXPECT_EQ(created, (payload::TaskCreated{-1, "", std::nullopt, std::nullopt}));
  // In the array form the tag comes first and the fields follow in order. The base branch may be
  // left off the end, so three fields are enough here.
  created = read_as<payload::TaskCreated>(R"(["task_created",4,"t",null])");
  EXPECT_EQ(created, (payload::TaskCreated{4, "t", std::nullopt, std::nullopt}));
  created = read_as<payload::TaskCreated>(R"(["task_created",4,"t","p","main"])");
  EXPECT_EQ(created, (payload::TaskCreated{4, "t", "p", "main"}));

  EXPECT_EQ(read_as<payload::StateChanged>(R"({"type":"state_changed","state":"done"})"),
            (payload::StateChanged{TaskState::Done, std::nullopt}));
  EXPECT_EQ(read_as<payload::StateChanged>(R"({"type":"state_changed","state":"done","reason":null})"),
            (payload::StateChanged{TaskState::Done, std::nullopt}));
  // The reason is the other kind of field that may be missing from the end of an array.
  EXPECT_EQ(read_as<payload::StateChanged>(R"(["state_changed","needs_attention"])"),
            (payload::StateChanged{TaskState::NeedsAttention, std::nullopt}));

  // Dates are carried as given, calendar day or not; absent and null both clear.
  EXPECT_EQ(read_as<payload::DueDateChanged>(R"({"type":"due_date_changed"})").due_date, std::nullopt);
  EXPECT_EQ(read_as<payload::DueDateChanged>(R"({"type":"due_date_changed","dueDate":null})").due_date, std::nullopt);
  EXPECT_EQ(read_as<payload::DueDateChanged>(R"({"type":"due_date_changed","dueDate":"next friday"})").due_date,
            "next friday");
  EXPECT_EQ(read_as<payload::StartDateChanged>(R"(["start_date_changed","2024-02-30"])").start_date, "2024-02-30");

  // Zero is a real value and must stay distinct from none. Negative day counts are carried as they
  // are.
  EXPECT_EQ(read_as<payload::ReminderChanged>(R"({"type":"reminder_changed","remindDaysBefore":0})").remind_days_before, 0);
  EXPECT_EQ(read_as<payload::ReminderChanged>(R"({"type":"reminder_changed","remindDaysBefore":-3})").remind_days_before, -3);
  EXPECT_EQ(read_as<payload::AssigneeChanged>(R"(["assignee_changed",null])").assignee, std::nullopt);
  // Keys match by exact case, so "Title" is just an unknown key. The two "x" keys show that
  // repeats of unknown keys are not duplicates, and the title ends up as the empty string that was
  // given.
  EXPECT_EQ(read_as<payload::TitleChanged>(R"({"type":"title_changed","Title":"x","title":"","x":{"a":[1]},"x":2})").title,
            "");
}

TEST(TaskFieldPayloads, CreationAndPlainFieldsRefusals) {
  // Array lengths in the messages leave out the tag: ["task_created",1,"t"] has length 2. Too few
  // elements name the struct variant, while too many say "elements in sequence". A null first
  // value still counts as seen, so parentId given as null and then "p" is a duplicate.
  // 9223372036854775808 is one above the largest signed 64-bit integer, hence an invalid value and
  // not an invalid type. A date, reminder or assignee may be absent from an object but not from an
  // array.
  check({
      {R"({"type":"task_created"})", "missing field `number`"},
      {R"({"type":"task_created","title":"t"})", "missing field `number`"},
      {R"({"type":"task_created","number":1})", "missing field `title`"},
      {R"({"type":"task_created","number":1,"title":"t","parentId":null,"parentId":"p"})", "duplicate field `parentId`"},
      {R"({"type":"task_created","number":"1","title":"t"})", "invalid type: string \"1\", expected i64"},
      {R"({"type":"task_created","number":9223372036854775808,"title":"t"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"task_created","number":1,"title":null})", "invalid type: null, expected a string"},
      {R"(["task_created",1,"t"])", "invalid length 2, expected struct variant EventPayload::TaskCreated with 4 elements"},
      {R"(["task_created",1,"t",null,null,null])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["number_assigned"])", "invalid length 0, expected struct variant EventPayload::NumberAssigned with 1 element"},
      {R"({"type":"title_changed","Title":"x"})", "missing field `title`"},
      {R"({"type":"title_changed","title":"a","title":"b"})", "duplicate field `title`"},
      {R"(["title_changed"])", "invalid length 0, expected struct variant EventPayload::TitleChanged with 1 element"},
      {R"(["title_changed","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["description_changed"])",
       "invalid length 0, expected struct variant EventPayload::DescriptionChanged with 1 element"},
      {R"(["state_changed"])", "invalid length 0, expected struct variant EventPayload::StateChanged with 2 elements"},
      {R"(["state_changed","done","r","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"state_changed","state":"Done"})",
       "unknown variant `Done`, expected one of `backlog`, `todo`, `planning`, `in_progress`, `in_review`, "
       "`changes_requested`, `needs_attention`, `on_hold`, `done`, `canceled`"},
      {R"({"type":"priority_changed","priority":"meh"})",
       "unknown variant `meh`, expected one of `none`, `low`, `medium`, `high`, `urgent`"},
      {R"(["priority_changed"])", "invalid length 0, expected struct variant EventPayload::PriorityChanged with 1 element"},
      {R"(["due_date_changed"])", "invalid length 0, expected struct variant EventPayload::DueDateChanged with 1 element"},
      {R"(["start_date_changed"])", "invalid length 0, expected struct variant EventPayload::StartDateChanged with 1 element"},
      {R"(["reminder_changed"])", "invalid length 0, expected struct variant EventPayload::ReminderChanged with 1 element"},
      {R"(["assignee_changed"])", "invalid length 0, expected struct variant EventPayload::AssigneeChanged with 1 element"},
      {R"({"type":"reminder_changed","remindDaysBefore":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"type":"reminder_changed","remindDaysBefore":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"assignee_changed","assignee":7})", "invalid type: integer `7`, expected a string"},
  });
}

TEST(TaskFieldPayloads, WriterLeavesOutOnlyWhatItMay) {
  struct W {
    EventPayload payload;
    std::string text;
  };
  // Two kinds of optional field meet here. A base branch on creation, a reason and an effort are
  // left out when unset, and these are the fields an array may also drop from its end. The others
  // are written as null, so clearing a due date still shows the dueDate key. Changing a field from
  // one group to the other changes stored text.
  const std::vector<W> cases = {
      {payload::TaskCreated{1, "t", std::nullopt, std::nullopt},
       R"({"type":"task_created","number":1,"title":"t","parentId":null})"},
      {payload::TaskCreated{1, "t", "p", "main"},
       R"({"type":"task_created","number":1,"title":"t","parentId":"p","baseBranch":"main"})"},
      {payload::StateChanged{TaskState::Done, std::nullopt}, R"({"type":"state_changed","state":"done"})"},
      {payload::StateChanged{TaskState::NeedsAttention, "why"},
       R"({"type":"state_changed","state":"needs_attention","reason":"why"})"},
      {payload::DueDateChanged{std::nullopt}, R"({"type":"due_date_changed","dueDate":null})"},
      {payload::StartDateChanged{std::nullopt}, R"({"type":"start_date_changed","startDate":null})"},
      {payload::ReminderChanged{std::nullopt}, R"({"type":"reminder_changed","remindDaysBefore":null})"},
      {payload::AssigneeChanged{std::nullopt}, R"({"type":"assignee_changed","assignee":null})"},
      {payload::InitiativeChanged{std::nullopt}, R"({"type":"initiative_changed","initiative":null})"},
      {payload::BaseBranchChanged{std::nullopt}, R"({"type":"base_branch_changed","baseBranch":null})"},
      {payload::BranchChanged{std::nullopt}, R"({"type":"branch_changed","branch":null})"},
      {payload::ParentChanged{std::nullopt}, R"({"type":"parent_changed","parentId":null})"},
      {payload::ModelChanged{}, R"({"type":"model_changed","model":null})"},
      {payload::ModelChanged{"m", "high", "cheap"},
       R"({"type":"model_changed","model":"m","effort":"high","reason":"cheap"})"},
      {payload::HarnessChanged{std::nullopt}, R"({"type":"harness_changed","harness":null})"},
      {payload::AgentConfigChanged{std::nullopt}, R"({"type":"agent_config_changed","agentConfig":null})"},
      {payload::SubtaskBaseChanged{SubtaskBase::RepoBase}, R"({"type":"subtask_base_changed","subtaskBase":"repo_base"})"},
      {payload::ForkParentSessionChanged{true},
       R"({"type":"fork_parent_session_changed","forkParentSession":true})"},
      {payload::UpstreamDependencyRemoved{"p", "t"},
       R"({"type":"upstream_dependency_removed","project":"p","taskId":"t"})"},
      {payload::FiledFromProject{ProjectRef{"s", "K", "N"}},
       R"({"type":"filed_from_project","origin":{"project":"s","projectKey":"K","projectName":"N"}})"},
  };
  for (const W& c : cases) {
    EXPECT_EQ(write_payload(c.payload), c.text);
    // Reading the expected text back shows that nothing is lost by omission: a missing reason and
    // a null branch both return as none.
    auto back = read_payload(c.text);
    // Must be fatal, since the next line dereferences the result.
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.payload) << c.text;
  }
}

TEST(TaskFieldPayloads, LabelInitiativeBranchAndParentKinds) {
  // A label must be a string, so absent and null are both refused. The initiative is optional and
  // may be absent from an object, yet its array form still needs an explicit null. A repeated
  // initiative is refused even when the first one was null.
  check({
      {R"({"type":"label_added"})", "missing field `label`"},
      {R"({"type":"label_added","label":null})", "invalid type: null, expected a string"},
      {R"({"type":"label_removed","other":1})", "missing field `label`"},
      {R"({"type":"label_added","colour":{"x":1},"label":"  Docs "})", "ok"},
      {R"({"type":"initiative_changed"})", "ok"},
      {R"({"type":"initiative_changed","initiative":null,"initiative":"x"})", "duplicate field `initiative`"},
      {R"(["parent_changed"])", "invalid length 0, expected struct variant EventPayload::ParentChanged with 1 element"},
      {R"(["parent_changed",null])", "ok"},
      {R"(["label_added"])", "invalid length 0, expected struct variant EventPayload::LabelAdded with 1 element"},
      {R"(["label_removed"])", "invalid length 0, expected struct variant EventPayload::LabelRemoved with 1 element"},
      {R"(["initiative_changed"])",
       "invalid length 0, expected struct variant EventPayload::InitiativeChanged with 1 element"},
      {R"(["base_branch_changed"])",
       "invalid length 0, expected struct variant EventPayload::BaseBranchChanged with 1 element"},
      {R"(["branch_changed"])", "invalid length 0, expected struct variant EventPayload::BranchChanged with 1 element"},
      {R"(["branch_changed",null,null])", "invalid length 2, expected 1 element in sequence"},
  });
  // The reader keeps the spaces. Trimming happens later, when the event is folded into a task, so
  // the stored event still shows what was entered.
  EXPECT_EQ(read_as<payload::LabelAdded>(R"({"type":"label_added","label":"  Docs "})").label, "  Docs ");
  // An absent optional field reads as none and is written back as null.
  for (const char* tag : {"initiative_changed", "base_branch_changed", "branch_changed", "parent_changed"}) {
    // Builds an object with nothing but the tag, for example {"type":"branch_changed"}, which must
    // be written back with its one field present as a closing null.
    auto p = read_payload(std::string(R"({"type":")") + tag + "\"}");
    ASSERT_TRUE(p) << tag;
    EXPECT_NE(write_payload(*p).find(":null}"), std::string::npos) << write_payload(*p);
  }
}

TEST(TaskFieldPayloads, ModelHarnessAndAgentConfigKinds) {
  // An absent model and a null model give the same event, one that clears the model.
  EXPECT_EQ(read_as<payload::ModelChanged>(R"({"type":"model_changed"})"), payload::ModelChanged{});
  EXPECT_EQ(read_as<payload::ModelChanged>(R"(["model_changed",null])"), payload::ModelChanged{});
  // Effort and reason follow the model by position and either may be missing from the end, so two
  // fields out of three are enough.
  EXPECT_EQ(read_as<payload::ModelChanged>(R"(["model_changed","m","low"])"),
            (payload::ModelChanged{"m", "low", std::nullopt}));
  EXPECT_EQ(read_as<payload::HarnessChanged>(R"({"type":"harness_changed"})").harness, std::nullopt);
  // The model must be present in an array, if just as null, which is why length 0 is refused while
  // one element passes above. For the agent configuration, false is not taken as none; a non-null
  // value has to be a string.
  check({
      {R"(["model_changed"])", "invalid length 0, expected struct variant EventPayload::ModelChanged with 3 elements"},
      {R"(["model_changed","m","e","r","x"])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"model_changed","effort":1})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"model_changed","reason":"a","reason":"b"})", "duplicate field `reason`"},
      {R"(["harness_changed"])", "invalid length 0, expected struct variant EventPayload::HarnessChanged with 1 element"},
      {R"(["harness_changed","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["agent_config_changed"])",
       "invalid length 0, expected struct variant EventPayload::AgentConfigChanged with 1 element"},
      {R"({"type":"agent_config_changed","agentConfig":false})", "invalid type: boolean `false`, expected a string"},
  });
}

TEST(TaskFieldPayloads, ModelChoiceJson) {
  // All four members are optional, so an empty array and an empty object both equal the default
  // choice.
  EXPECT_EQ(*json::from_text<ModelChoice>("[]"), ModelChoice{});
  EXPECT_EQ(*json::from_text<ModelChoice>("{}"), ModelChoice{});
  // The positions are model, effort, reason, harness. Null holds the place of the effort so that
  // "r" lands in the reason.
  EXPECT_EQ(*json::from_text<ModelChoice>(R"(["m",null,"r"])"), (ModelChoice{"m", std::nullopt, "r", std::nullopt}));
  EXPECT_EQ(*json::from_text<ModelChoice>(R"({"harness":"codex","other":[1],"model":null})"),
            (ModelChoice{std::nullopt, std::nullopt, std::nullopt, "codex"}));
  // Inside a payload or proposal (held content) five elements are an invalid length.
  EXPECT_FALSE(json::from_text<ModelChoice>(R"(["a","b","c","d","e"])"));
  auto five = json::from_held<ModelChoice>(*json::parse_held(R"(["a","b","c","d","e"])"));
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().display(), "invalid length 5, expected 4 elements in sequence");
  auto scalar = json::from_text<ModelChoice>("3");
  ASSERT_FALSE(scalar);
  // Read directly from text, the error display ends with a line and column, which payload refusals
  // do not have.
  EXPECT_EQ(scalar.error().display(), "invalid type: integer `3`, expected struct ModelChoice at line 1 column 1");
  auto twice = json::from_text<ModelChoice>(R"({"model":"a","model":"b"})");
  ASSERT_FALSE(twice);
  // Column 20 is the closing quote of the second "model" key: the first pair and its comma end at
  // column 13, and the key fills columns 14 to 20. The duplicate is therefore refused before its
  // value is read.
  EXPECT_EQ(twice.error().display(), "duplicate field `model` at line 1 column 20");

  // The choice itself leaves out what is unset, unlike its event, which keeps a null model.
  EXPECT_EQ(json::to_text(ModelChoice{}), "{}");
  EXPECT_EQ(json::to_text(ModelChoice{"m", std::nullopt, std::nullopt, "h"}), R"({"model":"m","harness":"h"})");
  // The reason takes part in equality, so two choices that differ in nothing else are still
  // different.
  EXPECT_NE((ModelChoice{"m", "e", "r1", "h"}), (ModelChoice{"m", "e", "r2", "h"}));
  EXPECT_EQ(ModelChoice{}, ModelChoice{});
  // Harness names compare by exact case, and the events for a task depend on this below.
  EXPECT_NE((ModelChoice{.harness = "Codex"}), (ModelChoice{.harness = "codex"}));

  // The choice's harness is never part of the model event.
  const ModelChoice choice{"m", std::nullopt, "r", "codex"};
  EXPECT_EQ(choice.event(), (payload::ModelChanged{"m", std::nullopt, "r"}));
  // An empty choice is not a missing event; it still produces one that clears the model.
  EXPECT_EQ(write_payload(ModelChoice{}.event()), R"({"type":"model_changed","model":null})");
}

// Keeps the order of the events, so comparing tags also checks which event comes first.
std::vector<std::string> tags_of(const std::vector<EventPayload>& payloads) {
  std::vector<std::string> tags;
  for (const EventPayload& p : payloads) tags.emplace_back(p.type_name());
  return tags;
}

TEST(TaskFieldPayloads, ModelChoiceEventsForATask) {
  using Tags = std::vector<std::string>;
  // Three starting points: a task already on "codex" with a configuration, one with neither, and
  // one whose configuration is set to an empty string.
  Task codex;
  codex.harness = "codex";
  codex.agent_config = "fast";
  Task bare;
  Task empty_config;
  empty_config.agent_config = "";

  const ModelChoice on_codex{"m", "high", "why", "codex"};
  // The task already has this harness, so no harness event is produced and the agent configuration
  // is left alone.
  auto same = on_codex.events_for(codex);
  EXPECT_EQ(tags_of(same), (Tags{"model_changed"}));
  EXPECT_EQ(*same[0].get_if<payload::ModelChanged>(), (payload::ModelChanged{"m", "high", "why"}));

  // Moving from no harness counts as a switch. There is no configuration on the task, so no event
  // is needed to clear one.
  auto from_none = on_codex.events_for(bare);
  EXPECT_EQ(tags_of(from_none), (Tags{"harness_changed", "model_changed"}));
  EXPECT_EQ(from_none[0].get_if<payload::HarnessChanged>()->harness, "codex");

  Task other_case = codex;
  // Differs from "codex" by case alone, which is enough to count as another harness. The old
  // configuration is then cleared between the harness event and the model event.
  other_case.harness = "Codex";
  auto switched = on_codex.events_for(other_case);
  EXPECT_EQ(tags_of(switched), (Tags{"harness_changed", "agent_config_changed", "model_changed"}));
  EXPECT_EQ(switched[1].get_if<payload::AgentConfigChanged>()->agent_config, std::nullopt);

  // An empty configuration is still a set one, so it gets a clearing event, unlike the task that
  // has none.
  EXPECT_EQ(tags_of(on_codex.events_for(empty_config)), (Tags{"harness_changed", "agent_config_changed", "model_changed"}));

  // Without a harness the configuration stays, and an empty choice still clears the model.
  EXPECT_EQ(tags_of(ModelChoice{.model = "m"}.events_for(codex)), (Tags{"model_changed"}));
  auto nothing = ModelChoice{}.events_for(codex);
  // Fatal, because the next line indexes the first element.
  ASSERT_EQ(nothing.size(), 1u);
  EXPECT_EQ(write_payload(nothing[0]), R"({"type":"model_changed","model":null})");
}

TEST(TaskFieldPayloads, SubtaskBaseAndSessionForkKinds) {
  // With two known names the message says "or"; the longer lists of states and priorities above
  // say "expected one of".
  const std::string both = "expected `parent_branch` or `repo_base`";
  // The base may be a plain string or a map with one key whose value is null or an empty map. An
  // empty map and one with two keys are both refused for not having a single key. Names match
  // exactly, so neither case nor a hyphen is forgiven. When several fields are missing, the first
  // in field order is reported: a fork record with just fromSessionId names sessionId, though
  // fromTaskId is missing too.
  check({
      {R"({"type":"subtask_base_changed","subtaskBase":"Repo_base"})", "unknown variant `Repo_base`, " + both},
      {R"({"type":"subtask_base_changed","subtaskBase":"repo-base"})", "unknown variant `repo-base`, " + both},
      {R"({"type":"subtask_base_changed","subtaskBase":""})", "unknown variant ``, " + both},
      {R"({"type":"subtask_base_changed","subtaskBase":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"type":"subtask_base_changed","subtaskBase":null})", "invalid type: null, expected string or map"},
      {R"({"type":"subtask_base_changed","subtaskBase":{"repo_base":null}})", "ok"},
      {R"({"type":"subtask_base_changed","subtaskBase":{"repo_base":{}}})", "ok"},
      {R"({"type":"subtask_base_changed","subtaskBase":{"repo_base":null,"parent_branch":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"subtask_base_changed","subtaskBase":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":"subtask_base_changed"})", "missing field `subtaskBase`"},
      {R"(["subtask_base_changed"])",
       "invalid length 0, expected struct variant EventPayload::SubtaskBaseChanged with 1 element"},
      {R"({"type":"fork_parent_session_changed"})", "missing field `forkParentSession`"},
      {R"({"type":"fork_parent_session_changed","forkParentSession":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"fork_parent_session_changed","forkParentSession":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(["fork_parent_session_changed"])",
       "invalid length 0, expected struct variant EventPayload::ForkParentSessionChanged with 1 element"},
      {R"({"type":"session_forked","sessionId":"s","fromTaskId":"t"})", "missing field `fromSessionId`"},
      {R"({"type":"session_forked","fromSessionId":"f"})", "missing field `sessionId`"},
      {R"({"type":"session_forked","sessionId":null,"fromTaskId":"t","fromSessionId":"f"})",
       "invalid type: null, expected a string"},
      {R"(["session_forked","s","t"])", "invalid length 2, expected struct variant EventPayload::SessionForked with 3 elements"},
      {R"(["session_forked","s","t","f","x"])", "invalid length 4, expected 3 elements in sequence"},
  });
  // The map form must give the same value as the plain string, not merely be accepted.
  EXPECT_EQ(read_as<payload::SubtaskBaseChanged>(R"({"type":"subtask_base_changed","subtaskBase":{"repo_base":null}})")
                .subtask_base,
            SubtaskBase::RepoBase);
  EXPECT_EQ(read_as<payload::ForkParentSessionChanged>(R"(["fork_parent_session_changed",false])").fork_parent_session,
            false);

  // The enum alone: its default, and text refusals of a stored task's JSON.
  EXPECT_EQ(SubtaskBase{}, SubtaskBase::ParentBranch);
  EXPECT_EQ(*json::from_text<SubtaskBase>(R"("repo_base")"), SubtaskBase::RepoBase);
  EXPECT_EQ(*json::from_text<SubtaskBase>(R"("parent_branch")"), SubtaskBase::ParentBranch);
  auto number = json::from_text<SubtaskBase>("1");
  ASSERT_FALSE(number);
  // The same wrong type is worded differently here than inside a payload, where it reads "invalid
  // type: integer `1`, expected string or map".
  EXPECT_EQ(number.error().display(), "expected value at line 1 column 1");
}

TEST(TaskFieldPayloads, ReferencesReadAsTheirOwnRecords) {
  const std::string ref = R"({"project":"p","projectKey":"K","projectName":"N","taskId":"t","number":-4,"title":"x"})";
  const ProjectTaskRef expected{"p", "K", "N", "t", -4, "x"};
  EXPECT_EQ(*json::from_text<ProjectTaskRef>(ref), expected);
  // Key order is part of the stored form, so the output must equal the input text exactly.
  EXPECT_EQ(json::to_text(expected), ref);
  // A view of an upstream task carries two keys more; they are dropped.
  EXPECT_EQ(*json::from_text<ProjectTaskRef>(
                R"({"project":"p","projectKey":"K","projectName":"N","taskId":"t","number":-4,"title":"x","state":"done","localProjectId":null})"),
            expected);
  EXPECT_EQ(*json::from_text<ProjectTaskRef>(R"(["p","K","N","t",-4,"x"])"), expected);
  auto short_array = json::from_text<ProjectTaskRef>(R"(["p","K","N","t",-4])");
  ASSERT_FALSE(short_array);
  // The position is that of the closing bracket, column 20, since the shortage is known once the
  // array ends.
  EXPECT_EQ(short_array.error().display(),
            "invalid length 5, expected struct ProjectTaskRef with 6 elements at line 1 column 20");
  auto short_project = json::from_text<ProjectRef>(R"(["p","K"])");
  ASSERT_FALSE(short_project);
  EXPECT_EQ(short_project.error().display(), "invalid length 2, expected struct ProjectRef with 3 elements at line 1 column 9");
  // The key "projectkey" is skipped as unknown, so the message speaks of a missing field, not of a
  // wrong key.
  auto lower_k = json::from_text<ProjectTaskRef>(
      R"({"project":"p","projectkey":"K","projectName":"N","taskId":"t","number":1,"title":"x"})");
  ASSERT_FALSE(lower_k);
  EXPECT_EQ(lower_k.error().message(), "missing field `projectKey`");
  // A quoted number, a fraction and a value one past the signed 64-bit range are all refused, with
  // no conversion or rounding.
  for (const char* number : {R"("1")", "1.5", "9223372036854775808"}) {
    auto r = json::from_text<ProjectTaskRef>(std::string(R"({"project":"p","projectKey":"K","projectName":"N","taskId":"t","number":)") +
                                             number + R"(,"title":"x"})");
    EXPECT_FALSE(r) << number;
  }
  auto scalar = json::from_text<ProjectRef>("true");
  ASSERT_FALSE(scalar);
  EXPECT_EQ(scalar.error().message(), "invalid type: boolean `true`, expected struct ProjectRef");
  // None is recognised after leading white space. An empty object below is not none; it is read as
  // a reference and fails on its first required field.
  EXPECT_EQ(*json::from_text<std::optional<ProjectTaskRef>>("  null"), std::nullopt);
  auto empty = json::from_text<std::optional<ProjectTaskRef>>("{}");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "missing field `project`");

  // Identity: scope key and task id, exact bytes; the snapshot fields play no part.
  ProjectTaskRef renamed = expected;
  renamed.project_key = "Q";
  renamed.project_name = "Other";
  renamed.number = 99;
  renamed.title = "new title";
  EXPECT_TRUE(expected.same_task(renamed));
  ProjectTaskRef other_project = expected;
  other_project.project = "p2";
  EXPECT_FALSE(expected.same_task(other_project));
  ProjectTaskRef other_case = expected;
  // Task "T" and task "t" in project "p" are two tasks, because ids are not folded to one case.
  other_case.task_id = "T";
  EXPECT_FALSE(expected.same_task(other_case));
}

TEST(TaskFieldPayloads, DependencyAndCrossProjectKinds) {
  // One text serves for both kinds of reference: the kinds that name a task need all six keys,
  // while those that name a project need the first three.
  const std::string ref = R"({"project":"p","projectKey":"K","projectName":"N","taskId":"t","number":1,"title":"x"})";
  const std::string project = R"({"project":"p","projectKey":"K","projectName":"N"})";
  // An origin that is just a project fails for moved_from_project, which needs a task, yet a full
  // task reference passes for filed_from_project because the extra keys are skipped. Errors inside
  // a nested reference come through with the same wording, as for the requester without a title.
  // The reporter is a plain string, not a reference. Removing an upstream dependency takes project
  // and task id, with no snapshot.
  check({
      {R"({"type":"dependency_added","dependsOn":"a","extra":true})", "ok"},
      {R"({"type":"dependency_removed"})", "missing field `dependsOn`"},
      {R"({"type":"upstream_dependency_removed","project":"p"})", "missing field `taskId`"},
      {R"({"type":"upstream_dependency_removed","project":"p","taskId":"a","taskId":"b"})", "duplicate field `taskId`"},
      {R"({"type":"moved_from_project","origin":)" + project + "}", "missing field `taskId`"},
      {R"({"type":"filed_from_project","origin":)" + ref + "}", "ok"},
      {R"({"type":"requested_by","requester":{"project":"p","projectKey":"K","projectName":"N","taskId":"t","number":1}})",
       "missing field `title`"},
      {R"({"type":"reported_by","reporter":12})", "invalid type: integer `12`, expected a string"},
      {R"({"type":"upstream_dependency_added","upstream":null})",
       "invalid type: null, expected struct ProjectTaskRef"},
      {R"(["requested_by"])", "invalid length 0, expected struct variant EventPayload::RequestedBy with 1 element"},
      {R"(["dependency_added"])", "invalid length 0, expected struct variant EventPayload::DependencyAdded with 1 element"},
      {R"(["dependency_removed"])",
       "invalid length 0, expected struct variant EventPayload::DependencyRemoved with 1 element"},
      {R"(["upstream_dependency_added"])",
       "invalid length 0, expected struct variant EventPayload::UpstreamDependencyAdded with 1 element"},
      {R"(["upstream_dependency_removed","p"])",
       "invalid length 1, expected struct variant EventPayload::UpstreamDependencyRemoved with 2 elements"},
      {R"(["moved_to_project"])", "invalid length 0, expected struct variant EventPayload::MovedToProject with 1 element"},
      {R"(["moved_from_project"])",
       "invalid length 0, expected struct variant EventPayload::MovedFromProject with 1 element"},
      {R"(["filed_from_project"])",
       "invalid length 0, expected struct variant EventPayload::FiledFromProject with 1 element"},
      {R"(["reported_by"])", "invalid length 0, expected struct variant EventPayload::ReportedBy with 1 element"},
  });
  // Confirms that the task id, number and title were dropped, leaving just the project part.
  EXPECT_EQ(read_as<payload::FiledFromProject>(R"({"type":"filed_from_project","origin":)" + ref + "}").origin,
            (ProjectRef{"p", "K", "N"}));
  EXPECT_EQ(write_payload(payload::MovedToProject{ProjectTaskRef{"p", "K", "N", "t", 1, "x"}}),
            R"({"type":"moved_to_project","destination":)" + ref + "}");
}

// The task as its stream leaves it, one event per payload, the n-th at time n.
Task fold(const std::vector<EventPayload>& payloads) {
  std::vector<Event> events;
  for (const EventPayload& p : payloads) {
    Event e;
    // The list has not grown yet, so its size is the zero-based index: the first event has id "e0"
    // but sequence and time 1.
    e.id = "e" + std::to_string(events.size());
    e.task_id = "self";
    e.seq = static_cast<std::int64_t>(events.size()) + 1;
    e.timestamp = static_cast<std::int64_t>(events.size()) + 1;
    // Times differ from event to event, so the second part can stay 0 and the order is still
    // strict.
    e.hlc = Hlc{e.timestamp, 0};
    e.payload = p;
    events.push_back(std::move(e));
  }
  auto task = task_stream::fold_task(events);
  EXPECT_TRUE(task);
  // The check above is not fatal, so an empty result gives a default task in place of a bad
  // dereference.
  return task ? *task : Task{};
}

TEST(TaskFieldPayloads, FoldingTheKinds) {
  const payload::TaskCreated created{1, "t", "parent", "main"};
  // The first creation wins: a second one changes neither number, title, parent nor base branch.
  // It still counts as activity, so the update time moves to 2 while the creation time stays 1.
  Task twice = fold({created, payload::TaskCreated{9, "other", std::nullopt, std::nullopt}});
  EXPECT_EQ(twice.number, 1);
  EXPECT_EQ(twice.title, "t");
  EXPECT_EQ(twice.parent_id, "parent");
  EXPECT_EQ(twice.base_branch, "main");
  EXPECT_EQ(twice.created_at, 1);
  EXPECT_EQ(twice.updated_at, 2);

  Task attention = fold({created, payload::StateChanged{TaskState::NeedsAttention, "stuck"}});
  EXPECT_EQ(attention.attention_reason, "stuck");
  // Leaving the needs_attention state clears the stored reason, and the reason given for
  // in_progress does not take its place.
  attention = fold({created, payload::StateChanged{TaskState::NeedsAttention, "stuck"},
                    payload::StateChanged{TaskState::InProgress, "moving"}});
  EXPECT_EQ(attention.state, TaskState::InProgress);
  EXPECT_EQ(attention.attention_reason, std::nullopt);

  // Labels are trimmed and compared without regard to case, and the first spelling is kept. " Docs
  // " is stored as "Docs", "docs" is then a duplicate, "ops" is removed by "OPS ", and removing
  // "none" matches nothing.
  Task labels = fold({created, payload::LabelAdded{" Docs "}, payload::LabelAdded{"docs"}, payload::LabelAdded{"ops"},
                      payload::LabelRemoved{"OPS "}, payload::LabelRemoved{"none"}});
  EXPECT_EQ(labels.labels, std::vector<std::string>{"Docs"});

  // Null events undo values from either source: the parent came from the creation event, the
  // initiative and harness from later events.
  Task cleared = fold({created, payload::ParentChanged{std::nullopt}, payload::InitiativeChanged{"I"},
                       payload::InitiativeChanged{std::nullopt}, payload::HarnessChanged{"codex"},
                       payload::HarnessChanged{std::nullopt}});
  EXPECT_EQ(cleared.parent_id, std::nullopt);
  EXPECT_EQ(cleared.initiative, std::nullopt);
  EXPECT_EQ(cleared.harness, std::nullopt);

  // The helper gives the task the id "self", so the first dependency points at the task itself and
  // is ignored. The second "a" is a duplicate, and removing the unknown "zz" has no effect.
  Task deps = fold({created, payload::DependencyAdded{"self"}, payload::DependencyAdded{"a"},
                    payload::DependencyAdded{"a"}, payload::DependencyAdded{"b"}, payload::DependencyRemoved{"zz"}});
  EXPECT_EQ(deps.depends_on, (std::vector<std::string>{"a", "b"}));

  const ProjectTaskRef first{"p", "K", "N", "t", 1, "first"};
  // Same project and task id as the first reference, with different snapshot fields, so it is the
  // same task. The next one shares the task id but sits in another project, so it is a different
  // task.
  const ProjectTaskRef renamed{"p", "K2", "N2", "t", 2, "second"};
  const ProjectTaskRef elsewhere{"p2", "K", "N", "t", 1, "first"};
  // Adding the renamed reference neither adds an entry nor refreshes the stored one, and the
  // removal for "p3" matches nothing. Requester, reporter and filing project each keep their first
  // value, so later events cannot overwrite where a task came from.
  Task upstream = fold({created, payload::UpstreamDependencyAdded{first}, payload::UpstreamDependencyAdded{renamed},
                        payload::UpstreamDependencyAdded{elsewhere}, payload::UpstreamDependencyRemoved{"p3", "t"},
                        payload::RequestedBy{first}, payload::RequestedBy{elsewhere}, payload::ReportedBy{"a"},
                        payload::ReportedBy{"b"}, payload::FiledFromProject{ProjectRef{"p", "K", "N"}},
                        payload::FiledFromProject{ProjectRef{"q", "K", "N"}}});
  EXPECT_EQ(upstream.upstream_depends_on, (std::vector<ProjectTaskRef>{first, elsewhere}));
  EXPECT_EQ(upstream.requested_by, first);
  EXPECT_EQ(upstream.reported_by, "a");
  EXPECT_EQ(upstream.filed_from, (ProjectRef{"p", "K", "N"}));
  // Both entries have task id "t", so the removal has to match the project as well; otherwise the
  // one in "p2" would go too.
  upstream = fold({created, payload::UpstreamDependencyAdded{first}, payload::UpstreamDependencyAdded{elsewhere},
                   payload::UpstreamDependencyRemoved{"p", "t"}});
  EXPECT_EQ(upstream.upstream_depends_on, std::vector<ProjectTaskRef>{elsewhere});

  // A fork record changes nothing but the time.
  Task before = fold({created, payload::ForkParentSessionChanged{true}});
  Task after = fold({created, payload::ForkParentSessionChanged{true}, payload::SessionForked{"s", "t", "f"}});
  // The fork record is the third event, so the time is 3, against 2 for the stream without it.
  EXPECT_EQ(after.updated_at, 3);
  // Levels the one expected difference, so that the comparison below covers the remaining fields.
  after.updated_at = before.updated_at;
  EXPECT_EQ(after, before);
  EXPECT_TRUE(before.fork_parent_session);
}

}  // namespace
}  // namespace calvorine_core::domain
