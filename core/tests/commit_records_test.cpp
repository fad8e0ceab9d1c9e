/*
 * Pins the JSON forms of commit, check, merge, pull request and tracker records, and of the events
 * that carry similar data. The writing tests compare output with exact literals and then check the
 * value form against the text form. The reading tests pass tables of inputs to expect_reads, which
 * calls a reader and compares the start of its answer. Records go through read_both and events
 * through payload_reading; both turn success or refusal into one string, so a single table can
 * hold accepted and refused inputs. No mutable state is shared, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/commit_records.h"
#include "domain/event_payload.h"
#include "json/source.h"
#include "json/write.h"

namespace calvorine_core::domain {
namespace {

// Reads `text` with both record readers (streaming text and held content) and insists they agree:
// "ok " and the record written again, or the refusal as the held reader words it.
template <class T>
std::string read_both(const std::string& text) {
  // This reader works on the original string, while the other path parses it into a held value
  // first. Text that fails that parse returns before the two results are compared.
  auto from_text = json::from_text<T>(text);
  auto held = json::parse_held(text);
  if (!held) return "unparsable: " + held.error().display();
  // The held value is moved into the reader, so it must not be used after this call.
  auto from_held = json::from_held<T>(std::move(*held));
  // Only acceptance is compared here, not the wording of refusals. The check is non-fatal, so the
  // function still returns an answer for the table to judge.
  EXPECT_EQ(from_text.has_value(), from_held.has_value()) << text;
  if (from_text && from_held) {
    EXPECT_EQ(*from_text, *from_held) << text;
    return "ok " + json::to_text(*from_held);
  }
  // If only the held reader refuses, its message is returned as usual, and the mismatch shows up
  // through the has_value check above.
  if (!from_held) return from_held.error().display();
  return "held read what text refused: " + from_text.error().display();
}

struct ReadCase {
  std::string text;
  std::string expected;  // "ok <written>" or the start of the refusal
};

// The reader is a plain function pointer, so an instance of read_both and payload_reading both
// fit.
void expect_reads(const std::vector<ReadCase>& cases, std::string (*reader)(const std::string&)) {
  for (const ReadCase& c : cases) {
    const std::string got = reader(c.text);
    // Only a prefix is compared, so "invalid type" also accepts "invalid type: null". An answer
    // shorter than the expected text still fails, because substr then returns the whole answer.
    // Expected text that ends with the record's closing brace pins the full output.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text << "\n  got: " << got;
  }
}

// Values follow the member order repo, sha, shortSha, fastForward, base, onto. The two empty
// optionals at the end are the members the writer leaves out.
const MergeRecord kPlainMerge{"web", "abc123", "abc", false, std::nullopt, std::nullopt};

TEST(CommitRecordsWriting, KeyOrderAndOmissions) {
  // The exit code here is present and zero, which must still be written; only an empty optional
  // drops the key.
  CheckRecord check{"lint", "web", "npm run lint", 0, false, 1200, std::nullopt, true, "ok", 973};
  // The copy reverses both optionals: exitCode disappears, and commit appears between durationMs
  // and dirty.
  CheckRecord unexited = check;
  unexited.exit_code.reset();
  unexited.commit = "abc";
  PullRequest bare{"o/r", "https://g/o/r/pull/7", 7, std::nullopt};
  PullRequest polled = bare;
  // Review and checks are plain strings here, whereas the state is an enum written in lower case,
  // as "merged".
  polled.status = PrStatus{PrState::Merged, "approved", "success", 55};
  MergeRecord landed{"web", "abc123", "abc", true, "main", "f00"};

  // Zero, false and empty values are not omissions: the expected texts keep adopted as false,
  // files as an empty array and committedAt as 0.
  struct Case {
    std::string got;
    std::string expected;
  } cases[] = {
      {json::to_text(kPlainMerge), R"({"repo":"web","sha":"abc123","shortSha":"abc","fastForward":false})"},
      {json::to_text(landed),
       R"({"repo":"web","sha":"abc123","shortSha":"abc","fastForward":true,"base":"main","onto":"f00"})"},
      {json::to_text(bare), R"({"repo":"o/r","url":"https://g/o/r/pull/7","number":7})"},
      {json::to_text(polled),
       R"({"repo":"o/r","url":"https://g/o/r/pull/7","number":7,)"
       R"("status":{"state":"merged","review":"approved","checks":"success","polledAt":55}})"},
      {json::to_text(check),
       R"({"name":"lint","repo":"web","command":"npm run lint","exitCode":0,"timedOut":false,"durationMs":1200,)"
       R"("dirty":true,"outputTail":"ok","recordedAt":973})"},
      {json::to_text(unexited),
       R"({"name":"lint","repo":"web","command":"npm run lint","timedOut":false,"durationMs":1200,"commit":"abc",)"
       R"("dirty":true,"outputTail":"ok","recordedAt":973})"},
      {json::to_text(TrackerLink{"github:o/r", "12", "https://g/o/r/issues/12", 9, false}),
       R"({"tracker":"github:o/r","key":"12","url":"https://g/o/r/issues/12","linkedAt":9,"adopted":false})"},
      {json::to_text(CommitRecord{"web", "abc", "ab", "fix", "ana", {}, 0}),
       R"({"repo":"web","sha":"abc","shortSha":"ab","message":"fix","author":"ana","files":[],"committedAt":0})"},
      {json::to_text(MergeTarget{"t1", 4, "Parent", "task/4"}),
       R"({"taskId":"t1","number":4,"title":"Parent","branch":"task/4"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// The value form leaves out exactly what the text form leaves out; its keys print in byte order.
TEST(CommitRecordsWriting, ValueFormHasTheSameMembers) {
  // With neither exit code nor commit, both keys must be missing from the value form too, while
  // the empty outputTail and the false dirty remain.
  CheckRecord check{"lint", "web", "make", std::nullopt, true, 5, std::nullopt, false, "", 1};
  // Byte order puts recordedAt before repo, since c sorts before p at the third letter. The text
  // form instead begins with name.
  EXPECT_EQ(json::to_string(to_value(check)),
            R"({"command":"make","dirty":false,"durationMs":5,"name":"lint","outputTail":"",)"
            R"("recordedAt":1,"repo":"web","timedOut":true})");
  PullRequest polled{"o/r", "u", 1, PrStatus{PrState::Open, std::nullopt, std::nullopt, 3}};
  EXPECT_EQ(json::to_string(to_value(polled)),
            R"({"number":1,"repo":"o/r","status":{"polledAt":3,"state":"open"},"url":"u"})");
  // Parsed back, the text form is the same value.
  auto check_text = json::parse(json::to_text(check));
  // Parsing the text form and printing it again puts its keys in the same order as the value form,
  // so the strings can be compared directly.
  auto polled_text = json::parse(json::to_text(polled));
  ASSERT_TRUE(check_text && polled_text);
  EXPECT_EQ(json::to_string(*check_text), json::to_string(to_value(check)));
  EXPECT_EQ(json::to_string(*polled_text), json::to_string(to_value(polled)));
}

TEST(CommitRecordsReading, MergeRecordAndTarget) {
  // The expected text comes from the writer, whose output for this same record is pinned by
  // KeyOrderAndOmissions.
  const std::string plain = "ok " + json::to_text(kPlainMerge);
  // Objects may list keys in any order, and unknown keys are skipped with everything nested in
  // them. Names are case-sensitive, so "Base" is unknown and its value is dropped. A null base or
  // onto counts as absent, but a repeated sha is refused. Arrays are read by position: four
  // required values, then up to two optional ones, so three or seven elements are an invalid
  // length.
  expect_reads(
      {
          {R"({"repo":"web","sha":"abc123","shortSha":"abc","fastForward":false})", plain},
          {R"({"repo":"web","x":{"deep":[1,{"y":null}]},"sha":"abc123","shortSha":"abc","fastForward":false})", plain},
          {R"({"repo":"web","sha":"abc123","shortSha":"abc","fastForward":false,"base":null,"onto":null})", plain},
          {R"({"fastForward":false,"shortSha":"abc","sha":"abc123","repo":"web","Base":"main"})", plain},
          {R"(["web","abc123","abc",false])", plain},
          {R"(["web","abc123","abc",false,"main"])",
           R"(ok {"repo":"web","sha":"abc123","shortSha":"abc","fastForward":false,"base":"main"})"},
          {R"(["web","abc123","abc"])", "invalid length 3"},
          {R"(["web","abc123","abc",false,null,null,"x"])", "invalid length 7"},
          {R"({"repo":"web","sha":"a","sha":"b","shortSha":"abc","fastForward":false})", "duplicate field `sha`"},
          {R"({"repo":"web","sha":"abc123","shortSha":"abc"})", "missing field `fastForward`"},
          {R"({"repo":"web","sha":"abc123","shortSha":"abc","fastForward":"no"})", "invalid type"},
          {R"("web")", "invalid type"},
      },
      read_both<MergeRecord>);
  // A target has no optional members, so the array needs all four values. The number must be
  // written as an integer: 4.0 is refused even though it is whole.
  expect_reads(
      {
          {R"(["t1",4,"Parent","task/4"])", R"(ok {"taskId":"t1","number":4,"title":"Parent","branch":"task/4"})"},
          {R"(["t1",4,"Parent"])", "invalid length 3"},
          {R"({"taskId":"t1","number":4,"title":"Parent"})", "missing field `branch`"},
          {R"({"taskId":"t1","number":4.0,"title":"Parent","branch":"b"})", "invalid type"},
      },
      read_both<MergeTarget>);
}

TEST(CommitRecordsReading, CheckAndCommitRecords) {
  // The object is left open after a comma, and each case supplies the remaining members and the
  // closing brace. timedOut and dirty are not in it, so the cases can show their defaults.
  const std::string head = R"({"name":"lint","repo":"web","command":"make","durationMs":5,)";
  // A missing timedOut or dirty reads as false, yet an explicit null for timedOut is refused;
  // exitCode and commit do accept null. The exit code is limited to 32 signed bits: 2147483647 is
  // kept and 2147483648 is an invalid value. That wording marks a number of the right kind but out
  // of range, as with the duration of -1.
  expect_reads(
      {
          {head + R"("outputTail":"","recordedAt":1})",
           R"(ok {"name":"lint","repo":"web","command":"make","timedOut":false,"durationMs":5,"dirty":false,)"
           R"("outputTail":"","recordedAt":1})"},
          {head + R"("exitCode":null,"commit":null,"outputTail":"","recordedAt":1})",
           R"(ok {"name":"lint","repo":"web","command":"make","timedOut":false,"durationMs":5,"dirty":false,)"},
          {head + R"("exitCode":2147483647,"outputTail":"","recordedAt":1})", R"(ok {"name":"lint","repo":"web","command":"make","exitCode":2147483647,)"},
          {head + R"("recordedAt":1})", "missing field `outputTail`"},
          {head + R"("outputTail":""})", "missing field `recordedAt`"},
          {head + R"("exitCode":2147483648,"outputTail":"","recordedAt":1})", "invalid value"},
          {head + R"("timedOut":null,"outputTail":"","recordedAt":1})", "invalid type"},
          {R"({"name":"lint","repo":"web","command":"make","durationMs":-1,"outputTail":"","recordedAt":1})",
           "invalid value"},
      },
      read_both<CheckRecord>);
  const std::string commit = R"({"repo":"web","sha":"abc","shortSha":"ab","message":"fix","author":"ana",)";
  // The commit time is signed, so -5 is kept, while 1.5 has the wrong type and 9223372036854775808
  // is one above the 64-bit maximum. Files must be present as an array of strings; neither a
  // missing key nor null stands for an empty list.
  expect_reads(
      {
          {commit + R"("files":["a"],"committedAt":-5})",
           R"(ok {"repo":"web","sha":"abc","shortSha":"ab","message":"fix","author":"ana","files":["a"],"committedAt":-5})"},
          {commit + R"("committedAt":5})", "missing field `files`"},
          {commit + R"("files":null,"committedAt":5})", "invalid type"},
          {commit + R"("files":[1],"committedAt":5})", "invalid type"},
          {commit + R"("files":[],"committedAt":1.5})", "invalid type"},
          {commit + R"("files":[],"committedAt":9223372036854775808})", "invalid value"},
      },
      read_both<CommitRecord>);
}

TEST(CommitRecordsReading, PullRequestsStatesAndTrackerLinks) {
  // A state may be a bare string or an object with that one name mapped to null, and both are
  // written back as the string. Names match by exact case. An object with no key or with two keys
  // does not select one state and is refused.
  expect_reads(
      {
          {R"("merged")", R"(ok "merged")"},
          {R"({"merged":null})", R"(ok "merged")"},
          {R"("Open")", "unknown variant `Open`, expected one of `open`, `merged`, `closed`"},
          {R"("OPEN")", "unknown variant `OPEN`"},
          {R"("draft")", "unknown variant `draft`"},
          {R"({"merged":null,"open":null})", "invalid"},
          {R"({})", "invalid"},
          {R"(1)", "invalid type"},
      },
      read_both<PrState>);
  // The object spelling of a state also works inside a status and is written back as a string.
  // Review and checks may be null or missing, but polledAt is required.
  expect_reads(
      {
          {R"({"state":"open","polledAt":3})", R"(ok {"state":"open","polledAt":3})"},
          {R"({"state":"open","review":null,"checks":"pending","polledAt":3})",
           R"(ok {"state":"open","checks":"pending","polledAt":3})"},
          {R"({"state":"open"})", "missing field `polledAt`"},
          {R"({"state":{"closed":null},"polledAt":3})", R"(ok {"state":"closed","polledAt":3})"},
      },
      read_both<PrStatus>);
  // The status may be null, or left off the end of the array. A bad state inside it makes the
  // whole pull request fail, so "Closed" is not treated as a missing status.
  expect_reads(
      {
          {R"({"repo":"o/r","url":"u","number":1,"status":null})", R"(ok {"repo":"o/r","url":"u","number":1})"},
          {R"(["o/r","u",1])", R"(ok {"repo":"o/r","url":"u","number":1})"},
          {R"({"repo":"o/r","url":"u","number":1,"status":{"state":"Closed","polledAt":1}})", "unknown variant"},
      },
      read_both<PullRequest>);
  // A missing adopted reads as false and is then written out, so the output has a key the input
  // lacked. Null is not accepted in its place.
  expect_reads(
      {
          {R"({"tracker":"github:o/r","key":"1","url":"u","linkedAt":2})",
           R"(ok {"tracker":"github:o/r","key":"1","url":"u","linkedAt":2,"adopted":false})"},
          {R"({"tracker":"github:o/r","key":"1","url":"u"})", "missing field `linkedAt`"},
          {R"({"tracker":"github:o/r","key":"1","url":"u","linkedAt":2,"adopted":null})", "invalid type"},
      },
      read_both<TrackerLink>);
}

// Events pass through a single reader, so nothing is cross-checked here. Writing the accepted
// payload back shows which members were kept, defaulted or dropped.
std::string payload_reading(const std::string& text) {
  auto p = read_payload(text);
  if (!p) return p.error().display();
  return "ok " + write_payload(*p);
}

TEST(RecordEventsReading, CommitAndCheckEvents) {
  const std::string check = R"({"type":"check_recorded","name":"n","repo":"r","command":"c",)";
  const std::string check_written = R"({"type":"check_recorded","name":"n","repo":"r","command":"c",)";
  // The event has no recordedAt: a supplied 99 is ignored, though CheckRecord requires that
  // member. In array form the type comes first and is not counted, so a check event needs nine
  // more values and eight are reported as invalid length 8. Null can fill the exitCode and commit
  // positions but not timedOut.
  expect_reads(
      {
          {check + R"("durationMs":3,"outputTail":"t"})",
           "ok " + check_written + R"("timedOut":false,"durationMs":3,"dirty":false,"outputTail":"t"})"},
          {check + R"("exitCode":0,"durationMs":3,"commit":"abc","outputTail":"t","recordedAt":99})",
           "ok " + check_written + R"("exitCode":0,"timedOut":false,"durationMs":3,"commit":"abc","dirty":false,"outputTail":"t"})"},
          {check + R"("outputTail":"t"})", "missing field `durationMs`"},
          {check + R"("durationMs":3,"timedOut":null,"outputTail":"t"})", "invalid type: null"},
          {check + R"("durationMs":3,"exitCode":null,"outputTail":"t"})",
           "ok " + check_written + R"("timedOut":false,"durationMs":3,"dirty":false,"outputTail":"t"})"},
          {R"(["check_recorded","n","r","c",null,false,3,null,false,"t"])",
           "ok " + check_written + R"("timedOut":false,"durationMs":3,"dirty":false,"outputTail":"t"})"},
          {R"(["check_recorded","n","r","c",null,false,3,null,false])",
           "invalid length 8, expected struct variant EventPayload::CheckRecorded with 9 elements"},
          {R"(["check_recorded","n","r","c",null,null,3,null,false,"t"])", "invalid type: null"},
          {R"(["commit_recorded","r","s","ss","m","a",[],5])",
           R"(ok {"type":"commit_recorded","repo":"r","sha":"s","shortSha":"ss","message":"m","author":"a","files":[],"committedAt":5})"},
          {R"(["commit_recorded","r","s","ss","m","a",[]])",
           "invalid length 6, expected struct variant EventPayload::CommitRecorded with 7 elements"},
          {R"(["commit_recorded","r","s","ss","m","a",[],5,6])", "invalid length"},
          {R"({"type":"commit_recorded","repo":"r","sha":"s","shortSha":"ss","message":"m","author":"a","committedAt":5})",
           "missing field `files`"},
          {R"({"type":"commit_recorded","repo":"r","sha":"s","shortSha":"ss","message":"m","author":"a","files":[],"committedAt":1.5})",
           "invalid type"},
          {R"({"type":"commit_recorded","repo":"r","sha":"s","shortSha":"ss","message":"m","author":"a","files":[],"committedAt":-1})",
           R"(ok {"type":"commit_recorded")"},
      },
      payload_reading);
}

TEST(RecordEventsReading, PullRequestAndTrackerEvents) {
  // Trailing optional values may be left off an array, so a status change can stop after the
  // state, but five values after the type are too many. Length errors name the full count:
  // tracker_linked accepts three values, yet two are refused with a message saying 4 elements. The
  // polledAt of a status change and the url of an unlink are ignored as unknown keys, while a
  // repeated key member is refused.
  expect_reads(
      {
          {R"({"type":"pr_created","repo":"o/r","url":"u","number":-5})",
           R"(ok {"type":"pr_created","repo":"o/r","url":"u","number":-5})"},
          {R"({"type":"pr_created","repo":"o/r","url":"u","number":9223372036854775808})", "invalid value"},
          {R"({"type":"pr_created","repo":"o/r","url":"u","number":12.0})", "invalid type"},
          {R"({"type":"pr_created","repo":"o/r","url":"u","number":"12"})", "invalid type"},
          {R"(["pr_created","o/r","u"])", "invalid length 2, expected struct variant EventPayload::PrCreated with 3 elements"},
          {R"(["pr_status_changed","u","open"])", R"(ok {"type":"pr_status_changed","url":"u","state":"open"})"},
          {R"(["pr_status_changed","u","open",null,null,1])", "invalid length"},
          {R"({"type":"pr_status_changed","url":"u","state":"open","review":null,"polledAt":5})",
           R"(ok {"type":"pr_status_changed","url":"u","state":"open"})"},
          {R"({"type":"pr_status_changed","url":"u"})", "missing field `state`"},
          {R"({"type":"pr_status_changed","url":"u","state":"Open"})", "unknown variant `Open`"},
          {R"(["tracker_linked","github:o/r","1","u"])",
           R"(ok {"type":"tracker_linked","tracker":"github:o/r","key":"1","url":"u","adopted":false})"},
          {R"({"type":"tracker_linked","tracker":"t","key":"1","url":"u","adopted":null})", "invalid type: null"},
          {R"(["tracker_linked","t","1"])", "invalid length 2, expected struct variant EventPayload::TrackerLinked with 4 elements"},
          {R"({"type":"tracker_unlinked","tracker":"t","key":"1","url":"u"})",
           R"(ok {"type":"tracker_unlinked","tracker":"t","key":"1"})"},
          {R"({"type":"tracker_unlinked","tracker":"t","key":"1","key":"2"})", "duplicate field `key`"},
          {R"(["tracker_unlinked","t"])", "invalid length 1, expected struct variant EventPayload::TrackerUnlinked with 2 elements"},
      },
      payload_reading);
}

// These events nest records in lists and optional members, so the cases also cover errors raised
// inside a nested value.
TEST(RecordEventsReading, MergeRebaseAndCleanUpEvents) {
  // Missing commits become an empty list that is written out, but null is refused; a null into is
  // simply left out. Nested records may be arrays too, and the length 3 error comes from the
  // three-value merge target, not from the event. A type key inside an unknown member does not
  // change the outer type. For clean-up, repos is required while both counts default to 0 and are
  // still written; -1 is out of range and 1.0 is the wrong type.
  expect_reads(
      {
          {R"({"type":"merged","summary":"web: abc"})", R"(ok {"type":"merged","summary":"web: abc","commits":[]})"},
          {R"({"type":"merged","summary":"s","commits":null})", "invalid type: null"},
          {R"(["merged","s",[],null])", R"(ok {"type":"merged","summary":"s","commits":[]})"},
          {R"(["merged","s",[["web","abc123","abc",false]],["t1",4,"P","task/4"]])",
           R"(ok {"type":"merged","summary":"s","commits":[{"repo":"web","sha":"abc123","shortSha":"abc","fastForward":false}],)"
           R"("into":{"taskId":"t1","number":4,"title":"P","branch":"task/4"}})"},
          {R"(["merged","s",[],["t1",4,"P"]])", "invalid length 3"},
          {R"({"type":"merged","summary":"s","summary":"t"})", "duplicate field `summary`"},
          {R"({"type":"merged","commits":[]})", "missing field `summary`"},
          {R"(["subtask_merged","t","1","title","b","s"])", "invalid type"},
          {R"(["subtask_merged","t",1,"title","b","s"])",
           R"(ok {"type":"subtask_merged","taskId":"t","number":1,"title":"title","branch":"b","summary":"s","commits":[]})"},
          {R"(["subtask_merged","t",1,"title","b"])", "invalid length 4"},
          {R"(["subtask_merged","t",1,"title","b","s",[],"x"])", "invalid length"},
          {R"({"type":"merge_undone","summary":"s","extra":{"type":"merged"}})",
           R"(ok {"type":"merge_undone","summary":"s","commits":[]})"},
          {R"({"type":"rebased","base":"main"})", "missing field `ai`"},
          {R"({"type":"rebased","base":"main","ai":true})", R"(ok {"type":"rebased","base":"main","ai":true})"},
          {R"(["rebased","main",false,"web","a","b"])",
           R"(ok {"type":"rebased","base":"main","ai":false,"repo":"web","oldHead":"a","newHead":"b"})"},
          {R"({"type":"workspace_cleaned_up","repos":[]})",
           R"(ok {"type":"workspace_cleaned_up","repos":[],"discardedCommits":0,"freedBytes":0})"},
          {R"({"type":"workspace_cleaned_up","repos":["web"],"freedBytes":-1})", "invalid value"},
          {R"({"type":"workspace_cleaned_up","repos":["web"],"discardedCommits":1.0})", "invalid type"},
          {R"({"type":"workspace_cleaned_up"})", "missing field `repos`"},
      },
      payload_reading);
}

}  // namespace
}  // namespace calvorine_core::domain
