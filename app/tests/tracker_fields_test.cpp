// Issue fields: the field mapping's name matching and priority translation, the JSON forms of the
// mapping and of an issue's field values, and GitHub's issue fields through a scripted gh first on
// PATH (the catalogue cache, import taking priority and due date, promotion writing them).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_gh.h"
#include "registry/tracker.h"
#include "task_commands_fixture.h"
#include "tracker_records/fields.h"
#include "tracker_github/github.h"
#include "tracker_github/github_fields.h"

namespace calvorine_test {
namespace {

namespace tf = calvorine_lib::tracker::fields;
namespace gf = calvorine_lib::github::fields;
using calvorine_core::domain::Priority;
using Args = std::vector<std::string>;

// ---- Names and priorities ----

TEST(TrackerFieldNames, NormalizeDropsBlanksDashesUnderscoresAndLowersFully) {
  // Blanks, dashes and underscores go, and other punctuation stays, so "P/1 #2" loses just its
  // space and becomes "p/1#2". In the last but one row the expected text is two adjacent literals
  // because a hex escape takes in as many hex digits as follow, and "\xffa" would be read as one
  // escape.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Due_Date ", "duedate"},
      {"due-date", "duedate"},
      {"DUE_DATE", "duedate"},
      {"DueDate", "duedate"},
      {"Prio.rity", "prio.rity"},
      {"P/1 #2", "p/1#2"},
      {"\u00a0P\u2003 1\u3000\u2028", "p1"},
      {"\u00c4RGER", "\u00e4rger"},
      {"\u0130x", "i\u0307x"},             // full mapping: one character becomes two
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},  // each character on its own: no final sigma
      {"\xff-A", "\xff" "a"},             // a stray byte passes through
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tf::normalize(in), want) << in;
}

// Two names match when their normalised forms are equal and not empty. "Due date" and "DUE-DATE"
// both become "duedate" and match, while "---" and "" both become "" and still do not. Without the
// emptiness rule, a mapping whose field name was left blank would bind to a field whose name
// normalises to nothing.
TEST(TrackerFieldNames, SameFieldNeedsANonEmptyConfiguredName) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"Due date", "due_date", true}, {"Due date", "DUE-DATE", true}, {"", "", false},
      {"---", "", false},             {" ", "\t", false},             {"Priority", "Prio", false},
      {"", "Priority", false},
  };
  for (const auto& [a, b, want] : cases) EXPECT_EQ(tf::same_field(a, b), want) << "'" << a << "' vs '" << b << "'";
}

// The lookup first seeks an option equal, after normalising, to the name the mapping gives the
// level, and then tries the level's synonyms, leaving out options the mapping gives to another
// level. The result is the option's own spelling, not the mapping's. Priority none never has an
// option here, even when the list is full.
TEST(TrackerFieldPriorities, OptionForPriorityPrefersTheMappingThenUntakenSynonyms) {
  // Assigning priority_options replaces all four default names, so high, medium and low have no
  // mapped name here and can match by synonym alone.
  tf::FieldMapping only_urgent;
  only_urgent.priority_options = {{"urgent", "P1"}};
  // "hi-gh" normalises to "high", which both "HI_GH" and "High" also do. The first match in option
  // order wins, so "HI_GH" is expected; "Highest" comes earlier but normalises to something else.
  tf::FieldMapping hyphen;
  hyphen.priority_options = {{"high", "hi-gh"}};
  struct Case {
    tf::FieldMapping mapping;
    Args options;
    Priority p;
    std::optional<std::string> want;
  };
  // A default-constructed mapping already holds the default names (Urgent, High, Medium, Low).
  // None of them is in p_levels, so those rows exercise the synonyms: urgent finds "P0" and low
  // finds "P3".
  const tf::FieldMapping d;
  const Args p_levels{"P0", "P1", "P2", "P3"};
  // Nothing in this list is a name or synonym for high, so that level gets no option and does not
  // slide to a neighbouring one.
  const Args words{"Critical", "Normal", "Lowest"};
  const std::vector<Case> cases{
      {d, p_levels, Priority::Urgent, "P0"},       {d, p_levels, Priority::High, "P1"},
      {d, p_levels, Priority::Medium, "P2"},       {d, p_levels, Priority::Low, "P3"},
      {d, p_levels, Priority::None, std::nullopt}, {d, words, Priority::Urgent, "Critical"},
      {d, words, Priority::Medium, "Normal"},      {d, words, Priority::Low, "Lowest"},
      {d, words, Priority::High, std::nullopt},
      // urgent takes "P1", so high may not fall back on its synonym "p1".
      {only_urgent, {"P1", "P2"}, Priority::Urgent, "P1"}, {only_urgent, {"P1", "P2"}, Priority::Medium, "P2"},
      {only_urgent, {"P1", "P2"}, Priority::High, std::nullopt},
      {d, {"Urgent", "urgent"}, Priority::Urgent, "Urgent"},
      {hyphen, {"Highest", "HI_GH", "High"}, Priority::High, "HI_GH"},
      {d, {}, Priority::Urgent, std::nullopt},
  };
  // The cases carry no label, so the index is what identifies a failing row.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.mapping.option_for_priority(c.p, c.options), c.want) << "case " << i;
  }
}

