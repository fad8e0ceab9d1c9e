/*
 * Pins down the JSON text of the project-stream event payloads, both as write_payload produces it
 * and as read_payload accepts it. The first test takes payloads to exact text and back. The next
 * ones feed hand-written objects to the reader and check its refusals, then the values it fills in
 * for missing or null fields. The last does the same for the array form, where fields are known by
 * position. Two helpers serve the reading side: one reduces a read to "ok" or an error message for
 * table comparison, the other extracts the concrete payload so that its fields can be compared.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/event_payload.h"
#include "domain/payloads/project_level.h"
#include "domain/trigger_summary.h"

namespace calvorine_core::domain {
namespace {

using payload::DefaultCircuitChanged;
using payload::ProjectSettingChanged;
using payload::RepoBindingSet;
using payload::TriggerRunRequestAnswered;
using payload::TriggerRunRequestCanceled;
using payload::TriggerRunRequested;
using payload::TriggersPublished;
using domain::LastFire;
using domain::TriggerSummary;

// "ok" or the reader's message (without its position).
std::string outcome(std::string_view text) {
  // The decoded payload is dropped here, so an "ok" row in a table proves only that the text was
  // accepted. The values themselves are checked through read_kind.
  auto r = read_payload(text);
  return r ? std::string("ok") : r.error().message();
}

// Reads text and returns its payload as K, recording a test failure if the read fails or yields
// another kind. It uses EXPECT rather than ASSERT because the fatal macros work only in functions
// returning void. After a failure the caller therefore goes on with a default K{}, so K must be
// default-constructible.
template <class K>
K read_kind(std::string_view text) {
  auto r = read_payload(text);
  EXPECT_TRUE(r) << text << "\n" << (r ? "" : r.error().display());
  if (!r) return K{};
  // A successful read may still hold a different kind, in which case get_if gives null. The
  // message then names the kind that was actually read.
  const K* k = r->get_if<K>();
  EXPECT_NE(k, nullptr) << text << " read as " << r->type_name();
  // Returned by value because r, which holds the payload, ends with this function.
  return k ? *k : K{};
}

// The same text is the expected output of the writer and the input of the reader, so a row fails
// if either side changes its key names, key order or null handling alone.
TEST(ProjectEvents, WritesExactBytesWithNullsAndOmissionsAndReadsThemBack) {
  // Leaves next_fire_at and last_fire unset, and their keys must then be left out of the text. The
  // empty target is a plain string, not an absent value, so it is still written as "".
  const TriggerSummary bare{.id = "t1", .name = "Nightly", .source = "every day", .target = "", .enabled = true};
  // Sets every field, so the full key order is covered. The negative time shows that times are
  // signed, and the quotes inside reason force the writer to escape them.
  const TriggerSummary full{.id = "t2", .name = "On deploy", .source = "after Deploy", .target = "runs Review",
                            .enabled = false, .next_fire_at = -7,
                            .last_fire = LastFire{.at = 5, .cause = "companion", .status = "failed",
                                                  .reason = "gone \"away\"", .task_id = "k", .task_number = 7,
                                                  .task_title = "T"}};
  struct Case {
    EventPayload payload;
    std::string text;
  };
  // Absent optionals are written in two ways, and the rows fix which field uses which. A setting's
  // value, circuitId, remote and defaultBranch appear as null, while the circuit's name,
  // nextFireAt, lastFire and an answer's taskId and reason lose their key altogether. The expected
  // texts are raw strings, so \" in them is a real backslash and quote, and adjacent pieces join
  // with nothing between them.
  const std::vector<Case> cases = {
      {ProjectSettingChanged{.key = "agent_model", .value = std::nullopt},
       R"({"type":"project_setting_changed","key":"agent_model","value":null})"},
      {ProjectSettingChanged{.key = "auto_accept_threshold", .value = "10"},
       R"({"type":"project_setting_changed","key":"auto_accept_threshold","value":"10"})"},
      {DefaultCircuitChanged{}, R"({"type":"default_circuit_changed","circuitId":null})"},
      {DefaultCircuitChanged{.circuit_id = "c1", .name = "Review first"},
       R"({"type":"default_circuit_changed","circuitId":"c1","name":"Review first"})"},
      {RepoBindingSet{.name = "api", .remote = std::nullopt, .default_branch = std::nullopt},
       R"({"type":"repo_binding_set","name":"api","remote":null,"defaultBranch":null})"},
      {RepoBindingSet{.name = "api", .remote = "https://h/api.git", .default_branch = "main"},
       R"({"type":"repo_binding_set","name":"api","remote":"https://h/api.git","defaultBranch":"main"})"},
      {TriggersPublished{.machine = "Laptop", .paused = false, .triggers = {}},
       R"({"type":"triggers_published","machine":"Laptop","paused":false,"triggers":[]})"},
      {TriggersPublished{.machine = "Laptop", .paused = true, .triggers = {bare, full}},
       R"({"type":"triggers_published","machine":"Laptop","paused":true,"triggers":[)"
       R"({"id":"t1","name":"Nightly","source":"every day","target":"","enabled":true},)"
       R"({"id":"t2","name":"On deploy","source":"after Deploy","target":"runs Review","enabled":false,)"
       R"("nextFireAt":-7,"lastFire":{"at":5,"cause":"companion","status":"failed","reason":"gone \"away\"",)"
       R"("taskId":"k","taskNumber":7,"taskTitle":"T"}}]})"},
      {TriggerRunRequested{.request_id = "r1", .trigger_id = "t1", .trigger_name = "Nightly", .owner = "rep-a",
                           .requested_at = 1000, .expires_at = 61000},
       R"({"type":"trigger_run_requested","requestId":"r1","triggerId":"t1","triggerName":"Nightly",)"
       R"("owner":"rep-a","requestedAt":1000,"expiresAt":61000})"},
      {TriggerRunRequestCanceled{.request_id = "r1"}, R"({"type":"trigger_run_request_canceled","requestId":"r1"})"},
      {TriggerRunRequestAnswered{.request_id = "r1", .status = "started", .task_id = std::nullopt,
                                 .reason = std::nullopt},
       R"({"type":"trigger_run_request_answered","requestId":"r1","status":"started"})"},
      {TriggerRunRequestAnswered{.request_id = "r1", .status = "failed", .task_id = "k", .reason = "no longer here"},
       R"({"type":"trigger_run_request_answered","requestId":"r1","status":"failed","taskId":"k",)"
       R"("reason":"no longer here"})"},
  };
  for (const Case& c : cases) {
    // Attaches the row's text to any failure below, since the assertions alone would not tell
    // which row was running.
    SCOPED_TRACE(c.text);
    // All seven kinds used here must report that they belong to the project stream.
    EXPECT_TRUE(c.payload.on_project_stream());
    EXPECT_EQ(write_payload(c.payload), c.text);
    auto back = read_payload(c.text);
    // Fatal because the next line dereferences back. A refusal here ends the whole test, leaving
    // later rows unchecked.
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, c.payload);
  }
}

// Each row has one reason for refusal and expects the exact message. A default covers only a
// missing key: leaving out paused is accepted, but "paused":null is a type error. A repeated key
// is refused rather than letting the last one win.
TEST(ProjectEvents, ObjectFormRefusalsNameTheField) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The integer rows follow how the number is parsed before its range is checked.
  // 9223372036854775808 is 2^63, which still fits an unsigned 64-bit integer, so it is reported as
  // an integer of invalid value. 18446744073709551616 is 2^64 and fits neither integer type, so it
  // becomes a floating point number and fails by type, as does -9223372036854775809, one below the
  // signed minimum. An exponent also makes a number floating point: 1e3 is refused as 1000.0
  // although it is whole.
  const Case cases[] = {
      // Unknown keys are passed over whatever they hold.
      {R"({"type":"project_setting_changed","extra":{"a":[1,{"b":null}]},"key":"k","more":[[]]})", "ok"},
      {R"({"type":"project_setting_changed","value":"v"})", "missing field `key`"},
      {R"({"type":"project_setting_changed","key":"a","key":"b"})", "duplicate field `key`"},
      {R"({"type":"project_setting_changed","key":null})", "invalid type: null, expected a string"},
      {R"({"type":"repo_binding_set","remote":"r","defaultBranch":"b"})", "missing field `name`"},
      {R"({"type":"triggers_published","machine":"m"})", "missing field `triggers`"},
      {R"({"type":"triggers_published","machine":"m","paused":null,"triggers":[]})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"triggers_published","paused":true,"triggers":[]})", "missing field `machine`"},
      // The nested records.
      {R"({"type":"triggers_published","machine":"m","triggers":[{"id":"t","name":"n","enabled":null,"source":"s"}]})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"triggers_published","machine":"m","triggers":[{"id":"t","name":"n","target":"x"}]})",
       "missing field `source`"},
      {R"({"type":"triggers_published","machine":"m","triggers":[{"id":"t","name":"n","source":"s",)"
       R"("lastFire":{"cause":"manual","status":"started"}}]})",
       "missing field `at`"},
      {R"({"type":"triggers_published","machine":"m","triggers":[{"id":"t","name":"n","source":"s",)"
       R"("lastFire":{"at":1,"cause":"manual","status":"started","taskNumber":7.5}}]})",
       "invalid type: floating point `7.5`, expected i64"},
      // Times: the first missing field in declaration order; integers within 64 signed bits only.
      {R"({"type":"trigger_run_requested","requestId":"r","triggerId":"t","triggerName":"n","owner":"o"})",
       "missing field `requestedAt`"},
      {R"({"type":"trigger_run_requested","requestId":"r","triggerId":"t","triggerName":"n","owner":"o",)"
       R"("requestedAt":1.5,"expiresAt":2})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"trigger_run_requested","requestId":"r","triggerId":"t","triggerName":"n","owner":"o",)"
       R"("requestedAt":1e3,"expiresAt":2})",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"({"type":"trigger_run_requested","requestId":"r","triggerId":"t","triggerName":"n","owner":"o",)"
       R"("requestedAt":9223372036854775808,"expiresAt":2})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"trigger_run_requested","requestId":"r","triggerId":"t","triggerName":"n","owner":"o",)"
       R"("requestedAt":18446744073709551616,"expiresAt":2})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"type":"trigger_run_requested","requestId":"r","triggerId":"t","triggerName":"n","owner":"o",)"
       R"("requestedAt":-9223372036854775809,"expiresAt":2})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {R"({"type":"trigger_run_request_canceled"})", "missing field `requestId`"},
      {R"({"type":"trigger_run_request_answered","requestId":"r"})", "missing field `status`"},
      {R"({"type":"trigger_run_request_answered","requestId":"r","status":"started","reason":"a","reason":"b"})",
       "duplicate field `reason`"},
  };
  // outcome returns a std::string, so this compares characters with the const char* and not
  // pointers.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;

  // The extremes of the range read.
  const auto extremes = read_kind<TriggerRunRequested>(
      R"({"type":"trigger_run_requested","requestId":"r","triggerId":"t","triggerName":"n","owner":"o",)"
      R"("requestedAt":-9223372036854775808,"expiresAt":9223372036854775807})");
  // The macros stand in for literals because 9223372036854775808 does not fit a signed 64-bit
  // integer, so the minimum cannot be written directly as a negated number.
  EXPECT_EQ(extremes.requested_at, INT64_MIN);
  EXPECT_EQ(extremes.expires_at, INT64_MAX);
}

// For optional fields a missing key and an explicit null must give the same result, although the
// writer always picks one of the two forms.
TEST(ProjectEvents, MissingAndNullOptionalsReadAsAbsentAndDefaultsApply) {
  EXPECT_EQ(read_kind<ProjectSettingChanged>(R"({"type":"project_setting_changed","key":"k"})").value, std::nullopt);
  EXPECT_EQ(read_kind<ProjectSettingChanged>(R"({"type":"project_setting_changed","key":"k","value":null})").value,
            std::nullopt);
  // DefaultCircuitChanged{} is also what read_kind returns after a failed read, so it is the
  // expectations inside that helper that tell the two apart here.
  EXPECT_EQ(read_kind<DefaultCircuitChanged>(R"({"type":"default_circuit_changed"})"), DefaultCircuitChanged{});
  // The parentheses around the braced value keep its commas from being taken as separators of
  // macro arguments.
  EXPECT_EQ(read_kind<RepoBindingSet>(R"({"type":"repo_binding_set","name":"web"})"),
            (RepoBindingSet{.name = "web", .remote = std::nullopt, .default_branch = std::nullopt}));

  const auto board = read_kind<TriggersPublished>(
      R"({"type":"triggers_published","machine":"m","triggers":[{"id":"t","name":"n","source":"s"}]})");
  // The two missing booleans default in opposite directions: paused to false, enabled to true.
  EXPECT_FALSE(board.paused);
  // Fatal so that triggers[0] is never reached on an empty list.
  ASSERT_EQ(board.triggers.size(), 1u);
  // Note the default of enabled: a summary without it is enabled.
  EXPECT_EQ(board.triggers[0],
            (TriggerSummary{.id = "t", .name = "n", .source = "s", .target = "", .enabled = true}));

  const auto fire = read_kind<TriggersPublished>(
      R"({"type":"triggers_published","machine":"m","triggers":[{"id":"t","name":"n","source":"s","enabled":false,)"
      R"("nextFireAt":null,"lastFire":{"at":3,"cause":"schedule","status":"skipped","taskNumber":7,"reason":null}}]})");
  ASSERT_EQ(fire.triggers.size(), 1u);
  // An explicit false must win over the default of true.
  EXPECT_FALSE(fire.triggers[0].enabled);
  EXPECT_EQ(fire.triggers[0].next_fire_at, std::nullopt);
  // Comparing an optional with a plain LastFire also fails when the optional is empty. The input
  // gives taskNumber before reason, so the keys need not come in the order the writer uses.
  EXPECT_EQ(fire.triggers[0].last_fire,
            (LastFire{.at = 3, .cause = "schedule", .status = "skipped", .task_number = 7}));

  // The status is kept as free text: a word outside the usual ones reads without error and is
  // written back unchanged.
  const auto answer =
      read_kind<TriggerRunRequestAnswered>(R"({"type":"trigger_run_request_answered","requestId":"r","status":"odd"})");
  EXPECT_EQ(answer, (TriggerRunRequestAnswered{.request_id = "r", .status = "odd", .task_id = std::nullopt,
                                               .reason = std::nullopt}));
  EXPECT_EQ(write_payload(answer), R"({"type":"trigger_run_request_answered","requestId":"r","status":"odd"})");
}

// The first element names the kind and the rest fill its fields in declaration order. This form is
// stricter than the object form about some optionals: a setting's value, circuitId, remote and
// defaultBranch may be missing as keys but must be present here, if only as null.
TEST(ProjectEvents, ArrayFormByPosition) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // For input that is too short, the reported length is the position of the first required element
  // not found, not counting the kind. So ["triggers_published","m"] gives 2, not 1: paused is at
  // position 1 and takes its default, then triggers is missing at position 2. For input that is
  // too long it is the full count, as with the eight-element summary.
  const Case cases[] = {
      {R"(["project_setting_changed","k",null])", "ok"},
      {R"(["project_setting_changed","k"])",
       "invalid length 1, expected struct variant EventPayload::ProjectSettingChanged with 2 elements"},
      {R"(["project_setting_changed","k","v","w"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["default_circuit_changed",null])", "ok"},
      {R"(["default_circuit_changed"])",
       "invalid length 0, expected struct variant EventPayload::DefaultCircuitChanged with 2 elements"},
      {R"(["repo_binding_set","api",null])",
       "invalid length 2, expected struct variant EventPayload::RepoBindingSet with 3 elements"},
      {R"(["repo_binding_set","api",null,null])", "ok"},
      {R"(["triggers_published","m"])",
       "invalid length 2, expected struct variant EventPayload::TriggersPublished with 3 elements"},
      {R"(["triggers_published","m",false,[["t","n","s"]]])", "ok"},
      {R"(["triggers_published","m",false,[["t","n"]]])", "invalid length 2, expected struct TriggerSummary with 7 elements"},
      {R"(["triggers_published","m",false,[["t","n","s","x",true,null,[1,"manual"]]]])",
       "invalid length 2, expected struct LastFire with 7 elements"},
      {R"(["triggers_published","m",false,[["t","n","s","x",true,null,null,8]]])",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["trigger_run_requested","r","t","n","o",1])",
       "invalid length 5, expected struct variant EventPayload::TriggerRunRequested with 6 elements"},
      {R"(["trigger_run_request_canceled","r"])", "ok"},
      {R"(["trigger_run_request_canceled"])",
       "invalid length 0, expected struct variant EventPayload::TriggerRunRequestCanceled with 1 element"},
      {R"(["trigger_run_request_canceled","r","other"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["trigger_run_request_answered","r","started"])", "ok"},
      {R"(["trigger_run_request_answered","r"])",
       "invalid length 1, expected struct variant EventPayload::TriggerRunRequestAnswered with 4 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;

  // Elements left off the end take their defaults, in the nested records too.
  const auto board = read_kind<TriggersPublished>(R"(["triggers_published","m",true,[["t","n","s"],)"
                                                  R"(["u","v","w","x",false,9,[4,"chat","started",null,"k"]]]])");
  EXPECT_TRUE(board.paused);
  // Fatal because both elements are indexed below.
  ASSERT_EQ(board.triggers.size(), 2u);
  EXPECT_EQ(board.triggers[0], (TriggerSummary{.id = "t", .name = "n", .source = "s", .target = "", .enabled = true}));
  // The summary gives all seven positions, while its last fire gives five of seven. The null in
  // fourth place holds the position of reason, so that "k" lands in task_id, and the task number
  // and title stay absent.
  EXPECT_EQ(board.triggers[1],
            (TriggerSummary{.id = "u", .name = "v", .source = "w", .target = "x", .enabled = false, .next_fire_at = 9,
                            .last_fire = LastFire{.at = 4, .cause = "chat", .status = "started", .task_id = "k"}}));
  // Only the first two of the four fields are required, so task_id and reason can be left off
  // together.
  EXPECT_EQ(read_kind<TriggerRunRequestAnswered>(R"(["trigger_run_request_answered","r","skipped"])"),
            (TriggerRunRequestAnswered{.request_id = "r", .status = "skipped", .task_id = std::nullopt,
                                       .reason = std::nullopt}));
  // A lone element fills circuit_id, and name, which comes last, is absent.
  EXPECT_EQ(read_kind<DefaultCircuitChanged>(R"(["default_circuit_changed","c"])"),
            (DefaultCircuitChanged{.circuit_id = "c", .name = std::nullopt}));
}

}  // namespace
}  // namespace calvorine_core::domain
