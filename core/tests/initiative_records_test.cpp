/*
 * Checks how the initiative records are read from and written to JSON, and what the values and
 * queries built on them answer. The helpers at the top are templates that turn each outcome into a
 * string, with "" or "ok" for success, so that one table can hold cases for different record
 * types. A corpus file proves that the ways of reading and writing agree, and tables of exact
 * messages fix what is refused and where. The later tests build records in memory and need neither
 * the corpus nor the helpers, apart from a few reads that contrast strict JSON with lenient
 * parsing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domain/initiative_records.h"
#include "domain/wake_triggers.h"
#include "json/codec.h"
#include "json/write.h"
#include "test_data_lines.h"

namespace calvorine_core::domain {
namespace {

// Reads `text` as T in all three settings and writes it back; "" when every reading gave the same
// record and the text writer gave `text` again byte for byte.
template <class T>
std::string round_trip(std::string_view text) {
  using json::to_value;
  // The first reading is the reference for all that follows: the value reader and the held reader
  // must give a record equal to this one.
  auto read = json::from_text<T>(text);
  if (!read) return "from_text: " + read.error().display();
  const std::string written = json::to_text(*read);
  if (written != text) return "wrote " + written;
  // The value writer is a second path from record to JSON. It is compared with the parsed input as
  // a value, so a key that only one of the two writers leaves out is noticed here.
  const json::Value value = to_value(*read);
  auto parsed = json::parse(text);
  if (!parsed || !(*parsed == value)) return "the value writer disagrees with the text writer";
  auto from_value = json::from_value<T>(value);
  if (!from_value || !(*from_value == *read)) return "from_value read back something else";
  auto held = json::parse_held(text);
  if (!held) return "parse_held: " + held.error().display();
  // The held content is moved in and is used up by this reading, so it has to be the last use of
  // `held`.
  auto from_held = json::from_held<T>(std::move(*held));
  if (!from_held || !(*from_held == *read)) return "from_held read back something else";
  return "";
}

// Gives the refusal as text, or "ok" when the record was read. Tables can then list accepted and
// refused inputs side by side.
template <class T>
std::string text_read_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("ok") : r.error().display();
}

// What the writer makes of what the reader read.
template <class T>
std::string rewritten(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? json::to_text(*r) : r.error().display();
}

// The same check for content that was parsed before its type was known. Its messages carry no line
// or column, because the reader works on the held content and not on the text. The prefix keeps a
// syntax error apart from a refusal by the record.
template <class T>
std::string held_read_error(std::string_view text) {
  auto held = json::parse_held(text);
  if (!held) return "unparsable: " + held.error().display();
  auto r = json::from_held<T>(std::move(*held));
  return r ? std::string("ok") : r.error().display();
}

// Maps the record names used in the corpus to their round-trip check. A new record type needs an
// entry here as well as corpus lines, since a line with an unknown name stops the test.
const std::map<std::string, std::function<std::string(std::string_view)>, std::less<>> kReaders = {
    {"CriterionVerdict", round_trip<CriterionVerdict>}, {"ClaimRejection", round_trip<ClaimRejection>},
    {"GoalClaim", round_trip<GoalClaim>},               {"InitiativeDriver", round_trip<InitiativeDriver>},
    {"InitiativePark", round_trip<InitiativePark>},     {"CheckIn", round_trip<CheckIn>},
    {"SpinOff", round_trip<SpinOff>},                   {"WakeRecord", round_trip<WakeRecord>},
    {"ProposalAnswer", round_trip<ProposalAnswer>},     {"Proposal", round_trip<Proposal>},
    {"StewardSettings", round_trip<StewardSettings>},   {"Initiative", round_trip<Initiative>},
};

// Each line: a record's name, a blank, its JSON as the writer writes it (every field set, escapes
// in texts, integers at their limits; or only what a minimal record writes).
TEST(InitiativeRecords, CorpusRoundTripsByteForByte) {
  const auto lines = read_lines("initiative_records.jsonl");
  // Twelve readers need at least 24 lines. This catches an empty or cut corpus before the loop,
  // which would have nothing to check.
  ASSERT_GE(lines.size(), kReaders.size() * 2);
  std::map<std::string, int> seen;
  for (const std::string& line : lines) {
    // Only the first blank separates the name from the JSON; later blanks belong to texts inside
    // the record.
    const auto blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    const std::string name = line.substr(0, blank);
    const auto reader = kReaders.find(name);
    ASSERT_NE(reader, kReaders.end()) << name;
    ++seen[name];
    EXPECT_EQ(reader->second(std::string_view(line).substr(blank + 1)), "") << line;
  }
  // The total above could be met by many lines for one record, so each name is counted on its own.
  // A name without a line counts as 0 and fails.
  for (const auto& [name, reader] : kReaders) EXPECT_GE(seen[name], 2) << name << " needs a full and a minimal line";
}

TEST(InitiativeRecords, MinimalInitiativeWritesSixKeys) {
  Initiative ini;
  ini.id = "i";
  ini.name = "N";
  ini.state = InitiativeState::Draft;
  // Even when empty or false, the criteria, the landing flag and the verdicts are written. The
  // optional fields that are not set leave no key behind.
  const std::string six = R"({"id":"i","name":"N","successCriteria":[],"state":"draft","landAsItGoes":false,"verdicts":[]})";
  EXPECT_EQ(json::to_text(ini), six);

  // The shaping draft: an object with only id, name and state reads as a whole record.
  auto draft = json::from_text<Initiative>(R"({"state":"draft","name":"N","id":"i","unknown":{"a":[1]}})");
  ASSERT_TRUE(draft) << draft.error().display();
  // The input has its keys in another order and one unknown key. It must still equal the record
  // built by hand, and writing it restores the fixed key order without the unknown key.
  EXPECT_EQ(*draft, ini);
  EXPECT_EQ(json::to_text(*draft), six);

  // Absent and zero differ for spend; wakeSpentCents 0 is left out, 1 is written.
  auto spent = json::from_text<Initiative>(R"({"id":"i","name":"N","state":"active","spentCents":0,"wakeSpentCents":0})");
  ASSERT_TRUE(spent);
  // The spend is an optional, so a recorded 0 is a value of its own and is written back. The wake
  // spend has no absent state: 0 is its default and leaves no key.
  EXPECT_EQ(spent->spent_cents, std::optional<std::uint64_t>(0));
  EXPECT_EQ(json::to_text(*spent).find("wakeSpentCents"), std::string::npos);
  EXPECT_NE(json::to_text(*spent).find(R"("spentCents":0)"), std::string::npos);
  spent->wake_spent_cents = 1;
  EXPECT_NE(json::to_text(*spent).find(R"("wakeSpentCents":1)"), std::string::npos);

  // Two criteria, a verdict on the second only: the first slot is null, not left out.
  ini.success_criteria = {SuccessCriterion{SuccessCriterion::Check{.check = "a"}},
                          SuccessCriterion{SuccessCriterion::Check{.check = "b"}}};
  // Verdicts belong to criteria by position. Leaving out the empty first slot would move the
  // verdict for "b" onto "a".
  ini.verdicts = {std::nullopt, CriterionVerdict{.outcome = VerdictOutcome::Passing, .at = 1, .by = Actor::system()}};
  EXPECT_NE(json::to_text(ini).find(R"("verdicts":[null,{"outcome":"passing","at":1,"by":{"kind":"system"}}])"),
            std::string::npos);
}

// One refused or accepted input. `read` is one of the error helpers for a given record type, so it
// also decides whether the text reader or the held reader is tested.
struct Refusal {
  const char* name;
  std::function<std::string(std::string_view)> read;
  std::string input;
  std::string message;
};

// The texts the records refuse with: missing and repeated keys, wrong types, short and long arrays.
TEST(InitiativeRecords, RefusalsNameTheKeyOrTheRecord) {
  // Messages are compared whole, position included. For a missing key the column is that of the
  // closing brace: {"id":"i","name":"N"} has 21 characters, hence column 21. For a repeated key it
  // is the end of the second key, which is 14 for {"id":"i","id". Optional fields accept null, as
  // the goal does, while lists and flags with a default may be absent but not null.
  const std::vector<Refusal> cases = {
      {"initiative without state", text_read_error<Initiative>, R"({"id":"i","name":"N"})",
       "missing field `state` at line 1 column 21"},
      {"initiative state Draft", text_read_error<Initiative>, R"({"id":"i","name":"N","state":"Draft"})",
       "unknown variant `Draft`, expected one of `draft`, `active`, `paused`, `claimed`, `reached`, `abandoned` at line 1 column 36"},
      {"initiative startOrder null", text_read_error<Initiative>, R"({"id":"i","name":"N","state":"active","startOrder":null})",
       "invalid type: null, expected a sequence at line 1 column 55"},
      {"initiative goal null", text_read_error<Initiative>, R"({"id":"i","name":"N","state":"active","goal":null})", "ok"},
      {"initiative landAsItGoes null", text_read_error<Initiative>, R"({"id":"i","name":"N","state":"active","landAsItGoes":null})",
       "invalid type: null, expected a boolean at line 1 column 57"},
      {"initiative filing limit past 32 bits", text_read_error<Initiative>,
       R"({"id":"i","name":"N","state":"active","filingLimitNoticed":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 69"},
      {"initiative repeated id", text_read_error<Initiative>, R"({"id":"i","id":"j","name":"N","state":"active"})",
       "duplicate field `id` at line 1 column 14"},
      {"initiative not an object", text_read_error<Initiative>, R"("i")", "invalid type: string \"i\", expected struct Initiative at line 1 column 3"},
      {"initiative array of five", text_read_error<Initiative>, R"(["i","N",null,null,[]])",
       "invalid length 5, expected struct Initiative with 26 elements at line 1 column 22"},
      {"initiative array of six", text_read_error<Initiative>, R"(["i","N",null,null,[],"paused"])", "ok"},
      // A state is never read from its position; as held content the refusal names "string or map".
      {"state as a number", text_read_error<InitiativeState>, "3", "expected value at line 1 column 1"},
      {"held state as a number", held_read_error<InitiativeState>, "3", "invalid type: integer `3`, expected string or map"},
      {"state in a single-key map", text_read_error<InitiativeState>, R"({"reached":null})", "ok"},
      {"state map with a value", text_read_error<InitiativeState>, R"({"reached":1})",
       "invalid type: integer `1`, expected unit at line 1 column 12"},
      {"state map with two keys", text_read_error<InitiativeState>, R"({"draft":null,"active":null})",
       "expected value at line 1 column 13"},
      {"held state map with two keys", held_read_error<InitiativeState>, R"({"draft":null,"active":null})",
       "invalid value: map, expected map with a single key"},
      {"driver without claimedAt", text_read_error<InitiativeDriver>, R"({"replicaId":"r"})",
       "missing field `claimedAt` at line 1 column 17"},
      {"driver with a null label and a stray key", text_read_error<InitiativeDriver>,
       R"({"replicaId":"r","claimedAt":1,"replicaLabel":null,"x":true})", "ok"},
      {"driver array of three", text_read_error<InitiativeDriver>, R"(["r",null,null])",
       "invalid length 3, expected struct InitiativeDriver with 4 elements at line 1 column 15"},
      {"park without at", text_read_error<InitiativePark>, R"({"cause":"budget","reason":""})",
       "missing field `at` at line 1 column 30"},
      {"park cause unknown", text_read_error<InitiativePark>, R"({"cause":"money","reason":"","at":1})",
       "unknown variant `money`, expected `budget` or `member` at line 1 column 16"},
      {"verdict without by", text_read_error<CriterionVerdict>, R"({"outcome":"passing","at":1})",
       "missing field `by` at line 1 column 28"},
      {"verdict outcome capitalised", text_read_error<CriterionVerdict>, R"({"outcome":"Passing","at":1,"by":{"kind":"user"}})",
       "unknown variant `Passing`, expected one of `passing`, `failing`, `claimed`, `unmet` at line 1 column 20"},
      {"verdict array of four", text_read_error<CriterionVerdict>, R"(["passing",1,null,null])",
       "invalid length 4, expected struct CriterionVerdict with 5 elements at line 1 column 23"},
      {"claim without evidence", text_read_error<GoalClaim>, R"({"at":1,"by":{"kind":"user"},"summary":null})",
       "missing field `evidence` at line 1 column 44"},
      {"claim array of two", text_read_error<GoalClaim>, R"([1,{"kind":"user"}])",
       "invalid length 2, expected struct GoalClaim with 8 elements at line 1 column 19"},
      {"claim array of five", text_read_error<GoalClaim>, R"([1,{"kind":"user"},null,null,[]])", "ok"},
      // Surplus values: the text reader stops at the first one, held content counts them.
      {"claim array of nine", text_read_error<GoalClaim>, R"([1,{"kind":"user"},null,null,[],null,null,null,1])",
       "trailing characters at line 1 column 48"},
      {"held claim array of nine", held_read_error<GoalClaim>, R"([1,{"kind":"user"},null,null,[],null,null,null,1])",
       "invalid length 9, expected 8 elements in sequence"},
      {"rejection without missing", text_read_error<ClaimRejection>, R"({"at":1})", "missing field `missing` at line 1 column 8"},
      {"rejection not an object", text_read_error<ClaimRejection>, "true",
       "invalid type: boolean `true`, expected struct ClaimRejection at line 1 column 4"},
      {"check-in without summary", text_read_error<CheckIn>, R"({"at":1})", "missing field `summary` at line 1 column 8"},
      {"check-in percent 256", text_read_error<CheckIn>, R"({"at":1,"summary":"","vazPercent":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 37"},
      {"check-in percent -1", text_read_error<CheckIn>, R"({"at":1,"summary":"","vazPercent":-1})",
       "invalid value: integer `-1`, expected u8 at line 1 column 36"},
      {"check-in at 3.0", text_read_error<CheckIn>, R"({"at":3.0,"summary":""})",
       "invalid type: floating point `3.0`, expected i64 at line 1 column 9"},
      {"check-in array of one", text_read_error<CheckIn>, "[1]",
       "invalid length 1, expected struct CheckIn with 4 elements at line 1 column 3"},
      {"spin-off without filedAt", text_read_error<SpinOff>, R"({"taskId":"t","fromTaskId":"f"})",
       "missing field `filedAt` at line 1 column 31"},
      {"wake without startedAt", text_read_error<WakeRecord>, R"({"id":"w","trigger":""})",
       "missing field `startedAt` at line 1 column 23"},
      {"wake array of two", text_read_error<WakeRecord>, R"(["w",""])",
       "invalid length 2, expected struct WakeRecord with 10 elements at line 1 column 8"},
      {"wake array of three", text_read_error<WakeRecord>, R"(["w","",5])", "ok"},
      {"answer without at", text_read_error<ProposalAnswer>, R"({"accepted":true,"by":{"kind":"user"}})",
       "missing field `at` at line 1 column 38"},
      {"answer accepted as text", text_read_error<ProposalAnswer>, R"({"accepted":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 17"},
      {"proposal array of six needs no answer", text_read_error<Proposal>,
       R"(["p",{"kind":"cancel","taskId":"t"},"r",1,{"kind":"user"}])", "ok"},
      {"proposal array of four", text_read_error<Proposal>, R"(["p",{"kind":"cancel","taskId":"t"},"r",1])",
       "invalid length 4, expected struct Proposal with 6 elements at line 1 column 42"},
      {"proposal with an unknown change", text_read_error<Proposal>,
       R"({"id":"p","change":{"kind":"Cancel","taskId":"t"},"reason":"r","at":1,"by":{"kind":"user"}})",
       "unknown variant `Cancel`, expected one of `rewrite`, `cancel`, `add_task`, `file`, `criterion`, `move`, `merge`, `duplicate`, `model` at line 1 column 35"},
      {"proposals not a list", text_read_error<Initiative>, R"({"id":"i","name":"N","state":"active","proposals":{}})",
       "invalid type: map, expected a sequence at line 1 column 50"},
      {"steward array of nine", held_read_error<StewardSettings>, R"([1,null,5,null,"",false,null,"",1])",
       "invalid length 9, expected 8 elements in sequence"},
      {"steward instructions null", text_read_error<StewardSettings>, R"({"instructions":null})",
       "invalid type: null, expected a string at line 1 column 20"},
  };
  // EXPECT and not ASSERT, so that one changed message does not hide the others; the name tells
  // which case failed.
  for (const Refusal& c : cases) EXPECT_EQ(c.read(c.input), c.message) << c.name;
}

TEST(InitiativeRecords, AbsentValuesTakeTheirDefaults) {
  // A record text and what the writer makes of it after reading. Since the record type is inside
  // `rewrite`, cases for different types fit in one list.
  struct Case {
    std::function<std::string(std::string_view)> rewrite;
    std::string in;
    std::string out;
  };
  // An optional given as null is dropped on writing, just like one that was absent. Fields with a
  // plain default appear instead: `triaged` as false, `landed` and `members` as 0. The check-in
  // also shows that the order written is fixed, as "summary" comes first in the input and "at" in
  // the output.
  const std::vector<Case> cases = {
      {rewritten<SpinOff>, R"({"taskId":"t","fromTaskId":"f","filedAt":1})",
       R"({"taskId":"t","fromTaskId":"f","filedAt":1,"triaged":false})"},
      {rewritten<WakeRecord>, R"({"id":"w","trigger":"t","startedAt":1,"saw":null})",
       R"({"id":"w","trigger":"t","startedAt":1,"landed":0,"members":0})"},
      {rewritten<CheckIn>, R"({"summary":"s","at":2,"vazPercent":null})", R"({"at":2,"summary":"s"})"},
      {rewritten<ProposalAnswer>, R"({"accepted":false,"reason":null,"at":1,"by":{"kind":"user"}})",
       R"({"accepted":false,"at":1,"by":{"kind":"user"}})"},
      {rewritten<GoalClaim>, R"({"at":1,"by":{"kind":"user"},"evidence":[],"summary":null,"rejected":null})",
       R"({"at":1,"by":{"kind":"user"},"evidence":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rewrite(c.in), c.out) << c.in;
}

TEST(InitiativeRecords, ShortArraysTakeTheirDefaults) {
  // In array form the values are assigned by field order, and the missing tail takes its defaults.
  // The trigger keeps its blanks, because reading does not trim.
  const auto wake = json::from_text<WakeRecord>(R"(["w"," t ",5])");
  ASSERT_TRUE(wake);
  EXPECT_EQ(*wake, (WakeRecord{.id = "w", .trigger = " t ", .started_at = 5}));
  const auto steward = json::from_text<StewardSettings>("[2, null, 3]");
  ASSERT_TRUE(steward);
  // The null in the second place only holds the position, so 3 reaches the third field; the record
  // equals one in which that second field was never set.
  EXPECT_EQ(*steward, (StewardSettings{.width = 2, .max_open_filed = 3}));
  // The change is itself an array here: its kind comes first, and the fields of that kind follow
  // in order. The answer at the end is optional, so five of the six values are enough.
  const auto proposal = json::from_text<Proposal>(R"(["p",["duplicate","t","u"],"r",1,{"kind":"user"}])");
  ASSERT_TRUE(proposal) << proposal.error().display();
  EXPECT_EQ(proposal->change, (ProposedChange{ProposedChange::Duplicate{.task_id = "t", .of = "u"}}));
  EXPECT_FALSE(proposal->answer);
  // The state is required and stands sixth, so an array must reach at least that far: five values
  // are refused in the table above, six are accepted.
  const auto ini = json::from_text<Initiative>(R"(["i","N",null,null,[],"paused"])");
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->state, InitiativeState::Paused);
  EXPECT_FALSE(ini->land_as_it_goes);
  EXPECT_TRUE(ini->verdicts.empty());
}

// Hostile inputs: nesting past the reader's limit, texts of ten megabytes, kinds nobody knows.
TEST(InitiativeRecords, HostileInputs) {
  // A change is held whole before its kind is known: nesting there meets the limit.
  std::string deep = R"({"id":"i","name":"N","state":"active","proposals":[{"id":"p","change":{"kind":"cancel","x":)";
  // The 200 nested arrays sit under a key that the change does not know. They are still read in
  // full, because the whole change is collected before its kind picks the fields.
  deep += std::string(200, '[') + std::string(200, ']') + R"(,"taskId":"t"},"reason":"r","at":1,"by":{"kind":"user"}}]})";
  const std::string refused = text_read_error<Initiative>(deep);
  // Looks only for the phrase, so the test depends neither on the exact limit nor on the column
  // where it is met.
  EXPECT_NE(refused.find("recursion limit exceeded"), std::string::npos) << refused;
  // An unknown key's value is skipped without recursion, however deep.
  std::string skipped = R"({"id":"i","name":"N","state":"active","unknown":)";
  // At 100000 levels, a reader that called itself once per level would be at risk of running out
  // of stack, so this depth shows that skipping keeps going without that.
  skipped += std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(text_read_error<Initiative>(skipped), "ok");

  Initiative big;
  big.id = "i";
  big.name = "N";
  // The text ends with a two-byte letter, a quote and a line break, so that encoding and escaping
  // are also exercised behind ten megabytes of plain letters.
  big.goal = std::string(10 * 1024 * 1024, 'g') + "\u00e9\"\n";
  const std::string text = json::to_text(big);
  EXPECT_EQ(round_trip<Initiative>(text), "");

  // A criterion has no fallback for an unknown kind: one bad entry refuses the whole initiative,
  // and the message lists the kinds that are known.
  EXPECT_EQ(text_read_error<Initiative>(R"({"id":"i","name":"N","state":"active","successCriteria":[{"kind":"script","run":"x"}]})"),
            "unknown variant `script`, expected one of `command`, `check`, `judged` at line 1 column 73");
}

TEST(InitiativeValues, StateParsingIsLenient) {
  // The text is trimmed, the no-break space included, and compared without case, but what remains
  // must be a whole state name. "pause" is one letter short and "drafts" one too long. Blank input
  // gives no state rather than a default one.
  const std::vector<std::pair<std::string, std::optional<InitiativeState>>> cases = {
      {" Paused\n", InitiativeState::Paused}, {"PAUSED", InitiativeState::Paused},
      {"\u00a0Abandoned ", InitiativeState::Abandoned}, {"pause", std::nullopt},
      {"drafts", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"\u0130dle", std::nullopt},
  };
  for (const auto& [text, state] : cases) EXPECT_EQ(parse_initiative_state(text), state) << text;
  // The leniency belongs to this parser alone. The JSON reader wants the exact lower-case name, so
  // a capital or a leading blank is refused.
  EXPECT_NE(text_read_error<InitiativeState>(R"("Paused")"), "ok");
  EXPECT_NE(text_read_error<InitiativeState>(R"(" abandoned")"), "ok");
}

TEST(InitiativeValues, CriterionEqualityAndCleaning) {
  using C = SuccessCriterion;
  // The word "make" appears in each of these, so the inequalities below can only come from the
  // timeout, the trailing blank or the kind of criterion.
  const C with_60{C::Command{.command = "make", .timeout_secs = 60}};
  const C no_timeout{C::Command{.command = "make", .timeout_secs = std::nullopt}};
  const C trailing{C::Command{.command = "make ", .timeout_secs = std::nullopt}};
  const C check{C::Check{.check = "make"}};
  const C judged{C::Judged{.sentence = "make"}};
  EXPECT_NE(with_60, no_timeout);
  EXPECT_NE(no_timeout, trailing);
  EXPECT_NE(check, judged);
  // A null timeout reads as no timeout, which is not equal to a timeout of 60.
  EXPECT_EQ(*json::from_text<C>(R"({"kind":"command","command":"make","timeoutSecs":null})"), no_timeout);

  // One criterion to trim, one that is blank throughout and one that is already in order.
  const std::vector<C> list = {C{C::Command{.command = "  make\n", .timeout_secs = 9}}, C{C::Judged{.sentence = "   "}},
                               check};
  const std::vector<C> cleaned = cleaned_criteria(list);
  // Cleaning trims the text and keeps the timeout of 9. The judged sentence is empty once trimmed
  // and is dropped, so the list can get shorter and positions in it may shift.
  EXPECT_EQ(cleaned, (std::vector<C>{C{C::Command{.command = "make", .timeout_secs = 9}}, check}));
  EXPECT_TRUE(contains_criterion(cleaned, check));
  // The same word is in the list as a command and as a check, but not as a judged sentence:
  // membership needs the same kind as well as the same text.
  EXPECT_FALSE(contains_criterion(cleaned, judged));
  // `text` returns what is stored, so trimming is up to the caller or to the cleaning step.
  EXPECT_EQ(trailing.text(), "make ");
  // Of the kinds tested here, a check counts as objective and a judged sentence does not.
  EXPECT_TRUE(check.objective());
  EXPECT_FALSE(judged.objective());
}

TEST(InitiativeValues, CriteriaWithAChange) {
  using C = SuccessCriterion;
  const C a{C::Check{.check = "a"}};
  const C b{C::Check{.check = "b"}};
  const C z{C::Judged{.sentence = "z"}};
  using List = std::vector<C>;
  // `from` is the criterion to take out and `to` the one to put in, and either may be absent. An
  // absent `result` means that the change cannot be applied, which is not the same as an empty or
  // unchanged list.
  struct Case {
    const char* name;
    List criteria;
    std::optional<C> from;
    std::optional<C> to;
    std::optional<List> result;
  };
  // Only the first match is touched: replacing a in {a, b, a} by z gives {z, b, a}, with z in the
  // place of the old entry. Without `from` the new criterion goes to the end, even as a duplicate.
  // A `from` that is not listed gives no result at all, so `to` is not appended by mistake.
  const std::vector<Case> cases = {
      {"replace the first equal", {a, b, a}, a, z, List{z, b, a}},
      {"remove only the first equal", {a, b, a}, a, std::nullopt, List{b, a}},
      {"append even when listed", {a}, std::nullopt, a, List{a, a}},
      {"from not listed", {a, b}, z, b, std::nullopt},
      {"from on an empty list", {}, a, std::nullopt, std::nullopt},
      {"neither side", {a, b}, std::nullopt, std::nullopt, List{a, b}},
  };
  for (const Case& c : cases) EXPECT_EQ(criteria_with_change(c.criteria, c.from, c.to), c.result) << c.name;
}

// The smallest initiative that rep-A drives: active, with a Steward, a driver and no park. The
// test below changes one thing at a time from here.
Initiative driven() {
  Initiative ini;
  ini.state = InitiativeState::Active;
  ini.steward = StewardSettings{};
  ini.driver = InitiativeDriver{.replica_id = "rep-A", .claimed_at = 1};
  return ini;
}

TEST(InitiativeQueries, DrivenOnlyByItsDriverWhileActiveStewardedAndNotParked) {
  struct Case {
    const char* name;
    std::function<void(Initiative&)> change;
    bool driven;
  };
  // Each change breaks a single condition, so a false answer can only come from that one. A
  // default park is enough, as its mere presence counts and not its contents. Replica ids are
  // compared exactly, unlike names: neither case nor a trailing blank is forgiven.
  const std::vector<Case> cases = {
      {"as is", [](Initiative&) {}, true},
      {"paused", [](Initiative& i) { i.state = InitiativeState::Paused; }, false},
      {"claimed", [](Initiative& i) { i.state = InitiativeState::Claimed; }, false},
      {"no Steward", [](Initiative& i) { i.steward.reset(); }, false},
      {"parked", [](Initiative& i) { i.parked = InitiativePark{}; }, false},
      {"no driver", [](Initiative& i) { i.driver.reset(); }, false},
      {"driver differs in case", [](Initiative& i) { i.driver->replica_id = "rep-a"; }, false},
      {"driver with a blank", [](Initiative& i) { i.driver->replica_id = "rep-A "; }, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, or the changes would add up and later cases would be false for
    // an earlier reason.
    Initiative ini = driven();
    c.change(ini);
    EXPECT_EQ(ini.is_driven_by("rep-A"), c.driven) << c.name;
  }
}

TEST(InitiativeQueries, PlansSpinOffsGroupsGoalAndProposals) {
  using S = PlanRevisionStatus;
  // Builds an initiative whose revisions are named r0, r1 and so on by position, so that an
  // expected id tells which position was chosen.
  const auto plans = [](std::vector<S> statuses) {
    Initiative ini;
    for (std::size_t i = 0; i < statuses.size(); ++i)
      ini.plan_revisions.push_back(PlanRevision{.id = "r" + std::to_string(i), .status = statuses[i]});
    return ini;
  };
  // A null `current` or `approved` means that no plan is expected, and the loop below checks for
  // exactly that.
  struct PlanCase {
    std::vector<S> statuses;
    const char* current;
    const char* approved;
  };
  // The current plan is the last one that is not superseded, so {Approved, Superseded} falls back
  // to r0. A plan that was set aside still counts as current. The approved plan is the current one
  // if it is approved: in {Approved, Proposed} the newer proposal hides the approval of r0, and
  // there is no approved plan.
  const std::vector<PlanCase> plan_cases = {
      {{S::Approved, S::Superseded}, "r0", "r0"},
      {{S::Approved, S::Proposed}, "r1", nullptr},
      {{S::Superseded, S::Superseded}, nullptr, nullptr},
      {{}, nullptr, nullptr},
      {{S::Proposed, S::SetAside}, "r1", nullptr},
  };
  for (const PlanCase& c : plan_cases) {
    const Initiative ini = plans(c.statuses);
    const PlanRevision* current = ini.current_plan();
    const PlanRevision* approved = ini.approved_plan();
    // A missing plan is compared as an empty id, so the check reports a failure and does not read
    // through a null pointer.
    if (c.current) EXPECT_EQ(current ? current->id : "", c.current);
    else EXPECT_EQ(current, nullptr);
    if (c.approved) EXPECT_EQ(approved ? approved->id : "", c.approved);
    else EXPECT_EQ(approved, nullptr);
  }

  Initiative ini;
  // Pairs are stored in one order but hold in both. An id is not kept apart from itself, and two
  // ids from different pairs are not kept apart from each other.
  ini.kept_apart = {{"a", "b"}, {"c", "d"}};
  EXPECT_TRUE(ini.keeps_apart("a", "b"));
  EXPECT_TRUE(ini.keeps_apart("b", "a"));
  EXPECT_FALSE(ini.keeps_apart("a", "a"));
  EXPECT_FALSE(ini.keeps_apart("a", "c"));

  // One spin-off is triaged and one is waiting. An unknown id waits for nothing, so
  // `awaits_triage` alone cannot tell a triaged spin-off from a task that is no spin-off.
  ini.spin_offs = {SpinOff{.task_id = "s1", .triaged = true}, SpinOff{.task_id = "s2", .triaged = false}};
  EXPECT_FALSE(ini.awaits_triage("s1"));
  EXPECT_TRUE(ini.awaits_triage("s2"));
  EXPECT_FALSE(ini.awaits_triage("other"));
  ASSERT_NE(ini.spin_off("s2"), nullptr);
  // The address is compared, not the contents: the result points into the list itself, so it is
  // valid only as long as that list is not changed.
  EXPECT_EQ(ini.spin_off("s2"), &ini.spin_offs[1]);
  EXPECT_EQ(ini.spin_off("other"), nullptr);

  EXPECT_EQ(ini.goal_text(), std::nullopt);
  ini.goal = " \t ";
  // A goal of blanks counts as no goal, so callers need to test for one kind of absence only. Any
  // other goal comes back trimmed, while the stored text keeps its blanks.
  EXPECT_EQ(ini.goal_text(), std::nullopt);
  ini.goal = "  ship it\n";
  EXPECT_EQ(ini.goal_text(), "ship it");

  const SuccessCriterion c1{SuccessCriterion::Check{.check = "lint"}};
  // Sets only the id, the change and, if asked, an accepting answer. A proposal is open as long as
  // it has no answer, whatever that answer says.
  const auto proposal = [](std::string id, ProposedChange change, bool answered) {
    Proposal p{.id = std::move(id), .change = std::move(change)};
    if (answered) p.answer = ProposalAnswer{.accepted = true};
    return p;
  };
  // The answered proposal and the criterion query below share c1. The two open ones share the task
  // id "t", but only the first is about filing a task.
  ini.proposals = {
      proposal("answered", ProposedChange{ProposedChange::Criterion{.from = c1, .to = std::nullopt}}, true),
      proposal("open1", ProposedChange{ProposedChange::File{.task_id = "t", .title = " Add Docs ", .description = std::nullopt, .likelihood_percent = 80, .model_choice = std::nullopt}},
               false),
      proposal("open2", ProposedChange{ProposedChange::Cancel{.task_id = "t"}}, false),
  };
  const auto open = ini.open_proposals();
  // The answered proposal is left out, and the other two keep the order in which they are stored.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0]->id, "open1");
  EXPECT_EQ(open[1]->id, "open2");
  // Only an answered proposal corrects lint: nothing waits.
  EXPECT_FALSE(ini.awaits_criterion_correction(c1));
  // The same change as in the answered proposal, now open. This one addition turns the query from
  // false to true, so it is the open state that decides.
  ini.proposals.push_back(proposal("open3", ProposedChange{ProposedChange::Criterion{.from = c1, .to = std::nullopt}}, false));
  EXPECT_TRUE(ini.awaits_criterion_correction(c1));
  // The title " Add Docs " is matched trimmed and without case. The task id has to match as well,
  // so "u" fails, and the whole title counts, so "add doc" is not enough.
  EXPECT_TRUE(ini.awaits_filing("t", "add docs"));
  EXPECT_FALSE(ini.awaits_filing("u", "add docs"));
  EXPECT_FALSE(ini.awaits_filing("t", "add doc"));
}

TEST(InitiativeQueries, DerivedNames) {
  Initiative ini;
  ini.id = "abc";
  ini.name = "Fast Search!";
  // The name is built from the prefix, the project key in lower case, the word initiative, the
  // name as a slug and a short suffix. In the slug the blank becomes a hyphen and the exclamation
  // mark disappears.
  EXPECT_EQ(initiative_branch_name_under("calvorine/", "VOQ", ini), "calvorine/voq-initiative-fast-search-41574b");
  ini.name = "日本語";
  // Nothing of this name can go into a slug, so a fixed word takes its place. The suffix is
  // unchanged although the name is different: it does not depend on the name, and it still tells
  // such initiatives apart.
  EXPECT_EQ(initiative_branch_name_under("calvorine/", "VOQ", ini), "calvorine/voq-initiative-initiative-41574b");
  ini.id = "";
  // With an empty id the suffix is different, which shows that it follows the id. An empty prefix
  // is simply left out, with no separator in front.
  EXPECT_EQ(initiative_branch_name_under("", "K", ini), "k-initiative-initiative-222325");
  ini.branch = "pinned/one";
  // A stored branch is returned as it is, without prefix, key or suffix, so a later change of name
  // does not move an initiative off its branch.
  EXPECT_EQ(initiative_branch_name_under("calvorine/", "VOQ", ini), "pinned/one");
  // Pins the exact key for this pair of ids. A change in how it is derived would give existing
  // initiatives a different workspace key.
  EXPECT_EQ(initiative_workspace_key("p1", "abc"), "initiative-4b054f80980fc5a1");
}

}  // namespace
}  // namespace calvorine_core::domain