// This is the reverse direction, from an option's text to a level. The text is normalised first,
// so "P-2" becomes "p2" and gives medium. Blank text, unknown words such as "Blocker" and the word
// "none" give no level, which callers must keep apart from Priority::None.
TEST(TrackerFieldPriorities, PriorityFromOptionTakesTheMappingThenSynonyms) {
  tf::FieldMapping top;
  // "Normal" is a synonym of medium under the default mapping, as the " Normal " row shows, but
  // here it is assigned to low, so the "normal" row proves that the mapping is asked first.
  top.priority_options = {{"urgent", "Top"}, {"high", "Top"}, {"low", "Normal"}};
  const tf::FieldMapping d;
  const std::vector<std::tuple<tf::FieldMapping, std::string, std::optional<Priority>>> cases{
      {d, "Highest", Priority::Urgent}, {d, "P-2", Priority::Medium},  {d, " Normal ", Priority::Medium},
      {d, "HIGH", Priority::High},      {d, "p3", Priority::Low},      {d, "now", Priority::Urgent},
      {d, "Blocker", std::nullopt},     {d, "", std::nullopt},         {d, " \t", std::nullopt},
      {d, "none", std::nullopt},
      // Two levels on one option resolve to the higher; the mapping wins over the synonyms.
      {top, "top", Priority::Urgent},   {top, "normal", Priority::Low},
  };
  for (const auto& [mapping, option, want] : cases) EXPECT_EQ(mapping.priority_from_option(option), want) << option;
}

// ---- JSON forms ----

TEST(TrackerFieldJson, FieldMappingKeysDefaultOneByOne) {
  // Text output keeps the fields in a fixed order, while the option map inside comes out sorted by
  // key. The comparison is of exact text, so reordering the members in the writer would fail here.
  const std::string full =
      R"({"priorityField":"Priority","priorityOptions":{"high":"High","low":"Low","medium":"Medium","urgent":"Urgent"},)"
      R"("dueDateField":"Due date"})";
  EXPECT_EQ(json::to_text(tf::FieldMapping::defaults()), full);
  EXPECT_EQ(json::to_text(tf::FieldMapping::defaults()), json::to_text(*json::from_text<tf::FieldMapping>(full)));
  // The connection's stored default mapping carries the same field mapping.
  EXPECT_EQ(tf::of_tracker_mapping(calvorine_lib::store::tracker::default_mapping()), tf::FieldMapping{});

  // An empty object, an empty array and an object with just an unknown key all read as the full
  // default. Missing fields and unknown keys are therefore not errors, which lets older or newer
  // stored mappings load.
  for (const std::string text : {"{}", "[]", R"({"other":1})"}) {
    auto read = json::from_text<tf::FieldMapping>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().display();
    EXPECT_EQ(*read, tf::FieldMapping{}) << text;
  }
  // Each key falls back by itself: giving the due date name leaves the priority field and its
  // options at their defaults.
  auto only_due = json::from_text<tf::FieldMapping>(R"({"dueDateField":"Deadline"})");
  ASSERT_TRUE(only_due);
  EXPECT_EQ(only_due->priority_field, "Priority");
  EXPECT_EQ(only_due->priority_options, tf::priority_options_default());
  EXPECT_EQ(only_due->due_date_field, "Deadline");

  // The array form fills the fields in order and may stop early, so the third field stays "Due
  // date". The option map that is given replaces the default map whole: only "low" remains, and
  // nothing is merged in for the other levels.
  auto by_position = json::from_text<tf::FieldMapping>(R"(["Prio",{"low":"Meh"}])");
  ASSERT_TRUE(by_position) << by_position.error().display();
  EXPECT_EQ(by_position->priority_field, "Prio");
  EXPECT_EQ(by_position->priority_options, (json::StringMap{{"low", "Meh"}}));
  EXPECT_EQ(by_position->due_date_field, "Due date");

  // Leniency ends at these inputs: a key given twice, more array elements than the three fields, a
  // value that is neither object nor array, and an option name that is not a string.
  const std::vector<std::pair<std::string, std::string>> refused{
      {R"({"priorityField":"A","priorityField":"B"})", "duplicate field `priorityField`"},
      {R"(["a",{},"b","c"])", "trailing"},
      {"7", "expected struct FieldMapping"},
      {R"({"priorityOptions":{"low":3}})", "invalid type"},
  };
  for (const auto& [text, want] : refused) {
    auto read = json::from_text<tf::FieldMapping>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().display().find(want), std::string::npos) << text << ": " << read.error().display();
  }

  // Taken from a connection's mapping by key or by position; a missing or broken one is the default.
  auto named = *json::parse(R"({"entries":{},"fields":{"priorityField":"Level"}})");
  EXPECT_EQ(tf::of_tracker_mapping(named).priority_field, "Level");
  // In the array form of a connection's mapping the fields are the second element, and that
  // element may itself be positional, so ["Level"] sets priority_field.
  auto positional = *json::parse(R"([{},["Level"],[]])");
  EXPECT_EQ(tf::of_tracker_mapping(positional).priority_field, "Level");
  // Unlike the direct read above, which reports an error, a broken "fields" value is replaced by
  // the default without one.
  EXPECT_EQ(tf::of_tracker_mapping(*json::parse(R"({"fields":3})")), tf::FieldMapping{});
  EXPECT_EQ(tf::of_tracker_mapping(*json::parse(R"({"entries":{}})")), tf::FieldMapping{});
}

