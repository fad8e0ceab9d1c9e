// The activity trail: touches read from the file tools' calls, the search-output reader, the
// numbering store with its restore after a failed ledger write, the steps' JSON, and the fold.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "agent/trail.h"
#include "json/codec.h"

namespace calvorine_machine::agent::trail {
namespace {

using calvorine_core::json::Array;
using calvorine_core::json::Value;

// EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a value.
// Bad JSON marks the test failed and carries on with a null Value instead of reading an empty
// result.
Value parse(std::string_view text) {
  auto v = calvorine_core::json::from_text<Value>(text);
  EXPECT_TRUE(v.has_value());
  return v ? *v : Value();
}

// Leaves the second and third members empty, so the tables need to spell out path, lines and kind
// alone.
Touch touch(std::string path, Lines lines, Kind kind) { return Touch{std::move(path), {}, {}, std::move(lines), kind}; }

TEST(TrailTouches, FileToolReaders) {
  struct Case {
    const char* tool;
    const char* input;
    // JSON text like input; "null" stands for a call that has no response to read, which leaves
    // the reader with the input alone.
    const char* response;
    std::vector<Touch> want;
  };
  // A Read without a limit spans 2000 lines, so offset 5 ends at 5 + 2000 - 1 = 2004; a negative
  // offset is ignored. A response that starts at 1 and holds all of totalLines means the whole
  // file: 10 of 10 is Whole, 10 of 11 is 1 to 10. An edit whose hunks change nothing is Unknown,
  // not untouched. The MultiEdit hunks give 20, 2 and 21, which sort and join into 2 to 2 and 20
  // to 21. Tool names match by case: "read" and "bash" give nothing.
  const Case cases[] = {
      {"Read", R"({"file_path":"a.rs","offset":5})", "null", {touch("a.rs", LineRange{5, 2004}, Kind::Read)}},
      {"Read", R"({"file_path":"a.rs","offset":0,"limit":0})", "null", {touch("a.rs", LineRange{1, 1}, Kind::Read)}},
      {"Read", R"({"file_path":"a.rs","offset":-3})", "null", {touch("a.rs", Whole{}, Kind::Read)}},
      {"Read", R"({"file_path":"a.rs"})", "null", {touch("a.rs", Whole{}, Kind::Read)}},
      {"Read", R"({"file_path":"a.rs"})", R"({"file":{"startLine":1,"numLines":10,"totalLines":10}})",
       {touch("a.rs", Whole{}, Kind::Read)}},
      {"Read", R"({"file_path":"a.rs"})", R"({"file":{"startLine":1,"numLines":10,"totalLines":11}})",
       {touch("a.rs", LineRange{1, 10}, Kind::Read)}},
      {"Read", R"({"file_path":"a.rs"})", R"({"file":{"startLine":0,"numLines":3}})",
       {touch("a.rs", LineRange{1, 3}, Kind::Read)}},
      {"Read", R"({"file_path":"a.rs"})", R"({"file":{"startLine":4,"numLines":0}})", {touch("a.rs", Whole{}, Kind::Read)}},
      {"Read", "{}", R"({"file":{"filePath":"b.rs"}})", {touch("b.rs", Whole{}, Kind::Read)}},
      {"Read", "{}", "{}", {}},
      {"Write", R"({"file_path":"n.rs"})", R"({"type":"create","structuredPatch":[{"newStart":3,"lines":["+x"]}]})",
       {touch("n.rs", Whole{}, Kind::Edited)}},
      {"Edit", R"({"file_path":"e.rs"})", "{}", {touch("e.rs", Unknown{}, Kind::Edited)}},
      {"Edit", R"({"file_path":"e.rs"})", R"({"structuredPatch":[{"newStart":3,"lines":[" a"]}]})",
       {touch("e.rs", Unknown{}, Kind::Edited)}},
      {"MultiEdit", "{}", R"({"filePath":"m.rs","structuredPatch":[{"newStart":20,"lines":["+a"]},{"newStart":2,"lines":["-b","+c"]},{"newStart":21,"lines":["+d"]}]})",
       {touch("m.rs", LineRange{2, 2}, Kind::Edited), touch("m.rs", LineRange{20, 21}, Kind::Edited)}},
      {"NotebookEdit", R"({"notebook_path":"n.ipynb"})", R"({"whatever":1})", {touch("n.ipynb", Unknown{}, Kind::Edited)}},
      {"bash", R"({"command":"cat a.rs"})", "null", {}},
      {"read", R"({"file_path":"a.rs"})", "null", {}},
      {"mcp__any__grep", "{}", "null", {}},
      {"Glob", "{}", R"({"filenames":["a.rs",5,"b/c"]})",
       {touch("a.rs", Whole{}, Kind::Named), touch("b/c", Whole{}, Kind::Named)}},
      {"Grep", R"({"output_mode":"content","path":"src/main.rs"})",
       R"({"content":"src/a.rs:12:x\nsrc/a.rs:13-y\nsrc/b.rs: z\n12:fn main() {"})",
       {touch("src/a.rs", LineRange{12, 13}, Kind::Read), touch("src/main.rs", LineRange{12, 12}, Kind::Read),
        touch("src/b.rs", Whole{}, Kind::Named)}},
      {"Grep", R"({"output_mode":"content","path":"src"})", R"({"content":"12:fn main() {"})", {}},
      {"Grep", R"({"output_mode":"files_with_matches"})", R"({"filenames":["x.rs"]})", {touch("x.rs", Whole{}, Kind::Named)}},
  };
  for (const Case& c : cases) {
    // The same tool and input occur with several responses, so all three are needed to tell which
    // row failed.
    SCOPED_TRACE(std::string(c.tool) + " " + c.input + " " + c.response);
    EXPECT_EQ(touches(c.tool, parse(c.input), parse(c.response)), c.want);
  }
}

TEST(TrailTouches, HunksAndMerging) {
  // Counts in the new file's lines: " a" is 10, "-b" takes up no new line, so "+c" is 11 and " d"
  // is 12.
  EXPECT_EQ(changed_lines(parse(R"({"newStart":10,"lines":[" a","-b","+c"," d"]})")), (std::vector<Range>{{11, 11}}));
  // A hunk that just removes has no new line to report, so the place of the removal, its newStart,
  // stands in for it. Without a newStart, as in the next check, counting begins at 1.
  EXPECT_EQ(changed_lines(parse(R"({"newStart":5,"lines":["-x","-y"]})")), (std::vector<Range>{{5, 5}}));
  EXPECT_EQ(changed_lines(parse(R"({"lines":["+x"]})")), (std::vector<Range>{{1, 1}}));
  EXPECT_EQ(changed_lines(parse(R"({"newStart":1,"lines":["+a","\\ No newline at end of file",7,"+b"]})")),
            (std::vector<Range>{{1, 1}, {3, 3}}));
  EXPECT_EQ(merge({{5, 7}, {1, 2}, {3, 4}}), (std::vector<Range>{{1, 7}}));
  EXPECT_EQ(merge({{1, 2}, {4, 5}}), (std::vector<Range>{{1, 2}, {4, 5}}));
  // An end at kEndOfFile is the edge for any test of last + 1, which could wrap round to 0 and
  // split off 9 to 12, although that range lies inside the first.
  EXPECT_EQ(merge({{1, kEndOfFile}, {9, 12}, {kEndOfFile, kEndOfFile}}), (std::vector<Range>{{1, kEndOfFile}}));
}

TEST(TrailTouches, SearchOutputNamesEachFileOnceAndCaps) {
  auto got = grep_output("src/a.rs:3:x\nsrc/a.rs\nsrc/c.rs: q\nsrc/c.rs: r\n--\n\r\n", std::nullopt);
  EXPECT_EQ(got, (std::vector<Touch>{touch("src/a.rs", LineRange{3, 3}, Kind::Read), touch("src/c.rs", Whole{}, Kind::Named)}));
  std::string many;
  for (int i = 0; i < 250; ++i) many += "dir/f" + std::to_string(i) + ".rs\n";
  // Bare names are cut at 200 here; the Glob answer below has the same limit and keeps the first
  // names of its list.
  EXPECT_EQ(grep_output(many, std::nullopt).size(), 200u);
  Array names;
  for (int i = 0; i < 300; ++i) names.emplace_back("f" + std::to_string(i) + ".rs");
  Value response = Value::object({{"filenames", Value(names)}});
  auto globbed = touches("Glob", Value::object({}), response);
  ASSERT_EQ(globbed.size(), 200u);
  EXPECT_EQ(globbed.back().path, "f199.rs");
  // A line number too large for a line is no line; the line then names its file.
  EXPECT_EQ(grep_output("a.rs:99999999999: x", std::nullopt), (std::vector<Touch>{touch("a.rs", Whole{}, Kind::Named)}));
  // A whole line that looks like a path is a name, colon and all.
  EXPECT_EQ(grep_output("a.rs:x", std::nullopt), (std::vector<Touch>{touch("a.rs:x", Whole{}, Kind::Named)}));
  // A content search that answered no content at all touched nothing.
  EXPECT_TRUE(touches("Grep", Value::object({{"output_mode", Value("content")}}), Value::object({})).empty());
}

// However a search output orders and repeats its line numbers, each file's lines come out as the
// merge of those single lines, files in path order: runs across 64-line boundaries, line 0, lines
// millions apart and the largest line number; more files than fit a first table.
TEST(TrailTouches, SearchOutputLinesAreTheMergeOfSingleLines) {
  std::vector<std::uint32_t> descending;
  // Jumps between both ends: 700 gives 1, 699 gives 699, 698 gives 3. Multiples of 3 appear twice,
  // numbers one above a multiple once, and numbers two above never, so the merge is 1-1, 3-4, 6-7
  // and so on up to 699-700.
  for (std::uint32_t n = 700; n >= 1; --n) descending.push_back(n % 3 == 0 ? n : 701 - n);
  const std::vector<std::vector<std::uint32_t>> numbers = {
      {3, 1, 2, 2, 9},
      {63, 64, 65, 127, 128, 200, 191, 192},
      {0, 5, 0},
      {7, 5000000, 6, 4999999, 8},
      {5000000, 1, 2},
      {kEndOfFile, 1, kEndOfFile - 1, 2},
      descending,
  };
  // With seven lists, each serves 20 files. The last list alone makes 234 ranges per file, so the
  // expected result runs far past 200 touches: the cap on bare names does not apply to lines read.
  constexpr int kFiles = 140;
  std::string output;
  std::size_t longest = 0;
  for (const auto& n : numbers) longest = std::max(longest, n.size());
  // Files interleaved line by line, the hardest order for a reader that expects file after file.
  for (std::size_t k = 0; k < longest; ++k)
    for (int f = 0; f < kFiles; ++f)
      if (const auto& n = numbers[f % numbers.size()]; k < n.size())
        output += "d/f" + std::to_string(f) + ".rs:" + std::to_string(n[k]) + ":x\n";
  std::vector<std::string> paths;
  for (int f = 0; f < kFiles; ++f) paths.push_back("d/f" + std::to_string(f) + ".rs");
  std::vector<Touch> want;
  // The index travels with the path because sorting by text breaks the number order, "d/f10.rs"
  // coming before "d/f2.rs", and the index is what finds the file's list again.
  std::vector<std::pair<std::string, int>> order;
  for (int f = 0; f < kFiles; ++f) order.emplace_back(paths[f], f);
  std::sort(order.begin(), order.end());
  for (const auto& [path, f] : order) {
    std::vector<Range> single;
    for (std::uint32_t n : numbers[f % numbers.size()]) single.emplace_back(n, n);
    // The expected ranges come from merge itself, so this test shows that the two agree;
    // HunksAndMerging is what pins merge to fixed values.
    for (auto [first, last] : merge(single)) want.push_back(touch(path, LineRange{first, last}, Kind::Read));
  }
  EXPECT_EQ(grep_output(output, std::nullopt), want);
}

// Paths of every length up to twenty bytes, each differing from the others of its length in one
// byte at any position, stay apart however the lines go on: ":" or "-" after the number, "\r\n",
// and a last line with no line feed.
TEST(TrailTouches, SearchOutputPathsOfEveryLengthAreKeptApart) {
  std::vector<std::string> paths;
  for (std::size_t length = 2; length <= 20; ++length) {
    // For length 3 this makes "aa.", then "ba." and "ab.". The dot at the end is never changed,
    // and a plain word without dot or slash, such as "Makefile", would not pass as a path. A
    // length gives as many paths as it has bytes, 209 in total.
    const std::string plain = std::string(length - 1, 'a') + ".";
    paths.push_back(plain);
    for (std::size_t at = 0; at + 1 < length; ++at) {
      std::string other = plain;
      other[at] = 'b';
      paths.push_back(other);
    }
  }
  std::string output;
  for (std::size_t round = 0; round < 2; ++round)
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const std::size_t line = k + 1 + round * 1000;
      output += paths[k] + ":" + std::to_string(line) + (line % 3 == 0 ? "-ctx" : ":hit");
      output += line % 5 == 0 ? "\r\n" : "\n";
    }
  // Cuts the final line feed. The last line is 1209, no multiple of 5, so no carriage return is
  // left now; the check after it matters once the number of paths changes.
  output.pop_back();
  if (output.back() == '\r') output.pop_back();
  std::vector<std::pair<std::string, std::uint32_t>> order;
  for (std::size_t k = 0; k < paths.size(); ++k) order.emplace_back(paths[k], static_cast<std::uint32_t>(k + 1));
  std::sort(order.begin(), order.end());
  std::vector<Touch> want;
  for (const auto& [path, line] : order) {
    want.push_back(touch(path, LineRange{line, line}, Kind::Read));
    want.push_back(touch(path, LineRange{line + 1000, line + 1000}, Kind::Read));
  }
  EXPECT_EQ(grep_output(output, std::nullopt), want);
}

TEST(TrailTouches, ResponseTextAndPathLikeness) {
  // An empty stdout does not end the search; the next member that has text is taken.
  EXPECT_EQ(text_of(parse(R"({"stdout":"","output":"x"})")), "x");
  // Items with a "text" member are joined by line feeds, and the bare string "b" is passed over.
  EXPECT_EQ(text_of(parse(R"({"content":[{"text":"a"},"b",{"text":"c"}]})")), "a\nc");
  EXPECT_EQ(text_of(parse("5")), "");
  EXPECT_EQ(text_of(parse(R"("plain")")), "plain");
  // A slash or a dot can make a word a path, but a leading dash marks a flag, and a space rules it
  // out, the no-break space included.
  const std::pair<const char*, bool> words[] = {{"Makefile", false}, {"./Makefile", true}, {".env", true},
                                                {"-f.txt", false},   {"a b.txt", false},   {"", false},
                                                {"a\u00a0b.txt", false}};
  for (auto [w, want] : words) EXPECT_EQ(looks_like_path(w), want) << w;
}

// The number is left at 0, because record gives out the real one.
Step step(std::int64_t at, Kind kind, std::string repo, std::string path, std::optional<Range> lines = std::nullopt,
          std::vector<std::string> defs = {}) {
  return Step{0, at, kind, std::move(repo), std::move(path), lines, std::move(defs)};
}

TEST(TrailStore, NumbersStepsPerTaskAndRestoresATakenTrail) {
  Trails trails;
  auto first = trails.record("t", {step(1, Kind::Read, "r", "a"), step(1, Kind::Read, "r", "b")});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].seq, 1u);
  EXPECT_EQ(first[1].seq, 2u);
  // Numbering goes on across calls for the same task: two steps were recorded before, so this one
  // is 3.
  EXPECT_EQ(trails.record("t", {step(2, Kind::Edited, "r", "a")})[0].seq, 3u);
  EXPECT_TRUE(trails.record("t", {}).empty());
  EXPECT_EQ(trails.steps("t").size(), 3u);
  EXPECT_TRUE(trails.steps("other").empty());
  auto taken = trails.take("t");
  EXPECT_EQ(taken.size(), 3u);
  // Taking empties the trail, so a second take cannot hand out the same steps again, and the next
  // record starts over from 1.
  EXPECT_TRUE(trails.take("t").empty());
  EXPECT_EQ(trails.record("t", {step(3, Kind::Read, "r", "c")})[0].seq, 1u);
  // Writing the taken trail failed: it goes back in front of what came since.
  trails.restore("t", taken);
  auto now = trails.steps("t");
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[0].path, "a");
  EXPECT_EQ(now[3].path, "c");
  // Restoring renumbers the whole trail. "c" was recorded as 1 while the other three were out;
  // behind them it becomes 4, and the next record gets 5.
  for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].seq, i + 1);
  EXPECT_EQ(trails.record("t", {step(4, Kind::Read, "r", "d")})[0].seq, 5u);
}

