// Seams: declarations compiled from packs, found ends with settled keys and duplicates dropped,
// placing an end in its graph and its shape, the changed lines of a range with their marks and
// cap, and the seams of known changes to a small desktop app in a scratch repository.
#include <gtest/gtest.h>

#include <algorithm>

#include "contract/delta.h"
#include "facade/repo_graph.h"
#include "impact/between.h"
#include "pack/records.h"
#include "yaml_text/yaml.h"
#include "seams/seams.h"
#include "support.h"

namespace calvorine_index::seams {
namespace {

using language::Language;

// Checks the seams answer from the bottom up: rules parsed from YAML, the ends they find, where an
// end lands in a graph, which lines are shown, the JSON, and finally whole answers between two
// commits. The early tests build packs, graphs and diffs by hand. The later ones commit to a
// scratch repository, open an index on it and go through seams_of, mostly comparing the text that
// summary makes of the result. Line numbers in the expectations depend on the exact source
// strings, so adding a line to a fixture shifts them.
pack::EdgeRule edge(const char* yaml) {
  auto v = pack::yaml::read_document(yaml);
  EXPECT_TRUE(v.has_value());
  auto r = pack::edge_from_value("p", "rules/r.yaml", *v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return *r;
}

// Parsing checks the form of the rule only. A node kind the language lacks gets through here and
// is reported later by declare, which is how the pack below can hold a broken rule.
pack::SeamRule seam_rule(const char* yaml) {
  auto v = pack::yaml::read_document(yaml);
  EXPECT_TRUE(v.has_value());
  auto r = pack::seam_from_value("p", "rules/r.yaml", *v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return *r;
}

// A pack whose edge rule and seam rule of one kind both match a Rust function by its name, with
// a plain edge rule, a seam rule that does not compile and a one-sided environment read.
pack::Analyzer demo_pack() {
  pack::Analyzer a;
  a.name = "demo";
  // Has no seam entry, so it must not appear among the declarations.
  a.edges.push_back(edge("id: plain\nedge: call\nfrom: [rust, {kind: call_expression}, $A]\n"
                         "to: [rust, {kind: function_item}, $A]\n"));
  // The only rule with both ends, hence a label for each side and no outside text.
  a.edges.push_back(edge("id: cmd\nedge: invoke\nseam: {kind: command, from: invokes, to: handles}\n"
                         "from: [typescript, {pattern: 'invoke($CMD)'}, $CMD]\n"
                         "to: [rust, {kind: function_item, has: {field: name, pattern: $CMD}}, $CMD]\n"));
  a.seams.push_back(seam_rule("id: broken\nseam: queue\nlabel: sends\noutside: the broker\n"
                              "from: [rust, {kind: no_such_kind}, $Q]\n"));
  a.seams.push_back(seam_rule("id: handler\nseam: command\nlabel: serves\noutside: a caller\n"
                              "to: [rust, {kind: function_item, has: {field: name, pattern: $C}}, $C]\n"));
  a.seams.push_back(seam_rule("id: env\nseam: env var\nlabel: reads\noutside: the environment\n"
                              "from: [rust, {pattern: 'std::env::var($N)'}, $N]\n"));
  return a;
}

// Of the five rules three remain: the plain edge declares no seam and the broken one does not
// compile. Edge rules come before seam rules, each in the order the pack lists them.
TEST(SeamDeclarations, SeamsOfEachPackInOrderAndTheBrokenOneAsAProblem) {
  const auto pack = demo_pack();
  auto d = declare({&pack});
  EXPECT_EQ(d.declared, (std::vector<Declared>{
                            {"demo/cmd", "command", "invokes", "handles", std::nullopt},
                            {"demo/handler", "command", std::nullopt, "serves", "a caller"},
                            {"demo/env", "env var", "reads", std::nullopt, "the environment"},
                        }));
  // The compiled rules run parallel to the declarations, so one index serves both: 0 is cmd, 1 is
  // handler, 2 is env. A rule that fails must be left out of both lists.
  ASSERT_EQ(d.ends.rules().size(), 3u);
  EXPECT_EQ(d.ends.rules()[1].id, "handler");
  // A one-sided rule keeps its missing side empty.
  EXPECT_FALSE(d.ends.rules()[1].from.has_value());
  EXPECT_TRUE(d.ends.rules()[1].to.has_value());
  EXPECT_EQ(d.problems,
            (std::vector<std::string>{"edge rule broken: from: rule: `kind`: kind \"no_such_kind\" is not a node kind of rust"}));
  EXPECT_TRUE(declare({}).declared.empty());
}

// Both functions match the to-end of cmd, called or not, since the pattern accepts any name. Keys
// lose their quotes: the call on "ping" and the function ping end up with the same key, which is
// what lets them meet.
TEST(SeamDeclarations, FoundEndsAreSettledOrderedAndTakenOnce) {
  const auto pack = demo_pack();
  auto d = declare({&pack});
  const std::string rs = "fn ping() {}\nfn read() { let _ = std::env::var(\"HOME\"); }\n";
  const std::string ts = "invoke(\"ping\");\ninvoke(\"pong\");\n";
  FileMatches matches{{"app.ts", d.ends.matches(Language::TypeScript, ts)}, {"lib.rs", d.ends.matches(Language::Rust, rs)}};
  std::vector<std::string> got;
  // Each end is written as declaration index, side, path, line and key, so "2 from lib.rs:2 HOME"
  // is the env rule's read on the second line.
  for (const auto& f : found(d.declared, d.ends, matches)) {
    got.push_back(std::to_string(f.seam) + (f.from ? " from " : " to ") + f.rule_match.path + ":" +
                  std::to_string(f.rule_match.start_line) + " " + f.rule_match.name);
  }
  // The handler rule matches the same functions as the command rule's to-end: they count once,
  // for the earlier declaration.
  EXPECT_EQ(got, (std::vector<std::string>{"0 from app.ts:1 ping", "0 from app.ts:2 pong", "0 to lib.rs:1 ping",
                                           "0 to lib.rs:2 read", "2 from lib.rs:2 HOME"}));
}

// Builds a graph whose definitions all lie in a.rs. The order of def calls is the order of the
// file's list, which settles ties in place. Lines are passed before bytes here, while the span
// itself takes bytes first.
struct G {
  graph::SymbolGraph g;
  graph::NodeIndex def(const std::string& name, const std::string& kind, std::size_t first, std::size_t last,
                       std::size_t start_byte, std::size_t end_byte) {
    graph::Definition d;
    d.path = "a.rs";
    d.name = name;
    d.kind = kind;
    d.span = tags::Span{start_byte, end_byte, first, 0, last, 0};
    auto ix = g.graph.add_node(graph::Node{d});
    g.defs_by_file["a.rs"].push_back(ix);
    return ix;
  }
};

// A found end of declaration 0 on the to side. Bytes come before lines, the reverse of def above.
Found at(std::size_t start_byte, std::size_t end_byte, std::size_t first, std::size_t last) {
  return Found{graph::RuleMatch{"a.rs", "k", start_byte, end_byte, first, last}, 0, false};
}

// Expected placements read: definition, first and last line, start and end byte, whole. A match
// that is not whole keeps its own lines and has zero bytes.
TEST(SeamPlacing, WholeDefinitionsAndSpotsInsideThem) {
  G t;
  auto outer = t.def("outer", "function", 1, 20, 0, 400);
  auto small = t.def("small", "function", 5, 6, 100, 140);
  auto left = t.def("left", "function", 30, 32, 500, 560);
  // Starts where left ends and is also 60 bytes long, so a match over 500 to 620 is covered
  // exactly half by each. That is still enough to be whole.
  auto right = t.def("right", "function", 33, 35, 560, 620);
  // A function matched with its attribute lines: most of the match is the function.
  EXPECT_EQ(place(t.g, at(0, 420, 1, 21)), (Placed{outer, 1, 20, 0, 400, true}));
  // A call inside a function: nothing lies inside the match.
  EXPECT_EQ(place(t.g, at(200, 220, 10, 10)), (Placed{outer, 10, 10, 0, 0, false}));
  // A small definition covering less than half of the match does not make it whole.
  EXPECT_EQ(place(t.g, at(90, 190, 4, 9)), (Placed{outer, 4, 9, 0, 0, false}));
  EXPECT_EQ(place(t.g, at(90, 190, 5, 9)), (Placed{small, 5, 9, 0, 0, false}));
  // Two of equal size: the later one in the file's list.
  EXPECT_EQ(place(t.g, at(500, 620, 30, 35)), (Placed{right, 33, 35, 560, 620, true}));
  (void)left;
  // Outside every definition.
  EXPECT_EQ(place(t.g, at(700, 710, 40, 40)), (Placed{std::nullopt, 40, 40, 0, 0, false}));
}

// The shape is the part of a definition up to and including the line on which its first body
// opens. Bodies holds the byte ranges of bodies first and the start byte of each line last.
TEST(SeamPlacing, TheShapeEndsWhereTheFirstBodyBegins) {
  // "fn a()\n{\n  1\n}\n": lines start at 0, 7, 9, 13.
  Bodies b{{{7, 16}}, {}, {0, 7, 9, 13}};
  const Placed whole{0, 1, 4, 0, 16, true};
  EXPECT_EQ(shape_end(whole, &b), 2u);
  // Without body information the shape runs to the last line of the placement.
  EXPECT_EQ(shape_end(whole, nullptr), 4u);
  // A definition that is all body.
  Bodies all{{{0, 16}}, {}, {0, 7, 9, 13}};
  // A body that starts at the definition's own first byte leaves no signature before it, so the
  // whole definition is shown.
  EXPECT_EQ(shape_end(whole, &all), 4u);
  // A body opening on the first line.
  Bodies same{{{5, 16}}, {}, {0, 7, 9, 13}};
  // Byte 5 comes before the second line starts at 7, so the shape is one line.
  EXPECT_EQ(shape_end(whole, &same), 1u);
  // A file without a line feed: every byte on line 1, clamped into the placement.
  Bodies one{{{3, 9}}, {}, {0}};
  EXPECT_EQ(shape_end(Placed{0, 1, 1, 0, 10, true}, &one), 1u);
  // Not whole: no body lies inside bytes 0..0.
  EXPECT_EQ(shape_end(Placed{std::nullopt, 3, 7, 0, 0, false}, &b), 7u);
}

// Line n of the file sits at index n - 1.
std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= n; ++i) out.push_back("line " + std::to_string(i));
  return out;
}

std::string marks(const std::vector<ModelLine>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l.mark;
    out += l.line ? std::to_string(*l.line) : "_";
    out += '/';
    out += l.old ? std::to_string(*l.old) : "_";
    out += ' ';
  }
  return out;
}

// The touched pair is added then removed, and blank lines count in neither. Marked lines still
// show the blank ones, so the two results can differ in size.
TEST(SeamLines, ChangedLinesOfARangeCountedAndMarked) {
  auto lines = numbered(20);
  lines[10] = "   ";  // line 11 is blank
  FileDiff replaced;
  // Added lines are numbers in the new file. Removed lines are keyed by the new line they stood
  // before, and each carries its old number and text.
  replaced.added = {10, 11};
  replaced.removed[10] = {{9, "old a"}, {10, "old b"}};
  FileDiff deleted;
  deleted.removed[10] = {{9, "gone a"}, {10, " "}};
  // Keyed at 13, one past the end of the ranges that use it.
  FileDiff after;
  after.removed[13] = {{12, "after"}};
  struct Case {
    const char* name;
    const FileDiff* diff;
    std::uint64_t first, last;
    std::pair<std::uint32_t, std::uint32_t> touched;
    std::string marked;
  };
  const std::vector<Case> cases = {
      {"line 10 replaces two lines; an added blank line is marked but not counted", &replaced, 10, 12, {1, 2},
       "-_/9 -_/10 +10/_ +11/_  12/_ "},
      {"a pure deletion before the range is not its own", &deleted, 10, 12, {0, 0}, " 10/_  11/_  12/_ "},
      {"the same deletion inside a wider range counts, blank removed lines shown only", &deleted, 8, 12, {0, 1},
       " 8/_  9/_ -_/9 -_/10  10/_  11/_  12/_ "},
      {"lines removed just after the range", &after, 10, 12, {0, 0}, " 10/_  11/_  12/_ "},
      {"a range past the end of the file stops at its last line", &replaced, 19, 25, {0, 0}, " 19/_  20/_ "},
      {"an empty range", &replaced, 12, 10, {0, 0}, ""},
      {"no diff", nullptr, 1, 2, {0, 0}, " 1/_  2/_ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting needs a diff to call, while marked accepts a null one and returns the lines
    // unmarked.
    if (c.diff) {
      EXPECT_EQ(c.diff->touched(lines, c.first, c.last), c.touched);
    }
    auto [got, clipped] = marked(lines, c.diff, c.first, c.last);
    EXPECT_EQ(marks(got), c.marked);
    // The longest case gives seven lines, too few for the cap to drop any.
    EXPECT_EQ(clipped, 0u);
  }
}

TEST(SeamLines, TheCapKeepsTheStartAndEachChangeWithItsNeighbours) {
  // Numbers each line by its position, so the lines that survive can be told apart afterwards.
  auto make = [](std::size_t n, std::vector<std::size_t> changed) {
    std::vector<ModelLine> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(ModelLine{' ', "x", static_cast<std::uint32_t>(i), std::nullopt});
    for (auto c : changed) out[c].mark = '+';
    return out;
  };
  auto positions = [](const std::vector<ModelLine>& lines) {
    std::vector<std::uint32_t> out;
    for (const auto& l : lines) out.push_back(*l.line);
    return out;
  };
  auto [fourteen, none] = seams::cap(make(14, {}));
  EXPECT_EQ(fourteen.size(), 14u);
  EXPECT_EQ(none, 0u);
  // One line over the limit of 14 does not drop just one line: with nothing changed only the first
  // three stay, and 12 are counted as dropped.
  auto [fifteen, twelve] = seams::cap(make(15, {}));
  EXPECT_EQ(positions(fifteen), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(twelve, 12u);
  // The first three lines stay, then 9, 10 and 11 around the change at 10. Six of 20 remain, so 14
  // are dropped.
  auto [twenty, fourteen_out] = seams::cap(make(20, {10}));
  EXPECT_EQ(positions(twenty), (std::vector<std::uint32_t>{0, 1, 2, 9, 10, 11}));
  EXPECT_EQ(fourteen_out, 14u);
  // Every line changed: the first 14 stay.
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < 30; ++i) all.push_back(i);
  // Here each line is worth keeping, so the limit itself decides: 14 stay and 16 are dropped.
  auto [many, rest] = seams::cap(make(30, all));
  EXPECT_EQ(many.size(), 14u);
  EXPECT_EQ(rest, 16u);
}

// Fixes key names, their order and the handling of absent values: an absent optional is written as
// null and an empty list as [], so a reader finds the same keys in each case.
TEST(SeamsJson, AnEmptyAnswerAndASideWithoutEnds) {
  Seams s{"b", "h", {}, 0, {"command", "env var"}, {"edge rule x: from: bad"}};
  EXPECT_EQ(to_json(s), R"({"base":"b","head":"h","seams":[],"more":0,"kinds":["command","env var"],)"
                        R"("problems":["edge rule x: from: bad"]})");
  SeamEnd e{"a.rs", 3, 4, std::nullopt, false, false, false, "", "env/env-rust", "added",
            {ModelLine{'+', "x", 3, std::nullopt}}, 0, 0, 0, std::nullopt};
  // The to side has no labels, ends or outside text, yet is written in full.
  Seam seam{"env var:HOME", "env var", "HOME", "added", SeamHalf{{"reads"}, {e}, 0, std::nullopt},
            SeamHalf{{}, {}, 0, std::nullopt}, {}};
  EXPECT_EQ(to_json(seam),
            R"({"id":"env var:HOME","kind":"env var","key":"HOME","status":"added","from":{"labels":["reads"],"ends":[)"
            R"({"path":"a.rs","line":3,"endLine":4,"name":null,"definition":false,"named":false,"test":false,"label":"",)"
            R"("rule":"env/env-rust","status":"added","lines":[{"mark":"+","text":"x","line":3,"old":null}],"clipped":0,)"
            R"("bodyAdded":0,"bodyRemoved":0,"contract":null}],"more":0,"outside":null},"to":{"labels":[],"ends":[],)"
            R"("more":0,"outside":null},"carries":[]})");
  SeamType t{"a.rs#T@1", "a.rs", "T", "class", 1, "changed", 1, 0, {"A"}, true, false, {}, 2};
  EXPECT_EQ(to_json(t), R"({"id":"a.rs#T@1","path":"a.rs","name":"T","kind":"class","line":1,"status":"changed",)"
                        R"("added":1,"removed":0,"via":["A"],"from":true,"to":false,"lines":[],"clipped":2})");
  // The change is written as a lowercase word.
  EXPECT_EQ(to_json(SeamContract{contract::ContractChange::Removed, {}}), R"({"change":"removed","members":[]})");
}

// One line per seam: "{id} {status}", then per side its ends as "{path}:{line}-{endLine} {status}"
// (with "named" and "test" when they hold, "+a/-r" body counts when not zero), or its outside
// text, then the carried types with their ways.
std::vector<std::string> summary(const Seams& s) {
  std::vector<std::string> out;
  auto side = [](const SeamHalf& h) {
    std::string t;
    for (const auto& e : h.ends) {
      t += " " + e.path + ":" + std::to_string(e.line) + "-" + std::to_string(e.end_line) + " " + e.status;
      if (e.named) t += " named";
      if (e.test) t += " test";
      if (e.body_added || e.body_removed) t += " +" + std::to_string(e.body_added) + "/-" + std::to_string(e.body_removed);
    }
    // Ends beyond the listed ones show up only as a count, such as "+3 more".
    if (h.more) t += " +" + std::to_string(h.more) + " more";
    if (h.outside) t += " (" + *h.outside + ")";
    return t;
  };
  for (const auto& seam : s.seams) {
    std::string line = seam.id + " " + seam.status + " | from" + side(seam.from) + " | to" + side(seam.to);
    for (const auto& t : seam.carries) {
      line += " | carries " + t.id + " via";
      for (const auto& v : t.via) line += " " + v;
      line += std::string(t.from ? " from" : "") + (t.to ? " to" : "");
    }
    out.push_back(line);
  }
  return out;
}

// Runs the steps seams_in depends on: resolve the two revisions, load both graphs, then compute
// the contract changes against the base graph. The graphs are asked for by the resolved revisions
// in change, not by the strings passed in. The first step that fails ends the run with its error.
Result<Seams> seams_of(const Index& index, const std::string& base, const std::string& head) {
  auto change = impact::between(index.repo(), base, head);
  if (!change) return std::unexpected(change.error());
  auto hg = index.graph(change->head);
  if (!hg) return std::unexpected(hg.error());
  auto bg = index.graph(change->base);
  if (!bg) return std::unexpected(bg.error());
  auto delta = contract::contract_delta_in(index, *change, &*bg);
  if (!delta) return std::unexpected(delta.error());
  return seams_in(index, *change, *hg, *bg, delta->items);
}

// One pair of commits covers a removed, a changed and an added command, an added environment read,
// and things that must stay out of the answer.
TEST(SeamsOfAChange, KnownChangesToADesktopApp) {
  testing::ScratchRepo repo;
  repo.write("package.json", R"({"name":"app","dependencies":{"@tauri-apps/api":"^2.1.0"}})");
  repo.write("src/lib.rs", "pub mod commands;\n");
  repo.write("src/commands.rs",
             "pub struct Task {\n"
             "    pub id: u64,\n"
             "}\n"
             "\n"
             "#[tauri::command]\n"
             "pub fn get_tasks(limit: u32) -> Vec<Task> {\n"
             "    let _ = limit;\n"
             "    Vec::new()\n"
             "}\n"
             "\n"
             "#[tauri::command]\n"
             "pub fn get_review(id: u64) -> Option<String> {\n"
             "    Some(id.to_string())\n"
             "}\n"
             "\n"
             "#[tauri::command]\n"
             "pub fn old_cmd() {\n"
             "}\n"
             "\n"
             "pub fn home() -> String {\n"
             "    std::env::var(\"HOME\").unwrap_or_default()\n"
             "}\n");
  repo.write("ui/api.ts",
             "import { invoke } from \"@tauri-apps/api/core\";\n"
             "\n"
             "export const getTasks = () => invoke(\"get_tasks\", { limit: 1 });\n"
             "\n"
             "export function getReview(id: number) {\n"
             "  return invoke(\"get_review\", { id });\n"
             "}\n"
             "\n"
             "export const oldCmd = () => invoke(\"old_cmd\");\n");
  const std::string base = repo.commit();
  repo.write("src/commands.rs",
             "pub struct Task {\n"
             "    pub id: u64,\n"
             "    pub title: String,\n"
             "}\n"
             "\n"
             "#[tauri::command]\n"
             "pub fn get_tasks(limit: u64) -> Vec<Task> {\n"
             "    let _ = limit;\n"
             "    Vec::new()\n"
             "}\n"
             "\n"
             "#[tauri::command]\n"
             "pub fn get_review(id: u64) -> Option<String> {\n"
             "    Some(format!(\"{id}\"))\n"
             "}\n"
             "\n"
             "#[tauri::command]\n"
             "pub fn new_cmd() {\n"
             "}\n"
             "\n"
             "pub fn home() -> String {\n"
             "    std::env::var(\"HOME\").unwrap_or_default()\n"
             "}\n"
             "\n"
             "pub fn port() -> String {\n"
             "    std::env::var(\"PORT\").unwrap_or_default()\n"
             "}\n");
  // Only the last line differs. The calls of get_tasks and get_review stay as they were, so their
  // from ends are unchanged.
  repo.write("ui/api.ts",
             "import { invoke } from \"@tauri-apps/api/core\";\n"
             "\n"
             "export const getTasks = () => invoke(\"get_tasks\", { limit: 1 });\n"
             "\n"
             "export function getReview(id: number) {\n"
             "  return invoke(\"get_review\", { id });\n"
             "}\n"
             "\n"
             "export const newCmd = () => invoke(\"new_cmd\");\n");
  const std::string head = repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();
  auto s = seams_of(*index, base, head);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->base, base);
  EXPECT_EQ(s->head, head);
  EXPECT_EQ(summary(*s),
            (std::vector<std::string>{
                "command:old_cmd removed | from ui/api.ts:9-9 removed | to src/commands.rs:17-17 removed",
                "command:get_review changed | from ui/api.ts:6-6 unchanged | to src/commands.rs:13-13 changed +1/-1",
                "command:get_tasks changed | from ui/api.ts:3-3 unchanged | to src/commands.rs:7-7 changed"
                " | carries src/commands.rs#Task@1 via to",
                "command:new_cmd added | from ui/api.ts:9-9 added | to src/commands.rs:18-18 added",
                "env var:PORT added | from src/commands.rs:26-26 added | to (the environment)",
            }));
  EXPECT_EQ(s->more, 0u);
  // Kinds come from the rules in force, not from the seams found: no event occurs here, yet it is
  // listed.
  EXPECT_EQ(s->kinds, (std::vector<std::string>{"command", "env var", "event"}));
  EXPECT_TRUE(s->problems.empty());
  // The changed signature shows the old line before the new one, and its contract change.
  const auto& tasks = s->seams[2].to.ends.at(0);
  // The shape starts at the function line, not at the attribute above it. The removed line has
  // only its old number, 6, and the added one only its new number, 7.
  EXPECT_EQ(tasks.lines, (std::vector<ModelLine>{{'-', "pub fn get_tasks(limit: u32) -> Vec<Task> {", std::nullopt, 6},
                                                 {'+', "pub fn get_tasks(limit: u64) -> Vec<Task> {", 7, std::nullopt}}));
  ASSERT_TRUE(tasks.contract.has_value());
  EXPECT_EQ(tasks.contract->change, contract::ContractChange::Changed);
  // The return type names Task as before, so limit is the only member listed.
  ASSERT_EQ(tasks.contract->members.size(), 1u);
  EXPECT_EQ(tasks.contract->members[0].name, "limit");
  EXPECT_EQ(tasks.name, "get_tasks");
  EXPECT_TRUE(tasks.definition);
  EXPECT_EQ(tasks.label, "handles");
  // The rule is given as pack name, slash, rule id.
  EXPECT_EQ(tasks.rule, "tauri/tauri-invoke");
  const auto& task = s->seams[2].carries.at(0);
  // A carried type shows its changed lines alone, without the unchanged field beside them.
  EXPECT_EQ(task.lines, (std::vector<ModelLine>{{'+', "    pub title: String,", 3, std::nullopt}}));
  // A removed handler whose contract item was removed says so, without members.
  const auto& old = s->seams[0].to.ends.at(0);
  EXPECT_EQ(old.contract, (SeamContract{contract::ContractChange::Removed, {}}));
  // A removed end takes its text and number from the base commit, as the head has no such line.
  EXPECT_EQ(old.lines, (std::vector<ModelLine>{{'-', "pub fn old_cmd() {", std::nullopt, 17}}));
  // An end outside any definition names none.
  const auto& from_old = s->seams[0].from.ends.at(0);
  // The name is that of the constant the call stands in. The definition flag is false because the
  // match is the call and not a whole definition, unlike the handler above.
  EXPECT_EQ(from_old.name, "oldCmd");
  EXPECT_FALSE(from_old.definition);
  EXPECT_EQ(from_old.contract, std::nullopt);
}

// Covers what reaches a seam indirectly: a type held by a parameter's type, a function named in
// the call's arguments, and a client file that changes its name between the commits.
TEST(SeamsOfAChange, CarriedTypesNamedDefinitionsAndARenamedFile) {
  testing::ScratchRepo repo;
  repo.write("package.json", R"({"name":"app","dependencies":{"@tauri-apps/api":"^2.1.0"}})");
  // Both commits use this text unchanged, so neither handler differs. Only Inner, placed in front
  // of it, gains a field and moves the handlers down a line.
  const std::string handlers =
      "\n"
      "pub struct Outer {\n"
      "    pub inner: Inner,\n"
      "}\n"
      "\n"
      "#[tauri::command]\n"
      "pub fn load(o: Outer) -> u8 {\n"
      "    o.inner.n\n"
      "}\n"
      "\n"
      "#[tauri::command]\n"
      "pub fn peek(o: Outer) -> u8 {\n"
      "    o.inner.n\n"
      "}\n";
  repo.write("src/lib.rs", "pub struct Inner {\n    pub n: u8,\n}\n" + handlers);
  const std::string client_head = "import { invoke } from \"@tauri-apps/api/core\";\n\nfunction payload() {\n";
  const std::string client_tail =
      "}\n\nexport const load = () => invoke(\"load\", payload());\n\nexport const peek = () => invoke(\"peek\");\n";
  repo.write("ui/api.ts", client_head + "  return { a: 1 };\n" + client_tail);
  const std::string base = repo.commit();
  repo.write("src/lib.rs", "pub struct Inner {\n    pub n: u8,\n    pub m: u8,\n}\n" + handlers);
  // The file is removed and written again under another name with one line different. The calls
  // must still pair up across the two names, otherwise they would appear as removed and added
  // instead of unchanged.
  std::filesystem::remove(std::filesystem::path(repo.path()) / "ui/api.ts");
  repo.write("ui/client.ts", client_head + "  return { a: 2 };\n" + client_tail);
  const std::string head = repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();
  auto s = seams_of(*index, base, head);
  ASSERT_TRUE(s) << s.error().display();
  // load: its call pairs with the one in the renamed file and is unchanged, but the function that
  // builds its payload changed; both handlers carry Inner, which Outer holds.
  EXPECT_EQ(summary(*s),
            (std::vector<std::string>{
                "command:load changed | from ui/client.ts:3-3 changed named +1/-1 ui/client.ts:7-7 unchanged"
                " | to src/lib.rs:11-11 unchanged | carries src/lib.rs#Inner@1 via Outer to",
                "command:peek carries | from ui/client.ts:9-9 unchanged | to src/lib.rs:16-16 unchanged"
                " | carries src/lib.rs#Inner@1 via Outer to",
            }));
  const auto& payload = s->seams[0].from.ends.at(0);
  EXPECT_EQ(payload.name, "payload");
  // Only the returned value changed, so the signature is shown as a context line and the edit
  // appears in the +1/-1 body counts. Context lines carry the new number and no old one.
  EXPECT_EQ(payload.lines, (std::vector<ModelLine>{{' ', "function payload() {", 3, std::nullopt}}));
}

}  // namespace
}  // namespace calvorine_index::seams