// A carried field has three states that must not be merged: absent means nothing is known about
// it, empty means the field is known to have no value, and the third holds a value. A new
// RemoteFields starts with both fields absent.
TEST(TrackerFieldJson, CarriedAndRemoteFields) {
  tf::RemoteFields f;
  EXPECT_TRUE(f.priority.is_absent());
  EXPECT_TRUE(f.due_date.is_absent());
  // The two states without a payload are written as bare strings, and a value as an object with
  // the single key "value".
  EXPECT_EQ(json::to_text(f), R"({"priority":"absent","dueDate":"absent"})");
  f.priority = tf::Carried<Priority>::of(Priority::Urgent);
  f.due_date = tf::Carried<std::string>::of_empty();
  EXPECT_EQ(json::to_text(f), R"({"priority":{"value":"urgent"},"dueDate":"empty"})");
  // Going through a json value sorts the keys, so "dueDate" comes first, whereas direct text
  // output puts "priority" first. Comparisons of stored snapshots further down rely on the sorted
  // form.
  EXPECT_EQ(json::to_text(to_value(f)), R"({"dueDate":"empty","priority":{"value":"urgent"}})");
  EXPECT_EQ(*json::from_text<tf::RemoteFields>(json::to_text(f)), f);

  // Input is wider than output: a state without payload may also be written as an object whose
  // value is null, the pair may be an array in the order priority, due date, and unknown keys are
  // skipped.
  const std::vector<std::pair<std::string, tf::RemoteFields>> read{
      {"{}", {}},
      {"[]", {}},
      {R"({"priority":{"empty":null},"dueDate":{"absent":null}})", {tf::Carried<Priority>::of_empty(), {}}},
      {R"([{"value":"low"},{"value":"2024-05-01"}])",
       {tf::Carried<Priority>::of(Priority::Low), tf::Carried<std::string>::of("2024-05-01")}},
      {R"({"dueDate":"empty","x":1})", {{}, tf::Carried<std::string>::of_empty()}},
  };
  for (const auto& [text, want] : read) {
    auto got = json::from_text<tf::RemoteFields>(text);
    ASSERT_TRUE(got) << text << ": " << got.error().display();
    EXPECT_EQ(*got, want) << text;
    // Reading from a value agrees with reading from text.
    EXPECT_EQ(*json::from_value<tf::RemoteFields>(*json::parse(text)), want) << text;
  }

  // The state names are strict even though the outer object is lenient. A bare "value" has no
  // payload, {"empty":1} has one it may not have, and {} names no state at all.
  const std::vector<std::pair<std::string, std::string>> refused{
      {R"({"priority":"value"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"priority":"later"})", "unknown variant `later`, expected one of `absent`, `empty`, `value`"},
      {R"({"priority":{"value":"huge"}})", "unknown variant `huge`"},
      {R"({"priority":{"empty":1}})", "invalid type: integer `1`"},
      {R"({"priority":{}})", "expected map with a single key"},
      {R"({"dueDate":{"value":5}})", "invalid type: integer `5`"},
      {R"({"dueDate":"empty","dueDate":"empty"})", "duplicate field `dueDate`"},
      {R"(["absent","absent","absent"])", "trailing"},
      {"true", "expected struct RemoteFields"},
  };
  for (const auto& [text, want] : refused) {
    auto got = json::from_text<tf::RemoteFields>(text);
    ASSERT_FALSE(got) << text;
    EXPECT_NE(got.error().display().find(want), std::string::npos) << text << ": " << got.error().display();
  }
}

// ---- GitHub: pure parts ----

TEST(GithubIssueFields, SplitRepo) {
  using Split = std::pair<std::string, std::string>;
  EXPECT_EQ(*gf::split_repo("  acme/app \n"), (Split{"acme", "app"}));
  // The split is at the first slash and the rest is kept whole as the name, so "acme/app/extra"
  // gives "acme" and "app/extra".
  EXPECT_EQ(*gf::split_repo("acme/app/extra"), (Split{"acme", "app/extra"}));
  // Either half being empty or blank refuses the name. The message quotes the input as given, with
  // its blanks, so it is compared with the untrimmed text.
  for (const std::string bad : {"acme", " /app", "acme/ ", "", "/"}) {
    auto r = gf::split_repo(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "`" + bad + "` is not an owner/repo");
  }
}