TEST(TrailStore, ConcurrentRecordsNeverShareANumber) {
  Trails trails;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) trails.record("t", {step(i, Kind::Read, "r", "a")});
    });
  // All threads must be joined before the trail is read, and also before the vector goes away,
  // since destroying a joinable std::thread ends the program.
  for (auto& th : threads) th.join();
  auto all = trails.steps("t");
  ASSERT_EQ(all.size(), 800u);
  // Stronger than having no duplicates: 4 threads times 200 records must fill 1 to 800 without
  // gaps and be stored in that order.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].seq, i + 1);
}

TEST(TrailStore, StepJsonHasSevenKeysInOrder) {
  std::string out;
  // The second step has neither lines nor definitions, yet keeps all its keys: lines becomes null
  // and defs an empty list. Its seq is 0 because it never went through record.
  write_json(out, std::vector<Step>{Step{3, 17, Kind::Edited, "api", "src/a.rs", Range{2, 5}, {"f", "g"}},
                                    step(-4, Kind::Named, "api", "b")});
  EXPECT_EQ(out,
            R"([{"seq":3,"at":17,"kind":"edited","repo":"api","path":"src/a.rs","lines":[2,5],"defs":["f","g"]},)"
            R"({"seq":0,"at":-4,"kind":"named","repo":"api","path":"b","lines":null,"defs":[]}])");
}