namespace calvorine_index::seams {
namespace {

// Covers a change that touches no seam, a side with more ends than are listed, and a revision that
// does not exist.
TEST(SeamsOfAChange, ManyEndsOnOneSideAndRepositoriesWithoutMatches) {
  testing::ScratchRepo repo;
  repo.write("package.json", R"({"name":"app","dependencies":{"@tauri-apps/api":"^2.1.0"}})");
  repo.write(".calvorine/analyzers/mine/analyzer.yaml", "name: mine\n");
  repo.write(".calvorine/analyzers/mine/NOTES.md", "n\n");
  repo.write(".calvorine/analyzers/mine/fixture/expected.yaml", "{}\n");
  // This analyzer lives in the repository itself, and its only rule names a node kind Rust does
  // not have. It adds a problem to the answer but neither a kind nor a seam, so "queue" is missing
  // from the kinds below.
  repo.write(".calvorine/analyzers/mine/rules/r.yaml",
             "id: bad-seam\nseam: queue\nlabel: sends\noutside: the broker\nfrom: [rust, {kind: no_such_kind}, $Q]\n");
  repo.write("src/lib.rs", "pub fn quiet() {}\n");
  const std::string base = repo.commit();
  repo.write("src/lib.rs", "pub fn quiet() {}\n\npub fn still_quiet() {}\n");
  const std::string quiet = repo.commit();
  std::string calls = "import { invoke } from \"@tauri-apps/api/core\";\n";
  for (int i = 0; i < 9; ++i) calls += "export const c" + std::to_string(i) + " = () => invoke(\"ping\");\n";
  repo.write("ui/api.ts", calls);
  const std::string busy = repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();
  const std::vector<std::string> problems{
      "edge rule bad-seam: from: rule: `kind`: kind \"no_such_kind\" is not a node kind of rust"};

  // Nothing matches on either side: no seams, but the kinds and problems of the head.
  auto none = seams_of(*index, base, quiet);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_TRUE(none->seams.empty());
  EXPECT_EQ(none->more, 0u);
  EXPECT_EQ(none->kinds, (std::vector<std::string>{"command", "env var", "event"}));
  EXPECT_EQ(none->problems, problems);

  // Nine new calls of a command nobody handles: six ends listed, three more.
  auto many = seams_of(*index, quiet, busy);
  ASSERT_TRUE(many) << many.error().display();
  ASSERT_EQ(many->seams.size(), 1u);
  const auto& ping = many->seams[0];
  EXPECT_EQ(ping.id, "command:ping");
  EXPECT_EQ(ping.status, "added");
  EXPECT_EQ(ping.from.ends.size(), 6u);
  EXPECT_EQ(ping.from.more, 3u);
  for (std::size_t i = 0; i < ping.from.ends.size(); ++i) EXPECT_EQ(ping.from.ends[i].line, i + 2);
  EXPECT_TRUE(ping.to.ends.empty());
  // The empty side keeps the label of its rule, which tells what is missing there. It has no
  // outside text, since the rule describes both ends.
  EXPECT_EQ(ping.to.labels, (std::vector<std::string>{"handles"}));
  EXPECT_EQ(ping.to.outside, std::nullopt);

  // Without compiled ends git is never asked, so even a revision that names nothing answers.
  auto empty = seam_matches(*index, "no-such-revision", declare({}).ends);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto packs = index->packs_in_force(busy);
  ASSERT_TRUE(packs);
  // The same bad revision with real ends has to read files, so this time it fails, and the error
  // is one from git.
  auto refused = seam_matches(*index, "no-such-revision", declare(*packs).ends);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().git(), nullptr);
}

// Handlers of a desktop app's commands that all return one data-model type: when only the type
// changes, each carries it; the answer keeps the first 40 such seams and at most 200 in all.
TEST(SeamsOfAChange, CarryingSeamsAndAllSeamsAreCapped) {
  // Each handler is complete with its own attribute and returns Vec<Task>, which is how a change
  // to Task reaches it.
  auto handlers = [](const std::string& prefix, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += "\n#[tauri::command]\npub fn " + prefix + std::to_string(i) + "() -> Vec<Task> {\n    Vec::new()\n}\n";
    }
    return out;
  };
  testing::ScratchRepo repo;
  repo.write("package.json", R"({"name":"app","dependencies":{"@tauri-apps/api":"^2.1.0"}})");
  repo.write("src/lib.rs", "pub mod commands;\n");
  const std::string old_handlers = handlers("get_", 45);
  repo.write("src/commands.rs", "pub struct Task {\n    pub id: u64,\n}\n" + old_handlers);
  const std::string base = repo.commit();
  // The handlers' text stays the same and only Task grows, so the 45 seams can appear for no other
  // reason than the type they carry.
  repo.write("src/commands.rs", "pub struct Task {\n    pub id: u64,\n    pub title: String,\n}\n" + old_handlers);
  const std::string type_changed = repo.commit();
  // Task changes again in this commit, so the 45 old handlers carry it a second time, next to 170
  // new ones. The new handlers return Task too but count as added.
  repo.write("src/commands.rs", "pub struct Task {\n    pub id: u64,\n    pub title: String,\n    pub done: bool,\n}\n" +
                                    old_handlers + handlers("new_", 170));
  const std::string many_added = repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();