TEST(GithubIssueFields, NodesKeepOnlyTypedNamedFieldsAndValues) {
  auto field = [](const std::string& text) { return gf::field_from_node(*json::parse(text)); };
  // Options need a string id and a string name, so the one with id 2 and the one without an id are
  // dropped. Empty strings do pass for an option, which is why "" is in the expected names,
  // although an empty id or blank name drops a whole field.
  auto select = field(R"({"__typename":"IssueFieldSingleSelect","id":"F1","name":" Priority ",)"
                      R"("options":[{"id":"O1","name":"High"},{"id":2,"name":"x"},{"name":"y"},{"id":"","name":""}]})");
  ASSERT_TRUE(select);
  EXPECT_EQ(select->name, " Priority ");  // kept as GitHub wrote it
  EXPECT_EQ(select->kind, gf::IssueFieldKind::SingleSelect);
  EXPECT_EQ(select->option_names(), (Args{"High", ""}));
  // A single-select node without an "options" key is still a field, with an empty option list.
  auto bare = field(R"({"__typename":"IssueFieldSingleSelect","id":"F2","name":"Level"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->options.empty());
  EXPECT_EQ(field(R"({"__typename":"IssueFieldDate","id":"F3","name":"Due"})")->kind, gf::IssueFieldKind::Date);
  // The reasons for dropping, in order: a kind that is not handled, an empty id, a blank name, a
  // missing id, a missing type name, and JSON that is not an object.
  for (const std::string dropped :
       {R"({"__typename":"IssueFieldText","id":"F","name":"Notes"})", R"({"__typename":"IssueFieldDate","id":"","name":"Due"})",
        R"({"__typename":"IssueFieldDate","id":"F","name":"  "})", R"({"__typename":"IssueFieldDate","name":"Due"})",
        R"({"id":"F","name":"Due"})", "3"}) {
    EXPECT_FALSE(field(dropped)) << dropped;
  }

  // A value's field name and text are both trimmed, " Due " becoming "Due", while a catalogue
  // field above keeps its blanks. The two sides can therefore differ in spelling and have to be
  // compared through normalised names.
  auto value = [](const std::string& text) { return gf::value_from_node(*json::parse(text)); };
  EXPECT_EQ(value(R"({"__typename":"IssueFieldDateValue","value":" 2024-05-01 ","field":{"name":" Due "}})"),
            (gf::FieldValue{"Due", "2024-05-01", gf::IssueFieldKind::Date}));
  EXPECT_EQ(value(R"({"__typename":"IssueFieldSingleSelectValue","value":"High","field":{"name":"Priority"}})")->kind,
            gf::IssueFieldKind::SingleSelect);
  // A blank value counts as no value, so the node is dropped and not returned with empty text. A
  // missing or blank field name and an unhandled value kind are dropped as well.
  for (const std::string dropped :
       {R"({"__typename":"IssueFieldDateValue","value":"  ","field":{"name":"Due"}})",
        R"({"__typename":"IssueFieldDateValue","value":"2024-05-01","field":{}})",
        R"({"__typename":"IssueFieldDateValue","value":"2024-05-01","field":{"name":" "}})",
        R"({"__typename":"IssueFieldTextValue","value":"x","field":{"name":"Due"}})"}) {
    EXPECT_FALSE(value(dropped)) << dropped;
  }
}

// ---- GitHub through a scripted gh ----

const std::string kCatalogQuery =
    "query=\nquery($owner:String!,$name:String!){\n  repository(owner:$owner,name:$name){\n    viewerCanSeeIssueFields\n"
    "    issueFields(first:50){\n      nodes{\n        __typename\n"
    "        ... on IssueFieldSingleSelect { id name options { id name } }\n"
    "        ... on IssueFieldDate { id name }\n      }\n    }\n  }\n}";
// The tests compare this with the exact word handed to gh, including the "query=" prefix and the
// line breaks, so any change to the query's layout in the client needs the same change here. The
// scripted gh recognises it by the substring "issueFieldValues".
const std::string kValuesQuery =
    "query=\nquery($owner:String!,$name:String!,$number:Int!){\n  repository(owner:$owner,name:$name){\n"
    "    issue(number:$number){\n      id\n      viewerCanSetFields\n      issueFieldValues(first:50){\n"
    "        nodes{\n          __typename\n          ... on IssueFieldSingleSelectValue {\n            value\n"
    "            field { ... on IssueFieldSingleSelect { name } }\n          }\n"
    "          ... on IssueFieldDateValue {\n            value\n            field { ... on IssueFieldDate { name } }\n"
    "          }\n        }\n      }\n    }\n  }\n}";

// A text field named like the priority field comes first: only a single-select one may bind.
const std::string kCatalog =
    R"({"data":{"repository":{"viewerCanSeeIssueFields":null,"issueFields":{"nodes":[)"
    R"({"__typename":"IssueFieldText","id":"F_T","name":"Priority"},)"
    R"({"__typename":"IssueFieldSingleSelect","id":"F_PRI","name":"priority","options":[)"
    R"({"id":"O_U","name":"Urgent"},{"id":"O_H","name":" high "},{"id":"O_M","name":"Medium"},{"id":"O_L","name":"Low"}]},)"
    R"({"__typename":"IssueFieldDate","id":"F_DUE","name":"Due Date"}]}}}})";

// Builds the answer to the values query; an empty argument leaves that field's node out, which
// stands for a field with no value. The names "PRIORITY" and "due date" differ in case from both
// the catalogue and the mapping, so a match shows that names are normalised.
std::string values_json(const std::string& priority, const std::string& due) {
  std::string nodes;
  if (!priority.empty()) {
    nodes += R"({"__typename":"IssueFieldSingleSelectValue","value":)" + json::to_text(priority) +
             R"(,"field":{"name":"PRIORITY"}})";
  }
  if (!due.empty()) {
    // The comma goes in only when a priority node precedes, so a due date by itself still gives
    // valid JSON.
    nodes += std::string(nodes.empty() ? "" : ",") + R"({"__typename":"IssueFieldDateValue","value":)" +
             json::to_text(due) + R"(,"field":{"name":"due date"}})";
  }
  // The node id is the same whichever issue number was asked for, so mutations in the tests carry
  // issueId=I_7 even for issue 42.
  return R"({"data":{"repository":{"issue":{"id":"I_7","viewerCanSetFields":true,"issueFieldValues":{"nodes":[)" +
         nodes + "]}}}}}";
}

// Puts a scripted gh in front of the tracker commands and records each call to it. The script
// chooses its answer from files in its directory, so a test changes the answer by writing a file
// with canned() and makes a call fail by creating catalog_fail, values_fail or set_fail.
// Expectations are then made on the recorded words, the stored snapshot and the task.
class GithubIssueFieldsGh : public TaskCommandsTest {
 protected:
  // The base SetUp has to run first because the fake is created under dir_. In the script the
  // query is the fourth word, after "api graphql -f", and that is what the inner case matches. Any
  // other gh command exits with 3, so an unplanned call shows up as a failure.
  void SetUp() override {
    TaskCommandsTest::SetUp();
    gh_.emplace(dir_ / "bin");
    bin_ = gh_->dir();
    // Every call's words go to words.log exactly (the queries span lines); files steer the answers.
    gh_->script(
        "for a in \"$@\"; do printf '%s\\036' \"$a\"; done >> \"$D/words.log\"; printf '\\035' >> \"$D/words.log\"\n"
        "case \"$1 $2\" in\n"
        "  'api graphql') case \"$4\" in\n"
        "    *viewerCanSeeIssueFields*) if [ -e \"$D/catalog_fail\" ]; then echo 'HTTP 502: Bad Gateway' >&2; exit 1; fi;"
        " cat \"$D/catalog.json\" ;;\n"
        "    *issueFieldValues*) if [ -e \"$D/values_fail\" ]; then echo 'HTTP 500' >&2; exit 1; fi;"
        " cat \"$D/values.json\" ;;\n"
        "    *mutation*) if [ -e \"$D/set_fail\" ]; then echo 'HTTP 422: bad field' >&2; exit 1; fi;"
        " echo '{\"data\":{}}' ;;\n"
        "    esac ;;\n"
        "  'issue view') cat \"$D/view_$3.json\" ;;\n"
        "  'issue create') cat \"$D/create.txt\" ;;\n"
        "  'label list') echo '[]' ;;\n"
        "  *) echo \"unexpected $1 $2\" >&2; exit 3 ;;\n"
        "esac\n");
    // These are starting answers; a test may overwrite either file at any time, since the script
    // reads it anew on each call.
    gh_->canned("catalog.json", kCatalog);
    gh_->canned("values.json", values_json(" high ", " 2024-05-01 "));
  }
  // Undoes SetUp in reverse: the fake lives under dir_, so it goes before the base fixture is torn
  // down.
  void TearDown() override {
    gh_.reset();
    TaskCommandsTest::TearDown();
  }

  // Rebuilds the calls from the log, where \036 ends a word and \035 ends a call. The text
  // api\036graphql\036\035 gives one call of two words. Control characters are used as ends
  // because the queries contain spaces and line breaks. If gh was never run there is no log, the
  // read yields no text and the result is empty.
  std::vector<Args> words() const {
    std::ifstream in(bin_ / "words.log");
    std::stringstream all;
    all << in.rdbuf();
    std::vector<Args> out;
    std::string text = all.str();
    std::size_t at = 0;
    // The step moves at past the separator before searching again; the other order would find the
    // same separator forever.
    for (auto end = text.find('\035', at); end != std::string::npos; at = end + 1, end = text.find('\035', at)) {
      Args call;
      const std::string one = text.substr(at, end - at);
      // Since a word is closed by its separator and not merely divided by it, an empty argument is
      // kept as an empty word and no extra word appears at the end.
      for (std::size_t w = 0, sep = one.find('\036'); sep != std::string::npos; w = sep + 1, sep = one.find('\036', w)) {
        call.push_back(one.substr(w, sep - w));
      }
      out.push_back(std::move(call));
    }
    return out;
  }
  // Leaves out calls such as "issue view" and "issue create", so that counts cover the catalogue,
  // values and mutation requests alone.
  std::vector<Args> graphql_calls() const {
    std::vector<Args> out;
    for (auto& c : words()) {
      if (c.size() > 1 && c[0] == "api" && c[1] == "graphql") out.push_back(c);
    }
    return out;
  }
  // The script appends to the log and creates it again when needed, and removing a log that does
  // not exist is no error.
  void forget_calls() { std::filesystem::remove(bin_ / "words.log"); }
  // A failed ASSERT here leaves just this helper, not the calling test, which goes on with the
  // tracker unconnected.
  void connect(const std::string& ref) {
    auto s = calvorine_lib::store::tracker::TrackerSettings::new_for(ref);
    auto r = calvorine_lib::store::tracker::set_settings(reg_->connection(), project_, s);
    ASSERT_TRUE(r) << r.error().display();
  }
  // Labels and body are empty, so a priority or due date seen on an accepted task has to come from
  // the issue's field values.
  static std::string issue_json(int n, const std::string& owner_repo) {
    return "{\"number\":" + std::to_string(n) + ",\"title\":\"Issue " + std::to_string(n) +
           "\",\"body\":\"\",\"url\":\"https://github.com/" + owner_repo + "/issues/" + std::to_string(n) +
           "\",\"state\":\"OPEN\",\"labels\":[],\"assignees\":[],\"author\":{\"login\":\"ann\"},"
           "\"createdAt\":\"2024-01-02T03:04:05Z\",\"updatedAt\":\"2024-01-03T00:00:00Z\",\"comments\":[]}";
  }
  std::string snapshot_fields(const std::string& task) {
    auto snap = calvorine_lib::store::tracker::get_snapshot(reg_->connection(), project_, task);
    if (!snap || !*snap || (*snap)->find("fields") == nullptr) return "<none>";
    return json::to_text(*(*snap)->find("fields"));
  }

  // Optional because the fake needs dir_, which is ready only once the base SetUp has run.
  std::optional<FakeGh> gh_;
  std::filesystem::path bin_;
};

// The tests in this fixture each use a repository name of their own, so a catalogue cached for one
// cannot answer for another.
TEST_F(GithubIssueFieldsGh, TheCatalogueIsReadOnceAndKeptForTenMinutes) {
  auto client = calvorine_lib::github::GithubClient::create("acme/cache");
  ASSERT_TRUE(client) << client.error();
  // The scripted answer has three nodes, but the text field is dropped, leaving two in GitHub's
  // order. The null viewerCanSeeIssueFields does not hide them.
  const auto first = gf::catalog(*client);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].id, "F_PRI");
  EXPECT_EQ(first[0].option_names(), (Args{"Urgent", " high ", "Medium", "Low"}));
  EXPECT_EQ(first[1], (gf::IssueField{"F_DUE", "Due Date", gf::IssueFieldKind::Date, {}}));
  EXPECT_EQ(words(), (std::vector<Args>{{"api", "graphql", "-f", kCatalogQuery, "-f", "owner=acme", "-f", "name=cache"}}));

  // Taken after the first read, so the cached entry is at least as old as this point. At 599
  // seconds it is still within the 600 unless a whole second passed in between, and at 601 it is
  // surely past them. Passing the time in avoids waiting.
  const auto stored = std::chrono::steady_clock::now();
  EXPECT_EQ(gf::catalog(*client), first);
  EXPECT_EQ(gf::catalog(*client, stored + std::chrono::seconds(599)), first);
  EXPECT_EQ(words().size(), 1u);
  // Stale: read again, and the new answer replaces the old one.
  gh_->canned("catalog.json", R"({"data":{"repository":{"viewerCanSeeIssueFields":false,"issueFields":{"nodes":[)"
                              R"({"__typename":"IssueFieldDate","id":"F_DUE","name":"Due Date"}]}}}})");
  // The new answer still lists a date field, but viewerCanSeeIssueFields is false, and that alone
  // makes the catalogue empty.
  EXPECT_TRUE(gf::catalog(*client, stored + std::chrono::seconds(601)).empty());
  EXPECT_EQ(words().size(), 2u);
  // 99 seconds after the second read the empty result is served from the cache: empty counts as an
  // answer and not as a miss.
  EXPECT_TRUE(gf::catalog(*client, stored + std::chrono::seconds(700)).empty());
  EXPECT_EQ(words().size(), 2u);
}