TEST(TrailFold, EarliestTimesPerFileAndDefinition) {
  auto files = kept({step(5, Kind::Read, "r", "a", Range{1, 2}), step(3, Kind::Read, "r", "a", Range{4, 4}),
                     step(9, Kind::Read, "r", "a"), step(2, Kind::Named, "r", "b", std::nullopt, {"f"}),
                     step(8, Kind::Edited, "r", "b", Range{1, 1}, {"f", "g"}), step(1, Kind::Named, "r", "b", std::nullopt, {"f"}),
                     step(7, Kind::Read, "r", "c", std::nullopt, {"f"}), step(4, Kind::Named, "B", "z")});
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].repo, "B");  // upper case sorts first
  EXPECT_EQ(files[0].named, 4);
  EXPECT_EQ(files[1].path, "a");
  // The reads at 5 and 3 cover some lines only and do not count as reading the file; the read at 9
  // has no range and does.
  EXPECT_EQ(files[1].read, 9);
  EXPECT_FALSE(files[1].named);
  const auto& b = files[2];
  // Both Named steps for b carry the definition f, so they name f and not the file. The edit at 8
  // counts for the file as well, in spite of its range.
  EXPECT_FALSE(b.named);
  EXPECT_EQ(b.edited, 8);
  ASSERT_EQ(b.defs.size(), 2u);
  EXPECT_EQ(b.defs[0].name, "f");
  // The step at 1 comes after the one at 2 in the input, so the earliest time wins, not the first
  // one met.
  EXPECT_EQ(b.defs[0].named, 1);
  EXPECT_EQ(b.defs[0].edited, 8);
  EXPECT_EQ(b.defs[1].name, "g");
  ASSERT_EQ(files[3].defs.size(), 1u);
  EXPECT_EQ(files[3].defs[0].read, 7);
  EXPECT_EQ(files[3].read, 7);
  EXPECT_TRUE(kept({}).empty());
}