  // The ids of the 45 old handlers' seams in the answer's order (by kind, then key).
  std::vector<std::string> carrying;
  for (int i = 0; i < 45; ++i) carrying.push_back("command:get_" + std::to_string(i));
  // Keys are compared as text, so get_10 comes before get_2. Sorting the expected ids the same way
  // makes the comparison at the end hold.
  std::sort(carrying.begin(), carrying.end());

  struct Case {
    const char* name;
    std::string from, to;
    std::size_t added, carries, more;
  };
  // In the first case 45 seams carry Task, 40 are kept and 5 are counted in more. In the second
  // the 170 added ones leave room for 30 under the limit of 200, so 15 of the 45 are left out.
  const Case cases[] = {
      {"only the type changed: 40 of 45 carrying seams", base, type_changed, 0, 40, 5},
      {"170 new commands and 45 carrying seams: 200 in all", type_changed, many_added, 170, 30, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = seams_of(*index, c.from, c.to);
    ASSERT_TRUE(s) << s.error().display();
    std::vector<std::string> added, carries;
    for (const auto& seam : s->seams) {
      if (seam.status == "added") added.push_back(seam.id);
      if (seam.status == "carries") carries.push_back(seam.id);
      if (seam.status == "carries") {
        ASSERT_EQ(seam.carries.size(), 1u) << seam.id;
        EXPECT_EQ(seam.carries[0].name, "Task");
      }
    }
    EXPECT_EQ(added.size(), c.added);
    EXPECT_EQ(carries.size(), c.carries);
    // With the two counts adding up to the total, no seam of another status can be in the answer.
    EXPECT_EQ(s->seams.size(), c.added + c.carries);
    EXPECT_EQ(s->more, c.more);
    // Added seams come before carrying ones, and the carrying ones kept are the first by key.
    for (std::size_t i = 0; i < s->seams.size(); ++i) {
      EXPECT_EQ(s->seams[i].status, i < c.added ? "added" : "carries") << i;
    }
    EXPECT_EQ(carries, std::vector<std::string>(carrying.begin(), carrying.begin() + static_cast<std::ptrdiff_t>(c.carries)));
  }
}

}  // namespace
}  // namespace calvorine_index::seams