TEST_F(GithubIssueFieldsGh, AFailingCatalogueIsLoggedCachedEmptyAndFailsNoImport) {
  connect("github:acme/broken");
  gh_->canned("catalog_fail", "");
  gh_->canned("view_3.json", issue_json(3, "acme/broken"));
  gh_->canned("view_4.json", issue_json(4, "acme/broken"));
  testing::internal::CaptureStderr();
  auto task = ok("accept_tracker_offer", "{" + P() + ",\"key\":\"3\"}");
  const std::string err = testing::internal::GetCapturedStderr();
  // The failure names gh's whole call (the query among its words) and gh's own reason.
  EXPECT_NE(err.find("tracker: could not read the issue fields of acme/broken: gh api graphql -f query="), std::string::npos)
      << err;
  EXPECT_NE(err.find("-f owner=acme -f name=broken failed: HTTP 502: Bad Gateway\n"), std::string::npos) << err;
  EXPECT_EQ(task.find("priority")->as_string(), "none");
  // Both are absent and not empty: with no catalogue nothing is known about the fields, and
  // calling them empty would claim they were seen without a value.
  EXPECT_EQ(snapshot_fields(task.find("id")->as_string()), R"({"dueDate":"absent","priority":"absent"})");
  // No field bound: the issue's values are not asked for, and the empty catalogue is kept.
  EXPECT_EQ(graphql_calls().size(), 1u);
  ok("accept_tracker_offer", "{" + P() + ",\"key\":\"4\"}");
  // The second import makes no further graphql call, so a failed read is not retried for each
  // issue while the cached entry lasts.
  EXPECT_EQ(graphql_calls().size(), 1u);
}