TEST(TrailFold, LimitsFilesAndDefinitions) {
  std::vector<Step> steps;
  // Starting at 100000 gives all names the same length, so text order equals number order and it
  // is clear which file falls past the limit.
  for (int i = 0; i < 2001; ++i) steps.push_back(step(10, Kind::Read, "r", "f" + std::to_string(100000 + i)));
  steps.push_back(step(1, Kind::Read, "r", "f100000"));
  auto files = kept(steps);
  ASSERT_EQ(files.size(), 2000u);
  // The limit counts files, not steps: this last step belongs to a file already held and still
  // lowers its time from 10 to 1.
  EXPECT_EQ(files[0].read, 1);
  EXPECT_EQ(files.back().path, "f101999");

  std::vector<Step> defs;
  for (int f = 0; f < 3; ++f) {
    std::vector<std::string> names;
    for (int i = 0; i < 8000; ++i) names.push_back("d" + std::to_string(i));
    defs.push_back(step(1, Kind::Named, "r", "f" + std::to_string(f), std::nullopt, names));
  }
  auto folded = kept(defs);
  ASSERT_EQ(folded.size(), 3u);
  // The limit of 20000 definitions is shared by all files and used up in order: 24000 go in, the
  // first two files keep 8000 each, and the third keeps the 4000 that remain.
  EXPECT_EQ(folded[0].defs.size() + folded[1].defs.size() + folded[2].defs.size(), 20000u);
  EXPECT_EQ(folded[2].defs.size(), 4000u);
}

}  // namespace
}  // namespace calvorine_machine::agent::trail