TEST_F(GithubIssueFieldsGh, AnAcceptedOfferTakesPriorityAndDueDateFromTheIssueFields) {
  connect("github:acme/accept");
  struct Case {
    int number;
    std::string values;
    std::string priority;                 // the task's
    std::optional<std::string> due_date;  // the task's
    std::string snapshot;
  };
  const std::vector<Case> cases{
      {7, values_json(" high ", " 2024-05-01 "), "high", "2024-05-01",
       R"({"dueDate":{"value":"2024-05-01"},"priority":{"value":"high"}})"},
      // An option that names no level is not known; a field without a value is empty.
      {8, values_json("Blocker", ""), "none", std::nullopt, R"({"dueDate":"empty","priority":"absent"})"},
      {9, values_json("P0", ""), "urgent", std::nullopt, R"({"dueDate":"empty","priority":{"value":"urgent"}})"},
  };
  // Each round uses its own issue number and clears the log, while values.json is overwritten. The
  // repository stays the same, so the catalogue from the first round serves the later ones.
  for (const auto& c : cases) {
    gh_->canned("view_" + std::to_string(c.number) + ".json", issue_json(c.number, "acme/accept"));
    gh_->canned("values.json", c.values);
    forget_calls();
    auto task = ok("accept_tracker_offer", "{" + P() + ",\"key\":\"" + std::to_string(c.number) + "\"}");
    EXPECT_EQ(task.find("priority")->as_string(), c.priority) << c.number;
    // The due date may be missing or present as something other than a string; both count as no
    // due date.
    const json::Value* due = task.find("dueDate");
    EXPECT_EQ(due && due->is_string() ? std::optional<std::string>(due->as_string()) : std::nullopt, c.due_date)
        << c.number;
    const std::string id = task.find("id")->as_string();
    EXPECT_EQ(snapshot_fields(id), c.snapshot) << c.number;
    const auto types = event_types(id);
    // An event is expected only where the import set something. "Blocker" names no level, so the
    // priority stays none and no event is written for it.
    EXPECT_EQ(std::count(types.begin(), types.end(), "priority_changed"), c.priority == "none" ? 0 : 1) << c.number;
    EXPECT_EQ(std::count(types.begin(), types.end(), "due_date_changed"), c.due_date ? 1 : 0) << c.number;
    // The number goes as a typed variable, every other value as a raw one, never into the query.
    const auto calls = graphql_calls();
    ASSERT_FALSE(calls.empty());
    // The last call is compared because the first round also reads the catalogue before the
    // values. gh's -F turns the number into a JSON integer, which the query's Int! needs; -f would
    // send a string.
    EXPECT_EQ(calls.back(), (Args{"api", "graphql", "-f", kValuesQuery, "-f", "owner=acme", "-f", "name=accept", "-F",
                                  "number=" + std::to_string(c.number)}));
  }
}

TEST_F(GithubIssueFieldsGh, PromotionWritesPriorityAndDueDateIntoTheNewIssue) {
  connect("github:acme/promote");
  gh_->canned("create.txt", "https://github.com/acme/promote/issues/42\n");
  gh_->canned("view_42.json", issue_json(42, "acme/promote"));
  const std::string t = new_task("Ship it");
  ok("set_priority", "{" + PT(t) + ",\"priority\":\"high\"}");
  ok("set_due_date", "{" + PT(t) + ",\"dueDate\":\"2026-09-12\"}");
  ASSERT_EQ(ok("promote_task", "{" + PT(t) + "}").find("kind")->as_string(), "promoted");
  std::vector<Args> mutations;
  for (auto& c : graphql_calls()) {
    // Word 3 is the query, after "api", "graphql" and "-f"; its opening tells a mutation from the
    // catalogue and values reads.
    if (c.at(3).starts_with("query=\nmutation(")) mutations.push_back(c);
  }
  ASSERT_EQ(mutations.size(), 2u);
  // The option is matched trimmed and ignoring case (" high "); its id and the date go as variables.
  EXPECT_EQ(Args(mutations[0].begin() + 4, mutations[0].end()),
            (Args{"-f", "issueId=I_7", "-f", "fieldId=F_PRI", "-f", "optionId=O_H"}));
  EXPECT_NE(mutations[0][3].find("singleSelectOptionId:$optionId"), std::string::npos);
  EXPECT_EQ(Args(mutations[1].begin() + 4, mutations[1].end()),
            (Args{"-f", "issueId=I_7", "-f", "fieldId=F_DUE", "-f", "dateValue=2026-09-12"}));
  EXPECT_NE(mutations[1][3].find("dateValue:$dateValue"), std::string::npos);
  // The snapshot holds the fields as read back from the new issue.
  EXPECT_EQ(snapshot_fields(t), R"({"dueDate":{"value":"2024-05-01"},"priority":{"value":"high"}})");

  // Fields the new issue does not take are logged; the issue stays opened and linked.
  gh_->canned("set_fail", "");
  // A second task is needed because the first is already linked to an issue. Reading the fields
  // still works this time; just the mutation fails.
  const std::string u = new_task("Ship that");
  ok("set_priority", "{" + PT(u) + ",\"priority\":\"low\"}");
  testing::internal::CaptureStderr();
  auto out = ok("promote_task", "{" + PT(u) + "}");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("kind")->as_string(), "promoted");
  EXPECT_NE(err.find("tracker: opened issue 42 but could not set its fields: gh api graphql -f query="), std::string::npos)
      << err;
  EXPECT_NE(err.find(" failed: HTTP 422: bad field\n"), std::string::npos) << err;
}

TEST_F(GithubIssueFieldsGh, WritingFieldsClearsNoneAndBlankAndStopsAtTheFirstFailure) {
  auto client = calvorine_lib::github::GithubClient::create("acme/write");
  ASSERT_TRUE(client);
  const tf::FieldMapping mapping;
  // Drops the first four words, which are the command and the query, and keeps the variables. The
  // log is read again on each use, so the result covers the calls since the last forget_calls().
  auto mutation_tails = [&] {
    std::vector<Args> out;
    for (auto& c : graphql_calls()) {
      if (c.at(3).starts_with("query=\nmutation(")) out.emplace_back(c.begin() + 4, c.end());
    }
    return out;
  };
  // Priority none and a blank date clear their fields.
  ASSERT_TRUE(gf::write_fields(*client, mapping, 7, {Priority::None, std::optional<std::string>("  ")}));
  // Clearing sends the issue and field ids with no value variable at all, not an empty string.
  EXPECT_EQ(mutation_tails(), (std::vector<Args>{{"-f", "issueId=I_7", "-f", "fieldId=F_PRI"},
                                                 {"-f", "issueId=I_7", "-f", "fieldId=F_DUE"}}));
  forget_calls();
  // The due date is an optional inside an optional. Here the outer one is set and the inner one
  // empty, which means clear it, while the outer nullopt for the priority means leave it alone;
  // hence the single mutation.
  ASSERT_TRUE(gf::write_fields(*client, mapping, 7, {std::nullopt, std::optional<std::string>()}));
  EXPECT_EQ(mutation_tails(), (std::vector<Args>{{"-f", "issueId=I_7", "-f", "fieldId=F_DUE"}}));
  // Nothing changed: gh is not run at all.
  forget_calls();
  ASSERT_TRUE(gf::write_fields(*client, mapping, 7, {}));
  // Not even the node id is looked up, so an unchanged task costs no request.
  EXPECT_TRUE(words().empty());

  // Two writes, the first fails: the second is never tried.
  gh_->canned("set_fail", "");
  auto failed = gf::set(*client, "I_7", {{"F_PRI", gf::FieldWrite::Clear{}}, {"F_DUE", gf::FieldWrite::SetDate{"2024-01-01"}}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("gh api graphql -f query=\nmutation(")) << failed.error();
  // The error repeats the words of the failed call joined by spaces, then gh's own message. The
  // start and end are checked separately to leave the query text in between open.
  EXPECT_TRUE(failed.error().ends_with("} -f issueId=I_7 -f fieldId=F_PRI failed: HTTP 422: bad field")) << failed.error();
  EXPECT_EQ(mutation_tails().size(), 1u);
  // Without a node id nothing is sent, even with nothing to send.
  forget_calls();
  // The id is checked before the list of writes, so an empty list does not turn a missing id into
  // success.
  EXPECT_EQ(gf::set(*client, "", {}).error(), "the issue has no node id to set fields on");
  EXPECT_TRUE(words().empty());
  // Values that cannot be read leave no node id to write with.
  std::filesystem::remove(bin_ / "set_fail");
  gh_->canned("values_fail", "");
  testing::internal::CaptureStderr();
  auto unread = gf::write_fields(*client, mapping, 7, {Priority::Urgent, std::nullopt});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(unread);
  // The caller gets the missing node id as its error, while the cause, the failed read, goes to
  // stderr; both have to be checked to see the whole failure.
  EXPECT_EQ(unread.error(), "the issue has no node id to set fields on");
  EXPECT_NE(err.find("tracker: could not read the fields of issue 7: gh api graphql -f query="), std::string::npos) << err;
  EXPECT_NE(err.find(" -F number=7 failed: HTTP 500\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace calvorine_test
